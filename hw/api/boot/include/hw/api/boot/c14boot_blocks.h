// The boot objects of the blocks several chips carry: the buffer handlers
// (`C14BootBh`, with `C14Bh`, the view of one handler its set-up uses), the
// caches (`C14BootCac`), the performance counters (`C14BootPcn`) and the
// trace captures (`C14BootCap`). Each
// chip's boot object owns its blocks, configures their base addresses and
// calls them in its own phases, scrub steps and epilog; each block is
// reached only by its base plus the register offsets of its layout.
//
// Text goes out through the process's report handlers like the rest of the
// bring-up; an "%Error: " text is a slice error, after which an operation
// returns at once.
#pragma once

#include <cstdint>

#include "duza/system/util/util_line.h"
#include "hw/api/c14_types.h"

namespace duza {

class C14Acc;
class C14CfgDmc;
class C14DumpReadVi;
struct C14CfgBm;

// The chip whose block lies at `base`: bits 39..36 as a chip number, and
// the command processor for PCI-space addresses (0x00_8000_0000 up to
// 0x00_FFFF_FFFF).
C14ChipNum c14BlockChip(Address base);

// A DRAM controller: its clocks measured, its bus, interface and DIMM
// population programmed from the DIMM configuration, enabled and waited
// for, a few words tested, its memory cleared (in hardware where it can),
// ECC turned on where platform and DIMMs allow; at the end of a run its ECC
// errors reported.
class C14BootDmc {
 public:
  // The owning chip's configuration: the block's base (0: not
  // configured), where its DRAM lies, its DIMM configuration (not owned)
  // and the interleave factor of a controller pair.
  void configure(Address base, Address memory, C14CfgDmc* cfg, uint32_t interleave = 1) {
    base_ = base;
    memAddr_ = memory;
    cfg_ = cfg;
    interleave_ = interleave;
  }
  Address base() const { return base_; }
  Address memAddr() const { return memAddr_; }
  double coreClock() const { return coreClock_; }

  // Measures the clocks, checks the DIMMs against the core clock, then
  // programs, enables and waits for the controller (and, unless
  // `skipCheck`, tests its memory).
  void boot(C14Acc* acc, bool skipCheck);
  bool bootTry(C14Acc* acc, bool quiet, bool firstTry, bool skipCheck);
  // `boot` with the check, clearing, ECC, and unless `skipDiag` the memory
  // diagnostic over the whole memory.
  void bootAndClear(C14Acc* acc, bool skipDiag);
  // The SMM's interleaved pair, controller 1 first: the total memory, both
  // controllers' sizes equal (else a slice error, then 0).
  static uint64_t bootAndClearDual(C14Acc* acc, C14BootDmc* dmc0, C14BootDmc* dmc1);
  void clearAllMem(C14Acc* acc);
  void clearMem(C14Acc* acc, Address address, uint64_t bytes);
  void setupEcc(C14Acc* acc);
  // Until RUN with MemClrBusy clear: a warning when 100 ms passed without
  // (MemClrBusy set is waited for without limit).
  void waitForReady(C14Acc* acc);
  // 512 bytes at the bottom and at the top of memory.
  bool checkMem(C14Acc* acc, bool quiet);
  // Three passes over `bytes` from `address`: a pattern, its complement,
  // zero, each written whole before it is read back; a mismatch is a slice
  // error (when `quiet` a plain line). Its buffers are two 4 KB pieces of
  // the arena, whatever `bytes`.
  bool checkMem(C14Acc* acc, Address address, uint32_t bytes, bool quiet);
  void bootCalcClocks(C14Acc* acc);
  // The frequency (MHz) of the 24-bit timer at `timer` over 20 ms, snapped
  // to a standard clock; 0 when it does not count.
  double bootCalcFreq(C14Acc* acc, const char* name, Address timer);
  // A period (ns) snapped to the nearest of the standard clocks' 40, 30,
  // 20, 15, 12, 10, 7.5, 6 and 5 ns (a tie to the shorter); outside that
  // range it is kept.
  static double tweakFreq(double period);
  // `period` within [lo, hi]: lo up to their middle, hi above it; outside
  // it is kept. hi not above lo: a slice error (then `period`).
  static double tweakFreq(double period, double hi, double lo);
  // The memory test of `bytes` of C14 memory from `address`, when the
  // configuration variable "bootDiagMem" is set or the platform asks
  // (C14Sys::platGetDiagMem), over a VI of its own (chip 0, subscriber 0,
  // its debug level 0; `acc` is not used): test type 0, stop at the first
  // error, bursts of 2048, polled with 1 ms delays while no response came.
  // An error is the slice error "Memory diagnostic failed"; false after it.
  // A memory of 4 GB or more is tested in pieces of 2 GB.
  static bool diagMem(C14Acc* acc, Address address, uint64_t bytes);
  // Whether the memory test runs: "bootDiagMem" or the platform's request.
  static bool diagMemWanted();
  void clearNmiAll(C14Acc* acc, bool quiet);
  // A warning with the three ECC registers when an error bit is set.
  void epilog(C14Acc* acc);

