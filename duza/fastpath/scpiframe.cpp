#include "duza/fastpath/scpiframe.h"

#include <cstring>

namespace duza {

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

}  // namespace duza
