// C14M from its entry on the standalone kernel: its arguments and start
// reasons, its configuration keys, its loop's handling of signals no map
// takes and of signals from the wrong sender, and its escalation of fatal
// errors to the local system monitor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/util/util_line.h"

namespace duza::c14m {
namespace {

using test::C14mWorld;
using test::LsmReport;

bool has(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& t : texts)
    if (t.find(text) != std::string::npos) return true;
  return false;
}

TEST(C14mProcess, StartedByTheMonitorWithReasonZeroBootsAndReportsItselfUp) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.startByLsm();
    const std::vector<std::string> texts = world.texts_until(c14m_boot_done);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Started by local system monitor - reason=0");
    EXPECT_EQ(texts.back(), "Booting completed");
    EXPECT_TRUE(has(texts, "C14M booting, transitioning to pre phase=1"));
    EXPECT_TRUE(has(texts, "C14M booting, transitioning to pre phase=4"));
    const LsmReport up = world.lsmReport();
    EXPECT_EQ(up.from, world.c14m());
    EXPECT_EQ(up.word, 0u);
    EXPECT_EQ(up.status, appmgr::LSM_STATUS_UP);
    EXPECT_EQ(c14mprocGlobalData.mainLoop.initState, 7u);
    EXPECT_EQ(gC14MgrData.state, uint32_t(C14MGR_UP));
    EXPECT_EQ(C14MgrFrameWork::initStatusWord(), 0x7FFFFu) << "every closure came";
    EXPECT_TRUE(c14mprocGlobalData.mainLoop.startedByLsm);
    EXPECT_NE(c14mprocGlobalData.emHandle, 0u);
    EXPECT_EQ(gC14MgrData.taskPid, world.c14m());
    EXPECT_EQ(world.sys().triggers(), 0u);
  });
}

// Not started by the monitor (argument 4 other than 1, or no number): the
// start reason is not looked at, and no up report goes.
TEST(C14mProcess, AnotherStarterIsNotAskedAboutTheReasonAndGetsNoUpReport) {
  for (const char* word : {"2", "x1", "", "01x"}) {
    SCOPED_TRACE(word);
    C14mWorld::run({}, [&](C14mWorld& world) {
      world.start(3, {word});
      const std::vector<std::string> texts = world.texts_until(c14m_boot_done);
      ASSERT_FALSE(texts.empty());
      EXPECT_FALSE(has(texts, "Started by local system monitor")) << texts.front();
      EXPECT_EQ(texts.back(), "Booting completed");
      EXPECT_EQ(world.lsmReport(100).from, 0u);
      EXPECT_FALSE(c14mprocGlobalData.mainLoop.startedByLsm);
    });
  }
}

// The monitor starts only first starts: any other reason is its event, then
// the slice is fatal (the monitor asked for a card reset).
TEST(C14mProcess, StartedByTheMonitorAgainTheSliceIsFatal) {
  struct Case {
    uint32_t reason;
    const char* event;
  };
  const Case cases[] = {
      {1, "Restarted by local system monitor, module must be reset - start reason=1"},
      {2, "Restarted by local system monitor, module must be reset - start reason=2"},
      {3, "Started by local system monitor unknown reason code, module must be reset - start reason=3"},
      {77, "Started by local system monitor unknown reason code, module must be reset - start reason=77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    C14mWorld::run({}, [&](C14mWorld& world) {
      world.start(c.reason, {"1"});
      const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal);
      ASSERT_EQ(texts.size(), 3u);
      EXPECT_EQ(texts[0], "Started by local system monitor - reason=" + std::to_string(c.reason));
      EXPECT_EQ(texts[1], c.event);
      EXPECT_EQ(texts[2],
                "Detected an error, function card reset required, extra msg=Sent C14M detected a fatal error, sent "
                "failure signal sent to local system monitor");
      const LsmReport report = world.lsmReport();
      EXPECT_EQ(report.from, world.c14m());
      EXPECT_EQ(report.status, appmgr::LSM_STATUS_RESET_CARD);
      EXPECT_TRUE(world.stopped());
      EXPECT_EQ(world.sys().triggers(), 1u) << "the capture keeps the engines' state";
    });
  }
}

