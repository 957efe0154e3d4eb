// The DRAM controllers' boot object.
#include <algorithm>
#include <cstring>

#include "c14boot_text.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14vi.h"
#include "duza/system/util/util_out.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/boot/c14boot_blocks.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "utils/platinfo.h"

namespace duza {

namespace {

constexpr const char* kDmcUnit = "hw/api/C14BootDmc";

constexpr double kReadyDeadlineNs = 100000000.0;  // 100 ms
constexpr uint32_t kReadyPollMs = 10;
constexpr uint32_t kClockWaitMs = 20;
// The timer registers are masked to 24 bits, so a reading that passed the top comes back smaller
// than the one before it. `bootCalcFreq` adds this value, 2^24, to undo one such wrap.
constexpr double kTimerWrap = 16777216.0;  // the interval timers count 24 bits
constexpr uint32_t kTimerMask = 0xFFFFFF;
// A 12 ns period, about 83.3 MHz. `bootCalcClocks` falls back on it when the core clock's
// measurement gives zero.
constexpr double kDleCoreClockMhz = 1000.0 / 12;
constexpr uint32_t kCheckBytes = 512;
// The cast to `Address` comes before the shift because shifting a plain 32-bit constant by 32
// would be undefined. `bootAndClearDual` clears and tests both controllers' memory through this
// one range.
constexpr Address kSmmInterleaved = Address(0x50) << 32;
// Added to the low 32 bits of a word's address, so neighbouring words get different values and a
// word that lands at the wrong address shows up as a mismatch.
constexpr uint32_t kPattern = 0x12345678;

duzaOstringstream& dmcLine(int at) { return bootLine(at, kDmcUnit); }
void sliceError(int at, const char* text) { c14HandleSliceError(dmcLine(at) << "%Error: " << text); }

double nowNs() { return double(utils::timeFromStartupInUsec()) * 1000.0; }

uint32_t mib(uint64_t bytes) { return uint32_t(bytes >> 20); }

// The register type selects the address through its `kOffset`, so callers name a type and a
// controller base and cannot pair a value with another register's offset.
template <typename R>
R readDmc(C14Acc* acc, Address base) {
  return R(acc->readLong(base + R::kOffset));
}
template <typename R>
void writeDmc(C14Acc* acc, Address base, const R& value) {
  acc->writeLong(base + R::kOffset, value.word(0));
}

// The VI's per-command tracing, off while a scope zeroes or waits.
class QuietVi {
 public:
  // An accessor without a VI gives a null pointer, and then both constructor and destructor do
  // nothing. Otherwise the saved level is restored on every way out of the scope, including an
  // early return or `break`.
  explicit QuietVi(C14Acc* acc) : vi_(acc->vip()) {
    if (vi_ == nullptr) return;
    saved_ = vi_->debugLevel;
    vi_->debugLevel = 0;
  }
  ~QuietVi() {
    if (vi_ != nullptr) vi_->debugLevel = saved_;
  }
  // A copy would restore the saved level a second time, possibly while another scope still wants
  // the tracing off.
  QuietVi(const QuietVi&) = delete;
  QuietVi& operator=(const QuietVi&) = delete;

