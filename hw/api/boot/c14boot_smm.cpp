// The stream memory manager's boot: its build variant read, its two memory
// controllers booted and its memory given to one allocator (the combined
// variant) or two (the split one); then the hash table, the stream table,
// the stream-id and page-id stacks, the page SC table and the page heap
// laid out from the bottom and written into the chip, the two buffer
// managers, the capture and the counters booted and streams enabled; its
// revision check, NMI forcing and clearing.
#include "c14boot_text.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"
#include "smm_spec_class_vregs.h"

namespace duza {

namespace {

constexpr const char* kSmmUnit = "hw/api/C14BootSmm";
constexpr Address kSmmRegisters = 0x4000000000;
constexpr Address kSmmRev = kSmmRegisters + 0x00;
constexpr Address kSmmInit = kSmmRegisters + 0x04;
constexpr Address kSmmIntStat = kSmmRegisters + 0x0C;
constexpr Address kSmmMemCfg = kSmmRegisters + 0x10;
constexpr Address kSmmPgCfg = kSmmRegisters + 0x14;
constexpr Address kSmmSTBase = kSmmRegisters + 0x18;
constexpr Address kSmmStrmCfg = kSmmRegisters + 0x1C;
constexpr Address kSmmHeapBase = kSmmRegisters + 0x20;
constexpr Address kSmmSCTBase = kSmmRegisters + 0x28;
constexpr Address kSmmMaxStreamLength = kSmmRegisters + 0x30;
constexpr Address kSmmDebugCfg = kSmmRegisters + 0x40;
constexpr Address kSmmPm = 0x4000100000;
constexpr Address kSmmSm = 0x4000200000;
constexpr Address kSmmDmc0 = 0x4000300000;
constexpr Address kSmmDmc1 = 0x4000400000;
constexpr Address kSmmCap = 0x4000500000;
constexpr Address kSmmPcn = 0x4000600000;
// The controllers alternate in 8 KB stripes, so the second one's first stripe begins 0x2000 above
// the first one's. `C14BootDmc::checkMem` relies on the same stripe size when it steps back from
// the end of memory.
constexpr Address kSecondInterleaved = C14BootSmm::kDataRam + 0x2000;

constexpr uint32_t kMinRev = 38;
constexpr uint32_t kMaxRev = 39;
constexpr Address k8K = 0x2000;
constexpr Address k64K = 0x10000;
constexpr Address kMB = 0x100000;
constexpr uint32_t kStreamsMax = 0x1000000;
// The largest multiple of 256 below 2^24, namely 16,776,960. `streamCount` substitutes it when the
// full 2^24 is requested.
constexpr uint32_t kStreamsUsable = 0xFFFF00;
constexpr uint32_t kStreamBytes = 32;
constexpr uint32_t kPosErrors = 0x7FF8;  // bits 14..3, the POS units' errors
constexpr uint32_t kForceClear = 0x80000000;

duzaOstringstream& line(int at) { return bootLine(at, kSmmUnit); }
duzaOstringstream& item(int at) { return line(at) << "     * "; }
// Takes the caller's line number, so the message is labelled with the place that issued it and not
// with this helper.
void say(int level, int at, const char* text) {
  if (C14Boot::at(level)) c14HandleOut(item(at) << text << "\n");
}
// An error's line, the output ended with a line end before it.
duzaOstringstream& errorLine(int at) {
  c14HandleOut(line(at) << "\n");
  return line(at) << "%Error: ";
}

// Works for any nonzero multiple: 8193 rounded to 8192 gives 16384, while 0 and exact multiples
// stay as they are.
Address roundUp(Address value, Address multiple) { return (value + multiple - 1) / multiple * multiple; }
bool isPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }
// Both bounds are inclusive. The power-of-two test runs first, which also keeps zero away from
// `log2`.
bool log2Within(uint64_t value, uint32_t low, uint32_t high) {
  return isPowerOfTwo(value) && log2(value) >= low && log2(value) <= high;
}
// A base as the chip's registers hold it: the 8 KB unit within its RAM.
uint32_t in8K(Address base) { return uint32_t(base) >> 13 & 0x7FFFF; }

}  // namespace

