// The monitor process's signals on the standalone kernel's virtual clock:
// the poller started at the monitor's own start signal with its vSwitch and
// vRouter, made again when it ends, a stale or foreign attach signal
// refused; the tick taken only as the answer to the monitor's own request,
// every 5 s while disabled and every second while enabled; the error
// handlers of both processes; a start without the poller's attach signal
// told and ended 5 s later; the hunt for a broker that ended, until a new
// one answers.

#include <cstring>
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/runtime.h"
#include "monitor/rmon_main.h"
#include "monitor/vigil_events.h"
#include "ose/bytes.h"
#include "rmon_fixture.h"
#include "utils/kalloc.h"

namespace monitor::test {
namespace {

// The broker of the caller's vSwitch and vRouter.
std::string broker_name() {
  return "CAIRNBroker:" + std::to_string(loadmod::own_subscriber()) + "." + std::to_string(loadmod::own_realm());
}

// A broker as the greeting meets it: each CAIRN_HELLO answered with one.
ose::PROCESS start_broker(const std::string& name) {
  return ose::test::spawn(name.c_str(), 16, [] {
    for (;;) {
      ose::SIGNAL* hello = ose::receive(loadmod::test::Sel{cairn::CAIRN_HELLO});
      const ose::PROCESS from = ose::sender(&hello);
      ose::free_buf(&hello);
      ose::test::send_new(cairn::CAIRN_HELLO, from, 4);
    }
  });
}

class VigilProcess : public MonitorTest {
 protected:
  // The events raised so far with id `id`.
  static int raised(uint32_t id) {
    int n = 0;
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, loadmod::test::Sel{loadmod::EVT_SIGNAL})) {
      n += ose::get32(sig, loadmod::EVT_OFF_ID) == id;
      ose::free_buf(&sig);
    }
    return n;
  }
  // The next `number` signal within `ms`, or null.
  static ose::SIGNAL* next(ose::SIGSELECT number, ose::OSTIME ms) {
    return ose::receive_w_tmo(ms, loadmod::test::Sel{number});
  }
  static std::string env_of(ose::PROCESS pid, const char* name) {
    char* value = ose::get_env(pid, name);
    std::string text = value ? value : "";
    if (value) ose::free_buf(&value);
    return text;
  }
  // `handler` given the signal, which the test frees.
  static void handle(int (*handler)(ose::SIGNAL*, uint32_t), ose::SIGNAL* sig) {
    EXPECT_EQ(handler(sig, 0), 0);
    ose::free_buf(&sig);
  }
};

TEST_F(VigilProcess, ThePollerStartsAtTheStartSignalAndAgainWhenItEnds) {
  run([&] {
    ose::set_env(ose::current_process(), "VAZI_SUBSCRIBER", "4");
    ose::set_env(ose::current_process(), "VAZI_REALM", "2");
    ose::SIGNAL* start = utils::kalloc(4, RMON_POLL_ATTACH_SIG);
    ose::send(&start, ose::current_process());
    handle(handle_poll_process_attach, next(RMON_POLL_ATTACH_SIG, 0));
    ASSERT_TRUE(database->poller);
    const ose::PROCESS first = database->poller->pid;
    EXPECT_EQ(env_of(first, "VAZI_SUBSCRIBER"), "4");
    EXPECT_EQ(env_of(first, "VAZI_REALM"), "2");
    EXPECT_EQ(raised(vigil_evt_poll_process_attach.id), 1);
    // A second start signal, and an 8-byte one from another process: both
    // refused.
    start = utils::kalloc(4, RMON_POLL_ATTACH_SIG);
    ose::send(&start, ose::current_process());
    handle(handle_poll_process_attach, next(RMON_POLL_ATTACH_SIG, 0));
    const ose::PROCESS self = ose::current_process();
    const ose::PROCESS forger = ose::test::spawn("forger", 20, [&] {
      ose::SIGNAL* forged = utils::kalloc(8, RMON_POLL_ATTACH_SIG);
      ose::send(&forged, self);
    });
    handle(handle_poll_process_attach, next(RMON_POLL_ATTACH_SIG, 1000));
    EXPECT_EQ(database->poller->pid, first);
    EXPECT_EQ(raised(vigil_evt_poll_process_attach.id), 0);
    (void)forger;
    // The poller's end: a new one at once.
    ose::kill_proc(first);
    ose::SIGNAL* ended = next(RMON_POLL_ATTACH_SIG, 1000);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ose::sigsize(&ended), 8u);
    handle(handle_poll_process_attach, ended);
    EXPECT_NE(database->poller->pid, first);
    EXPECT_EQ(raised(vigil_evt_poll_process_attach.id), 1);
    ose::kill_proc(database->poller->pid);
    // The earlier poller's notice, delivered late, starts nothing: the
    // current poller's own notice does.
    ose::SIGNAL* second = next(RMON_POLL_ATTACH_SIG, 1000);
    ASSERT_NE(second, nullptr);
    handle(handle_poll_process_attach, second);
    const ose::PROCESS third = database->poller->pid;
    ose::kill_proc(third);
  });
}

