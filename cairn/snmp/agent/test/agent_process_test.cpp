// The agent process "CAIRNSNMP:255.0" on the socket service's stand-in: its
// socket after the admin state and the port round by round, what it tells
// the operator, the socket service's end, and the main loop's signals (the
// datagrams a SIGIO drains, the statistics increments and whom they are
// taken from, unknown signals).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "cairn/snmp/agent/snmpd.h"
#include "cairn/snmp/snmp/snmp_stats.h"
#include "cairn/snmp/snmp_events.h"
#include "hw/testing/free_port.h"
#include "ksl_fixture.h"
#include "kosInetApi/ksl.h"
#include "net_snmp_peer.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "snmp_test_log.h"
#include "udp_port.h"
#include "utils/dispatch.h"
#include "utils/unixSignal/unixSignal.h"

namespace cairn {
namespace {

using agent_test::bind_udp;
using agent_test::udp_held;
using snmp_test::allLogged;
using snmp_test::logged;
using snmp_test::Logged;

bool logged_text(const std::vector<Logged>& events, const std::string& text) {
  for (const Logged& e : events)
    if (e.id == snmpevt_generic_debug.id && e.text == text) return true;
  return false;
}

class SnmpAgentProcess : public kosInetApi::test::SocketTest {
 protected:
  // Runs `body` in the process "CAIRNSNMP:255.0" with the agent's
  // dispatcher, POSIX signals and socket client, the agent replayed and
  // disabled on `port`; the agent's socket is closed afterwards.
  void inAgent(uint16_t port, const std::function<void(utils::Dispatcher*)>& body) {
    run([&] {
      constexpr ose::SIGSELECT kDone = 0x7E52;
      const ose::PROCESS waiter = ose::current_process();
      const ose::PROCESS agent = ose::test::spawn(snmpAgentProcess, 16, [&] {
        loadmod::test::open_events_to(ose::current_process());
        utils::Dispatcher* dispatcher = nullptr;
        ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
        ASSERT_TRUE(snmpd::registerSignals(dispatcher));
        ASSERT_EQ(kosInetApi::ksl_Init(dispatcher, true, 0, 0, nullptr, nullptr, -1, nullptr, nullptr, nullptr), 0u);
        ASSERT_EQ(utils::sig_Init(dispatcher), 0);
        snmpMod.module_init();
        snmpMod.setAdminState(snmpd::kDisabled);
        snmpMod.setPort(port);
        snmpMod.replayed();
        snmpMod.followConfiguration();
        body(dispatcher);
        snmpMod.setAdminState(snmpd::kDisabled);
        snmpMod.followConfiguration();
        ose::test::send_new(kDone, waiter);
        ose::receive(ose::kAnySignal);
      });
      ose::test::take(kDone);
      ose::kill_proc(agent);
    });
  }
};

// The start's wait for the notification process: the agent blocks until
// "trap:255.0" exists, a stranger's 0x2801 meanwhile is freed with a log
// line, and the notification process gets SNMP_AGENT_UP in the hunt's
// 4-byte buffer from the agent; without that buffer the agent tells the
// signal pool's limit, waits a second and ends.
TEST_F(SnmpAgentProcess, TheAgentWaitsForTheNotificationProcessAndTellsItItIsUp) {
  run([&] {
    constexpr ose::SIGSELECT kAnnounced = 0x7E53;
    const ose::PROCESS test = ose::current_process();
    loadmod::test::open_events_to(test);
    const ose::PROCESS agent = ose::test::spawn(snmpAgentProcess, 16, [&] {
      snmpd::announceToTrap();
      ose::test::send_new(kAnnounced, test);
      ose::receive(ose::kAnySignal);
    });
    ose::SIGNAL* forged = ose::alloc(4, SNMP_TRAP_HUNT);
    ose::send(&forged, agent);
    // The stranger's answer told (within 10 s on a loaded machine), and the
    // agent still waiting.
    bool toldForged = false;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !toldForged && std::chrono::steady_clock::now() < deadline;)
      toldForged = logged(100).text.find("trap hunt answer from process") != std::string::npos;
    EXPECT_TRUE(toldForged);
    EXPECT_EQ(ose::receive_w_tmo(0, ose::test::Sel{kAnnounced}), nullptr) << "announced without a trap process";
    ose::PROCESS upFrom = 0;
    ose::OSBUFSIZE upSize = 0;
    const ose::PROCESS trap = ose::test::spawn(snmpTrapProcess, 16, [&] {
      ose::SIGNAL* up = ose::receive(ose::test::Sel{SNMP_AGENT_UP});
      upFrom = ose::sender(&up);
      upSize = ose::sigsize(&up);
      ose::free_buf(&up);
      ose::receive(ose::kAnySignal);
    });
    EXPECT_EQ(ose::test::take(kAnnounced), agent);
    EXPECT_EQ(upFrom, agent);
    EXPECT_EQ(upSize, 4u);
    ose::kill_proc(agent);
    ose::kill_proc(trap);

    // No buffer for the hunt: the pool's event, a second, the end.
    const auto start = std::chrono::steady_clock::now();
    const ose::PROCESS starved = ose::test::spawn(snmpAgentProcess, 16, [&] {
      loadmod::test::refuse_kalloc(ose::current_process(), 4);
      snmpd::announceToTrap();
      ADD_FAILURE() << "the agent went on without its hunt's buffer";
    });
    ose::SIGNAL* ended = ose::alloc(4, kAnnounced);
    ose::attach(&ended, starved);
    ose::test::take(kAnnounced);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    loadmod::test::refuse_kalloc(0, 0);
    bool toldPool = false;
    for (const Logged& e : allLogged()) toldPool |= e.id == snmpevt_signal_pool.id;
    EXPECT_TRUE(toldPool);
  });
}

TEST_F(SnmpAgentProcess, TheSocketFollowsTheAdminStateAndThePortWithinOneRound) {
  const uint16_t first = hw::testing::test_port(), second = hw::testing::test_port();
  testing::internal::CaptureStderr();
  inAgent(first, [&](utils::Dispatcher*) {
    // Disabled: no socket.
    snmpMod.followConfiguration();
    EXPECT_EQ(snmpMod.socketState(), snmpd::kClosed);
    EXPECT_FALSE(udp_held(first));
    // A port change while disabled is only recorded.
    snmpMod.setPort(second);
    snmpMod.followConfiguration();
    EXPECT_EQ(snmpMod.socketState(), snmpd::kClosed);
    EXPECT_FALSE(udp_held(second));
    // Enabled: open in one round, on the recorded port.
    snmpMod.setAdminState(snmpd::kEnabled);
    snmpMod.followConfiguration();
    EXPECT_EQ(snmpMod.socketState(), snmpd::kOpen);
    EXPECT_TRUE(udp_held(second));
    EXPECT_FALSE(snmpMod.restartPending());
    // The same port: nothing to do.
    snmpMod.setPort(second);
    EXPECT_FALSE(snmpMod.restartPending());
    // Another port while enabled: closed and opened on it in one round.
    snmpMod.setPort(first);
    snmpMod.followConfiguration();
    EXPECT_EQ(snmpMod.socketState(), snmpd::kOpen);
    EXPECT_TRUE(udp_held(first));
    EXPECT_FALSE(udp_held(second));
    // Disabled: closed in one round.
    snmpMod.setAdminState(snmpd::kDisabled);
    snmpMod.followConfiguration();
    EXPECT_EQ(snmpMod.socketState(), snmpd::kClosed);
    EXPECT_FALSE(snmpMod.socket().isOpen());
    EXPECT_FALSE(udp_held(first));
  });
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[CAIRNSNMP] serves snmp on 127.0.0.1:" + std::to_string(second) + "\n"), std::string::npos)
      << said;
  EXPECT_NE(said.find("[CAIRNSNMP] serves snmp on 127.0.0.1:" + std::to_string(first) + "\n"), std::string::npos)
      << said;
}

TEST_F(SnmpAgentProcess, APortHeldElsewhereIsToldOnceAndTriedEachRoundUntilItIsFree) {
  const uint16_t port = hw::testing::test_port();
  const int held = bind_udp(port);
  ASSERT_GE(held, 0);
  testing::internal::CaptureStderr();
  std::vector<Logged> events;
  inAgent(port, [&](utils::Dispatcher*) {
    snmpMod.setAdminState(snmpd::kEnabled);
    for (int round = 0; round < 3; ++round) {
      snmpMod.followConfiguration();
      EXPECT_EQ(snmpMod.socketState(), snmpd::kClosed);
      EXPECT_FALSE(snmpMod.socket().isOpen());
    }
    events = allLogged();
    ::close(held);
    snmpMod.followConfiguration();
    EXPECT_EQ(snmpMod.socketState(), snmpd::kOpen);
  });
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string refused = "[CAIRNSNMP] cannot serve snmp on 127.0.0.1:" + std::to_string(port) +
                              ": address already in use; trying again in 1 s\n";
  EXPECT_NE(said.find(refused), std::string::npos) << said;
  EXPECT_EQ(said.find(refused), said.rfind(refused)) << said;
  EXPECT_NE(said.find("[CAIRNSNMP] serves snmp on 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos)
      << said;
  EXPECT_TRUE(logged_text(events, "SnmpSocketUtil::bindSocket: Call to bind() returned EADDRINUSE")) << events.size();
  EXPECT_TRUE(logged_text(events, "Address bind failed."));
}

TEST_F(SnmpAgentProcess, AfterTheSocketServiceEndedTheNextRoundOpensANewSocket) {
  const uint16_t port = hw::testing::test_port();
  inAgent(port, [&](utils::Dispatcher*) {
    snmpMod.setAdminState(snmpd::kEnabled);
    snmpMod.followConfiguration();
    ASSERT_EQ(snmpMod.socketState(), snmpd::kOpen);
    const int before = snmpMod.socket().descriptor();
    // The service's end forgets the descriptor; the stand-in still holds
    // it, so the test closes it as the service's end would.
    snmpMod.handleSocketDeath();
    EXPECT_EQ(snmpMod.socketState(), snmpd::kClosed);
    EXPECT_FALSE(snmpMod.socket().isOpen());
    kosInetApi::ksl_close(before);
    snmpMod.followConfiguration();
    EXPECT_EQ(snmpMod.socketState(), snmpd::kOpen);
    EXPECT_TRUE(udp_held(port));
  });
}

// A datagram of no SNMP message: read, fails its decoding and is counted.
const snmp_test::Bytes kNoMessage = {0x30, 0x03, 0x02, 0x01};

TEST_F(SnmpAgentProcess, OneSigioDrainsEveryQueuedDatagramBeforeTheNextSignal) {
  const uint16_t port = hw::testing::test_port();
  inAgent(port, [&](utils::Dispatcher* dispatcher) {
    snmpMod.setAdminState(snmpd::kEnabled);
    snmpMod.followConfiguration();
    ASSERT_EQ(snmpMod.socketState(), snmpd::kOpen);
    const uint32_t before = *getSnmpUdpEngine().stats.counter(snmpStats::IncomingPkts);
    snmp_test::UdpSocket client;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.sendTo(port, kNoMessage));
    // The 20 increments the engine asks for come after the SIGIO's drain;
    // every round handles one signal.
    for (int round = 0; round < 200 && *getSnmpUdpEngine().stats.counter(snmpStats::IncomingPkts) < before + 20;
         ++round)
      snmpMod.mainLoopRound(dispatcher, 200);
    EXPECT_EQ(*getSnmpUdpEngine().stats.counter(snmpStats::IncomingPkts), before + 20);
  });
}

TEST_F(SnmpAgentProcess, StatisticsIncrementsAreTakenFromTheSnmpProcessesOnlyAndUnknownSignalsFreed) {
  const uint16_t port = hw::testing::test_port();
  inAgent(port, [&](utils::Dispatcher* dispatcher) {
    auto increment = [&](uint32_t type, ose::OSBUFSIZE size = SNMP_STAT_INCR_SIZE) {
      ose::SIGNAL* sig = ose::alloc(size, SNMP_STAT_INCR);
      if (size >= SNMP_STAT_INCR_SIZE) ose::put32(sig, SNMP_STAT_INCR_TYPE, type);
      ose::send(&sig, ose::current_process());
      snmpMod.mainLoopRound(dispatcher, 1000);
    };
    snmpStats& stats = getSnmpUdpEngine().stats;
    const uint32_t drops = *stats.counter(snmpStats::SilentEngineDrops);
    const uint32_t parses = *stats.counter(snmpStats::InAsnParseErrs);
    increment(snmpStats::SilentEngineDrops);
    increment(snmpStats::InAsnParseErrs);
    EXPECT_EQ(*stats.counter(snmpStats::SilentEngineDrops), drops + 1);
    EXPECT_EQ(*stats.counter(snmpStats::InAsnParseErrs), parses + 1);
    // Index 19 and beyond: the spare counter, no counter shown.
    uint32_t shown[snmpStats::count];
    for (unsigned i = 0; i < snmpStats::count; ++i) shown[i] = *stats.counter(i);
    increment(19);
    increment(1000);
    for (unsigned i = 0; i < snmpStats::count; ++i) EXPECT_EQ(*stats.counter(i), shown[i]) << i;
    // Too short: freed, nothing counted.
    increment(0, 4);
    for (unsigned i = 0; i < snmpStats::count; ++i) EXPECT_EQ(*stats.counter(i), shown[i]) << i;
    // From another process: freed, nothing counted.
    const ose::PROCESS self = ose::current_process();
    const ose::PROCESS other = ose::test::spawn("other", 16, [self] {
      ose::SIGNAL* sig = ose::alloc(SNMP_STAT_INCR_SIZE, SNMP_STAT_INCR);
      ose::put32(sig, SNMP_STAT_INCR_TYPE, snmpStats::SilentEngineDrops);
      ose::send(&sig, self);
      ose::receive(ose::kAnySignal);
    });
    snmpMod.mainLoopRound(dispatcher, 1000);
    EXPECT_EQ(*stats.counter(snmpStats::SilentEngineDrops), drops + 1);
    ose::kill_proc(other);
    // An unknown signal: its event, freed.
    allLogged();
    ose::test::send_new(0x7E99, ose::current_process());
    snmpMod.mainLoopRound(dispatcher, 1000);
    const std::vector<Logged> events = allLogged();
    bool told = false;
    for (const Logged& e : events) told |= e.id == snmpevt_unknown_sig.id;
    EXPECT_TRUE(told);
    // A signal with a handler that reads it and leaves it to the dispatcher
    // (as the agent library's hunt, attach and registration answers and the
    // name service's notices are read): freed, and no event.
    static const utils::dispatch_map_s kReadOnly[] = {{0x7E98, [](ose::SIGNAL*, uint32_t) { return 0; }}};
    uint32_t registration = 0;
    ASSERT_EQ(utils::dispatch_Register(dispatcher, kReadOnly, 1, &registration, 0), utils::DISPATCH_DONE);
    ose::test::send_new(0x7E98, ose::current_process());
    snmpMod.mainLoopRound(dispatcher, 1000);
    for (const Logged& e : allLogged()) EXPECT_NE(e.id, snmpevt_unknown_sig.id) << "a handled signal told as unknown";
    utils::dispatch_Deregister(dispatcher, registration);
  });
}

}  // namespace
}  // namespace cairn
