// The TCP termination engine after its boot on the slice's model: a
// subscriber's scrub (templates, the glob's abort and release polls, the
// TCBs left), the epilog's waits and its report of the TCBs still in use,
// the capture dump, and the TCP performance snapshots.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "boot_on_model.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14dump.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "tte_spec_class_vregs.h"

namespace duza::test {
namespace {

constexpr uint64_t kTteMemory = 0x3000000000;
constexpr uint64_t kTbh = 0x3F44100000;
constexpr uint64_t kStats = 0x3F44410000;
constexpr uint64_t kTemplateBaseAddr = 0x3F44500004;
constexpr uint64_t kFabricState = 0x3F44500000;
constexpr uint32_t kTotalTcbs = 131072;

// A TCB as the engine holds it: its state, subscriber and addresses.
struct PlantedTcb {
  uint32_t id;
  uint32_t subscriber;
  bool valid;
  uint32_t source = 0x0A000001, destination = 0x0A000002;
  uint16_t sourcePort = 80, destinationPort = 1024;
  uint32_t tcpState = TcpConnState::ESTABLISHED, dfaState = C14SessionStatCode::ESTABLISHED;
};

class C14TteScrub : public BootOnModel {
 protected:
  // The TCBs of 131,072 from the memory's start, the 4096 templates the
  // topmost; the TCB handler's limit high enough for any use planted.
  void layOut() {
    C14Cfg::c14.tte.numTcbs = 4096;
    tte().layOutTcbs(duza::C14BootTte::kMemory, kTotalTcbs, C14Cfg::c14.tte);
    setReg(kTbh + 0xC, 0xFFFF);
  }
  static duza::C14BootTte& tte() { return duza::C14Boot::c14.tte; }
  uint32_t firstTemplate() const { return uint32_t((tte().templateBase - kTteMemory) / 256); }

  void plant(const PlantedTcb& t) {
    Tcb tcb{};
    tcb.setWord(0, t.tcpState << 24 | t.dfaState << 20);
    tcb.setWord(7, (t.valid ? 0x100u : 0) | t.subscriber);
    tcb.setWord(37, t.source);
    tcb.setWord(38, t.destination);
    tcb.setWord(39, uint32_t(t.sourcePort) << 16 | t.destinationPort);
    ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, kTteMemory + 256 * uint64_t(t.id), tcb.bytes, Tcb::kBytes));
  }
  uint32_t tqWord(uint32_t id) const {
    uint8_t word[4];
    EXPECT_TRUE(hw::c14::c14_read_paged_memory(model_, kTteMemory + 256 * uint64_t(id) + 28, word, 4));
    return ose::get32(word, 0);
  }
  uint32_t memWord(uint64_t address) const {
    uint8_t word[4];
    EXPECT_TRUE(hw::c14::c14_read_paged_memory(model_, address, word, 4));
    return ose::get32(word, 0);
  }
  void setInUse(uint32_t tcbs) { setReg(kTbh + 0x18, tcbs); }
  static uint64_t nowMs() {
    ose::OSTICK micros = 0;
    return ose::get_systime(&micros);
  }
};