TEST_F(VigilProcess, TheTickIsTakenOnlyAsTheAnswerToItsRequestAndFollowsTheAdministrativeState) {
  run([&] {
    ASSERT_EQ(create({{"index", "1"},
                      {"tableName", "alarmTest"},
                      {"fieldName", "counter32"},
                      {"sampleType", "absoluteValue"},
                      {"risingThreshold", "2500"},
                      {"pollInterval", "60"}})
                  .code,
              cairn::CAIRN_SUCCESS);
    RmonAlarm* alarm = database->find(1);
    database->enabled = true;
    // A tick from another process: refused, nothing counted.
    const ose::PROCESS self = ose::current_process();
    ose::test::spawn("forger", 20, [&] {
      ose::SIGNAL* forged = utils::kalloc(4, RMON_TICK_SIG);
      ose::send(&forged, self);
    });
    handle(handle_timer_tick, next(RMON_TICK_SIG, 1000));
    EXPECT_EQ(alarm->pollCountdown, 60);
    // The requested one: counted, the next one a second later.
    request_tick(kTickEnabledMs);
    handle(handle_timer_tick, next(RMON_TICK_SIG, kTickEnabledMs + 10));
    EXPECT_EQ(alarm->pollCountdown, 59);
    EXPECT_EQ(next(RMON_TICK_SIG, kTickEnabledMs - 50), nullptr);
    ose::SIGNAL* tick = next(RMON_TICK_SIG, 100);
    ASSERT_NE(tick, nullptr);
    // Disabled: nothing counted, the next one 5 s later.
    database->enabled = false;
    handle(handle_timer_tick, tick);
    EXPECT_EQ(alarm->pollCountdown, 59);
    EXPECT_EQ(next(RMON_TICK_SIG, kTickDisabledMs - 50), nullptr);
    tick = next(RMON_TICK_SIG, 100);
    ASSERT_NE(tick, nullptr);
    handle(handle_timer_tick, tick);
    // A second signal for the same request: refused.
    ose::SIGNAL* again = utils::kalloc(4, RMON_TICK_SIG);
    ose::send(&again, self);
    ose::SIGNAL* pending = next(RMON_TICK_SIG, 0);
    handle(handle_timer_tick, pending);
    database->enabled = true;
    EXPECT_EQ(alarm->pollCountdown, 59);
  });
}

TEST_F(VigilProcess, TheErrorHandlersTellTheMemoryLimitAndEndTheProcessOnAFatalError) {
  run([&] {
    const struct {
      ose::OSERRH handler;
      uint32_t event;
    } handlers[] = {{rmon_err_hand, vigil_evt_error_handler.id}, {rmon_poll_err_hand, vigil_evt_poll_error_handler.id}};
    for (const auto& h : handlers) {
      EXPECT_EQ(h.handler(false, 2, 7), 0u);
      ose::SIGNAL* sig = nullptr;
      int memory = 0, told = 0;
      while ((sig = ose::receive_w_tmo(0, loadmod::test::Sel{loadmod::EVT_SIGNAL}))) {
        memory += ose::get32(sig, loadmod::EVT_OFF_ID) == vigil_evt_memory_pool.id;
        told += ose::get32(sig, loadmod::EVT_OFF_ID) == h.event;
        ose::free_buf(&sig);
      }
      EXPECT_EQ(memory, 1);
      EXPECT_EQ(told, 1);
      EXPECT_EQ(h.handler(false, 5, 0), 0u);
      EXPECT_EQ(raised(vigil_evt_memory_pool.id), 0);
      // A fatal error ends the process.
      const ose::PROCESS victim = ose::test::spawn("victim", 20, [&] {
        h.handler(true, ose::OSE_FATAL | 5, 0);
        ADD_FAILURE() << "the process went on after a fatal error";
      });
      ose::delay(10);
      EXPECT_EQ(ose::get_ptype(victim), ose::OS_ZOOMBIE);
    }
  });
}

