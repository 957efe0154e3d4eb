// The component framework driven by the test in the card's block: the gates
// and their closures, the step machine's steps and events, the fan-outs'
// order, the components' headers, the watchdog's status word and the
// escalation paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/util/util_line.h"
#include "cairn/embmgt/em.h"
#include "utils/app.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace duza::c14m {
namespace {

using test::C14mWorld;

std::vector<InitClosureId> gate(bool prePhase1) {
  std::vector<InitClosureId> ids;
  for (uint32_t id = 0; id < kInitClosureIds; ++id)
    if (c14mgr_closureInfo(InitClosureId(id)).prePhase1Gate == prePhase1) ids.push_back(InitClosureId(id));
  return ids;
}

// Runs `body` in a process of card 1 (as C14M would be) with the process's
// services made as C14M's set-up makes them and the stand-ins' closures
// held back: the test reports them. Nothing receives, so the closures that
// come by signal (the replay's end, the services' names) come only from the
// test. The events and "lsm"'s reports come to that process.
void in_framework(const std::function<void(C14mWorld& world, C14MgrFrameWork& f)>& body) {
  C14mWorld::run({}, [&](C14mWorld& world) {
    const ose::PROCESS waiter = ose::current_process();
    ose::test::spawn(
        "framework", 20,
        [&] {
          world.listen();
          C14mStandIns::s_holdClosures = true;
          C14MgrFrameWork& f = c14mprocGlobalData.mainLoop;
          c14mproc_GlobalData& d = c14mprocGlobalData;
          EXPECT_EQ(utils::dispatch_Init(&d.signalDispatchHandle), 0u);
          EXPECT_EQ(utils::ezns_Init(&d.eznsHandle, d.signalDispatchHandle), 0u);
          EXPECT_EQ(utils::app_Init(d.signalDispatchHandle, &d.appHandle), 0u);
          d.emHandle = cairn::em_Init(d.signalDispatchHandle, 0, nullptr);
          body(world, f);
          utils::dispatch_Cleanup(c14mprocGlobalData.signalDispatchHandle);
          ose::test::send_new(0x7E60, waiter);
        },
        world.card());
    ose::test::take(0x7E60);
  });
}

// Runs the steps while one has ended; the (initState, state) after each.
std::vector<std::pair<uint32_t, uint32_t>> run_steps(C14MgrFrameWork& f) {
  std::vector<std::pair<uint32_t, uint32_t>> steps;
  while (f.stepDone) {
    f.processStateChange();
    steps.emplace_back(f.initState, gC14MgrData.state);
  }
  return steps;
}

std::vector<std::string> texts_now(C14mWorld& world) { return world.quiet_texts(5); }

TEST(C14mFramework, TheClosuresBelongToTheirGatesWithTheirStatusBits) {
  EXPECT_EQ(gate(true).size(), 10u);
  EXPECT_EQ(gate(false).size(), 9u);
  const std::vector<InitClosureId> pre = {CLOSURE_C14_STATUS,  CLOSURE_BM_STATS, CLOSURE_SBLOCK, CLOSURE_SBLOCK_STATS,
                                          CLOSURE_C14_PROV,    CLOSURE_DDAL,     CLOSURE_BHG,    CLOSURE_BHG_STATS,
                                          CLOSURE_BULK_CRYPTO, CLOSURE_RND};
  EXPECT_EQ(gate(true), pre);
  // The status bits follow the flags' order, not the ids'.
  const uint32_t bits[kInitClosureIds] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 4, 5, 16, 17, 18};
  for (uint32_t id = 0; id < kInitClosureIds; ++id)
    EXPECT_EQ(c14mgr_closureInfo(InitClosureId(id)).statusBit, bits[id]) << id;
  EXPECT_STREQ(c14mgr_closureInfo(CLOSURE_DDAL).componentName, "ddal initialization");
  EXPECT_STREQ(c14mgr_closureInfo(CLOSURE_RND).componentName, "Random Manager synchronization");
}

