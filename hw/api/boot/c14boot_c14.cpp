// The complex's boot object: the phases in their order over the chips, the
// register and presence checks, the three scrub steps, the epilog, and the
// capture and performance operations over the chips' blocks.
#include "c14boot_text.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"

namespace duza {

namespace {

// Runs the chips through boot, scrub, capture and shutdown in a fixed order, with the CMP and the
// board ahead of the other chips at boot. The members phasesDone, scrubPending and captureRestart
// carry state between calls: a phase runs once, one subscriber is scrubbed at a time, and a soft
// capture start depends on the last hard start or stop. A scrub must go through scrubIsolate(),
// scrubClean() and scrubDone() with the same subscriber. Chips found absent in the Cmp phase are
// marked before their own boot methods run.
constexpr Address kIoShared = 0x0080000000;
constexpr uint32_t kIoSharedBytes = 0x58000000;
// Must be a power of two, as kPage - 1 serves as a mask when the mapping is rounded.
constexpr uint32_t kPage = 4096;
constexpr uint32_t kRegsPattern = 0x12345678;
// The capture idle wait: 300,000 ns in polls of 1000 ns.
constexpr uint32_t kIdlePolls = 300;
constexpr uint32_t kIdlePollNs = 1000;

duzaOstringstream& line(int at) { return bootLine(at, kBootC14Unit); }

// Returns void, so that void methods can report and leave in one return statement.
void sliceError(duzaOstringstream& text) { c14HandleSliceError(text); }

}  // namespace

// Names follow each other without a separator, so Cmp and Mem together print as phases=(CmpMem).
duzaOstringstream& operator<<(duzaOstringstream& stream, C14BootPhase phase) {
  stream << "phases=(";
  if (phase.has(C14BootPhase::Cmp)) stream << "Cmp";
  if (phase.has(C14BootPhase::Mem)) stream << "Mem";
  if (phase.has(C14BootPhase::Base)) stream << "Base";
  return stream << ")";
}

// Gives the index of the highest set bit: 0x500000 gives 22. Both 0 and 1 give 0, so a caller that
// must tell them apart tests for zero first.
uint32_t log2(unsigned long long value) {
  for (uint32_t bit = 63; bit > 0; --bit)
    if (value >> bit & 1) return bit;
  return 0;
}

// Compares the low 16 bits with the range, both ends included, but returns the whole word:
// 0x00050002 with a range of 1 to 3 is returned unchanged. A mismatch is reported and returns 0.
uint32_t C14BootUtil::checkAndGetRev(C14Acc* acc, Address address, const char* chipName, uint32_t minRev,
                                     uint32_t maxRev, const char* extra) {
  const uint32_t word = acc->readLong(address);
  const uint32_t rev = word & 0xFFFF;
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * " << chipName << " Revision 0x" << sform("%x", rev) << " " << extra << "\n");
  if (minRev <= rev && rev <= maxRev) return word;
  sliceError(line(__LINE__) << "%Error: " << chipName << " Revision Mismatch: HW is rev 0x" << sform("%x", rev)
                            << ", SW supports rev 0x" << sform("%x", minRev) << "-" << sform("%x", maxRev) << " "
                            << extra << "\n"
                            << "Probably need newer C14 API code, or a newer or older chip.\n");
  return 0;
}

// Runs the requested phases over the CMP, the board and the other chips. The accessor's direct
// setting is changed for the duration and put back at the end.
void C14BootC14::boot(C14Acc* acc, C14BootPhase phase) {
  if (C14Boot::at(0)) {
    const C14Vi* vi = acc->vip();
    c14HandleOut(line(__LINE__) << "Booting C14 " << phase << " (debug=" << sform("%d", C14Boot::s_debug)
                                << ", vip->debug=" << sform("%d", vi != nullptr ? int(vi->debugLevel) : -1) << ")\n");
  }
  // One phase already done refuses the whole request: with Cmp done, a call for Cmp and Mem runs
  // neither.
  if ((phasesDone & phase.mask()) != 0)
    return sliceError(line(__LINE__) << "%Error: "
                                     << "Booting phases " << phase << " requested, "
                                     << " when same phase already completed: " << sform("%x", phasesDone) << "\n");
  // Marked before the work starts, so a phase whose steps report errors is not run again either.
  phasesDone |= phase.mask();

  C14Cfg& cfg = C14Cfg::c14;
  // The value from testCap is the default for capEna, so capEna wins when both are set: testCap=1
  // with capEna=0 leaves capture off.
  cfg.capEna = C14Sys::varLong("testCap", cfg.capEna) != 0;
  cfg.capEna = C14Sys::varLong("capEna", cfg.capEna) != 0;
  cfg.numSessions = C14Sys::varLong("c14NumSessions", cfg.numSessions);
  if (C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "Configuring C14 for " << sform("%u (0x%08x)", cfg.numSessions, cfg.numSessions)
                                << " sessions...\n");

  const bool cmpPhase = phase.has(C14BootPhase::Cmp) && cmp.present();
  // The base is rounded down and the size up to whole pages; the present values are multiples of
  // 4096 already and pass unchanged. The mapping comes before the register accesses below.
  if (cmpPhase) C14Sys::mapIOPage(0, kIoShared & ~Address(kPage - 1), (kIoSharedBytes + kPage - 1) & ~(kPage - 1));
  const bool direct = acc->setDirect(C14Sys::isBootFast(1));
  cmp.checkLocation(acc);
  if (cmpPhase) {
    // Revision and register access are checked before the exist bits are read, and those must be
    // known before the chips' boot methods below.
    cmp.checkRev(acc);
    checkRegs(acc);
    readChipExists(acc);
  }
  // The board goes first, so the debug registers are written and the NMI handler is armed before
  // the chips' own boot steps.
  board.boot(acc, phase);
  if (phase.has(C14BootPhase::Cmp)) cmp.bootCmp(acc);
  if (phase.has(C14BootPhase::Mem)) cmp.bootMem(acc);
  srp.boot(acc, phase);
  smm.boot(acc, phase);
  dle.boot(acc, phase);
  tte.boot(acc, phase);
  if (phase.has(C14BootPhase::Base)) {
    cmp.bootFinal(acc);
    // A hard start, which also sets captureRestart, so that a later soft stop and soft start can
    // resume the capture. Setting testCap leaves the start out.
    if (C14Sys::varLong("testCap", 0) == 0) captureStart(acc, false);
  }

  // The closing read must not go the direct way. Its value is dropped, as only the access matters:
  // the CMP's revision in the Cmp phase, otherwise the TTE's memory if that chip is present.
  acc->setDirect(false);
  if (cmpPhase)
    acc->readLong(kCmpRev);
  else if (!phase.has(C14BootPhase::Cmp) && tte.present())
    acc->readLong(kTteMemory);
  acc->setDirect(direct);
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " Booting C14 Phase Complete " << phase << "\n");
}

