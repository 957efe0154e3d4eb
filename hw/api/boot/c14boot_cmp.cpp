// The command processor's boot object: its final configuration bit, the
// closing of a subscriber's VIs around a scrub, and its epilog.
#include "c14boot_text.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14viprov.h"
#include "hw/api/boot/c14boot.h"

namespace duza {

namespace {

constexpr const char* kCmpUnit = "hw/api/C14BootCmp";
constexpr Address kCmpCfg = 0xD0000000;
constexpr Address kCmpError = 0xD0000004;
constexpr Address kVitRam = 0xD0040000;  // one CmpVi per VI
constexpr uint32_t kVis = 256;

duzaOstringstream& cmpLine(int at) { return bootLine(at, kCmpUnit); }
duzaOstringstream& detailLine(int at) { return cmpLine(at) << "     * "; }

void headline(const char* what) {
  if (C14Boot::at(1)) c14HandleOut(cmpLine(__LINE__) << " " << what << "\n");
}
void scrubHeadline(const char* what, Subscr s) {
  if (C14Boot::at(1)) c14HandleOut(cmpLine(__LINE__) << " " << what << subscrText(s) << "\n");
}
void chipIsNull() {
  if (C14Boot::at(1)) c14HandleOut(cmpLine(__LINE__) << "  Chip is null\n");
}

// The VIs the provider holds in use for the subscriber, in VI order.
template <class Step>
void forEachViOf(Subscr s, Step step) {
  for (vinum_t v = 0; v < kVis; ++v)
    if (C14ViProv::valid(v) && C14ViProv::entry(v).subscriber == s) step(v);
}

}  // namespace

void C14BootCmp::checkLocation(C14Acc* acc) {
  trace("checkLocation");
  onDle = false;
  if (present()) {
    R_CmpRev rev{};
    const bool direct = acc->setDirect(true);
    acc->read(C14BootC14::kCmpRev, rev.bytes, R_CmpRev::kBytes);
    acc->setDirect(direct);
    onDle = rev.getOnDle() != 0;
  }
  C14Boot::c14.dle.m_hasCmp = onDle;
  C14Boot::c14.srp.hasCmp = !onDle;
}

void C14BootCmp::bootFinal(C14Acc* acc) {
  trace("bootFinal");
  headline("Booting Cmp Final");
  if (!present()) return chipIsNull();
  R_CmpCfg cfg{};
  acc->read(kCmpCfg, cfg.bytes, R_CmpCfg::kBytes);
  cfg.setTteUsageEvents(1);
  acc->write(kCmpCfg, cfg.bytes, R_CmpCfg::kBytes);
}

void C14BootCmp::scrubIsolate(C14Acc*, Subscr s) {
  trace("scrubIsolate", subscrText(s));
  scrubHeadline("Scrub Isolate Cmp ", s);
  bool first = true;
  forEachViOf(s, [&](vinum_t v) {
    if (C14Boot::at(2)) c14HandleOut(detailLine(__LINE__) << sform("vi%03x", v) << " shutdown\n");
    C14ViProv::viCloseShutdown(v);
    if (!first) return;
    first = false;
    // Every event entry of the subscriber now points at this VI, whose
    // traffic is received and dropped.
    if (C14Boot::at(2))
      c14HandleOut(detailLine(__LINE__) << sform("vi%03x", v) << " receive & drop traffic for all subscr events\n");
    C14ViProv::eventResetDeadVi(C14ChipNum::DUZA, s, 0, v);
  });
}

void C14BootCmp::scrubDone(C14Acc*, Subscr s) {
  trace("scrubDone", subscrText(s));
  scrubHeadline("Scrub Done Cmp ", s);
  forEachViOf(s, [](vinum_t v) {
    if (C14Boot::at(2)) c14HandleOut(detailLine(__LINE__) << sform("vi%03x", v) << " close\n");
    C14ViProv::viCloseFinal(v);
  });
}

void C14BootCmp::epilog(C14Acc* acc) {
  trace("epilog");
  headline("Epilog Cmp");
  if (!present()) return chipIsNull();
  R_CmpError error{};
  acc->read(kCmpError, error.bytes, R_CmpError::kBytes);
  if (error.getAnyErr() != 0)
    c14HandleSliceWarn(cmpLine(__LINE__) << "%Warning: CmpErrors detected.  CmpError=\n\t" << error.dump("\n\t")
                                         << "\n");
  epilogVit(acc);
}

// The VI table: the VIs the CMP holds open, and those of a subscriber with
// commands still in flight.
void C14BootCmp::epilogVit(C14Acc* acc) {
  if (C14Boot::at(2)) c14HandleOut(cmpLine(__LINE__) << "  Epilog CmpVit\n");
  static CmpVi table[kVis];  // 8 KB: off the fiber's stack
  acc->read(kVitRam, table, sizeof table);
  uint32_t open = 0;
  for (vinum_t v = 0; v < kVis; ++v) {
    const CmpVi& vi = table[v];
    if (vi.getValid() == 0) continue;
    ++open;
    if (vi.getSubscr() != 0 && vi.getFlightCnt() != 0 && C14Boot::at(2))
      c14HandleOut(detailLine(__LINE__) << sform("vi%03x", v) << "  InFlightCnt=" << oDec << vi.getFlightCnt() << "\n");
  }
  if (C14Boot::at(2)) c14HandleOut(detailLine(__LINE__) << "Vis Open       = " << oDec << open << "\n");
}

}  // namespace duza
