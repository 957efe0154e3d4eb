// The wait for answers: interactive slices, push answers, the process's own
// signals served inside the wait, answers of outer requests parked and
// picked up, owners that end during an inner wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/sig_iterator.h"
#include "broker_fixture.h"
#include "cairn/platform/ppc/cli_event.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "utils/dispatch.h"

namespace cairn::test {
namespace {

using RequestWait = BrokerTest;

constexpr ose::SIGSELECT kServed = 0x7101;   // a signal of the process's dispatcher
constexpr ose::SIGSELECT kDisplay = 0x7102;  // one the session's event display takes
constexpr ose::SIGSELECT kNobodys = 0x7103;

// An answer to request `id` from the calling process, with `result`.
void answer(ose::PROCESS to, uint32_t id, uint32_t result, ose::PROCESS producer = 0) {
  cairn_Signal_t* sig = cairn_kalloc(80, CAIRN_RESPONSE);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, 76);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kRequestId, id);
  ose::put32(sig, kEnvWord, producer);
  ose::put32(sig, kResult, result);
  cairn_send(&sig, to);
}

// A peer that sends what the test lists when told to.
struct Peer {
  explicit Peer(const char* name) {
    pid = spawn(name, 16, [this] {
      for (;;) {
        ose::SIGNAL* go = ose::receive(Sel{0x7E20});
        const ose::PROCESS to = ose::sender(&go);
        ose::free_buf(&go);
        for (auto& step : steps) step(to);
        steps.clear();
      }
    });
  }
  // Runs the steps in the peer once the caller waits.
  void after(std::vector<std::function<void(ose::PROCESS)>> s) {
    steps = std::move(s);
    send_new(0x7E20, pid);
  }
  ose::PROCESS pid = 0;
  std::vector<std::function<void(ose::PROCESS)>> steps;
};

int g_pushes = 0;
ose::PROCESS g_pushedOwner = 0;
bool count_push(smdb_iterator& it) {
  ++g_pushes;
  g_pushedOwner = it.ownerProcess;
  return false;
}
int g_interrupts = 0;
bool no_interrupt() {
  ++g_interrupts;
  return false;
}

refp<cairn_env> session(uint32_t timeout) {
  refp<cairn_env> env = new cairn_env(true, CAIRN_APP_CLI);
  env->responseTimeout = timeout;
  return env;
}

TEST_F(RequestWait, AnInteractiveWaitWaitsInWholeSlices) {
  run([&] {
    ose::set_envp(ose::current_process(), "PUSHMSG_HANDLER", reinterpret_cast<ose::OSADDRESS>(count_push));
    ose::set_envp(ose::current_process(), "USER_INTERRUPT_HANDLER", reinterpret_cast<ose::OSADDRESS>(no_interrupt));
    refp<cairn_env> env = session(1200);
    sig_iterator it(smdb_table__brokerTestRows, env.get());
    g_interrupts = 0;
    const ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(waitForResponse(it), nullptr);
    EXPECT_EQ(ose::get_ticks() - start, 1000u) << "two slices of 500 ms; the remainder is not waited for";
    EXPECT_EQ(g_interrupts, 2);
  });
}

TEST_F(RequestWait, APushAnswerKeepsTheInteractiveWaitGoing) {
  run([&] {
    ose::set_envp(ose::current_process(), "PUSHMSG_HANDLER", reinterpret_cast<ose::OSADDRESS>(count_push));
    refp<cairn_env> env = session(ose::OS_NO_TIMEOUT);
    sig_iterator it(smdb_table__brokerTestRows, env.get());
    Peer owner("owner");
    g_pushes = 0;
    owner.after({[](ose::PROCESS to) { answer(to, 3, CAIRN_APP_MESSAGES_RESPONSE, 0x4242); },
                 [](ose::PROCESS to) { answer(to, 3, CAIRN_SUCCESS); }});
    std::vector<ose::PROCESS> pending{owner.pid};
    cairn_Signal_t* got = nullptr;
    EXPECT_EQ(temp_wait_for_response(pending, got, 3, it), CAIRN_SUCCESS);
    ASSERT_NE(got, nullptr);
    cairn_free_buf(&got);
    EXPECT_EQ(g_pushes, 1);
    EXPECT_EQ(g_pushedOwner, 0x4242u);
    EXPECT_EQ(it.ownerProcess, 0x4242u);

    ose::set_envp(ose::current_process(), "PUSHMSG_HANDLER", 0);
    pending = {owner.pid};
    EXPECT_EQ(temp_wait_for_response(pending, got, 4, it), CAIRN_NOT_RESPONDING) << "without a push handler";
  });
}

