// The layer process on the standalone kernel: its environment and names,
// the layer manager's status, control signals (good, foreign, short and
// forged), the services it finds by name, the tick loop, the state machine,
// the management rows and the pre-shutdown notice.
#include <gtest/gtest.h>

#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/layer/if_tables.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/layer_util.h"
#include "strata/layer/lcm.h"
#include "layer_fixture.h"
#include "loadmod/heap/heap.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace strata::test {
namespace {

constexpr uint32_t kEvtBadProcname = 0x2d0003, kEvtBadLcm = 0x2d0004, kEvtUnknownLcm = 0x2d0005,
                   kEvtRcvdBadHunt = 0x2d0007, kEvtHalDetach = 0x2d000e, kEvtEvtMgrDetach = 0x2d0027,
                   kEvtTandemDetach = 0x2d0028, kEvtTimeRunning = 0x2d002a, kEvtDebug = 0x2d0001, kEvtInfo = 0x2d0002,
                   kEvtTrace = 0x2d0000, kTrapDown = 0x3b0000, kTrapUp = 0x3b0001;

const LayerDescr* descr(LayerType type) { return LayerDescr::ld_find(type); }

// The management-port layer of slot 0, port 1: a link layer, up without
// downlinks, served by "ethMgmt.0".
constexpr uint16_t kPort = 0x001;
// Type 7 in the top four bits, kPort in the next twelve, and an interface part of 0, which means
// the layer itself.
constexpr uint32_t kPortIndex = 0x70010000;

// Adds to the fixture a process under the layer manager's name that notes the reported states and
// answers nothing.
class Layers : public LayerTest {
 protected:
  // A stand-in for the layer manager: keeps the statuses it gets.
  void startLayerManager() {
    // The name must be exactly "layerMgr", since layers look the manager up by its process name.
    spawn("layerMgr", 16, [this] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        // Byte 20 of a status holds the layer's state. Other signals, such as stray ones, are
        // freed without a note.
        if (ose::get32(sig, 0) == LCM_layerStatus::kNumber) statuses.push_back(ose::get32(sig, 20));
        ose::free_buf(&sig);
      }
    });
  }

  std::vector<uint32_t> statuses;  // the states the layer manager was told
};

// A process that publishes `service` in the name service until it dies.
ose::PROCESS publish(const char* name, const char* service) {
  // The name service talks to its user through signals, so after registering the process must keep
  // feeding its dispatcher. Only signals the dispatcher did not consume are freed here. `service`
  // is captured as a pointer and has to outlive the process, which string literals do.
  return spawn(name, 16, [service] {
    utils::Dispatcher* dispatcher = nullptr;
    utils::EZNS* ezns = nullptr;
    utils::dispatch_Init(&dispatcher);
    utils::ezns_Init(&ezns, dispatcher);
    utils::ezns_RegisterName(ezns, service);
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      uint8_t consumed = 0;
      utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
      if (!consumed) ose::free_buf(&sig);
    }
  });
}

// Whether `pid` ended: waits for its attach signal at most a second.
bool ended(ose::PROCESS pid) {
  ose::SIGNAL* watch = ose::alloc(4, 0x7E20);
  // The kernel returns the attached buffer when `pid` dies, or at once if it is already dead, so
  // this also works for a process that ended earlier.
  ose::attach(&watch, pid);
  ose::SIGNAL* got = ose::receive_w_tmo(1000, Sel{0x7E20});
  if (!got) return false;
  ose::free_buf(&got);
  return true;
}

// ---------------------------------------------------------------------------
// Environment

TEST_F(Layers, TheEnvironmentOfALayerProcess) {
  struct Case {
    const char* name;
    bool platproc;
    std::map<std::string, std::string> process;
    const char* standalone;  // the block's VAZI_STANDALONE, when set
    bool found;
    uint8_t standaloneOut, vSwitch, vRouter, slot;
  };
  // 9 is the preset of each output, so a 9 in the last columns means "not written". With LAYER_MGR
  // set, the slot comes from SLOT and VAZI_STANDALONE may be missing (second row); without it a
  // missing VAZI_STANDALONE fails the call (fourth row), though the switch, the router and the
  // slot have been filled in by then.
  const Case cases[] = {
      {"block's standalone", true, {{"VAZI_SUBSCRIBER", "3"}, {"VAZI_REALM", "4"}}, "1", true, 1, 3, 4, 1},
      {"layer manager's slot", true, {{"LAYER_MGR", "1"}, {"SLOT", "5"}}, nullptr, true, 0, 0, 0, 5},
      {"LAYER_MGR 0 is unset", true, {{"LAYER_MGR", "0"}, {"SLOT", "5"}}, "0", true, 0, 0, 0, 1},
      {"no standalone", true, {{"VAZI_SUBSCRIBER", "3"}}, nullptr, false, 9, 3, 0, 1},
      {"no platform record", false, {{"LAYER_MGR", "1"}}, "1", false, 9, 0, 0, 9},
  };
  for (const Case& c : cases) {
    // Each row gets a kernel of its own, because whether the platform process exists is fixed when
    // the run starts.
    run(
        [&] {
          // VAZI_STANDALONE is set on the block and the other variables on the process, which
          // shows that the lookup reaches the block's environment too.
          ose::PROCESS block = ose::create_block("layer.blk", 0, false, 0, false);
          if (c.standalone) ose::set_env(block, "VAZI_STANDALONE", c.standalone);
          uint8_t standalone = 9, vSwitch = 9, vRouter = 9, slot = 9;
          bool found = false;
          ose::PROCESS self = ose::current_process();
          // l_getEnv reads the environment of the process that calls it, so the call needs a probe
          // process. Capturing by reference works because the body waits for the probe's signal
          // before it reads the results.
          ose::PROCESS pid = ose::create_process(
              ose::OS_PRI_PROC, "envProbe",
              [&] {
                found = Layer::l_getEnv(standalone, vSwitch, vRouter, slot);
                send_new(0x7E30, self);
              },
              0, 16, 0, block, nullptr, 0, 0);
          for (const auto& [key, value] : c.process) ose::set_env(pid, key.c_str(), value.c_str());
          ose::start(pid);
          take(0x7E30);
          EXPECT_EQ(found, c.found) << c.name;
          EXPECT_EQ(vSwitch, c.vSwitch) << c.name;
          EXPECT_EQ(vRouter, c.vRouter) << c.name;
          EXPECT_EQ(slot, c.slot) << c.name;
          EXPECT_EQ(standalone, c.standaloneOut) << c.name;
        },
        c.platproc);
  }
}

