// The DLE's part of a subscriber's scrub on the slice's model: the
// subscriber cut off, its Get-Object ring of tags probed, the barriers,
// the drain, every session context block of its released (those of others
// untouched), the registers restored; the skipped and half-enabled
// subscribers, the probe and barrier failures, the release's passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dle_on_model.h"
#include "dle_private_class_vregs.h"
#include "duza/system/c14acc.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

constexpr uint64_t kSubscrErrs = 0x203400000C;
constexpr uint64_t kSubscrTrig = 0x2034000010;
constexpr uint64_t kRev = hw::c14::kDleRevisionRegister;
// The log prints subscribers as two hex digits, so 5 shows as s05 and 61 as s3d. The number also
// places the subscriber's registers and its ring, 8192 bytes per subscriber.
constexpr Subscr kScrubbed = 5;

// Each test lays out the DLE's memory, plants session context blocks under chosen owners, runs the
// scrub steps and then compares the blocks, registers and log. The scrub in progress hangs on the
// shared engine's m_scrubp, so the steps after scrubStart take no subscriber and depend on the one
// it was given.
class C14DleScrub : public DleOnModel {
 protected:
  // The debug level is static and outlives a test, so it is put to 0 here. The expected lines with
  // "debug=0" rely on that.
  void SetUp() override {
    BootOnModel::SetUp();
    C14Boot::s_debug = 0;
    dleBytes_ = 2 << 20;
  }

  // Sessions come in units of 256k: 1 gives ids 0 to 262143, 3 gives ids up to 786431. Turning off
  // both memValid and ring makes a disabled subscriber, turning off the ring alone a half-enabled
  // one.
  void layOut(uint32_t sessions256k, bool memValid = true, bool ring = true, Subscr s = kScrubbed) {
    layOutDle(sessions256k, s, memValid, ring);
  }

  // The whole scrub of `s` as the complex runs it; the passes of the
  // release.
  uint32_t scrub(C14Acc* acc, Subscr s = kScrubbed) {
    // The order matters: the start cuts the subscriber off and sets m_scrubp, the barriers and the
    // drain come before blocks are released, and scrubSessDone ends the scrub with m_scrubp null
    // again.
    dle().scrubStart(acc, s);
    dle().scrubSdsBarrier(acc, true, true);
    // scrubDrain and scrubRelsSess do one step per call and return true when finished, so the
    // caller has to repeat them.
    while (!dle().scrubDrain(acc)) {
    }
    // Starts at 1 because the call that returns true never enters the loop body, yet is a pass as
    // well.
    uint32_t passes = 1;
    while (!dle().scrubRelsSess(acc)) ++passes;
    dle().scrubSessDone(acc);
    return passes;
  }
};

TEST_F(C14DleScrub, TheSuperSubscriberAndSubscriber62AreRefusedAnd61IsScrubbed) {
  // These are the nearest refused values on both sides of the accepted range, 1 to 61.
  for (const Subscr s : {Subscr(0), Subscr(62)}) {
    runGranting([&] {
      layOut(1);
      C14Acc acc(vi_);
      dle().scrubStart(&acc, s);
      EXPECT_TRUE(has(printed_.errors, "%Error: subscr == Subscr::SUPER || subscr > Subscr::MAXUSER-1\n"))
          << printed_.errors;
      // A refused start leaves no scrub in progress.
      EXPECT_EQ(dle().m_scrubp, nullptr);
    });
    forget();
    // Gives the next round the same level that SetUp gave the first, as the expected line below
    // prints debug=0.
    C14Boot::s_debug = 0;
  }
  runGranting([&] {
    layOut(1, true, true, 61);
    C14Acc acc(vi_);
    scrub(&acc, 61);
    EXPECT_EQ(printed_.errors, "");
    // The line describes the subscriber as found, before the ring is refilled: gorDepth=20 is what
    // the layout put there, not the scrub's own 1000 tags.
    EXPECT_TRUE(
        has(printed_.out, " DLE scrubStart(s3d, debug=0) has memValid=1, isMoving=0, gorEnabled=1, gorDepth=20\n"))
        << printed_.out;
  });
}

