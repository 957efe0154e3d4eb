// The chips' boot objects as far as the complex's model needs them until
// each chip's own boot is built: every operation traces its call at level 9;
// the command processor's phase tells the VI provider where its wait
// buffers lie.
#include "c14boot_text.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"

namespace duza {

void C14BootChip::trace(const char* operation, const char* argument) const {
  if (!C14Boot::at(9)) return;
  c14HandleOut(utilLine(__FILE__, __LINE__, "hw/api/C14BootC14", 0)
               << name_ << "::" << operation << "(" << argument << ")\n");
}

void C14BootEngine::boot(C14Acc*, C14BootPhase phase) { trace("boot", sform("0x%x", phase.mask())); }
void C14BootEngine::clearNmiAll(C14Acc*, bool quiet) { trace("clearNmiAll", quiet ? "1" : "0"); }
bool C14BootEngine::forceNmi(C14Acc*) {
  trace("forceNmi");
  return false;
}
void C14BootEngine::epilog(C14Acc* acc) {
  trace("epilog");
  cap.epilog(acc);
}
void C14BootEngine::captureDump(C14Acc* acc, C14DumpReadVi* reader) {
  trace("captureDump");
  cap.captureDumpMem(acc, reader);
  cap.captureDump(acc, reader);
}

C14BootCmp::C14BootCmp() : C14BootChip("C14BootCmp", C14ChipNum::CMP, &C14Cfg::c14.cmp.present) {}
void C14BootCmp::checkRev(C14Acc* acc) { C14BootUtil::checkRev(acc, C14BootC14::kCmpRev, "Cmp", 128, 130, ""); }

C14BootSmm::C14BootSmm() : C14BootEngine("C14BootSmm", C14ChipNum::SMM, &C14Cfg::c14.smm.present) {}
uint32_t C14BootSmm::checkAndGetRev(C14Acc*) {
  trace("checkAndGetRev");
  return 0;
}
void C14BootSmm::scrubIsolate(C14Acc*, Subscr s) { trace("scrubIsolate", subscrText(s)); }
void C14BootSmm::scrubClean(C14Acc*, Subscr s) { trace("scrubClean", subscrText(s)); }
void C14BootSmm::scrubDone(C14Acc*, Subscr s) { trace("scrubDone", subscrText(s)); }

void C14BootTte::scrubIsolate(C14Acc*, Subscr s) { trace("scrubIsolate", subscrText(s)); }
uint32_t C14BootTte::scrubAbort(C14Acc*, Subscr s) {
  trace("scrubAbort", subscrText(s));
  return 0;
}
void C14BootTte::scrubRelease(C14Acc*, Subscr s) { trace("scrubRelease", subscrText(s)); }
void C14BootTte::scrubDone(C14Acc*, Subscr s) { trace("scrubDone", subscrText(s)); }
void C14BootTte::tcpPerfStart(C14Acc*) { trace("tcpPerfStart"); }
void C14BootTte::tcpPerfStop(C14Acc*) { trace("tcpPerfStop"); }
void C14BootSrp::scrubIsolate(C14Acc*, Subscr s) { trace("scrubIsolate", subscrText(s)); }
void C14BootSrp::scrubClean(C14Acc*, Subscr s) { trace("scrubClean", subscrText(s)); }
void C14BootSrp::scrubDone(C14Acc*, Subscr s) { trace("scrubDone", subscrText(s)); }
void C14BootSrp::sslPerfStart(C14Acc*) { trace("sslPerfStart"); }
void C14BootSrp::sslPerfStop(C14Acc*) { trace("sslPerfStop"); }

}  // namespace duza
