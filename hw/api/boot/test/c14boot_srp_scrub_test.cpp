// The SSL record processor after its boot on the slice's model: a
// subscriber's scrub (the session walks paced by its HSM contexts, what it
// still holds), the epilog's failed allocations and open CCBs, the capture
// dump, and the SSL statistics snapshots.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "boot_on_model.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14dump.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"
#include "srp_spec_class_vregs.h"

namespace duza::test {
namespace {

constexpr uint64_t kSrpMemory = 0x6000000000;
constexpr uint64_t kCcbs = kSrpMemory + 0x2000000;
constexpr uint64_t kHsm = 0x6F01100000;
constexpr uint64_t kTpd = 0x6F01200000;
constexpr uint64_t kSrpStats = 0x6F01004000;

struct PlantedCcb {
  uint32_t id;
  uint32_t subscriber;
  uint32_t state = CcbState::DATA;
  uint32_t source = 0x0A000001, destination = 0x0A000002;
  uint16_t sourcePort = 443, destinationPort = 50000;
  uint32_t tteDfa = C14SessionStatCode::ESTABLISHED, peDfa = C14SessionStatCode::ESTABLISHED;
};

class C14SrpScrub : public BootOnModel {
 protected:
  // CCBs for `ccbs` session ids at 32 MB into SRP memory, the region the
  // model's SRP knows by R_SrpCcbBase; the TCB count (the session ids in
  // use) as given; the handlers' limits high.
  void layOut(uint32_t ccbs, uint32_t sessionIds) {
    srp().ccb = {kCcbs, kCcbs + Address(128) * ccbs};
    setReg(0x6F01000028, uint32_t(kCcbs));
    C14Cfg::c14.tte.tcbCount = sessionIds;
    setReg(kHsm + 0xC, 0xFFFF);
    setReg(kTpd + 0xC, 0xFFFF);
  }
  static duza::C14BootSrp& srp() { return duza::C14Boot::c14.srp; }
  void plant(const PlantedCcb& c) {
    Ccb ccb{};
    ccb.setWord(0, c.subscriber << 24 | c.state << 20 | c.peDfa << 16 | c.tteDfa << 12);
    ccb.setWord(18, c.destination);
    ccb.setWord(19, c.source);
    ccb.setWord(20, uint32_t(c.destinationPort) << 16 | c.sourcePort);
    ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, kCcbs + 128 * uint64_t(c.id), ccb.bytes, Ccb::kBytes));
  }
  uint32_t ccbWord0(uint32_t id) const {
    uint8_t word[4];
    EXPECT_TRUE(hw::c14::c14_read_paged_memory(model_, kCcbs + 128 * uint64_t(id), word, 4));
    return ose::get32(word, 0);
  }
  void setHsmUse(Subscr s, uint32_t contexts) { setReg(kHsm + 0xC0000 + 16 * s, contexts); }
};

// The clean step walks the session ids twice, each walk stopping once the
// subscriber holds no HSM context (the model gives one back as it frees
// the CCB of the subscriber's session) or every id was sent its abort.
TEST_F(C14SrpScrub, TheWalksSendAbortsUntilTheSubscriberHoldsNoHsmContext) {
  struct Case {
    const char* name;
    uint32_t held;
    uint32_t openAt, openFor;  // a CCB open, and its subscriber
    uint32_t sessionIds;
    uint32_t aborts;
    uint32_t useReads;  // of the HSM handler's class use, one before each batch and one that ends a walk
  };
  const Case cases[] = {
      {"no HSM context", 0, 100, 5, 1000, 0, 2},
      {"freed in the first batch", 1, 100, 5, 1000, 256, 3},
      {"freed in the second batch", 1, 300, 5, 1000, 512, 4},
      {"never freed: another subscriber's CCB", 1, 100, 6, 300, 600, 6},
  };
  for (const Case& c : cases) {
    runGranting([&] {
      layOut(1024, c.sessionIds);
      plant({c.openAt, c.openFor});
      setHsmUse(5, c.held);
      C14Acc acc(vi_);
      C14Boot::s_debug = 3;
      const uint32_t before = counters().commands;
      srp().scrubClean(&acc, 5);
      EXPECT_EQ(counters().commands - before, 1 + c.aborts + c.useReads) << c.name << ": the WakeMeUp, aborts, reads";
      EXPECT_EQ(count(printed_.out, "     * Sessions scrubbed.\n"), c.aborts == 0     ? 0u
                                                                    : c.aborts == 600 ? 2u
                                                                                      : 1u)
          << c.name;
      if (c.aborts != 0) {
        EXPECT_TRUE(has(printed_.out, "     * Sessions to scrub = 1 start @ 0\n")) << printed_.out;
      }
      EXPECT_EQ(ccbWord0(c.openAt) >> 20 & 0xF, c.openFor == 5 && c.held != 0 ? 0u : uint32_t(CcbState::DATA))
          << c.name;
      EXPECT_TRUE(has(printed_.out, " Scrub Clean Srp s05\n"));
      EXPECT_EQ(printed_.errors, "");
    });
    forget();
  }
}