// Sets the controllers up as interleaved for the time being, since the chip's variant is not known
// until `bootMem` reads the revision. Buffer manager `sm` works from `bm[0]` and `pm` from
// `bm[1]`, which `bootStreams` and `bootPages` fill in later.
C14BootSmm::C14BootSmm() : C14BootEngine("C14BootSmm", C14ChipNum::SMM, &C14Cfg::c14.smm.present) {
  C14CfgSmm& cfg = C14Cfg::c14.smm;
  dmc[0].configure(kSmmDmc0, kDataRam, &cfg.dmc[0], 2);
  dmc[1].configure(kSmmDmc1, kSecondInterleaved, &cfg.dmc[1], 2);
  sm.configure(kSmmSm, &cfg.bm[0], true);
  pm.configure(kSmmPm, &cfg.bm[1], true);
  cap.configure(kSmmCap);
  pcn.configure(kSmmPcn);
}

uint32_t C14BootSmm::checkAndGetRev(C14Acc* acc) {
  return C14BootUtil::checkAndGetRev(acc, kSmmRev, "Smm", kMinRev, kMaxRev, "");
}

// One call may run either phase or both, memory first. The base phase needs the allocators created
// by the memory phase, and an empty `control_` shows that this phase did not run or stopped early.
void C14BootSmm::boot(C14Acc* acc, C14BootPhase phase) {
  C14Boot::init();
  if (!announced("Booting Smm")) return;
  if (phase.has(C14BootPhase::Mem)) bootMem(acc);
  if (!phase.has(C14BootPhase::Base)) return;
  if (!control_) return c14HandleSliceError(errorLine(__LINE__) << "The SMM's memory phase did not run\n");
  bootBase(acc);
}

void C14BootSmm::bootMem(C14Acc* acc) {
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "  Smm Boot Mem Phase\n");
  C14CfgSmm& cfg = C14Cfg::c14.smm;
  const R_SmmRev rev(checkAndGetRev(acc));
  cfg.revision = rev.word(0) & 0xFFFF;
  // Must be known before the fixed hash table is read and before the second controller is
  // configured, because both choose their RAM by it.
  split_ = rev.getSplitMem() != 0;
  if (rev.getMinDebug() != 0) say(1, __LINE__, "SMM was built with minimum debug functionality");
  say(1, __LINE__,
      rev.getDataFlatMem() != 0 ? "SMM was built with a flat (non-striped) memory configuration"
                                : "SMM was built with a striped memory configuration");
  say(1, __LINE__,
      split_ ? "SMM was built with a split memory configuration"
             : "SMM was built with a combined (not-split)  memory configuration");
  // A build with hardwired values has them read into the configuration here; `bootSizes` and
  // `bootHashTable` later test the same revision bits and skip writing those registers.
  if (rev.getConstMemCfg() != 0) readFixedPageSize(acc);
  if (rev.getConstPgCfg() != 0) readFixedHashTable(acc);

  dmc[0].configure(kSmmDmc0, kDataRam, &cfg.dmc[0], 2);
  // Repeats the constructor's setup now that the variant is known: a split chip has the second
  // controller behind the control RAM, and a combined one has it in the next stripe of the data
  // RAM.
  dmc[1].configure(kSmmDmc1, split_ ? kCtrlRam : kSecondInterleaved, &cfg.dmc[1], 2);
  const uint64_t total = C14BootDmc::bootAndClearDual(acc, &dmc[0], &dmc[1]);
  // Leaves `control_` empty, so a base phase that follows reports an error instead of laying out
  // tables in memory that did not come up.
  if (total == 0) return;
  // The configured size acts as an upper limit. With 1 GB configured, finding 512 MB lowers it to
  // 512 MB, while finding 2 GB leaves it at 1 GB and the rest unused.
  if (total <= cfg.memSize) {
    cfg.memSize = total;
  } else if (C14Boot::at(2)) {
    c14HandleOut(item(__LINE__) << "Limiting memory usage to " << oDec << uint32_t(cfg.memSize >> 20)
                                << "MB  (for testing purposes)\n\n");
  }
  // The split variant divides the memory evenly: tables and stacks come from the control half and
  // the page heap from the data half. The combined variant has a single allocator over the whole
  // range.
  if (split_) {
    control_.emplace("SmmCtrlRam", kCtrlRam, cfg.memSize / 2);
    data_.emplace("SmmDataRam", kDataRam, cfg.memSize / 2);
  } else {
    control_.emplace("SmmRam", kDataRam, cfg.memSize);
  }
  announce(*control_);
  if (split_) announce(*data_);
}