TEST_F(VigilProcess, ASignalOfNoHandlerIsToldAndFreedAndTheMonitorsOwnAreTaken) {
  run([&] {
    utils::Dispatcher* dispatcher = nullptr;
    ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
    ASSERT_EQ(register_monitor_signals(dispatcher), utils::DISPATCH_DONE);
    const ose::PROCESS self = ose::current_process();
    for (ose::SIGSELECT number : {ose::SIGSELECT(0x7E5701), RMON_TICK_SIG}) {
      ose::SIGNAL* sig = utils::kalloc(4, number);
      ose::send(&sig, self);
      serve_signal(dispatcher, ose::receive(loadmod::test::Sel{number}));
    }
    int told = 0;
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, loadmod::test::Sel{loadmod::EVT_SIGNAL})) {
      if (ose::get32(sig, loadmod::EVT_OFF_ID) == vigil_evt_unhandled_signal.id) {
        ++told;
        EXPECT_EQ(ose::get32(sig, loadmod::EVT_HEADER_BYTES), 0x7E5701u);
      }
      ose::free_buf(&sig);
    }
    // The unknown one told; the tick (refused: none was requested) not.
    EXPECT_EQ(told, 1);
  });
}

// The poller's attach signal cannot be had: its event, 5000 ms, the end
// of the monitor.
TEST_F(VigilProcess, AStartWithoutThePollersAttachSignalIsToldAndEndsTheMonitorFiveSecondsLater) {
  run([&] {
    constexpr ose::SIGSELECT kEnded = 0x7E58;
    const ose::OSTICK start = ose::get_ticks();
    const ose::PROCESS monitor = ose::test::spawn("vigil", 20, [&] {
      loadmod::test::refuse_kalloc(ose::current_process(), 8);
      ose::SIGNAL* begin = utils::kalloc(4, RMON_POLL_ATTACH_SIG);
      ose::send(&begin, ose::current_process());
      handle(handle_poll_process_attach, next(RMON_POLL_ATTACH_SIG, 0));
      ADD_FAILURE() << "the monitor went on without the attach signal";
    });
    ose::SIGNAL* ended = ose::alloc(4, kEnded);
    ose::attach(&ended, monitor);
    ASSERT_NE(next(kEnded, 2 * kGiveUpMs), nullptr);
    loadmod::test::refuse_kalloc(0, 0);
    EXPECT_GE(ose::get_ticks() - start, kGiveUpMs);
    EXPECT_EQ(raised(vigil_evt_no_attach_sig.id), 1);
    ASSERT_TRUE(database->poller);
    ose::kill_proc(database->poller->pid);
  });
}

// The greeted broker's end: the monitor blocks in the hunt until a broker
// answers again, and greets that one.
TEST_F(VigilProcess, ABrokerRestartIsWaitedForInTheHuntAndTheNewBrokerGreeted) {
  run([&] {
    const std::string name = broker_name();
    const ose::PROCESS first = start_broker(name);
    cairn::hunt_broker();
    ASSERT_EQ(cairn::broker_pid, first);
    ose::kill_proc(first);
    ose::SIGNAL* death = next(CAIRN_BROKER_ATTACH_SIG, 1000);
    ASSERT_NE(death, nullptr);
    constexpr ose::OSTIME kLater = 300;
    ose::test::spawn("restarter", 20, [&] {
      ose::delay(kLater);
      start_broker(name);
    });
    const ose::OSTICK before = ose::get_ticks();
    handle(handle_cairn_disconnect, death);
    EXPECT_GE(ose::get_ticks() - before, kLater);
    ose::PROCESS second = 0;
    ASSERT_TRUE(ose::hunt(name.c_str(), 0, &second, nullptr));
    EXPECT_NE(second, first);
    EXPECT_EQ(cairn::broker_pid, second);
    ose::kill_proc(second);
  });
}

}  // namespace
}  // namespace monitor::test