 private:
  // Reports each word of `read` that is not the one `written`: false when
  // one was not (not `quiet`: after the first, as a slice error).
  static bool compareWords(Address address, const uint8_t* written, const uint8_t* read, uint32_t bytes, bool quiet);
  // Reads a pass back over `bytes` at `address`, piece by piece into
  // `read`, and compares each with the pass's words (the pattern XOR
  // `invert`) built in `expected`; as `compareWords`.
  static bool readBack(C14Acc* acc, Address address, uint32_t bytes, uint32_t invert, uint8_t* expected, uint8_t* read,
                       bool quiet);

  Address base_ = 0;
  Address memAddr_ = 0;
  C14CfgDmc* cfg_ = nullptr;
  uint32_t interleave_ = 1;
  uint32_t word_ = 0;
  double coreClock_ = 0;  // MHz
};

// One buffer handler as its set-up sees it: the configuration word, its
// Enable bit, the pool counters and the class limits.
class C14Bh {
 public:
  C14Bh(Address base, C14Acc* acc) : base_(base), acc_(acc) {}

  uint32_t lCfg();
  bool bmEnabled();
  // Zeroes the four pool use counters; a slice error (nothing zeroed) while
  // the handler is enabled.
  void zeroUseCounts();
  // Writes the limits (in buffers) `priv` and `total` into classes 0 to 247
  // in units of 2^Scale, as 62 writes of 16 bytes; direct mode for them
  // only when the accessor is in direct mode and the handler is disabled.
  void initClassLimits(uint32_t priv, uint32_t total);

 private:
  uint32_t scale();

  Address base_;
  uint8_t flags_[2] = {0, 0};
  C14Acc* acc_;
};

// The set-up of one buffer handler: its limits, counters and free-buffer
// stack at boot, a subscriber's use for its scrub, the end-of-run check.
class C14BootBh {
 public:
  static constexpr uint32_t kNumClasses = 248;  // four classes of 62 subscribers
  static constexpr uint32_t kStagingWords = 1024;

  // The owning chip's configuration: the block's base (0: not configured),
  // the handler's settings (not owned) and whether it has per-subscriber
  // classes (full) or one limit word (lite).
  void configure(Address base, C14CfgBm* cfg, bool full) {
    base_ = base;
    cfg_ = cfg;
    full_ = full ? 1 : 0;
  }
  Address base() const { return base_; }

  // Disabled, the handler gets its Scale into the settings, its grand,
  // pool and class limits, zeroed use counters and a free-buffer stack of
  // the settings' buffer count (first value, then one increment apart),
  // written through a staging buffer 1024 entries at a time; then it is
  // enabled. A base of 0, a buffer count that is not a multiple of 2^Scale
  // or a handler found enabled while its tables are zeroed: a slice error.
  void boot(C14Acc* acc);
  // The buffers subscriber `s`'s four classes hold.
  uint32_t readSubscrUse(C14Acc* acc, Subscr s);
  uint32_t allocFailCnt(C14Acc* acc);
  // The handler's buffers in use; a warning when more are in use than its
  // limit (an underflow) or, with `checkLeaks`, when any are.
  uint32_t epilog(C14Acc* acc, bool checkLeaks);

 private:
  void writeLiteLimit(C14Acc* acc, uint32_t numBuffers, uint32_t scale);
  void fillStack(C14Acc* acc);

  Address base_ = 0;
  C14CfgBm* cfg_ = nullptr;
  uint8_t full_ = 0;
};

// A cache: cleared and enabled at boot, flushed on request.
class C14BootCac {
 public:
  void boot(Address base, C14Acc* acc) {
    base_ = base;
    boot(acc);
  }
  // Revision B: disabled, then enabled again; revision A: its four arrays
  // zeroed first. The enable write is read back.
  void boot(C14Acc* acc);
  // True when the cache was flushed or is disabled; false for a revision A
  // cache, which is not flushed. With `wait`, until flushCache reads clear.
  bool flush(C14Acc* acc, bool wait);
  Address base() const { return base_; }
  bool revB() const { return revB_ != 0; }

 private:
  Address base_ = 0;
  uint8_t revB_ = 0;
};

// A chip's performance counters: found at boot by a nonzero revision,
// cleared, given their time slice; started and stopped with every chip's.
class C14BootPcn {
 public:
  static constexpr uint32_t kCounters = 256;