void C14BootSmm::announce(const C14ResrcMem& region) {
  c14HandleOut(bootLine(__LINE__, "hw/api/C14Resources") << "    Creating allocator " << region.name() << "\n");
}

void C14BootSmm::readFixedPageSize(C14Acc* acc) {
  C14CfgSmm& cfg = C14Cfg::c14.smm;
  const R_SmmMemCfg memCfg(acc->readLong(kSmmMemCfg));
  // The register holds the power of two above 1 KB: 0 means 1 KB, 2 means 4 KB and 3 means 8 KB.
  // `bootSizes` encodes a programmable size the same way.
  cfg.setPageSize(1024u << memCfg.getpgSize());
  cfg.pageSizeFixedInHw = 1;
  if (C14Boot::at(1))
    c14HandleOut(item(__LINE__) << "SMM's Page Size is hardwired to 0x" << sform("%x", cfg.pageSize)
                                << " Bytes/page\n");
}

void C14BootSmm::readFixedHashTable(C14Acc* acc) {
  C14CfgSmm& cfg = C14Cfg::c14.smm;
  const R_SmmPgCfg pgCfg(acc->readLong(kSmmPgCfg));
  // The base is stored as a count of 8 KB units within its RAM, so it is scaled and added to the
  // RAM's base. The size field counts doublings from 4 MB: 0 is 4 MB and 7 is 512 MB.
  cfg.setHashTableBase((split_ ? kCtrlRam : kDataRam) + Address(pgCfg.gethTBase()) * k8K);
  cfg.setHashTableSize(uint32_t(4 * kMB) << pgCfg.gethTSize());
  cfg.hashTableFixedInHw = 1;
  if (!C14Boot::at(1)) return;
  c14HandleOut(item(__LINE__) << "SMM's Hash Table Base is hardwired to 0x" << C14AddrText(cfg.hashTableBase) << "\n");
  c14HandleOut(item(__LINE__) << "SMM's Hash Table Size is hardwired to 0x" << sform("%x", cfg.hashTableSize >> 20)
                              << " MBytes\n");
}

// Finds how many pages fit in `avail` along with their bookkeeping: 4 bytes of stack and 2 of
// table for each page. The first estimate ignores rounding and the extra page id, so it can only
// be too high, and the loop works downwards. With 1 MB and 1 KB pages, 1048576 / 1030 gives 1018,
// which is cut to 768 and fits in the first round.
SmmPageLayout C14BootSmm::sizePages(uint64_t avail, uint32_t pageSize, uint32_t pageCount) {
  SmmPageLayout layout;
  const uint64_t fitting = avail / (uint64_t(pageSize) + 6);
  // Clamped before narrowing; a plain cast would drop the upper bits and could turn a huge count
  // into a small one.
  uint32_t pages = fitting > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(fitting);
  if (pages > pageCount) {
    pages = pageCount;
    layout.limited = true;
  }
  for (;;) {
    ++layout.rounds;
    // Page counts are multiples of 256, so the subtraction of one at the loop's end steps down a
    // whole group: 1024 becomes 1023, which is cut to 768 here.
    pages &= ~255u;
    const uint64_t ids = uint64_t(pages) + 1;  // page id 0 is never handed out
    layout.heap = roundUp(ids * pageSize, k8K);
    layout.stack = roundUp(ids * 4, k8K);
    layout.table = roundUp(ids * 2, k8K);
    // The rounded sizes are added up, since rounding each to 8 KB may push a count that fitted by
    // plain division over the limit.
    if (layout.heap + layout.stack + layout.table <= avail) break;
    // Not even the one page id fits: none do.
    if (pages == 0) {
      layout.heap = layout.stack = layout.table = 0;
      break;
    }
    pages -= 1;
  }
  layout.pages = pages;
  return layout;
}