// Writes a fixed pattern to one CMP word and reads it back. A mismatch is reported, but the boot
// goes on.
void C14BootC14::checkRegs(C14Acc* acc) {
  // The word is VI 0's table entry: what it held goes back, so that a VI
  // kept open over a restart of the control point stays as it was; not
  // after a failed check, whose first read may be as broken.
  const uint32_t held = acc->readLong(kCmpVitRam);
  acc->writeLong(kCmpVitRam, kRegsPattern);
  const uint32_t got = acc->readLong(kCmpVitRam);
  if (got == kRegsPattern) acc->writeLong(kCmpVitRam, held);
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << " Checking Random CMP Register 0xRA_CmpVitRam=" << sform("%x", uint32_t(kCmpVitRam))
                                << "\n");
  if (got != kRegsPattern)
    sliceError(line(__LINE__) << "%Error: "
                              << "Read/writes of registers appears broken.\n"
                              << "Exp=" << sform("%x", kRegsPattern) << " Got=" << sform("%x", got) << "\n");
}

// Only ever marks chips absent, from two sources: the system's own view and the exist bits in the
// CMP's revision register. Either one is enough, and neither brings back a chip the other has
// ruled out.
void C14BootC14::readChipExists(C14Acc* acc) {
  for (C14BootChip* chip : {static_cast<C14BootChip*>(&srp), static_cast<C14BootChip*>(&dle),
                            static_cast<C14BootChip*>(&tte), static_cast<C14BootChip*>(&smm)})
    if (!C14Sys::chipPresent(chip->chip())) chip->setAbsent();
  if (cmp.present()) {
    R_CmpRev rev{};
    acc->read(kCmpRev, rev.bytes, R_CmpRev::kBytes);
    if (rev.getSrpExists() == 0) srp.setAbsent();
    if (rev.getDleExists() == 0) dle.setAbsent();
    if (rev.getTteExists() == 0) tte.setAbsent();
    if (rev.getSmmExists() == 0) smm.setAbsent();
  }
  if (!C14Boot::at(1)) return;
  duzaOstringstream& text = line(__LINE__) << " "
                                           << "Chips present: ";
  const std::pair<const C14BootChip*, const char*> order[] = {
      {&cmp, "CMP  "}, {&srp, "SRP  "}, {&smm, "SMM  "}, {&tte, "TTE  "}, {&dle, "DLE  "}};
  for (const auto& [chip, name] : order) text << (chip->present() ? "" : "no") << name;
  c14HandleOut(text << "\n");
}

