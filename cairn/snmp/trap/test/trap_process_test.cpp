// The notification process "trap:255.0" on the socket service's stand-in,
// beside a fake event manager and a fake system logger (test processes):
// the agent's SNMP_AGENT_UP and whom it is taken from; the registrations
// with the event manager and the logger, their answers and the services'
// ends; the socket and the cold start round by round; events and log lines
// in each run state; the flow-control probes; signals of strangers. The
// process entry before the agent is up, and a refused name subscription, on
// the virtual clock.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cairn/snmp/snmp/snmp_stats.h"
#include "cairn/snmp/trap/trap_events.h"
#include "cairn/snmp/trap/trapd.h"
#include "ksl_fixture.h"
#include "kosInetApi/ksl.h"
#include "net_snmp_peer.h"
#include "loadmod/signals/event_signals.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"

namespace cairn {
namespace {

using loadmod::test::EventSink;

constexpr ose::SIGSELECT kStop = 0x7E70;

// What the originator was handed.
struct Recorder : TrapOriginator {
  struct Trap {
    std::string name;
    uint32_t maskHigh, maskLow, code;
  };
  void sendTrap(const char* name, uint32_t high, uint32_t low, uint32_t code) override {
    traps.push_back({name, high, low, code});
  }
  void handleRfcTrapEvent(uint32_t id, const uint32_t (&arguments)[3], uint32_t code) override {
    events.push_back({id, code, {arguments[0], arguments[1], arguments[2]}});
  }
  void sendFormattedTrap(const FormattedTrap& line) override { lines.push_back(line); }
  std::vector<Trap> traps;
  struct Event {
    uint32_t id, code;
    std::vector<uint32_t> arguments;
  };
  std::vector<Event> events;
  std::vector<FormattedTrap> lines;
};

// A fake service: each registration signal it receives is recorded and
// answered by `answer` (which may keep it); it ends on kStop.
struct FakeService {
  std::vector<std::vector<uint32_t>> received;  // words 0 to 6 of each
  std::function<bool(ose::SIGNAL*&)> answer;    // true: answered in place
  ose::PROCESS pid = 0;

  void start(const char* name) {
    pid = ose::test::spawn(name, 15, [this] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        if (ose::get32(sig, 0) == kStop) return;
        std::vector<uint32_t> words;
        for (uint32_t off = 0; off + 4 <= ose::sigsize(&sig) && off < 28; off += 4)
          words.push_back(ose::get32(sig, off));
        received.push_back(words);
        const ose::PROCESS from = ose::sender(&sig);
        if (answer && answer(sig)) {
          ose::send(&sig, from);
        } else if (sig) {
          ose::free_buf(&sig);
        }
      }
    });
  }
};

// The event manager's answer: the request renumbered, status 0 at 12 unless
// `refused` names the id.
std::function<bool(ose::SIGNAL*&)> evtmgr_answers(uint32_t refused = 0) {
  return [refused](ose::SIGNAL*& sig) {
    if (ose::get32(sig, 0) != EVT_REG_OBSERVER) return false;
    ose::put32(sig, 0, EVT_REG_OBSERVER_REPLY);
    ose::put32(sig, 12, ose::get32(sig, 8) == refused ? 32 : 0);
    return true;
  };
}

// The logger's: 0x383 -> 0x384, 0x385 -> 0x386, status 0 at 8.
bool logger_answers(ose::SIGNAL*& sig) {
  const uint32_t number = ose::get32(sig, 0);
  if (number != LOG_REG_LOGGER && number != LOG_DEREG_LOGGER) return false;
  ose::put32(sig, 0, number + 1);
  ose::put32(sig, 8, 0);
  return true;
}

// An event of `id` raised by `raiser` in vSwitch 3, vRouter 4, of `size`
// bytes, its arguments 7, 1 and 2 as far as they fit.
ose::SIGNAL* event(uint32_t id, ose::PROCESS raiser, ose::OSBUFSIZE size = loadmod::EVT_HEADER_BYTES + 12) {
  ose::SIGNAL* sig = ose::alloc(size, EVT_EVENT);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  if (size >= loadmod::EVT_HEADER_BYTES) {
    ose::put32(sig, loadmod::EVT_OFF_ID, id);
    ose::put8(sig, loadmod::EVT_OFF_SUBSCRIBER, 3);
    ose::put8(sig, loadmod::EVT_OFF_REALM, 4);
    ose::put32(sig, loadmod::EVT_OFF_PID, raiser);
  }
  const uint32_t arguments[] = {7, 1, 2};
  for (uint32_t i = 0; i < 3 && size >= loadmod::EVT_HEADER_BYTES + 4 * (i + 1); ++i)
    ose::put32(sig, loadmod::EVT_HEADER_BYTES + 4 * i, arguments[i]);
  return sig;
}

