// The control point's policy-memory blocks on the slice's model: sizes and
// units, the refusals, the order in which the DLE is prepared before the
// answer leaves (byte for byte), a chain whose write fails, a dead holder's
// block, and requests that are not what they claim.
#include "duza/system/c14m/c14mgr_sblock_service.h"

#include <algorithm>
#include <array>
#include <memory>
#include <random>

#include "duza/system/testing/c14vi_fixture.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "hw/api/c14_message.h"

namespace duza::test {
namespace {

using namespace vi_signals;
using c14m::SBlockService;

constexpr uint32_t kRegion = 0x100000;  // the blocks' region starts 1 MiB into DLE memory
constexpr uint8_t kS = 5;

SBlockService::Config config(uint32_t maxUnits = 8, bool useDle = false, uint32_t bytes = 0x700000) {
  SBlockService::Config c;
  c.enabled.set(kS);
  c.enabled.set(6);
  c.maxUnits.fill(maxUnits);
  c.useDle = useDle;
  c.regionStart = kRegion;
  c.regionBytes = bytes;
  return c;
}

class SBlockTableTest : public ViOnModel {
 protected:
  SBlockTableTest() { dleBytes_ = 32 << 20; }
  // The table, asked by this process, which owns a VI of subscribers 5, 6
  // and 7 in the provider's table (restored afterwards).
  void withTable(const SBlockService::Config& c, const std::function<void(SBlockService&)>& body) {
    run(
        [&] {
          const std::vector<C14ViPVi> saved(C14ViProv::s_vis, C14ViProv::s_vis + C14ViProv::kVis);
          for (uint8_t s : {kS, uint8_t(6), uint8_t(7)}) own(kOwnVis + s, ose::current_process(), s);
          {
            SBlockService table(vi_, c);
            table_ = &table;
            body(table);
            ose::SIGNAL* left = receiveAnswer(0);
            EXPECT_EQ(left, nullptr) << "an answer nobody waited for";
            if (left != nullptr) ose::free_buf(&left);
          }
          std::copy(saved.begin(), saved.end(), C14ViProv::s_vis);
        },
        256);
  }
  // VI `vinum` of subscriber s, open and owned by `owner`.
  static void own(vinum_t vinum, ose::PROCESS owner, uint8_t s) {
    C14ViPVi& entry = C14ViProv::s_vis[vinum];
    entry = {};
    entry.open = true;
    entry.subscriber = s;
    entry.owner = owner;
  }
  static constexpr vinum_t kOwnVis = 16;  // past the fixture's own VI
  // A request of big-endian words from `from` (0: this process) to the table.
  static void ask(SBlockService& table, std::initializer_list<uint32_t> list, ose::PROCESS from = 0) {
    std::vector<uint8_t> bytes = words(list);
    ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(bytes.size()), ose::get32(bytes.data(), 0));
    std::memcpy(sig, bytes.data(), bytes.size());
    ose::send_w_s(&sig, from != 0 ? from : ose::current_process(), ose::current_process());
    const ose::SIGSELECT request[] = {1, ose::get32(bytes.data(), 0)};
    ose::SIGNAL* got = ose::receive(request);
    EXPECT_TRUE(table.serve(&got));
    EXPECT_EQ(got, nullptr);
  }
  // The next signal within `wait` that is not the table's own word of a
  // holder's end (the holders the tests name are mostly no processes:
  // their attaches fire at once), which goes to the table.
  ose::SIGNAL* receiveAnswer(ose::OSTIME wait) {
    static constexpr ose::SIGSELECT kGone[] = {1, SBlockService::kHolderGone};
    for (ose::SIGNAL* gone; (gone = ose::receive_w_tmo(0, kGone)) != nullptr;) EXPECT_TRUE(table_->serve(&gone));
    static constexpr ose::SIGSELECT kOthers[] = {uint32_t(-1), SBlockService::kHolderGone};
    return ose::receive_w_tmo(wait, kOthers);
  }
  // Serves the VI until an answer arrives: its words, and how many returns it took.
  std::vector<uint32_t> answer(uint32_t* returns = nullptr) {
    uint32_t served = 0;
    for (int i = 0; i < 64; ++i) {
      if (ose::SIGNAL* sig = receiveAnswer(0)) {
        std::vector<uint32_t> w(ose::sigsize(&sig) / 4);
        for (size_t k = 0; k < w.size(); ++k) w[k] = ose::get32(sig, 4 * k);
        ose::free_buf(&sig);
        if (returns != nullptr) *returns = served;
        return w;
      }
      if (vi_->respCall()) ++served;
    }
    return {};
  }
  uint32_t reg(uint8_t s, uint32_t word) {
    return ose::get32(hw::c14::c14_register(model_, SBlockService::kDleMemSubscr + 8 * s, 8), 4 * word);
  }
  static constexpr ose::SIGSELECT kAny[] = {0};
  SBlockService* table_ = nullptr;
};

TEST_F(SBlockTableTest, SizesComeInWholeUnitsCutToTheMaximum) {
  struct Case {
    const char* name;
    uint32_t asked;
    uint32_t maxUnits;
    bool useDle;
    uint32_t size;
  };
  const Case cases[] = {
      {"size 0: the default 1 MiB", 0, 8, false, 0x100000},
      {"size 0 with the flag: 2 MiB", 0, 8, true, 0x200000},
      {"one byte over a unit: two units", 0x40001, 8, false, 0x80000},
      {"exactly one unit", 0x40000, 8, false, 0x40000},
      {"above the maximum: cut to it", 0x300000, 3, false, 0xC0000},
      {"the default above the maximum", 0, 2, false, 0x80000},
      {"a maximum past the register's 64 pages: 64", 0x2000000, 100, false, 0x1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    withTable(config(c.maxUnits, c.useDle, 0x1800000), [&](SBlockService& t) {
      ask(t, {kAllocSBlock, 1, kS, 0xCAFE, c.asked, 0});
      std::vector<uint32_t> a = answer();
      ASSERT_EQ(a.size(), 6u);
      EXPECT_EQ(a[0], kAllocSBlockAnswer);
      EXPECT_EQ(a[3], t.entry(kS).block->offset) << "the block's offset is the DLE offset the answer gives";
      EXPECT_EQ(a[4], c.size);
      EXPECT_EQ(a[5], 0u);
      EXPECT_EQ(t.entry(kS).state, SBlockService::sbAllocated);
      EXPECT_EQ(t.entry(kS).pages, c.size / 4096);
      EXPECT_EQ(t.freePages(), (0x1800000 - c.size) / 4096);
      EXPECT_EQ(reg(kS, 0), SBlockService::memSubscrWord(a[3], c.size));
    });
  }
}

// Where a block lies: its most (64 pages, 16 MiB) cut from the top of the
// first free range that holds it and shrunk to the request, so the block
// lies at the bottom of the top 16 MiB; without room for the most, the
// request itself from the top of the first range that holds it; without
// room for the request, status 4 and size 0.
TEST_F(SBlockTableTest, ABlockLiesAtTheBottomOfItsMostOrAtTheTopOfTheFirstFit) {
  struct Case {
    const char* name;
    uint32_t regionBytes;
    uint32_t maxUnits;
    uint32_t asked;
    uint32_t status, offset, size;
  };
  const Case cases[] = {
      {"room for the most", 0x1800000, 64, 0, 0, kRegion + 0x800000, 0x100000},
      {"room for the request only", 0x200000, 64, 0, 0, kRegion + 0x100000, 0x100000},
      {"3 MiB with a most of 10 pages", 0x1800000, 10, 0x300000, 0, kRegion + 0x1800000 - 0x280000, 0x280000},
      {"100 bytes: a page", 0x1800000, 1, 100, 0, kRegion + 0x1800000 - 0x40000, 0x40000},
      {"no room for the request", 0x80000, 64, 0, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    withTable(config(c.maxUnits, false, c.regionBytes), [&](SBlockService&) {
      ask(*table_, {kAllocSBlock, 1, kS, 0xCAFE, c.asked, 0});
      const std::vector<uint32_t> a = answer();
      ASSERT_EQ(a.size(), 6u);
      EXPECT_EQ(a[5], c.status);
      EXPECT_EQ(a[4], c.size);
      if (c.status == 0) {
        EXPECT_EQ(a[3], c.offset);
      }
    });
  }
}

// A control point started again takes the blocks the registers show, held
// by the subscriber's holder, also of a subscriber not enabled yet (its
// holder owns a VI of it: the roster layer's replay enables it later);
// none without a holder, below the region or overlapping one taken before.
TEST_F(SBlockTableTest, TakingOverKeepsTheBlocksTheRegistersShow) {
  struct Case {
    const char* name;
    uint32_t start5, size5, start6, size6;
    bool taken5, taken6;
  };
  const Case cases[] = {
      {"both held", kRegion + 0x40000, 0x80000, kRegion, 0x40000, true, true},
      {"6 overlaps 5", kRegion + 0x40000, 0x80000, kRegion + 0x80000, 0x40000, true, false},
      {"6 below the region", kRegion, 0x40000, kRegion - 0x40000, 0x40000, true, false},
      {"6 beyond the region", kRegion, 0x40000, kRegion + 0x6C0000, 0x80000, true, false},
      {"none shown", 0, 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    withTable(config(), [&](SBlockService& t) {
      auto show = [&](uint8_t s, uint32_t start, uint32_t size) {
        uint8_t* r = hw::c14::c14_register(model_, SBlockService::kDleMemSubscr + 8 * s, 8);
        ose::put32(r, 0, size == 0 ? 0 : SBlockService::memSubscrWord(start, size));
        ose::put32(r, 4, 0);
      };
      show(kS, c.start5, c.size5);
      show(6, c.start6, c.size6);
      show(7, kRegion + 0x200000, 0x40000);  // not enabled
      show(8, kRegion + 0x300000, 0x40000);  // no holder
      const uint32_t taken = t.takeOver([](uint8_t s) -> ose::PROCESS { return s >= kS && s <= 7 ? 0x1000 + s : 0; });
      EXPECT_EQ(taken, uint32_t(c.taken5) + uint32_t(c.taken6) + 1);
      EXPECT_EQ(t.entry(kS).state, c.taken5 ? SBlockService::sbAllocated : SBlockService::sbFree);
      EXPECT_EQ(t.entry(6).state, c.taken6 ? SBlockService::sbAllocated : SBlockService::sbFree);
      EXPECT_EQ(t.entry(7).state, SBlockService::sbAllocated);
      EXPECT_EQ(t.entry(8).state, SBlockService::sbFree);
      if (c.taken5) {
        EXPECT_EQ(t.entry(kS).sender, 0x1005u);
        EXPECT_EQ(t.entry(kS).start, c.start5);
        EXPECT_EQ(t.entry(kS).size, c.size5);
      }
      const uint32_t held = (c.taken5 ? c.size5 : 0) + (c.taken6 ? c.size6 : 0) + 0x40000;
      EXPECT_EQ(t.freePages(), (0x700000 - held) / 4096);
    });
  }
  withTable(config(), [&](SBlockService& t) {
    uint8_t* r = hw::c14::c14_register(model_, SBlockService::kDleMemSubscr + 8 * kS, 8);
    ose::put32(r, 0, SBlockService::memSubscrWord(kRegion, 0x40000));
    EXPECT_EQ(t.takeOver([](uint8_t) -> ose::PROCESS { return 0; }), 0u) << "no holder: left free";
    EXPECT_EQ(t.entry(kS).state, SBlockService::sbFree);
    ose::put32(r, 0, SBlockService::memSubscrWord(kRegion, 0x40000) & ~SBlockService::kMemSubscrValid);
    EXPECT_EQ(t.takeOver([](uint8_t s) -> ose::PROCESS { return 0x1000 + s; }), 0u) << "not valid: no block";
  });
}

TEST_F(SBlockTableTest, TheSpareKeepsRoomBehindTheBlockWhenItFits) {
  // A region of 4 units; subscriber 5 may grow to 3. Its one unit is cut
  // from the end of the 3 found; subscriber 6 then gets the room in front.
  withTable(config(3, false, 4 * SBlockService::kUnit), [&](SBlockService& t) {
    ask(t, {kAllocSBlock, 1, kS, 0, SBlockService::kUnit, 0});
    std::vector<uint32_t> a = answer();
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[3], kRegion + SBlockService::kUnit) << "the front of the 3 units cut from the end";
    EXPECT_EQ(t.largestFree(), 2 * SBlockService::kUnit);
    // Units plus spare no longer fit: the units alone.
    ask(t, {kAllocSBlock, 1, 6, 0, 3 * SBlockService::kUnit, 0});
    a = answer();
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[5], uint32_t(SBlockService::kNoMemory)) << "3 units do not fit in 1 + 2";
    ask(t, {kAllocSBlock, 1, 6, 0, 2 * SBlockService::kUnit, 0});
    a = answer();
    EXPECT_EQ(a[5], 0u);
    EXPECT_EQ(a[3], kRegion + 2 * SBlockService::kUnit);
    EXPECT_EQ(t.freePages(), SBlockService::kUnit / 4096);
  });
}

// The register, then five clearing commands back to back (160 KiB from the
// block's start, through the policy window), then the PR block at 128 KiB,
// each step on the last answer of the one before; the answer after all.
TEST_F(SBlockTableTest, TheAnswerLeavesOnlyOnceTheDleIsPrepared) {
  struct Case {
    const char* what;
    bool useDle;
    std::array<uint32_t, 4> prBlock;
  };
  const Case cases[] = {
      {"the signature alone", false, {0xd1e4900d, 0, 0, 0}},
      {"the bring-up's default", true, {0xd1e4900d, 51, 0xeeeeefff, 0xeeeeeeee}},
  };
  constexpr uint32_t kZeroed = SBlockService::kZeroPieces * SBlockService::kZeroPieceBytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SBlockService::Config cfg = config(1, c.useDle);
    cfg.prBlock = c.prBlock;
    withTable(cfg, [&](SBlockService& t) {
      const uint32_t start = kRegion + 0x700000 - SBlockService::kUnit;  // cut from the end of the region
      uint8_t* block = hw::c14::c14_dle_memory(model_) + start;
      std::memset(block, 0xEE, SBlockService::kUnit);
      const uint32_t before = counters().commands;
      EXPECT_FALSE(t.waiting());
      ask(t, {kAllocSBlock, 1, kS, 0, 0x40000, 0});
      EXPECT_TRUE(t.waiting()) << "the answer is held for the DLE";
      EXPECT_EQ(reg(kS, 0), 0x80000000u | (start / SBlockService::kUnit) << 18 | 0u << 12 | 32u)
          << "valid, the block's first page, one page, the PR block area 32 x 4 KiB in";
      EXPECT_EQ(reg(kS, 1), 0u);
      EXPECT_EQ(counters().commands - before, 1u) << "the clearing waits for the register's answer";
      EXPECT_EQ(t.entry(kS).state, SBlockService::sbAllocating);
      EXPECT_EQ(receiveAnswer(0), nullptr) << "no answer yet";
      ASSERT_TRUE(vi_->respCall());
      EXPECT_EQ(counters().commands - before, 6u) << "five clearing commands at once";
      EXPECT_EQ(block[0], 0u);
      EXPECT_EQ(block[kZeroed - 1], 0u);
      EXPECT_EQ(block[kZeroed], 0xEE) << "160 KiB cleared, no more";
      EXPECT_EQ(ose::get32(block, SBlockService::kPeBlocksBytes), 0u) << "the PR block waits for the clearing";
      for (uint32_t i = 1; i < SBlockService::kZeroPieces; ++i) ASSERT_TRUE(vi_->respCall());
      EXPECT_EQ(counters().commands - before, 6u) << "the last piece's answer is still to come";
      ASSERT_TRUE(vi_->respCall());
      EXPECT_EQ(counters().commands - before, 7u);
      EXPECT_EQ(receiveAnswer(0), nullptr) << "no answer before the PR block's";
      for (uint32_t word = 0; word < 4; ++word)
        EXPECT_EQ(ose::get32(block, SBlockService::kPeBlocksBytes + 4 * word), c.prBlock[word]) << word;
      EXPECT_EQ(block[SBlockService::kPeBlocksBytes + SBlockService::kPrBlockBytes], 0u) << "16 bytes, then cleared";
      uint32_t returns = 0;
      std::vector<uint32_t> a = answer(&returns);
      EXPECT_EQ(returns, 1u) << "the answer after the PR block's one write";
      EXPECT_EQ(a, (std::vector<uint32_t>{kAllocSBlockAnswer, 1, kS, start, 0x40000, 0}));
      EXPECT_FALSE(t.waiting());
      EXPECT_EQ(printed_.errors, "");
    });
  }
}

// A write answered with an error ends the chain: the allocation's block goes
// back, its register is written invalid and the answer says 4; a free whose
// register write fails answers 4 with its block back.
TEST_F(SBlockTableTest, AFailedWriteEndsTheChainWithStatusFour) {
  struct Case {
    const char* what;
    uint32_t code;
    uint32_t count;
  };
  const Case cases[] = {
      {"the register write", C14CmdCode::WRMEMC, 1},
      {"one clearing command", C14CmdCode::WRMEMZC, 1},
      {"every clearing command", C14CmdCode::WRMEMZC, SBlockService::kZeroPieces},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    withTable(config(), [&](SBlockService& t) {
      hw::c14::c14_inject(model_, c.code, hw::c14::kStatAddrFault, false, c.count);
      ask(t, {kAllocSBlock, 1, kS, 0x77, 0, 0});
      const std::vector<uint32_t> a = answer();
      ASSERT_EQ(a.size(), 6u);
      EXPECT_EQ(a[5], uint32_t(SBlockService::kNoMemory));
      EXPECT_EQ(a[4], 0u) << "no size";
      EXPECT_EQ(a[3], 0x77u) << "the asker's word, not the block's offset";
      EXPECT_FALSE(t.waiting());
      EXPECT_EQ(t.entry(kS).state, SBlockService::sbFree);
      EXPECT_EQ(t.entry(kS).block, nullptr);
      EXPECT_EQ(t.freePages(), 0x700000u / 4096) << "the block went back";
      EXPECT_EQ(reg(kS, 0), 0u) << "the register written invalid";
      EXPECT_NE(printed_.warnings.find("subscriber 5: DLE write for its block failed"), std::string::npos);
      EXPECT_EQ(printed_.errors, "");
      ask(t, {kAllocSBlock, 1, kS, 0, 0, 0});
      EXPECT_EQ(answer().at(5), 0u) << "the next request is served";
    });
  }
  withTable(config(), [&](SBlockService& t) {
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0});
    ASSERT_EQ(answer().at(5), 0u);
    hw::c14::c14_inject(model_, C14CmdCode::WRMEMC, hw::c14::kStatAddrFault, false);
    ask(t, {kFreeSBlock, 1, kS, 0});
    EXPECT_EQ(answer(), (std::vector<uint32_t>{kFreeSBlockAnswer, 1, kS, 4})) << "the free's write failed";
    EXPECT_EQ(t.entry(kS).state, SBlockService::sbFree);
    EXPECT_EQ(t.freePages(), 0x700000u / 4096);
  });
}