// Lays the tables out in a fixed order, and each step returns false to stop the boot before
// streams are enabled. The hash table must come first because its address has to equal the
// configured one; the heap follows the tables because its size depends on what they leave.
void C14BootSmm::bootBase(C14Acc* acc) {
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " Smm Boot Base Phase\n");
  R_SmmRev rev{};
  // Read again instead of being kept from the memory phase, which may have run in an earlier call.
  acc->read(kSmmRev, rev.bytes, R_SmmRev::kBytes);
  if (C14Cfg::c14.noTteSmmBufs != 0) return say(1, __LINE__, "Skipping init, noTteSmmBufs");
  bootDebugCfg(acc);
  if (!bootSizes(acc, rev) || !bootHashTable(acc, rev)) return;
  if (!bootStreams(acc) || !bootPages(acc)) return;
  bootMaxStreamLength(acc);
  // Both managers boot after `bootStreams` and `bootPages` have stored their stack addresses and
  // buffer counts in the configuration.
  sm.boot(acc);
  pm.boot(acc);
  bootCapture(acc, *control_, false, "M_SmmCapBuf");
  pcn.boot(acc);
  // Comes last, when all the tables, stacks and managers that streams depend on are in place.
  if (!enableStreams(acc)) return;
  if (!C14Boot::at(2)) return;
  c14HandleOut(item(__LINE__) << "Unused memory      = 0x" << C14AddrText(data().next()) << " - 0x"
                              << C14AddrText(data().endUnusedAddr()) << "\n");
  if (split_)
    c14HandleOut(item(__LINE__) << "Unused memory      = 0x" << C14AddrText(control_->next()) << " - 0x"
                                << C14AddrText(control_->endUnusedAddr()) << "\n");
}

// The settings are passed through `bootKey` or `bootFlag` by name and stored back, so the
// configuration shows what was chosen. They are then packed into one register word and written
// together.
void C14BootSmm::bootDebugCfg(C14Acc* acc) {
  C14CfgSmm& cfg = C14Cfg::c14.smm;
  cfg.smmEpochMaxIndex = bootKey("smmEpochMaxIndex", cfg.smmEpochMaxIndex != 0 ? 1 : 0);
  cfg.smmIgnoreFxbTimeout = bootFlag("smmIgnoreFxbTimeout", cfg.smmIgnoreFxbTimeout);
  cfg.smmIntOnSearchLimit = bootFlag("smmIntOnSearchLimit", cfg.smmIntOnSearchLimit);
  cfg.smmHaltOnSearchLimit = bootFlag("smmHaltOnSearchLimit", cfg.smmHaltOnSearchLimit);
  cfg.smmDpvCapEna = bootFlag("smmDpvCapEna", cfg.smmDpvCapEna);
  cfg.smmHmCapEna = bootFlag("smmHmCapEna", cfg.smmHmCapEna);
  cfg.smmHmCapBucket = bootFlag("smmHmCapBucket", cfg.smmHmCapBucket);
  cfg.smmDisableOnNmi = bootFlag("smmDisableOnNmi", cfg.smmDisableOnNmi);
  cfg.smmInhibitAheadFull = bootFlag("smmInhibitAheadFull", cfg.smmInhibitAheadFull);
  cfg.searchLimit = bootKey("smmSearchLimit", 3);
  // Reduced to 0 or 1 for the register, whatever nonzero number the configuration holds.
  const uint32_t epoch = cfg.smmEpochMaxIndex != 0 ? 1 : 0;

  R_SmmDebugCfg debug{};
  debug.setnonZeroISN(cfg.useAlternateIsn != 0 ? 1 : 0);
  debug.setsingleEntryBucket(cfg.singleEntryBucket != 0 ? 1 : 0);
  debug.sethashAlias(cfg.hashAlias != 0 ? 1 : 0);
  debug.setintOnSearchLimit(cfg.smmIntOnSearchLimit);
  debug.sethaltOnSearchLimit(cfg.smmHaltOnSearchLimit);
  // The register takes the low two bits, while the configuration keeps the number as given.
  debug.setsearchLimit(cfg.searchLimit & 3);
  debug.setinhibitAheadFull(cfg.smmInhibitAheadFull);
  debug.sethmCapEna(cfg.smmHmCapEna);
  debug.sethmCapBucket(cfg.smmHmCapBucket);
  debug.setdpvCapEna(cfg.smmDpvCapEna);
  debug.setdisableOnNmi(cfg.smmDisableOnNmi);
  debug.setignoreFxbTimeout(cfg.smmIgnoreFxbTimeout);
  debug.setepochMaxIndex(epoch);
  acc->writeLong(kSmmDebugCfg, debug.word(0));
  if (!C14Boot::at(2)) return;
  const std::pair<const char*, uint32_t> switches[] = {
      {"Alt Isn            = ", cfg.useAlternateIsn},     {"hashAlias          = ", cfg.hashAlias},
      {"singleEntryBucket  = ", cfg.singleEntryBucket},   {"haltOnSearchLimit  = ", cfg.smmHaltOnSearchLimit},
      {"intOnSearchLimit   = ", cfg.smmIntOnSearchLimit}, {"searchLimit        = ", cfg.searchLimit},
      {"ignoreFxbTimeout   = ", cfg.smmIgnoreFxbTimeout}, {"epochMaxIndex      = ", epoch},
      {"hmCapEna           = ", cfg.smmHmCapEna},         {"hmCapBucket        = ", cfg.smmHmCapBucket},
      {"dpvCapEna          = ", cfg.smmDpvCapEna},        {"disableOnNmi       = ", cfg.smmDisableOnNmi},
      {"inhibitAheadFull   = ", cfg.smmInhibitAheadFull},
  };
  for (const auto& [label, value] : switches) c14HandleOut(item(__LINE__) << label << sform("%x", value) << "\n");
}