// A log line of `text` logged by `logger_of` at level 5 in vSwitch 6,
// vRouter 7, under the filter mask 0x11/0x22; `terminated` false leaves out
// its NUL.
ose::SIGNAL* log_line(const std::string& text, ose::PROCESS logger_of, bool terminated = true) {
  const ose::OSBUFSIZE size = ose::OSBUFSIZE(40 + text.size() + (terminated ? 1 : 0));
  ose::SIGNAL* sig = ose::alloc(size, LOG_MESSAGE_DATA);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put32(sig, 8, 5);
  ose::put32(sig, 24, logger_of);
  ose::put8(sig, 28, 6);
  ose::put8(sig, 29, 7);
  ose::put32(sig, 32, 0x11);
  ose::put32(sig, 36, 0x22);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + 40, text.data(), text.size());
  return sig;
}

// Whether the sink saw the event `id` among the events raised so far.
bool raised(EventSink& sink, uint32_t id) {
  for (loadmod::test::SeenEvent e = sink.next(); e.id; e = sink.next())
    if (e.id == id) return true;
  return false;
}

class TrapProcess : public kosInetApi::test::SocketTest {
 protected:
  // Runs `body` in the process "trap:255.0" with its dispatcher and the
  // socket client, the events it raises going to `sink`; the fakes are
  // started as "evtMgr" and "sysLogger" first.
  void inTrap(const std::function<void(trapd&, utils::Dispatcher*, EventSink&)>& body) {
    run([&] {
      EventSink sink;
      evtMgr.start("evtMgr");
      logger.start("sysLogger");
      const ose::PROCESS waiter = ose::current_process();
      const ose::PROCESS trap = ose::test::spawn(snmpTrapProcess, 16, [&] {
        utils::Dispatcher* dispatcher = nullptr;
        ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
        ASSERT_TRUE(trapd::registerSignals(dispatcher));
        ASSERT_EQ(kosInetApi::ksl_Init(dispatcher, true, 0, 0, nullptr, nullptr, -1, nullptr, nullptr, nullptr), 0u);
        trapMod = trapd();
        trapMod.setOriginator(&originator);
        body(trapMod, dispatcher, sink);
        trapMod.setAdminState(trapd::kDisabled);
        trapMod.followConfiguration();
        trapMod.setOriginator(nullptr);
        ose::test::send_new(kStop, waiter);
        ose::receive(ose::kAnySignal);
      });
      ose::test::take(kStop);
      ose::kill_proc(trap);
      ose::test::send_new(kStop, evtMgr.pid);
      ose::test::send_new(kStop, logger.pid);
    });
  }

  // Attaches the process to both fakes and registers it with them.
  void attached(trapd& t) {
    t.attachToEvtMgr("evtMgr");
    t.attachToLogMgr("sysLogger");
    ASSERT_EQ(t.evtMgr(), evtMgr.pid);
    ASSERT_EQ(t.logger(), logger.pid);
  }

  FakeService evtMgr, logger;
  Recorder originator;
};

TEST_F(TrapProcess, AgentUpIsTakenFromTheAgentOnly) {
  run([&] {
    bool up = false;
    const ose::PROCESS trap = ose::test::spawn(snmpTrapProcess, 16, [&] {
      trapd::awaitAgentUp();
      up = true;
      ose::receive(ose::kAnySignal);
    });
    const ose::PROCESS stranger = ose::test::spawn("stranger", 17, [trap] {
      ose::test::send_new(0x2802, trap, 4);
      ose::receive(ose::kAnySignal);
    });
    ose::delay(50);
    EXPECT_FALSE(up) << "a stranger's SNMP_AGENT_UP";
    const ose::PROCESS agent = ose::test::spawn(snmpAgentProcess, 17, [trap] {
      ose::test::send_new(0x2802, trap, 4);
      ose::receive(ose::kAnySignal);
    });
    for (int i = 0; i < 100 && !up; ++i) ose::delay(10);
    EXPECT_TRUE(up);
    for (ose::PROCESS p : {trap, stranger, agent}) ose::kill_proc(p);
  });
}