TEST_F(SBlockTableTest, RefusalsKeepTheBlockAndAnswerAtOnce) {
  withTable(config(), [&](SBlockService& t) {
    ask(t, {kAllocSBlock, 1, 7, 0, 0, 0});
    EXPECT_EQ(answer(), (std::vector<uint32_t>{kAllocSBlockAnswer, 1, 7, 0, 0, 1})) << "not enabled";
    ask(t, {kFreeSBlock, 1, 7, 0});
    EXPECT_EQ(answer(), (std::vector<uint32_t>{kFreeSBlockAnswer, 1, 7, 1}));
    ask(t, {kFreeSBlock, 1, kS, 0});
    EXPECT_EQ(answer(), (std::vector<uint32_t>{kFreeSBlockAnswer, 1, kS, 3})) << "no block";
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0});
    // A free while the first is being prepared, then a second allocate.
    ask(t, {kFreeSBlock, 1, kS, 0});
    std::vector<uint32_t> a = answer();
    EXPECT_EQ(a, (std::vector<uint32_t>{kFreeSBlockAnswer, 1, kS, 3})) << "still preparing";
    EXPECT_TRUE(t.waiting()) << "the allocation's answer, not the refusal's";
    a = answer();
    EXPECT_FALSE(t.waiting());
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[5], 0u);
    const uint32_t start = a[3];
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0});
    EXPECT_EQ(answer(), (std::vector<uint32_t>{kAllocSBlockAnswer, 1, kS, 0, 0, 2})) << "not freed";
    EXPECT_EQ(t.entry(kS).start, start) << "the first block kept";
    EXPECT_EQ(t.entry(kS).state, SBlockService::sbAllocated);
    EXPECT_NE(printed_.warnings.find("subscriber 5: a block is already allocated, status 2"), std::string::npos);
    // No memory: a region of one unit for a default of four.
    ask(t, {kFreeSBlock, 1, kS, 0});
    EXPECT_TRUE(t.waiting()) << "the free's answer waits for the register's clearing";
    EXPECT_EQ(t.entry(kS).state, SBlockService::sbFreeing);
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0});
    EXPECT_EQ(answer(), (std::vector<uint32_t>{kAllocSBlockAnswer, 1, kS, 0, 0, 2})) << "while the free runs";
    EXPECT_EQ(answer(), (std::vector<uint32_t>{kFreeSBlockAnswer, 1, kS, 0}));
    EXPECT_FALSE(t.waiting());
    EXPECT_EQ(reg(kS, 0), 0u);
    EXPECT_EQ(reg(kS, 1), 0u);
    EXPECT_EQ(t.entry(kS).state, SBlockService::sbFree);
    EXPECT_EQ(t.freePages(), 0x700000u / 4096);
  });
  withTable(config(8, false, SBlockService::kUnit), [&](SBlockService& t) {
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0});
    EXPECT_EQ(answer(), (std::vector<uint32_t>{kAllocSBlockAnswer, 1, kS, 0, 0, 4}));
    EXPECT_EQ(t.entry(kS).state, SBlockService::sbFree);
  });
}