// ---------------------------------------------------------------------------
// Names and the layer manager

TEST_F(Layers, AProcessNameOtherThanTheIndexCallsForIsReportedOnce) {
  // Three layers start but one event is expected: "wrongName" differs from "ip.0", the vlan layer
  // is not reported although "notVlan" is not its name either, and "ip.1" fits.
  run([&] {
    LayerProcess wrong("wrongName", descr(kIp), 0);
    LayerProcess vlan("notVlan", descr(kVlan), 7);
    LayerProcess right("ip.1", descr(kIp), 1);
    settle();
    EXPECT_EQ(events(kEvtBadProcname), 1);
    const SeenEvent* e = last(kEvtBadProcname);
    ASSERT_NE(e, nullptr);
    // The event's data is a row of 32-byte text fields from 0x50 on. The middle one holds the name
    // the process really has.
    EXPECT_EQ(e->text(0x50), "ip.0");
    EXPECT_EQ(e->text(0x50 + 32), "wrongName");
    EXPECT_EQ(e->text(0x50 + 64), "ip.0");
    ose::SIGNAL* status = askStatus(wrong.pid, {0x40000000});
    EXPECT_NE(status, nullptr) << "it runs on";
    if (status) ose::free_buf(&status);
  });
}

TEST_F(Layers, TheLayerManagerFoundAtStartIsToldEachStateChange) {
  run([&] {
    startBroker();
    startLayerManager();
    settle();
    LayerProcess port("ethMgmt.0", descr(kEthMgmt), kPort);
    settle();
    EXPECT_EQ(port.layer->l_layerMgrPid != 0, true);
    EXPECT_EQ(statuses, (std::vector<uint32_t>{kUp}));
    // The second argument is the admin mode, 0 to disable and 1 to enable. -1 or a null pointer in
    // the other places leaves a setting as it is.
    port.act([&] { port.layer->l_setIfCfg(nullptr, 0, -1, -1, nullptr, -1, -1, -1, false, -1); });
    port.act([&] { port.layer->l_setIfCfg(nullptr, 1, -1, -1, nullptr, -1, -1, -1, false, -1); });
    settle();
    EXPECT_EQ(statuses, (std::vector<uint32_t>{kUp, kDown, kUp}));
    // The layer manager's hunt signal comes back too, and is none of the
    // services the layer takes.
    EXPECT_EQ(events(kEvtRcvdBadHunt), 1);
  });
}

TEST_F(Layers, WithoutTheLayerManagerAtStartNoStatusIsSent) {
  run([&] {
    startBroker();
    // Level 7 is needed for the hunting text, since at the default of 6 a debug text raises no
    // event. The constructor returns only after the layer's start, so the manager started next
    // comes too late.
    LayerProcess port("ethMgmt.0", descr(kEthMgmt), kPort, {}, [](TestLayer& l) { l.l_printLevel = 7; });
    startLayerManager();
    settle();
    port.act([&] { port.layer->l_setIfCfg(nullptr, 0, -1, -1, nullptr, -1, -1, -1, false, -1); });
    settle();
    // The state does change; only the report is missing.
    EXPECT_EQ(port.layer->l_getState(), kDown);
    EXPECT_TRUE(statuses.empty()) << statuses.size();
    std::vector<std::string> debug = texts(kEvtDebug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "ethMgmt.0.1 hunting for LayerMgr"), debug.end());
  });
}

