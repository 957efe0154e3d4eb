// The health checker's supervising processes on the test kernel: the slot
// master and the realm master it makes and remakes, the results process and
// the probe processes the realm master makes, supervises and restarts
// (recording processes stand in for them), and the probe list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "appmgr/shell_daemon.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "hal/agent/hal_signals.h"
#include "loadmod/heap/heap.h"
#include "loadmod/heap/memory.h"
#include "ose/bytes.h"
#include "ose/arena_taken.h"
#include "runtime_fixture.h"
#include "shc_realm_master_fixture.h"

namespace fulcrum::test {

using namespace ose::test;
namespace {

using ShcProbeList = RealmMasterTest;

constexpr uint32_t kRealmMasterStarted = 0x2b0000;
constexpr uint32_t kRealmMasterDebug = 0x2b0001;
constexpr uint32_t kFulcrumWarning = 0x2b0006;

std::string envText(ose::PROCESS pid, const char* name) {
  char* text = ose::get_env(pid, name);
  if (text == nullptr) return "";
  std::string out = text;
  ose::free_buf(&text);
  return out;
}
ose::PROCESS envPid(ose::PROCESS pid, const char* name) { return ose::PROCESS(ose::get_envp(pid, name)); }

// The stored row of a profile, as the broker replays it.
std::vector<uint8_t> storedRow(const Fields& f) {
  cairn::cairn_SignalBuffer b;
  row(f)(b);
  cairn::cairn_Signal_t* sig = b.signalBuffer();
  const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  std::vector<uint8_t> area(bytes + cairn::kArea, bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
  cairn::cairn_free_buf(&sig);
  return area;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int debugEvents(const std::vector<cairn::test::SeenEvent>& events, const std::string& text) {
  return int(std::count_if(events.begin(), events.end(), [&](const cairn::test::SeenEvent& e) {
    return e.id == kRealmMasterDebug && e.text == text;
  }));
}

// The slot master "fulcrum:<vSwitch>.0" in a block of its own, made (and
// started unless told not to); its id, the block's in `block`.
ose::PROCESS makeSlotMaster(const std::string& vSwitch, ose::PROCESS* block = nullptr, bool started = true) {
  const ose::PROCESS bid = ose::create_block("fulcrum", 0, false, 0, false);
  ose::set_env(bid, "VAZI_SUBSCRIBER", vSwitch.c_str());
  const ose::PROCESS slot = ose::create_process(
      ose::OS_PRI_PROC, ("fulcrum:" + vSwitch + ".0").c_str(), [] { shc_main(0, nullptr); }, 4096, 20, 0, bid, nullptr,
      0, 0);
  if (started) ose::start(slot);
  if (block != nullptr) *block = bid;
  return slot;
}

// The slot master "fulcrum" of vSwitch 1, in a block of its own, with the
// broker serving the tables (the profile "h1" stored) and corral's process.
class ShcProcesses : public RealmMasterTest {
 protected:
  void withSlotMaster(const std::function<void(ose::PROCESS slot)>& body) {
    registerRecorders();
    run([&] {
      declareTables();
      broker.store("ServerHealthCheckType", storedRow(profile("h1", kShcTypeHttp)));
      broker.start();
      CardServices card;
      services = &card;
      appmgr::start_shell_daemon();
      startCorral();
      const ose::PROCESS slot = makeSlotMaster("1");
      ASSERT_TRUE(until([] { return named("shcDatabase.1") != 0; }));
      body(slot);
      services = nullptr;
    });
    shcForgetProcessEntries();
    received().clear();
    shcEnv = ShcEnv{};
  }
  // Kills the realm master and waits for the next one to have its tables.
  static ose::PROCESS restart(ose::PROCESS master) {
    ose::kill_proc(master);
    EXPECT_TRUE(until([&] {
      return named("shcRealmMaster.1") != 0 && named("shcRealmMaster.1") != master && shcRealmMaster != nullptr &&
             shcRealmMaster->profiles().SearchForProfile(nullptr, "h1") != nullptr;
    }));
    return named("shcRealmMaster.1");
  }

  // Runs `body` with the broker serving the tables, the card's services and
  // the shell daemon, no slot master yet.
  void onCard(const std::function<void(CardServices& card)>& body) {
    registerRecorders();
    run([&] {
      declareTables();
      broker.start();
      CardServices card;
      appmgr::start_shell_daemon();
      body(card);
    });
    shcForgetProcessEntries();
    received().clear();
    shcEnv = ShcEnv{};
  }

  CardServices* services = nullptr;  // while the slot master runs
};

// With its module's memory used up, the realm master has no memory for its
// management agent: it refuses its vSwitch with the warning, once, and
// stays without serving; the slot master makes no second one (a master that
// ended would be made again at once, and fail again).
TEST_F(ShcProcesses, ARealmMasterWithoutMemoryForItsAgentRefusesItsVSwitchOnce) {
  onCard([&](CardServices&) {
    std::vector<loadmod::MMSRegion*> regions;
    while (loadmod::MMSRegion* r = loadmod::MMSRegion::create(1 << 20, "filler", true)) {
      if (!r->address) {
        r->destroy();
        break;
      }
      regions.push_back(r);
    }
    std::vector<void*> blocks;
    for (uint32_t size = 1 << 16; size >= 16; size /= 2)
      while (void* block = loadmod::malloc(size)) blocks.push_back(block);
    const ose::PROCESS slot = makeSlotMaster("1");
    ose::delay(5000);
    const auto refusals = std::count_if(seenEvents.begin(), seenEvents.end(), [](const cairn::test::SeenEvent& e) {
      return e.id == kFulcrumWarning && e.text.find("refuses its vSwitch") != std::string::npos;
    });
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(events(kRealmMasterStarted), 1) << "made once";
    EXPECT_NE(ose::get_ptype(slot), ose::OS_ZOOMBIE);
    EXPECT_NE(named("shcRealmMaster.1"), 0u) << "it stays";
    EXPECT_EQ(named("shcDatabase.1"), 0u) << "nothing made";
    for (void* b : blocks) loadmod::free(b);
    for (loadmod::MMSRegion* r : regions) r->destroy();
    ose::kill_proc(slot);
  });
}

// A vSwitch's slot master started with its module's arena (where the OS
// heap takes every stack, the error handlers' too) taken up to a reserve
// that grows, a page at a time in effect, through the points of the
// start-up: the slot master's own stacks, the realm master's, its error
// handler's, the results process's. At each point the
// vSwitch is served whole, or refused with one warning that says why; the
// slot master lives on and nothing that ended is made again at once (it
// would end again at once, without end).
TEST_F(ShcProcesses, WithoutOSHeapTheVSwitchIsRefusedOnceAndTheSlotMasterStays) {
  realClock = true;  // a process made again without end never lets a virtual clock move
  stackFloor = 64 << 10;
  constexpr size_t kStack = (64 << 10) + ose::arena::kPage;  // a stack of the floor and its guard page
  shcEnv.debugLevel = kShcDbgError;
  onCard([&](CardServices& card) {
    const std::string remade = "restarting the Realm Master";
    std::map<std::string, int> outcomes;
    int vSwitch = 0;
    for (size_t reserve = 2 * kStack; reserve <= 7 * kStack; reserve += kStack / 2) {
      const std::string n = std::to_string(++vSwitch);
      SCOPED_TRACE("vSwitch " + n + ", reserve " + std::to_string(reserve));
      const size_t before = seenEvents.size();
      const size_t remadeBefore = count(card.ring(), remade);
      const auto warnings = [&] {
        std::vector<std::string> texts;
        for (size_t i = before; i < seenEvents.size(); ++i)
          if (seenEvents[i].id == kFulcrumWarning) texts.push_back(seenEvents[i].text);
        return texts;
      };
      const auto served = [&] { return named("shcRealmMaster." + n) != 0 && named("shcDatabase." + n) != 0; };
      const size_t free = ose::arena::available();
      ose::PROCESS block = 0, slot = 0;
      {
        ArenaTaken arena(reserve);
        slot = makeSlotMaster(n, &block);
        EXPECT_TRUE(until([&] { return served() || !warnings().empty(); }));
        ose::delay(200);  // time for a second realm master, or a second results process
      }
      const std::vector<std::string> said = warnings();
      EXPECT_NE(ose::get_ptype(slot), ose::OS_ZOOMBIE) << "the slot master lives on";
      EXPECT_EQ(count(card.ring(), remade), remadeBefore) << "no realm master is made again";
      ASSERT_LE(said.size(), 1u) << said[0] << "\n" << said[1];
      const size_t at = said.empty() ? 0 : std::min(said[0].find(" refuses "), said[0].find(" serves "));
      const std::string why = said.empty() ? "served" : said[0].substr(at + 1);
      if (said.empty()) {
        EXPECT_TRUE(served());
      } else if (why.starts_with("refuses its vSwitch")) {
        EXPECT_EQ(named("shcDatabase." + n), 0u) << why;
      }
      ++outcomes[why.substr(0, why.find(", process"))];
      ose::kill_proc(block);
      // The stacks of the ended processes come back once they are buried:
      // before the next reserve is measured (a served vSwitch's heap may
      // keep what it grew by: not waited for beyond the deadline).
      until([&] { return ose::arena::available() >= free; }, 500);
    }
    // The reserves reached every point: each refusal, and the vSwitch served.
    EXPECT_EQ(outcomes.size(), 3u);
    for (const char* why : {"refuses its vSwitch: no OS heap for its realm master",
                            "refuses its vSwitch: no OS heap for its results process", "served"})
      EXPECT_GE(outcomes[why], 1) << why;
  });
}

// A results process that ends before it stands (the OS heap had no stack
// for its error handler) is not made again at once: the realm master says
// once that it serves without it, and serves on.
TEST_F(ShcProcesses, AResultsProcessThatEndsBeforeItStandsIsNotMadeAgain) {
  realClock = true;  // a process made again without end never lets a virtual clock move
  onCard([&](CardServices&) {
    shcRegisterProcessEntry(kShcTypeResults, [] { ose::kill_proc(ose::current_process()); });
    ose::PROCESS block = 0;
    makeSlotMaster("1", &block);
    const auto warnings = [&] { return events(kFulcrumWarning); };
    ASSERT_TRUE(until([&] { return warnings() != 0; }));
    ose::delay(200);  // time for a second results process
    EXPECT_EQ(warnings(), 1);
    const auto said = std::find_if(seenEvents.begin(), seenEvents.end(),
                                   [](const cairn::test::SeenEvent& e) { return e.id == kFulcrumWarning; });
    EXPECT_NE(said->text.find("serves without its results process: no OS heap for it"), std::string::npos)
        << said->text;
    EXPECT_EQ(debugEvents(seenEvents, "ShcRealmMaster:HandleSignal: restarting Database process."), 0);
    EXPECT_NE(named("shcRealmMaster.1"), 0u) << "it serves on";
    ose::kill_proc(block);
  });
}

// The slot masters of two vSwitches, started side by side as roster has a
// box's vSwitches started: each takes its own realm master's end of the
// replay and says so (the start-up's end that roster waits for), though the
// other made its realm master in between.
TEST_F(ShcProcesses, SlotMastersSideBySideEachEndTheirStartUp) {
  shcEnv.debugLevel = kShcDbgSigTrace | kShcDbgError;
  onCard([&](CardServices& card) {
    std::vector<ose::PROCESS> slots;
    for (const char* vSwitch : {"1", "2"}) {
      slots.push_back(makeSlotMaster(vSwitch, nullptr, false));
    }
    for (const ose::PROCESS slot : slots) ose::start(slot);
    for (const char* vSwitch : {"1", "2"}) {
      const std::string done =
          std::string("ShcSlotMaster:HandleSignal: 'fulcrum:") + vSwitch + ".0' Received CAIRN-INIT-COMPLETE\n";
      EXPECT_TRUE(until([&] { return count(card.ring(), done) == 1; })) << vSwitch << "\n" << card.ring();
    }
    for (const ose::PROCESS slot : slots) ose::kill_proc(slot);
  });
}

TEST_F(ShcProcesses, TheSlotMasterMakesTheRealmMasterAgainWhenItDies) {
  shcEnv.procPriority = 17;
  shcEnv.debugLevel = kShcDbgSigTrace | kShcDbgError;
  withSlotMaster([&](ose::PROCESS slot) {
    const ose::PROCESS master = named("shcRealmMaster.1");
    const ose::PROCESS results = named("shcDatabase.1");
    ASSERT_NE(master, 0u);
    EXPECT_EQ(ose::get_pcb(master)->stack_size, 12288u);
    EXPECT_EQ(ose::get_pcb(master)->priority, 20u);
    EXPECT_EQ(ose::get_pcb(results)->stack_size, 8192u);
    EXPECT_EQ(ose::get_pcb(results)->priority, 17u) << "the proc-priority";
    EXPECT_EQ(envPid(master, "SlotMasterProcId"), slot);
    EXPECT_EQ(envText(master, "VAZI_SUBSCRIBER"), "1");
    EXPECT_EQ(envText(results, "VAZI_SUBSCRIBER"), "1");
    EXPECT_EQ(envPid(results, "RealmMasterProcId"), master);
    const std::string done = "ShcSlotMaster:HandleSignal: 'fulcrum:1.0' Received CAIRN-INIT-COMPLETE\n";
    ASSERT_TRUE(until([&] { return count(services->ring(), done) == 1; })) << services->ring();
    ASSERT_NE(shcRealmMaster, nullptr);
    EXPECT_NE(shcRealmMaster->profiles().SearchForProfile(nullptr, "h1"), nullptr) << "the stored row replayed";
    EXPECT_TRUE(std::any_of(registry.holders.begin(), registry.holders.end(), [&](const auto& h) {
      return h.name.rfind("shcRealmMaster.1", 0) == 0 && h.pid == master;
    })) << "published";
    EXPECT_EQ(events(kRealmMasterStarted), 1);

    // A probe made for its group alone ends with its realm master.
    shcEnv.procSharing = 0;
    addGroup(5, "h1");
    ASSERT_TRUE(until([] { return named("shcHttp.5.0") != 0; }));
    const ose::PROCESS probe = named("shcHttp.5.0");
    EXPECT_NE(ose::get_envp(probe, kShcIndividualProbe), 0u);

    const ose::PROCESS second = restart(master);
    EXPECT_TRUE(until([&] { return count(services->ring(), done) == 2; })) << services->ring();
    EXPECT_NE(services->ring().find("ShcSlotMaster:HandleSignal: detected Realm Master death..."), std::string::npos);
    EXPECT_EQ(events(kRealmMasterStarted), 2);
    EXPECT_EQ(ose::get_ptype(probe), ose::OS_ZOOMBIE) << "the new realm master makes its own";
    EXPECT_EQ(ose::get_ptype(results), ose::OS_ZOOMBIE) << "and its own results process";
    EXPECT_NE(named("shcDatabase.1"), 0u);

    ose::kill_proc(slot);
    EXPECT_TRUE(until([&] { return ose::get_ptype(second) == ose::OS_ZOOMBIE; }));
    EXPECT_EQ(debugEvents(seenEvents, "ShcRealmMaster:HandleSignal: detected slot master death, committing suicide."),
              1);
  });
}

// A shared probe outlives its realm master; the next one adopts it by name
// and points it at itself and at its own results process.
TEST_F(ShcProcesses, AnAdoptedSharedProbeReportsToTheNewResultsProcess) {
  withSlotMaster([&](ose::PROCESS) {
    addGroup(5, "h1");
    ASSERT_TRUE(until([] { return named("shcHttp.x.0") != 0; }));
    const ose::PROCESS probe = named("shcHttp.x.0");
    const ose::PROCESS second = restart(named("shcRealmMaster.1"));
    addGroup(5, "h1");
    EXPECT_EQ(named("shcHttp.x.0"), probe) << "found by name";
    EXPECT_EQ(envPid(probe, "RealmMasterProcId"), second);
    ASSERT_NE(shcRealmMaster, nullptr);
    EXPECT_NE(shcRealmMaster->resultsProcess(), 0u);
    EXPECT_EQ(envPid(probe, "HealthCheckResultsProcId"), shcRealmMaster->resultsProcess());
  });
}

TEST_F(ShcProcesses, TheResultsProcessComesBackAndHearsEveryGroupWithItsProfile) {
  withRealmMaster([&] {
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h1", kShcTypeHttp)).result, 0u);
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("t1", kShcTypeTcp)).result, 0u);
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("unused", kShcTypeHttp)).result, 0u);
    addGroup(1, "h1");
    addGroup(2, "t1");
    addGroup(3, "h1");
    const ose::PROCESS results = named("shcDatabase.1");
    ASSERT_NE(results, 0u);
    received()["shcDatabase.1"].clear();
    send_new(kRecorderDie, results);
    ASSERT_TRUE(until([&] { return named("shcDatabase.1") != 0 && named("shcDatabase.1") != results; }));
    EXPECT_TRUE(until([] { return received()["shcDatabase.1"].size() >= 8; }));
    EXPECT_EQ(seen("shcDatabase.1"),
              (std::vector<std::string>{"3089/0/1 h1", "3089/0/1 h1", "3090/1000/1 g1 h1", "3089/0/1 t1",
                                        "3090/1000/1 g2 t1", "3089/0/1 h1", "3089/0/1 h1", "3090/1000/1 g3 h1"}))
        << "in group order, each group's profile once per group using it; no unused profile";
    EXPECT_EQ(debugEvents(seenEvents, "ShcRealmMaster:HandleSignal: detected Database process death."), 1);

    // The probes made before report to the new process.
    for (const char* probe : {"shcHttp.x.0", "shcLayerFour.x.0"}) {
      ose::SIGNAL* report = ose::alloc(8, kRecorderReport);
      ose::put32(report, 4, SHC_PROBE_DATA_SIG);
      ose::send(&report, named(probe));
    }
    EXPECT_TRUE(until([] {
      const auto& got = received()["shcDatabase.1"];
      return std::count_if(got.begin(), got.end(), [](const Seen& s) { return s.number == SHC_PROBE_DATA_SIG; }) == 2;
    })) << "the results reach the new results process";
  });
}