TEST_F(C14TteScrub, TheIsolationInvalidatesOnlyTheSubscribersValidTemplates) {
  runGranting([&] {
    layOut();
    C14Acc acc(vi_);
    C14Boot::s_debug = 3;
    const uint32_t first = firstTemplate();
    plant({first, 5, true});
    plant({first + 3, 6, true});
    plant({first + 7, 5, false});
    plant({first + 4095, 5, true});
    plant({first - 1, 5, true});  // a TCB below the templates
    // The cache's first 128 templates flushed, the templates' 1 MB read (in
    // the accessor's 2 KB pieces), a write per one of the subscriber's.
    uint32_t before = counters().commands;
    tte().scrubIsolate(&acc, 5);
    EXPECT_EQ(counters().commands - before, 128u + 512 + 2);
    EXPECT_EQ(tqWord(first), 0x005u);
    EXPECT_EQ(tqWord(first + 4095), 0x005u);
    EXPECT_EQ(tqWord(first + 3), 0x106u);
    EXPECT_EQ(tqWord(first - 1), 0x105u);
    EXPECT_TRUE(has(printed_.out, " TTE scrubIsolate(s05)\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "Scrubbed 2 TCB template(s)\n")) << printed_.out;
    before = counters().commands;
    tte().scrubIsolate(&acc, 9);
    EXPECT_EQ(counters().commands - before, 128u + 512) << "no template of its: no write";
    EXPECT_TRUE(has(printed_.out, "Scrubbed 0 TCB template(s)\n")) << printed_.out;
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14TteScrub, TheAbortAndTheReleasePollUntilTheEngineAnswers) {
  struct Case {
    uint32_t abortPolls, releasePolls;
    int allReleased;
    uint32_t abortGlobs;    // the start and the polls
    uint64_t abortMs;       // the start's 300 ms and 50 ms a poll held back
    uint32_t releaseGlobs;  // of the release step run after
  };
  const Case cases[] = {
      {0, 0, 1, 2, 300, 2},
      {3, 0, 1, 5, 450, 2},
      {0, 2, 0, 2, 300, 4},
      {1, 1, 0, 3, 350, 3},
  };
  for (const Case& c : cases) {
    runGranting([&] {
      C14Acc acc(vi_);
      hw::c14::c14_set_glob_polls(model_, c.abortPolls, c.releasePolls);
      uint32_t before = counters().commands;
      uint64_t started = nowMs();
      EXPECT_EQ(tte().scrubAbort(&acc, 5), c.allReleased) << c.abortPolls << "/" << c.releasePolls;
      EXPECT_EQ(counters().commands - before, c.abortGlobs);
      EXPECT_GE(nowMs() - started, c.abortMs);
      before = counters().commands;
      started = nowMs();
      tte().scrubRelease(&acc, 5);
      EXPECT_EQ(counters().commands - before, c.releaseGlobs) << c.abortPolls << "/" << c.releasePolls;
      EXPECT_GE(nowMs() - started, 300u + 50u * (c.releaseGlobs - 2));
      EXPECT_EQ(printed_.errors, "");
    });
    forget();
  }
}

// A GLOBR of another status, or a return of another code (an AccessTcb
// return, 49) in its place, is the accessor's slice error of each.
TEST_F(C14TteScrub, TheGlobsAnswerIsChecked) {
  constexpr uint32_t kGlobCode = 10;
  struct Case {
    const char* error;
    uint32_t status, code;
  };
  const Case cases[] = {{"Unexpected stat ", 7, 0}, {"Unexpected cmd ", 0, 49}};
  for (const Case& c : cases) {
    runGranting([&] {
      C14Acc acc(vi_);
      if (c.code != 0)
        hw::c14::c14_inject_return_code(model_, kGlobCode, c.code);
      else
        hw::c14::c14_inject(model_, kGlobCode, c.status, false);
      tte().scrubAbort(&acc, 5);
      EXPECT_TRUE(has(printed_.errors, c.error)) << c.error << "\n" << printed_.errors;
    });
    forget();
  }
}

TEST_F(C14TteScrub, TheDoneStepWarnsOfTheTcbsTheSubscriberStillHolds) {
  for (const uint32_t held : {0u, 3u}) {
    runGranting([&] {
      C14Acc acc(vi_);
      setReg(kTbh + 0xC0000 + 16 * 5 + 8, held);
      setReg(kTbh + 0xC0000 + 16 * 6, 7);  // another subscriber's
      tte().scrubDone(&acc, 5);
      EXPECT_EQ(has(printed_.warnings, "%Warning: TteTbm buffers still outstanding 3\n"), held != 0)
          << printed_.warnings;
      EXPECT_EQ(has(printed_.warnings, "outstanding"), held != 0) << printed_.warnings;
    });
    forget();
  }
}

TEST_F(C14TteScrub, WithoutBuffersTheScrubAndTheStatisticsDoNothing) {
  runGranting([&] {
    layOut();
    C14Acc acc(vi_);
    C14Cfg::c14.noTteSmmBufs = 1;
    setReg(kTemplateBaseAddr, 0x0BF00000);
    const uint32_t before = counters().commands;
    EXPECT_EQ(tte().scrubAbort(&acc, 5), 1);
    tte().scrubRelease(&acc, 5);
    tte().scrubDone(&acc, 5);
    EXPECT_EQ(tte().tcpPerfAdrs(&acc), 0x3000000000u);
    tte().tcpPerfStart(&acc);
    tte().tcpPerfStop(&acc);
    tte().tcpStatCopy(&acc, 0x3000001000);
    tte().tcpPrintStats(&acc, kStats);
    tte().epilog(&acc);
    EXPECT_EQ(counters().commands, before);
    EXPECT_FALSE(has(printed_.out, "****")) << printed_.out;
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14TteScrub, ThePerformanceAreaLiesBelowTheTemplatesAndTheStopTakesOneSnapshot) {
  runGranting([&] {
    C14Acc acc(vi_);
    setReg(kTemplateBaseAddr, 0x0BF00000);
    EXPECT_EQ(tte().tcpPerfAdrs(&acc), 0x300BEFFE80u);
    constexpr uint64_t kP = 0x300BEFFE80;
    setReg(kStats, 7);
    setReg(kStats + 124, 0x1234);
    setReg(0x3F4450001C, 1000);  // R_TteUsecTimer
    tte().tcpPerfStart(&acc);
    EXPECT_EQ(memWord(kP), 7u);
    EXPECT_EQ(memWord(kP + 124), 0x1234u);
    EXPECT_EQ(memWord(kP - 4), 1000u);
    EXPECT_TRUE(has(printed_.out, " **** tcpPerfStart @0x300beffe80\n")) << printed_.out;
    setReg(kStats, 9);
    setReg(0x3F4450001C, 2000);
    tte().tcpPerfStop(&acc);
    EXPECT_EQ(memWord(kP + 256), 9u);
    EXPECT_EQ(memWord(kP + 252), 2000u);
    EXPECT_EQ(memWord(kP), 7u) << "the start's snapshot kept";
    EXPECT_TRUE(has(printed_.out, " **** tcpPerfStop @0x300befff80\n")) << printed_.out;
    setReg(kStats, 11);
    tte().tcpPerfStop(&acc);
    EXPECT_EQ(memWord(kP + 256), 9u) << "nothing copied again";
    EXPECT_TRUE(has(printed_.out, " **** tcpPerfStop has already been called\n")) << printed_.out;
    EXPECT_EQ(printed_.errors, "");
  });
}

// The epilog's waits on the kernel's clock: twice 10 s while TCBs are in
// use, 10 s more after the disconnection; the TCBs still in use reported
// one by one, a chunk of 128 always to its end, none after the chunk that
// brought the count down to 0.
TEST_F(C14TteScrub, TheEpilogWaitsForTheConnectionsAndReportsThoseLeft) {
  struct Case {
    const char* name;
    uint32_t inUse;
    uint32_t closeAfterMs;  // 0: they never close
    uint32_t waitLines;
    uint64_t waitedMs;
    size_t reported;
  };
  const Case cases[] = {
      {"none in use", 0, 0, 0, 0, 0},
      {"300 that never close", 300, 0, 3, 30000, 4},
      {"300 closing after 15 s", 300, 15000, 2, 20000, 0},
      {"2 in use, 3 in the first chunk", 2, 0, 3, 30000, 3},
  };
  for (const Case& c : cases) {
    runGranting([&] {
      layOut();
      C14Acc acc(vi_);
      C14Boot::s_debug = 1;
      setReg(kFabricState, 3);
      plant({1, 5, true, 0x0A000001, 0x0A000063, 80, 40000});
      plant({2, 6, true});
      plant({127, 6, true});
      plant({128, 7, true});
      plant({300, 8, false});
      if (c.closeAfterMs != 0)
        hw::c14::c14_set_timed_word(model_, kTbh + 0x18, c.inUse, 0, c.closeAfterMs * 1000);
      else
        setInUse(c.inUse);
      const uint64_t started = nowMs();
      tte().epilog(&acc);
      const uint64_t waited = nowMs() - started;
      const std::string& out = printed_.out;
      EXPECT_EQ(count(out, "connections in flight to close normally"), c.waitLines) << c.name << "\n" << out;
      EXPECT_GE(waited, c.waitedMs) << c.name;
      EXPECT_LT(waited, c.waitedMs + 5000) << c.name;
      EXPECT_TRUE(has(out, " Epilog Tte: Disconnecting from the RNP Fabric\n")) << c.name;
      EXPECT_EQ(reg(kFabricState) & 1, 0u) << c.name;
      EXPECT_TRUE(has(out, " **** Stat Counters : 0x3f44410000\n")) << c.name << "\n" << out;
      EXPECT_EQ(count(printed_.warnings, "...[Epilog Tte] SessId="), c.reported) << c.name << "\n" << printed_.warnings;
      if (c.reported != 0) {
        EXPECT_TRUE(has(printed_.warnings,
                        "%Warning: ...[Epilog Tte] SessId=1: sub5!  tcpState=ESTABLISHED, dfaState=ESTABLISHED; "
                        "Src=10.0.0.1:80; Dest=10.0.0.99:40000\n"))
            << printed_.warnings;
      }
      EXPECT_EQ(printed_.errors, "");
    });
    forget();
  }
}

TEST_F(C14TteScrub, TheEpilogsKeysLeaveTheFabricAndTheTcbsAlone) {
  keys_ = "epilogDisconnect \"0\"\nepilogFlushTcbs \"0\"\n";
  runGranting([&] {
    layOut();
    C14Acc acc(vi_);
    C14Boot::s_debug = 1;
    setReg(kFabricState, 3);
    plant({1, 5, true});
    setInUse(1);
    tte().epilog(&acc);
    EXPECT_TRUE(has(printed_.out, " Epilog Tte: Not Disconnecting from the RNP Fabric\n")) << printed_.out;
    EXPECT_EQ(reg(kFabricState), 3u);
    EXPECT_FALSE(has(printed_.warnings, "[Epilog Tte]")) << printed_.warnings;
  });
}

// TCBs of every state, subscriber and address from a seeded generator, in
// a region whose TCB count is no multiple of the chunk: the walk ends at
// the region's end and reports each valid one once.
TEST_F(C14TteScrub, ARandomRegionIsWalkedToItsEndOnly) {
  const unsigned seed = 183;
  runGranting([&] {
    layOut();
    C14Acc acc(vi_);
    C14Boot::s_debug = 0;
    tte().tcbCount = 300;
    std::mt19937 random(seed);
    size_t valid = 0;
    for (uint32_t id = 0; id < 340; ++id) {
      PlantedTcb t{id,
                   uint32_t(random() & 0xFF),
                   (random() & 1) != 0,
                   uint32_t(random()),
                   uint32_t(random()),
                   uint16_t(random()),
                   uint16_t(random()),
                   uint32_t(random() & 0x3F),
                   uint32_t(random() & 0xF)};
      plant(t);
      if (t.valid && id < 300) ++valid;
    }
    setInUse(100000);
    tte().epilog(&acc);
    EXPECT_EQ(count(printed_.warnings, "...[Epilog Tte] SessId="), valid) << "seed " << seed;
    EXPECT_FALSE(has(printed_.warnings, "SessId=300:")) << "beyond the region";
    EXPECT_EQ(printed_.errors, "");
  });
}

// A capture dump: at level 4 the whole TTE memory and no TCB one by one;
// otherwise each valid TCB and the performance area.
TEST_F(C14TteScrub, TheCaptureDumpTakesTheValidTcbsOrTheWholeMemory) {
  for (const uint32_t level : {1u, 4u}) {
    runGranting([&] {
      layOut();
      C14Acc acc(vi_);
      duza::C14BootTte& t = tte();
      t.memory.emplace("TteRam", duza::C14BootTte::kMemory, Address(4) << 20);
      t.tcbCount = 1000;
      setReg(kTemplateBaseAddr, 0x00100000);
      plant({3, 5, true, 0x7E57CAFE});
      plant({4, 5, false, 0x0BADBEEF});
      DumpSink sink;
      {
        C14DumpReadVi reader(vi_, &sink, level);
        t.captureDump(&acc, &reader);
        reader.close();
      }
      EXPECT_TRUE(has(sink.text, std::string("\x7E\x57\xCA\xFE", 4))) << level;
      EXPECT_EQ(has(sink.text, std::string("\x0B\xAD\xBE\xEF", 4)), level == 4) << level;
      EXPECT_TRUE(has(printed_.out, " CaptureDump Tte\n"));
      EXPECT_EQ(printed_.errors, "");
    });
    forget();
  }
}

}  // namespace
}  // namespace duza::test