// The step machine from pre-phase 1 to up: each gate waits for all of its
// closures, in whatever order they come; a closure of the up gate that
// comes during pre-phase 1 counts at phase 3; a closure reported twice is
// raised twice and starts no step twice. The built components report their
// own (device access, the buffer manager's pool and group figures, the
// status table and the congestion monitor at pre-phase 1, the TTE's
// counters at pre-phase 2, the buffer manager's classes and the SMM's at
// pre-phase 3, the TCB templates' at phase 3); the test reports the rest
// (the buffer manager's group configuration and the policy memory's among
// them: their replays' ends come by signal).
TEST(C14mFramework, TheStepsRunInOrderOnceTheirGatesAreComplete) {
  const auto without = [](std::vector<InitClosureId> ids, std::initializer_list<InitClosureId> reported) {
    for (InitClosureId id : reported) ids.erase(std::find(ids.begin(), ids.end(), id));
    return ids;
  };
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    in_framework([&](C14mWorld& world, C14MgrFrameWork& f) {
      std::mt19937 order(seed);
      f.startPrePhase1Init();
      EXPECT_EQ(f.initState, 1u);
      EXPECT_EQ(gC14MgrData.state, 0u);
      EXPECT_FALSE(f.stepDone);
      EXPECT_EQ(
          texts_now(world),
          (std::vector<std::string>{
              "C14M sub-component initialization completed, component=ddal initialization",
              "C14M booting, transitioning to pre phase=1",
              std::string("C14M sub-component initialization completed, component=") + "Quorlan buffer handler status",
              std::string("C14M sub-component initialization completed, component=") + "buffer handler group stats",
              "C14M sub-component initialization completed, component=Quorlan status",
              "C14M sub-component initialization completed, component=Quorlan congestion monitoring",
          }));

      f.c14mgr_Transition_ClosureCb(CLOSURE_CNG_MGR);  // the up gate's, early (and again)
      std::vector<InitClosureId> pre =
          without(gate(true), {CLOSURE_DDAL, CLOSURE_C14_STATUS, CLOSURE_BM_STATS, CLOSURE_BHG_STATS});
      std::shuffle(pre.begin(), pre.end(), order);
      for (size_t i = 0; i < pre.size(); ++i) {
        EXPECT_FALSE(f.stepDone) << i << " closures";
        f.c14mgr_Transition_ClosureCb(pre[i]);
      }
      EXPECT_TRUE(f.stepDone);
      f.c14mgr_Transition_ClosureCb(pre.front());  // twice: still one step
      std::vector<std::string> texts = texts_now(world);
      ASSERT_EQ(texts.size(), 8u);
      EXPECT_EQ(texts.front(), "C14M sub-component initialization completed, component=Quorlan congestion monitoring");
      EXPECT_EQ(texts.back(), texts[1]) << "the closure reported twice is raised twice";

      const std::vector<std::pair<uint32_t, uint32_t>> expected = {{2, 1}, {3, 1}, {4, 3}, {5, 3}, {6, 5}};
      EXPECT_EQ(run_steps(f), expected);
      EXPECT_EQ(texts_now(world), (std::vector<std::string>{
                                      "Booting, starting phase=1",
                                      "C14M booting, transitioning to start phase=1",
                                      "Booting, completed phase=1",
                                      "C14M booting, transitioning to pre phase=2",
                                      "C14M sub-component initialization completed, component=Tte resource manager",
                                      "Booting, starting phase=2",
                                      "C14M booting, transitioning to start phase=2",
                                      "Booting, completed phase=2",
                                      "C14M booting, transitioning to pre phase=3",
                                      std::string("C14M sub-component initialization completed, component=") +
                                          "vSwitch buffer handler resource status",
                                      "C14M sub-component initialization completed, component=Smm resource manager",
                                      "Booting, starting phase=3",
                                      "C14M booting, transitioning to start phase=3",
                                      std::string("C14M sub-component initialization completed, component=") +
                                          "Vs and Rs TCP config template resource manager",
                                  }));

      std::vector<InitClosureId> up =
          without(gate(false), {CLOSURE_CNG_MGR, CLOSURE_SMM, CLOSURE_TCB_MGR, CLOSURE_SBM_STATS, CLOSURE_TTE});
      std::shuffle(up.begin(), up.end(), order);
      for (size_t i = 0; i < up.size(); ++i) {
        EXPECT_FALSE(f.stepDone) << i << " closures";
        f.c14mgr_Transition_ClosureCb(up[i]);
      }
      EXPECT_TRUE(f.stepDone) << "the early closure counted";
      texts_now(world);
      EXPECT_EQ(run_steps(f), (std::vector<std::pair<uint32_t, uint32_t>>{{7, 6}}));
      EXPECT_EQ(texts_now(world),
                (std::vector<std::string>{"Booting, completed phase=3", "Booting, starting phase=4",
                                          "C14M booting, transitioning to pre phase=4", "Booting completed"}));
      EXPECT_EQ(f.acceptedSignals, nullptr) << "the list is released at up";
      EXPECT_EQ(world.lsmReport(50).from, 0u) << "not started by the monitor";
      f.c14mgr_Transition_ClosureCb(CLOSURE_TTE);  // up: a closure changes nothing
      EXPECT_FALSE(f.stepDone);
    });
  }
}

// Runs the start-up to up, the test reporting the closures that come by
// signal and the stand-ins'.
void to_up(C14MgrFrameWork& f) {
  f.startPrePhase1Init();
  for (InitClosureId id : gate(true)) f.c14mgr_Transition_ClosureCb(id);
  while (f.stepDone || f.initState != 7) {
    if (!f.stepDone)
      for (InitClosureId id : gate(false)) f.c14mgr_Transition_ClosureCb(id);
    f.processStateChange();
  }
}

