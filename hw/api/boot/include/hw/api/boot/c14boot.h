// The bring-up of the C14 complex: `C14Boot`, the static entry points
// through which the control point boots the complex in its three phases,
// scrubs one subscriber out of it, runs the end-of-run checks and drives the
// capture buffers and performance counters; `C14BootC14`, the one object
// that stands for the complex (`C14Boot::c14`), which runs each operation
// over its chips in a fixed order; and the chips' boot objects with the
// operation set every chip offers.
//
// Every operation takes the caller's accessor (the caller builds, owns and
// frees it). Text goes out line by line through the process's report
// handlers (hw/api/c14_report.h); an "%Error: " text is a slice error, which
// ends the slice: an operation stops right after reporting one.
//
// The chips' own work (their registers, memories and commands) comes with
// their boot objects' own units; until a chip has one, its operations trace
// their calls at level 9 and do what the slice's model needs of them (the
// command processor's phase tells the VI provider where its wait buffers
// lie, the memory phase runs the memory test when asked).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "duza/system/c14cfg.h"
#include "duza/system/c14resrc_mem.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/boot/c14boot_blocks.h"
#include "hw/api/boot/c14boot_dlespe.h"
#include "hw/api/c14_types.h"
#include "dle_private_class_vregs.h"
#include "dle_spec_class_vregs.h"
#include "smm_spec_class_vregs.h"

namespace duza {

class C14Acc;
class C14DumpReadVi;
class SessionCmd;

// A mask of boot phases: Cmp 1 (the command processor, chip presence and
// revisions, each chip's first phase), Mem 2 (the memories), Base 4
// (everything that needs memory). Built from 0 it is every phase.
class C14BootPhase {
 public:
  static constexpr uint32_t Cmp = 1;
  static constexpr uint32_t Mem = 2;
  static constexpr uint32_t Base = 4;

  C14BootPhase(uint32_t mask) : mask_(mask == 0 ? 0xFFFFFFFF : mask) {}  // NOLINT(google-explicit-constructor)
  uint32_t mask() const { return mask_; }
  bool has(uint32_t phase) const { return (mask_ & phase) != 0; }

 private:
  uint32_t mask_;
};

// "phases=(" the names of bits 0 to 2 run together ")", e.g. phases=(CmpMem).
duzaOstringstream& operator<<(duzaOstringstream& stream, C14BootPhase phase);

// The index of the highest set bit (63 down to 1), 0 when no bit above bit
// 0 is set: log2(0) and log2(1) are both 0.
uint32_t log2(unsigned long long value);

// The revision check every chip's boot shares.
struct C14BootUtil {
  // Reads the word at `address` and checks its low 16 bits against
  // [minRev, maxRev]: the word, after a slice error when outside (then 0).
  static uint32_t checkAndGetRev(C14Acc* acc, Address address, const char* chipName, uint32_t minRev, uint32_t maxRev,
                                 const char* extra);
  static void checkRev(C14Acc* acc, Address address, const char* chipName, uint32_t minRev, uint32_t maxRev,
                       const char* extra) {
    checkAndGetRev(acc, address, chipName, minRev, maxRev, extra);
  }
};

// What every chip's boot object shares: its name, its number and its
// present flag in the complex configuration (C14Cfg::c14), true after load
// and cleared when the chip is found missing.
class C14BootChip {
 public:
  C14BootChip(const char* name, C14ChipNum chip, uint8_t* present) : name_(name), chip_(chip), present_(present) {}

  const char* name() const { return name_; }
  C14ChipNum chip() const { return chip_; }
  bool present() const { return *present_ != 0; }
  void setAbsent() { *present_ = 0; }

 protected:
  // The level-9 trace of an operation of a chip whose boot is not built yet:
  // "<name>::<operation>(<argument>)".
  void trace(const char* operation, const char* argument = "") const;

 private:
  const char* name_;
  C14ChipNum chip_;
  uint8_t* present_;
};

// The operations of the chips with a capture block (DLE, SMM, TTE, SRP).
class C14BootEngine : public C14BootChip {
 public:
  C14BootEngine(const char* name, C14ChipNum chip, uint8_t* present) : C14BootChip(name, chip, present) {}

  // The capture block booted with a buffer from `memory` (its top, or its
  // bottom), sized from what it has left: none with capture disabled.
  void bootCapture(C14Acc* acc, C14ResrcMem& memory, bool fromTop, const char* name);

