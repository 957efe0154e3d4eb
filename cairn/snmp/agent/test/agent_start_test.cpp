// The agent's tables at its start, beside the fake broker: every table
// registered in the agent's order for the system's vSwitch, the address
// map's observers after them, the replays of the observers and of the
// configuration group with the marker that ends the wait; without the
// marker's buffer, the signal pool's event, a second and the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "cairn/snmp/agent/snmpd.h"
#include "cairn/snmp/snmp/snmp_stats.h"
#include "cairn/snmp/snmp_events.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"

namespace cairn {
namespace {

class SnmpAgentStart : public test::AgentTest {
 protected:
  // The agent process made and started: its dispatcher and handlers, then
  // brokerIfcInit; the process tells the test kDone when brokerIfcInit
  // returned. `before` runs first, in the agent.
  ose::PROCESS startAgent(const std::function<void()>& before = {}) {
    const ose::PROCESS test = ose::current_process();
    return ose::test::spawn(snmpAgentProcess, 16, [test, before] {
      if (before) before();
      utils::Dispatcher* dispatcher = nullptr;
      ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
      ASSERT_TRUE(snmpd::registerSignals(dispatcher));
      snmpMod.module_init();
      snmpMod.brokerIfcInit(dispatcher);
      ose::test::send_new(kDone, test);
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        uint8_t consumed = 0;
        utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
        if (!consumed) ose::free_buf(&sig);
      }
    });
  }
  // Whether the agent told `text` (a debug event).
  bool told(const std::string& text) const {
    for (const test::SeenEvent& e : seenEvents)
      if (e.id == snmpevt_generic_debug.id && e.text == text) return true;
    return false;
  }
  static constexpr ose::SIGSELECT kDone = 0x7E54;
};

TEST_F(SnmpAgentStart, TheTablesAreRegisteredInTheirOrderAndTheReplayIsAwaited) {
  run([&] {
    broker.start();
    const ose::PROCESS agent = startAgent();
    ASSERT_NE(ose::receive_w_tmo(10000, ose::test::Sel{kDone}), nullptr) << "brokerIfcInit did not return";
    std::vector<std::string> tables = broker.registered;
    std::erase_if(tables, [](const std::string& t) { return t.rfind("embmgt_", 0) == 0; });
    EXPECT_EQ(tables, (std::vector<std::string>{"snmpusers",         "snmpCommunityCDB",
                                                "snmpCommunity",     "snmpTargetAddrExt",
                                                "engineBoots",       "engineConf",
                                                "engineID_CDB",      "snmpMPDStats",
                                                "snmpConfGroup",     "snmpErrorGroup",
                                                "system_persistent", "system",
                                                "snmpv2Stats",       "usmStats",
                                                "snmpTargetAddr",    "snmpTargetParams",
                                                "snmpNotify",        "snmpNotifyFilterProfile",
                                                "snmpNotifyFilter",  "snmpTargetObjects_persistent",
                                                "snmpTargetObjects", "usmUserCDB",
                                                "usmUserGroup",      "usmUser",
                                                "ipIfAddr",          "subscriberConfig",
                                                "realmConfig"}));
    // The owners register with the registration option, the address map's
    // observers without it.
    for (const test::FakeRegistration& r : broker.registrations) {
      const std::string name = broker.table(r.table)->name;
      if (name.rfind("embmgt_", 0) == 0) continue;
      const bool observer = name == "ipIfAddr" || name == "subscriberConfig" || name == "realmConfig";
      EXPECT_EQ(r.observer, observer) << name;
      EXPECT_EQ(r.option, !observer) << name;
    }
    std::vector<std::string> replays = broker.replayed;
    std::erase_if(replays, [](const std::string& t) { return t.rfind("embmgt_", 0) == 0; });
    ASSERT_GE(replays.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(replays.begin(), replays.begin() + 3),
              (std::vector<std::string>{"ipIfAddr", "subscriberConfig", "realmConfig"}));
    EXPECT_NE(std::find(replays.begin(), replays.end(), "snmpConfGroup"), replays.end());
    EXPECT_TRUE(told("snmpd::brokerIfcInit - waiting for replay done...\n"));
    EXPECT_TRUE(told("snmpd::brokerIfcInit - replay done.\n"));
    ose::kill_proc(agent);
  });
}

// Without the marker's buffer the start cannot wait for the replay: the
// signal pool's event, a second, the end.
TEST_F(SnmpAgentStart, WithoutTheMarkersBufferTheAgentTellsThePoolAndEndsASecondLater) {
  run([&] {
    broker.start();
    const ose::OSTICK start = ose::get_ticks();
    const ose::PROCESS agent = startAgent([] { loadmod::test::refuse_kalloc(ose::current_process(), 4); });
    constexpr ose::SIGSELECT kEnded = 0x7E55;
    ose::SIGNAL* watch = ose::alloc(4, kEnded);
    ose::attach(&watch, agent);
    ose::SIGNAL* first = ose::receive_w_tmo(10000, ose::test::Sel{kDone, kEnded});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ose::test::number_of(first), kEnded) << "brokerIfcInit returned without its marker";
    ose::free_buf(&first);
    loadmod::test::refuse_kalloc(0, 0);
    EXPECT_GE(ose::get_ticks() - start, 1000u);
    EXPECT_EQ(events(snmpevt_signal_pool.id), 1);
  });
}

}  // namespace
}  // namespace cairn