// The results process judges a LIST's reports by its children's methods:
// a new one hears the children's profiles with the LIST's group.
TEST_F(ShcProcesses, TheNewResultsProcessHearsTheChildrenOfAList) {
  withRealmMaster([&] {
    for (const char* child : {"c1", "c2"})
      ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile(child, kShcTypeHttp)).result, 0u);
    Fields list{"lst", {{Row::type_fx, kShcTypeList}, {Row::interval_fx, 5}, {Row::retries_fx, 3}}, {}, {"c1", "c2"}};
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, list).result, 0u);
    addGroup(4, "lst");
    const ose::PROCESS results = named("shcDatabase.1");
    received()["shcDatabase.1"].clear();
    send_new(kRecorderDie, results);
    ASSERT_TRUE(until([&] { return named("shcDatabase.1") != 0 && named("shcDatabase.1") != results; }));
    EXPECT_TRUE(until([] { return received()["shcDatabase.1"].size() >= 4; }));
    EXPECT_EQ(seen("shcDatabase.1"),
              (std::vector<std::string>{"3089/0/1 lst", "3089/0/1 c1", "3089/0/1 c2", "3090/1000/1 g4 lst"}));
  });
}

TEST_F(ShcProcesses, WithoutSharingAKilledProbeRestartsAloneWithItsMethodsGroups) {
  withRealmMaster([&] {
    shcEnv.procSharing = 0;
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h1", kShcTypeHttp)).result, 0u);
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("t1", kShcTypeTcp)).result, 0u);
    addGroup(1, "h1");
    addGroup(2, "t1");
    const ose::PROCESS http = named("shcHttp.1.0"), tcp = named("shcLayerFour.2.0");
    ASSERT_NE(http, 0u);
    ASSERT_NE(tcp, 0u);
    received().clear();
    send_new(kRecorderDie, http);
    ASSERT_TRUE(until([&] { return named("shcHttp.1.0") != 0 && named("shcHttp.1.0") != http; }));
    cairn::test::settle();
    EXPECT_EQ(seen("shcHttp.1.0"), (std::vector<std::string>{"3089/0/1 h1", "3089/1000/1 g1 h1"}));
    EXPECT_EQ(named("shcLayerFour.2.0"), tcp) << "the other probe stays";
    EXPECT_TRUE(seen("shcLayerFour.2.0").empty());
    EXPECT_TRUE(seen("shcDatabase.1").empty()) << "nothing rebuilt";
    EXPECT_EQ(debugEvents(seenEvents, "ShcRealmMaster:HandleSignal: detected HTTP health check death"), 1);
    EXPECT_EQ(debugEvents(seenEvents, "ShcRealmMaster:HandleSignal: restarting HTTP health check process..."), 1);
  });
}

