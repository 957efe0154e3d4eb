// The broker's loop: requests nested in waits up to a depth, what nested
// waits leave behind freed after each round, and the stop request, also
// one that comes while a request waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cairn/broker/broker.h"
#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/sig_iterator.h"
#include "broker_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"

namespace cairn::test {
namespace {

using BrokerLoop = BrokerTest;

uint32_t rows_id() { return smdb_table__brokerTestRows.id(); }

void send_get(ose::PROCESS broker, uint32_t id) {
  cairn_Signal_t* sig = make_request({CAIRN_GET, rows_id(), 0, 0, 6, id, row_name("r")});
  cairn_send(&sig, broker);
}

// The results of the answers that came, by request id.
std::vector<std::pair<uint32_t, uint32_t>> answers() {
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (cairn_Signal_t* sig = nullptr; cairn_receive_w_tmo(0, Sel{CAIRN_RESPONSE}, &sig), sig; cairn_free_buf(&sig))
    got.emplace_back(ose::get32(sig, kRequestId), result_of(sig));
  std::sort(got.begin(), got.end());
  return got;
}

bool published(const appmgr::NameRegistry& names, ose::PROCESS pid) {
  return std::any_of(names.holders.begin(), names.holders.end(), [&](const auto& h) { return h.pid == pid; });
}

TEST_F(BrokerLoop, BeyondEightNestedRequestsTheBrokerIsBusy) {
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid);
    for (uint32_t id = 1; id <= kMaxNestedRequests + 1; ++id) {
      send_get(brokerPid, id);
      settle();
    }
    EXPECT_EQ(owner.held(), kMaxNestedRequests);
    EXPECT_EQ(answers(), (std::vector<std::pair<uint32_t, uint32_t>>{{9, CAIRN_APP_BUSY}}));
    for (size_t i = 0; i < kMaxNestedRequests; ++i) owner.answer(i, CAIRN_SUCCESS);
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t id = 1; id <= kMaxNestedRequests; ++id) expected.emplace_back(id, CAIRN_SUCCESS);
    EXPECT_EQ(answers(), expected) << "each answered once the requests nested in its wait were";
  });
}

TEST_F(BrokerLoop, EachRoundFreesWhatNestedWaitsLeft) {
  run([&] {
    startBroker();
    Holder a("a", brokerPid), b("b", brokerPid), c("c", brokerPid);
    send_get(brokerPid, 1);
    settle();
    send_get(brokerPid, 2);  // served inside the wait of the first
    settle();
    b.answer(0, CAIRN_SUCCESS);  // the first request's answers, parked
    a.answer(0, CAIRN_SUCCESS);
    ose::kill_proc(c.pid);  // an owner both waits wait for
    settle();
    EXPECT_EQ(stashed_responses().size(), 2u);
    EXPECT_EQ(dead_procs(), std::vector<ose::PROCESS>{c.pid});
    a.answer(1, CAIRN_SUCCESS);  // ends the inner wait, then the outer one
    EXPECT_EQ(answers(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, CAIRN_SUCCESS}, {2, CAIRN_SUCCESS}}));
    EXPECT_TRUE(stashed_responses().empty());
    EXPECT_TRUE(dead_procs().empty());
    b.answer(1, CAIRN_SUCCESS);  // too late: freed without a word
    EXPECT_EQ(events(cairn_evt_unhandled_signal.id), 0);
  });
}

// Two front ends that use the same request id: the owner gets each request
// under an id of the broker's own, so an owner that holds requests by id
// (and tags its own queries with it) answers each with its own row.
TEST_F(BrokerLoop, RequestsOfTwoClientsWithOneIdReachTheOwnerUnderIdsOfTheirOwn) {
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid);
    constexpr uint32_t kId = 7;
    uint32_t otherSize = 0;
    const ose::PROCESS other = ose::test::spawn("other", 16, [&] {
      cairn_Signal_t* sig = make_request({CAIRN_GET, rows_id(), 0, 0, 6, kId, row_name("b")});
      cairn_send(&sig, brokerPid);
      cairn_Signal_t* answer = nullptr;
      cairn_receive_w_tmo(5000, Sel{CAIRN_RESPONSE}, &answer);
      if (answer) otherSize = u32_of(answer, 257);
      cairn_free_buf(&answer);
    });
    ASSERT_NE(other, 0u);
    cairn_Signal_t* sig = make_request({CAIRN_GET, rows_id(), 0, 0, 6, kId, row_name("a")});
    cairn_send(&sig, brokerPid);
    settle();
    ASSERT_EQ(owner.held(), 2u) << "the second is served inside the wait of the first";
    EXPECT_NE(owner.word(0, kRequestId), owner.word(1, kRequestId));
    const auto row = [&](size_t index) {
      return [name = owner.text_of(index, 256)](cairn_SignalBuffer& b) {
        put_text(b, 256, name);
        put_u32(b, 257, name == "a" ? 1 : 2);
      };
    };
    owner.answer(1, CAIRN_SUCCESS, row(1));
    owner.answer(0, CAIRN_SUCCESS, row(0));
    cairn_Signal_t* answer = nullptr;
    cairn_receive_w_tmo(5000, Sel{CAIRN_RESPONSE}, &answer);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, kRequestId), kId);
    EXPECT_EQ(u32_of(answer, 257), 1u) << "the row asked for";
    cairn_free_buf(&answer);
    settle();
    EXPECT_EQ(otherSize, 2u) << "the other client's row";
  });
}

