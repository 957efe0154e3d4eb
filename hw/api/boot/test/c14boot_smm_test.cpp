// The stream memory manager's boot on the slice's model: the page count in
// rounds of 256, the stream count's limits, the combined memory laid out
// from the bottom with both stacks filled and every base in the chip, the
// split variant's two allocators, the switches and sizes from their keys,
// the sizes fixed in hardware, the structure check and the epilog, and the
// NMI operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "boot_on_model.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14dump.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

constexpr uint64_t kRegs = 0x4000000000;
constexpr uint64_t kRev = kRegs + 0x00;
constexpr uint64_t kInit = kRegs + 0x04;
constexpr uint64_t kIntStat = kRegs + 0x0C;
constexpr uint64_t kMemCfg = kRegs + 0x10;
constexpr uint64_t kPgCfg = kRegs + 0x14;
constexpr uint64_t kSTBase = kRegs + 0x18;
constexpr uint64_t kStrmCfg = kRegs + 0x1C;
constexpr uint64_t kHeapBase = kRegs + 0x20;
constexpr uint64_t kSCTBase = kRegs + 0x28;
constexpr uint64_t kMaxStreamLength = kRegs + 0x30;
constexpr uint64_t kDebugCfg = kRegs + 0x40;
constexpr uint64_t kPm = 0x4000100000;
constexpr uint64_t kSm = 0x4000200000;
constexpr uint64_t kCapture = 0x4000500000;
constexpr uint32_t kSplitMem = 1u << 20;
constexpr uint32_t kConstPgCfg = 1u << 18;
constexpr uint32_t kConstMemCfg = 1u << 17;
constexpr Address kMB = 0x100000;
constexpr Address kRam = 0x5000000000;

TEST(C14BootSmmSizing, ThePagesFillTheDataMemoryInRoundsOf256) {
  struct Case {
    const char* name;
    uint64_t avail;
    uint32_t pageSize, pageCount;
    uint32_t pages, rounds;
    bool limited;
  };
  const Case cases[] = {
      // 65,024 pages: heap 66,592,768 + stack 262,144 + table 131,072.
      {"64 MB of 1 KB pages", 64 * kMB, 1024, 0xFFFFFFFF, 65024, 1, false},
      // 522,752 pages take 1,073,750,016 bytes: one round more.
      {"1 GB of 2 KB pages", 1024 * kMB, 2048, 0xFFFFFFFF, 522496, 2, false},
      {"a lower count configured", 64 * kMB, 1024, 1000, 768, 1, true},
      {"a configured count above the fitting one", 64 * kMB, 1024, 70000, 65024, 1, false},
      {"room for 256 pages and the stacks' first units", 256 * 2054 + 24 * 1024, 2048, 0xFFFFFFFF, 256, 1, false},
      {"room for less than 256 pages", 255 * 2054, 2048, 0xFFFFFFFF, 0, 1, false},
  };
  for (const Case& c : cases) {
    const SmmPageLayout layout = duza::C14BootSmm::sizePages(c.avail, c.pageSize, c.pageCount);
    EXPECT_EQ(layout.pages, c.pages) << c.name;
    EXPECT_EQ(layout.rounds, c.rounds) << c.name;
    EXPECT_EQ(layout.limited, c.limited) << c.name;
    EXPECT_LE(layout.heap + layout.stack + layout.table, c.avail) << c.name;
    EXPECT_EQ(layout.heap % 8192, 0u) << c.name;
    EXPECT_GE(layout.heap, (uint64_t(c.pages) + 1) * c.pageSize) << c.name;
    EXPECT_GE(layout.stack, (uint64_t(c.pages) + 1) * 4) << c.name;
  }
  // Not even page id 0 and its stacks' units fit: no pages, where the
  // count went on lowering for ever.
  for (const uint64_t avail : {uint64_t{0}, uint64_t{8192}, uint64_t{24 * 1024 - 1}}) {
    const SmmPageLayout none = duza::C14BootSmm::sizePages(avail, 1024, 0xFFFFFFFF);
    EXPECT_EQ(none.pages, 0u) << avail;
    EXPECT_EQ(none.heap, 0u) << avail;
  }
}

