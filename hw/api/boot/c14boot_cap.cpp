// The trace capture blocks' boot object.
#include "c14boot_text.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14dump.h"
#include "duza/system/util/ppcutil.h"
#include "duza/system/util/util.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/boot/c14boot_blocks.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "ose/ose.h"
#include "utils/platinfo.h"

namespace duza {

// Drives one trace capture block: sizes its buffer, programs it, starts, triggers and stops it,
// and relates its tick counter to the software clock. Buffers are sized against a budget of large
// memories, held here and shared by the objects of this class. The fields exists_ and enabled_ are
// set in boot(); the first says that the block is there, the second that it also has a buffer. The
// fields running_ and triggered_ then follow the commands written and make repeated calls
// harmless. A block without a buffer still gets its clock calibrated.
uint32_t C14BootCap::s_numLargeMemsLeft = kNumLargeMems;

namespace {

constexpr const char* kCapUnit = "hw/api/C14BootCap";

// The tick counter is taken to wrap after 40 bits.
constexpr uint64_t kTimeWrap = 1ull << 40;
constexpr uint32_t kCalibrationMs = 20;
constexpr uint32_t kCpuLoops = 200000;  // taken as 40,000,000 cycles
constexpr double kCpuCycles = 40000000.0;
// A tick of 320 ns is 64 core clocks of 5 ns, or 200 MHz.
constexpr double kCoreClocksPerTick = 64.0;
constexpr uint32_t kAlignedFromRev = 2;  // C14CapRev ALIGN_1MB

constexpr uint32_t kCtrlStart = 1;
constexpr uint32_t kCtrlTrigger = 2;
constexpr uint32_t kCtrlStop = 4;

duzaOstringstream& capLine(int at) { return bootLine(at, kCapUnit); }

// Nanoseconds since start-up.
double nowNs() { return double(utils::timeFromStartupInUsec()) * 1000.0; }

uint32_t readCap(C14Acc* acc, Address base, uint32_t offset) { return acc->readLong(base + offset); }
void writeCap(C14Acc* acc, Address base, uint32_t offset, uint32_t value) { acc->writeLong(base + offset, value); }

}  // namespace

// Before revision 2 a buffer must be aligned to its own size, later to the minimum buffer size.
// The revision comes from checkRev(), which must have run first.
uint32_t C14BootCap::traceBufferAlignment(uint32_t size) const {
  return rev_ < kAlignedFromRev ? size : kMinTraceBufferSize;
}

uint32_t C14BootCap::calcTraceBufferSize(uint64_t requested, uint32_t sections) const {
  return calcTraceBufferSize(requested, sections, rev_ < kAlignedFromRev);
}

// Takes sections from the shared budget and returns the usable buffer size, or 0 for no buffer,
// which boot() accepts as capture without a trace buffer.
uint32_t C14BootCap::calcTraceBufferSize(uint64_t requested, uint32_t sections, bool powerOfTwo) {
  if (sections > s_numLargeMemsLeft) {
    c14HandleSliceError(capLine(__LINE__) << "%Error: Out of capture sections, bump up CAP_NUM_LARGE_MEMORIES\n");
    return 0;
  }
  s_numLargeMemsLeft -= sections;
  uint64_t size = requested;
  const uint64_t flashSection = C14DumpFlash::flashSectionSize();
  // Limits the buffer to a seventh of the flash section for each large memory, so that a dump can
  // hold it: a section of 0x7000000 bytes allows 16 MB each, or 32 MB for two. A section size of 0
  // sets no limit.
  if (flashSection != 0) size = std::min(size, flashSection / 7 * sections);
  // Both ways round down: 7 MB becomes 4 MB as a power of two, and 6 MB as a multiple of 2 MB.
  // Zero is kept apart because log2(0) gives 0, which would turn it into 1.
  if (powerOfTwo)
    size = size == 0 ? 0 : 1ull << log2(size);
  else
    size &= ~uint64_t(0x1FFFFF);
  if (C14Boot::at(1))
    c14HandleOut(capLine(__LINE__) << "CalcTraceBuffer: Buffers Taken=" << oDec << sections << ", Buffers Left="
                                   << s_numLargeMemsLeft << ", CapBufferSize=" << C14AddrText(size) << " bytes\n");
  if (size < kMinTraceBufferSize || C14Cfg::c14.capEna == 0) return 0;
  // The size is returned in 32 bits, so 4 GB would be cut to 0.
  if (size >= 1ull << 32) {
    c14HandleSliceError(capLine(__LINE__) << "%Error: Capture trace buffer size is larger than 4GB, not supported!\n");
    return 0;
  }
  return uint32_t(size);
}

// Stores the revision for the sizing and alignment rules and returns the whole state word.
uint32_t C14BootCap::checkRev(C14Acc* acc) {
  const uint32_t word = readCap(acc, base_, R_CapState::kOffset);
  rev_ = R_CapState(word).getrev();
  return word;
}

// Programs the block for its buffer, calibrates its clock once and starts the capture unless
// testCap is set. A size of 0 skips the buffer's registers.
void C14BootCap::boot(C14Acc* acc, Address buffer, uint32_t size) {
  if (C14Boot::at(1)) c14HandleOut(capLine(__LINE__) << "  Booting Cap@" << C14AddrText(base_) << "\n");
  if (size != 0 && size < kMinTraceBufferSize) {
    c14HandleSliceError(capLine(__LINE__)
                        << "%Error: Buffer size of 0x" << sform("%x", size) << " is smaller than the minimum of 0x"
                        << sform("%x", kMinTraceBufferSize) << "\n");
    return;
  }
  bufferAddress_ = buffer;
  bufferSize_ = size;
  checkRev(acc);
  // Revision 0 means no block here: exists_ is not set, and the other methods that test it do
  // nothing.
  if (rev_ == 0) return;
  exists_ = 1;
  enabled_ = size != 0 ? 1 : 0;
  if (enabled_ != 0) {
    if (C14Boot::at(1))
      c14HandleOut(capLine(__LINE__) << "Capture Buffer  = 0x" << C14AddrText(buffer) << " - 0x"
                                     << C14AddrText(buffer + size - 1) << "  (" << oDec << (size >> 20) << "MB)\n");
    writeCap(acc, base_, R_CapBuffBase::kOffset, uint32_t(buffer));
    if (rev_ < kAlignedFromRev && buffer % size != 0) {
      c14HandleSliceError(capLine(__LINE__) << "%Error: Base address needs natural alignment " << C14AddrText(buffer)
                                            << " " << sform("%x", size) << "\n");
      return;
    }
    // The size less one serves as an address mask, 0x3FFFFF for 4 MB, which is why older revisions
    // need a naturally aligned base.
    writeCap(acc, base_, R_CapBuffBaseMask::kOffset, size - 1);
    const uint32_t pct = std::min<uint32_t>(C14Sys::varLong("capPostFillPct", 10), 100);
    // Divides first, since a large buffer times the percentage would overflow 32 bits. For 4 MB
    // and 10 percent this gives 41943 * 10 = 419430 bytes.
    const uint32_t postFill = (size - 1) / 100 * pct;
    R_CapTracePostFill fill{};
    // The register counts in units of 128 KB, rounded down, so 419430 bytes become 3.
    fill.setbytes(postFill >> 17);
    writeCap(acc, base_, R_CapTracePostFill::kOffset, fill.word(0));
    if (C14Boot::at(1))
      c14HandleOut(capLine(__LINE__) << "  Trigger Post Fill = " << oDec << pct << "% (" << postFill << " bytes)\n");
    writeCap(acc, base_, R_CapTraceCfg::kOffset, traceCfg_);
    const uint32_t traceCfg = readCap(acc, base_, R_CapTraceCfg::kOffset);
    if (C14Boot::at(1))
      c14HandleOut(capLine(__LINE__) << "CapTraceCfg is currently set to 0x" << sform("%x", traceCfg) << "\n");
    // Written last, when base, mask, post fill and trace configuration are in place.
    writeCap(acc, base_, R_CapCfg::kOffset, 1);
  }
  // A failed calibration leaves the period at 0, so the next boot() tries again.
  if (tickPeriod_ == 0) bootCalcPeriods(acc);
  if (C14Sys::varLong("testCap", 0) == 0) captureStart(acc);
}

void C14BootCap::disablePorts(uint32_t mask) {
  R_CapTraceCfg cfg(traceCfg_);
  cfg.setportCapEnable(mask & 0xFF);
  // Only the stored copy changes; the chip gets it when boot() or trigEnabNmi() next writes the
  // register.
  traceCfg_ = cfg.word(0);
}

void C14BootCap::trigEnabNmi(C14Acc* acc, bool enable) {
  R_CapTraceCfg cfg(traceCfg_);
  const bool changed = cfg.gettrigEnabNmi() != (enable ? 1u : 0u);
  cfg.settrigEnabNmi(enable ? 1 : 0);
  traceCfg_ = cfg.word(0);
  // Before boot() has enabled the block the new value is only stored, and boot() writes it.
  if (enabled_ != 0 && changed) writeCap(acc, base_, R_CapTraceCfg::kOffset, traceCfg_);
}

// Reads the high part before and after the low one and repeats if it changed. Otherwise a carry in
// between, from 0x1FFFFFFFF to 0x200000000, could be read as 0x100000000.
uint64_t C14BootCap::curCapTime(C14Acc* acc) {
  uint32_t high = 0, low = 0, again = 0;
  do {
    high = R_CapTimeHi(readCap(acc, base_, R_CapTimeHi::kOffset)).getcurrent();
    low = readCap(acc, base_, R_CapTime::kOffset);
    again = R_CapTimeHi(readCap(acc, base_, R_CapTimeHi::kOffset)).getcurrent();
  } while (high != again);
  return uint64_t(high) << 32 | low;
}

// Samples the software clock and the tick counter around a 20 ms delay to get the tick's length,
// the software time of tick 0 and the core clock. The timed CPU loop serves only the printed CPU
// frequency.
void C14BootCap::bootCalcPeriods(C14Acc* acc) {
  const double tA = nowNs();
  const double capA = double(curCapTime(acc));
  const uint64_t hrA = hrnow();
  ose::delay(kCalibrationMs);
  const double tB = nowNs();
  double capB = double(curCapTime(acc));
  const uint64_t hrB = hrnow();

  const double tC = nowNs();
  asmloop(kCpuLoops);
  const double tD = nowNs();
  // A clock that did not move while the loop ran gives no figure.
  const double cpuMhz = tD > tC ? kCpuCycles / ((tD - tC) / 1000) : 0;

  // Undoes one wrap: from 2^40 - 100 to 900 counts as 1000 ticks.
  if (capB < capA) capB += double(kTimeWrap);
  const double dt = tB - tA;
  const double dcap = capB - capA;
  // Too few ticks would make the quotient useless, or divide by zero; the period and offset stay
  // as they were.
  if (dcap <= 100) {
    c14HandleSliceError(capLine(__LINE__)
                        << "%Error: No significant time difference, cap broken or waitDelay too small, "
                        << sform("%llu, %llu", (unsigned long long)capB, (unsigned long long)capA) << "\n");
    return;
  }
  // 20,000,000 ns over 62,500 ticks gives 320 ns.
  tickPeriod_ = dt / dcap;
  const double hrMhz = dt > 0 ? double(hrB - hrA) / (dt / 1000) : 0;
  const double measured = tickPeriod_;
  if (tickPeriod_ != 0) {
    // The adjustment works on the period of one core clock, so the tick is divided by 64 and
    // scaled back.
    tickPeriod_ = kCoreClocksPerTick * C14BootDmc::tweakFreq(tickPeriod_ / kCoreClocksPerTick);
    // Uses the middle of both samples to even out the reading delays: 50,000,000 ns at tick
    // 100,000 with 320 ns a tick puts tick 0 at 18,000,000 ns.
    zeroOffset_ = (tA + tB) / 2 - (capA + capB) / 2 * tickPeriod_;
    coreClock_ = 1000 / tickPeriod_ * kCoreClocksPerTick;
  }
  if (C14Boot::at(3)) {
    c14HandleOut(capLine(__LINE__) << "Time Ticks      = " << tickPeriod_ << " ns/tick (pre adj " << measured << ")\n");
    c14HandleOut(capLine(__LINE__) << "Core Clock      = " << coreClock_ << " MHz\n");
    c14HandleOut(capLine(__LINE__) << "Zero Offset     = " << UTime{zeroOffset_} << " sec\n");
    c14HandleOut(capLine(__LINE__) << "Duza Hr Timebase= " << hrMhz << " MHz\n");
    c14HandleOut(capLine(__LINE__) << "Duza Cpu Freq   = " << cpuMhz << " MHz\n");
  }
  if (zeroOffset_ < 0 && C14Boot::at(0))
    c14HandleOut(capLine(__LINE__) << "SoonWrn: Offset<0, how can HW release reset before SW starts?\n");
  if (C14Boot::s_debug != 0) printHwSwSkew(acc);
}

UTime C14BootCap::ticksToUTime(uint64_t ticks) const {
  // An offset of 0 stands for a clock not yet calibrated and gives time 0. With 320 ns and an
  // offset of 18,000,000 ns, tick 1000 gives 18,320,000 ns.
  if (zeroOffset_ == 0) return UTime{0};
  return UTime{double(ticks) * tickPeriod_ + zeroOffset_};
}

void C14BootCap::printHwSwSkew(C14Acc* acc) {
  if (exists_ == 0) return;
  const UTime hw = ticksToUTime(readCap(acc, base_, R_CapTime::kOffset));
  const UTime sw{nowNs()};
  if (C14Boot::at(0))
    c14HandleOut(capLine(__LINE__) << "HWTime = " << hw << ", SW-HW time = " << UTime{sw.ns - hw.ns} << "\n");
}

void C14BootCap::captureStart(C14Acc* acc) {
  if (exists_ == 0 || running_ != 0) return;
  if (C14Boot::at(1)) c14HandleOut(capLine(__LINE__) << "  Start Cap@" << C14AddrText(base_) << "\n");
  // The pair only finds out the current setting, as setDirect() returns the old one; it is put
  // back at once.
  const bool direct = acc->setDirect(false);
  acc->setDirect(direct);
  if (direct) C14Sys::simWaitNs(15);
  writeCap(acc, base_, R_CapTraceCtrl::kOffset, kCtrlStart);
  running_ = 1;
  // Cleared so that the new run accepts a trigger again.
  triggered_ = 0;
}

// Takes one trigger per start; later ones are ignored until captureStart() or captureStop() clears
// the flag.
void C14BootCap::captureTrigger(C14Acc* acc) {
  if (exists_ == 0 || triggered_ != 0) return;
  if (running_ == 0) {
    if (C14Boot::at(1))
      c14HandleOut(capLine(__LINE__) << "  Cap@" << C14AddrText(base_)
                                     << " ignored trigger--must captureStart() first.\n");
  } else {
    printHwSwSkew(acc);
    const R_CapState state(readCap(acc, base_, R_CapState::kOffset));
    // A block that has already triggered or wrapped is reported as partial, and that is logged at
    // a lower debug level than a complete one.
    const bool partial = state.gettriggered() != 0 || state.getwrapped() != 0;
    if ((C14Boot::at(1) || partial) && C14Boot::at(0))
      c14HandleOut(capLine(__LINE__) << "  Triggering Cap@" << C14AddrText(base_)
                                     << (partial ? "--partial" : "--complete") << "R_CapState was: " << state.dump(", ")
                                     << "\n");
    writeCap(acc, base_, R_CapTraceCtrl::kOffset, kCtrlTrigger);
  }
  // Also set when the trigger was ignored, so the hint above is not repeated.
  triggered_ = 1;
}

void C14BootCap::captureStop(C14Acc* acc) {
  if (exists_ == 0 || running_ == 0) return;
  if (C14Boot::at(1)) c14HandleOut(capLine(__LINE__) << "  Stop Cap@" << C14AddrText(base_) << "\n");
  writeCap(acc, base_, R_CapTraceCtrl::kOffset, kCtrlStop);
  running_ = 0;
  triggered_ = 0;
}

uint32_t C14BootCap::state(C14Acc* acc) {
  // A missing block reads as idle, so the wait in C14BootC14::captureStop() does not hang on it.
  if (exists_ == 0) return 0;
  return R_CapState(readCap(acc, base_, R_CapState::kOffset)).getstate();
}

void C14BootCap::captureDumpMem(C14Acc*, C14DumpReadVi* dump) {
  if (enabled_ != 0) dump->memDump(bufferAddress_, bufferSize_);
}

void C14BootCap::captureDump(C14Acc*, C14DumpReadVi* dump) {
  if (exists_ == 0) return;
  const auto chip = uint32_t(c14BlockChip(base_));
  // The period and offset go into the dump under the chip's number, such as tickPeriod_3, so that
  // trace ticks can later be turned into times.
  dump->strgDump(sform("tickPeriod_%d", chip), sform("%f", tickPeriod_));
  dump->strgDump(sform("tickZeroOffset_%d", chip), sform("%f", zeroOffset_));
}

void C14BootCap::epilog(C14Acc* acc) {
  if (exists_ == 0) {
    if (C14Boot::at(2)) c14HandleOut(capLine(__LINE__) << "  C14CapCtrl does not exist.\n");
    return;
  }
  if (C14Boot::at(1)) c14HandleOut(capLine(__LINE__) << " Epilog " << c14ChipAscii(c14BlockChip(base_)) << " Cap\n");
  const R_CapState state(readCap(acc, base_, R_CapState::kOffset));
  const R_CapTraceCfg traceCfg(readCap(acc, base_, R_CapTraceCfg::kOffset));
  const R_CapTriggerTime trigger(readCap(acc, base_, R_CapTriggerTime::kOffset));
  if (C14Boot::at(2)) {
    c14HandleOut(capLine(__LINE__) << "  R_CapState:\t" << state.dump(", ") << "\n");
    c14HandleOut(capLine(__LINE__) << "  R_CapTraceCfg:\t" << traceCfg.dump(", ") << "\n");
    c14HandleOut(capLine(__LINE__) << "  R_CapTriggerTime:\t" << trigger.dump(", ") << "\n");
  }
  printHwSwSkew(acc);
}

}  // namespace duza