// A subscriber with open sessions: its blocks released (one from the SRP
// quietly, one from the TTE with its line, one stuck), another's kept; its
// memory invalid, its ring emptied and off.
TEST_F(C14DleScrub, ASubscribersBlocksAreReleasedAndAnothersKept) {
  runGranting([&] {
    layOut(1);
    // The last argument is the block's source chip, 6 for the SRP and 3 for the TTE. Blocks 10 and
    // 11 differ in nothing else, so the chip alone decides whether a line is printed.
    plant(10, kScrubbed, DleSc_ScbStateE::RXWAIT_SCAN, 6);
    plant(11, kScrubbed, DleSc_ScbStateE::RXWAIT_SCAN, 3);
    plant(12, kScrubbed, DleSc_ScbStateE::SENDQ_SCAN_N, 3);
    plant(13, kScrubbed + 1, DleSc_ScbStateE::SENDQ_SCAN_N, 3);
    // The last id of 256k sessions; a release that ended one block early would leave it owned.
    plant(262143, kScrubbed, DleSc_ScbStateE::OBJDONE, 3);
    C14Acc acc(vi_);
    // A pass covers 1024 blocks: 262144 / 1024 = 256 passes start a read, and each read is scanned
    // in the pass after it, which adds one more.
    EXPECT_EQ(scrub(&acc), 257u) << "256 reads, the last pass only scans";
    EXPECT_EQ(printed_.errors, "");
    // A released block belongs to subscriber 0, which is how the tests tell it from an owned one.
    for (const uint32_t id : {10u, 11u, 12u, 262143u}) EXPECT_EQ(planted(id).getsubscr(), 0u) << id;
    EXPECT_EQ(planted(13).getsubscr(), kScrubbed + 1u) << "another subscriber's block kept";
    EXPECT_EQ(planted(13).getstreamId(), 0x1234u);
    EXPECT_TRUE(has(printed_.out, "  DLE scrubRelsSess() found 4 SCBs for s05\n")) << printed_.out;
    // The space after the number keeps a longer id that begins with 10 from matching.
    EXPECT_FALSE(has(printed_.out, "sessId=10 ")) << "an SRP's block in RXWAIT is released quietly";
    EXPECT_TRUE(has(printed_.out,
                    "     * DLE scrubRelsSess(): sessId=11 is stuck in scb.scbState=RXWAIT_SCAN but "
                    "scb.sourceChip=TTE\n"))
        << printed_.out;
    EXPECT_TRUE(has(printed_.warnings,
                    "%Warning: DLE scrubRelsSess(): sessId=12 is stuck in scb.scbState=SENDQ_SCAN_N "
                    "(1 warns, max=10)\n\t"))
        << printed_.warnings;
    // Only block 12 counts as stuck. Block 11 gets a plain line in the output instead of a
    // warning, and stays out of this total although its line also says "stuck".
    EXPECT_TRUE(has(printed_.warnings, "%Warning: DLE scrubRelsSess() found 1 stuck SCBs out of 4 SCBs for s05\n"));
    // The memory entries are 8 bytes apart, with the valid flag in bit 31 of the first word.
    EXPECT_EQ(reg(kDleMemSubscr + 8 * kScrubbed) >> 31, 0u) << "the subscriber's memory stays invalid";
    EXPECT_EQ(reg(dleRingRegister(kScrubbed)), 0u) << "the ring off";
    EXPECT_EQ(dle().m_scrubp, nullptr);
    // gorDepth=999 follows from the start: the ring is refilled with 1000 tags and the probe takes
    // one.
    for (const char* step :
         {"DLE scrubSdsBarrier(s05, debug=0, doTte=1, doSrp=1)\n", " DLE scrubSessDone(s05, debug=0)\n",
          "  DLE scrubDrain(s05, debug=0) passes=0, drained=~0, gorDepth=999, haveBufs=1, "
          "nonEmptyWorkQs=0x0\n"})
      EXPECT_TRUE(has(printed_.out, step)) << step << "\n" << printed_.out;
  });
}