TEST(C14mProcess, FewerThanFiveArgumentsStopTheSlice) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.start(0, {});
    const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("Internal application error detected - Too few args provided to C14m by LSM, stopping "
                             "process (c14mProc.cpp(",
                             0),
              0u)
        << texts[0];
    EXPECT_EQ(world.lsmReport().status, appmgr::LSM_STATUS_RESET_CARD);
    EXPECT_TRUE(world.stopped());
  });
}

TEST(C14mProcess, TheKeysSetTheLevelsAndFlags) {
  struct Case {
    std::string keys;
    int32_t globalDebug;
    int32_t frameworkDebug;
    bool scrubSubscriber;
    uint32_t useDle;
    uint32_t statPollTimeout;
    std::vector<std::string> printed;     // lines in the debug print
    std::vector<std::string> notPrinted;  // texts that must not be there
  };
  const std::string scrubTrue = "C14M: Did not find C14M_SCRUB_SUB in cfgUtil, setting scrub subscriber to TRUE";
  const Case cases[] = {
      {"", 0, 0, true, 0, 30, {scrubTrue}, {"Found cfgUtil"}},
      {"C14M_SCRUB_SUB \"0\"\n",
       0,
       0,
       false,
       0,
       30,
       {"C14M: Found zero C14M_SCRUB_SUB in cfgUtil, setting scrub subscriber to FALSE"},
       {}},
      {"C14M_SCRUB_SUB \"1f\"\nuseDle \"1\"\nstatPollTimeout \"0x2d\"\n",
       0,
       0,
       true,
       1,
       45,
       {"C14M: Found nonzero C14M_SCRUB_SUB in cfgUtil, setting scrub subscriber to TRUE"},
       {}},
      {"C14M_C14MGR_DEBUG \"ffffffff\"\nC14M_GLOBAL_DEBUG \"ffffffff\"\n",
       -1,
       -1,
       true,
       0,
       30,
       {},
       {"Found cfgUtil", "C14M_SCRUB_SUB"}},
      {"C14M_C14MGR_DEBUG \"3\"\nC14M_GLOBAL_DEBUG \"1a\"\n",
       0x1a,
       3,
       true,
       0,
       30,
       {"C14M: Found cfgUtil, setting global debug level=1a", "C14M: Found cfgUtil, setting C14M_C14MGR_DEBUG=3",
        "Start pre-phase 1 init"},
       {}},
      // Texts that are no number of the key's base: said, and not used.
      {"C14M_C14MGR_DEBUG \"zz\"\nC14M_SCRUB_SUB \"0q\"\nuseDle \"1x\"\n",
       0,
       0,
       true,
       0,
       30,
       {"C14M: cfgUtil key C14M_C14MGR_DEBUG is no hexadecimal number (zz): not used",
        "C14M: cfgUtil key C14M_SCRUB_SUB is no hexadecimal number (0q): not used",
        "C14M: cfgUtil key useDle is no decimal number (1x): not used", scrubTrue},
       {}},
      // The longest value read is 99 characters: a 100th is cut off.
      {"C14M_C14MGR_DEBUG \"" + std::string(98, '0') + "2\"\n", 0, 2, true, 0, 30, {}, {}},
      {"C14M_C14MGR_DEBUG \"" + std::string(99, '0') + "2\"\n", 0, 0, true, 0, 30, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    C14mWorld::run({c.keys}, [&](C14mWorld& world) {
      world.startByLsm();
      world.until(c14m_boot_done);
      EXPECT_EQ(c14m::g_debug, c.globalDebug);
      EXPECT_EQ(C14MgrFrameWork::s_debugLevel, c.frameworkDebug);
      EXPECT_EQ(c14mgr_capDump_Mgmt::s_debugLevel, c.frameworkDebug);
      EXPECT_EQ(c14mgr_scrub_Mgmt::s_debugLevel, c.frameworkDebug);
      EXPECT_EQ(gC14MgrData.scrubSubscriber, c.scrubSubscriber);
      EXPECT_EQ(gC14MgrData.useDle, c.useDle);
      EXPECT_EQ(gC14MgrData.statPollTimeout, c.statPollTimeout);
      const std::string ring = world.ring();
      for (const std::string& p : c.printed) EXPECT_NE(ring.find(p + "\n"), std::string::npos) << p << "\n" << ring;
      for (const std::string& p : c.notPrinted) EXPECT_EQ(ring.find(p), std::string::npos) << p << "\n" << ring;
    });
  }
}

// A signal that no map takes, before start-up is done: its event, VipaMgr's
// fallback, the framework's warning with the state, and the buffer freed.
TEST(C14mProcess, ASignalNoMapTakesIsWarnedAboutAndFreed) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.broker().holdReplays = true;  // pre-phase 1 waits for the tables' replays
    world.startByLsm();
    world.until(c14m_phase_change_event);
    const int32_t warnings = util_warn_count;
    world.send(0x1234, 64);
    const std::vector<std::string> texts = world.texts_until(c14m_unexpected_signal);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().rfind("Unknown or unhandled signal with no dispatch handler, signo=0x1234  (c14mgr.cpp(", 0),
              0u)
        << texts.back();
    ose::delay(10);
    EXPECT_NE(world.ring().find("%Warning: c14mgr_NonCallbackSigProcess, current state=0 sigNo=1234\n"),
              std::string::npos)
        << world.ring();
    EXPECT_EQ(util_warn_count, warnings + 1);
    EXPECT_EQ(ose::get_pcb(world.c14m())->signals_in_queue, 0u);
    EXPECT_EQ(c14mprocGlobalData.mainLoop.initState, 1u) << "still in pre-phase 1";
    EXPECT_FALSE(world.stopped());
  });
}