// A forwarding process that died holding its block never frees it: the
// process started in its place is given the block, prepared afresh, where
// a live holder's second allocate is refused. Only the table's own attach
// signal, from the holder, tells the death.
TEST_F(SBlockTableTest, TheBlockOfAHolderThatDiedGoesToTheNextThatAsks) {
  withTable(config(), [&](SBlockService& t) {
    const ose::PROCESS holder = ose::create_process(
        ose::OS_PRI_PROC, "fp",
        [] {
          ose::SIGNAL* sig = ose::receive(kAny);
          ose::free_buf(&sig);
        },
        0, 20, 0, 0, nullptr, 0, 0);
    ose::start(holder);
    own(100, holder, kS);
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0}, holder);
    for (int i = 0; i < 64 && t.waiting(); ++i) vi_->respCall();
    ASSERT_EQ(t.entry(kS).state, SBlockService::sbAllocated);
    ASSERT_EQ(t.entry(kS).sender, holder);
    const uint32_t first = t.entry(kS).start;

    // A stranger's word of the holder's end changes nothing.
    ose::SIGNAL* forged = ose::alloc(8, SBlockService::kHolderGone);
    ose::put32(forged, 4, kS);
    ose::send_w_s(&forged, holder, ose::current_process());
    forged = ose::receive(kAny);
    EXPECT_TRUE(t.serve(&forged));
    EXPECT_NE(printed_.out.find("attach signal that is not the table's: dropped"), std::string::npos) << printed_.out;
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0});
    EXPECT_EQ(answer(), (std::vector<uint32_t>{kAllocSBlockAnswer, 1, kS, 0, 0, 2})) << "its holder lives";

    ose::kill_proc(holder);
    static constexpr ose::SIGSELECT kGone[] = {1, SBlockService::kHolderGone};
    ose::SIGNAL* gone = ose::receive_w_tmo(1000, kGone);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(ose::get32(gone, 0), SBlockService::kHolderGone);
    EXPECT_TRUE(t.serve(&gone));
    EXPECT_EQ(gone, nullptr);
    uint32_t returns = 0;
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0});
    const std::vector<uint32_t> a = answer(&returns);
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[5], 0u) << "allocated";
    EXPECT_EQ(a[3], first) << "the same room, free again";
    EXPECT_GT(returns, 2u) << "prepared afresh: register, PE blocks, PR block";
    EXPECT_EQ(t.entry(kS).sender, ose::current_process());
    EXPECT_EQ(reg(kS, 0), SBlockService::memSubscrWord(a[3], a[4]));
    EXPECT_EQ(reg(kS, 1), 0u);
    char handed[128];
    std::snprintf(handed, sizeof handed, "subscriber 5: the block of process 0x%x, which ended, goes to 0x%x",
                  unsigned(holder), unsigned(ose::current_process()));
    EXPECT_NE(printed_.warnings.find(handed), std::string::npos) << printed_.warnings;
    ask(t, {kFreeSBlock, 1, kS, 0});
    EXPECT_EQ(answer(), (std::vector<uint32_t>{kFreeSBlockAnswer, 1, kS, 0})) << "the new holder frees it";
  });
}

