// The connection engines' fault counting, capture trigger, unexpected
// statuses and session release.
#include "duza/fastpath/xtte_faults.h"

#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "hw/api/c14sys.h"
#include "hw/api/c14_message.h"
#include "ose/bytes.h"

namespace duza {

// Counts engine faults in the global data and triggers a capture when the settings' mask selects
// the fault's bit; a mask of 0x5 selects bits 0 and 2. xtte_unexpectedStatus goes through
// xtte_countFault to here, so the counter has moved before the capture fires. Session commands are
// built and sent separately.
void xtte_captureOn(fp_GlobalData* gd, xtte_TriggerBit bit) {
  if (bit < 32 && (gd->settings.c14TriggerMask >> bit & 1) != 0) C14Sys::capTrigger();
}

void xtte_countFault(fp_GlobalData* gd, xtte_DfaCounter counter, xtte_TriggerBit bit) {
  ++gd->dfaErrCount[counter];
  xtte_captureOn(gd, bit);
}

void xtte_unexpectedStatus(fp_GlobalData* gd, const char* module, int line, uint32_t status) {
  xtte_countFault(gd, DFA_OTHER, TRIGGER_DFA_OTHER);
  fp::fp_errorLine(module, line, (std::string("Unexpected C14StatCode=") + C14StatCode::ascii(status)).c_str());
}

void xtte_sendSessionCmd(C14Vi* vi, uint32_t chip, uint32_t flags, uint32_t sessionId) {
  // `flags` are SessionCmd's word-0 flags (SESC_*).
  auto cmd = c14Command<SessionCmd>(chip, true);
  // OR keeps whatever c14Command already put in word 0; a plain store would drop it.
  cmd.setWord(0, cmd.word(0) | flags);
  cmd.setSessionId(sessionId);
  vi->cmdSendGuts(cmd.bytes, SessionCmd::kBytes, nullptr, nullptr, nullptr, 0, 0, nullptr);
}

}  // namespace duza