 private:
  C14Vi* vi_;
  uint32_t saved_ = 0;
};

// The memory check writes and reads in the accessor's largest pieces.
constexpr uint32_t kCheckPiece = C14AccVi::kMaxWrite;

// The words of a memory-check pass over a piece: (`first` + 4·i) XOR
// `invert`, big-endian, over a whole piece (a fixed count, which the
// compiler vectorises at -O2). Built for AVX2 too, where the byte swap
// vectorises: a check builds or tests every word four times.
__attribute__((target_clones("avx2", "default"))) void fillPattern(uint8_t* piece, uint32_t first, uint32_t invert) {
  // With `first` 0x12345678, the second word is 0x1234567C, or 0xEDCBA983 when `invert` is all
  // ones. The whole piece is filled even if the caller uses less of it, so the buffer must hold
  // `kCheckPiece` bytes.
  for (uint32_t i = 0; i < kCheckPiece / 4; ++i) ose::put32(piece, 4 * i, (first + 4 * i) ^ invert);
}

// Whether a whole piece read back differs from its pass's words (as
// `fillPattern` builds them): the quick test before a word-by-word one.
__attribute__((target_clones("avx2", "default"))) bool differsFromPattern(const uint8_t* piece, uint32_t first,
                                                                          uint32_t invert) {
  uint32_t differs = 0;
  // Differences are ORed together with no early exit, which keeps the count fixed for the
  // vectoriser. A word that matches contributes zero, so one wrong bit anywhere leaves `differs`
  // nonzero.
  for (uint32_t i = 0; i < kCheckPiece / 4; ++i) differs |= ose::get32(piece, 4 * i) ^ (first + 4 * i) ^ invert;
  return differs != 0;
}

// Writes a pass's words over `bytes` at `address` from `piece` (the
// pattern XOR `invert`; zeros when `zeros`).
void writePass(C14Acc* acc, Address address, uint32_t bytes, uint8_t* piece, uint32_t invert, bool zeros) {
  // Zeros do not depend on the address, so one fill before the loop serves all the pieces, while
  // the pattern has to be rebuilt for each.
  if (zeros) std::memset(piece, 0, kCheckPiece);
  for (uint32_t done = 0; done < bytes; done += kCheckPiece) {
    if (!zeros) fillPattern(piece, uint32_t(address + done) + kPattern, invert);
    // The last write is cut to what remains, so nothing beyond `bytes` is overwritten even when
    // the range is not a multiple of the piece size.
    acc->write(address + done, piece, std::min(kCheckPiece, bytes - done));
  }
}

}  // namespace

// Snaps a measured period to the nearer end of one range and returns a period outside it
// unchanged. With `hi` 10 and `lo` 7.5 the middle is 8.75, so 7.6 becomes 7.5 and 9 becomes 10;
// the middle itself goes to `lo`.
double C14BootDmc::tweakFreq(double period, double hi, double lo) {
  if (hi <= lo) {
    c14HandleSliceError(bootLine(__LINE__, kDmcUnit) << "%Error: bad args\n");
    return period;
  }
  const double mid = (hi + lo) / 2;
  if (period < lo || period > hi) return period;
  return period <= mid ? lo : hi;
}

double C14BootDmc::tweakFreq(double period) {
  // Adjacent ranges share their end points, so a period snapped by one range is kept by the next.
  // For example 12.3 becomes 12 in {15, 12}, and {12, 10} then leaves it at 12. Periods above 40
  // ns or below 5 ns pass through untouched.
  static constexpr double kBounds[][2] = {{40, 30}, {30, 20},  {20, 15}, {15, 12},
                                          {12, 10}, {10, 7.5}, {7.5, 6}, {6, 5}};
  for (const auto& bound : kBounds) period = tweakFreq(period, bound[0], bound[1]);
  return period;
}

// Measures the clocks first, because the DIMM check needs the core clock, and only then programs
// the controller through `bootTry`. `configure` must have set a nonzero base beforehand. The
// method returns nothing, so failures reach the caller through the slice errors.
void C14BootDmc::boot(C14Acc* acc, bool skipCheck) {
  C14Boot::init();
  if (C14Boot::at(1)) c14HandleOut(dmcLine(__LINE__) << "  Booting Dmc@" << C14AddrText(base_) << "\n");
  if (base_ == 0) return sliceError(__LINE__, "configure() never called\n");
  if (C14Boot::at(1) && (cfg_->intCfg & C14CfgDmc::kUseEcc) == 0)
    c14HandleOut(dmcLine(__LINE__) << "Note: DMC ECC initially turned off, until memory is cleared.\n");
  if (C14Boot::at(2))
    for (uint32_t n = 0; n < C14CfgDmc::kChipSelects; ++n) {
      const R_DmcPopCfg pop(cfg_->popCfg[n]);
      if (pop.getPop() != 0)
        c14HandleOut(dmcLine(__LINE__) << "Bank " << oDec << n << " maxAddr=" << oHex << pop.getMaxAddr() << "\n");
    }
  if (C14Boot::s_debug != 0) cfg_->spdCfgDump();
  bootCalcClocks(acc);
  if (coreClock_ == 0) return;  // the clock's slice error
  // The DIMM check's outcome is taken from the count of reported errors: if it differs after the
  // call, the boot stops before the controller is enabled.
  const uint32_t errors = util_reportedErrors();
  cfg_->spdCfgCheck(coreClock_);
  if (util_reportedErrors() != errors) return;  // a DIMM the clock is too fast for
  // The access mode is switched just for the register setup and memory check. The value returned
  // here is handed back to `setDirect` afterwards, so later accesses run as the caller had
  // arranged.
  const bool direct = acc->setDirect(C14Sys::isBootFast(1));
  bootTry(acc, false, true, skipCheck);
  if (C14Boot::at(0)) c14HandleOut(dmcLine(__LINE__) << "Done with bootTry; calling setDirect\n");
  acc->setDirect(direct);
  if (C14Boot::at(0)) c14HandleOut(dmcLine(__LINE__) << "done with setDirect\n");
}

// Programs the configuration registers, enables the controller, waits for it and optionally checks
// the memory. False means that the enable bit did not stick or the check failed. A timeout in
// `waitForReady` gives a warning but does not end the attempt, so the memory check then decides.
bool C14BootDmc::bootTry(C14Acc* acc, bool quiet, bool firstTry, bool skipCheck) {
  if (C14Boot::at(0)) c14HandleOut(dmcLine(__LINE__) << "Entering bootTry\n");
  R_DmcBusCfg bus(cfg_->busCfg);
  if (bus.getMmc() != 0) {
    const bool cas25 = bus.getMmcCasLat25() != 0;
    if (C14Boot::at(1))
      c14HandleOut(dmcLine(__LINE__) << "Booting Chip with a MMC Controller, Cas Latency Fixed at "
                                     << (cas25 ? "2.5" : "2.0") << " Cycles\n");
    // The field holds a code and not a cycle count: 2 selects 2.5 cycles and 1 selects 2.0. With
    // the MMC bit set, this replaces whatever latency the configuration carried.
    bus.setCasLat(cas25 ? 2 : 1);
  }
  const bool at133 = C14Sys::varLong("dmcClockFreq133", 0) != 0;
  if (C14Boot::at(1))
    c14HandleOut(dmcLine(__LINE__) << "Booting Chip with an MMC Controller set to " << (at133 ? "133" : "100")
                                   << "MHz\n");
  bus.setClkFreq(at133 ? 0 : 1);
  // Stored back so that the configuration agrees with the word written to the chip just below,
  // including the latency and clock fields changed here.
  cfg_->busCfg = bus.word(0);

  writeDmc(acc, base_, bus);
  writeDmc(acc, base_, R_DmcIntCfg(cfg_->intCfg));
  // The chip selects' registers lie four bytes apart from `R_DmcPopCfg::kOffset`, so slot 2 is
  // written at that offset plus 8. All of them are written before the enable bit is set.
  for (uint32_t slot = 0; slot < C14CfgDmc::kChipSelects; ++slot)
    acc->writeLong(base_ + R_DmcPopCfg::kOffset + 4 * slot, cfg_->popCfg[slot]);
  R_DmcCtrl ctrl{};
  ctrl.setEnable(1);
  ctrl.setCfgChange(firstTry ? 0 : 1);
  writeDmc(acc, base_, ctrl);
  if (readDmc<R_DmcCtrl>(acc, base_).getEnable() == 0) {
    sliceError(__LINE__, "C14BootDmc::boot():  Failed to set R_DmcCtrl_Enable!\n");
    return false;
  }
  waitForReady(acc);
  return skipCheck || checkMem(acc, quiet);
}

// Polls until the controller is in RUN with no memory clear in progress. It serves both the first
// enable and the hardware zeroing of `clearAllMem`, which is why it looks at the clear's busy bit
// as well as the state.
void C14BootDmc::waitForReady(C14Acc* acc) {
  const double start = nowNs();
  R_DmcStatus status{};
  bool ready = false;
  {
    QuietVi quiet(acc);
    for (;;) {
      ose::delay(kReadyPollMs);
      status = readDmc<R_DmcStatus>(acc, base_);
      ready = status.getState() == DmcState::RUN && status.getMemClrBusy() == 0;
      // The 100 ms deadline counts only while no clear is running. A hardware clear of a large
      // memory may take longer, and the loop stays with it until the busy bit drops.
      if (ready || (nowNs() > start + kReadyDeadlineNs && status.getMemClrBusy() == 0)) break;
    }
  }
  const auto ms = uint32_t((nowNs() - start) / 1000000);
  if (C14Boot::at(1))
    c14HandleOut(dmcLine(__LINE__) << "Reached R_DmcStatus.state=" << DmcState::ascii(status.getState())
                                   << ", memClrBusy=" << oDec << status.getMemClrBusy() << " within " << ms
                                   << " ms.\n");
  if (!ready)
    c14HandleSliceWarn(dmcLine(__LINE__) << "%Warning: DMC didn't reach RUN state within " << oDec << ms << " ms.\n");
}

// Samples 512 bytes near each end instead of testing everything. With two controllers interleaved
// and 256 MB on each, `size` is 512 MB and the second window starts at offset 0x1FFFC040: 16 KB
// back from the end, plus 64.
bool C14BootDmc::checkMem(C14Acc* acc, bool quiet) {
  const uint64_t size = cfg_->memSize() * interleave_;
  if (!checkMem(acc, memAddr_ + 64, kCheckBytes, quiet)) return false;
  return checkMem(acc, memAddr_ + size - 8192ull * interleave_ + 64, kCheckBytes, quiet);
}

bool C14BootDmc::checkMem(C14Acc* acc, Address address, uint32_t bytes, bool quiet) {
  // The chip reads and writes them by DMA: arena memory. A whole pass is
  // written before it is read back.
  ArenaBytes expected(kCheckPiece), read(kCheckPiece);
  if (expected.data() == nullptr || read.data() == nullptr) {
    sliceError(__LINE__, "No memory for the memory test's buffers\n");
    return false;
  }
  // The first pass writes the pattern and the second its complement, so every bit is read back as
  // both 0 and 1. The third leaves zeros behind and is not read back. A failure ends the check at
  // once unless `quiet` is set; then the remaining passes still run and the result is false.
  bool good = true;
  for (uint32_t pass = 0; pass < 3; ++pass) {
    const uint32_t invert = pass == 1 ? ~0u : 0;
    writePass(acc, address, bytes, expected.data(), invert, pass == 2);
    if (pass == 2) break;
    if (readBack(acc, address, bytes, invert, expected.data(), read.data(), quiet)) continue;
    if (!quiet) return false;
    good = false;
  }
  if (good && C14Boot::at(2))
    c14HandleOut(dmcLine(__LINE__) << "DMC Ram at " << C14AddrText(address) << " seems ok.\n");
  return good;
}

bool C14BootDmc::readBack(C14Acc* acc, Address address, uint32_t bytes, uint32_t invert, uint8_t* expected,
                          uint8_t* read, bool quiet) {
  bool good = true;
  for (uint32_t done = 0; done < bytes; done += kCheckPiece) {
    const uint32_t piece = std::min(kCheckPiece, bytes - done);
    const uint32_t first = uint32_t(address + done) + kPattern;
    acc->read(address + done, read, piece);
    // The quick test covers a full piece, so a shorter last piece goes straight to the word
    // comparison; otherwise stale bytes beyond the ones just read would count as differences.
    if (piece == kCheckPiece && !differsFromPattern(read, first, invert)) continue;
    // The buffer still holds whatever `writePass` put there for its last piece, so this piece's
    // words must be built again before they are compared.
    fillPattern(expected, first, invert);
    if (compareWords(address + done, expected, read, piece, quiet)) continue;
    if (!quiet) return false;
    good = false;
  }
  return good;
}

// Reports the differing words with their addresses. When not quiet, the first mismatch becomes a
// slice error and ends the comparison; when quiet, the loop covers all the words, printing them if
// the debug level allows. `bytes` should be a multiple of four, since the loop works in whole
// words.
bool C14BootDmc::compareWords(Address address, const uint8_t* written, const uint8_t* read, uint32_t bytes,
                              bool quiet) {
  if (std::memcmp(written, read, bytes) == 0) return true;
  bool good = true;
  for (uint32_t i = 0; i < bytes / 4; ++i) {
    const uint32_t expected = ose::get32(written, 4 * i), got = ose::get32(read, 4 * i);
    if (expected == got) continue;
    good = false;
    duzaOstringstream& text = dmcLine(__LINE__)
                              << (quiet ? "" : "%Error: ") << "Read/writes of DMC RAM at "
                              << C14AddrText(address + 4 * i) << " appear broken.\n"
                              << "Exp=" << sform("%x", expected) << " Got=" << sform("%x", got) << "\n";
    if (!quiet) {
      c14HandleSliceError(text);
      return false;
    }
    if (C14Boot::at(0))
      c14HandleOut(text);
    else
      text.clear();
  }
  return good;
}

// Uses the controller's own zeroing if the bus configuration register reports that function, and
// otherwise writes zeros through the accessor. The hardware way starts with a control bit and is
// finished when `waitForReady` sees the busy bit clear.
void C14BootDmc::clearAllMem(C14Acc* acc) {
  if (readDmc<R_DmcBusCfg>(acc, base_).getMemClrFunc() == 0) {
    if (C14Boot::at(1)) c14HandleOut(dmcLine(__LINE__) << "Clearing Dmc memory in SW (slow zeroing)...\n");
    return clearMem(acc, memAddr_, cfg_->memSize());
  }
  if (C14Boot::at(1)) c14HandleOut(dmcLine(__LINE__) << "Clearing Dmc memory in HW (fast zeroing)...\n");
  R_DmcCtrl ctrl = readDmc<R_DmcCtrl>(acc, base_);
  ctrl.setMemClrEnable(1);
  writeDmc(acc, base_, ctrl);
  readDmc<R_DmcCtrl>(acc, base_);
  waitForReady(acc);
}

void C14BootDmc::clearMem(C14Acc* acc, Address address, uint64_t bytes) {
  if (bytes == 0) return;
  if (C14Boot::at(1))
    c14HandleOut(dmcLine(__LINE__) << "Clearing " << oDec << mib(bytes) << "MB at 0x" << C14AddrText(address) << "\n");
  {
    QuietVi quiet(acc);
    // For example, 2.5 GB goes out as two pieces of 1 GB and one of 512 MB.
    constexpr uint64_t kPiece = 1ull << 30;  // writeZero takes 32-bit counts
    for (uint64_t done = 0; done < bytes; done += kPiece)
      acc->writeZero(address + done, uint32_t(std::min(kPiece, bytes - done)));
  }
  if (C14Boot::at(1)) c14HandleOut(dmcLine(__LINE__) << "Clearing done\n");
}

// Must follow the clearing, because memory that was not yet written has no matching check bits and
// reading it with ECC on could report errors. ECC is turned on only when both the platform and the
// installed DIMMs support it.
void C14BootDmc::setupEcc(C14Acc* acc) {
  acc->writeLong(base_ + R_DmcEccIntStatus::kOffset, 0xF);
  acc->writeLong(base_ + R_DmcEccIntStatus::kOffset, 0);
  if (!C14Sys::platformSupportsEcc()) {
    if (C14Boot::at(1)) c14HandleOut(dmcLine(__LINE__) << "Leaving ECC off in DMC.  This platform cannot use it.\n");
    return;
  }
  if (cfg_->ecc == 0) {
    if (C14Boot::at(1))
      c14HandleOut(dmcLine(__LINE__) << "Leaving ECC off in DMC.  The installed DIMMs do not support it.\n");
    return;
  }
  if (C14Boot::at(1)) c14HandleOut(dmcLine(__LINE__) << "Turning ECC on in Dmc.\n");
  cfg_->intCfg |= C14CfgDmc::kUseEcc | C14CfgDmc::kEccUncIntEn;
  writeDmc(acc, base_, R_DmcIntCfg(cfg_->intCfg));
  if (C14Sys::varLong("dmcEss", 0) == 0) return;
  R_DmcCtrl ctrl = readDmc<R_DmcCtrl>(acc, base_);
  ctrl.setEssEnable(1);
  writeDmc(acc, base_, ctrl);
}

// The order matters: memory is checked and zeroed with ECC off, and ECC is enabled afterwards. The
// optional diagnostic runs last, over the finished setup, and if it returns true the memory is
// cleared again.
void C14BootDmc::bootAndClear(C14Acc* acc, bool skipDiag) {
  boot(acc, false);
  clearAllMem(acc);
  setupEcc(acc);
  if (C14Boot::at(2))
    c14HandleOut(dmcLine(__LINE__) << "Completed Dmc Clearing, memory=" << oDec << mib(cfg_->memSize()) << "MB\n");
  if (skipDiag || !diagMemWanted()) return;
  if (diagMem(acc, memAddr_, cfg_->memSize())) clearMem(acc, memAddr_, cfg_->memSize());
}

// Boots both controllers without the separate memory check, then clears their memory and sets up
// ECC. Returns the combined size in bytes, or 0 if the two sizes differ; `C14BootSmm::bootMem`
// takes 0 as the signal to stop.
uint64_t C14BootDmc::bootAndClearDual(C14Acc* acc, C14BootDmc* dmc0, C14BootDmc* dmc1) {
  if (C14Boot::at(1)) c14HandleOut(dmcLine(__LINE__) << "Booting DMC1\n");
  dmc1->boot(acc, true);
  if (C14Boot::at(1)) c14HandleOut(dmcLine(__LINE__) << "Done booting DMC1; now booting DMC0\n");
  dmc0->boot(acc, true);
  if (C14Boot::at(1)) c14HandleOut(dmcLine(__LINE__) << "Done booting DMC0\n");
  const uint64_t size0 = dmc0->cfg_->memSize(), size1 = dmc1->cfg_->memSize();
  if (size0 != size1) {
    c14HandleSliceError(dmcLine(__LINE__)
                        << "%Error: SMM misconfigured with different memory amounts on each bank\n"
                        << "DMC0 has " << oDec << mib(size0) << "MB and DMC1 has " << mib(size1) << "MB\n");
    return 0;
  }
  const uint64_t total = size0 + size1;
  // The first controller's capability decides for both. Hardware zeroing has to be started on each
  // controller, whereas the software way covers the joint range in one sweep through `dmc0`.
  if (readDmc<R_DmcBusCfg>(acc, dmc0->base_).getMemClrFunc() != 0) {
    dmc0->clearAllMem(acc);
    dmc1->clearAllMem(acc);
  } else {
    dmc0->clearMem(acc, kSmmInterleaved, total);
  }
  dmc0->setupEcc(acc);
  dmc1->setupEcc(acc);
  if (diagMemWanted() && diagMem(acc, kSmmInterleaved, total)) dmc0->clearMem(acc, kSmmInterleaved, total);
  if (C14Boot::at(2)) c14HandleOut(dmcLine(__LINE__) << "Completed SmmDmc, memory=" << oDec << mib(total) << "MB\n");
  return total;
}

void C14BootDmc::bootCalcClocks(C14Acc* acc) {
  coreClock_ = bootCalcFreq(acc, "core_clk", base_ + R_DmcIntervalTimer::kOffset);
  if (coreClock_ == 0) {
    if (C14Boot::at(0))
      c14HandleOut(
          dmcLine(__LINE__) << "Note: Dmc doesn't have R_DmcIntervalTimer!  Presuming it's the Dle at 83 MHz...\n");
    coreClock_ = kDleCoreClockMhz;
  }
  const double posClock = bootCalcFreq(acc, "pos_clk", base_ + R_DmcPosIntervalTimer::kOffset);
  if (posClock == 0) {
    if (C14Boot::at(0))
      c14HandleOut(dmcLine(__LINE__) << "Note: Dmc doesn't have R_DmcPosIntervalTimer!  Won't bypass.\n");
    return;
  }
  // The bypass is enabled when the POS clock is no faster than the core clock; equal clocks
  // qualify.
  if (posClock > coreClock_) return;
  if (C14Boot::at(3)) c14HandleOut(dmcLine(__LINE__) << "Enabling POS bypass\n");
  R_DmcCtrl ctrl = readDmc<R_DmcCtrl>(acc, base_);
  ctrl.setPosTxNoDelay(1);
  writeDmc(acc, base_, ctrl);
  ose::delay(kClockWaitMs);
}

// Derives a clock from how far its timer moves during a short delay, with the time read just
// before each timer read. At 133 MHz, 20 ms gives about 2.67 million counts, well below the 24-bit
// limit, so correcting for one wrap is enough. Returns MHz, or 0 if no clock could be derived.
double C14BootDmc::bootCalcFreq(C14Acc* acc, const char* name, Address timer) {
  const double t0 = nowNs();
  const uint32_t c0 = acc->readLong(timer);
  ose::delay(kClockWaitMs);
  const double t1 = nowNs();
  const uint32_t c1 = acc->readLong(timer);
  // Worked example of a wrap: 0xFFFFF0 followed by 0x000100 gives 256 - 16777200 = -16776944, and
  // adding 16777216 yields 272 counts.
  double counts = double(c1 & kTimerMask) - double(c0 & kTimerMask);
  if ((c1 & kTimerMask) < (c0 & kTimerMask)) counts += kTimerWrap;
  // A timer that did not move at all is reported by the plain 0, without an error; the callers
  // treat it as a register the chip does not have.
  if (counts == 0) return 0;
  if (counts <= 100) {
    c14HandleSliceError(dmcLine(__LINE__)
                        << "%Error: No significant time difference, dmc broken or waitDelay too small, "
                        << sform("%u %u", c1, c0) << "\n");
    return 0;
  }
  const double period = (t1 - t0) / counts;
  // The two time readings can be equal if the time source did not advance, and the division below
  // needs a nonzero period.
  if (period == 0) return 0;
  const double mhz = 1000.0 / tweakFreq(period);
  if (C14Boot::at(3))
    c14HandleOut(dmcLine(__LINE__) << name << " = " << mhz << " MHz (pre adj " << 1000.0 / period << ")\n");
  return mhz;
}

// Writes back exactly the status bits it found set, so a condition that was not seen is not
// acknowledged. With no bits set the register is left alone.
void C14BootDmc::clearNmiAll(C14Acc* acc, bool quiet) {
  const R_DmcEccIntStatus status = readDmc<R_DmcEccIntStatus>(acc, base_);
  if (status.word(0) == 0) return;
  if (!quiet && C14Boot::at(0)) c14HandleOut(dmcLine(__LINE__) << "Clearing NMI bits: " << status.dump(", ") << "\n");
  writeDmc(acc, base_, status);
  readDmc<R_DmcEccIntStatus>(acc, base_);
}

void C14BootDmc::epilog(C14Acc* acc) {
  if (C14Boot::at(1)) c14HandleOut(dmcLine(__LINE__) << " Epilog " << c14ChipAscii(c14BlockChip(base_)) << " Dmc\n");
  const R_DmcEccIntStatus status = readDmc<R_DmcEccIntStatus>(acc, base_);
  // Stays silent unless at least one corrected, uncorrected or lost error is flagged; the other
  // two registers are read just for the warning's text.
  if (status.getUncErr() == 0 && status.getCorErr() == 0 && status.getLostUncErr() == 0 && status.getLostCorErr() == 0)
    return;
  const R_DmcIntCfg intCfg = readDmc<R_DmcIntCfg>(acc, base_);
  const R_DmcEccErrStatus errStatus = readDmc<R_DmcEccErrStatus>(acc, base_);
  c14HandleSliceWarn(dmcLine(__LINE__) << "%Warning: ECC errors detected (addr=0x" << C14AddrText(base_) << ")"
                                       << "\n\tR_DmcIntCfg: " << intCfg.dump(", ")
                                       << "\n\tR_DmcEccIntStatus: " << status.dump(", ")
                                       << "\n\tR_DmcEccErrStatus: " << errStatus.dump(", ") << "\n");
}

}  // namespace duza