TEST_F(Layers, AnyProcessGetsTheStatusWithTheRecordOfAnExistingInterface) {
  run([&] {
    startBroker();
    LayerProcess port("ethMgmt.0", descr(kEthMgmt), kPort, {},
                      [](TestLayer& l) { l.l_dns[1] = std::make_unique<LayerIf>(l, kDownlink, 1); });
    settle();
    struct Case {
      uint32_t asked;
      uint16_t records;
    };
    // Only 0x1001, the downlink made in the setup, gets a record. The bare layer index names no
    // interface, and downlink 2 and uplink 1 do not exist. In each of these cases the layer's own
    // status is still sent.
    const Case cases[] = {
        {kPortIndex, 0}, {kPortIndex | 0x1001, 1}, {kPortIndex | 0x1002, 0}, {kPortIndex | 0x2001, 0}};
    for (const Case& c : cases) {
      ose::SIGNAL* status = askStatus(port.pid, {c.asked});
      ASSERT_NE(status, nullptr) << std::hex << c.asked;
      // The size is the same with and without a record, so a reader must go by the count at 32 and
      // not by the length.
      EXPECT_EQ(ose::sigsize(&status), 72u);
      EXPECT_EQ(ose::get32(status, 12), kPortIndex);
      EXPECT_EQ(ose::get8(status, 16), 1) << "enabled";
      EXPECT_EQ(ose::get32(status, 20), uint32_t(kUp));
      EXPECT_EQ(ose::get16(status, 32), c.records) << std::hex << c.asked;
      if (c.records) {
        // The record starts at byte 36 and its last word, the link state, lies at 36 + 32 = 68,
        // which ends the 72-byte signal.
        EXPECT_EQ(ose::get16(status, 36), 0x1001);
        EXPECT_EQ(ose::get32(status, 36 + 8), 1500u) << "MTU";
        EXPECT_EQ(ose::get32(status, 36 + 32), uint32_t(kDown)) << "no peer: its link is down";
      }
      ose::free_buf(&status);
    }
  });
}

TEST_F(Layers, ANameThatDoesNotReadBackIsReportedAndTheLayerRunsOn) {
  run([&] {
    LayerProcess module("eth.0", descr(kEth), 0);  // slot 0, port 0: "eth"
    ose::SIGNAL* status = askStatus(module.pid, {0x80000000});
    ASSERT_NE(status, nullptr);
    ose::free_buf(&status);
    // The layer keeps the name although it cannot be turned back into 0x80000000; the mismatch
    // only leaves a line in the ring.
    EXPECT_STREQ(module.layer->l_nameStr(), "eth");
    EXPECT_NE(ring().find("ld_allocIfName: eth does not name 0x80000000\n"), std::string::npos) << ring();
  });
}

// ---------------------------------------------------------------------------
// Control signals that are not for the layer, or not whole, or not its own

// Sends `number` of `size` bytes to `to`, its destination `dest` and word
// +12 `word`.
void sendControl(ose::PROCESS to, ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t dest, uint32_t word = 0) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  // Clearing starts after the signal number in the first four bytes. The size checks below keep
  // the writes inside short buffers: 8 bytes get no destination, and 12 get one but no further
  // word.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  if (size >= 12) ose::put32(sig, 8, dest);
  if (size >= 16) ose::put32(sig, 12, word);
  ose::send(&sig, to);
}

TEST_F(Layers, AControlSignalForAnotherLayerIsDropped) {
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0);
    // The first index is another instance of the same type, the second another type. Both must
    // fail, so the layer has to compare the whole layer id.
    for (uint32_t other : {0x40010000u, 0x50000000u}) {
      sendControl(ip.pid, LCM_getStatus::kNumber, 12, other);
      // The control signals are sent from this process, so a wrong answer would arrive here. The
      // wait ends on the virtual clock.
      EXPECT_EQ(ose::receive_w_tmo(100, Sel{LCM_layerStatus::kNumber}), nullptr) << std::hex << other;
    }
    EXPECT_EQ(events(kEvtBadLcm), 2);
    // The third signal is dropped like the others, but at level 3 it leaves no event, so the count
    // stays at 2.
    ip.act([&] { ip.layer->l_printLevel = 3; });
    sendControl(ip.pid, LCM_getStatus::kNumber, 12, 0x40010000);
    settle();
    EXPECT_EQ(events(kEvtBadLcm), 2) << "only at print level 4 or more";
  });
}

TEST_F(Layers, UnknownControlSignalsAreDroppedWithAnEvent) {
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0);
    // 72 bytes and the layer's own index rule out the size and the destination as reasons for the
    // drop; only the number is left.
    for (ose::SIGSELECT n : {0xd0au, 0xd08u, 0xd0fu, 0xdffu}) sendControl(ip.pid, n, 72, 0x40000000);
    settle();
    EXPECT_EQ(events(kEvtUnknownLcm), 4);
    // The number follows a 32-byte text at 0x50. The signals are handled in the order sent, so the
    // last event belongs to 0xdff.
    EXPECT_EQ(last(kEvtUnknownLcm)->word(0x50 + 32), 0xdffu);
  });
}