TEST_F(RequestWait, TheOsAttachSignalEndsTheWaitAndGoesBackToTheProcess) {
  run([&] {
    sig_iterator it(smdb_table__brokerTestRows, nullptr);
    Peer owner("owner");
    const ose::PROCESS watched = spawn("watched", 16, [] { ose::receive(ose::kAnySignal); });
    ose::attach(nullptr, watched);
    owner.after({[watched](ose::PROCESS) { ose::kill_proc(watched); }});
    std::vector<ose::PROCESS> pending{owner.pid};
    cairn_Signal_t* got = nullptr;
    EXPECT_EQ(temp_wait_for_response(pending, got, 1, it), CAIRN_NOT_RESPONDING);
    ose::SIGNAL* again = ose::receive_w_tmo(0, Sel{ose::OS_ATTACH_SIG});
    ASSERT_NE(again, nullptr) << "for the process's own loop";
    EXPECT_EQ(ose::sender(&again), watched);
    ose::free_buf(&again);
  });
}

// Another process answers the request first, with a row of its making:
// only the owner's answer counts, whichever way the wait waits, and the
// stranger's is reported.
TEST_F(RequestWait, AnAnswerCountsOnlyFromAProcessTheRequestWentTo) {
  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "interactive" : "not interactive");
    run([&] {
      ose::set_envp(ose::current_process(), "PUSHMSG_HANDLER", reinterpret_cast<ose::OSADDRESS>(count_push));
      refp<cairn_env> env = interactive ? session(ose::OS_NO_TIMEOUT) : new cairn_env(false, CAIRN_APP_INTERNAL);
      sig_iterator it(smdb_table__brokerTestRows, env.get());
      Peer owner("owner"), stranger("stranger");
      stranger.after({[](ose::PROCESS to) { answer(to, 5, CAIRN_SUCCESS, 0x5151); }});
      settle();
      owner.after({[](ose::PROCESS to) { answer(to, 5, CAIRN_SUCCESS, 0x4242); }});
      std::vector<ose::PROCESS> pending{owner.pid};
      cairn_Signal_t* got = nullptr;
      const int unhandled = events(cairn_evt_unhandled_signal.id);
      EXPECT_EQ(temp_wait_for_response(pending, got, 5, it), CAIRN_SUCCESS);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(ose::get32(got, kEnvWord), 0x4242u) << "the owner's answer";
      EXPECT_EQ(cairn_sender(&got), owner.pid);
      cairn_free_buf(&got);
      ASSERT_EQ(events(cairn_evt_unhandled_signal.id), unhandled + 1);
      EXPECT_EQ(ose::get32(seenEvents.back().args.data(), 0), CAIRN_RESPONSE);
      EXPECT_EQ(ose::get32(seenEvents.back().args.data(), 4), stranger.pid);
    });
  }
}

int g_served = 0;
int served_handler(ose::SIGNAL*, uint32_t) {
  ++g_served;
  return 0;
}
int g_displayed = 0;
int display(ose::SIGNAL* sig, char*) {
  if (!sig || ose::get32(sig, 0) != kDisplay) return 0;
  ++g_displayed;
  ose::free_buf(&sig);
  return 1;
}

TEST_F(RequestWait, OtherSignalsAreServedDisplayedOrReported) {
  run([&] {
    utils::Dispatcher* dispatcher = nullptr;
    utils::dispatch_Init(&dispatcher);
    g_served = 0;
    const utils::dispatch_map_s map[] = {{kServed, served_handler}};
    uint32_t id = 0;
    utils::dispatch_Register(dispatcher, map, 1, &id, 0);
    ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(dispatcher));
    static const cli::CliEventService kDisplayService{nullptr, nullptr, nullptr, display};
    cli::cli_CliEvent_Register(&kDisplayService);
    g_displayed = 0;

    sig_iterator it(smdb_table__brokerTestRows, nullptr);
    Peer owner("owner");
    owner.after({[](ose::PROCESS to) { send_new(kServed, to); }, [](ose::PROCESS to) { send_new(kDisplay, to); },
                 [](ose::PROCESS to) { send_new(kNobodys, to); },
                 [](ose::PROCESS to) { answer(to, 7, CAIRN_NO_ENTRY); }});
    std::vector<ose::PROCESS> pending{owner.pid};
    cairn_Signal_t* got = nullptr;
    EXPECT_EQ(temp_wait_for_response(pending, got, 7, it), CAIRN_NO_ENTRY);
    cairn_free_buf(&got);
    EXPECT_EQ(g_served, 1);
    EXPECT_EQ(g_displayed, 1);
    settle();
    ASSERT_EQ(events(cairn_evt_unhandled_signal.id), 1);
    EXPECT_EQ(ose::get32(seenEvents.back().args.data(), 0), kNobodys);
    EXPECT_EQ(ose::get32(seenEvents.back().args.data(), 4), owner.pid);
    cli::cli_CliEvent_Register(nullptr);
    ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, 0);
    utils::dispatch_Cleanup(dispatcher);
  });
}