void C14BootC14::clearNmiAll(C14Acc* acc, bool quiet) {
  dle.clearNmiAll(acc, quiet);
  smm.clearNmiAll(acc, quiet);
  srp.clearNmiAll(acc, quiet);
  // The TTE gathers the other chips' signals, so it is cleared last, after a pause for them to
  // drop; cleared earlier, it could pick up a signal still standing.
  C14Sys::simWaitNs(75);
  tte.clearNmiAll(acc, quiet);
}

// First scrub step: refuses subscriber 0 and a second scrub while one is pending, then has the
// chips isolate the subscriber. The DLE's part is called scrubStart().
void C14BootC14::scrubIsolate(C14Acc* acc, Subscr s) {
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "C14 scrubIsolate(" << subscrText(s) << ")\n");
  if (s == 0)
    return sliceError(line(__LINE__) << "%Error: "
                                     << "Can't Scrub super subscriber\n");
  if (scrubPending != 0)
    return sliceError(line(__LINE__) << "%Error: "
                                     << "Scrub with scrub already pending\n");
  // Set before the chips are touched; from here on the other two steps accept only this
  // subscriber.
  scrubPending = s;
  cmp.scrubIsolate(acc, s);
  tte.scrubIsolate(acc, s);
  srp.scrubIsolate(acc, s);
  dle.scrubStart(acc, s);
  smm.scrubIsolate(acc, s);
}

// Guards the later scrub steps. The test against 0 matters, since with no scrub pending a call for
// subscriber 0 would otherwise match.
bool C14BootC14::scrubbing(const char* step, Subscr s) {
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "C14 " << step << "(" << subscrText(s) << ")\n");
  if (scrubPending != 0 && scrubPending == s) return true;
  sliceError(line(__LINE__) << "%Error: "
                            << "Scrub without scrubIsolate\n");
  return false;
}

// Second step: aborts the subscriber's work in the TTE, cleans the SRP, waits for the DLE to
// drain, and then cleans the SMM and the CMP.
void C14BootC14::scrubClean(C14Acc* acc, Subscr s) {
  if (!scrubbing("scrubClean", s)) return;
  const int allReleased = tte.scrubAbort(acc, s);
  srp.scrubClean(acc, s);
  dle.scrubSdsBarrier(acc, tte.present(), srp.present());
  // Unbounded, as the chips give no limit: the module supervisor notices a
  // process that hangs here.
  while (!dle.scrubDrain(acc)) C14Sys::poll();
  while (!dle.scrubRelsSess(acc)) C14Sys::poll();
  // The abort's result is kept until the DLE has drained; only a result of 0 leaves something to
  // release here.
  if (allReleased == 0) tte.scrubRelease(acc, s);
  smm.scrubClean(acc, s);
  cmp.scrubClean(acc, s);
}

void C14BootC14::scrubDone(C14Acc* acc, Subscr s) {
  if (!scrubbing("scrubDone", s)) return;
  cmp.scrubDone(acc, s);
  tte.scrubDone(acc, s);
  srp.scrubDone(acc, s);
  dle.scrubSessDone(acc);
  smm.scrubDone(acc, s);
  // Cleared last, after the chips are done, so that a new scrubIsolate() is refused until then.
  scrubPending = 0;
}

// Performance counting stops before the chips' epilogs. The NMI registers are dumped after each
// chip's epilog, so an NMI that first shows up in a dump points to the step just before it.
void C14BootC14::epilog(C14Acc* acc) {
  const bool direct = acc->setDirect(C14Sys::isBootFast(1));
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "Epilog C14\n");
  perfStop(acc);
  board.dumpNmiRegs(false);
  tte.epilog(acc);
  board.dumpNmiRegs(false);
  dle.epilog(acc);
  board.dumpNmiRegs(false);
  smm.epilog(acc);
  board.dumpNmiRegs(false);
  srp.epilog(acc);
  board.dumpNmiRegs(false);
  cmp.epilog(acc);
  board.dumpNmiRegs(false);
  board.epilog(acc);
  acc->setDirect(direct);
}