// Groups added while the OS heap has no room for a probe process's stack:
// the operator is told once why they go unprobed, and once the room is back
// each group's probe is made and hears its group and profile.
TEST_F(ShcProcesses, AProbeTheOSHeapCannotMakeIsMadeLaterAndTheOperatorToldWhy) {
  withSlotMaster([&](ose::PROCESS) {
    shcEnv.procSharing = 0;
    const auto notMade = [&] {
      return std::count_if(seenEvents.begin(), seenEvents.end(), [](const cairn::test::SeenEvent& e) {
        return e.id == kFulcrumWarning && e.text.find("cannot make its probe process") != std::string::npos;
      });
    };
    {
      ArenaTaken arena(0);
      addGroup(1, "h1");
      addGroup(2, "h1");
      ose::delay(3 * kShcProbeRetryMs);  // retries that fail again
      EXPECT_EQ(named("shcHttp.1.0"), 0u);
      EXPECT_EQ(named("shcHttp.2.0"), 0u);
    }
    ASSERT_EQ(notMade(), 1);
    const auto said = std::find_if(seenEvents.begin(), seenEvents.end(),
                                   [](const cairn::test::SeenEvent& e) { return e.id == kFulcrumWarning; });
    EXPECT_NE(said->text.find("shcRealmMaster.1"), std::string::npos) << said->text;
    EXPECT_NE(said->text.find("cannot make its probe process shcHttp.1.0: no OS heap for it"), std::string::npos)
        << said->text;
    ASSERT_TRUE(until([&] { return named("shcHttp.1.0") != 0 && named("shcHttp.2.0") != 0; }, 3 * kShcProbeRetryMs));
    cairn::test::settle();
    // Each probe heard what the probe of a group added with room hears.
    addGroup(3, "h1");
    ASSERT_TRUE(until([] { return named("shcHttp.3.0") != 0; }));
    cairn::test::settle();
    EXPECT_EQ(seen("shcHttp.3.0"), (std::vector<std::string>{"3089/1000/1 g3 h1", "3089/0/1 h1"}));
    EXPECT_EQ(seen("shcHttp.1.0"), (std::vector<std::string>{"3089/1000/1 g1 h1", "3089/0/1 h1"}));
    EXPECT_EQ(seen("shcHttp.2.0"), (std::vector<std::string>{"3089/1000/1 g2 h1", "3089/0/1 h1"}));
    EXPECT_EQ(notMade(), 1);
  });
}