// Settles the page and memory sizes and checks them with the request size before any table is
// allocated. False means a size was out of range and has been reported.
bool C14BootSmm::bootSizes(C14Acc* acc, const R_SmmRev& rev) {
  C14CfgSmm& cfg = C14Cfg::c14.smm;
  if (rev.getConstMemCfg() == 0) {
    const uint32_t bytes = bootKey("pageSize", cfg.pageSize);
    // The kilobyte setting is applied after the byte setting and has the last word. Its default
    // comes from the byte value divided by 1024, so 4096 gives 4 and returns to 4096, whereas 5000
    // would be cut to 4096.
    cfg.setPageSize(bootKey("smmPageKbytes", bytes / 1024) * 1024);
    R_SmmMemCfg memCfg{};
    memCfg.setpgSize((log2(cfg.pageSize) - 10) & 3);
    acc->writeLong(kSmmMemCfg, memCfg.word(0));
  }
  // Stands outside the branch above so that a hardwired page size is checked too. Exponents 10 to
  // 13 stand for 1 KB to 8 KB.
  if (!log2Within(cfg.pageSize, 10, 13)) {
    c14HandleSliceError(errorLine(__LINE__) << "SMM page size of " << oDec << cfg.pageSize
                                            << " bytes is an invalid value!  Must be a power of 2 from 1KB to 8KB!\n");
    return false;
  }
  const uint32_t mb = bootKey("smmMemMbytes", 0);
  if (mb != 0) cfg.memSize = uint64_t(mb) << 20;
  if (!log2Within(cfg.memSize, 28, 36)) {
    c14HandleSliceError(errorLine(__LINE__)
                        << "SMM mem size of " << C14AddrText(cfg.memSize)
                        << " bytes is an invalid value!  Must be a power of 2 from 256MB to 64GB!\n");
    return false;
  }
  if (!log2Within(cfg.requestSize, 4, 7)) {
    c14HandleSliceError(errorLine(__LINE__) << "SMM request size of " << oDec << cfg.requestSize
                                            << " bytes is an invalid value!  Must be a power of 2 from 16B to 128B!\n");
    return false;
  }
  if (C14Boot::at(2)) {
    c14HandleOut(item(__LINE__) << "Memory Size        = " << oDec << uint32_t(cfg.memSize >> 20) << "MB\n");
    c14HandleOut(item(__LINE__) << "Page Size          = " << oDec << cfg.pageSize / 1024 << "KB\n");
    c14HandleOut(item(__LINE__) << "Request Size       = " << oDec << cfg.requestSize << "B\n");
  }
  return true;
}