TEST_F(Layers, AShortControlSignalIsDroppedBeforeAnyFieldIsRead) {
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0);
    struct Case {
      ose::SIGSELECT number;
      ose::OSBUFSIZE size;
    };
    // From 12 bytes on the signals carry the right destination, so they are refused for their
    // length alone. The 8-byte one ends before the destination field and must be refused without
    // reading it.
    const Case cases[] = {{0xd09, 8}, {0xd01, 12}, {0xd02, 16}, {0xd03, 16}, {0xd0d, 19}, {0xd0b, 44}, {0xd07, 16}};
    for (const Case& c : cases) sendControl(ip.pid, c.number, c.size, 0x40000000);
    EXPECT_EQ(ose::receive_w_tmo(100, Sel{LCM_layerStatus::kNumber}), nullptr);
    EXPECT_EQ(events(kEvtBadLcm), int(std::size(cases)));
    // Shows that the short signals did not stop or upset the layer: it still answers afterwards.
    ose::SIGNAL* status = askStatus(ip.pid, {0x40000000});
    EXPECT_NE(status, nullptr) << "a whole one is answered";
    if (status) ose::free_buf(&status);
  });
}

TEST_F(Layers, ForgedHuntsAndDetachesAreDropped) {
  run([&] {
    // The event manager is wanted and not yet found, so a hunt signal taken at its word would have
    // filled the gap.
    LayerProcess ip("ip.0", descr(kIp), 0, {}, [](TestLayer& l) { l.l_evtMgrWanted = 1; });
    sendControl(ip.pid, LCM_hunt::kNumber, 16, 0x40000000, LCM_hunt::kHal);
    sendControl(ip.pid, LCM_hunt::kNumber, 16, 0x40000000, LCM_hunt::kEvtMgr);
    settle();
    EXPECT_EQ(events(kEvtRcvdBadHunt), 2);
    EXPECT_EQ(ip.layer->l_halPid, 0u) << "no one becomes the HAL agent by a hunt signal";
    EXPECT_EQ(ip.layer->evtMgrFound, 0);
    // The detaches name services the layer has not attached to. They count as bad control signals
    // and must not raise the detach events, which stand for a real loss.
    sendControl(ip.pid, LCM_detach::kHalNumber, 20, 0x40000000, LCM_hunt::kHal);
    sendControl(ip.pid, LCM_detach::kNumber, 20, 0x40000000, LCM_hunt::kEvtMgr);
    settle();
    EXPECT_EQ(events(kEvtBadLcm), 2);
    EXPECT_EQ(events(kEvtHalDetach), 0);
    EXPECT_EQ(events(kEvtEvtMgrDetach), 0);
    // A real loss of the HAL agent ends the layer, so surviving the full second shows that the
    // signal was not believed.
    EXPECT_FALSE(ended(ip.pid)) << "a forged HAL detach ends nothing";
  });
}

// ---------------------------------------------------------------------------
// Services

TEST_F(Layers, TheHalAgentIsFoundByNameAndItsEndEndsTheLayer) {
  run([&] {
    startBroker();
    // With the broker running, the tables no longer hold the layer back, so the missing agent is
    // the only thing that keeps it uninitialized.
    LayerProcess port("ethMgmt.0", descr(kEthMgmt), kPort, {}, [](TestLayer& l) { l.l_halWanted = 1; });
    settle();
    EXPECT_EQ(port.layer->l_getState(), kUninitialized) << "the agent is wanted and not yet found";
    // The agent appears after the layer has started, so the layer must be told of a late
    // registration and not just look once.
    ose::PROCESS agent = publish("anvil", "ANVIL_L2L3");
    settle();
    EXPECT_EQ(port.layer->l_halPid, agent);
    EXPECT_TRUE(port.layer->l_halRegistered);
    EXPECT_EQ(port.layer->l_getState(), kUp);
    ose::kill_proc(agent);
    EXPECT_TRUE(ended(port.pid));
    // Fatal on purpose of the next line: without an event last() returns null.
    ASSERT_EQ(events(kEvtHalDetach), 1);
    EXPECT_EQ(last(kEvtHalDetach)->word(0x50 + 32), agent);
  });
}

TEST_F(Layers, TheEventManagerAndTheRedundancyServiceAreFoundAgainWhenTheyComeBack) {
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0, {}, [](TestLayer& l) {
      l.l_evtMgrWanted = 1;
      l.l_tandemWanted = 1;
    });
    // The services are found by the published name; the process names differ between the first and
    // second pair and do not matter.
    ose::PROCESS evtMgr = publish("evtMgr", "eventMgrService");
    ose::PROCESS tandem = publish("tandem", "TANDEM_service");
    settle();
    EXPECT_EQ(ip.layer->l_evtMgrPid, evtMgr);
    EXPECT_EQ(ip.layer->l_tandemPid, tandem);
    EXPECT_EQ(ip.layer->evtMgrFound, 1);
    EXPECT_EQ(ip.layer->tandemFound, 1);
    // Unlike the HAL agent's end, losing these two leaves the layer running. It clears each
    // process id and goes on looking, so the counters reach 2 once the services return.
    ose::kill_proc(evtMgr);
    ose::kill_proc(tandem);
    settle();
    EXPECT_EQ(events(kEvtEvtMgrDetach), 1);
    EXPECT_EQ(events(kEvtTandemDetach), 1);
    EXPECT_EQ(ip.layer->l_evtMgrPid, 0u);
    EXPECT_EQ(ip.layer->l_tandemPid, 0u);
    ose::PROCESS evtMgr2 = publish("evtMgr2", "eventMgrService");
    ose::PROCESS tandem2 = publish("tandem2", "TANDEM_service");
    settle();
    EXPECT_EQ(ip.layer->l_evtMgrPid, evtMgr2);
    EXPECT_EQ(ip.layer->l_tandemPid, tandem2);
    EXPECT_EQ(ip.layer->evtMgrFound, 2);
    EXPECT_EQ(ip.layer->tandemFound, 2);
  });
}