TEST_F(BrokerLoop, AStopEndsTheLoopAlsoWhenItComesDuringAWait) {
  run([&] {
    for (bool waiting : {false, true}) {
      SCOPED_TRACE(waiting ? "during a wait" : "in the loop");
      seenEvents.clear();
      const ose::PROCESS broker = startBroker();
      ASSERT_TRUE(published(registry, broker));
      cairn_Signal_t* ended = cairn_kalloc(4, CAIRN_ATTACH_SIG);
      ose::attach(&ended, broker);
      std::unique_ptr<Holder> owner;
      if (waiting) {
        owner = std::make_unique<Holder>("owner", broker);
        send_get(broker, 1);
        settle();
      }
      send_new(CAIRN_STOP, broker);
      settle();
      if (waiting) {
        EXPECT_EQ(ose::get_ptype(broker) & ose::OS_ZOOMBIE, 0u) << "the request is served first";
        owner->answer(0, CAIRN_SUCCESS);
        EXPECT_EQ(answers(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, CAIRN_SUCCESS}}));
        ose::kill_proc(owner->pid);
      }
      ose::SIGNAL* end = ose::receive_w_tmo(5000, Sel{CAIRN_ATTACH_SIG});
      ASSERT_NE(end, nullptr) << "the broker ended";
      EXPECT_EQ(ose::sender(&end), broker);
      ose::free_buf(&end);
      ASSERT_EQ(events(cairn_evt_unhandled_signal.id), 1);
      EXPECT_EQ(ose::get32(seenEvents.back().args.data(), 0), CAIRN_STOP);
      settle();
      EXPECT_FALSE(published(registry, broker)) << "its name is withdrawn";
    }
  });
}

TEST_F(BrokerLoop, AStopFromOutsideTheModuleIsReportedAndTheBrokerGoesOn) {
  run([&] {
    for (bool waiting : {false, true}) {
      SCOPED_TRACE(waiting ? "during a wait" : "in the loop");
      seenEvents.clear();
      const ose::PROCESS broker = startBroker();
      cairn_Signal_t* ended = cairn_kalloc(4, CAIRN_ATTACH_SIG);
      ose::attach(&ended, broker);
      Holder owner("owner", broker);
      if (waiting) {
        send_get(broker, 1);
        settle();
      }
      const ose::PROCESS stranger =
          ose::create_process(ose::OS_PHANTOM, "stranger", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
      cairn_Signal_t* stop = cairn_kalloc(4, CAIRN_STOP);
      ose::send_w_s(&stop, stranger, broker);
      settle();
      if (waiting) owner.answer(0, CAIRN_SUCCESS);
      send_get(broker, 2);
      settle();
      ASSERT_EQ(owner.held(), waiting ? 2u : 1u) << "the broker forwards on";
      owner.answer(owner.held() - 1, CAIRN_SUCCESS);
      std::vector<std::pair<uint32_t, uint32_t>> expected{{2, CAIRN_SUCCESS}};
      if (waiting) expected.insert(expected.begin(), {1, CAIRN_SUCCESS});
      EXPECT_EQ(answers(), expected) << "the broker serves on";
      EXPECT_EQ(ose::receive_w_tmo(1000, Sel{CAIRN_ATTACH_SIG}), nullptr) << "the broker lives";
      ASSERT_EQ(events(cairn_evt_unhandled_signal.id), 1);
      EXPECT_EQ(ose::get32(seenEvents.back().args.data(), 0), CAIRN_STOP);
      EXPECT_EQ(ose::get32(seenEvents.back().args.data(), 4), stranger);
      ose::kill_proc(owner.pid);
      ose::kill_proc(broker);
      ose::SIGNAL* end = ose::receive_w_tmo(5000, Sel{CAIRN_ATTACH_SIG});
      ose::free_buf(&end);
      ose::kill_proc(stranger);
      settle();
    }
  });
}

}  // namespace
}  // namespace cairn::test