TEST_F(TrapProcess, RegistersTheStandardTrapEventsInOrderAndWaitsForEveryAnswer) {
  evtMgr.answer = evtmgr_answers(0x3b0004);
  inTrap([&](trapd& t, utils::Dispatcher*, EventSink& sink) {
    EXPECT_FALSE(t.registerForRfcTrapEvents()) << "no event manager yet";
    attached(t);
    // One refusal among nine: the answers of the others are still awaited,
    // and the registration is not done. The event manager's answers only
    // come from it; it refuses 0x3b0004 and then dies.
    evtMgr.answer = [first = true](ose::SIGNAL*& sig) mutable {
      if (ose::get32(sig, 8) == 0x3b0004 && first) {
        first = false;
        ose::put32(sig, 0, EVT_REG_OBSERVER_REPLY);
        ose::put32(sig, 12, 32);
        return true;
      }
      return evtmgr_answers()(sig);
    };
    // The refusal leaves one answer missing: the registration waits until
    // the manager dies, which sets both flags.
    const ose::PROCESS manager = evtMgr.pid;
    const ose::PROCESS killer = ose::test::spawn("killer", 20, [manager] {
      ose::delay(200);
      ose::kill_proc(manager);
      ose::receive(ose::kAnySignal);
    });
    EXPECT_FALSE(t.registerForRfcTrapEvents());
    EXPECT_EQ(t.evtMgr(), 0u);
    EXPECT_TRUE(t.rfcRegistrationNeeded());
    EXPECT_TRUE(t.loggerRegistrationNeeded());
    ose::kill_proc(killer);
    const std::vector<uint32_t> order = {0x3b0000, 0x3b0001, 0x3b0002, 0x3b0003, 0x3b0004,
                                         0x3b0006, 0x3b0005, 0x3b0007, 0x3b0008};
    ASSERT_EQ(evtMgr.received.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(evtMgr.received[i][0], EVT_REG_OBSERVER);
      EXPECT_EQ(evtMgr.received[i][2], order[i]) << i;
      EXPECT_EQ(evtMgr.received[i][3], 32u) << "the window";
    }
    EXPECT_TRUE(raised(sink, trapevt_evtmgr_reg_fail.id));
    // A new event manager: all nine answered, the registration is done.
    evtMgr.received.clear();
    evtMgr.answer = evtmgr_answers();
    evtMgr.start("evtMgr");
    t.attachToEvtMgr("evtMgr");
    EXPECT_TRUE(t.registerForRfcTrapEvents());
    EXPECT_FALSE(t.rfcRegistrationNeeded());
    EXPECT_EQ(evtMgr.received.size(), order.size());
  });
}

TEST_F(TrapProcess, TheSocketAndTheColdStartFollowTheAdminStateRoundByRound) {
  evtMgr.answer = evtmgr_answers();
  inTrap([&](trapd& t, utils::Dispatcher*, EventSink& sink) {
    t.replayed();
    ASSERT_EQ(t.runState(), trapd::kReady);
    // Disabled (the default): no socket, no cold start.
    t.followConfiguration();
    EXPECT_EQ(t.runState(), trapd::kReady);
    EXPECT_FALSE(t.socket().isOpen());
    EXPECT_TRUE(originator.traps.empty());
    // Enabled: open in one round, the cold start once, to every filter, as
    // vSwitch 255 vRouter 0.
    t.setAdminState(trapd::kEnabled);
    t.followConfiguration();
    EXPECT_EQ(t.runState(), trapd::kSending);
    EXPECT_TRUE(t.socket().isOpen());
    ASSERT_EQ(originator.traps.size(), 1u);
    EXPECT_EQ(originator.traps[0].name, "coldStart");
    EXPECT_EQ(originator.traps[0].maskHigh, 0xFFFFFFFFu);
    EXPECT_EQ(originator.traps[0].maskLow, 0xFFFFFFFFu);
    EXPECT_EQ(originator.traps[0].code, 0xFF00u);
    EXPECT_TRUE(raised(sink, trapevt_cold_start.id));
    // Disabled: closed; enabled again: open, no second cold start.
    t.setAdminState(trapd::kDisabled);
    t.followConfiguration();
    EXPECT_EQ(t.runState(), trapd::kReady);
    EXPECT_FALSE(t.socket().isOpen());
    t.setAdminState(trapd::kEnabled);
    t.followConfiguration();
    t.followConfiguration();
    EXPECT_EQ(t.runState(), trapd::kSending);
    EXPECT_EQ(originator.traps.size(), 1u);
    // The socket service's end: a new socket at once.
    t.handleSocketDeath();
    EXPECT_EQ(t.runState(), trapd::kSending);
    EXPECT_TRUE(t.socket().isOpen());
  });
}