// ---------------------------------------------------------------------------
// The tick loop

TEST_F(Layers, ALongWaitRunsTheTickOnceAndTellsOfIt) {
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0, {}, [](TestLayer& l) { l.l_tickPeriod = 100; });
    const int before = ip.layer->ticks;
    // The clock jumps 150 s in one go, which would be 1500 periods of 100 ms. Past the limit of
    // 120 s the missed ticks are not made up: one tick runs and an event tells of it.
    ose::clock_advance(150000);
    settle();
    EXPECT_EQ(ip.layer->ticks, before + 1);
    ASSERT_EQ(events(kEvtTimeRunning), 1);
    EXPECT_EQ(last(kEvtTimeRunning)->word(0x50), 2u) << "after a time-out";
    EXPECT_NE(ring().find("incrVal is greater than 120 seconds (instance 2).  timeRunning 0, timeWait 150"),
              std::string::npos)
        << ring();
  });
}

TEST_F(Layers, TheTickRunsOncePerPeriodThatElapsed) {
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0, {}, [](TestLayer& l) {
      l.l_tickPeriod = 100;
      l.handlingTime = 250;
    });
    int before = ip.layer->ticks;
    send_new(TestLayer::kWork, ip.pid);
    ose::delay(300);
    // 250 ms hold two whole periods of 100 ms, and both ticks are made up once the handler
    // returns.
    EXPECT_EQ(ip.layer->ticks, before + 2) << "a signal handled in 250 ms";
    settle();
    before = ip.layer->ticks;
    // 120 s are still within the limit, so 120000 / 100 = 1200 ticks are made up and no event is
    // raised. The 120100 ms further down are over it and give one tick and the event.
    ose::clock_advance(120000);
    settle();
    EXPECT_EQ(ip.layer->ticks, before + 1200);
    EXPECT_EQ(events(kEvtTimeRunning), 0);
    settle();
    before = ip.layer->ticks;
    ose::clock_advance(120100);
    settle();
    EXPECT_EQ(ip.layer->ticks, before + 1);
    EXPECT_EQ(events(kEvtTimeRunning), 1);
  });
}

// ---------------------------------------------------------------------------
// State

TEST_F(Layers, TheStateMachine) {
  struct Case {
    LayerState from, wanted, selfTest, result;
    bool reported;
  };
  // Leaving uninitialized, or asking for up or testing from another state, goes through the self
  // test, whose answer becomes the state. Down is taken without asking it, and wanting the present
  // state changes nothing. A change is reported when the layer settles in an up or down state
  // other than the one it left, so down, testing, down is silent, and so is ending in testing.
  const Case cases[] = {
      {kUninitialized, kUp, kUninitialized, kUninitialized, false},
      {kUninitialized, kDown, kUp, kUp, true},  // the wanted state counts for nothing
      {kUninitialized, kUp, kDown, kDown, true},
      {kUninitialized, kUp, kTesting, kTesting, false},
      {kDown, kDown, kUp, kDown, false},
      {kDown, kUp, kUp, kUp, true},
      {kDown, kUp, kDown, kDown, false},  // back through testing: nothing to tell
      {kDown, kTesting, kUp, kUp, true},
      {kTesting, kDown, kUp, kDown, true},
      {kTesting, kUp, kUp, kUp, true},
      {kTesting, kUp, kTesting, kTesting, false},
      {kUp, kDown, kUp, kDown, true},
      {kUp, kUp, kDown, kUp, false},
      {kUp, kTesting, kUp, kUp, false},  // back through testing
      {kUp, kTesting, kDown, kDown, true},
  };
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0);
    for (const Case& c : cases) {
      // The state belongs to the layer's process, so each row is set up, run and checked there.
      // Writing l_state directly places the layer in `from` without a transition of its own;
      // clearing the counter keeps earlier rows out of the result.
      ip.act([&] {
        TestLayer& l = *ip.layer;
        l.l_state = c.from;
        l.forcedSelfTest = c.selfTest;
        l.stateChanges = 0;
        l.l_updateState(c.wanted);
        EXPECT_EQ(l.l_state, c.result) << c.from << " " << c.wanted << " " << c.selfTest;
        EXPECT_EQ(l.stateChanges, c.reported ? 1 : 0) << c.from << " " << c.wanted << " " << c.selfTest;
      });
    }
  });
}