  C14BootCap cap;
  C14BootPcn pcn;
};

// The pseudo-address under which a capture dump records the signature of
// the CMP's macro program (high byte 0xFF: outside every chip).
inline constexpr Address FA_CmpMacroSignature = 0xFF00000010;

class C14BootCmp : public C14BootChip {
 public:
  static constexpr uint32_t kMacroSignature = 0x2C62AFC3;  // of the program dfa_macros_instrs__load writes
  // The flight entries (tags) of CMP memory up to 500 MB, and of more; the
  // session count a memory up to 500 MB holds.
  static constexpr uint64_t kSmallMemory = 0x1F400000;
  static constexpr uint32_t kSmallFlightEntries = 0x180000;
  static constexpr uint32_t kLargeFlightEntries = 0x480000;
  static constexpr uint32_t kSmallMemorySessions = 500000;

  C14BootCmp();
  void checkLocation(C14Acc* acc);
  void checkRev(C14Acc* acc);
  void bootCmp(C14Acc* acc);
  void bootMem(C14Acc* acc);
  void bootFinal(C14Acc* acc);
  void scrubIsolate(C14Acc* acc, Subscr s);
  void scrubClean(C14Acc* acc, Subscr s);
  void scrubDone(C14Acc* acc, Subscr s);
  // Flushes the CMP's pipeline: CacheFlush held while 65 reads of the word
  // at `address` pass through it ("cmpNewFlush": the cache flush first).
  void scrubFlushCmpPipe(C14Acc* acc, Address address);
  // Kills the subscriber's flight entries of VI `vi`, `expected` of them.
  void scrubFlightTable(C14Acc* acc, Subscr s, uint32_t vi, uint32_t expected);
  void epilog(C14Acc* acc);
  void captureDump(C14Acc* acc, C14DumpReadVi* reader);
  // The flight entries a CMP memory of `memory` bytes holds; a memory up to
  // 500 MB also caps the complex's session count.
  uint32_t sizeFlightTable(uint64_t memory);
  // Phase Cmp found the complex running the VIs of an earlier control
  // point: what the chips hold stays, only the layouts are made again.
  bool running() const { return running_; }
  // Phase Cmp's loading of the macro table into the region at `macros`:
  // written with the accessor in direct mode (its own mode restored after),
  // the write's outcome left to the accessor's own errors.
  void loadMacros(C14Acc* acc, Address macros);

  C14BootBh mbm;  // the lite handler of the CMP's buffers
  C14BootCac cac;
  C14CfgBm mbmCfg;  // filled by bootCmp
  // The allocator of the CMP's memory ("CmpRam"), the flight table and its
  // entries: made by bootCmp.
  std::optional<C14ResrcMem> region;
  Address flightTable = 0;
  uint32_t flightEntries = 0;
  // The CMP's memory sits behind the DLE's memory controller (else the
  // SRP's); set by checkLocation.
  bool onDle = false;

 private:
  bool running_ = false;  // phase Cmp found the VIs of an earlier control point open
  // The memory controller of the CMP's memory, its configuration, and
  // whether the chip it sits behind (or the CMP) is present.
  C14BootDmc& memoryController() const;
  C14CfgDmc& memoryConfig() const;
  bool memoryPresent() const;
  void bootMemoryController(C14Acc* acc);
  void programCfg(C14Acc* acc, uint32_t hostMemLog);
  void layOut(C14Acc* acc);
  void zeroAndName(C14Acc* acc, Address area, uint32_t bytes, Address reg);
  void writeCodeTable(C14Acc* acc);
  void configureMbm();
  void bootBufferManager(C14Acc* acc);
  void layOutTrace(C14Acc* acc);
  void scrubVi(C14Acc* acc, Subscr s, uint32_t vi);
  void scrubDma(Subscr s);
  void epilogVit(C14Acc* acc);
  void epilogPeakUse(C14Acc* acc);
};

class C14BootDle : public C14BootEngine {
 public:
  C14BootDle();
  // Phase Mem: the configuration from "useDle" and the keys, the memory
  // placed ("DleRam"); phase Base: the RAMs cleared, the memory laid out,
  // the capture and the counters booted, the parsers and the memory
  // enabled, the SPE's globals loaded when "useDle" is 1.
  void boot(C14Acc* acc, C14BootPhase phase);
  // The revision word (0x218 to 0x220), after a slice error when outside.
  uint32_t checkRev(C14Acc* acc, bool fullDle);
  // A warning with the three error registers when an error bit not in
  // "dleSubscrErrOk" (0 when fatal) is set; then, when fatal, a slice error.
  void checkErrors(C14Acc* acc, bool fatal);
  bool forceNmi(C14Acc* acc);
  void clearNmiAll(C14Acc* acc, bool quiet);
  void clearChipRams(C14Acc* acc, const R_DleGblRev& rev, const R_DleParsFeatures& features,
                     const R_DleParsFeat2& feat2);
  // A read of R_DleGblSubscrErrs that completes the writes before it.
  static uint32_t blockingRead(C14Acc* acc);