TEST_F(SBlockTableTest, FuzzedRequestsGetAStatusOrAreDropped) {
  withTable(config(), [&](SBlockService& t) {
    // Short and of another version: dropped with a line.
    ose::SIGNAL* shortOne = ose::alloc(20, kAllocSBlock);
    ose::put32(shortOne, 4, 1);
    EXPECT_TRUE(t.serve(&shortOne));
    EXPECT_EQ(shortOne, nullptr);
    ask(t, {kAllocSBlock, 2, kS, 0, 0, 0});
    EXPECT_EQ(answer(), std::vector<uint32_t>{});
    EXPECT_NE(printed_.out.find("request shorter than its fields: dropped"), std::string::npos);
    EXPECT_NE(printed_.out.find("request of another version: dropped"), std::string::npos);
    ose::SIGNAL* other = ose::alloc(8, 0x802);
    EXPECT_FALSE(t.serve(&other)) << "not the table's";
    ose::free_buf(&other);
    // Random words: every request answered with a known status, or dropped.
    for (uint32_t s = 0; s < 256; ++s) own(s, ose::current_process(), uint8_t(s));
    std::mt19937 random(141);
    for (int i = 0; i < 200; ++i) {
      const uint32_t s = random() % 256 | (random() % 4 == 0 ? random() << 8 : 0);
      const bool alloc = random() % 2 == 0;
      if (alloc)
        ask(t, {kAllocSBlock, random() % 8 == 0 ? uint32_t(random()) : 1, s, uint32_t(random()),
                random() % 3 == 0 ? 0 : uint32_t(random()) % 0x400000, 0});
      else
        ask(t, {kFreeSBlock, 1, s, 0});
      std::vector<uint32_t> a = answer();
      if (a.empty()) continue;
      const uint32_t status = a[alloc ? 5 : 3];
      EXPECT_TRUE(status <= 4) << status;
      EXPECT_EQ(a[2], s) << "the buffer itself, renumbered";
    }
    EXPECT_EQ(printed_.errors, "");
  });
}