TEST_F(Layers, ALayerLeavesUninitializedOnlyOnceBothTablesAreReplayed) {
  run([&] {
    startBroker();
    // Must be set before the layer starts, or the replays would be served before the test can look
    // in between.
    broker.holdReplays = true;
    LayerProcess port("ethMgmt.0", descr(kEthMgmt), kPort);
    // Lets the broker serve held replays until it has served `table`'s.
    const auto replayUpTo = [&](const std::string& table) {
      // Releases one held replay at a time and takes no order between other replays for granted.
      // The assertion ends the loop when nothing is left to release; it leaves only the lambda,
      // not the test.
      while (std::find(broker.replayed.begin(), broker.replayed.end(), table) == broker.replayed.end()) {
        ASSERT_GT(broker.held(), 0u) << table;
        broker.release();
        settle();
      }
    };
    settle();
    EXPECT_EQ(port.layer->l_getState(), kUninitialized);
    replayUpTo("if_cfg");
    // One table alone must not be enough: the flag is set, yet the state is unchanged until the
    // second table follows.
    EXPECT_TRUE(port.layer->l_ifCfgInited);
    EXPECT_FALSE(port.layer->l_ifStackCfgInited);
    EXPECT_EQ(port.layer->l_getState(), kUninitialized);
    replayUpTo("if_stack_cfg");
    EXPECT_TRUE(port.layer->l_ifStackCfgInited);
    EXPECT_EQ(port.layer->l_getState(), kUp);
  });
}

TEST_F(Layers, ALinkLayerIsUpWithoutDownlinksAnyOtherDown) {
  run([&] {
    startBroker();
    LayerProcess port("ethMgmt.0", descr(kEthMgmt), kPort);
    // None of the three has a downlink. ip is of the network class and lag of the link class, and
    // that difference decides the state here, even though a lag can have downlinks.
    LayerProcess ip("ip.0", descr(kIp), 0);
    LayerProcess lag("lag.3", descr(kLag), 3);
    settle();
    EXPECT_EQ(port.layer->l_getState(), kUp);
    EXPECT_EQ(lag.layer->l_getState(), kUp);
    // Down and not uninitialized: the layer has finished its start and only lacks something below
    // it.
    EXPECT_EQ(ip.layer->l_getState(), kDown);
  });
}

TEST_F(Layers, LinkTrapsOnlyWithTheTrapFlag) {
  run([&] {
    startBroker();
    LayerProcess traps("ethMgmt.0", descr(kEthMgmt), kPort, {}, [](TestLayer& l) { l.l_linkTrap = 1; });
    // This layer goes up and down as well, but without the flag. A total of one trap each way is
    // what shows that it stayed silent.
    LayerProcess quiet("lag.3", descr(kLag), 3);
    settle();
    ASSERT_EQ(events(kTrapUp), 1);
    const SeenEvent* up = last(kTrapUp);
    EXPECT_EQ(up->word(0x50), kPortIndex);
    EXPECT_EQ(up->word(0x54), 1u) << "enabled";
    // The trap carries the MIB's number and not the internal one: internally up is 3, which
    // layerStateToMib turns into 1.
    EXPECT_EQ(up->word(0x58), 1u) << "MIB up";
    traps.act([&] { traps.layer->l_setIfCfg(nullptr, 0, -1, -1, nullptr, -1, -1, -1, false, -1); });
    quiet.act([&] { quiet.layer->l_setIfCfg(nullptr, 0, -1, -1, nullptr, -1, -1, -1, false, -1); });
    ASSERT_EQ(events(kTrapDown), 1);
    const SeenEvent* down = last(kTrapDown);
    EXPECT_EQ(down->word(0x50), kPortIndex);
    EXPECT_EQ(down->word(0x54), 0u);
    EXPECT_EQ(down->word(0x58), 2u) << "MIB down";
    EXPECT_EQ(events(kTrapUp), 1);
  });
}

// The fields of a stored row, by tag.
std::map<uint32_t, uint32_t> fields(const std::vector<uint8_t>& row) {
  std::map<uint32_t, uint32_t> out;
  // A field is a 4-byte tag word, a 4-byte length and a value padded to a multiple of 4, so a
  // value of 5 bytes takes 8 and the next field starts 16 bytes on. Only the tag word's low 16
  // bits are the tag.
  for (size_t at = 0; at + 8 <= row.size();) {
    const uint32_t tag = ose::get32(row.data(), at) & 0xFFFF;
    const uint32_t length = ose::get32(row.data(), at + 4);
    // Keeps one word per field: the first four bytes of a longer value, the first byte of a value
    // of one to three, and 0 for an empty one.
    out[tag] = length >= 4 ? ose::get32(row.data(), at + 8) : length ? row[at + 8] : 0;
    at += 8 + ((length + 3) & ~3u);
  }
  return out;
}

TEST_F(Layers, TheSavedConfigurationRowCarriesAnMtuForPortsOnly) {
  run([&] {
    startBroker();
    LayerProcess port("ethMgmt.0", descr(kEthMgmt), kPort);
    LayerProcess ip("ip.0", descr(kIp), 0);
    settle();
    const cairn::test::FakeTable* rows = broker.table("if_cfg");
    ASSERT_EQ(rows->rows.size(), 2u);
    for (const auto& [key, row] : rows->rows) {
      std::map<uint32_t, uint32_t> f = fields(row);
      const bool isPort = f[256] == kPortIndex;
      // Presence is tested with count() before the value is read, because operator[] on the map
      // would add a missing tag with the value 0.
      EXPECT_EQ(f.count(262), isPort ? 1u : 0u) << std::hex << f[256];
      if (isPort) {
        EXPECT_EQ(f[262], 1500u);
      }
      EXPECT_EQ(f[257], 1u) << "adminStatus";
      EXPECT_EQ(f[258], 6u) << "eventFilter: the print level";
      // Off is stored as 2, although the layer's own flag is 0. The packet trace below is stored
      // as a plain 0.
      EXPECT_EQ(f[259], 2u) << "linkUpDownTrap off";
      EXPECT_EQ(f[260], 2u) << "promiscMode";
      EXPECT_EQ(f[263], 0u) << "packetTrace";
      EXPECT_EQ(f.count(261), 0u) << "no alias";
    }
  });
}