TEST_F(C14DleScrub, ADisabledSubscriberIsSkippedAndAHalfEnabledOneScrubbed) {
  runGranting([&] {
    layOut(1, false, false);
    // In this state a running scrub would warn of the block and release it, so an unchanged owner
    // shows that the release did not run.
    plant(3, kScrubbed, DleSc_ScbStateE::SENDQ_SCAN_N, 3);
    C14Acc acc(vi_);
    dle().scrubStart(&acc, kScrubbed);
    EXPECT_TRUE(has(printed_.warnings,
                    "%Warning: In Dle::scrubStart(), subscriber was not enabled; skipping DLE scrubbing.\n"));
    // The later steps may still be called after a skipped start. Each one returns at once and logs
    // that it was skipped, so a caller needs no special case.
    dle().scrubSdsBarrier(&acc, true, true);
    EXPECT_TRUE(dle().scrubDrain(&acc)) << "at once";
    EXPECT_TRUE(dle().scrubRelsSess(&acc)) << "at once";
    dle().scrubSessDone(&acc);
    EXPECT_TRUE(has(printed_.out, "doSrp=1)--SKIPPED\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, ") passes=0 --SKIPPED\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, " DLE scrubSessDone(s05, debug=0) --SKIPPED\n")) << printed_.out;
    EXPECT_EQ(planted(3).getsubscr(), kScrubbed) << "nothing released";
    EXPECT_EQ(printed_.errors, "");
  });
  forget();
  C14Boot::s_debug = 0;
  runGranting([&] {
    // Valid memory with the ring off is enough for a full scrub; the skip above had both off.
    layOut(1, true, false);
    plant(3, kScrubbed, DleSc_ScbStateE::OBJDONE, 3);
    C14Acc acc(vi_);
    scrub(&acc);
    EXPECT_TRUE(has(printed_.out, "     * In Dle::scrubStart(), subscriber was not fully enabled.\n")) << printed_.out;
    EXPECT_EQ(planted(3).getsubscr(), 0u) << "a full scrub";
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14DleScrub, TheRingIsRefilledWithItsCountAndTheProbeTakesItsLastEntry) {
  runGranting([&] {
    layOut(1);
    C14Acc acc(vi_);
    dle().scrubStart(&acc, kScrubbed);
    // The tag count sits from bit 10 up: 0x010F9C00 has 0xF9C00 >> 10 = 999 there, the 1000 tags
    // less the probe's one. Bit 24 is the payload limit that keeps the ring enabled.
    EXPECT_EQ(reg(dleRingRegister(kScrubbed)), 0x010F9C00u) << "newCount 1000";
    uint8_t* ring = hw::c14::c14_dle_memory(model_) + 8192 * kScrubbed;
    EXPECT_EQ(ose::get32(ring, 4 * 999), 0u) << "the probe took entry 999";
    // The slot just past the count keeps its tag, whose low half is its own index: 0x3E8 is 1000.
    // The probe compares this neighbour with entry 999, so it must not be touched.
    EXPECT_EQ(ose::get32(ring, 4 * 1000), 0x0D1E03E8u);
    dle().scrubReplaceGorTags(&acc, 1);
    // With a count of 1 the probe takes the only tag, entry 0, and the count field drops to 0
    // while the payload limit stays.
    EXPECT_EQ(reg(dleRingRegister(kScrubbed)), 0x01000000u) << "newCount 1";
    EXPECT_EQ(ose::get32(ring, 4 * 999), 0x0D1E03E7u) << "the tag taken before put back";
    EXPECT_EQ(ose::get32(ring, 0), 0u);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_TRUE(
        has(printed_.warnings, "%Warning: scrubReplaceGorTags(newCount=1) failed: depth=0, head=0, haveBufs=1\n"))
        << "a ring of one is never deeper than half of it\n"
        << printed_.warnings;
  });
}

TEST_F(C14DleScrub, AChipThatKeepsTheTagFailsTheProbe) {
  runGranting([&] {
    layOut(1);
    C14Acc acc(vi_);
    hw::c14::c14_inject(model_, 21, 0, true);  // the first GETOBJC carried out as nothing
    dle().scrubStart(&acc, kScrubbed);
    // Had the GETOBJC worked, entry 999 (0x3e7) would read 0. Here both entries still hold their
    // tags, and that is what the message shows.
    EXPECT_TRUE(has(printed_.errors, "%Error: Unexpected GOC tag[0x3e7]=0x0d1e03e7 or tag[0x3e8]=0x0d1e03e8\n"))
        << printed_.errors;
  });
}

TEST_F(C14DleScrub, TheBarrierTowardsTheTteChecksItsStatusAndTowardsTheSrpNot) {
  for (const bool tte : {true, false}) {
    runGranting([&] {
      layOut(1);
      C14Acc acc(vi_);
      dle().scrubStart(&acc, kScrubbed);
      // Injected after scrubStart has finished, so that the barrier is the step that meets the odd
      // status.
      hw::c14::c14_inject(model_, 19, 20, false);  // RPARSR with another status than INVALIDDFASTATE
      // Level 3 is enough for the line of the first WMUC; the scrub lines at level 0 do not name
      // the destination.
      C14Boot::s_debug = 3;
      dle().scrubSdsBarrier(&acc, tte, !tte);
      EXPECT_TRUE(has(printed_.out, tte ? "dest=TTE, WMUC #1...\n" : "dest=SRP, WMUC #1...\n")) << printed_.out;
      EXPECT_FALSE(has(printed_.out, "WMUC #2")) << "the second only at level 5";
      // The same status raises an error on the way to the TTE and passes without one on the way to
      // the SRP.
      EXPECT_EQ(has(printed_.errors, "Unexpected stat"), tte) << printed_.errors;
    });
    forget();
    C14Boot::s_debug = 0;
  }
}

TEST_F(C14DleScrub, ThreeTimes256kSessionsTake769Passes) {
  runGranting([&] {
    layOut(3);
    // 3 * 262144 = 786432 sessions, so this is the highest id.
    plant(786431, kScrubbed, DleSc_ScbStateE::OBJDONE, 3);
    plant(1, kScrubbed, DleSc_ScbStateE::OBJDONE, 3);  // 0 is the barriers' own
    C14Acc acc(vi_);
    dle().scrubStart(&acc, kScrubbed);
    dle().scrubSdsBarrier(&acc, true, true);
    while (!dle().scrubDrain(&acc)) {
    }
    uint32_t passes = 1;
    // The first pass is made by hand to look at the blocks between two passes; it is added back to
    // the count below.
    EXPECT_FALSE(dle().scrubRelsSess(&acc));
    EXPECT_EQ(planted(1).getsubscr(), kScrubbed) << "the first pass only reads";
    while (!dle().scrubRelsSess(&acc)) ++passes;
    // 786432 / 1024 = 768 passes with reads, and one more to scan the last of them.
    EXPECT_EQ(passes + 1, 769u);
    EXPECT_EQ(planted(786431).getsubscr(), 0u) << "the last block, scanned at the last pass";
    EXPECT_TRUE(has(printed_.out, "found 2 SCBs for s05")) << printed_.out;
    dle().scrubSessDone(&acc);
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14DleScrub, ElevenStuckBlocksGiveTenWarningsAndTheTotal) {
  runGranting([&] {
    layOut(1);
    for (uint32_t id = 100; id < 111; ++id) plant(id, kScrubbed, DleSc_ScbStateE::JOBWAIT_POLICY, 3);
    C14Acc acc(vi_);
    scrub(&acc);
    // Ids 100 to 110 are eleven blocks. The warning for each block stops at the tenth, while the
    // closing total still counts all eleven.
    EXPECT_EQ(count(printed_.warnings, "is stuck in scb.scbState=JOBWAIT_POLICY"), 10u) << printed_.warnings;
    EXPECT_TRUE(has(printed_.warnings, "(10 warns, max=10)")) << printed_.warnings;
    EXPECT_TRUE(has(printed_.warnings, "found 11 stuck SCBs out of 11 SCBs for s05\n")) << printed_.warnings;
  });
}

// The trigger register: below revision 0x213 neither read nor written; from
// it the scrub's own error is taken out of it and put back at the end.
TEST_F(C14DleScrub, TheTriggerRegisterIsLeftBelowRevision213AndRestoredFromIt) {
  // One revision just below the limit of 0x213 and one above it.
  for (const uint32_t rev : {0x212u, 0x219u}) {
    runGranting([&] {
      layOut(1);
      setReg(kRev, rev);
      setReg(kSubscrTrig, 0x10004001);
      C14Acc acc(vi_);
      // The log covers this one register's 4 bytes. Its count runs on through the scrub: 1 after
      // the start, 2 after the end.
      hw::c14::c14_log_writes(model_, kSubscrTrig, 4);
      dle().scrubStart(&acc, kScrubbed);
      uint64_t writes[hw::c14::kWriteLog];
      EXPECT_EQ(hw::c14::c14_logged_writes(model_, writes), rev < 0x213 ? 0u : 1u) << std::hex << rev;
      // From 0x213 the start clears bit 0x4000 and leaves the others: 0x10004001 becomes
      // 0x10000001.
      EXPECT_EQ(reg(kSubscrTrig), rev < 0x213 ? 0x10004001u : 0x10000001u) << std::hex << rev;
      dle().scrubSdsBarrier(&acc, true, true);
      while (!dle().scrubRelsSess(&acc)) {
      }
      // Set by hand, so that scrubSessDone has a non-fatal error to clear on both revisions.
      setReg(kSubscrErrs, 0x4000);  // what the probes cause
      dle().scrubSessDone(&acc);
      EXPECT_EQ(reg(kSubscrTrig), 0x10004001u) << std::hex << rev;
      EXPECT_EQ(hw::c14::c14_logged_writes(model_, writes), rev < 0x213 ? 0u : 2u) << std::hex << rev;
      EXPECT_TRUE(has(printed_.out, "Clearing all non-fatal errs since scrubbing polluted them")) << printed_.out;
    });
    forget();
    C14Boot::s_debug = 0;
  }
}

// Blocks of every state, source chip and subscriber from a seeded
// generator: the scrub ends and releases exactly the scrubbed subscriber's.
TEST_F(C14DleScrub, BlocksFromASeededGeneratorAreReleasedForTheirSubscriberOnly) {
  runGranting([&] {
    layOut(1);
    // A fixed seed makes a failure repeatable.
    std::mt19937 random(182);
    uint32_t mine = 0;
    std::vector<uint32_t> others;
    for (uint32_t i = 0; i < 300; ++i) {
      const uint32_t id = random() % 262144;
      // An id drawn twice is skipped: planting over the first block would change its owner after
      // it had been counted. So 300 is an upper limit on the blocks, not their number.
      if (planted(id).getsubscr() != 0) continue;
      // Owners run from 1 to 8. 0 is left out because it marks a block as free, which the check
      // above and the one at the end rely on.
      const auto s = Subscr(1 + random() % 8);
      plant(id, s, random() % 64, random() % 16);
      if (s == kScrubbed)
        ++mine;
      else
        others.push_back(id);
    }
    C14Acc acc(vi_);
    scrub(&acc);
    EXPECT_TRUE(has(printed_.out, "DLE scrubRelsSess() found " + std::to_string(mine) + " SCBs for s05\n"))
        << printed_.out;
    for (const uint32_t id : others) EXPECT_NE(planted(id).getsubscr(), 0u) << id;
    EXPECT_EQ(printed_.errors, "");
  });
}

// The resource line of a subscriber: its memory and its Get-Object ring,
// whose tags count 1024 for the full flag and whose payload limit tells
// whether it is enabled.
TEST_F(C14DleScrub, TheResourceLineCountsTheRingsTagsAndTellsWhetherItIsEnabled) {
  struct Case {
    uint32_t ring;
    const char* shown;
  };
  // The full flag is bit 20: the first word has it with a count field of 0 and must show 1024, not
  // 0. The second sets only bits 21 to 23, which make the ring neither full nor enabled. The third
  // counts 20 in the field from bit 10.
  const Case cases[] = {{0x01100000, "GOR tags=1024, gorEna=1\n"},
                        {0x00e00000, "GOR tags=0, gorEna=0\n"},
                        {0x01000000 | 20u << 10, "GOR tags=20, gorEna=1\n"}};
  run([&] {
    R_DleMemSubscr mem{};
    mem.setvalid(1);
    mem.setbase256k(4);
    for (const Case& c : cases) {
      // Cleared for each word, so that a match cannot come from the line of an earlier case.
      printed_.out.clear();
      const R_DleOfGetObjRings ring(c.ring);
      dle().logSubscrResrcs(kScrubbed, &mem, &ring);
      EXPECT_TRUE(has(printed_.out, "\ts05: val=1, as0Base=0x")) << printed_.out;
      EXPECT_TRUE(has(printed_.out, c.shown)) << std::hex << c.ring << "\n" << printed_.out;
    }
  });
}

}  // namespace
}  // namespace duza::test