  // The scrub of one subscriber, in this order: isolate (its memory cut
  // off, its Get-Object ring replaced by one of tags), barriers towards the
  // TTE and the SRP, drain passes until its work queues are empty, release
  // passes over every session context block (1024 a pass, one read ahead),
  // done (the ring emptied, the error registers restored).
  void scrubStart(C14Acc* acc, Subscr s);
  void scrubSdsBarrier(C14Acc* acc, bool doTte, bool doSrp);
  // One drain pass: true when the work queues are empty (or the time limit
  // ended the drain).
  bool scrubDrain(C14Acc* acc);
  // One release pass: true when every session context block was visited.
  bool scrubRelsSess(C14Acc* acc);
  void scrubSessDone(C14Acc* acc);
  // Refills (newCount 1 to 1000) or empties (0) the subscriber's ring and
  // probes it: the chip must take exactly the entry at newCount - 1.
  void scrubReplaceGorTags(C14Acc* acc, uint32_t newCount);
  // One line about a subscriber's memory and ring.
  void logSubscrResrcs(Subscr s, const R_DleMemSubscr* mem, const R_DleOfGetObjRings* ring) const;

  // The end-of-run check (at the level "dle_debug" raises it to, put back
  // after): the blocks' epilogs and errors, the subscribers' memory and
  // rings, the contexts and work queues left busy. Everything found is a
  // warning.
  void epilog(C14Acc* acc);
  // The DLE's part of a capture dump: its registers, its capture, every
  // valid subscriber's memory, then the whole memory (level 4) or the
  // capture buffer.
  void captureDump(C14Acc* acc, C14DumpReadVi* reader);
  void dumpPrBlocks(C14Acc* acc, C14DumpReadVi* reader);
  // Prints each policy-engine and policy-rule block in the subscriber's
  // memory.
  void logPrBlocks(Subscr s, const R_DleMemSubscr* mem, C14Acc* acc);
  // A register block of the dump of a DLE without parsers.
  struct DumpRegs {
    Address address;
    uint32_t bytes;
  };
  static const DumpRegs s_dleDumpRegsInfo[28];

  // The state of the scrub under way, from scrubStart to scrubSessDone.
  class ScrubCtx {
   public:
    ScrubCtx(C14Acc* acc, Subscr s);
    ~ScrubCtx();
    ScrubCtx(const ScrubCtx&) = delete;
    ScrubCtx& operator=(const ScrubCtx&) = delete;
    void checkErrs(C14Acc* acc);
    void restoreRegs(C14Acc* acc);
    void writeModeRegs(C14Acc* acc);
    void readGorRingRegs(C14Acc* acc);
    void readSubscrRegs(C14Acc* acc, bool readOnly);
    // Bit 4 q for each work queue q whose flag or tail says it holds work.
    uint32_t nonEmptyWorkQs() const;
    bool memValid() const { return memSubscr.getvalid() != 0; }
    bool isMoving() const { return newSpace.getsubscr() == subscr; }
    bool gorEnabled() const { return ring.getpayldLimit256B() != 0; }
    uint32_t gorDepth() const { return ring.getfull() * 1024 + ring.getdepth(); }
    bool haveBufs() const { return (objBufFlags.gethaveBufsMask() >> (subscr % 16) & 1) != 0; }

    Subscr subscr;
    R_DleGblSubscrErrs okErrs;
    R_DleGblRev rev;
    R_DleGblSliceErrs sliceErrs;
    R_DleGblSubscrErrs startErrs;
    R_DleGblSubscrTrig savedTrig;
    R_DleMemConfig memConfig;
    R_DleMemNewSpace newSpace;
    R_DleMemSubscr memSubscr;
    R_DleOfGetObjRings ring;
    R_DleScObjBufFlags objBufFlags;
    R_DleScWorkQueFlags queueFlags[4];
    R_DleScWorkQueHT queueHT[4];
    bool skip = false;
    double startNs;
    uint32_t m_passes = 0;
    uint32_t released = 0;
    uint32_t stuck = 0;
    uint32_t drained = 0;
    int32_t zappedIndex = -1;
    R_DleGblSubscrErrs lastErrs;
    // The 64 KB the release reads 1024 session context blocks into, one
    // read in flight between two passes: arena memory, which the chip
    // reaches.
    DleSessCtxBlk* scbs;
  };
  static constexpr uint32_t kGorTags = 1024;
  static constexpr uint32_t kScbsPerPass = 1024;
  // The tag ring's image: 0x0D1E0000 | index.
  static uint32_t eventTags[kGorTags];
  std::unique_ptr<ScrubCtx> m_scrubp;

