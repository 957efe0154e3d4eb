// The broker client of a management application: the greeting, the
// broker's table ids, a broker that ends before it answers or while a
// request waits, and no broker at all.
#include <gtest/gtest.h>

#include <string>

#include "agent_fixture.h"
#include "cairn/broker/broker_client.h"
#include "cairn/broker/broker_events.h"
#include "cairn/broker/sig_iterator.h"
#include "broker_test_tables.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "fake_peer_broker.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"

namespace cairn::test {
namespace {

using BrokerClient = AgentTest;

smdb_table& rows() { return smdb_table__brokerTestRows; }

// The row "r" of brokerTestRows, as a peer broker serves it.
void serve_row(cairn_Signal_t*& request) {
  answer(request, CAIRN_SUCCESS, [](cairn_SignalBuffer& b) {
    put_text(b, 256, "r");
    put_u32(b, 257, 42);
  });
}

uint32_t get_size(smdb_table& table, cairn_err* result = nullptr, const char* key = "r") {
  sig_iterator it(table, nullptr);
  it.row().fromString(0, key);
  it.get();
  if (result) *result = it.result();
  return it.row().haveField(1) ? uint32_t(std::stoul(it.row().toString(1))) : 0;
}

TEST_F(BrokerClient, TheGreetingFindsTheBrokerOfTheProcesssVSwitchAndVRouter) {
  run([&] {
    ose::set_env(ose::current_process(), "VAZI_SUBSCRIBER", "3");
    ose::set_env(ose::current_process(), "VAZI_REALM", "0x102");  // the low byte
    PeerBroker other("CAIRNBroker:255.0"), ours("CAIRNBroker:3.2");
    hunt_broker();
    EXPECT_EQ(broker_pid, ours.pid);
    EXPECT_EQ(appRequestId, ose::current_process());
    EXPECT_EQ(ours.received[CAIRN_HELLO], 1);
    EXPECT_EQ(other.received[CAIRN_HELLO], 0);
  });
}

TEST_F(BrokerClient, ABrokerThatEndsBeforeItAnswersIsHuntedAgain) {
  run([&] {
    PeerBroker first;
    first.dieAtHello = true;
    std::unique_ptr<PeerBroker> second;
    // The next broker comes once the first is gone.
    spawn("supervisor", 17, [&] {
      ose::attach(nullptr, first.pid);
      take(ose::OS_ATTACH_SIG);
      second = std::make_unique<PeerBroker>();
    });
    greet_system_broker();
    ASSERT_TRUE(second);
    EXPECT_EQ(broker_pid, second->pid);
  });
}

TEST_F(BrokerClient, RequestsGoUnderTheBrokersIdOfTheTable) {
  run([&] {
    PeerBroker broker;
    broker.ids = {{"brokerTestRows", rows().id() + 50}};
    broker.onRow = serve_row;
    greet_system_broker();
    EXPECT_EQ(get_size(rows()), 42u);
    EXPECT_EQ(get_size(rows()), 42u);
    EXPECT_EQ(broker.received[CAIRN_TABLE_ID], 1) << "asked for once";
    EXPECT_EQ(broker.tableIds, (std::vector<uint32_t>{rows().id() + 50, rows().id() + 50}));
    EXPECT_EQ(rows().signalId(), rows().id() + 50);

    cairn_err result = 0;
    get_size(smdb_table__brokerTestVSwitch, &result, "1");
    EXPECT_EQ(result, CAIRN_NO_TABLE) << "a table the broker does not know";
    EXPECT_EQ(broker.received[CAIRN_GET], 2) << "is not asked for";
  });
}

TEST_F(BrokerClient, ARequestWaitingWhenTheBrokerEndsGets37AndTheNextGreetsTheNewBroker) {
  run([&] {
    auto first = std::make_unique<PeerBroker>();
    first->ids = {{"brokerTestRows", 7}};
    first->onRow = [](cairn_Signal_t*& request) {
      cairn_free_buf(&request);
      ose::kill_proc(ose::current_process());
    };
    greet_system_broker();
    cairn_err result = 0;
    get_size(rows(), &result);
    EXPECT_EQ(result, CAIRN_NO_ENTRY);

    PeerBroker second;
    second.ids = {{"brokerTestRows", 8}};
    second.onRow = serve_row;
    EXPECT_EQ(get_size(rows(), &result), 42u);
    EXPECT_EQ(result, CAIRN_SUCCESS);
    EXPECT_EQ(broker_pid, second.pid);
    EXPECT_EQ(second.received[CAIRN_HELLO], 1);
    EXPECT_EQ(second.tableIds, std::vector<uint32_t>{8}) << "the new broker's id";
  });
}

TEST_F(BrokerClient, WithoutABrokerNoRequestIsSent) {
  run([&] {
    broker_pid = 0;
    for (int i = 0; i < 2; ++i) {
      sig_iterator it(rows(), nullptr);
      it.row().fromString(0, "r");
      it.row().fromString(1, "1");
      EXPECT_FALSE(it.create());
      EXPECT_EQ(it.result(), CAIRN_APP_UNAVAILABLE);
      EXPECT_EQ(it.getErrorText(false), "Row r has no owner.");
    }
    settle();
    ASSERT_EQ(events(cairn_evt_unexpected_err.id), 2);
    EXPECT_EQ(seenEvents.back().text, "CAIRN Broker pid is 0 while trying");
    EXPECT_STREQ(seenEvents.back().args.c_str() + 128, "to signal a request.");
  });
}

TEST_F(BrokerClient, TheFactoryMakesRequestIterators) {
  run([&] {
    refp<smdb_iterator> it = rows().makeIterator(nullptr);
    ASSERT_TRUE(it);
    EXPECT_NE(dynamic_cast<sig_iterator*>(it.get()), nullptr);
  });
}

}  // namespace
}  // namespace cairn::test