// The socket waits (its sends need no answer of the socket service), and
// its reads do not: a datagram waiting is read, and a read with none
// waiting comes back at once.
TEST_F(TrapProcess, TheSocketsReadsDoNotWaitForInput) {
  evtMgr.answer = evtmgr_answers();
  inTrap([&](trapd& t, utils::Dispatcher*, EventSink&) {
    t.replayed();
    t.setAdminState(trapd::kEnabled);
    t.followConfiguration();
    ASSERT_TRUE(t.socket().isOpen());
    EXPECT_FALSE(t.readSocket()) << "nothing waits";
    kosInetApi::test::Address at = kosInetApi::test::inet(kosInetApi::test::kLoopback, 0), bound{};
    ASSERT_EQ(kosInetApi::ksl_bind(t.socket().descriptor(), at.data(), 16), 0);
    int length = 16;
    ASSERT_EQ(kosInetApi::ksl_getsockname(t.socket().descriptor(), bound.data(), &length), 0);
    snmp_test::UdpSocket peer;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kosInetApi::test::port_of(bound));
    to.sin_addr.s_addr = htonl(kosInetApi::test::kLoopback);
    const snmp_test::Bytes datagram(20, 0x30);
    ASSERT_TRUE(peer.sendTo(to, datagram.data(), datagram.size()));
    bool read = false;
    for (int tries = 0; tries < 1000 && !read; ++tries) {
      read = t.readSocket();
      if (!read) ose::delay(10);
    }
    EXPECT_TRUE(read) << "the datagram, within 10 s";
    EXPECT_FALSE(t.readSocket()) << "nothing waits any more";
  });
}

TEST_F(TrapProcess, StartedWithArgumentsItSendsNoColdStart) {
  inTrap([&](trapd& t, utils::Dispatcher*, EventSink&) {
    t.setStartedWithArguments(true);
    t.replayed();
    t.setAdminState(trapd::kEnabled);
    t.followConfiguration();
    t.followConfiguration();
    EXPECT_EQ(t.runState(), trapd::kSending);
    EXPECT_TRUE(originator.traps.empty());
    EXPECT_FALSE(t.coldStartSent());
  });
}