// A delete or scrub takes the block back at once, with no DLE write and no
// answer; an allocation still being prepared sends nothing more to the DLE
// once its step's returns are in, and answers 1 with no size.
TEST_F(SBlockTableTest, AForcedFreeTakesTheBlockBackAtOnce) {
  struct Case {
    const char* what;
    uint32_t returnsBefore;  // VI returns served before the forced free
    uint32_t commands;       // commands the allocation sent in all
  };
  const Case cases[] = {
      {"while the register is written", 0, 1},
      {"while the block is cleared", 1, 1 + SBlockService::kZeroPieces},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    withTable(config(), [&](SBlockService& t) {
      const uint32_t before = counters().commands;
      ask(t, {kAllocSBlock, 1, kS, 0xBEEF, 0, 0});
      for (uint32_t i = 0; i < c.returnsBefore; ++i) ASSERT_TRUE(vi_->respCall());
      t.sBlockFreeForced(kS);
      EXPECT_EQ(t.freePages(), 0x700000u / 4096) << "back at once";
      EXPECT_EQ(t.entry(kS).state, SBlockService::sbFreeing);
      ask(t, {kAllocSBlock, 1, kS, 0, 0, 0});
      EXPECT_EQ(answer(), (std::vector<uint32_t>{kAllocSBlockAnswer, 1, kS, 0, 0, 2})) << "until the returns are in";
      const std::vector<uint32_t> a = answer();
      ASSERT_EQ(a.size(), 6u);
      EXPECT_EQ(a[3], 0xBEEFu) << "the asker's word, not the cut block's offset";
      EXPECT_EQ(a[4], 0u);
      EXPECT_EQ(a[5], uint32_t(SBlockService::kNotEnabled));
      EXPECT_EQ(counters().commands - before, c.commands) << "no further step";
      EXPECT_EQ(t.entry(kS).state, SBlockService::sbFree);
      EXPECT_FALSE(t.waiting());
      ask(t, {kAllocSBlock, 1, kS, 0, 0, 0});
      EXPECT_EQ(answer().at(5), 0u) << "a new allocation";
    });
  }
  withTable(config(), [&](SBlockService& t) {
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0});
    ASSERT_EQ(answer().at(5), 0u);
    const uint32_t before = counters().commands;
    const uint32_t word = reg(kS, 0);
    t.sBlockFreeForced(kS);
    t.sBlockFreeForced(6);  // no block: nothing
    EXPECT_EQ(t.entry(kS).state, SBlockService::sbFree);
    EXPECT_EQ(t.freePages(), 0x700000u / 4096);
    EXPECT_EQ(counters().commands, before) << "no DLE write";
    EXPECT_EQ(reg(kS, 0), word);
    EXPECT_EQ(receiveAnswer(0), nullptr) << "no answer to anyone";
    EXPECT_NE(printed_.out.find("subscriber 5 deleted or scrubbed: its block taken back"), std::string::npos);
  });
}