// An inner wait started by a handler of the outer one.
struct Nesting {
  sig_iterator* it;
  std::vector<ose::PROCESS> pending;
  uint32_t id;
  cairn_err result = 0;
};
Nesting* g_inner = nullptr;
int inner_wait(ose::SIGNAL*, uint32_t) {
  cairn_Signal_t* got = nullptr;
  g_inner->result = temp_wait_for_response(g_inner->pending, got, g_inner->id, *g_inner->it);
  cairn_free_buf(&got);
  return 0;
}

TEST_F(RequestWait, AnInnerWaitParksTheOuterAnswersAndOwnersThatEnd) {
  run([&] {
    utils::Dispatcher* dispatcher = nullptr;
    utils::dispatch_Init(&dispatcher);
    const utils::dispatch_map_s map[] = {{kServed, inner_wait}};
    uint32_t id = 0;
    utils::dispatch_Register(dispatcher, map, 1, &id, 0);
    ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(dispatcher));
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    env->responseTimeout = 1000;
    sig_iterator it(smdb_table__brokerTestRows, env.get());
    Peer outerOwner("outer"), innerOwner("inner");

    // The outer answer comes while the inner request waits.
    Nesting inner{&it, {innerOwner.pid}, 2};
    g_inner = &inner;
    outerOwner.after({[](ose::PROCESS to) { send_new(kServed, to); }, [](ose::PROCESS to) { answer(to, 1, 0); }});
    innerOwner.after({[](ose::PROCESS to) {
      ose::delay(10);
      answer(to, 2, CAIRN_SUCCESS);
    }});
    std::vector<ose::PROCESS> pending{outerOwner.pid};
    cairn_Signal_t* got = nullptr;
    EXPECT_EQ(temp_wait_for_response(pending, got, 1, it), CAIRN_SUCCESS);
    EXPECT_EQ(inner.result, CAIRN_SUCCESS);
    ASSERT_NE(got, nullptr) << "the outer answer, picked up from the stash";
    EXPECT_EQ(ose::get32(got, kRequestId), 1u);
    cairn_free_buf(&got);
    EXPECT_TRUE(stashed_responses().empty());

    // The outer owner ends while the inner request waits.
    const ose::PROCESS doomed = spawn("doomed", 16, [] { ose::receive(ose::kAnySignal); });
    cairn_Signal_t* watch = cairn_kalloc(4, CAIRN_ATTACH_SIG);
    ose::attach(&watch, doomed);
    inner = {&it, {innerOwner.pid}, 4};
    outerOwner.after({[](ose::PROCESS to) { send_new(kServed, to); }});
    innerOwner.after({[doomed](ose::PROCESS to) {
      ose::kill_proc(doomed);
      ose::delay(10);
      answer(to, 4, CAIRN_SUCCESS);
    }});
    pending = {doomed, outerOwner.pid};
    EXPECT_EQ(temp_wait_for_response(pending, got, 3, it), CAIRN_NOT_RESPONDING)
        << "the outer owner still owes its answer; the ended one is off the list";
    EXPECT_EQ(pending, std::vector<ose::PROCESS>{outerOwner.pid});
    ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, 0);
    utils::dispatch_Cleanup(dispatcher);
  });
}

// An answer to a request whose wait ended, coming again during the wait
// for another, is not kept for anyone.
TEST_F(RequestWait, ALateAnswerOfAnEndedWaitIsNotParked) {
  run([&] {
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    env->responseTimeout = 1000;
    sig_iterator it(smdb_table__brokerTestRows, env.get());
    Peer owner("owner");
    owner.after({[](ose::PROCESS to) { answer(to, 1, CAIRN_SUCCESS); }});
    std::vector<ose::PROCESS> pending{owner.pid};
    cairn_Signal_t* got = nullptr;
    EXPECT_EQ(temp_wait_for_response(pending, got, 1, it), CAIRN_SUCCESS);
    cairn_free_buf(&got);
    owner.after({[](ose::PROCESS to) { answer(to, 1, CAIRN_SUCCESS); }, [](ose::PROCESS to) { answer(to, 2, 0); }});
    pending = {owner.pid};
    EXPECT_EQ(temp_wait_for_response(pending, got, 2, it), CAIRN_SUCCESS);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(ose::get32(got, kRequestId), 2u);
    cairn_free_buf(&got);
    EXPECT_TRUE(stashed_responses().empty());
  });
}

}  // namespace
}  // namespace cairn::test