 private:
  // False when a scrub step has nothing to do: the chip is absent, or
  // (a slice error) there is no scrub or no accessor.
  bool scrubReady(const char* step, C14Acc* acc);
  // The subscriber's Get-Object ring in the DLE's memory.
  Address gorRing(Subscr s) const;
  void probeRing(C14Acc* acc, uint32_t count);
  void barrierTowards(C14Acc* acc, C14ChipNum chip, const char* name, bool checked);
  void sendBarrier(C14Acc* acc, bool checked);
  Address scbAddress(uint32_t id) const;
  void fetchScbs(C14Acc* acc, uint32_t first, uint32_t n);
  void scanScbs(C14Acc* acc, uint32_t first, uint32_t n);

 public:
  // "DleRam", the DLE's memory as the chip sees it, from phase Mem; what
  // phase Base leaves between its bottom and top regions is the control
  // point's policy-memory pool.
  std::optional<C14ResrcMem> dleRam;
  Address m_dleRamEndAddr = 0;  // the memory's end as the chip sees it, from phase Base
  C14BootDmc dmc;               // also the CMP's memory's, when it sits on the DLE
  bool m_hasCmp = false;        // the CMP sits on the DLE (the CMP's checkLocation)

 private:
  void bootMem(C14Acc* acc);
  void bootBase(C14Acc* acc);
  void epilogSubscribers(C14Acc* acc);
  void epilogContexts(C14Acc* acc, const R_DleParsFeat2& feat2);
  void epilogWorkQueues(C14Acc* acc);
  void writeConfig(C14Acc* acc, const C14CfgDle& cfg);
  void placeMemory(C14Acc* acc, R_DleMemConfig& memConfig, uint64_t memMB, uint32_t sessK);
  bool honoured(const R_DleGblRev& rev);
  bool layOut(C14Acc* acc, const R_DleGblRev& rev, const R_DleMemConfig& memConfig, const R_DleParsFeatures& features);
  bool bootCapture(C14Acc* acc, Address scbBytes);
  void enableParsers(C14Acc* acc, const R_DleGblRev& rev);

  // The complex runs for an earlier control point (the CMP's boot found
  // its VIs): the chip, its registers and its memory are kept as they are,
  // only "DleRam" and its regions are made again.
  bool kept_ = false;
};

// The stream memory manager's pages for `avail` bytes of data memory: the
// count (a multiple of 256, at most the configured count) and the rounded
// bytes of the heap, the page-id stack and the page SC table of one id more;
// all 0 when not even one id fits.
struct SmmPageLayout {
  uint32_t pages = 0;
  uint32_t rounds = 0;   // the sizing rounds it took
  bool limited = false;  // the configured count capped it
  uint64_t heap = 0;
  uint64_t stack = 0;
  uint64_t table = 0;
};

// The streams the stream memory manager takes for a configured count: the
// count (16,777,216 lowered to the chip's 16,776,960), or why none.
struct SmmStreamCount {
  const char* fault = nullptr;  // the slice error's text, or null
  uint32_t streams = 0;
};

class C14BootSmm : public C14BootEngine {
 public:
  static constexpr Address kCtrlRam = 0x4F00000000;  // the split variant's control RAM
  static constexpr Address kDataRam = 0x5000000000;

  C14BootSmm();
  // Phase Mem: the build variant, both controllers booted and their memory
  // cleared, the allocators ("SmmRam", or "SmmCtrlRam" and "SmmDataRam");
  // phase Base: the switches from their keys, the hash table, the stream
  // table, both stacks, the page SC table and the page heap laid out and
  // written into the chip, the buffer managers, the capture and the
  // counters booted, streams enabled.
  void boot(C14Acc* acc, C14BootPhase phase);
  // The revision word (38 or 39), after a slice error when outside.
  uint32_t checkAndGetRev(C14Acc* acc);
  // Forces the chip's NMI bits: a slice error when the POS errors did not
  // all come up; true.
  bool forceNmi(C14Acc* acc);
  void clearNmiAll(C14Acc* acc, bool quiet);
  static SmmPageLayout sizePages(uint64_t avail, uint32_t pageSize, uint32_t pageCount);
  static SmmStreamCount streamCount(uint32_t asked);
  // The blocks' epilogs (capture, both controllers, both managers), the
  // managers' failed allocations unless "ignoreExh", the structure check.
  void epilog(C14Acc* acc);
  // Reads the stream table and the hash table the base phase laid out and
  // holds them against each other and against the stream-id manager's
  // counts per subscriber: a warning per finding, nothing changed. Skipped
  // while streams are disabled, and not judged when the stream ids
  // allocated changed during the scans.
  void checkStructures(C14Acc* acc);