// Sizes from outside: each is a block of at most the maximum, and every
// page comes back.
TEST_F(SBlockTableTest, FuzzedSizesAreCutToTheMaximumAndLoseNoPage) {
  withTable(config(), [&](SBlockService& t) {
    for (const uint32_t size : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(size);
      ask(t, {kAllocSBlock, 1, kS, 0, size, 0});
      const std::vector<uint32_t> a = answer();
      ASSERT_EQ(a.size(), 6u);
      EXPECT_EQ(a[5], 0u);
      EXPECT_EQ(a[4], size == 1 ? SBlockService::kUnit : size == 0 ? 0x100000 : 8 * SBlockService::kUnit);
      ask(t, {kFreeSBlock, 1, kS, 0});
      EXPECT_EQ(answer(), (std::vector<uint32_t>{kFreeSBlockAnswer, 1, kS, 0}));
      EXPECT_EQ(t.freePages(), 0x700000u / 4096);
    }
    EXPECT_EQ(printed_.errors, "");
  });
}

// Only a process with a VI of the subscriber may ask; only the block's
// holder may free it.
TEST_F(SBlockTableTest, OnlyAProcessWithAViOfTheSubscriberMayAsk) {
  withTable(config(), [&](SBlockService& t) {
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0}, 0x4242);
    EXPECT_EQ(t.entry(kS).state, SBlockService::sbFree) << "0x4242 owns no VI of subscriber 5";
    EXPECT_NE(printed_.out.find("request from a process without a VI of the subscriber: dropped (0x88e from pid "
                                "16962)"),
              std::string::npos)
        << printed_.out;
    own(100, 0x4242, 6);
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0}, 0x4242);
    EXPECT_EQ(t.entry(kS).state, SBlockService::sbFree) << "a VI of another subscriber";
    // The block goes to who asked; a stranger cannot free it.
    own(101, 0x4242, kS);
    ask(t, {kAllocSBlock, 1, kS, 0, 0, 0}, 0x4242);
    ASSERT_EQ(answer(), std::vector<uint32_t>{}) << "answered to pid 0x4242, not here";
    for (int i = 0; i < 8; ++i) vi_->respCall();
    EXPECT_EQ(t.entry(kS).sender, 0x4242u);
    ask(t, {kFreeSBlock, 1, kS, 0});
    EXPECT_EQ(answer(), std::vector<uint32_t>{});
    EXPECT_NE(printed_.out.find("free from a process that does not hold the block: dropped"), std::string::npos);
    EXPECT_EQ(t.entry(kS).state, SBlockService::sbAllocated);
  });
}

}  // namespace
}  // namespace duza::test
