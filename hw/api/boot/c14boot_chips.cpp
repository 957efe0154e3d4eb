// What the chips' boot objects share (the engines' capture buffer sized
// from what their memory has left), and their operations as far as the
// complex's model needs them until each is built: every such operation
// traces its call at level 9.
#include <algorithm>

#include "c14boot_text.h"
#include "c14boot_walk.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14vi.h"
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

C14ScrubWalk c14ScrubWalk(C14Acc* acc, C14BootBh& handler, Subscr s, uint32_t limit, SessionCmd& cmd,
                          const char* unit) {
  constexpr uint32_t kBatch = 256;
  C14ScrubWalk walk;
  for (uint32_t next = 0;;) {
    walk.used = handler.readSubscrUse(acc, s);
    if (walk.used == 0 || next >= limit) return walk;
    if (C14Boot::at(3))
      c14HandleOut(bootLine(__LINE__, unit)
                   << "     * "
                   << "Sessions to scrub = " << sform("%x", walk.used) << " start @ " << sform("%d", next) << "\n");
    C14Vi* vi = acc->vip();
    for (const uint32_t end = next + std::min(limit - next, kBatch); next < end; ++next) {
      if (vi == nullptr) {
        c14HandleSliceError(bootLine(__LINE__, unit) << "%Error: "
                                                     << "!vip"
                                                     << "\n");
        return walk;
      }
      cmd.setSessionId(next);
      vi->cmdSendGuts(cmd.bytes, SessionCmd::kBytes, nullptr, nullptr, nullptr, 0, 0, nullptr);
      walk.sent = true;
    }
    C14Sys::poll();
  }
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

C14BootCmp::C14BootCmp() : C14BootChip("C14BootCmp", C14ChipNum::CMP, &C14Cfg::c14.cmp.present) {}
void C14BootCmp::checkRev(C14Acc* acc) { C14BootUtil::checkRev(acc, C14BootC14::kCmpRev, "Cmp", 128, 130, ""); }

}  // namespace duza