TEST_F(C14SrpScrub, TheDoneStepWarnsOfWhatTheSubscriberStillHolds) {
  runGranting([&] {
    C14Acc acc(vi_);
    setReg(kTpd + 0xC0000 + 16 * 5 + 4, 3);
    setHsmUse(5, 2);
    setHsmUse(6, 9);
    srp().scrubDone(&acc, 5);
    EXPECT_TRUE(has(printed_.warnings, "%Warning: SrpTbm buffers still outstanding 3\n")) << printed_.warnings;
    EXPECT_TRUE(has(printed_.warnings, "%Warning: SrpHsm buffers still outstanding 2\n")) << printed_.warnings;
    printed_.warnings.clear();
    srp().scrubDone(&acc, 7);
    EXPECT_EQ(printed_.warnings, "");
  });
}

TEST_F(C14SrpScrub, WithoutBuffersOrWithoutTheChipTheStepsDoNothing) {
  runGranting([&] {
    layOut(1024, 1000);
    setHsmUse(5, 1);
    C14Acc acc(vi_);
    C14Cfg::c14.noTteSmmBufs = 1;
    uint32_t before = counters().commands;
    srp().scrubClean(&acc, 5);
    srp().scrubDone(&acc, 5);
    EXPECT_EQ(counters().commands, before);
    C14Cfg::c14.noTteSmmBufs = 0;
    srp().setAbsent();
    srp().scrubIsolate(&acc, 5);
    srp().scrubClean(&acc, 5);
    srp().scrubDone(&acc, 5);
    srp().epilog(&acc);
    EXPECT_EQ(counters().commands, before);
    EXPECT_EQ(count(printed_.out, "  Chip is null\n"), 4u) << printed_.out;
  });
}

// The epilog: the handlers' failed allocations unless "ignoreExh", then
// every open CCB of each read of 256 until one brought the warnings to 50
// (session id 0's CCB is no session's).
TEST_F(C14SrpScrub, TheEpilogReportsFailedAllocationsAndTheOpenCcbs) {
  for (const bool ignoreExh : {false, true}) {
    keys_ = ignoreExh ? "ignoreExh \"1\"\n" : "";
    runGranting([&] {
      layOut(10001, 10000);
      setReg(kTpd + 0x8, 12);
      setReg(kHsm + 0x8, 0x10);
      plant({0, 5});
      for (uint32_t i = 0; i < 60; ++i) plant({1 + 100 * i, 5});
      plant({301, 7, CcbState::CONTROL, 0x0A000001, 0x0A000002, 443, 50000});
      C14Acc acc(vi_);
      C14Boot::s_debug = 2;
      srp().epilog(&acc);
      const std::string& warnings = printed_.warnings;
      EXPECT_EQ(has(warnings, "%Warning: SRP TPD buffer manager had 12 (0xc) failed allocation attempts!\n"),
                !ignoreExh)
          << warnings;
      EXPECT_EQ(has(warnings, "%Warning: SRP HiFN session manager (HSM) had 16 (0x10) failed allocation attempts!\n"),
                !ignoreExh);
      // The 50th open CCB is id 4901, in the read of ids 4865 to 5120,
      // which holds 5001 and 5101 as well.
      EXPECT_EQ(count(warnings, ") is open on subscr "), 52u) << warnings;
      EXPECT_TRUE(has(warnings, "Session 5101 ")) << warnings;
      EXPECT_FALSE(has(warnings, "Session 5201 ")) << warnings;
      EXPECT_FALSE(has(warnings, "Session 0 ")) << warnings;
      EXPECT_TRUE(has(warnings,
                      "%Warning: Session 301 (0x12d) is open on subscr s07!  CCB state is CONTROL; TTE-DFA state is "
                      "ESTABLISHED; PE-DFA state is ESTABLISHED; Src=10.0.0.1:443; Dest=10.0.0.2:50000...\n"))
          << warnings;
      EXPECT_TRUE(
          has(printed_.out, "  Checking for active CCBs:  10000 CCBs total; address range (6002000000-6002138880)\n"))
          << printed_.out;
      EXPECT_EQ(printed_.errors, "");
    });
    forget();
  }
}

TEST_F(C14SrpScrub, AReadPastTheCcbRegionsEndIsASliceError) {
  runGranting([&] {
    layOut(1024, 1000);
    srp().ccb.end = srp().ccb.base;  // below its first session's CCB
    C14Acc acc(vi_);
    srp().epilog(&acc);
    EXPECT_TRUE(has(printed_.errors, "%Error: Reading past the end of CCB memory (addr=6002000080, bytes=32768)!\n"))
        << printed_.errors;
  });
}