TEST_F(ShcProcesses, StrayAndUnknownSignalsChangeNothing) {
  withRealmMaster([&] {
    CardServices card;
    shcEnv.debugLevel = kShcDbgError;
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h1", kShcTypeHttp)).result, 0u);
    addGroup(1, "h1");
    const ose::PROCESS http = named("shcHttp.x.0");
    received().clear();
    // From the ICMP receive side: nothing to do. An attach of a group that
    // is gone, or from a process that serves no group: freed.
    send_new(SHC_BAD_SERVER_INFO_SIG, realmMaster);
    inRealmMaster([](ShcRealmMaster&) {
      for (uint32_t group : {99u, 1u}) {
        ose::SIGNAL* attach = ose::alloc(kShcProbeAttachSize, 3082);
        std::memset(reinterpret_cast<uint8_t*>(attach) + 4, 0, kShcProbeAttachSize - 4);
        ose::put32(attach, kShcProbeAttachGroup, group);
        ose::send(&attach, ose::current_process());
      }
      ose::SIGNAL* shortAttach = ose::alloc(8, 3082);
      ose::send(&shortAttach, ose::current_process());
    });
    send_new(0x7777, realmMaster);
    // corral's requests that claim more than they hold.
    ose::SIGNAL* tooMany = ose::alloc(hal::HalCorralServiceGroupAddSig::size(1), hal::HAL_CORRAL_SG_ADD_REQ);
    std::memset(reinterpret_cast<uint8_t*>(tooMany) + 4, 0, hal::HalCorralServiceGroupAddSig::size(1) - 4);
    ose::put32(tooMany, hal::HalCorralServiceGroupAddSig::kSgId, 2);
    ose::put32(tooMany, hal::HalCorralServiceGroupAddSig::kCount, 26);
    fromCorral(tooMany);
    fromCorral(ose::alloc(20, hal::HAL_CORRAL_SG_DEL_REQ));
    send_new(hal::HAL_CORRAL_SG_DEL_REQ, realmMaster, 36);
    cairn::test::settle();
    EXPECT_EQ(named("shcHttp.x.0"), http);
    EXPECT_TRUE(received().empty() || (seen("shcHttp.x.0").empty() && seen("shcDatabase.1").empty()));
    inRealmMaster([](ShcRealmMaster& master) {
      EXPECT_NE(master.LookupProbeListEntry(1, 0), nullptr);
      EXPECT_NE(master.groups().SearchForServiceGroup(1), nullptr) << "a delete not from corral, or too short";
      EXPECT_EQ(master.groups().SearchForServiceGroup(2), nullptr) << "26 real services";
    });
    const std::string ring = card.ring();
    EXPECT_NE(ring.find("ShcRealmMaster::HandleSignal: received unknown signal 0x7777 from 0x"), std::string::npos)
        << ring;
    EXPECT_NE(ring.find("probe attach 0xc0a of 8 bytes"), std::string::npos) << ring;
    EXPECT_NE(ring.find("not corral's"), std::string::npos) << ring;
    addGroup(3, "h1");
    inRealmMaster([](ShcRealmMaster& master) { EXPECT_NE(master.LookupProbeListEntry(3, 0), nullptr) << "serving"; });
  });
}