TEST(C14BootSmmSizing, TheStreamCountIsAMultipleOf256BelowTheChipsLimit) {
  struct Case {
    uint32_t asked;
    uint32_t streams;
    const char* fault;
  };
  const Case cases[] = {
      {0x400000, 0x400000, nullptr},
      {16777216, 16776960, nullptr},
      {16776960, 16776960, nullptr},
      {16777217, 0, "Number of streams (16777217) exceeds the maximum of 16777215!\n"},
      {0x200080, 0, "Number of streams (2097280) is not a multiple of 256!\n"},
  };
  for (const Case& c : cases) {
    const SmmStreamCount count = duza::C14BootSmm::streamCount(c.asked);
    EXPECT_EQ(count.streams, c.streams) << c.asked;
    EXPECT_STREQ(count.fault, c.fault) << c.asked;
  }
}

class SmmOnModel : public BootOnModel {
 protected:
  // The SMM's Mem then Base phase: false after an error.
  bool bootSmm(C14Acc& acc) {
    duza::C14BootSmm& smm = duza::C14Boot::c14.smm;
    smm.boot(&acc, C14BootPhase::Mem);
    if (!printed_.errors.empty()) return false;
    smm.boot(&acc, C14BootPhase::Base);
    return printed_.errors.empty();
  }
  uint32_t word(Address address) const {
    uint8_t bytes[4];
    EXPECT_TRUE(hw::c14::c14_read_paged_memory(model_, address, bytes, 4)) << std::hex << address;
    return ose::get32(bytes, 0);
  }
  // Every register the base phase writes, in its order.
  static constexpr uint64_t kBaseRegisters[] = {kDebugCfg, kMemCfg,   kPgCfg,           kStrmCfg, kSTBase,
                                                kSCTBase,  kHeapBase, kMaxStreamLength, kInit};
  void logBaseWrites() const { hw::c14::c14_log_writes(model_, kRegs, 0x100); }
  std::vector<uint64_t> loggedWrites() const {
    uint64_t writes[hw::c14::kWriteLog];
    const uint32_t n = hw::c14::c14_logged_writes(model_, writes);
    return {writes, writes + n};
  }
};

using C14BootSmm = SmmOnModel;

