// The stream memory manager's part of a subscriber's scrub on the slice's
// model: the sweep of stream ids in batches until the subscriber holds none
// (or every id was sent), another subscriber's ids left alone, what is
// still held warned of at the end; and the whole complex's scrub of a
// subscriber with session context blocks and stream ids.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dle_on_model.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

constexpr uint64_t kSTBase = 0x4000000018;
constexpr uint64_t kStrmCfg = 0x400000001C;
constexpr uint64_t kSm = hw::c14::kSmmStreamHandler;
constexpr uint64_t kPm = hw::c14::kSmmPageHandler;
constexpr uint64_t kGrandUse = 0x18;
constexpr uint64_t kClassUse = 0xC0000;
constexpr Address kTable = hw::c14::kSmmMemory + 0x200000;  // the stream table, 2 MB into the memory
constexpr Subscr kScrubbed = 5;
constexpr Subscr kOther = 6;
constexpr Subscr kCountedSubscribers = 63;  // the class-use counters' subscribers

struct Stream {
  uint32_t id;
  Subscr subscr;
  uint32_t users, xtndr, group;
};

class C14SmmScrub : public DleOnModel {
 protected:
  void SetUp() override {
    DleOnModel::SetUp();
    C14Boot::s_debug = 3;
  }

  static C14BootSmm& smm() { return C14Boot::c14.smm; }
  using DleOnModel::plant;

  // The stream table of `streams` entries where the boot puts it, in the
  // configuration and in the chip.
  void layOut(uint32_t streams) const {
    C14Cfg::c14.smm.smmKStreams = streams;
    C14Cfg::c14.smm.streamTableBase = kTable;
    setReg(kSTBase, uint32_t((kTable - hw::c14::kSmmMemory) >> 13));
    setReg(kStrmCfg, streams);
  }

  static uint64_t classUse(Subscr s, uint32_t group) { return kSm + kClassUse + 4 * (4 * s + (group & 3)); }

  // The entries, and the stream-id manager's counts of the open ones (the
  // grand use and each subscriber's class).
  void plant(const std::vector<Stream>& streams) {
    for (const Stream& s : streams) {
      uint8_t entry[32] = {};
      ose::put32(entry, 8, (s.group & 3) << 30 | s.subscr << 22 | s.xtndr << 21 | s.users << 1);
      ose::put32(entry, 12, s.group >> 2);
      ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, kTable + 32 * uint64_t(s.id), entry, 32));
      if (s.users == 0 && s.xtndr == 0) continue;
      setReg(kSm + kGrandUse, reg(kSm + kGrandUse) + 1);
      if (s.subscr < kCountedSubscribers) setReg(classUse(s.subscr, s.group), reg(classUse(s.subscr, s.group)) + 1);
    }
  }
  // Users and extender of an entry, as (users << 1 | xtndr).
  uint32_t openness(uint32_t id) const {
    uint8_t entry[32];
    EXPECT_TRUE(hw::c14::c14_read_paged_memory(model_, kTable + 32 * uint64_t(id), entry, 32));
    const uint32_t word = ose::get32(entry, 8);
    return (word >> 1 & 0xFFFFF) << 1 | (word >> 21 & 1);
  }
  uint32_t held(Subscr s) const {
    uint32_t sum = 0;
    for (uint32_t group = 0; group < 4; ++group) sum += reg(classUse(s, group));
    return sum;
  }
};