TEST(ShcErrorHandlers, AFatalErrorEndsTheProcessAnotherIsPassedOn) {
  loadmod::test::in_module([] {
    CardServices card;
    for (const auto& [errHandler, prefix] : {std::pair{&shcRealmMaster_ErrHandler, std::string("shcRealmMaster: ")},
                                             std::pair{&shc_slotMasterErrHandler, std::string("shc_ErrHandler: ")}}) {
      ose::OSERRH handler = errHandler;
      ose::OSADDRESS answer = 1;
      EXPECT_TRUE(ose::test::returns([&] { answer = handler(false, 0x12, 3); }));
      EXPECT_EQ(answer, 0u);
      EXPECT_FALSE(ose::test::returns([&] { handler(true, 0x80000005, 7); })) << "the process ended";
      const std::string ring = card.ring();
      EXPECT_NE(ring.find(prefix + "Non fatal error: user_called 0x00000000, ecode 0x00000012, extra 0x00000003.\n"),
                std::string::npos)
          << ring;
      std::string fatal = prefix;
      fatal += "Can't fix this!\n";
      fatal += prefix;
      fatal += "user_called 1, ecode 0x80000005, extra 0x7.\n";
      EXPECT_NE(ring.find(fatal), std::string::npos) << ring;
    }
  });
}