// A hard start sets captureRestart and starts the blocks. A soft start, used after a dump, starts
// them only if that flag is still set, so a capture stopped hard stays stopped.
void C14BootC14::captureStart(C14Acc* acc, bool soft) {
  const char* note = "* Capture Hard Start (capture will be restarted after capture dump)";
  if (!soft) {
    captureRestart = true;
  } else if (!captureRestart) {
    if (C14Boot::at(0))
      c14HandleOut(line(__LINE__) << "  "
                                  << "* Capture Soft Start (not starting because restart after dump is NOT SET)"
                                  << "\n");
    return;
  } else {
    note = "* Capture Soft Start (capture is now resumed)";
  }
  if (C14Boot::at(0)) c14HandleOut(line(__LINE__) << "  " << note << "\n");
  for (C14BootEngine* chip : {static_cast<C14BootEngine*>(&srp), static_cast<C14BootEngine*>(&tte),
                              static_cast<C14BootEngine*>(&dle), static_cast<C14BootEngine*>(&smm)})
    chip->cap.captureStart(acc);
}

void C14BootC14::captureStop(C14Acc* acc, bool soft) {
  // A soft stop leaves the flag as it is, which is what allows the next soft start to resume.
  if (!soft) captureRestart = false;
  if (C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "  "
                                << (soft ? "* Capture Soft Stop (capture will resume after dumping)"
                                         : "* Capture Hard Stop (must Start again after dump to capture more data)")
                                << "\n");
  // Stops go to the four blocks before any waiting, so they wind down together and share one time
  // limit.
  for (C14BootEngine* chip : {static_cast<C14BootEngine*>(&tte), static_cast<C14BootEngine*>(&dle),
                              static_cast<C14BootEngine*>(&smm), static_cast<C14BootEngine*>(&srp)})
    chip->cap.captureStop(acc);
  // Idle in the order SRP, TTE, DLE, SMM.
  C14BootEngine* const blocks[] = {&srp, &tte, &dle, &smm};
  bool busy[] = {true, true, true, true};
  for (uint32_t poll = 0; poll < kIdlePolls; ++poll) {
    bool any = false;
    for (uint32_t i = 0; i < 4; ++i) {
      // A block seen idle is not read again; its false also keeps it out of the timeout message's
      // waiting list.
      if (busy[i]) busy[i] = blocks[i]->cap.state(acc) != 0;
      any = any || busy[i];
    }
    if (!any) return;
    C14Sys::simWaitNs(kIdlePollNs);
    C14Sys::poll();
  }
  // The timeout only warns; the caller goes on with blocks that may still be busy, shown as 1 in
  // the text.
  c14HandleSliceWarn(line(__LINE__) << "%Warning: "
                                    << "C14BootC14::captureStop():  Timed out waiting for capture to go IDLE!"
                                    << "\n\tWaiting for SRP=" << sform("%d", busy[0])
                                    << ", TTE=" << sform("%d", busy[1]) << ", DLE=" << sform("%d", busy[2])
                                    << ", SMM=" << sform("%d", busy[3]) << "...\n");
}

void C14BootC14::captureTrigger(C14Acc* acc) {
  for (C14BootEngine* chip : {static_cast<C14BootEngine*>(&tte), static_cast<C14BootEngine*>(&dle),
                              static_cast<C14BootEngine*>(&smm), static_cast<C14BootEngine*>(&srp)})
    chip->cap.captureTrigger(acc);
}

void C14BootC14::perfStart(C14Acc* acc) {
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "* Perf Start\n");
  for (C14BootEngine* chip : {static_cast<C14BootEngine*>(&srp), static_cast<C14BootEngine*>(&tte),
                              static_cast<C14BootEngine*>(&smm), static_cast<C14BootEngine*>(&dle)})
    chip->pcn.perfStart(acc);
  // The TCP and SSL counters are started apart from the chips' pcn blocks, and perfStop() stops
  // them in the same order.
  tte.tcpPerfStart(acc);
  srp.sslPerfStart(acc);
}

void C14BootC14::perfStop(C14Acc* acc) {
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "* Perf Stop\n");
  for (C14BootEngine* chip : {static_cast<C14BootEngine*>(&srp), static_cast<C14BootEngine*>(&tte),
                              static_cast<C14BootEngine*>(&smm), static_cast<C14BootEngine*>(&dle)})
    chip->pcn.perfStop(acc);
  tte.tcpPerfStop(acc);
  srp.sslPerfStop(acc);
}

}  // namespace duza