// The model's SMM is the combined variant: one allocator over its 1 GB,
// both controllers interleaved (the second 8 KB up), and the structures
// from the bottom: the 32 MB hash table at its start, the stream table and
// the stream-id stack of the configuration's 2,097,152 streams, the page-id
// stack, the page SC table and the heap of the pages that fit what is left
// but the capture's 32 MB, the capture buffer last.
TEST_F(C14BootSmm, TheCombinedMemoryIsLaidOutFromTheBottomAndEveryBaseWritten) {
  runGranting([&] {
    C14Acc acc(vi_);
    logBaseWrites();
    ASSERT_TRUE(bootSmm(acc)) << printed_.errors;
    duza::C14BootSmm& smm = duza::C14Boot::c14.smm;
    const C14CfgSmm& cfg = C14Cfg::c14.smm;
    EXPECT_FALSE(smm.split());
    EXPECT_EQ(smm.control(), &smm.data()) << "one allocator serves both";
    EXPECT_STREQ(smm.control()->name(), "SmmRam");
    EXPECT_TRUE(has(printed_.out, "    Creating allocator SmmRam\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "     * SMM was built with a combined (not-split)  memory configuration\n"));
    EXPECT_TRUE(has(printed_.out, "     * SMM was built with a striped memory configuration\n"));
    EXPECT_EQ(smm.dmc[1].memAddr(), 0x5000002000u);
    EXPECT_EQ(cfg.revision, 0x27u);
    EXPECT_EQ(cfg.memSize, 1024 * kMB) << "what both controllers' DIMMs hold";

    EXPECT_EQ(cfg.hashTableBase, kRam);
    EXPECT_EQ(reg(kPgCfg), 3u << 19) << "32 MB at 8 KB unit 0";
    EXPECT_EQ(cfg.streamTableBase, kRam + 32 * kMB);
    EXPECT_EQ(reg(kStrmCfg), 0x200000u);
    EXPECT_EQ(reg(kSTBase), 0x1000u);
    EXPECT_EQ(cfg.streamIdStackBase, kRam + 96 * kMB) << "64 MB of stream table";
    EXPECT_EQ(cfg.bm[0].stackBase, cfg.streamIdStackBase);
    EXPECT_EQ(cfg.bm[0].numBuffers, 0x200000u);
    EXPECT_EQ(cfg.bm[0].scale, hw::c14::kSmmStreamScale);
    EXPECT_EQ(word(cfg.streamIdStackBase), 1u) << "stream id 0 is never handed out";
    EXPECT_EQ(word(cfg.streamIdStackBase + 4 * (0x200000 - 1)), 0x200000u);

    // 920 MB after the stream-id stack's 8 MB, 32 MB of it kept for the
    // capture: 453,120 pages of 2 KB.
    EXPECT_EQ(cfg.pageCount, 453120u);
    EXPECT_TRUE(has(printed_.out, "     * Num Pages          = 453120\n")) << printed_.out;
    EXPECT_EQ(cfg.pageIdStackBase, kRam + 104 * kMB);
    EXPECT_EQ(cfg.bm[1].stackBase, cfg.pageIdStackBase);
    EXPECT_EQ(cfg.bm[1].numBuffers, 453120u);
    EXPECT_EQ(cfg.bm[1].scale, hw::c14::kSmmPageScale);
    EXPECT_EQ(word(cfg.pageIdStackBase + 4 * 453119), 453120u);
    EXPECT_EQ(cfg.pageSctBase, cfg.pageIdStackBase + 1818624) << "the stack of 453,121 ids in 8 KB units";
    EXPECT_EQ(reg(kSCTBase), uint32_t(cfg.pageSctBase) >> 13);
    EXPECT_EQ(cfg.pageHeapBase, cfg.pageSctBase + 909312);
    EXPECT_EQ(reg(kHeapBase), uint32_t(cfg.pageHeapBase) >> 13);
    EXPECT_EQ(reg(kMemCfg), 1u) << "2 KB pages";
    EXPECT_EQ(reg(kMaxStreamLength), 0x100000u);
    EXPECT_EQ(reg(kDebugCfg), 0xD0u) << "intOnSearchLimit and searchLimit 3";
    EXPECT_EQ(reg(kInit), 1u) << "streams enabled";
    EXPECT_EQ(reg(kSm) & 1, 1u) << "the stream-id manager enabled";
    EXPECT_EQ(reg(kPm) & 1, 1u) << "the page manager enabled";
    const std::vector<uint64_t> writes = loggedWrites();
    std::vector<uint64_t> inOrder;
    for (const uint64_t at : writes)
      if (std::find(std::begin(kBaseRegisters), std::end(kBaseRegisters), at) != std::end(kBaseRegisters))
        inOrder.push_back(at);
    EXPECT_EQ(inOrder, std::vector<uint64_t>(std::begin(kBaseRegisters), std::end(kBaseRegisters)));

    // What the heap leaves holds the capture buffer on its own boundary.
    const Address capture = smm.cap.bufferAddress();
    EXPECT_NE(capture, 0u);
    EXPECT_GE(capture, cfg.pageHeapBase + (uint64_t(453121) * 2048 + 8191) / 8192 * 8192);
    EXPECT_LE(capture + smm.cap.bufferSize(), kRam + 1024 * kMB);
    EXPECT_TRUE(has(printed_.out, "     * Unused memory      = 0x")) << printed_.out;
    EXPECT_EQ(printed_.errors, "");
  });
}

// The split variant: the control RAM and the data RAM each half of the
// memory, the second controller on the control RAM; the heap alone in the
// data RAM, nothing kept there for the capture ("smmCapBuffSize" unread).
TEST_F(C14BootSmm, TheSplitVariantHasTwoAllocatorsAndKeepsNothingForTheCapture) {
  keys_ = "smmCapBuffSize \"1000\"\n";
  runGranting([&] {
    C14Acc acc(vi_);
    setReg(kRev, 0x27 | kSplitMem);
    ASSERT_TRUE(bootSmm(acc)) << printed_.errors;
    duza::C14BootSmm& smm = duza::C14Boot::c14.smm;
    const C14CfgSmm& cfg = C14Cfg::c14.smm;
    EXPECT_TRUE(smm.split());
    EXPECT_STREQ(smm.control()->name(), "SmmCtrlRam");
    EXPECT_STREQ(smm.data().name(), "SmmDataRam");
    EXPECT_EQ(smm.control()->startAddr(), 0x4F00000000u);
    EXPECT_EQ(smm.control()->size(), 512 * kMB);
    EXPECT_EQ(smm.data().startAddr(), kRam);
    EXPECT_EQ(smm.dmc[1].memAddr(), 0x4F00000000u);
    EXPECT_TRUE(has(printed_.out, "     * SMM was built with a split memory configuration\n")) << printed_.out;
    EXPECT_EQ(cfg.hashTableBase, 0x4F00000000u);
    // The data RAM's 512 MB whole: 261,376 pages take 536,879,104 bytes,
    // one round more.
    EXPECT_EQ(cfg.pageCount, 261120u);
    EXPECT_EQ(cfg.pageHeapBase, kRam);
    EXPECT_LT(cfg.pageIdStackBase, smm.control()->startAddr() + smm.control()->size());
    EXPECT_LT(cfg.pageSctBase, smm.control()->startAddr() + smm.control()->size());
    EXPECT_TRUE(has(printed_.out, "     * Unused memory      = 0x4f")) << "the control RAM's too: " << printed_.out;
  });
}

// DIMMs of 96 MB a controller end the memory at 192 MB, on no 128 MB
// boundary: with 256 pages and a small stream table the capture is sized
// 128 MB, which on its own boundary would reach past the end; halved, 64 MB
// fit on theirs. (Unhalved, the allocation ended the slice.)
TEST_F(C14BootSmm, ACaptureBufferAlignedToItsSizeIsHalvedUntilItFits) {
  keys_ = "smmKStreams \"0x10000\"\nsmmMemMbytes \"256\"\n";
  runGranting([&] {
    C14Acc acc(vi_);
    memoryOf(C14Cfg::c14.smm.dmc[0], 96);
    memoryOf(C14Cfg::c14.smm.dmc[1], 96);
    C14Cfg::c14.smm.pageCount = 256;
    ASSERT_TRUE(bootSmm(acc)) << printed_.errors;
    duza::C14BootSmm& smm = duza::C14Boot::c14.smm;
    EXPECT_EQ(smm.control()->size(), 192 * kMB);
    EXPECT_TRUE(has(printed_.out, "     * Limiting number of pages used to 256 (for testing purposes)\n"))
        << printed_.out;
    EXPECT_EQ(C14Cfg::c14.smm.pageCount, 256u);
    EXPECT_EQ(smm.cap.bufferSize(), 64 * kMB);
    EXPECT_EQ(smm.cap.bufferAddress(), kRam + 64 * kMB);
  });
}

// The switches and sizes from their keys: the register words, what the
// configuration keeps and the slice errors of sizes out of range, each
// before anything is laid out.
TEST_F(C14BootSmm, TheKeysSetTheSwitchesAndTheSizes) {
  struct Case {
    const char* keys;
    uint32_t debugCfg;
    uint32_t pageSize;
    const char* printed;  // a line of the boot's, or its slice error
    bool refused;
  };
  const Case cases[] = {
      {"smmEpochMaxIndex \"3\"\n", 0xD0 | 1u << 18, 2048, "     * epochMaxIndex      = 1\n", false},
      {"smmSearchLimit \"6\"\nsmmIntOnSearchLimit \"0\"\nsmmHaltOnSearchLimit \"5\"\n", 0xA0, 2048,
       "     * searchLimit        = 6\n", false},
      {"smmIgnoreFxbTimeout \"1\"\nsmmDpvCapEna \"1\"\nsmmHmCapEna \"1\"\nsmmHmCapBucket \"1\"\n"
       "smmDisableOnNmi \"1\"\nsmmInhibitAheadFull \"1\"\n",
       0xD0 | 1u << 17 | 1u << 15 | 1u << 14 | 1u << 13 | 1u << 12 | 1u << 11, 2048, "     * disableOnNmi       = 1\n",
       false},
      {"pageSize \"3000\"\n", 0xD0, 2048, "     * Page Size          = 2KB\n", false},
      {"pageSize \"1024\"\nsmmPageKbytes \"8\"\n", 0xD0, 8192, "     * Page Size          = 8KB\n", false},
      {"smmPageKbytes \"16\"\n", 0xD0, 16384,
       "%Error: SMM page size of 16384 bytes is an invalid value!  Must be a power of 2 from 1KB to 8KB!\n", true},
      {"smmMemMbytes \"100\"\n", 0xD0, 2048,
       "%Error: SMM mem size of 0006400000 bytes is an invalid value!  Must be a power of 2 from 256MB to 64GB!\n",
       true},
      {"smmMemMbytes \"512\"\n", 0xD0, 2048, "     * Memory Size        = 512MB\n", false},
      {"smmKStreams \"16777217\"\n", 0xD0, 2048,
       "%Error: Number of streams (16777217) exceeds the maximum of 16777215!\n", true},
      {"smmMaxStreamLength \"0x80001234\"\n", 0xD0, 2048, "     * Max Stream Len = 0x80001234\n", false},
  };
  runGranting([&] {
    C14Acc acc(vi_);
    for (const Case& c : cases) {
      forget();
      printed_ = {};
      keys(c.keys);
      const bool booted = bootSmm(acc);
      const C14CfgSmm& cfg = C14Cfg::c14.smm;
      EXPECT_EQ(booted, !c.refused) << c.keys << printed_.errors;
      EXPECT_EQ(reg(kDebugCfg), c.debugCfg) << c.keys;
      EXPECT_EQ(cfg.pageSize, c.pageSize) << c.keys;
      EXPECT_TRUE(has(c.refused ? printed_.errors : printed_.out, c.printed)) << c.keys << printed_.out;
      if (c.refused) {
        EXPECT_EQ(cfg.streamIdStackBase, 0u) << c.keys << ": nothing laid out";
      }
    }
    // The epoch's number is kept, the register holds whether it is set.
    forget();
    keys("smmEpochMaxIndex \"3\"\nsmmMaxStreamLength \"0x80001234\"\n");
    ASSERT_TRUE(bootSmm(acc)) << printed_.errors;
    EXPECT_EQ(C14Cfg::c14.smm.smmEpochMaxIndex, 3u);
    EXPECT_EQ(reg(kMaxStreamLength), 0x1234u) << "its low 31 bits";
  });
}

// Page size and hash table fixed in hardware: read from their registers,
// their keys not read and the registers not written; a hash base other
// than its RAM's start is not where the first block lies.
TEST_F(C14BootSmm, SizesFixedInHardwareAreReadAndKept) {
  keys_ = "pageSize \"1024\"\nsmmPageKbytes \"1\"\n";
  runGranting([&] {
    C14Acc acc(vi_);
    setReg(kRev, 0x27 | kConstMemCfg | kConstPgCfg);
    setReg(kMemCfg, 2);        // 4 KB pages
    setReg(kPgCfg, 1u << 19);  // 8 MB at unit 0
    logBaseWrites();
    ASSERT_TRUE(bootSmm(acc)) << printed_.errors;
    const C14CfgSmm& cfg = C14Cfg::c14.smm;
    EXPECT_EQ(cfg.pageSize, 4096u);
    EXPECT_EQ(cfg.hashTableSize, 8 * kMB);
    EXPECT_EQ(cfg.hashTableBase, kRam);
    EXPECT_EQ(cfg.streamTableBase, kRam + 8 * kMB);
    EXPECT_TRUE(has(printed_.out, "     * SMM's Page Size is hardwired to 0x1000 Bytes/page\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "     * SMM's Hash Table Base is hardwired to 0x5000000000\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "     * SMM's Hash Table Size is hardwired to 0x8 MBytes\n")) << printed_.out;
    const std::vector<uint64_t> writes = loggedWrites();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), kMemCfg), 0);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), kPgCfg), 0);

    forget();
    printed_ = {};
    setReg(kPgCfg, 1u << 19 | 0x100);  // 2 MB into the RAM
    EXPECT_FALSE(bootSmm(acc));
    EXPECT_TRUE(has(printed_.errors,
                    "%Error: Hash Table Base mismatch\nm_cfgp->hashTableBase() = 5000200000\n"
                    "hashTableBase = 5000000000\n"))
        << printed_.errors;
    EXPECT_EQ(C14Cfg::c14.smm.streamTableBase, 0u);
  });
}