TEST_F(ShcProbeList, GroupsOfARealmShareAProcessUntilTheLastOneGoes) {
  withRealmMaster([&] {
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h1", kShcTypeHttp)).result, 0u);
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h2", kShcTypeHttp)).result, 0u);
    addGroup(1, "h1");
    addGroup(2, "h2");
    const ose::PROCESS http = named("shcHttp.x.0");
    ASSERT_NE(http, 0u);
    EXPECT_EQ(envPid(http, "HealthCheckResultsProcId"), named("shcDatabase.1"));
    EXPECT_EQ(envPid(http, "RealmMasterProcId"), realmMaster);
    EXPECT_EQ(envText(http, "VAZI_SUBSCRIBER"), "1");
    EXPECT_EQ(ose::get_pcb(http)->stack_size, 12288u);
    inRealmMaster([&](ShcRealmMaster& master) {
      EXPECT_EQ(ShcRealmMaster::LookupProbeByTypeInProbeListEntry(5, master.LookupProbeListEntry(2, 0)), http);
      EXPECT_NE(master.LookupProbeListEntry(1, 7), nullptr) << "keyed by the group alone";
      EXPECT_EQ(master.LookupProbeListEntry("shcHttp.x.0"), nullptr);
    });
    deleteGroup(1);
    EXPECT_EQ(named("shcHttp.x.0"), http) << "still serving group 2";
    deleteGroup(2);
    EXPECT_EQ(named("shcHttp.x.0"), 0u);
    inRealmMaster([](ShcRealmMaster& master) { EXPECT_EQ(master.probeListHead(), nullptr); });
  });
}