bool C14BootSmm::bootHashTable(C14Acc* acc, const R_SmmRev& rev) {
  C14CfgSmm& cfg = C14Cfg::c14.smm;
  if (rev.getConstPgCfg() == 0) {
    R_SmmPgCfg pgCfg{};
    pgCfg.sethTBase(in8K(cfg.hashTableBase));
    // Rebuilt from the register field, so the configuration holds the address the chip will really
    // use: any part below 8 KB is dropped and the base falls in the RAM that suits the variant.
    cfg.setHashTableBase((split_ ? kCtrlRam : kDataRam) + Address(pgCfg.gethTBase()) * k8K);
    // The inverse of the decoding in `readFixedHashTable`: a table of 64 MB is 2^26, giving 4. The
    // mask fits the field's range of 0 to 7, and sizes outside it are rejected right after.
    pgCfg.sethTSize((log2(cfg.hashTableSize) - 22) & 7);
    acc->writeLong(kSmmPgCfg, pgCfg.word(0));
  }
  if (!log2Within(cfg.hashTableSize, 22, 29)) {
    c14HandleSliceError(errorLine(__LINE__) << "SMM hash table size of " << C14AddrText(cfg.hashTableSize)
                                            << " bytes is an invalid value! Must be a power of 2 from 4MB to 512MB!\n");
    return false;
  }
  const Address base = control_->calloc(cfg.hashTableSize, k8K, "M_SmmHash");
  if (base == 0) return false;
  // The chip works with the configured base and the allocator picks its own, so the two must
  // agree. They do as long as the configured base is where this allocator's first block falls.
  if (base != cfg.hashTableBase) {
    c14HandleSliceError(errorLine(__LINE__) << "Hash Table Base mismatch\n"
                                            << "m_cfgp->hashTableBase() = " << C14AddrText(cfg.hashTableBase) << "\n"
                                            << "hashTableBase = " << C14AddrText(base) << "\n");
    return false;
  }
  if (C14Boot::at(2)) {
    c14HandleOut(item(__LINE__) << "Hash Table Base    = 0x" << C14AddrText(base) << "\n");
    c14HandleOut(item(__LINE__) << "Hash Table Size    = " << oDec << (cfg.hashTableSize >> 20) << "MB\n");
  }
  return true;
}

// Rejects a count above 2^24 or one that is not a multiple of 256, and lowers exactly 2^24 to the
// usable maximum. So 65536 is accepted as it is, 65537 gives a fault text, and 16777216 becomes
// 16776960. A null `fault` means success.
SmmStreamCount C14BootSmm::streamCount(uint32_t asked) {
  if (asked > kStreamsMax)
    return {.fault = sform("Number of streams (%u) exceeds the maximum of %u!\n", asked, kStreamsMax - 1)};
  if (asked % 256 != 0) return {.fault = sform("Number of streams (%u) is not a multiple of 256!\n", asked)};
  return {.streams = asked > kStreamsUsable ? kStreamsUsable : asked};
}