// The structure check after a boot of 4,096 streams on 1 KB pages: each
// case plants stream-table entries, hash entries and the stream-id
// manager's class counts, and reads the check's lines and warnings.
TEST_F(C14BootSmm, TheStructureCheckHoldsTheStreamsAgainstTheHashTableAndTheCounts) {
  struct Stream {
    uint32_t id, sn, length, users, xtndr, subscr;
  };
  struct Case {
    const char* name;
    std::vector<Stream> streams;
    uint32_t hashEntries;
    std::vector<std::pair<uint32_t, uint32_t>> classUse;  // class, count
    std::vector<std::string> out, warnings;
  };
  const Case cases[] = {
      {"a stream across a page boundary, as counted",
       {{7, 0x00000FFF, 2, 1, 0, 5}},
       2,
       {{4 * 5 + 2, 1}},
       {"  Stream 0x000007 is open:  s05:(addr=0x50020000e0, sn=(00000fff:00001001), pageSn=(00000c00:00001400, "
        "pages=2, users=1, xtndr=0...\n",
        "Checking SMM data structures for consistency...\n"},
       {}},
      {"one byte, one page",
       {{7, 0x00000FFF, 1, 1, 0, 5}},
       2,
       {{4 * 5, 1}},
       {"pageSn=(00000c00:00001000, pages=1,"},
       {"%Warning: Expected hash entries (1), does not match actual hash entries (2).  This could explain SMM hangs!"}},
      {"an extender opens a stream of no user; no user and no extender is closed whatever its length",
       {{1, 0x100, 0, 0, 1, 3}, {2, 0x400, 5, 0, 0, 3}},
       0,
       {{4 * 3 + 1, 1}},
       {"  Stream 0x000001 is open:  s03:(addr=0x5002000020, sn=(00000100:00000100), length=0,, users=0, xtndr=1...\n"},
       {}},
      {"subscriber 0x40 has no counters",
       {{9, 0, 0, 1, 0, 0x40}},
       0,
       {},
       {},
       {"%Warning: Number of allocated stream ID buffers from subscriber s40 of the stream manager (0), does not "
        "match actual number of open streams (1)!\n"}},
      {"two open streams of one subscriber, counted",
       {{3, 0, 0, 1, 0, 6}, {4, 0, 0, 2, 0, 6}},
       0,
       {{4 * 6 + 3, 2}},
       {},
       {"%Warning: 2 streams are open on subscriber s06!  Only 1 are opened by software, so it looks like some "
        "streams are not being closed!\n"}},
  };
  keys_ = "smmKStreams \"0x1000\"\nsmmPageKbytes \"1\"\n";
  runGranting([&] {
    C14Acc acc(vi_);
    ASSERT_TRUE(bootSmm(acc)) << printed_.errors;
    duza::C14BootSmm& smm = duza::C14Boot::c14.smm;
    const C14CfgSmm& cfg = C14Cfg::c14.smm;
    for (const Case& c : cases) {
      std::vector<uint8_t> zeros(size_t(cfg.smmKStreams) * 32);
      ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, cfg.streamTableBase, zeros.data(), uint32_t(zeros.size())));
      std::vector<uint8_t> hash(cfg.hashTableSize / 8);  // the buckets the planted entries use
      for (uint32_t e = 0; e < c.hashEntries; ++e) ose::put32(hash.data(), 32 * e, 1);  // a bucket's Entry0Alloc
      ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, cfg.hashTableBase, hash.data(), uint32_t(hash.size())));
      for (uint32_t k = 0; k < 252; ++k) setReg(kSm + 0xC0000 + 4 * k, 0);
      for (const auto& [cls, count] : c.classUse) setReg(kSm + 0xC0000 + 4 * cls, count);
      for (const Stream& s : c.streams) {
        uint8_t entry[32] = {};
        ose::put32(entry, 0, s.sn);
        ose::put32(entry, 4, s.length);
        ose::put32(entry, 8, s.subscr << 22 | s.xtndr << 21 | s.users << 1);
        ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, cfg.streamTableBase + 32 * s.id, entry, 32));
      }
      printed_ = {};
      smm.checkStructures(&acc);
      for (const std::string& text : c.out) EXPECT_TRUE(has(printed_.out, text)) << c.name << "\n" << printed_.out;
      size_t warnings = 0;
      for (size_t at = printed_.warnings.find("%Warning: "); at != std::string::npos;
           at = printed_.warnings.find("%Warning: ", at + 1))
        ++warnings;
      EXPECT_EQ(warnings, c.warnings.size()) << c.name << "\n" << printed_.warnings;
      for (const std::string& text : c.warnings)
        EXPECT_TRUE(has(printed_.warnings, text)) << c.name << "\n" << printed_.warnings;
    }
    // Streams disabled: nothing at all.
    setReg(kInit, 0);
    printed_ = {};
    smm.checkStructures(&acc);
    EXPECT_EQ(printed_.out + printed_.warnings, "");
  });
}