// The framework's signals only from the process their protocol names: the
// time-outs from C14M itself, the hunt returns for the children and roster
// and roster's attach return as the buffers C14M handed over. Anyone else's: a line,
// freed, nothing else.
TEST(C14mProcess, TheFrameworksSignalsFromAnyoneElseAreFreedWithALine) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.startByLsm();
    world.until(c14m_boot_done);
    const uint64_t ticks = gC14MgrData.evtCounters.timerTicks;
    struct Case {
      ose::SIGSELECT number;
      const char* expected;
    };
    const Case cases[] = {
        {kC14mInitTimerExpiry, "C14M's own watchdog alarm"}, {kC14mStatTimerExpiry, "C14M's own statistics time-out"},
        {kC14mCapDumpAlive, "the hunt for CAPDUMP"},         {kC14mScrubAlive, "the hunt for SCRUB"},
        {kC14mRosterAlive, "the hunt for ROSTER"},           {kC14mRosterDead, "the attach to ROSTER"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expected);
      world.send(c.number);
      ose::delay(5);
      char text[160];
      std::snprintf(text, sizeof text, "Signal 0x%x from pid 0x%x is not %s: freed\n", c.number, ose::current_process(),
                    c.expected);
      EXPECT_NE(world.ring().find(text), std::string::npos) << text << world.ring();
    }
    EXPECT_EQ(world.quiet_texts(), std::vector<std::string>{}) << "no event, no slice fatal";
    EXPECT_EQ(gC14MgrData.evtCounters.timerTicks, ticks) << "no tick ran";
    EXPECT_EQ(ose::get_pcb(world.c14m())->signals_in_queue, 0u);
    EXPECT_FALSE(world.stopped());
  });
}

}  // namespace
}  // namespace duza::c14m