bool C14BootSmm::bootStreams(C14Acc* acc) {
  C14CfgSmm& cfg = C14Cfg::c14.smm;
  cfg.smmKStreams = bootKey("smmKStreams", cfg.smmKStreams);
  const SmmStreamCount count = streamCount(cfg.smmKStreams);
  if (count.fault != nullptr) {
    c14HandleSliceError(errorLine(__LINE__) << count.fault);
    return false;
  }
  // The accepted count replaces the requested one in the configuration, so later users see the
  // reduced number.
  const uint32_t streams = cfg.smmKStreams = count.streams;
  const Address table = control_->calloc(Address(streams) * kStreamBytes, k8K, "M_SmmStreams");
  if (table == 0) return false;
  if (C14Boot::at(2)) {
    c14HandleOut(item(__LINE__) << "Num Streams        = " << oDec << streams << "\n");
    c14HandleOut(item(__LINE__) << "Stream Table Base  = 0x" << C14AddrText(table) << "\n");
    c14HandleOut(item(__LINE__) << "Stream Table End   = 0x" << C14AddrText(table + Address(streams) * kStreamBytes)
                                << "\n");
  }
  cfg.streamTableBase = table;
  R_SmmStrmCfg strmCfg{};
  strmCfg.setstreams(streams);
  acc->writeLong(kSmmStrmCfg, strmCfg.word(0));
  R_SmmSTBase stBase{};
  stBase.setsTBase(in8K(table));
  acc->writeLong(kSmmSTBase, stBase.word(0));

  // One 4-byte entry per stream, rounded up to 128 bytes: 256 streams take 1024 bytes and 65536
  // take 256 KB.
  const Address stackBytes = roundUp(Address(streams) * 4, 128);
  const Address stack = control_->malloc(stackBytes, k64K, "R_SmmBM");
  if (stack == 0) return false;
  if (C14Boot::at(2)) {
    c14HandleOut(item(__LINE__) << "Stream ID BM Base  = 0x" << C14AddrText(stack) << "\n");
    c14HandleOut(item(__LINE__) << "Stream ID BM End   = 0x" << C14AddrText(stack + stackBytes) << "\n");
  }
  cfg.streamIdStackBase = stack;
  cfg.bm[0].stackBase = stack;
  cfg.bm[0].numBuffers = streams;
  return true;
}

// Sizes the page heap to the remaining memory, then allocates the id stack and the SC table from
// the control allocator and the heap from the data one. A failed allocation ends the boot of the
// base phase before streams are enabled.
bool C14BootSmm::bootPages(C14Acc* acc) {
  C14CfgSmm& cfg = C14Cfg::c14.smm;
  data().malloc(0, k64K, "M_SmmPm");
  uint64_t avail = data().avail();
  // The capture buffer is allocated later from `control_`. In the combined variant this is the
  // memory the heap would otherwise fill, so room is held back when capture is on; in the split
  // variant the heap does not compete with it.
  if (!split_) {
    const uint64_t reserved = uint64_t(bootKey("smmCapBuffSize", 32)) << 20;
    // The comparison avoids an unsigned wrap: with less memory left than the reserve, the result
    // is 0 and not a huge number.
    if (C14Cfg::c14.capEna != 0) avail = avail > reserved ? avail - reserved : 0;
  }
  const SmmPageLayout layout = sizePages(avail, cfg.pageSize, cfg.pageCount);
  if (layout.limited && C14Boot::at(2))
    c14HandleOut(item(__LINE__) << "Limiting number of pages used to " << oDec << layout.pages
                                << " (for testing purposes)\n\n");
  if (layout.heap == 0) {
    c14HandleSliceError(errorLine(__LINE__) << "No room for a page in " << data().name() << " (0x" << C14AddrText(avail)
                                            << " bytes avail)!\n");
    return false;
  }
  // Until here the field was the upper limit on pages; from now on it is the number really laid
  // out.
  cfg.pageCount = layout.pages;
  if (C14Boot::at(2)) c14HandleOut(item(__LINE__) << "Num Pages          = " << oDec << layout.pages << "\n");

  const Address stack = control_->malloc(layout.stack, k64K, "M_SmmPm");
  if (stack == 0) return false;
  if (C14Boot::at(2)) {
    c14HandleOut(item(__LINE__) << "Page ID BM Base    = 0x" << C14AddrText(stack) << "\n");
    c14HandleOut(item(__LINE__) << "Page ID BM End     = 0x" << C14AddrText(stack + layout.stack) << "\n");
  }
  cfg.pageIdStackBase = stack;

  const Address table = control_->calloc(layout.table, k8K, "M_SmmSCT");
  if (table == 0) return false;
  if (C14Boot::at(2)) {
    c14HandleOut(item(__LINE__) << "Page SCTable Base  = 0x" << C14AddrText(table) << "\n");
    c14HandleOut(item(__LINE__) << "Page SCTable End   = 0x" << C14AddrText(table + layout.table) << "\n");
  }
  cfg.pageSctBase = table;
  R_SmmSCTBase sctBase{};
  sctBase.setsCTBase(in8K(table));
  acc->writeLong(kSmmSCTBase, sctBase.word(0));

  const Address heap = data().malloc(layout.heap, k8K, "M_SmmHeap");
  if (heap == 0) return false;
  if (C14Boot::at(2)) {
    c14HandleOut(item(__LINE__) << "Page Heap Base     = 0x" << C14AddrText(heap) << "\n");
    c14HandleOut(item(__LINE__) << "Page Heap End      = 0x" << C14AddrText(heap + layout.heap) << "\n");
  }
  cfg.pageHeapBase = heap;
  R_SmmHeapBase heapBase{};
  heapBase.setheapBase(in8K(heap));
  acc->writeLong(kSmmHeapBase, heapBase.word(0));

  // Set once all three allocations have succeeded; `pm.boot` runs after this method returns.
  cfg.bm[1].stackBase = stack;
  cfg.bm[1].numBuffers = layout.pages;
  return true;
}