  // A subscriber's scrub: isolate only prints; clean sweeps the stream ids
  // from 0 in batches of 256, each id's users and extender cleared for the
  // subscriber, until the stream-id manager counts none of its ids or every
  // id was sent; done warns of stream and page ids the subscriber still
  // holds. Clean and done do nothing without the TTE's and SMM's buffers.
  void scrubIsolate(C14Acc* acc, Subscr s);
  void scrubClean(C14Acc* acc, Subscr s);
  void scrubDone(C14Acc* acc, Subscr s);
  // The chip into `reader`: its registers, the capture block's dump, then by
  // "smmDump" and the reader's level the whole control RAM, or the trace
  // buffer, the stream table and the hash table.
  void captureDump(C14Acc* acc, C14DumpReadVi* reader);

  // The control RAM's allocator, and the data RAM's: the same one in the
  // combined variant. Both from phase Mem.
  C14ResrcMem* control() { return control_ ? &*control_ : nullptr; }
  C14ResrcMem& data() { return split_ ? *data_ : *control_; }
  bool split() const { return split_; }

  C14BootDmc dmc[2];
  C14BootBh pm;  // page ids
  C14BootBh sm;  // stream ids

 private:
  void bootMem(C14Acc* acc);
  static void announce(const C14ResrcMem& region);
  void readFixedPageSize(C14Acc* acc);
  void readFixedHashTable(C14Acc* acc);
  void bootBase(C14Acc* acc);
  void bootDebugCfg(C14Acc* acc);
  bool bootSizes(C14Acc* acc, const R_SmmRev& rev);
  bool bootHashTable(C14Acc* acc, const R_SmmRev& rev);
  // The stream table and the stream-id stack; false after an error.
  bool bootStreams(C14Acc* acc);
  bool bootPages(C14Acc* acc);
  void bootMaxStreamLength(C14Acc* acc);
  bool enableStreams(C14Acc* acc);
  bool announced(const char* headline) const;

  bool split_ = false;
  std::optional<C14ResrcMem> control_;
  std::optional<C14ResrcMem> data_;  // the split variant's
};

// The TTE's TCBs for a session count: all of them (a multiple of 131072,
// the templates the topmost) and the buffers of the TCB handler; or why
// none fit.
struct TteTcbLayout {
  const char* fault = nullptr;  // the slice error's text, or null
  uint32_t total = 0;
  uint32_t buffers = 0;
  uint32_t computed = 0;  // the buffers before "setMaxTcbs" replaced them
};

class C14BootTte : public C14BootEngine {
 public:
  static constexpr Address kMemory = 0x3000000000;  // the TTE's DRAM

  C14BootTte();
  // Phase Mem: the revision, the DRAM controller booted and the memory
  // cleared, the allocator "TteRam" over it; phase Base: the TCBs, the
  // templates, the output queues and the free stack laid out, the cache,
  // the TCB handler, the statistics engine, the capture and the counters
  // booted, the engine's registers from the configuration keys, the
  // engine connected to the fabric.
  void boot(C14Acc* acc, C14BootPhase phase);
  // The revision word (0x832 to 0x850), after a slice error when outside.
  uint32_t checkRev(C14Acc* acc);
  // Raises every TTE NMI source; 0.
  uint32_t forceNmi(C14Acc* acc);
  // Clears the TTE's NMI causes and its controller's: the state read last.
  uint32_t clearNmiAll(C14Acc* acc, bool quiet);
  void setFabricEnable(C14Acc* acc, bool enable);
  void setTemplateBaseAddr(C14Acc* acc, uint32_t baseLow);
  // Checks the templates' base (64 KB aligned) and programs it.
  void bootTemplates(C14Acc* acc, Address base);
  static void bootStatEngine(C14Acc* acc);
  // Flushes the templates' TCBs out of the cache: a revision-B cache whole,
  // else the first 128 templates one by one.
  void flushTcbs(C14Acc* acc);
  // A read that completes the writes before it.
  static uint32_t blockingRead(C14Acc* acc);
  // Writes the SYN-cookie secret into R_TteSynCookie: `secret`, or the
  // number of the configuration key "tteSynCookie" when it is present.
  void setSynCookieSecret(C14Acc* acc, uint32_t secret);
  static TteTcbLayout sizeTcbs(uint32_t sessions, uint32_t templates, uint32_t useMemory, uint32_t setMaxTcbs);
  // The TCBs of `total` from `tcbs`: the templates the topmost, their base
  // moved up to a 64 KB boundary (and their count lowered) when it lies
  // off one; into the object and the configuration.
  void layOutTcbs(Address tcbs, uint32_t total, C14CfgTte& cfg);
  // R_TteDbgReg, R_TteNmiMask, R_TteDbgCap, R_TtePrefetchCfg and the
  // congestion words from their configuration keys.
  void bootEngineRegisters(C14Acc* acc);