// Stream-table entries, hash buckets and class counts from a seeded
// generator (every subscriber, user count, extender, range and group): the
// check ends without an error and prints one line for each open stream,
// each naming an id of the table.
TEST_F(C14BootSmm, TheStructureCheckOfRandomEntriesPrintsEachOpenStreamOfTheTable) {
  keys_ = "smmKStreams \"0x1000\"\nsmmPageKbytes \"1\"\n";
  runGranting([&] {
    C14Acc acc(vi_);
    C14Cfg::c14.smm.hashTableSize = 4 * kMB;
    ASSERT_TRUE(bootSmm(acc)) << printed_.errors;
    const C14CfgSmm& cfg = C14Cfg::c14.smm;
    std::mt19937 random(182);
    std::vector<uint8_t> table(size_t(cfg.smmKStreams) * 32);
    uint32_t open = 0;
    for (uint32_t id = 0; id < cfg.smmKStreams; ++id) {
      for (uint32_t w = 0; w < 8; ++w) ose::put32(table.data(), 32 * id + 4 * w, uint32_t(random()));
      // Closed entries and extenders without users as often as open ones.
      uint32_t owner = ose::get32(table.data(), 32 * id + 8);
      if (random() % 2 == 0) owner &= ~(0xFFFFFu << 1);
      if (random() % 2 == 0) owner &= ~(1u << 21);
      ose::put32(table.data(), 32 * id + 8, owner);
      open += (owner >> 1 & 0xFFFFF) != 0 || (owner >> 21 & 1) != 0;
    }
    ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, cfg.streamTableBase, table.data(), uint32_t(table.size())));
    std::vector<uint8_t> hash(64 * 1024);
    for (size_t i = 0; i < hash.size(); i += 4) ose::put32(hash.data(), uint32_t(i), uint32_t(random()));
    ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, cfg.hashTableBase, hash.data(), uint32_t(hash.size())));
    for (uint32_t k = 0; k < 252; ++k) setReg(kSm + 0xC0000 + 4 * k, uint32_t(random()) & 0xFF);
    printed_ = {};
    duza::C14Boot::c14.smm.checkStructures(&acc);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_EQ(count(printed_.out, " is open:  s"), open);
    const std::regex line("Stream 0x([0-9a-f]{6}) is open");
    for (std::sregex_iterator i(printed_.out.begin(), printed_.out.end(), line), end; i != end; ++i)
      EXPECT_LT(std::stoul((*i)[1].str(), nullptr, 16), cfg.smmKStreams) << (*i)[0];
    EXPECT_TRUE(has(printed_.out, "Checking SMM data structures for consistency...\n"));
  });
}