// The sweep from id 0 in batches of 256, the count read before each batch
// and after the last: it ends when the subscriber holds no stream id, or
// once every id was sent.
TEST_F(C14SmmScrub, TheSweepEndsOnceTheSubscriberHoldsNoStreamIdOrEveryIdWasSent) {
  struct Case {
    const char* name;
    uint32_t streams;
    std::vector<Stream> planted;
    uint32_t extraHeld;                // counted by the manager beyond the planted entries
    uint32_t commands, reads;          // the reads of the count go through the VI too
    std::vector<std::string> batches;  // the "Streams to scrub" items, in order
    uint32_t heldAfter;
  };
  const std::vector<Stream> others = {{6, kOther, 1, 0, 0}, {0x151, kOther, 3, 1, 2}, {0x2FF + 1, kOther, 1, 0, 1}};
  const Case cases[] = {
      {"a subscriber without stream ids", 0x400000, {}, 0, 0, 1, {}, 0},
      {"the last id freed in the third batch",
       0x400000,
       {{5, kScrubbed, 2, 0, 0}, {0x150, kScrubbed, 0, 1, 5}, {0x2FF, kScrubbed, 1, 1, 2}},
       0,
       768,
       4,
       {"Streams to scrub = 3 start @ 0x000000\n", "Streams to scrub = 2 start @ 0x000100\n",
        "Streams to scrub = 1 start @ 0x000200\n"},
       0},
      {"a count that never reaches 0",
       0x1000,
       {{7, kScrubbed, 1, 0, 3}},
       2,
       0x1000,
       17,
       {"Streams to scrub = 3 start @ 0x000000\n", "Streams to scrub = 2 start @ 0x000100\n",
        "Streams to scrub = 2 start @ 0x000f00\n"},
       2},
  };
  for (const Case& c : cases) {
    forget();
    C14Boot::s_debug = 3;
    runGranting([&] {
      layOut(c.streams);
      plant(others);
      plant(c.planted);
      setReg(classUse(kScrubbed, 1), reg(classUse(kScrubbed, 1)) + c.extraHeld);
      const uint32_t grand = reg(kSm + kGrandUse);
      const uint32_t before = counters().commands;
      C14Acc acc(vi_);
      smm().scrubClean(&acc, kScrubbed);
      EXPECT_EQ(printed_.errors, "") << c.name;
      EXPECT_TRUE(has(printed_.out, " Scrub Clean Smm s05\n")) << c.name;
      EXPECT_EQ(counters().commands - before, c.commands + c.reads) << c.name;
      const size_t batches = (c.commands + 255) / 256;
      EXPECT_EQ(count(printed_.out, "Streams to scrub = "), batches) << c.name << "\n" << printed_.out;
      size_t at = 0;
      for (const std::string& item : c.batches) {
        at = printed_.out.find("     * " + item, at);
        EXPECT_NE(at, std::string::npos) << c.name << ": " << item << printed_.out;
      }
      EXPECT_EQ(has(printed_.out, "     * Streams scrubbed.\n"), c.commands != 0) << c.name;
      EXPECT_EQ(held(kScrubbed), c.heldAfter) << c.name;
      for (const Stream& s : c.planted) EXPECT_EQ(openness(s.id), 0u) << c.name << " " << s.id;
      EXPECT_EQ(reg(kSm + kGrandUse), grand - c.planted.size()) << c.name;
      EXPECT_EQ(held(kOther), others.size()) << c.name;
      for (const Stream& s : others) EXPECT_EQ(openness(s.id), s.users << 1 | s.xtndr) << c.name << " " << s.id;
    });
  }
}

// Clean and done without the TTE's and SMM's buffers, and isolate always,
// only print, if that; a scrub without a VI cannot send.
TEST_F(C14SmmScrub, WithoutBuffersNothingIsSentAndWithoutAViTheSweepIsAnError) {
  runGranting([&] {
    layOut(0x1000);
    plant({{1, kScrubbed, 1, 0, 0}});
    C14Acc acc(vi_);
    const uint32_t before = counters().commands;
    C14Boot::s_debug = 0;
    smm().scrubIsolate(&acc, kScrubbed);
    EXPECT_EQ(printed_.out, "") << "a line at level 1 only";
    C14Boot::s_debug = 1;
    smm().scrubIsolate(&acc, kScrubbed);
    EXPECT_TRUE(has(printed_.out, " Scrub Isolate Smm s05\n")) << printed_.out;
    C14Cfg::c14.noTteSmmBufs = 1;
    printed_ = {};
    smm().scrubClean(&acc, kScrubbed);
    smm().scrubDone(&acc, kScrubbed);
    EXPECT_EQ(printed_.out + printed_.warnings, "");
    EXPECT_EQ(counters().commands, before);
    EXPECT_EQ(held(kScrubbed), 1u);

    C14Cfg::c14.noTteSmmBufs = 0;
    C14Acc noVi(C14Acc::kNoVi);
    smm().scrubClean(&noVi, kScrubbed);
    EXPECT_TRUE(has(printed_.errors, "%Error: !vip\n")) << printed_.errors;
    EXPECT_EQ(counters().commands, before);
  });
}

// The end of the scrub: a warning for each manager that still counts ids
// of the subscriber.
TEST_F(C14SmmScrub, DoneWarnsOfStreamAndPageIdsStillHeld) {
  struct Case {
    uint32_t streamIds, pageIds;
  };
  for (const Case c : {Case{0, 0}, Case{2, 0}, Case{0, 0x17}, Case{1, 1}}) {
    forget();
    C14Boot::s_debug = 1;
    run([&] {
      setReg(kSm + kClassUse + 4 * (4 * kScrubbed + 3), c.streamIds);
      setReg(kPm + kClassUse + 4 * (4 * kScrubbed), c.pageIds);
      setReg(kSm + kClassUse + 4 * (4 * kOther), 9);  // another subscriber's
      setReg(kPm + kClassUse + 4 * (4 * kOther), 9);
      C14Acc acc(vi_);
      smm().scrubDone(&acc, kScrubbed);
      EXPECT_TRUE(has(printed_.out, " Scrub Done Smm s05\n")) << printed_.out;
      EXPECT_EQ(has(printed_.warnings, sform("%%Warning: SmmSm buffers still outstanding %x\n", c.streamIds)),
                c.streamIds != 0)
          << printed_.warnings;
      EXPECT_EQ(has(printed_.warnings, sform("%%Warning: SmmPm buffers still outstanding %x\n", c.pageIds)),
                c.pageIds != 0)
          << printed_.warnings;
      EXPECT_EQ(count(printed_.warnings, "%Warning: "), size_t(c.streamIds != 0) + size_t(c.pageIds != 0))
          << printed_.warnings;
    });
  }
}

