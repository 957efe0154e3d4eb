// The VI interrupt events on the provider's own VI, turned into wake-ups of
// the VIs' owners.
#include "vipa_events.h"

#include <cstdio>

#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "ose/bytes.h"

namespace helm {
namespace {

void wakeUp(ose::PROCESS owner) {
  ose::SIGNAL* sig = ose::alloc(kViWakeUpBytes, kViWakeUp);
  ose::put32(sig, 4, 0);
  ose::send(&sig, owner);
}

void noOwner(uint32_t vinum) {
  char name[8];
  std::snprintf(name, sizeof name, "vi%03x", unsigned(vinum));
  duza::c14HandleSliceError(duza::utilLine(__FILE__, __LINE__, "C14M", 0)
                            << "%Error: "
                            << "VI Wakeup for VI with no PID, vi=" << name << "\n");
}

void viInterrupt(uint32_t event) {
  if ((event & kNoInt) != 0) return;
  const uint32_t vinum = event & kVinumMask;
  const bool inTable = vinum < duza::C14ViProv::kVis;
  const ose::PROCESS owner = duza::C14ViProv::vinToPid(vinum);
  if (owner == 0) {
    if (!inTable || !duza::C14ViProv::entry(vinum).shutDown) noOwner(vinum);
    return;
  }
  if (owner == duza::C14ViProv::s_provPid || duza::C14ViProv::interruptMsgPend(vinum)) return;
  duza::C14ViProv::setInterruptMsgPend(vinum);
  wakeUp(owner);
}

}  // namespace

void vipa_installEvents() {
  if (duza::C14ViProv::s_provVip == nullptr) return;
  duza::C14ViProv::s_provVip->eventSetCallback(kViInterruptEvt, vipa_ProcessVIInterruptEvent, nullptr);
}

void vipa_ProcessVIInterruptEvent(duza::C14Vi* vi, void* /*user*/, duza::C14RespWrap* resp, void* /*userHandle*/) {
  uint32_t event = 0;
  if (resp->word(duza::C14RespWrap::kMsgOffset + 8, event)) viInterrupt(event);
  vi->respDestroy(resp);
}

}  // namespace helm