  // The subscriber's scrub: its templates invalidated (TqSubscrValid
  // cleared), its sessions aborted (1 when the engine answered them all
  // released as well, else 0: the release step is still needed) and
  // released, then the TCBs it still holds warned of.
  void scrubIsolate(C14Acc* acc, Subscr s);
  int scrubAbort(C14Acc* acc, Subscr s);
  void scrubRelease(C14Acc* acc, Subscr s);
  void scrubDone(C14Acc* acc, Subscr s);
  // Sends `cmd` (a 12-byte session command) for each session id in turn
  // until the subscriber holds no TCB; `name` names the command's kind.
  void scrubWalkSessions(C14Acc* acc, Subscr s, SessionCmd* cmd, const char* name);
  // The end-of-run check: the TCBs in use waited for (twice 10 s, then 10 s
  // after the fabric's disconnection), the live counters printed, and each
  // TCB still in use warned of.
  void epilog(C14Acc* acc);
  void captureDump(C14Acc* acc, C14DumpReadVi* reader);
  // The TCP performance area: P, 384 bytes below the templates' base as
  // R_TteTemplateBaseAddr holds it; the start snapshot at P (its time at
  // P - 4), the stop snapshot at P + 256 (its time at P + 252).
  Address tcpPerfAdrs(C14Acc* acc);
  void tcpPerfStart(C14Acc* acc);
  void tcpPerfStop(C14Acc* acc);
  // The first 128 bytes of the statistics engine's counters copied to `to`.
  void tcpStatCopy(C14Acc* acc, Address to);
  // 128 bytes of counters at `from` printed as fast statistics.
  void tcpPrintStats(C14Acc* acc, Address from);

  C14BootBh tbh;  // the TCB handler
  C14BootCac cac;
  C14BootDmc dmc;
  std::optional<C14ResrcMem> memory;  // "TteRam", from phase Mem
  Address tcbBase = 0;                // TCB 0, session id 0
  uint32_t tcbCount = 0;              // the TCBs below the templates
  Address templateBase = 0;
  uint32_t templateCount = 0;

 private:
  void bootBase(C14Acc* acc, C14CfgTte& cfg);
  void bootOutputQueues(C14Acc* acc);
  void bootCapture(C14Acc* acc);
  void bootUsecBase(C14Acc* acc);
  void bootFabric(C14Acc* acc);
  static uint32_t nmiMask();
};

// The SSL record processor's memory as the Base phase lays it out: each
// region's base and end (both 0 until then).
struct SrpRegion {
  Address base = 0;
  Address end = 0;
};

class C14BootSrp : public C14BootEngine {
 public:
  static constexpr Address kMemory = 0x6000000000;  // the SRP's memory as the chip sees it

  C14BootSrp();
  // Phase Mem: the memory ("SrpRam"), what the CMP leaves of its own when
  // it sits behind the SRP, else the SRP's DIMMs; phase Base: the CCBs,
  // the off-chip queue and statistics area, the HSM and TPD handlers with
  // their stacks and the TPD pool laid out from the top, the capture and
  // the counters booted, the engine's registers from their keys.
  void boot(C14Acc* acc, C14BootPhase phase);
  void checkRev(C14Acc* acc);
  // The SRP cannot raise its NMI on request: 0.
  uint32_t forceNmi(C14Acc* acc);
  // Clears the SRP's NMI causes and its controller's: the state read last.
  uint32_t clearNmiAll(C14Acc* acc, bool quiet);
  // A read of the TPD handler's R_BhLCfg that completes the writes before it.
  static uint32_t blockingRead(C14Acc* acc);
  // The HSM contexts for a handler of `scale`: `contexts` rounded down to
  // a multiple of 2^scale and of 128.
  static uint32_t hsmContexts(uint32_t contexts, uint32_t scale);
  // The R_SrpNmiMask word from "srpNmiMask".
  static uint32_t nmiMask();
  // The R_SrpMiscCfg word from the alternate-ISN flag and the keys.
  static uint32_t miscCfg(bool alternateIsn);