// The epilog after a boot: the managers' failed allocations warned unless
// "ignoreExh", the structure check run in either case.
TEST_F(C14BootSmm, TheEpilogWarnsOfFailedAllocationsAndChecksTheStructures) {
  struct Case {
    const char* keys;
    bool warned;
  };
  const Case cases[] = {{"", true}, {"ignoreExh \"1\"\n", false}};
  runGranting([&] {
    C14Acc acc(vi_);
    for (const Case& c : cases) {
      forget();
      keys(std::string("smmKStreams \"0x1000\"\n") + c.keys);
      ASSERT_TRUE(bootSmm(acc)) << printed_.errors;
      setReg(kSm + 0x8, 3);  // R_BhLFailCnt of the stream-id manager
      setReg(kPm + 0x8, 2);
      printed_ = {};
      duza::C14Boot::c14.smm.epilog(&acc);
      EXPECT_TRUE(has(printed_.out, " Epilog Smm\n")) << c.keys;
      EXPECT_TRUE(has(printed_.out, "Checking SMM data structures for consistency...\n")) << c.keys << printed_.out;
      EXPECT_EQ(has(printed_.warnings,
                    "%Warning: SMM stream ID manager (SM) had 3 (0x3) failed allocation attempts, "
                    "which would cause CRSTRR errors!\n"),
                c.warned)
          << c.keys << printed_.warnings;
      EXPECT_EQ(has(printed_.warnings,
                    "%Warning: SMM stream ID manager (PM) had 2 (0x2) failed allocation attempts, "
                    "which would cause WRSTR2R errors!\n"),
                c.warned)
          << c.keys << printed_.warnings;
      EXPECT_FALSE(has(printed_.warnings, "does not match")) << c.keys << printed_.warnings;
    }
  });
}

