#include "duza/fastpath/scpiframe.h"

#include <cstring>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr char kModule[] = "scpiframe";
constexpr uint32_t kDestinationAt = 12;

}  // namespace

scpiframe_StateMachine::scpiframe_StateMachine() {
  dbl_ll_InitList(&waiting);
  setName("UNKN");
}

void scpiframe_StateMachine::setName(const char* text) {
  std::strncpy(name, text, kNameBytes - 1);
  name[kNameBytes - 1] = '\0';
}

void scpiframe_nameContexts(scpiframe_StateMachine (&contexts)[SCPIFRAME_KINDS]) {
  static const char* const kNames[] = {"SCPI_SG", "SCPI_VS", "SCPI_RS", "SCPI_QP", "SCPI_PP", "SCPI_SBLOCK"};
  for (uint32_t kind = SCPIFRAME_SG; kind <= SCPIFRAME_SBLOCK; ++kind) contexts[kind].setName(kNames[kind]);
}

void scpiframe_setDebug(scpiframe_StateMachine (&contexts)[SCPIFRAME_KINDS], uint32_t debugBits) {
  if ((debugBits & kScpiframeDebugBit) == 0) return;
  for (uint32_t kind : {SCPIFRAME_SG, SCPIFRAME_VS, SCPIFRAME_RS, SCPIFRAME_QP, SCPIFRAME_SBLOCK}) {
    contexts[kind].debugLevel = 999;
  }
}

int scpiframe_processC14VISignal(ose::SIGNAL* sig, uint32_t user) {
  fp_GlobalData* gd = ose::arena::fromWord32<fp_GlobalData>(user);
  if (ose::sender(&sig) != gd->c14m || ose::sigsize(&sig) < kDestinationAt + 4) {
    fp::fp_warnLine(
        kModule, __LINE__,
        ("C14VI SCPI Signal from unexpected sender 0x" + fp::fp_hex(ose::sender(&sig)) + " or too short: dropped")
            .c_str());
    return 0;
  }
  const uint32_t destination = ose::get32(sig, kDestinationAt);
  if (destination != 1 && destination != 2) {
    fp::fp_errorLine(kModule, __LINE__, "Unknown C14VI SCPI Signal Destination");
    return 0;
  }
  const scpiframe_C14ViReceiver receiver = gd->c14viReceivers[destination - 1];
  if (receiver == nullptr) {
    fp::fp_warnLine(kModule, __LINE__,
                    ("C14VI SCPI Signal for side " + std::to_string(destination) + " not served yet: dropped").c_str());
    return 0;
  }
  receiver(&sig, gd);
  if (sig != nullptr) ose::free_buf(&sig);
  return 1;
}

}  // namespace duza