TEST_F(TrapProcess, EventsAndLogLinesBecomeNotificationsOnlyInRunStateFourAndFromTheirServices) {
  evtMgr.answer = evtmgr_answers();
  logger.answer = logger_answers;
  inTrap([&](trapd& t, utils::Dispatcher* dispatcher, EventSink& sink) {
    attached(t);
    t.replayed();
    const ose::PROCESS self = ose::current_process();
    const ose::PROCESS other = evtMgr.pid + 1000;
    // Each case is sent by the event manager (0) or the logger (1) and
    // taken by one pass.
    struct Case {
      const char* what;
      int from;
      std::function<ose::SIGNAL*()> make;
    };
    auto pass = [&](int from, ose::SIGNAL* sig) {
      ose::send_w_s(&sig, from == 0 ? evtMgr.pid : logger.pid, self);
      t.mainLoopPass(dispatcher, 200);
    };
    // Run state 3: dropped.
    pass(0, event(0x3b0002, other));
    pass(1, log_line("dropped", other));
    EXPECT_TRUE(originator.events.empty());
    EXPECT_TRUE(originator.lines.empty());
    t.setAdminState(trapd::kEnabled);
    t.followConfiguration();
    ASSERT_EQ(t.runState(), trapd::kSending);
    const Case cases[] = {
        {"a link-down event", 0, [&] { return event(0x3b0000, other); }},
        {"a link-up event without its third argument", 0,
         [&] { return event(0x3b0001, other, loadmod::EVT_HEADER_BYTES + 8); }},
        {"a cold start event without arguments", 0, [&] { return event(0x3b0002, other, loadmod::EVT_HEADER_BYTES); }},
        {"its own event", 0, [&] { return event(0x3b0003, self); }},
        {"an event above the module's", 0, [&] { return event(0x3b0009, other); }},
        {"an event shorter than its header", 0, [&] { return event(0x3b0001, other, 40); }},
        {"a line", 1, [&] { return log_line("link 3 down", other); }},
        {"its own line", 1, [&] { return log_line("own", self); }},
        {"a line without its NUL", 1, [&] { return log_line("cut", other, false); }},
        {"a line of 40 bytes", 1, [&] { return log_line("", other, false); }},
    };
    for (const Case& c : cases) pass(c.from, c.make());
    ASSERT_EQ(originator.events.size(), 3u);
    const Recorder::Event handed[] = {
        {0x3b0000, 0x0304, {7, 1, 2}}, {0x3b0001, 0x0304, {7, 1, 0}}, {0x3b0002, 0x0304, {0, 0, 0}}};
    for (size_t i = 0; i < std::size(handed); ++i) {
      EXPECT_EQ(originator.events[i].id, handed[i].id) << i;
      EXPECT_EQ(originator.events[i].code, handed[i].code) << i;
      EXPECT_EQ(originator.events[i].arguments, handed[i].arguments) << i;
    }
    ASSERT_EQ(originator.lines.size(), 1u);
    EXPECT_EQ(originator.lines[0].text, "link 3 down");
    EXPECT_EQ(originator.lines[0].maskHigh, 0x11u);
    EXPECT_EQ(originator.lines[0].maskLow, 0x22u);
    EXPECT_EQ(originator.lines[0].level, 5u);
    EXPECT_EQ(originator.lines[0].vSwitch, 6u);
    EXPECT_EQ(originator.lines[0].vRouter, 7u);
    EXPECT_TRUE(raised(sink, trapevt_rcv_unknown_event.id));
    // An event and a line of another process than the services: freed,
    // nothing handed on.
    ose::SIGNAL* fake = event(0x3b0002, other);
    ose::send_w_s(&fake, other, self);
    t.mainLoopPass(dispatcher, 200);
    ose::SIGNAL* fakeLine = log_line("stranger", other);
    ose::send_w_s(&fakeLine, evtMgr.pid, self);
    t.mainLoopPass(dispatcher, 200);
    EXPECT_EQ(originator.events.size(), 3u);
    EXPECT_EQ(originator.lines.size(), 1u);
  });
}

TEST_F(TrapProcess, FlowControlProbesGoBackUnchangedToTheirSenderOnly) {
  evtMgr.answer = evtmgr_answers();
  inTrap([&](trapd& t, utils::Dispatcher* dispatcher, EventSink&) {
    attached(t);
    const ose::PROCESS self = ose::current_process();
    t.followConfiguration();
    for (auto [number, service] : {std::pair{EVT_FLOW_CONTROL, &evtMgr}, std::pair{LOG_FLOW_CONTROL, &logger}}) {
      service->received.clear();
      ose::SIGNAL* probe = ose::alloc(48, number);
      for (uint32_t off = 4; off < 48; off += 4) ose::put32(probe, off, 0xA0 + off);
      ose::send_w_s(&probe, service->pid, self);
      t.mainLoopPass(dispatcher, 200);
      for (int i = 0; i < 100 && service->received.empty(); ++i) ose::delay(5);
      ASSERT_EQ(service->received.size(), 1u) << std::hex << number;
      EXPECT_EQ(service->received[0][0], number);
      EXPECT_EQ(service->received[0][1], 0xA4u);
      EXPECT_EQ(service->received[0][6], 0xB8u);
      // The other service's probe number from this one: not returned.
      FakeService* other = service == &evtMgr ? &logger : &evtMgr;
      other->received.clear();
      ose::SIGNAL* wrong = ose::alloc(48, number);
      ose::send_w_s(&wrong, other->pid, self);
      t.mainLoopPass(dispatcher, 200);
      ose::delay(20);
      EXPECT_TRUE(other->received.empty());
    }
  });
}