// The capture dump after a boot of 4,096 streams and a 4 MB hash table: a
// marker in a register, at the end of the trace buffer, of the stream table
// and of the hash table shows what each level and "smmDump" take.
TEST_F(C14BootSmm, TheCaptureDumpTakesRegistersTraceAndTablesByLevelAndKey) {
  struct Case {
    const char* smmDump;
    uint32_t level;
    bool registers, trace, tables;
  };
  const Case cases[] = {
      {"0", 2, true, false, false}, {"1", 2, true, false, true}, {"1", 3, true, true, true},
      {"0", 1, false, true, false}, {"", 0, true, true, true},  // the reader's default level, the key unset
  };
  keys_ = "smmKStreams \"0x1000\"\n";
  runGranting([&] {
    C14Acc acc(vi_);
    C14Cfg::c14.smm.hashTableSize = 4 * kMB;
    ASSERT_TRUE(bootSmm(acc)) << printed_.errors;
    duza::C14BootSmm& smm = duza::C14Boot::c14.smm;
    const C14CfgSmm& cfg = C14Cfg::c14.smm;
    // The capture unit present, with a trace buffer of the smallest size at
    // the memory's top (not the tens of megabytes the boot would give it).
    setReg(kCapture + 0x10, 2u << 28);
    smm.cap.boot(&acc, kRam + 1024 * kMB - kMB, uint32_t(kMB));
    ASSERT_TRUE(smm.cap.enabled()) << printed_.out;
    const auto mark = [&](Address end, const char* marker) {
      ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, end - 4, marker, 4)) << marker;
    };
    setReg(kMaxStreamLength, 0x52454753);  // "REGS"
    mark(smm.cap.bufferAddress() + smm.cap.bufferSize(), "TRCE");
    mark(cfg.streamTableBase + cfg.smmKStreams * 32, "STRM");
    mark(cfg.hashTableBase + cfg.hashTableSize, "HASH");
    for (const Case& c : cases) {
      keys(std::string(c.smmDump[0] != 0 ? "smmDump \"" : "") + c.smmDump + (c.smmDump[0] != 0 ? "\"\n" : ""));
      printed_ = {};
      DumpSink sink;
      {
        C14DumpReadVi reader(vi_, &sink, c.level);
        smm.captureDump(&acc, &reader);
        reader.close();
      }
      const std::string name = std::string("smmDump ") + c.smmDump + " level " + std::to_string(c.level);
      EXPECT_EQ(printed_.errors, "") << name;
      EXPECT_TRUE(has(printed_.out, " CaptureDump Smm\n")) << name;
      EXPECT_TRUE(has(sink.text, "tickPeriod_4")) << name << ": the capture block's own dump";
      EXPECT_EQ(has(sink.text, "REGS"), c.registers) << name;
      EXPECT_EQ(has(sink.text, "TRCE"), c.trace) << name;
      EXPECT_EQ(has(sink.text, "STRM"), c.tables) << name;
      EXPECT_EQ(has(sink.text, "HASH"), c.tables) << name;
    }
    smm.setAbsent();
    printed_ = {};
    DumpSink sink;
    {
      C14DumpReadVi reader(vi_, &sink, 3);
      smm.captureDump(&acc, &reader);
      reader.close();
    }
    EXPECT_TRUE(has(printed_.out, " CaptureDump Smm\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "  Chip is null\n")) << printed_.out;
    EXPECT_FALSE(has(sink.text, "tickPeriod_4"));
    EXPECT_FALSE(has(sink.text, "REGS"));
  });
}