TEST_F(Layers, SettingNothingChangesNothingAndWritesNoRow) {
  run([&] {
    startBroker();
    LayerProcess port("ethMgmt.0", descr(kEthMgmt), kPort);
    settle();
    // The layer has already saved its row while starting, so the later checks compare with this
    // count and not with zero.
    const int creates = broker.received[cairn::CAIRN_CREATE];
    port.act([&] {
      TestLayer& l = *port.layer;
      // Each setting is passed as "leave alone", so the values checked below are the ones a layer
      // starts with.
      l.l_setIfCfg(nullptr, -1, -1, -1, nullptr, -1, -1, -1, false, -1);
      EXPECT_EQ(l.l_adminMode, 1);
      EXPECT_EQ(l.l_linkTrap, 0);
      EXPECT_EQ(l.l_pktTrace, 0);
      EXPECT_EQ(l.l_printLevel, 6);
      EXPECT_EQ(l.l_pdusPerYield, 10u);
      EXPECT_EQ(l.l_getState(), kUp);
    });
    EXPECT_EQ(broker.received[cairn::CAIRN_CREATE], creates);
    port.act([&] {
      TestLayer& l = *port.layer;
      // Several settings change in one call whose ninth argument is true, and exactly one row is
      // written for all of them.
      l.l_setIfCfg(nullptr, -1, 1, 1, "alias", 7, 1, 5, true, 1400);
      EXPECT_EQ(l.l_linkTrap, 1);
      EXPECT_EQ(l.l_pktTrace, 1);
      EXPECT_EQ(l.l_printLevel, 7);
      EXPECT_EQ(l.l_pdusPerYield, 5u);
    });
    EXPECT_EQ(broker.received[cairn::CAIRN_CREATE], creates + 1) << "saved";
  });
}

TEST_F(Layers, DisablingMovesTheDownlinksDownFirst) {
  run([&] {
    startBroker();
    LayerProcess port("ethMgmt.0", descr(kEthMgmt), kPort, {}, [](TestLayer& l) {
      // The interfaces are put in by hand under the key that equals their number. Downlinks and
      // uplinks are kept in separate maps, so both can be number 1.
      l.l_dns[1] = std::make_unique<LayerIf>(l, kDownlink, 1);
      l.l_ups[1] = std::make_unique<LayerIf>(l, kUplink, 1);
    });
    settle();
    port.act([&] {
      TestLayer& l = *port.layer;
      l.l_dns[1]->lif_updateState(kUp);  // not connected: the self test says down
      EXPECT_EQ(l.l_dns[1]->lif_getState(), kDown);
      l.l_setIfCfg(nullptr, 0, -1, -1, nullptr, -1, -1, -1, false, -1);
      // Disabling takes the layer down although a link layer would be up without any downlink, and
      // the uplink ends down with it.
      EXPECT_EQ(l.l_getState(), kDown);
      EXPECT_EQ(l.l_ups[1]->lif_getState(), kDown);
    });
  });
}

// ---------------------------------------------------------------------------

TEST_F(Layers, ThePreShutdownNoticeIsAnsweredAlsoWithoutDownlinks) {
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0);
    // The layer has no downlink that it would have to wait for, and must still answer, or whoever
    // sent the notice would wait in vain.
    ose::SIGNAL* answer = ask(ip.pid, rosterPreShutdownNotificationSig, 16, rosterPreShutdownNotificationAck);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::sigsize(&answer), 16u) << "the notice's own buffer";
    ose::free_buf(&answer);
    EXPECT_EQ(ip.layer->l_shuttingDown, 1);
  });
}

TEST_F(Layers, WithoutADispatcherTheProcessStopsItself) {
  run([&] {
    // The failure has to be active while the layer starts, which happens inside the constructor.
    // It is switched off right after, so that the rest of the run can allocate again.
    loadmod::heap_inject_exhaustion(1);
    LayerProcess ip("ip.0", descr(kIp), 0);
    loadmod::heap_inject_exhaustion(0);
    // A stopped process still has its control block, while one that had ended would have none to
    // look up.
    std::optional<ose::Pcb> pcb = ose::get_pcb(ip.pid);
    ASSERT_TRUE(pcb);
    EXPECT_EQ(pcb->status, ose::ProcStatus::stopped);
  });
}

// ---------------------------------------------------------------------------
// Debug texts