  // The subscriber's scrub: nothing to isolate; its sessions aborted and
  // released (twice over every session id, until it holds no HSM
  // context); then the TPDs and HSM contexts it still holds warned of.
  void scrubIsolate(C14Acc* acc, Subscr s);
  void scrubClean(C14Acc* acc, Subscr s);
  void scrubDone(C14Acc* acc, Subscr s);
  // Sends `cmd` for each session id in turn, 256 between yields, until the
  // subscriber holds no HSM context: the count read last.
  uint32_t scrubWalkSessions(C14Acc* acc, Subscr s, SessionCmd* cmd);
  // The end-of-run check: the blocks' epilogs, the handlers' failed
  // allocations (unless "ignoreExh") and the CCBs still open.
  void epilog(C14Acc* acc);
  void captureDump(C14Acc* acc, C14DumpReadVi* reader);
  // The statistics snapshots: the 4 KB block at the start into the area's
  // first half, at the stop into its second.
  void sslPerfStart(C14Acc* acc);
  void sslPerfStop(C14Acc* acc);
  void sslStatCopy(C14Acc* acc, Address to);

  C14BootBh tbh;                      // TPDs
  C14BootBh hsm;                      // the HiFN session manager's contexts
  C14BootDmc dmc;                     // also the CMP's memory's, unless it sits on the DLE
  bool hasCmp = true;                 // the CMP's memory sits behind the SRP (the CMP's checkLocation)
  std::optional<C14ResrcMem> memory;  // "SrpRam", from phase Mem
  SrpRegion ccb;
  SrpRegion ocq;
  Address stats = 0;  // the 8 KB statistics area after the queue; 0: none
  bool statsRunning = false;
  SrpRegion tpdPool;
  SrpRegion tpdStack;

 private:
  void bootMem(C14Acc* acc);
  void bootBase(C14Acc* acc);
  // A region of `size` from the top of the memory, its line printed.
  SrpRegion takeTop(Address size, Address alignment, const char* name, bool allowWaste, const char* label);
  bool bootCcbs(C14Acc* acc);
  bool bootOffChipQueue(C14Acc* acc);
  void bootHandlers(C14Acc* acc);
  void bootEngineRegisters(C14Acc* acc);
};

// The board around the complex: the chips' debug registers set from the
// configuration, the slot recorded in capture dumps, the complex's NMI
// wired to the processor's NMI driver and proven at boot, the NMI registers
// printed, and at epilog the ECC check of the Galileo controller.
//
// Every chip raises its NMI towards the TTE, which gathers them in bits
// 3..0 of its NMI state and, while its fabric's nmiEna is set, passes one
// NMI to the processor, where the driver (request kNmiIoctl of the
// "C14CMP" device, reached through C14Cfg::c14.ddalHandle and ddalDevFd)
// handles it.
class C14BootBoard {
 public:
  static constexpr uint32_t kNmiIoctl = 0x40000006;
  static constexpr uint32_t kNoAnswer = 0x0BADF00D;  // the answer word before the call

  // Phase Cmp: the debug registers and the slot; Mem: the NMI enabled;
  // Base: the NMI tested, then enabled.
  void boot(C14Acc* acc, C14BootPhase phase);
  // Writes 0x90000000 | the key's value to the chip's debug bus; an absent
  // key writes nothing.
  void setDbgReg(C14ChipNum chip, const char* name);
  void captureDump(C14Acc* acc, C14DumpReadVi* reader);
  // Bits 3..0 of the TTE's NMI state, read over its debug bus.
  static uint32_t getChipNmis();
  // Sets the driver's handler and the fabric's nmiEna: true when the
  // driver reported the NMI asserted.
  bool nmiEnable(C14Acc* acc, bool enable, bool fabricEnable);
  // Forces every chip's NMI, checks that it reached the TTE and the
  // processor, clears them and checks that they went: a warning per stage
  // that failed.
  void testNmi(C14Acc* acc);
  // The driver's answer (0 or 1) to {enable, 0, 0}; a failed call or
  // another answer is a slice error.
  uint32_t c14brd_ioctl_nmi(bool enable, uint32_t, const void*);
  // "NMI Registers:" (all) or "Non-zero NMI Registers:", then the NMI
  // registers' dump.
  void dumpNmiRegs(bool all);
  void epilog(C14Acc* acc);

  // The handler was enabled and has not been seen to fire.
  bool handlerEnabled() const { return handlerEnabled_; }

