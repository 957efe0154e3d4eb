// The events on the provider's own VI: VI interrupt events turned into
// wake-ups of the VIs' owners, and the unknown ones.
#include "duza/system/c14m/vipa_events.h"

#include <cstdio>
#include <string>

#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "hw/api/boot/c14boot.h"
#include "ose/bytes.h"
#include "utils/cfgutil.h"

namespace duza::c14m {
namespace {

void wakeUp(ose::PROCESS owner) {
  ose::SIGNAL* sig = ose::alloc(kViWakeUpBytes, kViWakeUp);
  ose::put32(sig, 4, 0);
  ose::send(&sig, owner);
  ++gC14MgrData.evtCounters.vipaWakeupSent;
}

void noOwner(uint32_t vinum) {
  char name[8];
  std::snprintf(name, sizeof name, "vi%03x", unsigned(vinum));
  handleSliceError(utilLine(__FILE__, __LINE__, "", 0) << "%Error: "
                                                       << "VI Wakeup for VI with no PID, vi=" << name << oEndl);
}

void viInterrupt(uint32_t event) {
  if ((event & kNoInt) != 0) return;
  const uint32_t vinum = event & kVinumMask;
  const bool inTable = vinum < C14ViProv::kVis;
  const ose::PROCESS owner = C14ViProv::vinToPid(vinum);
  if (owner == 0) {
    if (!inTable || !C14ViProv::entry(vinum).shutDown) noOwner(vinum);
    return;
  }
  if (owner == C14ViProv::s_provPid || C14ViProv::interruptMsgPend(vinum)) return;
  C14ViProv::setInterruptMsgPend(vinum);
  wakeUp(owner);
}

}  // namespace

void VipaMgr::vipa_ProcessVIInterruptEvent(C14Vi* vi, void* /*user*/, C14RespWrap* resp, void* /*userHandle*/) {
  ++gC14MgrData.evtCounters.viIntMsgRcvd;
  uint32_t event = 0;
  if (resp->word(C14RespWrap::kMsgOffset + 8, event)) viInterrupt(event);
  vi->respDestroy(resp);
}

namespace {

// The response's words in hexadecimal, each after "\n\t".
std::string dumpOf(const C14RespWrap& resp) {
  std::string text;
  uint32_t word = 0;
  for (uint32_t at = 0; resp.word(at, word); at += 4) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\n\t%08x", unsigned(word));
    text += hex;
  }
  return text;
}

}  // namespace

void VipaMgr::vipa_ProcessUnknownEvent(C14Vi* vi, void* /*user*/, C14RespWrap* resp, void* /*userHandle*/) {
  ++gC14MgrData.evtCounters.viUnknownEvents;
  const std::string dump = dumpOf(*resp);
  if (s_debugLevel >= 0) handleOut(utilLine(__FILE__, __LINE__, "", 0) << "Unknown msg is:" << dump.c_str() << oEndl);
  // Released before the slice error, which does not return.
  vi->respDestroy(resp);
  if (utils::cfgUtilGetFieldLong(nullptr, "errorReboot", 1) != 0)
    handleSliceError(utilLine(__FILE__, __LINE__, "", 0)
                     << "%Error: "
                     << "Recvd UNEXPECTED VI Message! msg is:" << dump.c_str() << oEndl);
  if (s_debugLevel >= 1)
    handleOut(utilLine(__FILE__, __LINE__, "", 0) << "Continue from error, trigger capture logic." << oEndl);
  C14Acc acc(C14ViProv::s_provVip);
  C14Boot::captureTrigger(&acc);
}

}  // namespace duza::c14m