TEST_F(C14BootSmm, TheNmiIsForcedAndCleared) {
  run([&] {
    C14Acc acc(vi_);
    duza::C14BootSmm& smm = duza::C14Boot::c14.smm;
    EXPECT_TRUE(smm.forceNmi(&acc));
    EXPECT_EQ(printed_.errors, "");
    EXPECT_EQ(reg(kIntStat) & 0x7FF8, 0x7FF8u) << "every POS error forced";
    EXPECT_EQ(acc.readLong(hw::c14::kTteNmiState) & 0x4, 0x4u) << "the SMM's line at the TTE";
    smm.clearNmiAll(&acc, true);
    EXPECT_EQ(reg(kIntStat), 0u);
    EXPECT_EQ(acc.readLong(hw::c14::kTteNmiState) & 0x4, 0u);
  });
}

TEST_F(C14BootSmm, AnAbsentSmmIsNotBooted) {
  run([&] {
    C14Acc acc(vi_);
    duza::C14BootSmm& smm = duza::C14Boot::c14.smm;
    smm.setAbsent();
    EXPECT_TRUE(bootSmm(acc));
    EXPECT_TRUE(has(printed_.out, "  Chip is null\n")) << printed_.out;
    EXPECT_EQ(smm.control(), nullptr);
    EXPECT_EQ(reg(kInit), 0u);
  });
}

}  // namespace
}  // namespace duza::test
