// What the chips' boot objects share (the engines' capture buffer sized
// from what their memory has left), and their operations as far as the
// complex's model needs them until each is built: every such operation
// traces its call at level 9.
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

void C14BootEngine::bootCapture(C14Acc* acc, C14ResrcMem& memory, bool fromTop, const char* name) {
  Address address = 0;
  uint32_t size = 0;
  cap.checkRev(acc);
  if (C14Cfg::c14.capEna != 0) {
    size = cap.calcTraceBufferSize(uint32_t(memory.avail()), 1);
    // Aligned to its own size, a buffer may not fit beside the regions
    // already taken: halved until it does, none below the smallest.
    const auto fits = [&](uint32_t bytes) {
      const Address alignment = cap.traceBufferAlignment(bytes);
      return fromTop ? memory.fitsTop(bytes, alignment) : memory.fits(bytes, alignment);
    };
    while (size >= C14BootCap::kMinTraceBufferSize && !fits(size)) size /= 2;
    if (size < C14BootCap::kMinTraceBufferSize) size = 0;
    const Address alignment = cap.traceBufferAlignment(size);
    if (size != 0)
      address = fromTop ? memory.mallocTop(size, alignment, name, true) : memory.malloc(size, alignment, name, true);
  }
  cap.boot(acc, address, size);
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