// The complex's scrub of a subscriber with open sessions in the DLE and
// stream ids in the SMM: none of its blocks or ids is left, another
// subscriber's are all there.
TEST_F(C14SmmScrub, TheComplexScrubLeavesNoneOfTheSubscribersBlocksOrIdsAndAnothersAll) {
  dleBytes_ = 2 << 20;
  keys_ = "C14M_BOOT_DEBUG_SCRUB \"1\"\n";
  runGranting([&] {
    layOutDle(1, kScrubbed);
    layOutDle(1, kOther);
    plant(10, kScrubbed, DleSc_ScbStateE::RXWAIT_SCAN, 6);
    plant(11, kScrubbed, DleSc_ScbStateE::OBJDONE, 3);
    plant(12, kOther, DleSc_ScbStateE::OBJDONE, 3);
    layOut(0x2000);
    const std::vector<Stream> scrubbed = {{1, kScrubbed, 1, 0, 0}, {0x300, kScrubbed, 2, 1, 1}};
    const std::vector<Stream> other = {{2, kOther, 1, 0, 0}, {0x301, kOther, 0, 1, 3}};
    plant(scrubbed);
    plant(other);
    C14Acc acc(vi_);
    C14Boot::scrub(&acc, kScrubbed);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_FALSE(has(printed_.warnings, "still outstanding")) << printed_.warnings;
    for (const char* step : {" Scrub Isolate Smm s05\n", " Scrub Clean Smm s05\n", " Scrub Done Smm s05\n"})
      EXPECT_TRUE(has(printed_.out, step)) << step << printed_.out;
    EXPECT_EQ(planted(10).getsubscr(), 0u);
    EXPECT_EQ(planted(11).getsubscr(), 0u);
    EXPECT_EQ(held(kScrubbed), 0u);
    for (const Stream& s : scrubbed) EXPECT_EQ(openness(s.id), 0u) << s.id;
    EXPECT_EQ(planted(12).getsubscr(), kOther);
    EXPECT_EQ(planted(12).getstreamId(), 0x1234u);
    EXPECT_EQ(held(kOther), other.size());
    for (const Stream& s : other) EXPECT_EQ(openness(s.id), s.users << 1 | s.xtndr) << s.id;
    EXPECT_EQ(reg(kSm + kGrandUse), other.size());
  });
}

// Entries of every subscriber, user count, extender and group from a
// seeded generator: the sweep ends within the table, clears exactly the
// scrubbed subscriber's and leaves the counts of the others as they were.
TEST_F(C14SmmScrub, RandomEntriesOfEverySubscriberAreSweptWithinTheTable) {
  C14Boot::s_debug = 0;
  runGranting([&] {
    constexpr uint32_t kStreams = 0x800;
    layOut(kStreams);
    std::mt19937 random(182);
    std::vector<Stream> streams;
    for (uint32_t id = 0; id < kStreams; ++id) {
      if (random() % 3 != 0) continue;
      streams.push_back(
          {id, Subscr(random() % 256), uint32_t(random() % 3), uint32_t(random() % 2), uint32_t(random() % 8)});
      if (random() % 4 == 0) streams.back().subscr = kScrubbed;
    }
    plant(streams);
    std::vector<uint32_t> heldBefore(kCountedSubscribers);
    for (Subscr s = 0; s < kCountedSubscribers; ++s) heldBefore[s] = held(s);
    const uint32_t before = counters().commands;
    C14Acc acc(vi_);
    smm().scrubClean(&acc, kScrubbed);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_LE(counters().commands - before, kStreams + kStreams / 256 + 1) << "ids and reads";
    EXPECT_EQ(held(kScrubbed), 0u);
    for (Subscr s = 0; s < kCountedSubscribers; ++s) {
      if (s != kScrubbed) {
        EXPECT_EQ(held(s), heldBefore[s]) << s;
      }
    }
    for (const Stream& s : streams)
      EXPECT_EQ(openness(s.id), s.subscr == kScrubbed ? 0u : s.users << 1 | s.xtndr) << s.id;
  });
}

}  // namespace
}  // namespace duza::test