// The headers the framework fills once, and the state the tracking
// components keep.
TEST(C14mFramework, TheComponentHeadersCarryTheProcessServices) {
  in_framework([](C14mWorld&, C14MgrFrameWork& f) {
    c14mprocGlobalData.emHandle = 0x1234;
    f.c14mgr_appFrameworkInit();
    f.c14mgr_appPhaseTransition(C14MGR_PHASE_2);
    const C14MgrGdata& g = gC14MgrData;
    for (const C14MgrComponentHeader* h :
         {&g.bmTable.header, &g.sBlockTable.header, &g.smmPageLimitTable.header, &g.provisioningTable.header,
          &g.c14StatusTable.header, &g.rosterLayer.header, &g.tteTable.header, &g.cngMgmt.header, &g.vipaMgr.header}) {
      EXPECT_EQ(h->rosterLayer, &g.rosterLayer);
      EXPECT_EQ(h->emHandle, 0x1234u);
      EXPECT_EQ(h->dispatcher, c14mprocGlobalData.signalDispatchHandle);
      EXPECT_EQ(h->slot, 1u);
      EXPECT_EQ(h->closure, &c14mgr_Transition_Closure);
    }
    EXPECT_EQ(g.bmTable.header.state, 3u);
    EXPECT_EQ(g.tteTable.header.state, 3u);
    EXPECT_EQ(g.provisioningTable.header.state, 0u) << "it does not track its state";
  });
}

// Every state and every tick reach the components in one order (the
// stand-ins' trace lines show it).
TEST(C14mFramework, StatesAndTicksFanOutInTheComponentsOrder) {
  in_framework([](C14mWorld& world, C14MgrFrameWork& f) {
    C14MgrFrameWork::s_debugLevel = 1;
    const std::vector<std::string> order = {"BmTable", "VipaMgr"};
    const auto positions = [&](const std::string& what) {
      const std::string ring = world.ring();
      std::vector<size_t> at;
      for (const std::string& name : order) {
        std::string line = " ";
        line.append(name).append(what).append("\n");
        at.push_back(ring.find(line));
      }
      return at;
    };
    to_up(f);
    for (const uint32_t state : {2u, 6u}) {
      const std::vector<size_t> at = positions(" phaseTransition state=" + std::to_string(state));
      EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << world.ring();
      EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0) << world.ring();
    }
    f.c14mgr_appTimerTick();
    const std::vector<size_t> at = positions(" timerTick");
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << world.ring();
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0) << world.ring();
  });
}

TEST(C14mFramework, TheStatusWordHasABitPerClosureReceived) {
  in_framework([](C14mWorld&, C14MgrFrameWork& f) {
    f.startPrePhase1Init();
    for (InitClosureId id : gate(true)) f.c14mgr_Transition_ClosureCb(id);
    for (InitClosureId id : gate(false))
      if (id != CLOSURE_TCB_MGR && id != CLOSURE_SBM_STATS && id != CLOSURE_SMM) f.c14mgr_Transition_ClosureCb(id);
    const uint32_t word = C14MgrFrameWork::initStatusWord();
    EXPECT_EQ(word, 0x7FFFFu & ~(1u << 0 | 1u << 2 | 1u << 11));
  });
}

// A slice fatal from inside the framework stops the process that meets it.
TEST(C14mFramework, AnUnknownClosureOrGateIsFatal) {
  struct Case {
    const char* name;
    std::function<void(C14MgrFrameWork&)> act;
    const char* event;
  };
  const Case cases[] = {
      {"closure 19", [](C14MgrFrameWork& f) { f.c14mgr_Transition_ClosureCb(InitClosureId(19)); },
       "Internal application error detected - C14 Pre Phase Init Closure call back, unknown id (c14mgr.cpp("},
      {"gate of state 2", [](C14MgrFrameWork& f) { f.ready_for_Phase(C14MGR_PRE_PHASE_2); },
       "Internal application error detected - Unknown next state (c14mgr.cpp("},
      {"a step that failed", [](C14MgrFrameWork& f) { f.c14mgrPhaseComplete(false); },
       "Booting Quorlan failed - initialization status=0x0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_framework([&](C14mWorld& world, C14MgrFrameWork& f) {
      const ose::PROCESS victim = ose::test::spawn(
          "victim", 20, [&] { c.act(f); }, world.card());
      const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal);
      ASSERT_GE(texts.size(), 2u);
      EXPECT_EQ(texts.front().rfind(c.event, 0), 0u) << texts.front();
      EXPECT_EQ(world.lsmReport().from, victim);
      EXPECT_TRUE(C14mWorld::stops(victim));
      ose::kill_proc(victim);
    });
  }
}

// The tick counts the polls that had not finished when it came.
TEST(C14mFramework, TheTickTellsWhetherThePreviousPollFinished) {
  in_framework([](C14mWorld&, C14MgrFrameWork& f) {
    readsInFlight = 2;
    f.c14mgr_appTimerTick();
    EXPECT_FALSE(lastStatPollCompleted);
    f.c14mgr_appTimerTick();
    EXPECT_EQ(accumIncompletePolls, 2u);
    readsInFlight = 0;
    f.c14mgr_appTimerTick();
    EXPECT_TRUE(lastStatPollCompleted);
    EXPECT_EQ(accumIncompletePolls, 0u);
  });
}

}  // namespace
}  // namespace duza::c14m
