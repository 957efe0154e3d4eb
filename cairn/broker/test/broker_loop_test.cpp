// The broker's loop: gets that wait for their owners open, answered in the
// order their owners answer, other requests nested in waits up to a depth,
// what nested waits leave behind freed after each round, and the stop
// request, also one that comes while a request waits.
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
using Answers = std::vector<std::pair<uint32_t, uint32_t>>;

uint32_t rows_id() { return smdb_table__brokerTestRows.id(); }

// A request `number` of the row "r" to the broker, without waiting.
void send_row_request(ose::PROCESS broker, ose::SIGSELECT number, uint32_t id) {
  cairn_Signal_t* sig = make_request({number, rows_id(), 0, 0, 6, id, row_name("r")});
  cairn_send(&sig, broker);
}

void send_get(ose::PROCESS broker, uint32_t id) { send_row_request(broker, CAIRN_GET, id); }

// The request ids and results of the answers that came, in their order.
Answers answers_in_order() {
  Answers got;
  for (cairn_Signal_t* sig = nullptr; cairn_receive_w_tmo(0, Sel{CAIRN_RESPONSE}, &sig), sig; cairn_free_buf(&sig))
    got.emplace_back(ose::get32(sig, kRequestId), result_of(sig));
  return got;
}

// The same by request id.
Answers answers() {
  Answers got = answers_in_order();
  std::sort(got.begin(), got.end());
  return got;
}

bool published(const appmgr::NameRegistry& names, ose::PROCESS pid) {
  return std::any_of(names.holders.begin(), names.holders.end(), [&](const auto& h) { return h.pid == pid; });
}

// Modifies nest in each other's waits; gets wait open up to their number,
// then nested.
TEST_F(BrokerLoop, BeyondTheRequestsInProgressTheBrokerHoldsItIsBusy) {
  struct Case {
    const char* what;
    ose::SIGSELECT number;
    uint32_t held;
  };
  const Case cases[] = {
      {"modifies", CAIRN_MODIFY, kMaxNestedRequests},
      {"gets", CAIRN_GET, kMaxOpenRequests + kMaxNestedRequests},
  };
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      startBroker();
      Holder owner("owner", brokerPid);
      for (uint32_t id = 1; id <= c.held + 1; ++id) {
        send_row_request(brokerPid, c.number, id);
        settle();
      }
      EXPECT_EQ(owner.held(), c.held);
      EXPECT_EQ(answers(), (Answers{{c.held + 1, CAIRN_APP_BUSY}}));
      for (size_t i = 0; i < c.held; ++i) owner.answer(i, CAIRN_SUCCESS);
      Answers expected;
      for (uint32_t id = 1; id <= c.held; ++id) expected.emplace_back(id, CAIRN_SUCCESS);
      EXPECT_EQ(answers(), expected);
      ose::kill_proc(owner.pid);
      ose::kill_proc(brokerPid);
      settle();
    }
  });
}

TEST_F(BrokerLoop, EachRoundFreesWhatNestedWaitsLeft) {
  run([&] {
    startBroker();
    Holder a("a", brokerPid), b("b", brokerPid), c("c", brokerPid);
    send_row_request(brokerPid, CAIRN_MODIFY, 1);
    settle();
    send_row_request(brokerPid, CAIRN_MODIFY, 2);  // served inside the wait of the first
    settle();
    b.answer(0, CAIRN_SUCCESS);  // the first request's answers, parked
    a.answer(0, CAIRN_SUCCESS);
    ose::kill_proc(c.pid);  // an owner both waits wait for
    settle();
    EXPECT_EQ(stashed_responses().size(), 2u);
    EXPECT_EQ(dead_procs(), std::vector<ose::PROCESS>{c.pid});
    a.answer(1, CAIRN_SUCCESS);  // ends the inner wait, then the outer one
    EXPECT_EQ(answers(), (Answers{{1, CAIRN_SUCCESS}, {2, CAIRN_SUCCESS}}));
    EXPECT_TRUE(stashed_responses().empty());
    EXPECT_TRUE(dead_procs().empty());
    b.answer(1, CAIRN_SUCCESS);  // too late: freed without a word
    EXPECT_EQ(events(cairn_evt_unhandled_signal.id), 0);
  });
}

// Gets of one client wait open side by side: each goes back when its
// owner's answer comes, in that order.
TEST_F(BrokerLoop, OpenGetsAreAnsweredInTheOrderTheirOwnersAnswer) {
  const std::vector<uint32_t> orders[] = {{0, 1, 2}, {2, 0, 1}};
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid);
    uint32_t first = 0;
    for (const std::vector<uint32_t>& order : orders) {
      for (uint32_t i = 0; i < order.size(); ++i) send_get(brokerPid, first + i + 1);
      settle();
      ASSERT_EQ(owner.held(), first + order.size()) << "each reaches the owner while the others wait";
      Answers expected;
      for (uint32_t i : order) {
        owner.answer(first + i, CAIRN_SUCCESS);
        expected.emplace_back(first + i + 1, CAIRN_SUCCESS);
      }
      EXPECT_EQ(answers_in_order(), expected);
      first += order.size();
    }
    EXPECT_EQ(stashed_responses().size(), 0u);
  });
}

