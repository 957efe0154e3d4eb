// The broker's start-up: the process variables, the module groups in their
// order, the name published, the start event, and requests that came before
// the loop ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/broker/broker.h"
#include "cairn/broker/broker_events.h"
#include "broker_fixture.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace cairn::test {
namespace {

// What each start-up module saw when it ran.
struct Seen {
  std::string group;
  bool dispatcher;
  bool nameService;
};
std::vector<Seen> g_seen;

class Recorder : public module {
 public:
  Recorder(const char* group, int order) : module(group, order), group_(group) {}
  void module_init() override {
    const ose::PROCESS self = ose::current_process();
    g_seen.push_back(
        {group_, ose::get_envp(self, utils::DISPATCH_HANDLE) != 0, ose::get_envp(self, utils::EZNS_HANDLE) != 0});
  }

 private:
  const char* group_;
};

// Registered in the order that the start-up must not follow.
Recorder g_application("cairn1", 0);
Recorder g_framework("cairn0", 100);

using BrokerStartUp = BrokerTest;

TEST_F(BrokerStartUp, TheStepsInTheirOrder) {
  run([&] {
    const ose::PROCESS broker = ose::create_process(
        ose::OS_PRI_PROC, "CAIRNBroker:255.0", [] { broker_main(); }, 0, 20, 0, 0, nullptr, 0, 0);
    // Requests sent before the broker runs wait for its loop.
    send_new(CAIRN_HELLO, broker, 4);
    cairn_Signal_t* early = make_request({CAIRN_GET, 9999, 0, 0, 6, 5, row_id(1)});
    cairn_send(&early, broker);
    ose::start(broker);
    settle();

    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].group, "cairn0");
    EXPECT_EQ(g_seen[1].group, "cairn1");
    for (const Seen& s : g_seen) {
      EXPECT_TRUE(s.dispatcher) << s.group;
      EXPECT_TRUE(s.nameService) << s.group;
    }
    EXPECT_TRUE(std::any_of(registry.holders.begin(), registry.holders.end(),
                            [&](const auto& h) { return h.pid == broker && h.name.rfind("CAIRNBroker", 0) == 0; }));
    EXPECT_EQ(events(cairn_evt_started.id), 1);

    ose::SIGNAL* hello = ose::receive_w_tmo(1000, Sel{CAIRN_HELLO});
    ASSERT_NE(hello, nullptr);
    ose::free_buf(&hello);
    cairn_Signal_t* answer = nullptr;
    cairn_receive_w_tmo(1000, Sel{CAIRN_RESPONSE}, &answer);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_NO_TABLE);
    EXPECT_EQ(ose::get32(answer, kRequestId), 5u);
    cairn_free_buf(&answer);

    std::string version = "unchanged";
    getSoftwareVersion(version);
    EXPECT_EQ(version, "unchanged") << "no VERSION";
    ose::PROCESS main = 0;
    ASSERT_TRUE(ose::hunt("main", 0, &main, nullptr));
    ose::set_env(ose::get_bid(main), "VERSION", "2.0R6");
    getSoftwareVersion(version);
    EXPECT_EQ(version, "2.0R6");
  });
}

}  // namespace
}  // namespace cairn::test