TEST_F(TrapProcess, TheLoggerRegistrationFollowsSystemEventTrapsAndOutlivesTheLogger) {
  evtMgr.answer = evtmgr_answers();
  logger.answer = logger_answers;
  inTrap([&](trapd& t, utils::Dispatcher* dispatcher, EventSink&) {
    attached(t);
    t.replayed();
    t.followConfiguration();
    EXPECT_TRUE(logger.received.empty()) << "system-event traps are off";
    t.setSystemEvtTraps(true);
    t.followConfiguration();
    EXPECT_FALSE(t.loggerRegistrationNeeded());
    ASSERT_EQ(logger.received.size(), 1u);
    EXPECT_EQ(logger.received[0][0], LOG_REG_LOGGER);
    EXPECT_EQ(logger.received[0][3] >> 16, 0u) << "the filter flags";
    EXPECT_EQ(logger.received[0][6], 1u) << "ready";
    t.setSystemEvtTraps(false);
    t.followConfiguration();
    ASSERT_EQ(logger.received.size(), 2u);
    EXPECT_EQ(logger.received[1][0], LOG_DEREG_LOGGER);
    EXPECT_TRUE(t.loggerRegistrationNeeded());
    // On again; then the logger dies: forgotten, its registration needed;
    // a new logger gets it, and its lines become notifications.
    t.setSystemEvtTraps(true);
    t.followConfiguration();
    ASSERT_FALSE(t.loggerRegistrationNeeded());
    ose::kill_proc(logger.pid);
    t.mainLoopPass(dispatcher, 500);
    EXPECT_EQ(t.logger(), 0u);
    EXPECT_TRUE(t.loggerRegistrationNeeded());
    logger.received.clear();
    logger.start("sysLogger");
    t.attachToLogMgr("sysLogger");
    t.setAdminState(trapd::kEnabled);
    t.followConfiguration();
    EXPECT_FALSE(t.loggerRegistrationNeeded());
    ASSERT_EQ(logger.received.size(), 1u);
    EXPECT_EQ(logger.received[0][0], LOG_REG_LOGGER);
    ose::SIGNAL* line = log_line("after the restart", logger.pid + 1000);
    ose::send_w_s(&line, logger.pid, ose::current_process());
    t.mainLoopPass(dispatcher, 200);
    ASSERT_EQ(originator.lines.size(), 1u);
    EXPECT_EQ(originator.lines[0].text, "after the restart");
  });
}

}  // namespace
}  // namespace cairn

namespace cairn {
namespace {

// The process entry before the agent is up: the broker's answer list is
// published, and nothing else is done (no dispatcher).
TEST(TrapStartUp, BeforeSnmpAgentUpOnlyTheBrokersAnswerListIsPublished) {
  ASSERT_EQ(
      loadmod::test::in_module([] {
        const ose::PROCESS trap = ose::test::spawn(snmpTrapProcess, 16, [] {
          char* argv[] = {nullptr};
          trapTask(0, argv);
        });
        ose::delay(1000);
        const auto* list = reinterpret_cast<const ose::SIGSELECT*>(ose::get_envp(trap, "SIG_SEL_OVERRIDE"));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(std::vector<ose::SIGSELECT>(list, list + 4), (std::vector<ose::SIGSELECT>{3, 0xa05, 252, 0xa17}));
        EXPECT_EQ(ose::get_envp(trap, utils::DISPATCH_HANDLE), 0u);
        ose::kill_proc(trap);
      }),
      0);
}

// A refused name subscription is told and tried again every 5000 ms.
TEST(TrapStartUp, ARefusedSubscriptionIsToldAndTriedAgainEveryFiveSeconds) {
  ASSERT_EQ(loadmod::test::in_module([] {
              EventSink sink;
              const ose::PROCESS trap = ose::test::spawn(snmpTrapProcess, 16, [] { trapMod.getEvtMgrPid(nullptr); });
              std::vector<ose::OSTICK> told;
              for (int i = 0; i < 40 && told.size() < 3; ++i)
                if (sink.next().id == trapevt_ezns_err.id) told.push_back(ose::get_ticks());
              ose::kill_proc(trap);
              ASSERT_EQ(told.size(), 3u);
              EXPECT_EQ(told[1] - told[0], 5000u);
              EXPECT_EQ(told[2] - told[1], 5000u);
            }),
            0);
}

}  // namespace
}  // namespace cairn