TEST_F(Layers, LayersRaiseTheirTextsUpToTheirLevelDescriptorsPrintFromTheirs) {
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0);
    ip.act([&] {
      TestLayer& l = *ip.layer;
      // A layer's texts of priority 6, 7 and 8 go to the info, debug and trace events, and pass
      // when the priority is not above the print level: at level 6 only the first gets through.
      for (EvtPri p : {5, 6, 7, 8}) l.LOGEVT(p, "level 6 pri %d", p);
      l.l_printLevel = 7;
      l.l_pktTrace = 1;
      for (EvtPri p : {5, 6, 7, 8}) l.LOGEVT(p, "level 7 pri %d", p);
      // With the level at 0 the packet trace flag alone lets priority 8 through.
      l.l_printLevel = 0;
      l.LOGEVT(8, "traced at level 0");
    });
    settle();
    const auto has = [&](uint32_t id, const std::string& text) {
      std::vector<std::string> all = texts(id);
      return std::find(all.begin(), all.end(), text) != all.end();
    };
    EXPECT_TRUE(has(kEvtInfo, "level 6 pri 6"));
    EXPECT_FALSE(has(kEvtDebug, "level 6 pri 7"));
    EXPECT_FALSE(has(kEvtTrace, "level 6 pri 8"));
    EXPECT_TRUE(has(kEvtDebug, "level 7 pri 7"));
    EXPECT_TRUE(has(kEvtTrace, "level 7 pri 8"));
    EXPECT_TRUE(has(kEvtTrace, "traced at level 0"));
    for (uint32_t id : {kEvtInfo, kEvtDebug, kEvtTrace}) {
      EXPECT_FALSE(has(id, "level 6 pri 5"));
      EXPECT_FALSE(has(id, "level 7 pri 5")) << "priority 5 raises nothing";
    }

    const LayerDescr& d = *descr(kIp);
    // A descriptor filters the other way round: with its level of 6 it prints priorities of 6 and
    // above, so 5 is refused and 8 passes. It writes to the debug ring instead of raising an
    // event, and the result tells whether it printed.
    EXPECT_FALSE(d.LOGEVT(5, "descriptor pri 5"));
    EXPECT_TRUE(d.LOGEVT(6, "descriptor pri 6"));
    EXPECT_TRUE(d.LOGEVT(8, "descriptor pri 8"));
    EXPECT_EQ(ring().find("descriptor pri 5"), std::string::npos);
    EXPECT_NE(ring().find("descriptor pri 6\n"), std::string::npos);
    EXPECT_NE(ring().find("descriptor pri 8\n"), std::string::npos);
  });
}

TEST_F(Layers, TheFirstLayerAnnouncesTheDescriptors) {
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0);
    LayerProcess second("ip.1", descr(kIp), 1);
    settle();
    // Two layers have started, so an announcement per layer would give four events. The
    // descriptors listed below leave their notice in the ring instead.
    EXPECT_EQ(events(0x2f0056), 2) << "the two VLAN descriptors, once";
    const std::string text = ring();
    for (const char* notice : {"CORRAL Layer Descriptor created\n", "Sock Layer Descriptor created\n",
                               "VIPR Layer Descriptor created\n", "Loopback Layer Descriptor created\n",
                               "EthManagement Layer Descriptor created\n", "Eth Layer Descriptor created\n"})
      EXPECT_NE(text.find(notice), std::string::npos) << notice << text;
  });
}

TEST_F(Layers, TheDebugPrintFilter) {
  run([&] {
    const ose::PROCESS self = ose::current_process();
    const ose::PROCESS block = ose::get_bid(self);
    // With no priority set on the process or its block, nothing is printed, whatever the priority.
    for (int32_t p : {0, 5, 9}) EXPECT_EQ(DBGPRINTF(p, "unset %d\n", p), 0) << p;
    DBGPRINTF_SET_PRI(block, 5);
    EXPECT_EQ(DBGPRINTF_GET_PRI(block), 5);
    EXPECT_TRUE(DBGPRINTF_TEST_PRI(5)) << "the block's value";
    // The process's own value wins over the block's: priority 6 would pass the block's 5 but is
    // held back by 7.
    DBGPRINTF_SET_PRI(self, 7);
    for (int32_t p : {4, 6, 7, 8}) DBGPRINTF(p, "filtered %d\n", p);
    EXPECT_EQ(ring().find("unset"), std::string::npos);
    EXPECT_EQ(ring().find("filtered 6"), std::string::npos);
    // The two lines are searched for as one text, which also shows their order and that nothing
    // came between them.
    EXPECT_NE(ring().find("filtered 7\nfiltered 8\n"), std::string::npos) << ring();
    // Zero removes the process's own value and does not mean "print all": the block's 5 applies
    // again, so 5 passes and 4 does not.
    DBGPRINTF_SET_PRI(self, 0);
    EXPECT_TRUE(DBGPRINTF_TEST_PRI(5));
    EXPECT_FALSE(DBGPRINTF_TEST_PRI(4));
    // Skips the filter altogether, and returns more than 0 where a filtered print returned 0.
    EXPECT_GT(DBGPRINTF_NO_TEST("always\n"), 0);
    EXPECT_NE(ring().find("always\n"), std::string::npos);
  });
}

}  // namespace
}  // namespace strata::test