  void configure(Address base) { base_ = base; }
  void boot(C14Acc* acc);
  // Write Start (0x101) or Stop (0x201) into `R_PcnCfg`; nothing when the
  // block was not found.
  void perfStart(C14Acc* acc);
  void perfStop(C14Acc* acc);
  bool exists() const { return exists_ != 0; }

 private:
  Address base_ = 0;
  uint8_t exists_ = 0;
};

// A chip's trace capture: the buffer it records its ports' traffic into,
// its time base calibrated once against the processor's clock, start,
// trigger and stop, and what a capture dump and the epilog take of it. A
// block that answered with revision 0 at boot does not exist and ignores
// every operation.
class C14BootCap {
 public:
  static constexpr uint32_t kMinTraceBufferSize = 0x100000;
  // The large capture memories still to be handed out, for the program.
  static constexpr uint32_t kNumLargeMems = 6;
  static uint32_t s_numLargeMemsLeft;  // kNumLargeMems at load

  void configure(Address base) { base_ = base; }
  Address base() const { return base_; }

  static uint32_t minTraceBufferSize() { return kMinTraceBufferSize; }
  // The buffer's alignment: its size for revisions 0 and 1, 1 MiB later.
  uint32_t traceBufferAlignment(uint32_t size) const;
  // The size of a buffer of `requested` bytes over `sections` of the large
  // capture memories: limited to a seventh of the flash dump section per
  // section, rounded down to a power of two (or to 2 MiB), 0 below 1 MiB or
  // with capture disabled. Too few sections left or 4 GiB or more: a slice
  // error (then 0). The member form rounds to a power of two before
  // revision 2.
  uint32_t calcTraceBufferSize(uint64_t requested, uint32_t sections) const;
  static uint32_t calcTraceBufferSize(uint64_t requested, uint32_t sections, bool powerOfTwo);

  // Reads `R_CapState`, keeps its revision and returns the word.
  uint32_t checkRev(C14Acc* acc);
  uint32_t revision() const { return rev_; }
  // Programs the buffer (`size` 0: none; below 1 MiB a slice error), the
  // post-fill share ("capPostFillPct", at most 100) and the trace
  // configuration; calibrates once; starts unless "testCap".
  void boot(C14Acc* acc, Address buffer, uint32_t size);
  // The ports whose traffic is captured, from the next boot on.
  void disablePorts(uint32_t mask);
  void trigEnabNmi(C14Acc* acc, bool enable);
  // The 40-bit capture time, read until its high byte holds still.
  uint64_t curCapTime(C14Acc* acc);
  // Measures the tick period over 20 ms, snaps it to 64 core-clock periods
  // of a standard clock and sets the time of capture time 0.
  void bootCalcPeriods(C14Acc* acc);
  // The time since start-up of a capture time, 0 before calibration.
  UTime ticksToUTime(uint64_t ticks) const;
  void printHwSwSkew(C14Acc* acc);

  void captureStart(C14Acc* acc);
  void captureTrigger(C14Acc* acc);
  void captureStop(C14Acc* acc);
  // The state of `R_CapState` (0 idle, 1 wait, 2 fill, 3 stop), 0 for a
  // block that does not exist.
  uint32_t state(C14Acc* acc);
  void captureDumpMem(C14Acc* acc, C14DumpReadVi* dump);
  // The calibration, as "tickPeriod_<chip>" and "tickZeroOffset_<chip>".
  void captureDump(C14Acc* acc, C14DumpReadVi* dump);
  void epilog(C14Acc* acc);

  bool exists() const { return exists_ != 0; }
  bool enabled() const { return enabled_ != 0; }
  // The buffer the last boot was given (0: none).
  Address bufferAddress() const { return bufferAddress_; }
  uint32_t bufferSize() const { return bufferSize_; }
  bool running() const { return running_ != 0; }
  double tickPeriod() const { return tickPeriod_; }
  double zeroOffset() const { return zeroOffset_; }
  double coreClock() const { return coreClock_; }

 private:
  Address base_ = 0;
  uint8_t exists_ = 0;
  uint8_t enabled_ = 0;
  uint8_t running_ = 0;
  uint8_t triggered_ = 0;
  uint32_t traceCfg_ = 0x07000000 | 0xFF00 | 0xFF;  // trigEnabMisc, Nmi, External; Brief and CapEnable all ports
  double tickPeriod_ = 0;                           // ns per capture tick
  double zeroOffset_ = 0;                           // ns since start-up at capture time 0
  Address bufferAddress_ = 0;
  uint32_t bufferSize_ = 0;
  double coreClock_ = 0;  // MHz
  uint32_t rev_ = 0;
};

}  // namespace duza