TEST_F(ShcProbeList, IndividualProcessesAndTestProcessesHaveNamesOfTheirOwn) {
  withRealmMaster([&] {
    shcEnv.procSharing = 0;
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h1", kShcTypeHttp)).result, 0u);
    addGroup(12, "h1");
    EXPECT_NE(named("shcHttp.12.0"), 0u);
    inRealmMaster([](ShcRealmMaster& master) {
      ShcProbeProcessListEntry* entry = master.CreateL3HealthCheck(1073741825, 2);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->realm, 2);
    });
    const ose::PROCESS tx = named("shcLayerThree.test.1073741825.2"), rx = named("shcLayerThreeRcv.test.2");
    ASSERT_NE(tx, 0u);
    ASSERT_NE(rx, 0u);
    EXPECT_EQ(envPid(tx, "LayerThreeReceiveProcId"), rx);
    EXPECT_EQ(envPid(rx, "LayerThreeProcId"), tx);
    EXPECT_EQ(envPid(tx, "HealthCheckResultsProcId"), realmMaster) << "a test reports to the realm master";
    EXPECT_EQ(envPid(rx, "RealmMasterProcId"), realmMaster);
    EXPECT_EQ(ose::get_pcb(tx)->stack_size, 4096u);
  });
}

TEST_F(ShcProbeList, TheDeathOfASharedProcessRestartsItOnceForAllItsGroups) {
  withRealmMaster([&] {
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h1", kShcTypeHttp)).result, 0u);
    addGroup(1, "h1");
    addGroup(2, "h1");
    const ose::PROCESS http = named("shcHttp.x.0");
    send_new(kRecorderDie, http);
    ASSERT_TRUE(until([&] { return named("shcHttp.x.0") != 0 && named("shcHttp.x.0") != http; }));
    cairn::test::settle();
    const ose::PROCESS again = named("shcHttp.x.0");
    EXPECT_EQ(debugEvents(seenEvents, "ShcRealmMaster:HandleSignal: detected HTTP health check death"), 2)
        << "one attach per group";
    inRealmMaster([&](ShcRealmMaster& master) {
      for (uint32_t group : {1u, 2u}) {
        ShcProbeProcessListEntry* entry = master.LookupProbeListEntry(group, 0);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(ShcRealmMaster::LookupProbeByTypeInProbeListEntry(5, entry), again) << group;
        EXPECT_STREQ(entry->profileNames[0], "h1");
      }
    });
  });
}