// CCBs of every state, subscriber and address from a seeded generator in
// a region of no whole number of reads: the walk ends at the region's end
// and the warnings stay bounded.
TEST_F(C14SrpScrub, ARandomRegionIsWalkedToItsEndWithBoundedWarnings) {
  const unsigned seed = 183;
  runGranting([&] {
    layOut(301, 300);
    std::mt19937 random(seed);
    size_t open = 0;
    for (uint32_t id = 0; id < 340; ++id) {
      const PlantedCcb c{id,
                         uint32_t(random() & 0xFF),
                         uint32_t(random() & 0xF),
                         uint32_t(random()),
                         uint32_t(random()),
                         uint16_t(random()),
                         uint16_t(random()),
                         uint32_t(random() & 0xF),
                         uint32_t(random() & 0xF)};
      plant(c);
      if (c.state != 0 && id >= 1 && id < 301) ++open;
    }
    C14Acc acc(vi_);
    srp().epilog(&acc);
    const size_t warned = count(printed_.warnings, ") is open on subscr ");
    EXPECT_EQ(warned, open < 50 ? open : warned) << "seed " << seed;
    EXPECT_LE(warned, 50u + 255u);
    EXPECT_FALSE(has(printed_.warnings, "Session 301 ")) << "beyond the region";
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14SrpScrub, TheStatisticsSnapshotsBracketAMeasurement) {
  runGranting([&] {
    C14Acc acc(vi_);
    constexpr Address kArea = kSrpMemory + 0x1000000;
    srp().stats = kArea;
    setReg(kSrpStats, 0x11);
    setReg(kSrpStats + 4092, 0x22);
    srp().sslPerfStart(&acc);
    uint8_t word[4];
    ASSERT_TRUE(hw::c14::c14_read_paged_memory(model_, kArea + 4092, word, 4));
    EXPECT_EQ(ose::get32(word, 0), 0x22u);
    EXPECT_TRUE(has(printed_.out, " **** sslPerfStart @0x6001000000\n")) << printed_.out;
    setReg(kSrpStats + 4092, 0x33);
    srp().sslPerfStop(&acc);
    ASSERT_TRUE(hw::c14::c14_read_paged_memory(model_, kArea + 4096 + 4092, word, 4));
    EXPECT_EQ(ose::get32(word, 0), 0x33u);
    EXPECT_TRUE(has(printed_.out, " **** sslPerfStop @0x6001001000\n")) << printed_.out;
    setReg(kSrpStats + 4092, 0x44);
    const uint32_t before = counters().commands;
    srp().sslPerfStop(&acc);
    EXPECT_EQ(counters().commands, before) << "nothing copied";
    EXPECT_TRUE(has(printed_.out, " **** sslPerfStop has already been called\n")) << printed_.out;
    C14Cfg::c14.noTteSmmBufs = 1;
    printed_.out.clear();
    srp().sslPerfStart(&acc);
    EXPECT_EQ(counters().commands, before);
    EXPECT_EQ(printed_.out, "");
    EXPECT_EQ(printed_.errors, "");
  });
}

// A capture dump: at level 4 the whole SRP memory (here beside the CCBs)
// and no CCB one by one; at level 1 the statistics area and each open CCB.
TEST_F(C14SrpScrub, TheCaptureDumpTakesTheOpenCcbsOrTheWholeMemory) {
  for (const uint32_t level : {1u, 4u}) {
    runGranting([&] {
      layOut(1024, 1000);
      srp().memory.emplace("SrpRam", kSrpMemory, Address(1) << 20);
      srp().stats = kSrpMemory + 0x1000;
      const std::string inMemory("\x5E\x5E\x10\x01", 4);
      ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, kSrpMemory + 0x1000, inMemory.data(), 4));
      plant({7, 5, CcbState::DATA, 0x7E57CAFE});
      plant({8, 5, 0, 0x0BADBEEF});
      C14Acc acc(vi_);
      DumpSink sink;
      {
        C14DumpReadVi reader(vi_, &sink, level);
        srp().captureDump(&acc, &reader);
        reader.close();
      }
      EXPECT_TRUE(has(sink.text, inMemory)) << level;
      EXPECT_EQ(has(sink.text, std::string("\x7E\x57\xCA\xFE", 4)), level == 1) << level;
      EXPECT_FALSE(has(sink.text, std::string("\x0B\xAD\xBE\xEF", 4))) << level;
      EXPECT_TRUE(has(printed_.out, " CaptureDump Srp\n"));
      EXPECT_EQ(printed_.errors, "");
    });
    forget();
  }
}

}  // namespace
}  // namespace duza::test