// An open get whose answer comes while another request waits goes back at
// once, not when that wait ends.
TEST_F(BrokerLoop, AnOpenGetIsAnsweredDuringAnotherRequestsWait) {
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid);
    send_get(brokerPid, 1);
    settle();
    send_row_request(brokerPid, CAIRN_MODIFY, 2);
    settle();
    ASSERT_EQ(owner.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_GET, CAIRN_MODIFY}));
    owner.answer(0, CAIRN_SUCCESS);
    EXPECT_EQ(answers(), (Answers{{1, CAIRN_SUCCESS}}));
    owner.answer(1, CAIRN_SUCCESS);
    EXPECT_EQ(answers(), (Answers{{2, CAIRN_SUCCESS}}));
  });
}

// An open get that went to two owners: one that ends leaves it to the
// other; when both end it is answered 37, also when the last ends during
// another request's wait.
TEST_F(BrokerLoop, AnOpenGetEndsWhenItsAnswerComesOrEveryOwnerEnded) {
  struct Case {
    const char* what;
    bool secondAnswers;
    bool duringAWait;
    uint32_t result;
  };
  const Case cases[] = {
      {"the other answers", true, false, CAIRN_SUCCESS},
      {"both end", false, false, CAIRN_NO_ENTRY},
      {"both end, the last during a wait", false, true, CAIRN_NO_ENTRY},
  };
  run([&] {
    uint32_t id = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      startBroker();
      Holder a("a", brokerPid), b("b", brokerPid);
      send_get(brokerPid, ++id);
      settle();
      ose::kill_proc(a.pid);
      settle();
      EXPECT_EQ(answers(), Answers{}) << "the other owner is still asked";
      if (c.duringAWait) {
        send_row_request(brokerPid, CAIRN_MODIFY, 100 + id);
        settle();
        ASSERT_EQ(b.held(), 2u);
      }
      if (c.secondAnswers)
        b.answer(0, CAIRN_SUCCESS);
      else
        ose::kill_proc(b.pid);
      settle();
      Answers expected{{id, c.result}};
      if (c.duringAWait) expected.emplace_back(100 + id, CAIRN_NO_ENTRY);
      EXPECT_EQ(answers_in_order(), expected);
      ose::kill_proc(b.pid);
      ose::kill_proc(brokerPid);
      settle();
    }
  });
}

// A get that one owner's answer decided while the other was still asked
// leaves nothing to the next get, which ends when both its owners answered.
TEST_F(BrokerLoop, AGetDecidedBeforeEveryOwnerAnsweredLeavesNothingToTheNext) {
  run([&] {
    startBroker();
    Holder a("a", brokerPid), b("b", brokerPid);
    send_get(brokerPid, 1);
    settle();
    a.answer(0, CAIRN_SUCCESS);
    EXPECT_EQ(answers(), (Answers{{1, CAIRN_SUCCESS}}));
    send_get(brokerPid, 2);
    settle();
    ASSERT_EQ(a.held(), 2u);
    ASSERT_EQ(b.held(), 2u);
    a.answer(1, CAIRN_NO_ENTRY);
    b.answer(1, CAIRN_NO_ENTRY);
    EXPECT_EQ(answers(), (Answers{{2, CAIRN_NO_ENTRY}}));
  });
}

// An answer with an open get's id from a process it did not go to is
// reported and freed; the get waits on for its owner.
TEST_F(BrokerLoop, AnOpenGetTakesAnswersOnlyFromItsOwners) {
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid);
    send_get(brokerPid, 1);
    settle();
    ASSERT_EQ(owner.held(), 1u);
    cairn_Signal_t* forged = cairn_kalloc(80, CAIRN_RESPONSE);
    std::fill_n(reinterpret_cast<uint8_t*>(forged) + 4, 76, 0);
    ose::put32(forged, kSigVersion, CAIRN_SIG_VERSION);
    ose::put32(forged, kRequestId, owner.word(0, kRequestId));
    cairn_send(&forged, brokerPid);
    settle();
    EXPECT_EQ(events(cairn_evt_unhandled_signal.id), 1);
    EXPECT_EQ(answers(), Answers{});
    owner.answer(0, CAIRN_SUCCESS);
    EXPECT_EQ(answers(), (Answers{{1, CAIRN_SUCCESS}}));
  });
}

// The open gets of a life that was killed go with it: the next life serves
// gets and ends at a stop, with none of the earlier life's open.
TEST_F(BrokerLoop, TheOpenGetsOfAKilledBrokerGoWithIt) {
  run([&] {
    startBroker();
    Holder before("before", brokerPid);
    send_get(brokerPid, 1);
    settle();
    ASSERT_EQ(before.held(), 1u);
    ose::kill_proc(brokerPid);
    settle();

    const ose::PROCESS broker = startBroker();
    Holder owner("owner", broker);
    send_get(broker, 2);
    settle();
    ASSERT_EQ(owner.held(), 1u);
    owner.answer(0, CAIRN_SUCCESS);
    EXPECT_EQ(answers(), (Answers{{2, CAIRN_SUCCESS}}));
    cairn_Signal_t* ended = cairn_kalloc(4, CAIRN_ATTACH_SIG);
    ose::attach(&ended, broker);
    send_new(CAIRN_STOP, broker);
    ose::SIGNAL* end = ose::receive_w_tmo(5000, Sel{CAIRN_ATTACH_SIG});
    ASSERT_NE(end, nullptr) << "the broker ended";
    ose::free_buf(&end);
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
    ASSERT_EQ(owner.held(), 2u) << "the second is served while the first waits";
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
        EXPECT_EQ(answers(), (Answers{{1, CAIRN_SUCCESS}}));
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
      Answers expected{{2, CAIRN_SUCCESS}};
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