 private:
  uint8_t byte0_ = 0;
  bool handlerEnabled_ = false;
};

// How often each boot phase, the NMI dump and the scrub ran, and whether
// the phase was given an accessor with a VI (the command processor's phase
// is not: until it ran only PCI addresses are reachable).
struct C14BootCalls {
  uint32_t bootCmp = 0;
  uint32_t bootMem = 0;
  uint32_t bootBase = 0;
  uint32_t dumpNmiRegs = 0;
  bool cmpWithVi = false;
  bool memWithVi = false;
  bool baseWithVi = false;
  uint32_t scrubs = 0;
  Subscr lastScrubbed = 0;  // the subscriber of the last scrub
};

// The complex during bring-up: the phases booted, the capture-restart flag,
// the subscriber whose scrub is pending, and one boot object per chip.
class C14BootC14 {
 public:
  static constexpr const char* kConsoleDumpName = "logs/capture_dump.dat.gz";
  // The command processor's revision and chip-presence register, and its
  // VI table RAM, whose first word the register check writes and reads.
  static constexpr Address kCmpRev = 0xD0000028;
  static constexpr Address kCmpVitRam = 0xD0040000;
  // The TTE's first memory word: the barrier read that ends a later phase.
  static constexpr Address kTteMemory = Address(0x30) << 32;

  // Runs `phase` over the chips (each phase once per process: asking for
  // one again is a slice error and reaches no chip).
  void boot(C14Acc* acc, C14BootPhase phase);
  // Writes 0x12345678 into the VI table RAM and reads it back.
  void checkRegs(C14Acc* acc);
  // Clears the present flag of each chip the platform or the CMP's
  // presence bits say is missing.
  void readChipExists(C14Acc* acc);
  void clearNmiAll(C14Acc* acc, bool quiet);

  // The three steps of one subscriber's scrub, in this order.
  void scrubIsolate(C14Acc* acc, Subscr s);
  void scrubClean(C14Acc* acc, Subscr s);
  void scrubDone(C14Acc* acc, Subscr s);

  void epilog(C14Acc* acc);

  // A hard start sets the restart-after-dump flag, a hard stop clears it; a
  // soft start (after a dump) starts only when it is set.
  void captureStart(C14Acc* acc, bool soft);
  void captureStop(C14Acc* acc, bool soft);
  void captureTrigger(C14Acc* acc);
  // Dumps every chip's capture and registers through a reader over the
  // accessor's VI into the gzip sink and on: the flash dump section, the
  // other processor's remote print process, else the console.
  void captureDump(C14Acc* acc, uint32_t level, bool toFlash, bool toRemote);

  void perfStart(C14Acc* acc);
  void perfStop(C14Acc* acc);

 private:
  // The level-1 line of a scrub step for `s`; false after the slice error
  // of a step for a subscriber whose scrub is not pending.
  bool scrubbing(const char* step, Subscr s);

 public:
  uint32_t phasesDone = 0;
  bool captureRestart = false;
  Subscr scrubPending = 0;  // 0 (the super subscriber, never scrubbed): none
  C14BootBoard board;
  C14BootCmp cmp;
  C14BootDle dle;
  C14BootSmm smm;
  C14BootTte tte;
  C14BootSrp srp;
};

struct C14Boot {
  static C14BootC14 c14;
  static int32_t s_debug;  // a message of level n prints when s_debug >= n; 9 after load
  static bool s_scrubMultiSubscr;
  static C14BootCalls s_calls;

  static void init() {}
  static void boot(C14Acc* acc, C14BootPhase phase);
  // The three phases the control point runs: the command processor (an
  // accessor without VI), the memories and the base (accessors on the
  // provider's VI).
  static void bootCmp(C14Acc* acc);
  static void bootMem(C14Acc* acc);
  static void bootBase(C14Acc* acc);
  // The DMA diagnostic after the boot, when "diagDma" is set: "numOps"
  // patterns (100000 when unset) at debug level 5, over a VI of its own to
  // chip 0 for subscriber 0, closed afterwards. The pattern errors found (0
  // when it did not run).
  static uint32_t bootTest(C14Acc* acc);
  static void bootAll(C14Acc* acc);
  static void bootAllDmcs(C14Acc* acc);
  static void scrub(C14Acc* acc, Subscr s);
  static void scrubAll(C14Acc* acc);
  static void epilog(C14Acc* acc);
  static void captureStart(C14Acc* acc);
  static void captureStop(C14Acc* acc);
  static void captureTrigger(C14Acc* acc);
  // Raises the calling process's priority to 20 (and leaves it there),
  // then dumps to the console.
  static void captureDump(C14Acc* acc, uint32_t level);
  static void captureChun(C14Acc* acc, uint32_t level);
  static void captureFlash(C14Acc* acc);
  static void perfStart(C14Acc* acc);
  static void perfStop(C14Acc* acc);

  // The CMP memory the DMA diagnostic uses: 64 bytes of the bring-up's CMP
  // memory region, reachable by the processor and the CMP.
  static Address cmpTestArea;

  // Whether a message of `level` prints.
  static bool at(int32_t level) { return s_debug >= level; }
};

}  // namespace duza