TEST_F(ShcProbeList, AnEntryHoldsSixProcesses) {
  withRealmMaster([&] {
    shcEnv.procSharing = 0;
    inRealmMaster([](ShcRealmMaster& master) {
      for (uint32_t type : {4u, 5u, 6u, 8u, 9u, 10u, 11u}) master.CreateProbe(type, 7, 0);
      ShcProbeProcessListEntry* entry = master.LookupProbeListEntry(7, 0);
      ASSERT_NE(entry, nullptr);
      EXPECT_NE(ShcRealmMaster::LookupProbeByTypeInProbeListEntry(10, entry), 0u);
      EXPECT_EQ(ShcRealmMaster::LookupProbeByTypeInProbeListEntry(11, entry), 0u) << "the seventh dropped";
      for (const ose::OSATTREF ref : entry->attachments) EXPECT_NE(ref, 0u);
    });
  });
}

TEST_F(ShcProbeList, PollingModesWaitForEachProbesAnswer) {
  withRealmMaster([&] {
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h1", kShcTypeHttp)).result, 0u);
    addGroup(4, "h1", 3);
    received().clear();
    inRealmMaster([](ShcRealmMaster& master) { EXPECT_EQ(master.shcAllProbesSuspend(), 1); });
    const std::string probe = "shcHttp.x.3";
    ASSERT_EQ(received()[probe].size(), 1u);
    const Seen& s = received()[probe][0];
    EXPECT_EQ(s.number, HC_REALMMASTER_PROBE_SUSPEND);
    EXPECT_EQ(s.size, kShcPollingModeSize);
    EXPECT_EQ(ose::get32(s.bytes.data(), kShcPollingModeRealm), 3u);
    EXPECT_EQ(ose::get32(s.bytes.data(), kShcPollingModeGroup), 4u);
    EXPECT_STREQ(reinterpret_cast<const char*>(s.bytes.data()) + kShcPollingModeText, "Suspend");

    CardServices card;
    shcEnv.debugLevel = kShcDbgError;
    recordersSilent = true;
    ose::OSTICK waited = 0;
    inRealmMaster([&](ShcRealmMaster& master) {
      const ose::OSTICK start = ose::get_ticks();
      master.shcAllProbesResume();
      waited = ose::get_ticks() - start;
    });
    EXPECT_GE(waited, 30000u) << "30 waits of a second";
    EXPECT_LT(waited, 31000u) << "and no more";
    EXPECT_NE(card.ring().find("still waiting for reply 30\n"), std::string::npos);
    EXPECT_STREQ(reinterpret_cast<const char*>(received()[probe].back().bytes.data()) + kShcPollingModeText, "Resume");
  });
}

}  // namespace
}  // namespace fulcrum::test