void C14BootSmm::bootMaxStreamLength(C14Acc* acc) {
  C14CfgSmm& cfg = C14Cfg::c14.smm;
  // A zero in the configuration stands for "not set" and gives 0x100000, which is 1 MB. The
  // register receives 31 bits of the value, while the configuration keeps all of it.
  cfg.smmMaxStreamLength =
      bootKey("smmMaxStreamLength", cfg.smmMaxStreamLength != 0 ? cfg.smmMaxStreamLength : 0x100000);
  R_SmmMaxStreamLength length{};
  length.setmaxStreamLength(cfg.smmMaxStreamLength & 0x7FFFFFFF);
  acc->writeLong(kSmmMaxStreamLength, length.word(0));
  if (C14Boot::at(2))
    c14HandleOut(item(__LINE__) << "Max Stream Len = 0x" << sform("%x", cfg.smmMaxStreamLength) << "\n");
}

// Sets the enable bit and reads the register back, since a chip that did not accept the write
// would otherwise look booted. With direct access it first lets 45 ns of simulated time pass
// before the read.
bool C14BootSmm::enableStreams(C14Acc* acc) {
  R_SmmInit init{};
  init.setenableStreams(1);
  init.setbusy(0);
  acc->writeLong(kSmmInit, init.word(0));
  if (acc->direct()) C14Sys::simWaitNs(45);
  R_SmmInit readBack{};
  acc->read(kSmmInit, readBack.bytes, R_SmmInit::kBytes);
  if (readBack.getenableStreams() != 0) return true;
  c14HandleSliceError(errorLine(__LINE__) << "C14BootSmm::boot():  Failed to set R_SmmInit_EnableStreams!\n");
  return false;
}

// Forces the interrupt bits on and checks that all twelve POS error bits, 3 to 14, read as set;
// one missing bit is enough for the slice error. The return value is true in either case, so a
// miss is seen through the error report.
bool C14BootSmm::forceNmi(C14Acc* acc) {
  R_SmmIntStat force{};
  force.setforceSet(1);
  acc->writeLong(kSmmIntStat, force.word(0));
  if (acc->direct()) C14Sys::simWaitNs(45);
  const uint32_t state = acc->readLong(kSmmIntStat);
  if ((state & kPosErrors) != kPosErrors)
    c14HandleSliceError(errorLine(__LINE__) << "R_SmmIntStat.forceSet=1 did not force all SMM NMI bits (read val=0x"
                                            << sform("%08x", state) << ").\n");
  return true;
}

// Clears the two memory controllers' ECC status as well as the chip's own register, where it
// writes bit 31 alone. `quiet` affects just the controllers' messages.
void C14BootSmm::clearNmiAll(C14Acc* acc, bool quiet) {
  dmc[0].clearNmiAll(acc, quiet);
  dmc[1].clearNmiAll(acc, quiet);
  acc->writeLong(kSmmIntStat, kForceClear);
  if (acc->direct()) C14Sys::simWaitNs(45);
}

}  // namespace duza
