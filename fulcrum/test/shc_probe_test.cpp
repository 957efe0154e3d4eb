// The probe processes against real servers on loopback, their sockets
// through the socket-service stand-in: configuration in both forms, the
// cycles, the reports and their fragments, the polling modes, and the TCP
// method against a listening, a refusing and an unanswering port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_mail_probes.h"
#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_script.h"
#include "fulcrum/shc_rtsp.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_scheduler.h"
#include "fulcrum/shc_shell.h"
#include "fulcrum/shc_signals.h"
#include "hal/agent/hal_signals.h"
#include "hw/testing/free_port.h"
#include "ksl_fixture.h"
#include "kslsock_standin.h"
#include "shc_probe_messages.h"
#include "shc_realm_master_fixture.h"
#include "shc_rows.h"
#include "service_fixture.h"
#include "ose/bytes.h"

namespace fulcrum {
namespace {

using kosInetApi::test::SocketTest;
using ose::test::Sel;

inline constexpr uint32_t kLoopback = 0x7F000001;

// A Linux listening socket on 127.0.0.1, on a port the system chose.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(uint16_t wanted = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(wanted);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 512) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);  // stays 0 (no server) when it failed
  }
  ~Listener() { ::close(fd); }
};

// A directory of the test's own under /tmp, removed at the end.
struct Scratch {
  std::string dir;
  Scratch() {
    char pattern[] = "/tmp/shc-probe-XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string write(const std::string& name, const std::string& text) const {
    std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
};

// A port of the test's own that nobody listens on until the test starts a
// server there: held for this process outside the ephemeral range, so that
// neither another run's server nor a client's local port takes it (a port
// bound once and freed could come back as another run's, whose answers the
// probe would then take).
uint16_t refusingPort() { return hw::testing::test_port(); }

// One report fragment: its header and statuses by port.
struct Report {
  uint32_t method = 0, group = 0, fragment = 0, fragments = 0, count = 0;
  std::map<uint16_t, uint32_t> status;
  std::map<uint16_t, uint32_t> latency;
  std::map<uint16_t, int32_t> exitCode;
  uint32_t up = 0;  // entries with status up
};

// The next 3075 within `ms`; count 0 and group 0 when none came.
Report nextReport(ose::OSTIME ms) {
  Report r;
  ose::SIGNAL* sig = ose::receive_w_tmo(ms, Sel{SHC_PROBE_DATA_SIG});
  if (sig == nullptr) return r;
  EXPECT_EQ(ose::sigsize(&sig), 6068u);
  r.method = ose::get32(sig, 4);
  r.group = ose::get32(sig, kShcUpdGroup);
  r.fragment = ose::get32(sig, kShcUpdFragment);
  r.fragments = ose::get32(sig, kShcUpdFragments);
  r.count = ose::get32(sig, kShcUpdCount);
  for (uint32_t i = 0; i < r.count && i < kShcUpdMaxEntries; ++i) {
    const auto* e = reinterpret_cast<const uint8_t*>(sig) + kShcUpdEntries + kShcUpdEntrySize * i;
    const uint16_t port = uint16_t(ose::get32(e, kShcEntPort));
    r.status[port] = ose::get32(e, kShcEntStatus);
    r.latency[port] = ose::get32(e, kShcEntLatency);
    r.exitCode[port] = int32_t(ose::get32(e, kShcEntExitCode));
    if (r.status[port] == kShcStatusUp) ++r.up;
  }
  ose::free_buf(&sig);
  return r;
}

class ProbeTest : public SocketTest {
 protected:
  // A probe process reporting to, and configured by, the test process. Its
  // number lies beyond the print commands' table: no shell daemon here.
  static ose::PROCESS startProbe(const char* name, ose::OSENTRYPOINT entry) {
    shc_SchedulerOutstanding_Clear();
    const ose::PROCESS pid =
        ose::create_process(ose::OS_PRI_PROC, name, std::move(entry), 16384, 20, 0, 0, nullptr, 0, 0);
    ose::set_envp(pid, "HealthCheckResultsProcId", ose::current_process());
    ose::set_envp(pid, "RealmMasterProcId", ose::current_process());
    ose::start(pid);
    return pid;
  }
  static ose::PROCESS startTcpProbe() { return startProbe("shcLayerFour.100", shcLayerFourEntry); }
  static ose::PROCESS startHttpProbe() { return startProbe("shcHttp.100", shcHttpEntry); }
  static void give(ose::SIGNAL* sig, ose::PROCESS to) { ose::send(&sig, to); }
  // The polling-mode signal `number` sent and its answer awaited.
  static bool pollingAnswered(uint32_t number, ose::PROCESS probe) {
    ose::SIGNAL* sig = ose::alloc(kShcPollingModeSize, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kShcPollingModeSize - 4);
    ose::send(&sig, probe);
    ose::SIGNAL* answer = ose::receive_w_tmo(3000, Sel{number});
    const bool ok = answer != nullptr && ose::sender(&answer) == probe;
    if (answer != nullptr) ose::free_buf(&answer);
    return ok;
  }
};

class ShcTcpProbe : public ProbeTest {};

TEST_F(ShcTcpProbe, TheListenerIsUpAndTheClosedPortDown) {
  run([] {
    Listener up;
    const uint16_t down = refusingPort();
    const ose::PROCESS probe = startTcpProbe();
    give(profileMessage("tcp1", kShcTypeTcp, 1, 1), probe);
    give(groupMessage(7, "tcp1", {{kLoopback, up.port}, {kLoopback, down}}), probe);
    const Report r = nextReport(5000);
    EXPECT_EQ(r.method, kShcTypeTcp);
    EXPECT_EQ(r.group, 7u);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.fragment, 1u);
    EXPECT_EQ(r.fragments, 1u);
    EXPECT_EQ(r.status.at(up.port), kShcStatusUp);
    EXPECT_EQ(r.status.at(down), kShcStatusDown);
    EXPECT_GT(r.latency.at(up.port), 0u);
    EXPECT_EQ(shc_ProbeReqSched.outstandingReqs, 0u) << "every slot is given back";
    ose::kill_proc(probe);
  });
}

// A listener whose backlog is full drops further connection requests, so a
// connection never completes: the probe ends at its timeout.
TEST_F(ShcTcpProbe, AConnectionThatNeverCompletesEndsAtTheTimeout) {
  Listener full;
  ::listen(full.fd, 0);
  std::vector<int> fillers;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopback);
  a.sin_port = htons(full.port);
  for (int i = 0; i < 8; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(::connect(fillers.back(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run([&full] {
    const ose::PROCESS probe = startTcpProbe();
    give(profileMessage("tcp1", kShcTypeTcp, 2, 1), probe);
    give(groupMessage(7, "tcp1", {{kLoopback, full.port}}), probe);
    const Report r = nextReport(6000);
    ASSERT_EQ(r.count, 1u);
    EXPECT_EQ(r.status.at(full.port), kShcStatusTimeout);
    EXPECT_GE(r.latency.at(full.port), 1000000u) << "it waited the timeout";
    EXPECT_LT(r.latency.at(full.port), 2500000u) << "and not much longer";
    ose::kill_proc(probe);
  });
  for (int fd : fillers) ::close(fd);
}

class ShcProbeBase : public ProbeTest {};

TEST_F(ShcProbeBase, PollingModesAreAnsweredAndSuspendStopsTheCycles) {
  run([] {
    Listener up;
    const ose::PROCESS probe = startTcpProbe();
    give(profileMessage("tcp1", kShcTypeTcp, 1, 1), probe);
    give(groupMessage(7, "tcp1", {{kLoopback, up.port}}), probe);
    ASSERT_EQ(nextReport(5000).group, 7u);
    EXPECT_TRUE(pollingAnswered(HC_REALMMASTER_PROBE_SUSPEND, probe));
    nextReport(1200);  // a cycle that had begun
    EXPECT_EQ(nextReport(2500).group, 0u) << "suspended: no cycle";
    EXPECT_TRUE(pollingAnswered(HC_REALMMASTER_PROBE_RESUME, probe));
    EXPECT_EQ(nextReport(5000).group, 7u) << "resumed";
    EXPECT_TRUE(pollingAnswered(HC_REALMMASTER_PROBE_ABORT, probe));
    EXPECT_EQ(nextReport(5000).group, 7u) << "abort ends what is on the wire, not the cycles";
    ose::kill_proc(probe);
  });
}

// How the test, as the results process, answers a probe's activity request.
enum ActivityAnswer { kRecent, kOld, kZero, kForeign, kNone, kNotAsked };

// Takes group 7's activity request from `probe` and answers it as `answer`
// says; the request must count `passiveSoFar` passive cycles.
void answerActivity(const char* name, ActivityAnswer answer, uint32_t passiveSoFar, ose::PROCESS probe) {
  ose::SIGNAL* ask = ose::receive_w_tmo(3000, Sel{SHC_RS_ACTIVITY_REQUEST_SIG, SHC_PROBE_DATA_SIG});
  ASSERT_NE(ask, nullptr) << name;
  ASSERT_EQ(ose::get32(ask, 0), SHC_RS_ACTIVITY_REQUEST_SIG) << name;
  EXPECT_EQ(ose::get32(ask, kShcActGroup), 7u) << name;
  EXPECT_EQ(ose::get32(ask, kShcActCounter), passiveSoFar) << name << ": the passive cycles so far";
  const uint32_t now = shcGetEpochTime();
  const uint32_t minimum = answer == kRecent ? now - 1 : answer == kOld ? now - 100 : 0;
  const uint32_t transaction = ose::get32(ask, kShcActTransaction) + (answer == kForeign ? 1 : 0);
  ose::free_buf(&ask);
  if (answer == kNone) return;
  ose::SIGNAL* report = ose::alloc(kShcActReportSize, SHC_RS_ACTIVITY_REPORT_SIG);
  std::memset(reinterpret_cast<uint8_t*>(report) + 4, 0, kShcActReportSize - 4);
  ose::put32(report, kShcActTransaction, transaction);
  ose::put32(report, kShcActGroup, 7);
  ose::put32(report, kShcActMinTime, answer == kForeign ? now : minimum);
  ose::send(&report, probe);
}

// With passive probing the probe asks the results process for the group's
// activity each cycle: recent traffic on every server reports 104 without
// probing (the closed port would be down), for at most
// passiveSuccessiveCount cycles in a row; old traffic, a server not up, a
// foreign or missing answer probe.
TEST_F(ShcProbeBase, PassiveCyclesWhileEveryServerCarriesTraffic) {
  struct Step {
    const char* name;
    ActivityAnswer answer;
    uint32_t status;
  };
  const Step steps[] = {
      {"recent traffic", kRecent, kShcStatusPassive},
      {"recent traffic again", kRecent, kShcStatusPassive},
      {"two passive cycles in a row", kNotAsked, kShcStatusDown},
      {"traffic too old", kOld, kShcStatusDown},
      {"a server not up", kZero, kShcStatusDown},
      {"another transaction", kForeign, kShcStatusDown},
      {"no answer", kNone, kShcStatusDown},
      {"recent traffic after probing", kRecent, kShcStatusPassive},
  };
  run([&] {
    const uint16_t closed = refusingPort();
    const ose::PROCESS probe = startTcpProbe();
    ose::SIGNAL* profile = profileMessage("tcp1", kShcTypeTcp, 1, 1);
    ose::put32(profile, 12 + kShcProfilePassiveSuccessiveCount, 2);
    ose::put32(profile, 12 + kShcProfilePassiveActivityThreshold, 15);
    ose::put32(profile, 12 + kShcProfilePassiveInterProcessTimeout, 300);
    give(profile, probe);
    give(groupMessage(7, "tcp1", {{kLoopback, closed}}), probe);
    uint32_t passiveSoFar = 0;
    for (const Step& step : steps) {
      if (step.answer != kNotAsked) answerActivity(step.name, step.answer, passiveSoFar, probe);
      if (HasFatalFailure()) return;
      const Report r = nextReport(3000);
      ASSERT_EQ(r.group, 7u) << step.name;
      EXPECT_EQ(r.status.at(closed), step.status) << step.name;
      if (step.status == kShcStatusPassive) {
        EXPECT_EQ(r.latency.at(closed), 0u) << step.name;
        ++passiveSoFar;
      }
    }
    ose::kill_proc(probe);
  });
}

TEST_F(ShcProbeBase, ACycleOfManyTargetsIsReportedInFragmentsWithinTheSchedulersLimit) {
  run([] {
    Listener up;
    const ose::PROCESS probe = startTcpProbe();
    give(profileMessage("tcp1", kShcTypeTcp, 2, 2), probe);
    give(groupMessage(9, "tcp1", std::vector<Server>(300, Server{kLoopback, up.port})), probe);
    // Sampled while the probe waits for the socket service.
    uint32_t most = 0;
    ose::SIGNAL* first = nullptr;
    for (int i = 0; i < 8000 && first == nullptr; ++i) {
      most = std::max(most, shc_ProbeReqSched.outstandingReqs);
      first = ose::receive_w_tmo(1, Sel{SHC_PROBE_DATA_SIG});
    }
    ASSERT_NE(first, nullptr);
    ose::send(&first, ose::current_process());
    EXPECT_LE(most, 12u);
    EXPECT_GT(most, 1u) << "probes overlap on the wire";
    const Report a = nextReport(1000), b = nextReport(1000);
    EXPECT_EQ(a.count, 250u);
    EXPECT_EQ(a.fragment, 1u);
    EXPECT_EQ(a.fragments, 2u);
    EXPECT_EQ(b.count, 50u);
    EXPECT_EQ(b.fragment, 2u);
    EXPECT_EQ(b.fragments, 2u);
    EXPECT_EQ(a.status.at(up.port), kShcStatusUp);
    ose::kill_proc(probe);
  });
}

// 1,000 targets in 10 groups of 100, shared by two probe processes: the
// module's scheduler, sampled as "calc-outstanding" counts it, never has
// more than 12 probes on the wire, and the refused requests are asked again
// until every target has its result.
TEST_F(ShcProbeBase, AThousandTargetsNeverHaveMoreThanTwelveOnTheWire) {
  Listener up;
  std::atomic<bool> done{false};
  std::thread acceptor([&] {
    while (!done) {
      pollfd p{up.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) ::close(::accept(up.fd, nullptr, nullptr));
    }
  });
  run([&] {
    const ose::PROCESS probes[] = {startTcpProbe(), startTcpProbe()};
    for (ose::PROCESS probe : probes) give(profileMessage("tcp1", kShcTypeTcp, 3, 2), probe);
    for (uint32_t g = 0; g < 10; ++g)
      give(groupMessage(20 + g, "tcp1", std::vector<Server>(100, Server{kLoopback, up.port})), probes[g % 2]);
    uint32_t most = 0, reports = 0, upTargets = 0;
    for (int i = 0; i < 30000 && reports < 10; ++i) {
      uint32_t total = 0;
      shc_SchedulerOutstanding_Calc(nullptr, &total, nullptr);
      most = std::max(most, total);
      ose::SIGNAL* sig = ose::receive_w_tmo(1, Sel{SHC_PROBE_DATA_SIG});
      if (sig == nullptr) continue;
      ose::send(&sig, ose::current_process());
      const Report r = nextReport(0);
      ++reports;
      upTargets += r.up;
    }
    EXPECT_EQ(reports, 10u);
    EXPECT_EQ(upTargets, 1000u) << "every target was probed, the refused ones asked again";
    EXPECT_LE(most, 12u);
    EXPECT_GT(most, 2u) << "probes overlap on the wire";
    EXPECT_GT(shc_ProbeReqSched.startBad, 0u) << "the limit refused requests";
    // Suspended, a probe has ended its cycle and starts no other.
    for (ose::PROCESS probe : probes) EXPECT_TRUE(pollingAnswered(HC_REALMMASTER_PROBE_SUSPEND, probe));
    EXPECT_EQ(shc_ProbeReqSched.startGood + shc_ProbeReqSched.startGoodReserved, shc_ProbeReqSched.finished)
        << "every probe went on the wire with a slot granted, and gave it back";
    for (ose::PROCESS probe : probes) ose::kill_proc(probe);
  });
  done = true;
  acceptor.join();
}

// The real results database "shcDatabase.1" behind a real probe, both
// configured by the test as the realm master; the database's records are
// read through its published object.
class WithResults : public ProbeTest {
 protected:
  WithResults() {
    // The database reads its settings from the card's flash.
    std::filesystem::create_directories(root_.dir + "/ftl0");
    std::filesystem::create_directories(root_.dir + "/ram");
    config_.root = root_.dir;
  }
  ose::PROCESS startResults() {
    shcForgetShellObjects();  // a database of an earlier test's kernel
    const ose::PROCESS block = ose::create_block("fulcrum", 0, false, 0, false);
    ose::set_env(block, "VAZI_SUBSCRIBER", "1");
    const ose::PROCESS results = ose::create_process(ose::OS_PRI_PROC, "shcDatabase.1", shcHealthCheckResultsEntry,
                                                     16384, 20, 0, block, nullptr, 0, 0);
    ose::set_envp(results, "RealmMasterProcId", ose::current_process());
    ose::start(results);
    return results;
  }
  // `profile` (the probe's form) and group 7 of `servers` (dynamic
  // weights) to the database and then to the probe, once the database has
  // the group, so that it takes the first results as they come.
  void configure(ose::PROCESS results, ose::PROCESS probe, ose::SIGNAL* profile, const std::vector<Server>& servers) {
    ose::set_envp(probe, "HealthCheckResultsProcId", results);
    const auto* record = reinterpret_cast<const uint8_t*>(profile);
    const std::string name(reinterpret_cast<const char*>(record) + 12 + kShcProfileName);
    for (ose::PROCESS to : {results, probe}) {
      const uint32_t number = to == results ? RM_DB_CFG_UPDATE : RM_PROBE_CFG_UPDATE;
      ose::SIGNAL* copy = ose::alloc(ose::sigsize(&profile), number);
      std::memcpy(reinterpret_cast<uint8_t*>(copy) + 4, record + 4, ose::sigsize(&profile) - 4);
      give(copy, to);
      ose::SIGNAL* group = groupMessage(7, name.c_str(), servers);
      ose::put32(group, 0, number);
      for (uint32_t i = 0; i < servers.size(); ++i)
        ose::put_text(group, 164 + 92 * i + 16, 68, ("rs" + std::to_string(i + 1)).c_str());
      give(group, to);
      for (int i = 0; i < 15000 && to == results && group7() == nullptr; ++i) ose::delay(1);
    }
    ose::free_buf(&profile);
  }
  static const ShcDatabaseMasterEntry* group7() {
    ShcHealthCheckResults* db = shcShellResults();
    return db != nullptr ? db->LookupDatabaseMasterListEntry(7) : nullptr;
  }
  // Group 7 once every record took `updates` results (null when that did
  // not come within 15 s).
  static const ShcDatabaseMasterEntry* after(uint32_t updates) {
    for (int i = 0; i < 15000; ++i) {
      const ShcDatabaseMasterEntry* g = group7();
      if (g != nullptr && !g->results.empty() &&
          std::all_of(g->results.begin(), g->results.end(), [&](const auto& r) { return r.updates >= updates; }))
        return g;
      ose::delay(1);
    }
    return nullptr;
  }
  static uint32_t stateOf(const ShcDatabaseMasterEntry* g, uint16_t port) {
    if (g == nullptr) return 99;
    for (const ShcHealthCheckResultsTable& r : g->results)
      if (r.port == port) return r.state;
    return 99;
  }
  Scratch root_;
};

class ShcResultsBehindProbes : public WithResults {};

// With retries 2 and count 2: a refused server goes dying after one failed
// cycle and down after the second; once it listens it is up after two
// successful cycles; a listening server is up after its first.
TEST_F(ShcResultsBehindProbes, StatesAfterRetriesAndCountCycles) {
  Listener up;
  const uint16_t later = refusingPort();
  run([&] {
    const ose::PROCESS results = startResults();
    const ose::PROCESS probe = startTcpProbe();
    ose::SIGNAL* profile = profileMessage("tcp1", kShcTypeTcp, 1, 1);
    ose::put32(profile, 12 + kShcProfileRetries, 2);
    ose::put32(profile, 12 + kShcProfileCount, 2);
    configure(results, probe, profile, {{kLoopback, up.port}, {kLoopback, later}});
    const ShcDatabaseMasterEntry* g = after(1);
    EXPECT_EQ(stateOf(g, up.port), kShcRsUp) << "one cycle";
    EXPECT_EQ(stateOf(g, later), kShcRsDying) << "one cycle";
    g = after(2);
    EXPECT_EQ(stateOf(g, up.port), kShcRsUp) << "retries cycles";
    EXPECT_EQ(stateOf(g, later), kShcRsDown) << "retries failures";
    Listener now(later);
    EXPECT_EQ(stateOf(after(3), later), kShcRsDown) << "one success of count 2 leaves it down";
    EXPECT_EQ(stateOf(after(4), later), kShcRsUp) << "count successes";
    ose::kill_proc(probe);
    ose::kill_proc(results);
  });
}

TEST_F(ShcProbeBase, ReportsGoWhereTheEnvironmentPointsAtEachCycle) {
  run([] {
    Listener up;
    const ose::PROCESS probe = startTcpProbe();
    give(profileMessage("tcp1", kShcTypeTcp, 1, 1), probe);
    give(groupMessage(7, "tcp1", {{kLoopback, up.port}}), probe);
    ASSERT_EQ(nextReport(5000).group, 7u);
    ose::set_envp(probe, "HealthCheckResultsProcId", 0);
    nextReport(1200);
    EXPECT_EQ(nextReport(2500).group, 0u) << "no results process: nothing sent";
    ose::set_envp(probe, "HealthCheckResultsProcId", ose::current_process());
    EXPECT_EQ(nextReport(5000).group, 7u);
    ose::kill_proc(probe);
  });
}

TEST_F(ShcProbeBase, BadConfigurationIsRefusedAndTheProbeGoesOn) {
  run([] {
    Listener up;
    const ose::PROCESS probe = startTcpProbe();
    ose::SIGNAL* shortOne = ose::alloc(8, RM_PROBE_CFG_UPDATE);
    ose::put32(shortOne, 4, 1000);
    give(shortOne, probe);
    ose::SIGNAL* shortGroup = groupMessage(7, "tcp1", {});
    ose::SIGNAL* truncated = ose::alloc(100, RM_PROBE_CFG_UPDATE);
    std::memcpy(reinterpret_cast<uint8_t*>(truncated) + 4, reinterpret_cast<uint8_t*>(shortGroup) + 4, 96);
    ose::free_buf(&shortGroup);
    give(truncated, probe);
    give(profileMessage("tcp1", kShcTypeTcp, 1, 1), probe);
    // Names filling their fields without a NUL, and more entries claimed
    // than the message holds.
    ose::SIGNAL* group = groupMessage(7, "tcp1", {{kLoopback, up.port}});
    std::memset(reinterpret_cast<uint8_t*>(group) + 32, 'x', 65);
    ose::put32(group, 16, 1000);
    give(group, probe);
    ose::SIGNAL* unnamed = groupMessage(8, "tcp1", {{kLoopback, up.port}});
    std::memset(reinterpret_cast<uint8_t*>(unnamed) + 97, 'y', 66);
    give(unnamed, probe);
    const Report r = nextReport(5000);
    EXPECT_EQ(r.group, 7u);
    EXPECT_EQ(r.count, 1u) << "only the entries the message holds";
    EXPECT_EQ(nextReport(2500).group, 7u) << "group 8 names no known profile";
    ose::kill_proc(probe);
  });
}

TEST_F(ShcProbeBase, ADeletedGroupIsProbedNoMore) {
  run([] {
    Listener up;
    const ose::PROCESS probe = startTcpProbe();
    give(profileMessage("tcp1", kShcTypeTcp, 1, 1), probe);
    give(groupMessage(7, "tcp1", {{kLoopback, up.port}}), probe);
    ASSERT_EQ(nextReport(5000).group, 7u);
    give(groupMessage(7, "tcp1", {}, kShcOperDelete), probe);
    nextReport(1200);
    EXPECT_EQ(nextReport(2500).group, 0u);
    ose::kill_proc(probe);
  });
}

// A real HTTP server on 127.0.0.1, Debian's python3 with a handler of
// locations: "/ok" 200 with the marker text, "/plain" 200 without it,
// "/busy" 503, "/strict" 400 unless Host has a value, "/binary" no status
// line, "/endless" a header that never ends, "/huge" a 1 MiB status line,
// "/reset" a reset after the request.
constexpr const char* kHttpServer = R"PY(
import http.server, socket, struct, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def reply(self, code, body):
        self.send_response(code); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        p = self.path
        if p == "/ok": self.reply(200, b"hello marker-text here")
        elif p == "/plain": self.reply(200, b"nothing to see")
        elif p == "/busy": self.reply(503, b"busy")
        elif p == "/strict": self.reply(400 if self.headers.get("Host", "").strip() == "" else 200, b"strict")
        elif p == "/binary": self.wfile.write(b"\x00\x01\xfe\xff binary")
        elif p == "/endless": self.wfile.write(b"HTTP/1.0 200 OK\r\nX-A: "); self.wfile.flush(); time.sleep(5)
        elif p == "/huge": self.wfile.write(b"HTTP/1.0 200 " + b"x" * (1 << 20))
        elif p == "/reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else: self.reply(404, b"none")
s = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H)
s.serve_forever()
)PY";

// A server of Debian's on a port of 127.0.0.1 of its own, in a process group
// of its own: `argvOf` gives its command line for the port. Ready when it
// accepts (deadline 20 s on a loaded machine); killed with its children at
// the end.
class Daemon {
 public:
  explicit Daemon(const std::function<std::vector<std::string>(uint16_t port)>& argvOf) : port(refusingPort()) {
    const std::vector<std::string> argv = argvOf(port);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !accepts())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Daemon() { stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  const uint16_t port;

 private:
  pid_t pid_ = -1;
};

struct HttpServer : Daemon {
  HttpServer()
      : Daemon([](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", "-c", kHttpServer, std::to_string(port)};
        }) {}
};

// nginx-light with its locations: "/" and "/ok" 200 (the latter with the
// marker text), "/plain" 200 without it, "/busy" 503, "/changing" 200 with
// another body each time; it refuses an empty Host with 400.
struct Nginx : Daemon {
  explicit Nginx(const Scratch& s)
      : Daemon([&s](uint16_t port) {
          const std::string d = s.dir;
          const std::string conf = s.write(
              "nginx.conf", "daemon off; master_process off; pid " + d + "/nginx.pid; error_log " + d +
                                "/error.log;\nevents {}\nhttp { access_log off; client_body_temp_path " + d +
                                "/b; proxy_temp_path " + d + "/p; fastcgi_temp_path " + d + "/f; uwsgi_temp_path " + d +
                                "/u; scgi_temp_path " + d + "/s;\n  server { listen 127.0.0.1:" + std::to_string(port) +
                                ";\n    location = / { return 200 \"root\\n\"; }\n"
                                "    location = /ok { return 200 \"hello marker-text here\\n\"; }\n"
                                "    location = /plain { return 200 \"nothing to see\\n\"; }\n"
                                "    location = /busy { return 503; }\n"
                                "    location = /changing { return 200 \"$request_id\\n\"; }\n  }\n}\n");
          return std::vector<std::string>{"/usr/sbin/nginx", "-p", d, "-e", d + "/error.log", "-c", conf};
        }) {}
};

// lighttpd serving the files "/ok" (with the marker text) and "/plain"; any
// other location 404.
struct Lighttpd : Daemon {
  explicit Lighttpd(const Scratch& s)
      : Daemon([&s](uint16_t port) {
          std::filesystem::create_directory(s.dir + "/www");
          s.write("www/ok", "hello marker-text here\n");
          s.write("www/plain", "nothing to see\n");
          const std::string conf = s.write(
              "lighttpd.conf", "server.document-root = \"" + s.dir +
                                   "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(port) +
                                   "\nserver.errorlog = \"" + s.dir + "/lighttpd.log\"\n");
          return std::vector<std::string>{"/usr/sbin/lighttpd", "-D", "-f", conf};
        }) {}
};

// socat listening, each connection served by `shell` (a shell command).
struct Socat : Daemon {
  explicit Socat(const std::string& shell)
      : Daemon([&shell](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/socat",
                                          "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                                          "SYSTEM:" + shell};
        }) {}
};

// openssl's TLS test server with a key and certificate made for it.
struct TlsServer : Daemon {
  explicit TlsServer(const Scratch& s)
      : Daemon([&s](uint16_t port) {
          std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + s.dir + "/k.pem -out " + s.dir +
                       "/c.pem -subj /CN=shc -days 1 >/dev/null 2>&1")
                          .c_str());
          return std::vector<std::string>{
              "/usr/bin/openssl", "s_server", "-www",          "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
              s.dir + "/c.pem",   "-key",     s.dir + "/k.pem"};
        }) {}
};

bool installed(const char* path) { return ::access(path, X_OK) == 0; }

class ShcHttpProbe : public ProbeTest {
 protected:
  // One profile against one server, and the status it should find.
  struct Case {
    const char* name;
    uint16_t port;
    const char* request;
    uint32_t mode;
    const char* response;
    uint32_t expected;
  };
  // The status one HTTP profile finds for the server.
  uint32_t statusOf(uint16_t port, const char* request, uint32_t mode, const char* response = "",
                    uint32_t timeout = 1) {
    const ose::PROCESS probe = startHttpProbe();
    ose::SIGNAL* profile = profileMessage("web", kShcTypeHttp, 1, timeout);
    ose::put_text(profile, 12 + kShcProfileRequest, kShcProfileRequestWidth, request);
    ose::put_text(profile, 12 + kShcProfileResponse, kShcProfileResponseWidth, response);
    ose::put32(profile, 12 + kShcProfileMode, mode);
    give(profile, probe);
    give(groupMessage(5, "web", {{kLoopback, port}}), probe);
    const auto started = std::chrono::steady_clock::now();
    const Report r = nextReport(8000);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(1 + timeout + 3)) << request << ": within the interval and the timeout";
    ose::kill_proc(probe);
    return r.status.count(port) != 0 ? r.status.at(port) : 0;
  }
};

TEST_F(ShcHttpProbe, EachModeAgainstTheServersBehaviour) {
  // Started before the kernel, whose threads a fork would not carry.
  HttpServer server;
  ASSERT_TRUE(server.accepts()) << "python3's http.server did not start";
  run([this, &server] {
    const uint16_t closed = refusingPort();
    const uint16_t p = server.port;
    const Case cases[] = {
        {"200", p, "GET /ok", kShcHttpCheckResponseCodes, "", kShcStatusUp},
        {"503", p, "GET /busy", kShcHttpCheckResponseCodes, "", kShcStatusDown},
        {"404", p, "GET /missing", kShcHttpCheckResponseCodes, "", kShcStatusDown},
        {"text present", p, "GET /ok", kShcHttpSearchForResponseString, "marker-text", kShcStatusUp},
        {"text absent", p, "GET /plain", kShcHttpSearchForResponseString, "marker-text", kShcStatusDown},
        {"hash of the first answer", p, "GET /ok", kShcHttpHash, "", kShcStatusUp},
        {"empty Host filled", p, "GET /strict", kShcHttpCheckResponseCodes, "", kShcStatusUp},
        {"empty Host sent raw", p, "GET /strict HTTP/1.0\r\nX-Raw: 1\r\n\r\n", kShcHttpCheckResponseCodes, "",
         kShcStatusDown},
        {"refused", closed, "GET /ok", kShcHttpCheckResponseCodes, "", kShcStatusDown},
        {"no status line", p, "GET /binary", kShcHttpCheckResponseCodes, "", kShcStatusDown},
        {"1 MiB status line", p, "GET /huge", kShcHttpCheckResponseCodes, "", kShcStatusDown},
        {"reset after the request", p, "GET /reset", kShcHttpCheckResponseCodes, "", kShcStatusDown},
        {"header never ends", p, "GET /endless", kShcHttpSearchForResponseString, "never", kShcStatusTimeout},
    };
    for (const Case& c : cases) EXPECT_EQ(statusOf(c.port, c.request, c.mode, c.response), c.expected) << c.name;
  });
}

// The TCP method against Debian's servers: socat accepting and closing at
// once, socat answering only after the timeout (a connection is all TCP
// asks), openssl's TLS server; a server stopped is refused.
TEST_F(ShcTcpProbe, AgainstSocatAndOpenssl) {
  for (const char* path : {"/usr/bin/socat", "/usr/bin/openssl"})
    if (!installed(path)) GTEST_SKIP() << path << " is not installed (tools/setup installs it)";
  Scratch scratch;
  Socat closing("exit 0");
  Socat slow("sleep 3; echo late");
  TlsServer tls(scratch);
  Socat stopped("exit 0");
  for (const Daemon* d : std::initializer_list<const Daemon*>{&closing, &slow, &tls, &stopped})
    ASSERT_TRUE(d->accepts()) << "a server on " << d->port << " did not start";
  stopped.stop();
  run([&] {
    const ose::PROCESS probe = startTcpProbe();
    give(profileMessage("tcp1", kShcTypeTcp, 1, 1), probe);
    give(groupMessage(
             7, "tcp1",
             {{kLoopback, closing.port}, {kLoopback, slow.port}, {kLoopback, tls.port}, {kLoopback, stopped.port}}),
         probe);
    const Report r = nextReport(5000);
    ASSERT_EQ(r.count, 4u);
    EXPECT_EQ(r.status.at(closing.port), kShcStatusUp) << "accepting and closing";
    EXPECT_EQ(r.status.at(slow.port), kShcStatusUp) << "answering past the timeout";
    EXPECT_EQ(r.status.at(tls.port), kShcStatusUp) << "TLS";
    EXPECT_EQ(r.status.at(stopped.port), kShcStatusDown) << "stopped";
    ose::kill_proc(probe);
  });
}

// The HTTP method against Debian's servers: nginx-light and lighttpd by
// location, a socat responder slower than the timeout, and openssl's TLS
// server, which no HTTP request gets a status line from. The default request
// is up at nginx with the Host filled; as the request builder makes it, sent
// raw, nginx refuses it.
TEST_F(ShcHttpProbe, AgainstNginxLighttpdSocatAndOpenssl) {
  for (const char* path : {"/usr/sbin/nginx", "/usr/sbin/lighttpd", "/usr/bin/socat", "/usr/bin/openssl"})
    if (!installed(path)) GTEST_SKIP() << path << " is not installed (tools/setup installs it)";
  Scratch scratch;
  Nginx nginx(scratch);
  Lighttpd lighttpd(scratch);
  Socat slow("sleep 3; cat " + scratch.write("answer", "HTTP/1.0 200 OK\r\n\r\nok"));
  TlsServer tls(scratch);
  for (const Daemon* d : std::initializer_list<const Daemon*>{&nginx, &lighttpd, &slow, &tls})
    ASSERT_TRUE(d->accepts()) << "a server on " << d->port << " did not start";
  const Case cases[] = {
      {"nginx 200", nginx.port, "GET /ok", kShcHttpCheckResponseCodes, "", kShcStatusUp},
      {"nginx 503", nginx.port, "GET /busy", kShcHttpCheckResponseCodes, "", kShcStatusDown},
      {"nginx text present", nginx.port, "GET /ok", kShcHttpSearchForResponseString, "marker-text", kShcStatusUp},
      {"nginx text absent", nginx.port, "GET /plain", kShcHttpSearchForResponseString, "marker-text", kShcStatusDown},
      {"nginx the default request", nginx.port, "GET /", kShcHttpCheckResponseCodes, "", kShcStatusUp},
      {"lighttpd 200", lighttpd.port, "GET /ok", kShcHttpCheckResponseCodes, "", kShcStatusUp},
      {"lighttpd 404", lighttpd.port, "GET /missing", kShcHttpCheckResponseCodes, "", kShcStatusDown},
      {"lighttpd text present", lighttpd.port, "GET /ok", kShcHttpSearchForResponseString, "marker-text", kShcStatusUp},
      {"lighttpd text absent", lighttpd.port, "GET /plain", kShcHttpSearchForResponseString, "marker-text",
       kShcStatusDown},
      {"answering past the timeout", slow.port, "GET /", kShcHttpCheckResponseCodes, "", kShcStatusTimeout},
      {"TLS", tls.port, "GET /", kShcHttpCheckResponseCodes, "", kShcStatusDown},
  };
  run([&] {
    for (const Case& c : cases) EXPECT_EQ(statusOf(c.port, c.request, c.mode, c.response), c.expected) << c.name;
  });
  // The builder's bytes for the default request, sent by the test itself.
  std::vector<uint8_t> profile(kShcProfileSize, 0);
  std::snprintf(reinterpret_cast<char*>(profile.data()) + kShcProfileRequest, kShcProfileRequestWidth, "GET /");
  ShcProbeTarget target;
  ose::put32(target.address, 0, kLoopback);
  char request[1024];
  const int length = shc_BuildRequestString(&target, profile.data(), request, sizeof request);
  ASSERT_GT(length, 0);
  EXPECT_NE(std::string(request, size_t(length)).find("HOST: \r\n"), std::string::npos) << "the Host is empty";
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopback);
  a.sin_port = htons(nginx.port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::send(fd, request, size_t(length), 0), length);
  char answer[64] = {};
  const ssize_t n = ::recv(fd, answer, sizeof answer - 1, MSG_WAITALL);
  ::close(fd);
  EXPECT_EQ(std::string(answer, size_t(std::max<ssize_t>(n, 0))).substr(0, 12), "HTTP/1.1 400")
      << "nginx refuses the empty Host";
}

// Hash over two cycles: the first good answer sets the digest; the same body
// again is up, another body a failure.
TEST_F(ShcHttpProbe, HashTakesTheFirstBodyAndFailsAnother) {
  if (!installed("/usr/sbin/nginx")) GTEST_SKIP() << "nginx-light is not installed (tools/setup installs it)";
  Scratch scratch;
  Nginx nginx(scratch);
  ASSERT_TRUE(nginx.accepts()) << "nginx did not start";
  struct Case {
    const char* request;
    uint32_t second;
  };
  const Case cases[] = {{"GET /ok", kShcStatusUp}, {"GET /changing", kShcStatusDown}};
  run([&] {
    for (const Case& c : cases) {
      const ose::PROCESS probe = startHttpProbe();
      ose::SIGNAL* profile = profileMessage("web", kShcTypeHttp, 1, 1);
      ose::put_text(profile, 12 + kShcProfileRequest, kShcProfileRequestWidth, c.request);
      ose::put32(profile, 12 + kShcProfileMode, kShcHttpHash);
      give(profile, probe);
      give(groupMessage(5, "web", {{kLoopback, nginx.port}}), probe);
      Report first = nextReport(5000), second = nextReport(3000);
      EXPECT_EQ(first.status[nginx.port], kShcStatusUp) << c.request << ": the first answer";
      EXPECT_EQ(second.status[nginx.port], c.second) << c.request << ": the second answer";
      ose::kill_proc(probe);
    }
  });
}

// A LIST of HTTP profiles, handed to one HTTP process under the LIST's name
// with its children's profiles: each target is probed with every child, up
// only when all succeeded.
TEST_F(ShcHttpProbe, AListIsUpOnlyWhenEveryChildSucceeds) {
  if (!installed("/usr/sbin/nginx")) GTEST_SKIP() << "nginx-light is not installed (tools/setup installs it)";
  Scratch scratch;
  Nginx nginx(scratch);
  ASSERT_TRUE(nginx.accepts()) << "nginx did not start";
  struct Case {
    const char* list;
    uint32_t expected;
  };
  const Case cases[] = {{"ok root", kShcStatusUp},
                        {"ok busy root", kShcStatusDown},
                        {"ok missing", kShcStatusDown},
                        {"", kShcStatusDown}};
  run([&] {
    for (const Case& c : cases) {
      const ose::PROCESS probe = startHttpProbe();
      for (const auto& [name, request] : {std::pair{"ok", "GET /ok"}, {"busy", "GET /busy"}, {"root", "GET /"}}) {
        ose::SIGNAL* child = profileMessage(name, kShcTypeHttp, 1, 1);
        ose::put_text(child, 12 + kShcProfileRequest, kShcProfileRequestWidth, request);
        give(child, probe);
      }
      ose::SIGNAL* list = profileMessage("lst", kShcTypeList, 1, 1);
      ose::put_text(list, 12 + kShcProfileRequest, kShcProfileRequestWidth, c.list);
      give(list, probe);
      give(groupMessage(5, "lst", {{kLoopback, nginx.port}}), probe);
      Report r = nextReport(5000);
      EXPECT_EQ(r.status[nginx.port], c.expected) << "LIST \"" << c.list << "\"";
      ose::kill_proc(probe);
    }
  });
}

// A server sending a byte every 0.2 s, never a whole status line: each byte
// comes within the timeout, the answer never does. The probe ends at the
// timeout and the next cycle runs.
TEST_F(ShcHttpProbe, BytesTricklingSlowerThanTheTimeoutEndAtIt) {
  if (!installed("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (tools/setup installs it)";
  Socat trickle("while true; do printf H; sleep 0.2; done");
  ASSERT_TRUE(trickle.accepts()) << "socat did not start";
  run([&] {
    const ose::PROCESS probe = startHttpProbe();
    ose::SIGNAL* profile = profileMessage("web", kShcTypeHttp, 1, 1);
    ose::put_text(profile, 12 + kShcProfileRequest, kShcProfileRequestWidth, "GET /");
    give(profile, probe);
    give(groupMessage(5, "web", {{kLoopback, trickle.port}}), probe);
    for (const char* cycle : {"the first cycle", "the next cycle"}) {
      const Report r = nextReport(5000);
      ASSERT_EQ(r.group, 5u) << cycle;
      EXPECT_EQ(r.status.at(trickle.port), kShcStatusTimeout) << cycle;
      EXPECT_GE(r.latency.at(trickle.port), 1000000u) << cycle << ": it waited the timeout";
      EXPECT_LT(r.latency.at(trickle.port), 2500000u) << cycle << ": and not much longer";
    }
    ose::kill_proc(probe);
  });
}

// ---------------------------------------------------------------------------
// ICMP, through the real socket service (its proxies own the raw sockets and
// filter the probes' replies by owner id). Raw sockets need root.

// 127.<a>.<b>.<host>: a loopback address of this run's own, so that a second
// run beside it never answers our probes.
uint32_t ownLoopback(uint8_t host) {
  const auto pid = uint32_t(::getpid());
  return 0x7F000000u | ((pid % 250 + 1) << 16) | (((pid / 250) % 250 + 1) << 8) | host;
}

// A Linux raw socket's watch for the first echo request towards `to` that
// carries the probe text, written to `file` as its ICMP bytes in hex once
// seen (within 15 s); `file`.ready says that the watch is up.
std::string echoWatch(uint32_t to, const std::string& file) {
  static constexpr char kWatch[] = R"(import socket, sys, time
to, text, file = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
s.settimeout(0.2)
open(file + ".ready", "w")
end = time.time() + 15
while time.time() < end:
    try:
        b = s.recv(2048)
    except socket.timeout:
        continue
    h = (b[0] & 15) * 4
    if socket.inet_ntoa(b[16:20]) == to and b[h] == 8 and text in b:
        open(file + ".part", "w").write(b[h:].hex())
        break
)";
  char address[16];
  std::snprintf(address, sizeof address, "%u.%u.%u.%u", to >> 24, (to >> 16) & 0xFF, (to >> 8) & 0xFF, to & 0xFF);
  return std::string("/usr/bin/python3 -c '") + kWatch + "' " + address + " '" + kShcIcmpProbeText + "' " + file +
         " && mv " + file + ".part " + file;
}

// What scapy makes of an ICMP message given in hex: "<length> <checksum as
// scapy computes it> <checksum sent>\n", or "" without scapy.
std::string scapyView(const std::string& hex) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys\nfrom scapy.all import ICMP\np = ICMP(bytes.fromhex(sys.argv[1]))\nsent = "
      "p.chksum\n"
      "del p.chksum\nprint(len(bytes(p)), ICMP(bytes(p)).chksum, sent)' " +
      hex + " 2>/dev/null";
  return kosInetApi::test::Program(command).output();
}

std::string bytesOfHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

class ShcIcmpProbe : public kosInet::test::Service {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "raw ICMP sockets need root";
  }
  // The receive side and the transmit side, reporting to and configured by
  // the test process (numbered beyond the print commands' table).
  void startPair() {
    shc_SchedulerOutstanding_Clear();
    const ose::PROCESS me = ose::current_process();
    rx_ = ose::create_process(ose::OS_PRI_PROC, "shcLayerThreeRcv.100", shcLayerThreeReceiveEntry, 16384, 20, 0, 0,
                              nullptr, 0, 0);
    tx_ =
        ose::create_process(ose::OS_PRI_PROC, "shcLayerThree.100", shcLayerThreeEntry, 16384, 20, 0, 0, nullptr, 0, 0);
    for (ose::PROCESS p : {rx_, tx_}) {
      ose::set_envp(p, "RealmMasterProcId", me);
      ose::set_envp(p, "HealthCheckResultsProcId", me);
    }
    ose::set_envp(tx_, "LayerThreeReceiveProcId", rx_);
    ose::set_envp(rx_, "LayerThreeProcId", tx_);
    ose::start(rx_);
    ose::start(tx_);
  }
  // The same configuration to both sides, the receive side first.
  void configure(uint32_t timeout, const std::vector<Server>& targets) {
    for (ose::PROCESS p : {rx_, tx_}) {
      ose::SIGNAL* profile = profileMessage("icmp1", kShcTypeIcmp, 1, timeout);
      ose::send(&profile, p);
      ose::SIGNAL* group = groupMessage(11, "icmp1", targets);
      ose::send(&group, p);
    }
  }
  ose::PROCESS rx_ = 0, tx_ = 0;
};

// The echo on the wire as scapy reads it, the kernel's reply matched by the
// receive side, its slot released under the receive side's id and that
// release reaching the transmit side; a target that never answers ends at
// the timeout.
TEST_F(ShcIcmpProbe, TheEchoOnTheWireAndItsReplyMatched) {
  const uint32_t answering = ownLoopback(1);
  const std::string seen = root_ + "/echo.hex";
  std::string hex, scapy;
  ose::PROCESS proxy = 0;
  run_service([&] {
    peer(echoWatch(answering, seen));
    ASSERT_TRUE(kosInet::test::eventually([&] { return std::filesystem::exists(seen + ".ready"); }));
    startPair();
    // TEST-NET-1: no reply comes (or no route leads there).
    configure(1, {{answering, 1}, {0xC0000201, 2}});
    Report r = nextReport(8000);
    ASSERT_EQ(r.count, 2u);
    EXPECT_EQ(r.method, kShcTypeIcmp);
    EXPECT_EQ(r.status.at(1), kShcStatusUp);
    EXPECT_GT(r.latency.at(1), 0u);
    EXPECT_LT(r.latency.at(1), 1000000u);
    EXPECT_NE(r.status.at(2), kShcStatusUp);
    EXPECT_NE(r.status.at(2), 0u) << "every target has a result";
    proxy = kosInet::test::pid_of(kosInet::test::proxy_name(rx_));
    EXPECT_NE(proxy, 0u);
    EXPECT_EQ(ose::PROCESS(ose::get_envp(rx_, "LayerThreeOwnerId")), proxy)
        << "the owner id is the receive side's proxy";
    const shc_ProbeReqSchedEntry* entry = shc_SchedulerOutstanding_Find(tx_);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->procId2, rx_) << "the receive side is registered as the second process";
    EXPECT_EQ(shc_ProbeReqSched.outstandingReqs, 0u) << "every slot is given back";
    r = nextReport(3000);
    EXPECT_EQ(r.status.at(1), kShcStatusUp) << "the next cycle";
    ose::kill_proc(tx_);
    ose::kill_proc(rx_);
    EXPECT_TRUE(kosInet::test::eventually([&] { return std::filesystem::exists(seen); }));
    hex = kosInetApi::test::Program("cat " + seen + " 2>/dev/null").output();
    scapy = scapyView(hex);
  });
  const std::string echo = bytesOfHex(hex);
  ASSERT_EQ(echo.size(), kShcIcmpProbeBytes) << "the echo is 64 bytes";
  EXPECT_EQ(ose::get32(echo.data(), kShcIcmpOwner), proxy);
  EXPECT_EQ(echo.substr(kShcIcmpText), kShcIcmpProbeText);
  timeval now{};
  ::gettimeofday(&now, nullptr);
  EXPECT_LE(uint32_t(now.tv_sec) - ose::get32(echo.data(), kShcIcmpSeconds), 30u) << "the send time";
  EXPECT_LT(ose::get32(echo.data(), kShcIcmpMicroseconds), 1000000u);
  if (scapy.empty()) GTEST_SKIP() << "python3-scapy is not installed: the checksum is not checked against it";
  const std::string sent = std::to_string(ose::get16(echo.data(), 2));
  EXPECT_EQ(scapy, "64 " + sent + " " + sent + "\n") << "scapy computes the same checksum";
}

// The receive side judges each datagram: only a good reply to a target of
// the group, within the timeout and once per cycle, is passed on.
TEST_F(ShcIcmpProbe, OnlyGoodRepliesWithinTheTimeoutArePassedOn) {
  const uint32_t target = ownLoopback(2);
  // Each case spoils a good reply; `sealed` ones get their checksum made
  // anew afterwards, so that only the spoiled field is wrong.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    bool sealed;
    uint64_t sentAgoUs;
    int passes;
  };
  using Bytes = std::vector<uint8_t>;
  const std::vector<Case> cases = {
      {"good", [](Bytes&) {}, true, 0, 1},
      {"short", [](Bytes& d) { d.resize(d.size() - 1); }, true, 0, 0},
      {"bad checksum", [](Bytes& d) { d[20 + 2] ^= 0x5A; }, false, 0, 0},
      {"another owner", [](Bytes& d) { ose::put32(d.data() + 20, kShcIcmpOwner, 0x01020304); }, true, 0, 0},
      {"no probe text", [](Bytes& d) { d[20 + kShcIcmpText] = 'X'; }, true, 0, 0},
      {"an echo request", [](Bytes& d) { d[20] = 8; }, true, 0, 0},
      {"another group", [](Bytes& d) { ose::put16(d.data() + 20, 4, 12); }, true, 0, 0},
      {"no target", [target](Bytes& d) { ose::put32(d.data(), 12, target + 1); }, true, 0, 0},
      {"past the timeout", [](Bytes&) {}, true, 3000000, 0},
      {"a header length below 20", [](Bytes& d) { d[0] = 0x44; }, true, 0, 0},
      {"only an IPv4 header", [](Bytes& d) { d.resize(20); }, false, 0, 0},
  };
  std::vector<int> seen;
  int duplicatePasses = -1;
  run_service([&] {
    const ose::PROCESS me = ose::current_process();
    const ose::PROCESS rx = ose::test::spawn("shcLayerThreeRcv.100", 20, [&] {
      // The receive side in a process that is its own transmit side, so that
      // it sees what it passes on.
      ose::set_envp(ose::current_process(), "RealmMasterProcId", me);
      ose::set_envp(ose::current_process(), "LayerThreeProcId", ose::current_process());
      ShcLayerThreeReceive receiver;
      receiver.Initialize();
      for (int i = 0; i < 2; ++i) receiver.ServeSignal(ose::receive(Sel{RM_PROBE_CFG_UPDATE}));
      const auto owner = uint32_t(ose::get_envp(ose::current_process(), "LayerThreeOwnerId"));
      uint16_t sequence = 1;
      // A sealed echo reply of group 11 from the target, sent `agoUs` ago,
      // in a cycle of its own.
      auto reply = [&](uint64_t agoUs) {
        Bytes d(20 + kShcIcmpProbeBytes, 0);
        d[0] = 0x45;
        d[9] = 1;
        ose::put32(d.data(), 12, target);
        uint8_t* icmp = d.data() + 20;
        ose::put16(icmp, 4, 11);
        ose::put16(icmp, 6, ++sequence);
        timeval now{};
        ::gettimeofday(&now, nullptr);
        const uint64_t sent = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_usec) - agoUs;
        ose::put32(icmp, kShcIcmpSeconds, uint32_t(sent / 1000000));
        ose::put32(icmp, kShcIcmpMicroseconds, uint32_t(sent % 1000000));
        ose::put32(icmp, kShcIcmpOwner, owner);
        std::memcpy(icmp + kShcIcmpText, kShcIcmpProbeText, sizeof kShcIcmpProbeText - 1);
        return d;
      };
      auto seal = [](Bytes& d) {
        ose::put16(d.data() + 20, 2, 0);
        ose::put16(d.data() + 20, 2, shcLayerThreeIcmpChecksum(d.data() + 20, uint16_t(d.size() - 20)));
      };
      auto passes = [] {
        int n = 0;
        while (ose::SIGNAL* passed = ose::receive_w_tmo(200, Sel{SHC_L3_ECHO_REPLY_SIG})) {
          ++n;
          ose::free_buf(&passed);
        }
        return n;
      };
      for (const Case& c : cases) {
        Bytes d = reply(c.sentAgoUs);
        seal(d);
        c.spoil(d);
        if (c.sealed && d.size() > 24) seal(d);
        receiver.TakeDatagram(d.data(), uint32_t(d.size()));
        seen.push_back(passes());
      }
      // The same good reply twice in one cycle: the second is a duplicate.
      Bytes again = reply(0);
      seal(again);
      receiver.TakeDatagram(again.data(), uint32_t(again.size()));
      receiver.TakeDatagram(again.data(), uint32_t(again.size()));
      duplicatePasses = passes();
      ose::test::send_new(0x7E60, me);
      for (;;) {
        ose::SIGNAL* rest = ose::receive(ose::kAnySignal);
        ose::free_buf(&rest);
      }
    });
    ose::SIGNAL* profile = profileMessage("icmp1", kShcTypeIcmp, 1, 2);
    ose::send(&profile, rx);
    ose::SIGNAL* group = groupMessage(11, "icmp1", {{target, 1}});
    ose::send(&group, rx);
    ose::test::take(0x7E60);
    ose::kill_proc(rx);
  });
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], cases[i].passes) << cases[i].name;
  EXPECT_EQ(duplicatePasses, 1) << "a second reply in one cycle is not passed on";
}

// Dynamic weights from real latency: three socat HTTP responders answering
// after 0, 20 and 60 ms get weights in that order, and the servers' shares of
// the hash space cover it from 0 to 65535 without a gap, in the same order.
TEST_F(ShcResultsBehindProbes, DynamicWeightsFollowTheRealLatency) {
  if (!installed("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (tools/setup installs it)";
  // socat takes backslashes and colons of its command itself: the answer
  // comes from a file.
  const Scratch scratch;
  const std::string answer = "cat " + scratch.write("answer", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  Socat fast(answer), middle("sleep 0.02; " + answer), slow("sleep 0.06; " + answer);
  for (const Daemon* d : std::initializer_list<const Daemon*>{&fast, &middle, &slow})
    ASSERT_TRUE(d->accepts()) << "a responder on " << d->port << " did not start";
  run([&] {
    const ose::PROCESS results = startResults();
    const ose::PROCESS probe = startHttpProbe();
    ose::SIGNAL* profile = profileMessage("web", kShcTypeHttp, 1, 2);
    ose::put_text(profile, 12 + kShcProfileRequest, kShcProfileRequestWidth, "GET /");
    ose::put32(profile, 12 + kShcProfileMode, kShcHttpCheckResponseCodes);
    ose::put32(profile, 12 + kShcProfileRetries, 1);
    ose::put32(profile, 12 + kShcProfileCount, 1);
    configure(results, probe, profile, {{kLoopback, fast.port}, {kLoopback, middle.port}, {kLoopback, slow.port}});
    const ShcDatabaseMasterEntry* g = after(3);
    ASSERT_NE(g, nullptr);
    std::map<uint16_t, uint32_t> weight, share;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (size_t i = 0; i < g->results.size(); ++i) {
      const ShcHealthCheckResultsTable& r = g->results[i];
      EXPECT_EQ(r.state, kShcRsUp) << r.port;
      weight[uint16_t(r.port)] = r.weight;
      const uint32_t lower = ose::get16(g->rsInfo[i].bytes, hal::hal_RSInfo_s::kLowerRange);
      const uint32_t upper = ose::get16(g->rsInfo[i].bytes, hal::hal_RSInfo_s::kUpperRange);
      ranges.emplace_back(lower, upper);
      share[uint16_t(r.port)] = upper - lower + 1;
    }
    EXPECT_GT(weight[fast.port], weight[middle.port]);
    EXPECT_GT(weight[middle.port], weight[slow.port]);
    EXPECT_GT(share[fast.port], share[middle.port]);
    EXPECT_GT(share[middle.port], share[slow.port]);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges.front().first, 0u);
    EXPECT_EQ(ranges.back().second, 65535u);
    for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].first, ranges[i - 1].second + 1) << "no gap";
    ose::kill_proc(probe);
    ose::kill_proc(results);
  });
}

// ---------------------------------------------------------------------------
// The real realm master with the real HTTP probe and the real results
// database, on the real clock, against nginx-light: the profile comes through
// the broker and the group from corral, as in the module.

class ShcProbesUnderTheRealmMaster : public test::RealmMasterTest {
 protected:
  ShcProbesUnderTheRealmMaster() {
    realClock = true;
    // The database reads its settings from the card's flash.
    std::filesystem::create_directories(root.path() + "/ftl0");
    std::filesystem::create_directories(root.path() + "/ram");
  }
  ~ShcProbesUnderTheRealmMaster() override { kosInetApi::test::kslsock_close_all(); }
  // The realm master making real HTTP probes and the real results process,
  // the socket service of realm 0 (the groups') and 3 (the default
  // vRouter's, the on-demand tests').
  void withRealProbes(const std::function<void()>& body) {
    withRealmMaster(
        [&] {
          shcEnv.procSharing = 1;
          ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, webProfile()).result, 0u);
          body();
        },
        [&] {
          shcForgetShellObjects();
          shcRegisterProcessEntry(kShcTypeHttp, shcHttpEntry);
          shcRegisterProcessEntry(kShcTypeResults, shcHealthCheckResultsEntry);
          kosInetApi::test::start_kslsock(0);
          kosInetApi::test::start_kslsock(kTestRealm);
          broker.store("realmConfig", namedRow(0x0100 | kTestRealm, "default"));
        });
  }
  // "web": "GET /ok" every 2 s, timeout 1, down after one failure, up after
  // one success.
  static Fields webProfile() {
    return {"web",
            {{Row::type_fx, kShcTypeHttp},
             {Row::interval_fx, 2},
             {Row::retries_fx, 1},
             {Row::timeout_fx, 1},
             {Row::count_fx, 1}},
            {{Row::requestString_fx, "GET /ok"}},
            {}};
  }
  // Group `id` of one server on 127.0.0.1:`port`, from corral.
  void addServerGroup(uint32_t id, uint16_t port) {
    using T = hal::HalCorralServiceGroupAddSig;
    using Rs = hal::hal_real_service_s;
    ose::SIGNAL* sig = ose::alloc(T::size(1), T::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, T::size(1) - 4);
    ose::put32(sig, T::kSgId, id);
    ose::put_text(sig, T::kSgName, T::kNameSize, "sg");
    ose::put_text(sig, T::kHealthName, T::kNameSize, "web");
    ose::put32(sig, T::kCount, 1);
    ose::put32(sig, T::kRecords + Rs::kRsId, 1);
    ose::put_text(sig, T::kRecords + Rs::kName, Rs::kNameSize, "rs1");
    ose::put32(sig, T::kRecords + Rs::kHostAddress, kLoopback);
    ose::put16(sig, T::kRecords + Rs::kPort, port);
    fromCorral(sig);
  }
  // The results database's record of group `id`'s one server, once it took
  // more than `updates` results (within `ms`): its state, or 99 without.
  static uint32_t stateAfter(uint32_t id, uint32_t updates, int ms = 10000) {
    uint32_t state = 99;
    until(
        [&] {
          ShcHealthCheckResults* db = shcShellResults();
          const ShcDatabaseMasterEntry* g = db != nullptr ? db->LookupDatabaseMasterListEntry(id) : nullptr;
          if (g == nullptr || g->results.empty() || g->results[0].updates <= updates) return false;
          state = g->results[0].state;
          return true;
        },
        ms);
    return state;
  }
  static uint32_t updatesOf(uint32_t id) {
    ShcHealthCheckResults* db = shcShellResults();
    const ShcDatabaseMasterEntry* g = db != nullptr ? db->LookupDatabaseMasterListEntry(id) : nullptr;
    return g != nullptr && !g->results.empty() ? g->results[0].updates : 0;
  }
  static constexpr uint8_t kTestRealm = 3;
};

// Killing the shared probe process: the realm master makes it again and
// its group's next result comes within an interval and a timeout of the
// kill. Killing the results process: the new one hears the group and takes
// the probe's next results.
TEST_F(ShcProbesUnderTheRealmMaster, AKilledProbeOrResultsProcessComesBackAndTheProbingGoesOn) {
  if (!installed("/usr/sbin/nginx")) GTEST_SKIP() << "nginx-light is not installed (tools/setup installs it)";
  Scratch scratch;
  Nginx nginx(scratch);
  ASSERT_TRUE(nginx.accepts()) << "nginx did not start";
  withRealProbes([&] {
    addServerGroup(5, nginx.port);
    ASSERT_EQ(stateAfter(5, 0), kShcRsUp) << "probed by the real probe";
    const ose::PROCESS probe = named("shcHttp.x.0");
    ASSERT_NE(probe, 0u);

    const uint32_t before = updatesOf(5);
    const auto killed = std::chrono::steady_clock::now();
    ose::kill_proc(probe);
    ASSERT_TRUE(until([&] { return named("shcHttp.x.0") != 0 && named("shcHttp.x.0") != probe; }, 5000))
        << "made again";
    EXPECT_EQ(stateAfter(5, before), kShcRsUp) << "probed again";
    const auto took = std::chrono::steady_clock::now() - killed;
    std::printf("kill of shcHttp.x.0 to its group's next result: %.2f s\n",
                std::chrono::duration<double>(took).count());
    EXPECT_LT(took, std::chrono::seconds(2 + 1 + 1)) << "within one interval and the timeout";

    const ose::PROCESS results = named("shcDatabase.1");
    ASSERT_NE(results, 0u);
    ose::kill_proc(results);
    ASSERT_TRUE(until([&] { return named("shcDatabase.1") != 0 && named("shcDatabase.1") != results; }, 5000));
    EXPECT_EQ(ose::PROCESS(ose::get_envp(named("shcHttp.x.0"), "HealthCheckResultsProcId")), named("shcDatabase.1"));
    EXPECT_EQ(stateAfter(5, 0), kShcRsUp) << "the new results process takes the probe's results";
  });
}

// An operator's HTTP test of "web" against nginx passes and its probe goes;
// against a stopped port it fails.
TEST_F(ShcProbesUnderTheRealmMaster, AnOnDemandTestAgainstNginx) {
  if (!installed("/usr/sbin/nginx")) GTEST_SKIP() << "nginx-light is not installed (tools/setup installs it)";
  Scratch scratch;
  Nginx nginx(scratch);
  ASSERT_TRUE(nginx.accepts()) << "nginx did not start";
  const uint16_t stopped = refusingPort();
  withRealProbes([&] {
    cairn::test::Requester user;
    const auto test = [&](uint16_t port) {
      user.send(broker.pid(), {cairn::CAIRN_CREATE, broker.table("ShcTest")->id, 0x0100, cairn::CAIRN_FLAG_PUSH,
                               cairn::CAIRN_SIG_VERSION, ++requests, [port](cairn::cairn_SignalBuffer& b) {
                                 b.putTag(256);
                                 toSignal(cairn::cairn_NamedIndex_t(5, "web"), b);  // resolved by the broker
                                 b.putTag(257);
                                 toSignal(kLoopback, b);
                                 b.putTag(258);
                                 toSignal(uint32_t(port), b);
                               }});
    };
    // Shared processes: one test probe of the method per realm.
    const std::string probe = "shcHttp.test." + std::to_string(kTestRealm);
    test(nginx.port);
    ASSERT_TRUE(until([&] { return named(probe) != 0; })) << "the test's probe";
    const ose::PROCESS first = named(probe);
    ASSERT_TRUE(until([&] { return !user.pushed.empty(); }, 8000));
    EXPECT_EQ(user.pushed[0].text, "Health check test succeeded\n");
    EXPECT_NE(user.pushed[0].result, cairn::CAIRN_CMD_FAILED);
    EXPECT_TRUE(until([&] { return ose::get_ptype(first) == ose::OS_ZOOMBIE; })) << "the probe is gone";

    test(stopped);
    ASSERT_TRUE(until([&] { return user.pushed.size() >= 2; }, 8000));
    EXPECT_EQ(user.pushed[1].result, cairn::CAIRN_CMD_FAILED) << "a stopped port";
  });
}

// FTP, DNS, RADIUS and the raw streams against Debian's servers.

// A probe of `entry` made for one case and killed after it: the status its
// profile (`fill` sets the method's fields) finds at each port, the first
// cycle's report within the interval and the timeout.
class MethodProbeTest : public ProbeTest {
 protected:
  // A profile's mode, request and response texts, as the methods that use no
  // other fields take them.
  static std::function<void(ose::SIGNAL*)> modeRequestResponse(uint32_t mode, const char* request,
                                                               const char* response) {
    return [=](ose::SIGNAL* p) {
      ose::put32(p, 12 + kShcProfileMode, mode);
      ose::put_text(p, 12 + kShcProfileRequest, kShcProfileRequestWidth, request);
      ose::put_text(p, 12 + kShcProfileResponse, kShcProfileResponseWidth, response);
    };
  }
  std::map<uint16_t, uint32_t> statuses(ose::OSENTRYPOINT entry, uint32_t type, const std::vector<uint16_t>& ports,
                                        const std::function<void(ose::SIGNAL*)>& fill, uint32_t timeout = 1) {
    const ose::PROCESS probe = startProbe("shcMethod.100", std::move(entry));
    ose::SIGNAL* profile = profileMessage("p1", type, 1, timeout);
    fill(profile);
    give(profile, probe);
    std::vector<Server> servers;
    for (uint16_t port : ports) servers.push_back({kLoopback, port});
    give(groupMessage(5, "p1", servers), probe);
    const auto started = std::chrono::steady_clock::now();
    const Report r = nextReport(8000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1 + timeout + 3))
        << "within the interval and the timeout";
    ose::kill_proc(probe);
    return r.status;
  }
  uint32_t status(ose::OSENTRYPOINT entry, uint32_t type, uint16_t port, const std::function<void(ose::SIGNAL*)>& fill,
                  uint32_t timeout = 1) {
    const auto found = statuses(std::move(entry), type, {port}, fill, timeout);
    return found.count(port) != 0 ? found.at(port) : 0;
  }
};

// vsftpd on a port of its own, anonymous logins (its package's user "ftp")
// only with a password of its list ("probe@test.example"), so a wrong one
// is refused, a second after it came; as root (it chroots its sessions).
// With `localUsers` the machine's accounts log in too, through vsftpd's
// PAM service, whose refusal comes about 2 s after the password (PAM's own
// delay; vsftpd adds none then).
struct Vsftpd : Daemon {
  explicit Vsftpd(const Scratch& s, bool localUsers = false)
      : Daemon([&s, localUsers](uint16_t port) {
          std::filesystem::create_directories(s.dir + "/ftp/pub");
          std::filesystem::create_directories(s.dir + "/empty");
          for (const char* d : {"", "/ftp", "/ftp/pub", "/empty"}) ::chmod((s.dir + d).c_str(), 0755);
          s.write("emails", "probe@test.example\n");
          const std::string conf = s.write(
              "vsftpd.conf", "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
                                 "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=" +
                                 (localUsers ? "YES\npam_service_name=vsftpd\ndelay_failed_login=0" : "NO") +
                                 "\nanon_root=" + s.dir + "/ftp\nftp_username=ftp\nsecure_chroot_dir=" + s.dir +
                                 "/empty\nsecure_email_list_enable=YES\nemail_password_file=" + s.dir +
                                 "/emails\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nxferlog_enable=NO\n"
                                 "ftpd_banner=shc test ftp\n");
          return std::vector<std::string>{"/usr/sbin/vsftpd", conf};
        }) {}
};

// An account of the machine for the test's logins, its home under the
// test's directory, gone at the end: its name is the run's own.
struct LocalUser {
  explicit LocalUser(const Scratch& s) : home(s.dir + "/home") {
    std::filesystem::create_directories(home);
    added = retried("useradd -M -d " + home + " -s /bin/sh " + name);
    made = added && retried("echo '" + name + ":" + password + "' | chpasswd") &&
           std::system(("chown " + name + " " + home).c_str()) == 0;
  }
  // `command` until it succeeds, for 10 s: another run's account may hold
  // the lock of the password files a moment.
  static bool retried(const std::string& command) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::system((command + " 2>/dev/null").c_str()) != 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  ~LocalUser() {
    if (added) retried("userdel " + name);
  }
  LocalUser(const LocalUser&) = delete;
  LocalUser& operator=(const LocalUser&) = delete;
  const std::string name = "shcftp" + std::to_string(::getpid());
  const std::string password = "Local-" + std::to_string(::getpid()) + "-pw";
  const std::string home;
  bool added = false, made = false;
};

class ShcFtpProbe : public MethodProbeTest {
 protected:
  static std::function<void(ose::SIGNAL*)> ftp(uint32_t mode, uint32_t termination, const char* user,
                                               const char* password) {
    return [=](ose::SIGNAL* p) {
      ose::put32(p, 12 + kShcMailMode, mode);
      ose::put32(p, 12 + kShcMailTerminationMode, termination);
      ose::put_text(p, 12 + kShcMailUserName, kShcText65, user);
      ose::put_text(p, 12 + kShcMailPassword, kShcText65, password);
    };
  }
};

// Each mode against vsftpd's answers, a server greeting with 421, one
// stopped, and the QUIT of quitThenDisconnect answered with 221 (seen by a
// socat server that logs what it got).
TEST_F(ShcFtpProbe, EachModeAgainstVsftpd) {
  if (::geteuid() != 0) GTEST_SKIP() << "vsftpd chroots its sessions: it needs root";
  if (!installed("/usr/sbin/vsftpd")) GTEST_SKIP() << "vsftpd is not installed (tools/setup installs it)";
  Scratch scratch;
  Vsftpd vsftpd(scratch);
  // socat takes backslashes and colons of its command itself: scripts.
  Socat busy("sh " + scratch.write("busy", "printf '421 too many users\\r\\n'\n"));
  const std::string log = scratch.dir + "/quit.log";
  Socat quitting("sh " + scratch.write("quitting", "printf '220 hi\\r\\n'; read l && printf '%s\\n' \"$l\" >>" + log +
                                                       "; printf '221 bye\\r\\n'\n"));
  Socat stopped("exit 0");
  for (const Daemon* d : std::initializer_list<const Daemon*>{&vsftpd, &busy, &quitting, &stopped})
    ASSERT_TRUE(d->accepts()) << "a server on " << d->port << " did not start";
  stopped.stop();
  struct Case {
    const char* name;
    uint16_t port;
    uint32_t mode, termination;
    const char* user;
    const char* password;
    uint32_t expected;
  };
  const uint16_t v = vsftpd.port;
  const Case cases[] = {
      {"any greeting", v, 1, 1, "", "", kShcStatusUp},
      {"good greeting", v, 2, 1, "", "", kShcStatusUp},
      {"421 is a greeting", busy.port, 1, 1, "", "", kShcStatusUp},
      {"421 is not a good one", busy.port, 2, 1, "", "", kShcStatusDown},
      {"421 before USER", busy.port, 3, 1, "anonymous", "", kShcStatusDown},
      {"stopped", stopped.port, 1, 1, "", "", kShcStatusDown},
      {"USER answered 331", v, 4, 1, "anonymous", "", kShcStatusUp},
      {"USER of a local user answered 530", v, 3, 1, "root", "", kShcStatusUp},
      {"530 is not a good USER answer", v, 4, 1, "root", "", kShcStatusDown},
      {"PASS answered", v, 5, 1, "anonymous", "wrong@test.example", kShcStatusUp},
      {"PASS answered 230", v, 6, 1, "anonymous", "probe@test.example", kShcStatusUp},
      {"wrong password", v, 6, 1, "anonymous", "wrong@test.example", kShcStatusDown},
      {"quitThenDisconnect", v, 6, 2, "anonymous", "probe@test.example", kShcStatusUp},
      {"quitThenDisconnect, its QUIT logged", quitting.port, 2, 2, "", "", kShcStatusUp},
      {"fastDisconnect sends no QUIT", quitting.port, 2, 1, "", "", kShcStatusUp},
  };
  run([&] {
    for (const Case& c : cases)
      EXPECT_EQ(status(shcFtpEntry, kShcTypeFtp, c.port, ftp(c.mode, c.termination, c.user, c.password), 3), c.expected)
          << c.name;
  });
  std::ifstream in(log);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "QUIT\r\n") << "one QUIT, from quitThenDisconnect alone";
}

// A local user of the machine against vsftpd: USER answered 331, PASS 230
// with the right password and 530 with a wrong one or for an unknown user
// (within a timeout beyond PAM's delay).
TEST_F(ShcFtpProbe, ALocalUserLogsIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "vsftpd chroots its sessions and the test makes an account: it needs root";
  if (!installed("/usr/sbin/vsftpd")) GTEST_SKIP() << "vsftpd is not installed (tools/setup installs it)";
  Scratch scratch;
  LocalUser user(scratch);
  ASSERT_TRUE(user.made) << "the account " << user.name;
  Vsftpd vsftpd(scratch, true);
  ASSERT_TRUE(vsftpd.accepts()) << "vsftpd did not start";
  const std::string unknown = "shcnone" + std::to_string(::getpid());
  struct Case {
    const char* name;
    uint32_t mode, termination;
    std::string user, password;
    uint32_t expected;
  };
  const Case cases[] = {
      {"USER answered 331", 4, 1, user.name, "", kShcStatusUp},
      {"PASS answered 230", 6, 1, user.name, user.password, kShcStatusUp},
      {"quitThenDisconnect after the login", 6, 2, user.name, user.password, kShcStatusUp},
      {"a wrong password is answered", 5, 1, user.name, "wrong-pw", kShcStatusUp},
      {"a wrong password is not a good answer", 6, 1, user.name, "wrong-pw", kShcStatusDown},
      {"an unknown user", 6, 1, unknown, user.password, kShcStatusDown},
  };
  run([&] {
    for (const Case& c : cases)
      EXPECT_EQ(status(shcFtpEntry, kShcTypeFtp, vsftpd.port,
                       ftp(c.mode, c.termination, c.user.c_str(), c.password.c_str()), 5),
                c.expected)
          << c.name;
  });
}

// Servers that are not FTP servers: each a failure within the timeout, and
// the next case's probe runs.
TEST_F(ShcFtpProbe, BadRepliesFailWithinTheTimeout) {
  if (!installed("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (tools/setup installs it)";
  Scratch scratch;
  auto script = [&scratch](const char* name, const char* text) { return "sh " + scratch.write(name, text); };
  Socat huge(script("huge", "printf '220-'; head -c 1048576 /dev/zero | tr '\\0' x\n"));
  Socat endless(script("endless", "printf '220 no end'; sleep 3\n"));
  Socat binary(script("binary", "head -c 64 /dev/urandom | tr -d 0-9; printf '\\r\\n'\n"));
  Socat unfinished(script("unfinished", "printf '220-one\\r\\n220-two\\r\\n'; sleep 3\n"));
  Socat trickling(script("trickling", "for i in 1 2 3 4 5 6; do printf 2; sleep 0.4; done\n"));
  Socat multi(script("multi", "printf '220-one\\r\\n 220 not yet\\r\\n220 done\\r\\n'\n"));
  for (const Daemon* d :
       std::initializer_list<const Daemon*>{&huge, &endless, &binary, &unfinished, &trickling, &multi})
    ASSERT_TRUE(d->accepts()) << "a server on " << d->port << " did not start";
  struct Case {
    const char* name;
    uint16_t port;
    uint32_t expected;
  };
  const Case cases[] = {
      {"a 1 MiB reply", huge.port, kShcStatusDown},
      {"a line without its end", endless.port, kShcStatusTimeout},
      {"binary bytes", binary.port, kShcStatusDown},
      {"a multi-line reply that never finishes", unfinished.port, kShcStatusTimeout},
      {"trickling slower than the timeout", trickling.port, kShcStatusTimeout},
      {"a multi-line reply that finishes", multi.port, kShcStatusUp},
  };
  run([&] {
    for (const Case& c : cases)
      EXPECT_EQ(status(shcFtpEntry, kShcTypeFtp, c.port, ftp(2, 1, "", "")), c.expected) << c.name;
  });
}

// dnsmasq on a port of its own (UDP and TCP): the zone "shc.test" local,
// "www.shc.test" A 10.1.2.3, "shc.test" MX 10 mail1 and 20 mail2; any
// other name of the zone NXDOMAIN, a name outside it REFUSED (no upstream).
struct Dnsmasq : Daemon {
  Dnsmasq()
      : Daemon([](uint16_t port) {
          return std::vector<std::string>{"/usr/sbin/dnsmasq",
                                          "-k",
                                          "--conf-file=/dev/null",
                                          "--port=" + std::to_string(port),
                                          "--listen-address=127.0.0.1",
                                          "--bind-interfaces",
                                          "--no-resolv",
                                          "--no-hosts",
                                          "--pid-file=",
                                          "--user=nobody",
                                          "--group=nogroup",
                                          "--local=/shc.test/",
                                          "--host-record=www.shc.test,10.1.2.3",
                                          "--mx-host=shc.test,mail1.shc.test,10",
                                          "--mx-host=shc.test,mail2.shc.test,20"};
        }) {}
};

// A DNS responder of python3 on UDP and TCP of one port, answering each
// query as `how` says: "log" the id to `log` and a good A answer; "wrongid"
// an answer of another id, then the right one; "onlywrong" only the other
// id; "query" the query back (not a response); "loop" an answer whose name
// points at itself; "counts" 50 answers claimed, one there; "truncated" TC
// set; "cut" (TCP) a length beyond the message, then the end; "huge" a
// 1 MiB reply of counts beyond it; "binary" random bytes; "silent"
// nothing (TCP: the end at once); "trickle" the answer a byte every 0.4 s.
constexpr const char* kDnsResponder = R"PY(
import os, socket, struct, sys, threading, time
port, how, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def answers(q):
    end = 12
    while q[end]: end += q[end] + 1
    question, qid = q[12:end + 5], q[:2]
    other = bytes([qid[0] ^ 0xFF, qid[1]])
    a = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([10, 1, 2, 3])
    msg = lambda i, flags, an, body: i + struct.pack(">HHHHH", flags, 1, an, 0, 0) + question + body
    if how == "log":
        open(log, "a").write(qid.hex() + "\n")
        return [msg(qid, 0x8180, 1, a)]
    if how == "wrongid": return [msg(other, 0x8180, 1, a), msg(qid, 0x8180, 1, a)]
    if how == "onlywrong": return [msg(other, 0x8180, 1, a)]
    if how == "query": return [q]
    if how == "loop":
        at = 12 + len(question)
        return [msg(qid, 0x8180, 1, bytes([0xC0 | at >> 8, at & 0xFF]) + a[2:])]
    if how == "counts": return [msg(qid, 0x8180, 50, a)]
    if how == "truncated": return [msg(qid, 0x8380, 0, b"")]
    if how == "huge": return [qid + b"\x81\x80\xff\xff\xff\xff" + b"\xff" * (1 << 20)]
    if how == "binary": return [os.urandom(64)]
    if how == "silent": return []
    return [msg(qid, 0x8180, 1, a)]
def udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    while True:
        q, peer = s.recvfrom(4096)
        for r in answers(q): s.sendto(r[:65000], peer)
def serve(c):
    n = struct.unpack(">H", c.recv(2, socket.MSG_WAITALL))[0]
    for r in answers(c.recv(n, socket.MSG_WAITALL)):
        framed = struct.pack(">H", min(len(r) + (100 if how == "cut" else 0), 65535)) + r
        if how == "trickle":
            for b in framed: c.send(bytes([b])); time.sleep(0.4)
        c.sendall(framed)
    c.close()
threading.Thread(target=udp, daemon=True).start()
t = socket.socket()
t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
t.bind(("127.0.0.1", port)); t.listen(16)
while True:
    c, _ = t.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

// A python3 responder of the test's `script` on the daemon's port, told how
// to answer, with one more argument (a log file, a secret).
struct PythonResponder : Daemon {
  PythonResponder(const char* script, const char* how, const std::string& extra)
      : Daemon([script, how, extra](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", "-c", script, std::to_string(port), how, extra};
        }) {}
};

struct DnsResponder : PythonResponder {
  DnsResponder(const char* how, const std::string& log = "/dev/null") : PythonResponder(kDnsResponder, how, log) {}
};

class ShcDnsProbe : public MethodProbeTest {
 protected:
  static std::function<void(ose::SIGNAL*)> dns(uint32_t mode, const char* request, const char* response) {
    return modeRequestResponse(mode, request, response);
  }
  struct Transport {
    const char* name;
    ose::OSENTRYPOINT entry;
    uint32_t type;
  };
  static std::vector<Transport> transports() {
    return {{"UDP", shcUDnsEntry, kShcTypeDnsUdp}, {"TCP", shcTDnsEntry, kShcTypeDnsTcp}};
  }
};

// Each mode against dnsmasq over UDP and TCP, and a stopped server.
TEST_F(ShcDnsProbe, EachModeAgainstDnsmasq) {
  if (!installed("/usr/sbin/dnsmasq")) GTEST_SKIP() << "dnsmasq is not installed (tools/setup installs it)";
  Dnsmasq dnsmasq;
  ASSERT_TRUE(dnsmasq.accepts()) << "dnsmasq did not start";
  struct Case {
    const char* name;
    uint32_t mode;
    const char* request;
    const char* response;
    uint32_t expected;
  };
  const Case cases[] = {
      {"any host answer", 1, "www.shc.test", "", kShcStatusUp},
      {"NXDOMAIN is an answer", 1, "none.shc.test", "", kShcStatusUp},
      {"an A record", 2, "www.shc.test", "", kShcStatusUp},
      {"NXDOMAIN", 2, "none.shc.test", "", kShcStatusDown},
      {"REFUSED", 2, "www.other.example", "", kShcStatusDown},
      {"the A record wanted", 3, "www.shc.test", "10.1.2.3", kShcStatusUp},
      {"another A record", 3, "www.shc.test", "10.1.2.4", kShcStatusDown},
      {"any MX answer", 4, "none.shc.test", "", kShcStatusUp},
      {"an MX record", 5, "shc.test", "", kShcStatusUp},
      {"no MX record", 5, "www.shc.test", "", kShcStatusDown},
      {"every exchange present", 6, "shc.test", "{mail1.shc.test}{MAIL2.shc.test.}", kShcStatusUp},
      {"an exchange missing", 6, "shc.test", "{mail1.shc.test}{mail3.shc.test}", kShcStatusDown},
      {"every exchange with its preference", 7, "shc.test", "{20-mail2.shc.test}{10-mail1.shc.test}", kShcStatusUp},
      {"a preference wrong", 7, "shc.test", "{10-mail2.shc.test}", kShcStatusDown},
      {"not a domain name", 1, "www..shc.test", "", kShcStatusDown},
  };
  run([&] {
    for (const Transport& t : transports())
      for (const Case& c : cases)
        EXPECT_EQ(status(t.entry, t.type, dnsmasq.port, dns(c.mode, c.request, c.response)), c.expected)
            << t.name << ": " << c.name;
    const uint16_t closed = refusingPort();
    for (const Transport& t : transports())
      EXPECT_EQ(status(t.entry, t.type, closed, dns(1, "www.shc.test", "")), kShcStatusDown) << t.name << ": stopped";
  });
}

// Each probe's query id comes from the random source; answers of another
// id, and messages that are not answers, are passed over; answers that do
// not parse fail; all within the timeout.
TEST_F(ShcDnsProbe, RandomIdsAndBadAnswers) {
  Scratch scratch;
  const std::string log = scratch.dir + "/ids";
  DnsResponder logging("log", log), wrongThenRight("wrongid"), onlyWrong("onlywrong"), query("query"), loop("loop"),
      counts("counts"), truncated("truncated"), cut("cut"), huge("huge"), binary("binary"), silent("silent"),
      trickle("trickle");
  for (const Daemon* d :
       std::initializer_list<const Daemon*>{&logging, &wrongThenRight, &onlyWrong, &query, &loop, &counts, &truncated,
                                            &cut, &huge, &binary, &silent, &trickle})
    ASSERT_TRUE(d->accepts()) << "a responder on " << d->port << " did not start";
  struct Case {
    const char* name;
    uint16_t port;
    uint32_t udp, tcp;
  };
  const Case cases[] = {
      {"another id, then ours", wrongThenRight.port, kShcStatusUp, kShcStatusUp},
      // Over TCP the responder closes after its message: no answer came.
      {"only another id", onlyWrong.port, kShcStatusTimeout, kShcStatusDown},
      {"the query back", query.port, kShcStatusTimeout, kShcStatusDown},
      {"a compression loop", loop.port, kShcStatusDown, kShcStatusDown},
      {"counts beyond the message", counts.port, kShcStatusDown, kShcStatusDown},
      {"truncated", truncated.port, kShcStatusDown, kShcStatusUp},
      {"a length beyond the message", cut.port, kShcStatusUp, kShcStatusDown},
      {"1 MiB", huge.port, kShcStatusDown, kShcStatusDown},
      {"binary bytes", binary.port, kShcStatusTimeout, kShcStatusDown},
      {"a silent port", silent.port, kShcStatusTimeout, kShcStatusDown},
      {"trickling", trickle.port, kShcStatusUp, kShcStatusTimeout},
  };
  // A timeout of 3 s: on a loaded machine the responders' answers may take
  // more than a second, which must not read as their silence.
  constexpr uint32_t kTimeout = 3;
  run([&] {
    for (const Case& c : cases) {
      EXPECT_EQ(status(shcUDnsEntry, kShcTypeDnsUdp, c.port, dns(1, "www.shc.test", ""), kTimeout), c.udp)
          << "UDP: " << c.name;
      EXPECT_EQ(status(shcTDnsEntry, kShcTypeDnsTcp, c.port, dns(1, "www.shc.test", ""), kTimeout), c.tcp)
          << "TCP: " << c.name;
    }
    const auto both = statuses(shcUDnsEntry, kShcTypeDnsUdp, {logging.port, logging.port}, dns(2, "www.shc.test", ""));
    EXPECT_EQ(both.at(logging.port), kShcStatusUp);
  });
  std::ifstream in(log);
  std::string first, second;
  in >> first >> second;
  EXPECT_EQ(first.size(), 4u);
  EXPECT_NE(first, second) << "two probes, two query ids";
}

// freeradius on ports of its own: authentication on the daemon's port (UDP,
// and TCP for the readiness check), accounting on `acctPort`; the client
// `client` with the secret "test-secret-114"; users "shcuser" (password
// "shcpass"), "shclong" (a password of three blocks), "shcnas" (only with
// NAS-Identifier "shc-nas-114") and "shcattr" (only with Calling-Station-Id
// "probe-114").
constexpr char kRadiusSecret[] = "test-secret-114";
constexpr char kRadiusLongPassword[] = "a-password-of-more-than-two-blocks-of-16";
struct FreeRadius : Daemon {
  FreeRadius(const Scratch& s, const char* client, uint16_t acctPort)
      : Daemon(
            [&s, client, acctPort](uint16_t port) {
              const std::string d = s.dir + "/radius-" + client;
              std::filesystem::create_directories(d);
              std::ofstream(d + "/users")
                  << "shcuser Cleartext-Password := \"shcpass\"\n"
                  << "shclong Cleartext-Password := \"" << kRadiusLongPassword << "\"\n"
                  << "shcnas Cleartext-Password := \"shcpass\", NAS-Identifier == \"shc-nas-114\"\n"
                  << "shcattr Cleartext-Password := \"shcpass\", Calling-Station-Id == \"probe-114\"\n";
              const std::ofstream noAccountingUsers(d + "/acct_users");
              auto listen = [](const char* type, const char* proto, uint16_t p) {
                return std::string("  listen {\n    type = ") + type + "\n    proto = " + proto +
                       "\n    ipaddr = 127.0.0.1\n    port = " + std::to_string(p) + "\n  }\n";
              };
              std::ofstream(d + "/radiusd.conf")
                  << "prefix = /usr\nlocalstatedir = " << d << "\nlogdir = " << d << "\nraddbdir = " << d
                  << "\nconfdir = " << d << "\nmodconfdir = " << d << "\nrun_dir = " << d << "\ndb_dir = " << d
                  << "\nlibdir = /usr/lib/freeradius\ndictdir = /usr/share/freeradius\npidfile = " << d
                  << "/radiusd.pid\nname = freeradius\nmax_request_time = 30\ncleanup_delay = 5\nmax_requests = 1024\n"
                  << "hostname_lookups = no\nlog {\n  destination = files\n  file = " << d << "/radius.log\n}\n"
                  << "security {\n  allow_core_dumps = no\n  max_attributes = 200\n  reject_delay = 0\n"
                  << "  status_server = no\n}\nclient shc {\n  ipaddr = " << client << "\n  secret = " << kRadiusSecret
                  << "\n}\nmodules {\n  pap {\n  }\n  always ok {\n    rcode = ok\n  }\n  files {\n    filename = " << d
                  << "/users\n    acctusersfile = " << d << "/acct_users\n  }\n}\nserver default {\n"
                  << listen("auth", "udp", port) << listen("acct", "udp", acctPort) << listen("auth", "tcp", port)
                  << "  authorize {\n    files\n    pap\n  }\n  authenticate {\n    pap\n  }\n  preacct {\n  }\n"
                  << "  accounting {\n    ok\n  }\n}\n";
              return std::vector<std::string>{"/usr/sbin/freeradius", "-f", "-d", d, "-n", "radiusd"};
            }) {}
};

// A RADIUS responder of python3 (UDP, and TCP for the readiness check)
// answering each request as `how` says, signed with the test's secret:
// "accept"; "wrongid" an Access-Accept of another identifier, then the
// right one; "short" 19 bytes; "attrpast" an attribute's length past the
// packet; "badauth" an Access-Accept whose authenticator is not the
// secret's; "huge" 60,000 bytes; "trickle" nothing at first, the answer
// after 3 s.
constexpr const char* kRadiusResponder = R"PY(
import hashlib, socket, struct, sys, threading, time
port, how, secret = int(sys.argv[1]), sys.argv[2], sys.argv[3].encode()
def signed(code, ident, req_auth, attrs):
    head = struct.pack(">BBH", code, ident, 20 + len(attrs))
    return head + hashlib.md5(head + req_auth + attrs + secret).digest() + attrs
def answers(q):
    ident, auth = q[1], q[4:20]
    if how == "wrongid": return [signed(2, (ident + 1) & 255, auth, b""), signed(2, ident, auth, b"")]
    if how == "short": return [signed(2, ident, auth, b"")[:19]]
    if how == "attrpast":
        p = bytearray(signed(2, ident, auth, b"\x12\x10abc"))
        return [bytes(p)]
    if how == "badauth": return [struct.pack(">BBH", 2, ident, 20) + bytes(16)]
    if how == "huge": return [struct.pack(">BBH", 2, ident, 60000) + bytes(59996)]
    if how == "trickle": time.sleep(3)
    return [signed(2, ident, auth, b"")]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", port))
t = socket.socket()
t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
t.bind(("127.0.0.1", port)); t.listen(16)
threading.Thread(target=lambda: [t.accept()[0].close() for _ in iter(int, 1)], daemon=True).start()
while True:
    q, peer = s.recvfrom(4096)
    for r in answers(q): s.sendto(r, peer)
)PY";

struct RadiusResponder : PythonResponder {
  explicit RadiusResponder(const char* how) : PythonResponder(kRadiusResponder, how, kRadiusSecret) {}
};

class ShcRadiusProbe : public MethodProbeTest {
 protected:
  static std::function<void(ose::SIGNAL*)> radius(uint32_t mode, const char* user, const char* password,
                                                  const char* secret, const char* nasId = "",
                                                  const char* attributes = "") {
    return [=](ose::SIGNAL* p) {
      ose::put32(p, 12 + kShcRadiusMode, mode);
      ose::put_text(p, 12 + kShcRadiusUserName, kShcText65, user);
      ose::put_text(p, 12 + kShcRadiusPassword, kShcText65, password);
      ose::put_text(p, 12 + kShcRadiusSecret, kShcText65, secret);
      ose::put_text(p, 12 + kShcRadiusNasId, 35, nasId);
      ose::put_text(p, 12 + kShcProfileRequest, kShcProfileRequestWidth, attributes);
    };
  }
};

// Each mode against freeradius: the password hidden under the secret (a
// wrong one, a long one), NAS-Identifier and the request attributes
// reaching the server's checks, accounting; a wrong, an empty secret and
// an unknown client fail within the timeout.
TEST_F(ShcRadiusProbe, EachModeAgainstFreeradius) {
  if (!installed("/usr/sbin/freeradius")) GTEST_SKIP() << "freeradius is not installed (tools/setup installs it)";
  Scratch scratch;
  const uint16_t acct = refusingPort(), strangerAcct = refusingPort();
  FreeRadius server(scratch, "127.0.0.1", acct);
  FreeRadius stranger(scratch, "127.0.0.9", strangerAcct);
  for (const Daemon* d : std::initializer_list<const Daemon*>{&server, &stranger})
    ASSERT_TRUE(d->accepts()) << "freeradius on " << d->port << " did not start";
  struct Case {
    const char* name;
    uint16_t port;
    std::function<void(ose::SIGNAL*)> fill;
    uint32_t expected;
  };
  const uint16_t p = server.port;
  const Case cases[] = {
      {"any answer to a good login", p, radius(1, "shcuser", "shcpass", kRadiusSecret), kShcStatusUp},
      {"Access-Accept", p, radius(2, "shcuser", "shcpass", kRadiusSecret), kShcStatusUp},
      {"Access-Reject is an answer", p, radius(1, "shcuser", "wrong", kRadiusSecret), kShcStatusUp},
      {"Access-Reject is not an Access-Accept", p, radius(2, "shcuser", "wrong", kRadiusSecret), kShcStatusDown},
      {"a password of three blocks", p, radius(2, "shclong", kRadiusLongPassword, kRadiusSecret), kShcStatusUp},
      {"NAS-Identifier sent", p, radius(2, "shcnas", "shcpass", kRadiusSecret, "shc-nas-114"), kShcStatusUp},
      {"NAS-Identifier missing", p, radius(2, "shcnas", "shcpass", kRadiusSecret), kShcStatusDown},
      {"the request attributes sent", p, radius(2, "shcattr", "shcpass", kRadiusSecret, "", "{6-I-1},{31-S-probe-114}"),
       kShcStatusUp},
      {"another attribute value", p, radius(2, "shcattr", "shcpass", kRadiusSecret, "", "{31-S-probe-115}"),
       kShcStatusDown},
      {"Accounting-Response", acct, radius(3, "shcuser", "", kRadiusSecret, "shc-nas-114"), kShcStatusUp},
      {"accounting at the authentication port", p, radius(3, "shcuser", "", kRadiusSecret), kShcStatusTimeout},
      {"a wrong secret", p, radius(1, "shcuser", "shcpass", "not-the-secret"), kShcStatusTimeout},
      {"no secret", p, radius(1, "shcuser", "shcpass", ""), kShcStatusDown},
      {"an unknown client", stranger.port, radius(1, "shcuser", "shcpass", kRadiusSecret), kShcStatusTimeout},
  };
  run([&] {
    for (const Case& c : cases)
      EXPECT_EQ(status(shcURadiusEntry, kShcTypeRadius, c.port, c.fill), c.expected) << c.name;
  });
}

// Replies that do not count: each a failure within the timeout; one of
// another identifier is passed over.
TEST_F(ShcRadiusProbe, BadRepliesFailWithinTheTimeout) {
  RadiusResponder accept("accept"), wrongId("wrongid"), shortOne("short"), attrPast("attrpast"), badAuth("badauth"),
      huge("huge"), trickle("trickle");
  for (const Daemon* d :
       std::initializer_list<const Daemon*>{&accept, &wrongId, &shortOne, &attrPast, &badAuth, &huge, &trickle})
    ASSERT_TRUE(d->accepts()) << "a responder on " << d->port << " did not start";
  struct Case {
    const char* name;
    uint16_t port;
    uint32_t expected;
  };
  const Case cases[] = {
      {"a signed Access-Accept", accept.port, kShcStatusUp},
      {"another identifier, then ours", wrongId.port, kShcStatusUp},
      {"shorter than 20 bytes", shortOne.port, kShcStatusDown},
      {"an attribute past the packet", attrPast.port, kShcStatusDown},
      {"an authenticator not of the secret", badAuth.port, kShcStatusDown},
      {"60,000 bytes", huge.port, kShcStatusDown},
      {"slower than the timeout", trickle.port, kShcStatusTimeout},
  };
  run([&] {
    for (const Case& c : cases)
      EXPECT_EQ(status(shcURadiusEntry, kShcTypeRadius, c.port, radius(2, "shcuser", "shcpass", kRadiusSecret)),
                c.expected)
          << c.name;
  });
}

// A raw responder of python3 on UDP and TCP of one port, answering each
// datagram or each piece a TCP connection reads as `how` says: "echo" it
// back (logging each datagram in hex to `log`); "flip" each byte with its
// top bit set; "fixed" the bytes 00ab0000; "long" it back and a byte more;
// "huge" 1 MiB; "trickle" it back a byte every 0.4 s; "silent" nothing;
// "gather" (TCP) nothing until 4 bytes came, then each with its top bit
// set, every piece read logged as "<ms since the first> <hex>".
constexpr const char* kRawResponder = R"PY(
import socket, sys, threading, time
port, how, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
lock = threading.Lock()
def note(text):
    with lock: open(log, "a").write(text + "\n")
def answer(data):
    if how == "echo": note(data.hex()); return data
    if how == "flip": return bytes(b | 0x80 for b in data)
    if how == "fixed": return bytes.fromhex("00ab0000")
    if how == "long": return data + b"\x00"
    if how == "huge": return b"\x81" * (1 << 20)
    return b""
def udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    while True:
        data, peer = s.recvfrom(4096)
        if how == "huge": s.sendto(b"\x81" * 60000, peer)
        elif answer(data): s.sendto(answer(data) if how != "echo" else data, peer)
def serve(c):
    got, first = b"", None
    while True:
        data = c.recv(4096)
        if not data: break
        if how == "gather":
            first = first or time.time()
            note("%d %s" % ((time.time() - first) * 1000, data.hex()))
            got += data
            if len(got) >= 4: c.sendall(bytes(b | 0x80 for b in got))
        elif how == "trickle":
            for b in data: c.send(bytes([b])); time.sleep(0.4)
        elif how != "silent": c.sendall(answer(data))
    c.close()
threading.Thread(target=udp, daemon=True).start()
t = socket.socket()
t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
t.bind(("127.0.0.1", port)); t.listen(64)
while True:
    c, _ = t.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

struct RawResponder : PythonResponder {
  RawResponder(const char* how, const std::string& log = "/dev/null") : PythonResponder(kRawResponder, how, log) {}
};

class ShcRawProbe : public MethodProbeTest {
 protected:
  static std::function<void(ose::SIGNAL*)> raw(uint32_t mode, const char* request, const char* response) {
    return modeRequestResponse(mode, request, response);
  }
};

// Both transports against the responders and socat's TCP echo server: any
// and specific answers, wildcards, echoed transaction ids, states
// exchanged one by one; answers longer than the stream, of 1 MiB or
// trickling fail within the timeout.
TEST_F(ShcRawProbe, EachModeAgainstTheResponders) {
  if (!installed("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (tools/setup installs it)";
  RawResponder echo("echo"), flip("flip"), fixed("fixed"), longer("long"), huge("huge"), trickle("trickle"),
      silent("silent");
  Socat socatEcho("cat");
  for (const Daemon* d :
       std::initializer_list<const Daemon*>{&echo, &flip, &fixed, &longer, &huge, &trickle, &silent, &socatEcho})
    ASSERT_TRUE(d->accepts()) << "a responder on " << d->port << " did not start";
  struct Case {
    const char* name;
    uint16_t port;
    uint32_t mode;
    const char* request;
    const char* response;
    uint32_t udp, tcp;
  };
  const uint16_t closed = refusingPort();
  const Case cases[] = {
      {"any answer", flip.port, 1, "0102", "", kShcStatusUp, kShcStatusUp},
      {"the answer wanted", flip.port, 2, "0102", "8182", kShcStatusUp, kShcStatusUp},
      {"another answer", flip.port, 2, "0102", "8183", kShcStatusDown, kShcStatusDown},
      {"wildcards", flip.port, 2, "0102", "8??2", kShcStatusUp, kShcStatusUp},
      {"ids echoed", echo.port, 2, "##ab####", "##ab####", kShcStatusUp, kShcStatusUp},
      {"ids not echoed", fixed.port, 2, "##ab####", "##ab####", kShcStatusDown, kShcStatusDown},
      {"two states", flip.port, 2, "{01##}{02##}", "{81??}{82??}", kShcStatusUp, kShcStatusUp},
      {"the second state wrong", flip.port, 2, "{01}{02}", "{81}{83}", kShcStatusDown, kShcStatusDown},
      {"longer than the stream", longer.port, 2, "0102", "0102", kShcStatusDown, kShcStatusDown},
      {"1 MiB", huge.port, 2, "0102", "8182", kShcStatusDown, kShcStatusDown},
      {"trickling slower than the timeout", trickle.port, 2, "01020304", "01020304", kShcStatusTimeout,
       kShcStatusTimeout},
      {"silent", silent.port, 1, "01", "", kShcStatusTimeout, kShcStatusTimeout},
      {"refused", closed, 1, "01", "", kShcStatusDown, kShcStatusDown},
  };
  run([&] {
    for (const Case& c : cases) {
      EXPECT_EQ(status(shcURawEntry, kShcTypeRawUdp, c.port, raw(c.mode, c.request, c.response)), c.udp)
          << "UDP: " << c.name;
      EXPECT_EQ(status(shcTRawEntry, kShcTypeRawTcp, c.port, raw(c.mode, c.request, c.response)), c.tcp)
          << "TCP: " << c.name;
    }
    EXPECT_EQ(status(shcTRawEntry, kShcTypeRawTcp, socatEcho.port, raw(2, "{0a0b}{####}", "{0a0b}{####}")),
              kShcStatusUp)
        << "socat's echo";
  });
}

// 260 probes of one cycle: the 8-bit id wraps after 255 while the 16-bit
// one goes on, each the probe's number.
TEST_F(ShcRawProbe, TransactionIdsIncrementAndWrap) {
  Scratch scratch;
  const std::string log = scratch.dir + "/ids";
  RawResponder echo("echo", log);
  ASSERT_TRUE(echo.accepts());
  run([&] {
    const auto found = statuses(shcURawEntry, kShcTypeRawUdp, std::vector<uint16_t>(260, echo.port),
                                raw(2, "##ff####", "##ff????"), 2);
    EXPECT_EQ(found.at(echo.port), kShcStatusUp);
  });
  std::ifstream in(log);
  std::set<uint32_t> numbers;
  for (std::string line; std::getline(in, line);) {
    ASSERT_EQ(line.size(), 8u) << line;
    const uint32_t low = uint32_t(std::stoul(line.substr(0, 2), nullptr, 16));
    const uint32_t number = uint32_t(std::stoul(line.substr(4), nullptr, 16));
    EXPECT_EQ(low, number & 0xFF) << line;
    numbers.insert(number);
  }
  ASSERT_EQ(numbers.size(), 260u);
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), 260u);
}

// A server answering only once it has both states' bytes: stepped on
// answers the first state is never answered; with raw-tcp-frag-delay the
// states go that far apart and the answer is judged whole.
TEST_F(ShcRawProbe, FragDelayStepsTheStatesOnTime) {
  Scratch scratch;
  const std::string log = scratch.dir + "/pieces";
  RawResponder gather("gather", log);
  ASSERT_TRUE(gather.accepts());
  run([&] {
    EXPECT_EQ(status(shcTRawEntry, kShcTypeRawTcp, gather.port, raw(2, "{0102}{0304}", "{8182}{8384}")),
              kShcStatusTimeout)
        << "stepped on answers";
    shcEnv.rawTcpFragDelay = 300;
    EXPECT_EQ(status(shcTRawEntry, kShcTypeRawTcp, gather.port, raw(2, "{0102}{0304}", "{8182}{8384}"), 2),
              kShcStatusUp)
        << "stepped on time";
    shcEnv.rawTcpFragDelay = 0;
  });
  std::ifstream in(log);
  std::vector<std::pair<int, std::string>> pieces;
  for (int ms; in >> ms;) {
    std::string hex;
    in >> hex;
    pieces.emplace_back(ms, hex);
  }
  ASSERT_EQ(pieces.size(), 3u) << "one piece stepped on answers, two on time";
  EXPECT_EQ(pieces[1].second, "0102");
  EXPECT_EQ(pieces[2].second, "0304");
  EXPECT_GE(pieces[2].first - pieces[1].first, 250) << "the delay apart";
}

// A probe object of `Probe`'s method in the test process, configured by the
// test as its realm master, its print command's output read back: the
// test's process registers no shell command.
template <class Probe>
std::string printed(ose::SIGNAL* profile, const std::string& ramDir) {
  struct Quiet : Probe {
    // The base's set-up alone: the probe's own would register its shell command.
    void Initialize() override { this->ShcProbe::Initialize(); }  // NOLINT(bugprone-parent-virtual-call)
  };
  ose::set_envp(ose::current_process(), "RealmMasterProcId", ose::current_process());
  Quiet probe;
  probe.Initialize();
  ose::SIGNAL* group = groupMessage(12, "p1", {{0x0A000105, 8080}});
  for (ose::SIGNAL* sig : {profile, group}) {
    ose::send(&sig, ose::current_process());
    probe.ServeSignal(ose::receive(Sel{RM_PROBE_CFG_UPDATE}));
  }
  const int saved = ose::dup(1);
  const int fd = ose::open("/ram/printed", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
  ose::dup2(fd, 1);
  ose::close(fd);
  probe.PrintServerHealthInfo();
  ose::dup2(saved, 1);
  ose::close(saved);
  std::ifstream in(ramDir + "/printed");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ShcProbeSecrets : public MethodProbeTest {};

// Each method's print command shows its banner, the profile with the user
// name and the targets, never the password or the secret; nor do the
// traces of FTP and RADIUS probes with every debug bit set.
TEST_F(ShcProbeSecrets, NeitherPrintsNorTracesShowAPasswordOrSecret) {
  constexpr char kPassword[] = "pw-never-shown-114", kSecret[] = "secret-never-shown-114";
  Scratch scratch;
  Socat ftpServer("sh " + scratch.write("ftp",
                                        "printf '220 hi\\r\\n'; read u; printf '331 pw\\r\\n'; read p; "
                                        "printf '230 in\\r\\n'; read q; printf '221 bye\\r\\n'\n"));
  RadiusResponder radiusServer("accept");
  for (const Daemon* d : std::initializer_list<const Daemon*>{&ftpServer, &radiusServer})
    ASSERT_TRUE(d->accepts()) << "a server on " << d->port << " did not start";
  // The kernel's volumes lie under the scratch directory.
  std::filesystem::create_directories(scratch.dir + "/ram");
  std::filesystem::create_directories(scratch.dir + "/ftl0");
  config_.root = scratch.dir;
  auto withLogin = [&](uint32_t type, size_t user, size_t password, size_t secret, uint32_t interval = 30) {
    ose::SIGNAL* p = profileMessage("p1", type, interval, 2);
    ose::put_text(p, 12 + user, kShcText65, "shc-user-114");
    ose::put_text(p, 12 + password, kShcText65, kPassword);
    if (secret != 0) ose::put_text(p, 12 + secret, kShcText65, kSecret);
    return p;
  };
  run([&] {
    const std::string ram = scratch.dir + "/ram";
    struct Case {
      const char* banner;
      std::string out;
      bool user;
    };
    const Case cases[] = {
        {"ShcFtp (FTP) process", printed<ShcFtp>(withLogin(kShcTypeFtp, kShcMailUserName, kShcMailPassword, 0), ram),
         true},
        {"ShcURadius (RADIUS) process",
         printed<ShcURadius>(withLogin(kShcTypeRadius, kShcRadiusUserName, kShcRadiusPassword, kShcRadiusSecret), ram),
         true},
        {"ShcUDns (DNS over UDP) process", printed<ShcUDns>(profileMessage("p1", kShcTypeDnsUdp, 30, 2), ram), false},
        {"ShcTDns (DNS over TCP) process", printed<ShcTDns>(profileMessage("p1", kShcTypeDnsTcp, 30, 2), ram), false},
        {"ShcURaw (raw UDP) process", printed<ShcURaw>(profileMessage("p1", kShcTypeRawUdp, 30, 2), ram), false},
        {"ShcTRaw (raw TCP) process", printed<ShcTRaw>(profileMessage("p1", kShcTypeRawTcp, 30, 2), ram), false},
    };
    for (const Case& c : cases) {
      for (const char* part : {c.banner, "profile 'p1' interval 30 timeout 2", "service group 12 'sg' profile 'p1'",
                               "10.0.1.5:8080 status"})
        EXPECT_NE(c.out.find(part), std::string::npos) << part << " in\n" << c.out;
      if (c.user) {
        EXPECT_NE(c.out.find("user 'shc-user-114'"), std::string::npos) << c.out;
      }
      EXPECT_EQ(c.out.find(kPassword), std::string::npos) << c.out;
      EXPECT_EQ(c.out.find(kSecret), std::string::npos) << c.out;
    }
    shcEnv.debugLevel = 0xFFFFFFFF;
    ose::SIGNAL* ftp = withLogin(kShcTypeFtp, kShcMailUserName, kShcMailPassword, 0, 1);
    ose::put32(ftp, 12 + kShcMailMode, 6);
    ose::put32(ftp, 12 + kShcMailTerminationMode, 2);
    const ose::PROCESS ftpProbe = startProbe("shcFtp.100", shcFtpEntry);
    give(ftp, ftpProbe);
    give(groupMessage(5, "p1", {{kLoopback, ftpServer.port}}), ftpProbe);
    EXPECT_EQ(nextReport(8000).status[ftpServer.port], kShcStatusUp);
    ose::kill_proc(ftpProbe);
    ose::SIGNAL* radius = withLogin(kShcTypeRadius, kShcRadiusUserName, kShcRadiusPassword, kShcRadiusSecret, 1);
    ose::put_text(radius, 12 + kShcRadiusSecret, kShcText65, kRadiusSecret);
    ose::put32(radius, 12 + kShcRadiusMode, 2);
    const ose::PROCESS radiusProbe = startProbe("shcURadius.100", shcURadiusEntry);
    give(radius, radiusProbe);
    give(groupMessage(5, "p1", {{kLoopback, radiusServer.port}}), radiusProbe);
    EXPECT_EQ(nextReport(8000).status[radiusServer.port], kShcStatusUp);
    ose::kill_proc(radiusProbe);
    shcEnv.debugLevel = 0;
    const std::string traces = ring_text();
    for (const char* part : {"sent USER shc-user-114", "sent PASS ********", "for user 'shc-user-114'", "reply code 2"})
      EXPECT_NE(traces.find(part), std::string::npos) << part << " traced in:\n" << traces;
    EXPECT_EQ(traces.find(kPassword), std::string::npos) << traces;
    EXPECT_EQ(traces.find(kRadiusSecret), std::string::npos) << traces;
  });
}

// The results database behind each method of this file: a server that
// answers as the profile wants is up after a cycle, one that does not is
// down after `retries` (1) cycles.
TEST_F(ShcResultsBehindProbes, FtpDnsRadiusAndRawProbesReachTheDatabase) {
  if (!installed("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (tools/setup installs it)";
  Scratch scratch;
  Socat ftpGood("sh " + scratch.write("good", "printf '220 hi\\r\\n'\n"));
  Socat ftpBusy("sh " + scratch.write("busy", "printf '421 busy\\r\\n'\n"));
  DnsResponder dns("accept");
  RadiusResponder radiusGood("accept"), radiusBad("badauth");
  RawResponder flip("flip"), fixed("fixed");
  for (const Daemon* d :
       std::initializer_list<const Daemon*>{&ftpGood, &ftpBusy, &dns, &radiusGood, &radiusBad, &flip, &fixed})
    ASSERT_TRUE(d->accepts()) << "a server on " << d->port << " did not start";
  struct Case {
    const char* name;
    ose::OSENTRYPOINT entry;
    uint32_t type;
    std::function<void(ose::SIGNAL*)> fill;
    uint16_t good, bad;
  };
  const uint16_t closed = refusingPort();
  auto mode = [](size_t at, uint32_t value, const std::function<void(ose::SIGNAL*)>& more = nullptr) {
    return [=](ose::SIGNAL* p) {
      ose::put32(p, 12 + at, value);
      if (more) more(p);
    };
  };
  auto text = [](size_t at, size_t width, const char* value) {
    return [=](ose::SIGNAL* p) { ose::put_text(p, 12 + at, width, value); };
  };
  auto both = [](const std::function<void(ose::SIGNAL*)>& a, const std::function<void(ose::SIGNAL*)>& b) {
    return [=](ose::SIGNAL* p) {
      a(p);
      b(p);
    };
  };
  const Case cases[] = {
      {"FTP", shcFtpEntry, kShcTypeFtp, mode(kShcMailMode, 2), ftpGood.port, ftpBusy.port},
      {"DNS over UDP", shcUDnsEntry, kShcTypeDnsUdp,
       mode(kShcProfileMode, 2, text(kShcProfileRequest, kShcProfileRequestWidth, "www.shc.test")), dns.port, closed},
      {"DNS over TCP", shcTDnsEntry, kShcTypeDnsTcp,
       mode(kShcProfileMode, 2, text(kShcProfileRequest, kShcProfileRequestWidth, "www.shc.test")), dns.port, closed},
      {"RADIUS", shcURadiusEntry, kShcTypeRadius,
       mode(kShcRadiusMode, 2, text(kShcRadiusSecret, kShcText65, kRadiusSecret)), radiusGood.port, radiusBad.port},
      {"raw UDP", shcURawEntry, kShcTypeRawUdp,
       mode(kShcProfileMode, 2,
            both(text(kShcProfileRequest, kShcProfileRequestWidth, "0102"),
                 text(kShcProfileResponse, kShcProfileResponseWidth, "8182"))),
       flip.port, fixed.port},
      {"raw TCP", shcTRawEntry, kShcTypeRawTcp,
       mode(kShcProfileMode, 2,
            both(text(kShcProfileRequest, kShcProfileRequestWidth, "0102"),
                 text(kShcProfileResponse, kShcProfileResponseWidth, "8182"))),
       flip.port, fixed.port},
  };
  run([&] {
    for (const Case& c : cases) {
      const ose::PROCESS results = startResults();
      const ose::PROCESS probe = startProbe("shcMethod.100", c.entry);
      ose::SIGNAL* profile = profileMessage("p1", c.type, 1, 1);
      c.fill(profile);
      ose::put32(profile, 12 + kShcProfileRetries, 1);
      ose::put32(profile, 12 + kShcProfileCount, 1);
      configure(results, probe, profile, {{kLoopback, c.good}, {kLoopback, c.bad}});
      const ShcDatabaseMasterEntry* g = after(2);
      EXPECT_EQ(stateOf(g, c.good), kShcRsUp) << c.name;
      EXPECT_EQ(stateOf(g, c.bad), kShcRsDown) << c.name;
      ose::kill_proc(probe);
      ose::kill_proc(results);
    }
  });
}

// ---------------------------------------------------------------------------
// The mail probes, sessions of line protocols: POP3 and IMAP4 against
// dovecot, SMTP against aiosmtpd, and socat playing servers that misbehave.

inline constexpr char kMailUser[] = "probe";
inline constexpr char kMailPassword[] = "Pw-never-shown-7";

// dovecot serving one protocol ("pop3" or "imap") on its port, the user
// kMailUser of a passwd-file with a maildir of one message in INBOX, all
// under the test's directory. Its mail user is nobody: dovecot runs as root.
struct Dovecot : Daemon {
  Dovecot(const Scratch& s, const std::string& protocol)
      : Daemon([&s, &protocol](uint16_t port) {
          const std::string d = s.dir + "/" + protocol;
          for (const char* sub : {"", "/run", "/mail", "/mail/cur", "/mail/new", "/mail/tmp"})
            std::filesystem::create_directories(d + sub);
          s.write(protocol + "/mail/cur/1.shc:2,S", "From: a@b\r\nSubject: kept\r\n\r\nbody\r\n");
          s.write(protocol + "/passwd", std::string(kMailUser) + ":{PLAIN}" + kMailPassword + "\n");
          std::system(("chown -R nobody:nogroup " + d + "/mail; chmod 755 " + s.dir + " " + d).c_str());
          const std::string listener = protocol == "pop3" ? "pop3" : "imap";
          const std::string conf =
              s.write(protocol + "/dovecot.conf",
                      "protocols = " + protocol + "\nlisten = 127.0.0.1\nbase_dir = " + d + "/run\nstate_dir = " + d +
                          "/run\nlog_path = " + d +
                          "/dovecot.log\nssl = no\ndisable_plaintext_auth = no\n"
                          "auth_mechanisms = plain\nfirst_valid_uid = 1\npop3_uidl_format = "
                          "%08Xu%08Xv\nauth_failure_delay = 0\n"
                          "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " +
                          d +
                          "/passwd\n}\n"
                          "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=" +
                          d +
                          "/mail\n}\n"
                          "mail_location = maildir:" +
                          d +
                          "/mail\n"
                          "service " +
                          listener + "-login {\n  inet_listener " + listener +
                          " {\n    port = " + std::to_string(port) + "\n  }\n  inet_listener " + listener +
                          "s {\n    port = 0\n  }\n}\n"
                          "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n");
          return std::vector<std::string>{"/usr/sbin/dovecot", "-F", "-c", conf};
        }) {}
};

// aiosmtpd with a handler that verifies kMailUser's address (550 for any
// other), refuses mail to "refused@example.test" and writes each message's
// content to `received`.
constexpr const char* kSmtpServer = R"PY(
import asyncio, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP
class H:
    async def handle_VRFY(self, server, session, envelope, address):
        return "250 <%s>" % address if address == "probe@example.test" else "550 no such user"
    async def handle_RCPT(self, server, session, envelope, address, options):
        if address == "refused@example.test": return "550 refused"
        envelope.rcpt_tos.append(address); return "250 OK"
    async def handle_DATA(self, server, session, envelope):
        open(sys.argv[2], "ab").write(envelope.content); return "250 OK"
c = Controller(H(), hostname="127.0.0.1", port=int(sys.argv[1]))
c.start()
import threading; threading.Event().wait()
)PY";

struct AioSmtpd : Daemon {
  AioSmtpd(const Scratch& s)
      : Daemon([&s](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", "-c", kSmtpServer, std::to_string(port),
                                          s.dir + "/received"};
        }) {}
};

class ShcMailProbes : public ProbeTest {
 protected:
  // One case: the probe's mode and termination and the texts of its profile.
  struct Case {
    const char* name;
    uint16_t port;
    uint32_t mode;
    uint32_t termination;
    const char* user;      // POP3, IMAP4: the user; SMTP: toName
    const char* password;  // POP3, IMAP4: the password; SMTP: unused
    const char* mbox;      // IMAP4: the mailbox
    uint32_t expected;
  };
  static ose::PROCESS start(uint32_t type) {
    if (type == kShcTypePop3) return startProbe("shcPop3.100", shcPop3Entry);
    if (type == kShcTypeImap4) return startProbe("shcImap4.100", shcImap4Entry);
    return startProbe("shcSmtp.100", shcSmtpEntry);
  }
  static ose::SIGNAL* profileOf(uint32_t type, const Case& c, uint32_t timeout) {
    ose::SIGNAL* profile = profileMessage("mail", type, 1, timeout);
    ose::put32(profile, 12 + kShcMailMode, c.mode);
    ose::put32(profile, 12 + kShcMailTerminationMode, c.termination);
    if (type == kShcTypeSmtp) {
      ose::put_text(profile, 12 + kShcSmtpDomainName, kShcText33, "probe.example.test");
      ose::put_text(profile, 12 + kShcSmtpFromName, kShcText33, "shc@probe.example.test");
      ose::put_text(profile, 12 + kShcSmtpToName, kShcText33, c.user);
      ose::put_text(profile, 12 + kShcSmtpMsgSubject, kShcText33, "SHC Test Probe");
      ose::put_text(profile, 12 + kShcSmtpMsgBody, kShcText65, "SHC Test Probe Message to server.\n.dotted");
    } else {
      ose::put_text(profile, 12 + kShcMailUserName, kShcText65, c.user);
      ose::put_text(profile, 12 + kShcMailPassword, kShcText65, c.password);
      if (type == kShcTypeImap4) ose::put_text(profile, 12 + kShcImap4Mbox, kShcText33, c.mbox);
    }
    return profile;
  }
  // The statuses of two cycles of one profile against the case's server,
  // each within the interval and the timeout: the second cycle runs
  // whatever the server did to the first.
  static std::pair<uint32_t, uint32_t> statusOf(uint32_t type, const Case& c, uint32_t timeout = 1) {
    const ose::PROCESS probe = start(type);
    give(profileOf(type, c, timeout), probe);
    give(groupMessage(5, "mail", {{kLoopback, c.port}}), probe);
    uint32_t status[2] = {};
    for (uint32_t& s : status) {
      const auto started = std::chrono::steady_clock::now();
      const Report r = nextReport(8000);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1 + timeout + 3)) << c.name;
      s = r.status.count(c.port) != 0 ? r.status.at(c.port) : 0;
    }
    ose::kill_proc(probe);
    return {status[0], status[1]};
  }
  static void check(uint32_t type, const Case& c) {
    const auto [first, second] = statusOf(type, c);
    EXPECT_EQ(first, c.expected) << c.name;
    EXPECT_EQ(second, c.expected) << c.name << ", the next cycle";
  }
};

bool root() { return ::geteuid() == 0; }

// A loopback port bound and never listening, held while it lives: a connect
// to it is refused, and no other program (another suite's server) can take
// it meanwhile, as it could a port merely closed.
struct RefusedPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  RefusedPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~RefusedPort() { ::close(fd); }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
};

// dovecot of `protocol` started (with a refused port for the stopped
// server's case) and `body` run with them; skipped where dovecot cannot run.
void withDovecot(const std::string& protocol, const std::function<void(const Dovecot&, uint16_t stopped)>& body) {
  if (!installed("/usr/sbin/dovecot")) GTEST_SKIP() << "dovecot is not installed (tools/setup installs it)";
  if (!root()) GTEST_SKIP() << "dovecot runs its mail user as nobody: needs root";
  Scratch scratch;
  Dovecot dovecot(scratch, protocol);
  const RefusedPort stopped;
  ASSERT_TRUE(dovecot.accepts()) << "dovecot's " << protocol << " did not start";
  ASSERT_NE(stopped.port, 0) << "no port to hold";
  body(dovecot, stopped.port);
}

TEST_F(ShcMailProbes, Pop3AgainstDovecot) {
  withDovecot("pop3", [this](const Dovecot& dovecot, uint16_t stopped) {
    const char* u = kMailUser;
    const char* pw = kMailPassword;
    const Case pop3Cases[] = {
        {"any greeting", dovecot.port, 1, 1, u, pw, "", kShcStatusUp},
        {"good greeting", dovecot.port, 2, 1, u, pw, "", kShcStatusUp},
        {"good USER", dovecot.port, 4, 1, u, pw, "", kShcStatusUp},
        {"good login", dovecot.port, 6, 1, u, pw, "", kShcStatusUp},
        {"good login, wrong password", dovecot.port, 6, 1, u, "wrong", "", kShcStatusDown},
        {"any login, wrong password", dovecot.port, 5, 1, u, "wrong", "", kShcStatusUp},
        {"good STAT", dovecot.port, 8, 1, u, pw, "", kShcStatusUp},
        {"good STAT, then QUIT", dovecot.port, 8, 2, u, pw, "", kShcStatusUp},
        {"good STAT, wrong password", dovecot.port, 8, 1, u, "wrong", "", kShcStatusDown},
        {"a user name with a line end", dovecot.port, 4, 1, "probe\r\nQUIT", pw, "", kShcStatusDown},
        {"stopped", stopped, 1, 1, u, pw, "", kShcStatusDown},
        {"mode outside", dovecot.port, 9, 1, u, pw, "", kShcStatusDown},
    };
    run([&] {
      for (const Case& c : pop3Cases) check(kShcTypePop3, c);
    });
  });
}

TEST_F(ShcMailProbes, Imap4AgainstDovecot) {
  withDovecot("imap", [this](const Dovecot& dovecot, uint16_t stopped) {
    const char* u = kMailUser;
    const char* pw = kMailPassword;
    const Case imapCases[] = {
        {"any greeting", dovecot.port, 1, 1, u, pw, "INBOX", kShcStatusUp},
        {"good greeting", dovecot.port, 2, 1, u, pw, "INBOX", kShcStatusUp},
        {"good CAPABILITY", dovecot.port, 4, 1, u, pw, "INBOX", kShcStatusUp},
        {"good LOGIN", dovecot.port, 6, 1, u, pw, "INBOX", kShcStatusUp},
        {"good LOGIN, wrong password", dovecot.port, 6, 1, u, "wrong", "INBOX", kShcStatusDown},
        {"any LOGIN, wrong password", dovecot.port, 5, 1, u, "wrong", "INBOX", kShcStatusUp},
        {"good LIST", dovecot.port, 8, 1, u, pw, "INBOX", kShcStatusUp},
        {"good EXAMINE", dovecot.port, 10, 1, u, pw, "INBOX", kShcStatusUp},
        {"good EXAMINE, then LOGOUT", dovecot.port, 10, 2, u, pw, "INBOX", kShcStatusUp},
        {"good EXAMINE of no mailbox", dovecot.port, 10, 1, u, pw, "nosuch", kShcStatusDown},
        {"any EXAMINE of no mailbox", dovecot.port, 9, 1, u, pw, "nosuch", kShcStatusUp},
        {"a password with quotes", dovecot.port, 6, 1, u, "a\"b\\c", "INBOX", kShcStatusDown},
        {"stopped", stopped, 1, 1, u, pw, "INBOX", kShcStatusDown},
    };
    run([&] {
      for (const Case& c : imapCases) check(kShcTypeImap4, c);
    });
  });
}

TEST_F(ShcMailProbes, SmtpAgainstAiosmtpd) {
  if (::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-aiosmtpd is not installed (tools/setup installs it)";
  Scratch scratch;
  AioSmtpd smtp(scratch);
  ASSERT_TRUE(smtp.accepts()) << "aiosmtpd did not start";
  const uint16_t p = smtp.port;
  const char* known = "probe@example.test";
  const Case cases[] = {
      {"any greeting", p, 1, 1, known, "", "", kShcStatusUp},
      {"good greeting", p, 2, 1, known, "", "", kShcStatusUp},
      {"good HELO", p, 4, 1, known, "", "", kShcStatusUp},
      {"good VRFY", p, 6, 1, known, "", "", kShcStatusUp},
      {"good VRFY of no user", p, 6, 1, "nobody@example.test", "", "", kShcStatusDown},
      {"any VRFY of no user", p, 5, 1, "nobody@example.test", "", "", kShcStatusUp},
      {"good send, refused recipient", p, 8, 1, "refused@example.test", "", "", kShcStatusDown},
      {"any send, refused recipient", p, 7, 1, "refused@example.test", "", "", kShcStatusUp},
      {"good send", p, 8, 1, known, "", "", kShcStatusUp},
      {"good send, then QUIT", p, 8, 2, known, "", "", kShcStatusUp},
  };
  run([&] {
    for (const Case& c : cases) check(kShcTypeSmtp, c);
  });
  std::ifstream in(scratch.dir + "/received");
  const std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(received.find("Subject: SHC Test Probe\r\n"), std::string::npos) << received;
  EXPECT_NE(received.find("\r\n\r\nSHC Test Probe Message to server.\r\n.dotted"), std::string::npos)
      << "the body, its dotted line whole: " << received;
  // Two good sends of two cycles each; the refused recipient's never came.
  size_t messages = 0;
  for (size_t at = 0; (at = received.find("Subject: ", at)) != std::string::npos; ++at) ++messages;
  EXPECT_EQ(messages, 4u);
}

// socat playing a server of each protocol that records every line it gets
// (to `log`) and answers each good, closing after the quit: the quit is sent
// in quitThenDisconnect only, and the password nowhere but in its command
// (the traces of every debug bit mask it).
TEST_F(ShcMailProbes, TheQuitIsSentOnlyInQuitThenDisconnect) {
  if (!installed("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (tools/setup installs it)";
  Scratch scratch;
  auto recorder = [&](const std::string& log, const std::string& greeting, const std::string& reply,
                      const std::string& quit, const std::string& bye) {
    return scratch.write(log + ".sh", "printf '" + greeting + "\\r\\n'\nwhile read -r l; do echo \"$l\" >> " +
                                          scratch.dir + "/" + log + "\n  case \"$l\" in " + quit + "*) printf '" + bye +
                                          "\\r\\n'; exit;; *) printf '" + reply + "\\r\\n';; esac\ndone\n");
  };
  Socat pop3("sh " + recorder("pop3", "+OK ready", "+OK", "QUIT", "+OK bye"));
  Socat smtp("sh " + recorder("smtp", "220 ready", "250 ok", "QUIT", "221 bye"));
  Socat imap("sh " + recorder("imap", "* OK ready", "A1 OK", "'A5 LOGOUT'", "A5 OK bye"));
  for (const Daemon* d : std::initializer_list<const Daemon*>{&pop3, &smtp, &imap})
    ASSERT_TRUE(d->accepts()) << "a server on " << d->port << " did not start";
  auto logOf = [&](const char* name) {
    std::ifstream in(scratch.dir + "/" + name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(scratch.dir + "/" + name);
    return text;
  };
  std::string ring;
  const uint32_t debugLevel = shcEnv.debugLevel;
  shcEnv.debugLevel = ~0u;
  run([&] {
    for (uint32_t termination : {1u, 2u}) {
      check(kShcTypePop3, {"pop3", pop3.port, 6, termination, kMailUser, kMailPassword, "", kShcStatusUp});
      check(kShcTypeSmtp, {"smtp", smtp.port, 4, termination, "probe@example.test", "", "", kShcStatusUp});
      check(kShcTypeImap4, {"imap", imap.port, 4, termination, kMailUser, kMailPassword, "", kShcStatusUp});
      const std::string pop3Log = logOf("pop3"), smtpLog = logOf("smtp"), imapLog = logOf("imap");
      const bool quits = termination == 2;
      EXPECT_EQ(pop3Log.find("QUIT") != std::string::npos, quits) << pop3Log;
      EXPECT_EQ(smtpLog.find("QUIT") != std::string::npos, quits) << smtpLog;
      EXPECT_EQ(imapLog.find("A5 LOGOUT") != std::string::npos, quits) << imapLog;
      EXPECT_NE(pop3Log.find(std::string("USER ") + kMailUser + "\r"), std::string::npos) << pop3Log;
      EXPECT_NE(pop3Log.find(std::string("PASS ") + kMailPassword + "\r"), std::string::npos) << pop3Log;
      EXPECT_NE(smtpLog.find("HELO probe.example.test\r"), std::string::npos) << smtpLog;
      EXPECT_NE(imapLog.find("A1 CAPABILITY\r"), std::string::npos) << imapLog;
    }
    ring = ring_text();
  });
  shcEnv.debugLevel = debugLevel;
  // Every debug bit set: the sessions traced, the password masked.
  EXPECT_NE(ring.find("sends PASS ****"), std::string::npos) << ring;
  EXPECT_NE(ring.find("got +OK bye"), std::string::npos) << ring;
  EXPECT_EQ(ring.find(kMailPassword), std::string::npos) << ring;
}

// Servers that misbehave, played by socat: each is a failure within the
// timeout, and the next cycle runs.
TEST_F(ShcMailProbes, MisbehavingServersFailWithinTheTimeout) {
  if (!installed("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (tools/setup installs it)";
  Scratch scratch;
  // Scripts in files: socat takes backslashes of its command itself.
  auto script = [&](const char* name, const std::string& text) { return "sh " + scratch.write(name, text); };
  Socat huge(script("huge", "head -c 1048576 /dev/zero | tr '\\0' x\n"));
  Socat endless(script("endless", "printf '+OK no end'; sleep 5\n"));
  Socat binary(script("binary", "printf '\\000\\001\\376\\377\\r\\n'; sleep 5\n"));
  Socat imapFlood(script("flood", "printf '* OK hi\\r\\n'; read l; yes '* flood'\n"));
  Socat smtpNeverEnds(
      script("never", "printf '220 hi\\r\\n'; read l; while :; do printf '250-more\\r\\n'; sleep 0.2; done\n"));
  Socat trickle(script("trickle", "for c in + O K; do printf $c; sleep 0.6; done; printf '\\r\\n'\n"));
  Socat closing(script("closing", "printf '220-first line\\r\\n'\n"));
  for (const Daemon* d :
       std::initializer_list<const Daemon*>{&huge, &endless, &binary, &imapFlood, &smtpNeverEnds, &trickle, &closing})
    ASSERT_TRUE(d->accepts()) << "a server on " << d->port << " did not start";
  struct Bad {
    uint32_t type;
    Case c;
  };
  const char* u = kMailUser;
  const Bad cases[] = {
      {kShcTypePop3, {"a 1 MiB line", huge.port, 1, 1, u, "", "", kShcStatusDown}},
      {kShcTypeSmtp, {"a 1 MiB line", huge.port, 1, 1, u, "", "", kShcStatusDown}},
      {kShcTypePop3, {"a line without an end", endless.port, 1, 1, u, "", "", kShcStatusTimeout}},
      {kShcTypePop3, {"binary bytes", binary.port, 2, 1, u, "", "", kShcStatusDown}},
      {kShcTypeImap4, {"binary bytes", binary.port, 2, 1, u, "", "", kShcStatusDown}},
      {kShcTypeImap4, {"a reply that floods", imapFlood.port, 3, 1, u, "", "", kShcStatusDown}},
      {kShcTypeSmtp, {"a multi-line reply that never ends", smtpNeverEnds.port, 3, 1, u, "", "", kShcStatusTimeout}},
      {kShcTypePop3, {"trickling slower than the timeout", trickle.port, 1, 1, u, "", "", kShcStatusTimeout}},
      {kShcTypeSmtp, {"closed within the reply", closing.port, 1, 1, u, "", "", kShcStatusDown}},
  };
  run([&] {
    for (const Bad& b : cases) check(b.type, b.c);
  });
}

// The print commands show the user names, never the password.
TEST_F(ShcMailProbes, PrintsShowTheUserNeverThePassword) {
  std::string text;
  Scratch scratch;
  std::filesystem::create_directories(scratch.dir + "/ram");
  std::filesystem::create_directories(scratch.dir + "/ftl0");
  config_.root = scratch.dir;
  run([&] {
    const ose::PROCESS me = ose::current_process();
    ose::PROCESS done = ose::test::spawn("shcMailPrint.100", 20, [&] {
      ose::set_envp(ose::current_process(), "RealmMasterProcId", ose::current_process());
      ShcPop3 pop3;
      ShcImap4 imap4;
      ShcSmtp smtp;
      pop3.Initialize();
      imap4.Initialize();
      smtp.Initialize();
      const Case c{"print", 1, 6, 2, kMailUser, kMailPassword, "INBOX", 0};
      for (auto [probe, type] :
           {std::pair<ShcProbe*, uint32_t>{&pop3, kShcTypePop3}, {&imap4, kShcTypeImap4}, {&smtp, kShcTypeSmtp}}) {
        ose::SIGNAL* profile = profileOf(type, c, 1);
        ose::send(&profile, ose::current_process());
        probe->ServeSignal(ose::receive(Sel{RM_PROBE_CFG_UPDATE}));
      }
      ose::dup2(ose::open("/ram/printed", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC), 1);
      pop3.PrintPop3ServerHealthInfo();
      imap4.PrintImap4ServerHealthInfo();
      smtp.PrintSmtpServerHealthInfo();
      ose::close(1);
      const int in = ose::open("/ram/printed", ose::EFS_O_RDONLY);
      char bytes[4096];
      for (ssize_t n; (n = ose::read(in, bytes, sizeof bytes)) > 0;) text.append(bytes, size_t(n));
      ose::close(in);
      ose::SIGNAL* finished = ose::alloc(8, 1);
      ose::send(&finished, me);
    });
    ose::SIGNAL* finished = ose::receive_w_tmo(5000, Sel{1});
    ASSERT_NE(finished, nullptr);
    ose::free_buf(&finished);
    ose::kill_proc(done);
  });
  for (const char* banner : {"ShcPop3 (POP3)", "ShcImap4 (IMAP4)", "ShcSmtp (SMTP)"})
    EXPECT_NE(text.find(banner), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("userName '") + kMailUser + "'"), std::string::npos) << text;
  EXPECT_NE(text.find("mbox 'INBOX'"), std::string::npos) << text;
  EXPECT_NE(text.find("toName 'probe'"), std::string::npos) << text;
  EXPECT_EQ(text.find(kMailPassword), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// The script probe: Tcl in a safe interpreter against socat servers.

class ShcScriptProbe : public ProbeTest {
 protected:
  struct Case {
    const char* name;
    uint16_t port;
    const char* commands;
    const char* file;
    uint32_t status[2];  // of two cycles
    int32_t exitCode[2];
  };
  // Two cycles of one script profile (interval 1) against the case's port,
  // each within the interval and the report's slack.
  static void check(const Case& c, uint32_t group = 5) {
    const ose::PROCESS probe = startProbe("shcScript.100", shcScriptEntry);
    ose::SIGNAL* profile = profileMessage("tcl", kShcTypeScript, 1, 1);
    ose::put_text(profile, 12 + kShcProfileRequest, kShcProfileRequestWidth, c.commands);
    ose::put_text(profile, 12 + kShcScriptFile, kShcText65, c.file);
    ose::put_text(profile, 12 + kShcScriptArg1, kShcText33, "alpha");
    ose::put_text(profile, 12 + kShcScriptArg1 + 3 * kShcText33, kShcText33, "delta");
    give(profile, probe);
    give(groupMessage(group, "tcl", {{kLoopback, c.port}}), probe);
    for (int i = 0; i < 2; ++i) {
      const auto started = std::chrono::steady_clock::now();
      const Report r = nextReport(8000);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
      ASSERT_EQ(r.status.count(c.port), 1u) << c.name << ": no report";
      EXPECT_EQ(r.status.at(c.port), c.status[i]) << c.name << ", cycle " << i + 1;
      EXPECT_EQ(r.exitCode.at(c.port), c.exitCode[i]) << c.name << ", cycle " << i + 1;
    }
    ose::kill_proc(probe);
  }
};

TEST_F(ShcScriptProbe, EachOutcomeOfARun) {
  if (!installed("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (tools/setup installs it)";
  Scratch scratch;
  std::filesystem::create_directories(scratch.dir + "/ram");
  std::filesystem::create_directories(scratch.dir + "/ftl0");
  scratch.write("ftl0/probe.tcl", "if {$shc_arg4 ne \"delta\"} {set shc_exit_code 4}\n");
  config_.root = scratch.dir;
  Socat echo("cat");
  Socat silent("sleep 10");
  ASSERT_TRUE(echo.accepts() && silent.accepts()) << "socat did not start";
  const uint16_t closed = refusingPort();
  const uint16_t e = echo.port;
  const char* kDefault = "socket $shc_real_service_ip $shc_real_service_port";
  const char* kEcho =
      "set s [socket $shc_real_service_ip $shc_real_service_port];puts $s hi;flush $s;"
      "if {[gets $s] ne {hi}} {set shc_exit_code 3}";
  const char* kState =
      "if {$shc_state_info eq {}} {set shc_state_info 0}; incr shc_state_info; "
      "if {$shc_state_info < 2} {set shc_exit_code 9}";
  const Case cases[] = {
      {"the default command, a server up", e, kDefault, "", {kShcStatusUp, kShcStatusUp}, {0, 0}},
      {"the default command, a closed port", closed, kDefault, "", {kShcStatusDown, kShcStatusDown}, {1, 1}},
      {"an echo through the channel", e, kEcho, "", {kShcStatusUp, kShcStatusUp}, {0, 0}},
      {"the exit code set", e, "set shc_exit_code 7", "", {kShcStatusDown, kShcStatusDown}, {7, 7}},
      {"the arguments",
       e,
       "if {$shc_arg1 ne \"alpha\"} {set shc_exit_code 5}",
       "",
       {kShcStatusUp, kShcStatusUp},
       {0, 0}},
      {"the state kept between runs", e, kState, "", {kShcStatusDown, kShcStatusUp}, {9, 0}},
      {"a loop past the interval", e, "while 1 {}", "", {kShcStatusTimeout, kShcStatusTimeout}, {-2, -2}},
      {"a read past the interval",
       silent.port,
       "set s [socket $shc_real_service_ip $shc_real_service_port]; gets $s",
       "",
       {kShcStatusTimeout, kShcStatusTimeout},
       {-2, -2}},
      {"exit is not there", e, "exit 0", "", {kShcStatusDown, kShcStatusDown}, {1, 1}},
      {"exec is not there", e, "exec /bin/true", "", {kShcStatusDown, kShcStatusDown}, {1, 1}},
      {"open is not there", e, "open /etc/passwd", "", {kShcStatusDown, kShcStatusDown}, {1, 1}},
      {"not complete Tcl", e, "set x {", "", {kShcStatusDown, kShcStatusDown}, {-3, -3}},
      {"a script file not found", e, kDefault, "nosuch.tcl", {kShcStatusDown, kShcStatusDown}, {-4, -4}},
      {"a script file found in /ftl0", e, "set shc_exit_code 8", "probe.tcl", {kShcStatusUp, kShcStatusUp}, {0, 0}},
  };
  run([&] {
    for (const Case& c : cases) check(c);
  });
}

// scriptDebugMode 0x01 keeps each target's interpreter (and the process it
// runs in) from one run to the next: a global the first run set is there in
// the second. Without it every run has a new interpreter.
TEST_F(ShcScriptProbe, TheDebugModeKeepsEachTargetsInterpreter) {
  const uint16_t closed = refusingPort();
  const char* kSeen = "if {[info exists seen]} {set shc_exit_code 0} else {set seen 1; set shc_exit_code 6}";
  run([&] {
    shcEnv.scriptDebugMode = kShcScriptKeepInterp;
    check({"kept", closed, kSeen, "", {kShcStatusDown, kShcStatusUp}, {6, 0}});
    check({"kept past a run out of time",
           closed,
           "if {[info exists seen]} {while 1 {}} else {set seen 1}",
           "",
           {kShcStatusUp, kShcStatusTimeout},
           {0, -2}});
    shcEnv.scriptDebugMode = 0;
    check({"not kept", closed, kSeen, "", {kShcStatusDown, kShcStatusDown}, {6, 6}});
  });
}

// A script that allocates without end ends the process it runs in, whose
// address space is bounded, not the probe: a failure, and the next cycle
// runs. One command of 2 GB, and appends of 10 MB in a loop.
TEST_F(ShcScriptProbe, AScriptThatAllocatesWithoutEndFailsAndTheProbeGoesOn) {
  const uint16_t closed = refusingPort();
  run([&] {
    check({"one command of 2 GB", closed, "string repeat x 2000000000", "", {kShcStatusDown, kShcStatusDown}, {1, 1}});
    const ose::PROCESS probe = startProbe("shcScript.100", shcScriptEntry);
    ose::SIGNAL* profile = profileMessage("tcl", kShcTypeScript, 1, 1);
    ose::put_text(profile, 12 + kShcProfileRequest, kShcProfileRequestWidth,
                  "while 1 {append s [string repeat x 10000000]}");
    give(profile, probe);
    give(groupMessage(5, "tcl", {{kLoopback, closed}}), probe);
    for (int i = 0; i < 2; ++i) {
      const auto started = std::chrono::steady_clock::now();
      const Report r = nextReport(8000);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "cycle " << i + 1;
      ASSERT_EQ(r.status.count(closed), 1u) << "cycle " << i + 1;
      EXPECT_NE(r.status.at(closed), kShcStatusUp) << "cycle " << i + 1;
      EXPECT_NE(r.exitCode.at(closed), 0) << "cycle " << i + 1;
    }
    ose::kill_proc(probe);
  });
}

// A test's group: the script's error goes to the process of
// HealthCheckResultsProcId in 3121, beside the status.
TEST_F(ShcScriptProbe, ATestGroupsErrorGoesToTheResultsProcess) {
  run([&] {
    const uint16_t closed = refusingPort();
    const ose::PROCESS probe = startProbe("shcScript.100", shcScriptEntry);
    ose::SIGNAL* profile = profileMessage("tcl", kShcTypeScript, 1, 1);
    ose::put_text(profile, 12 + kShcProfileRequest, kShcProfileRequestWidth, "error {the server is sulking}");
    give(profile, probe);
    give(groupMessage(kShcTestGroupFirst + 1, "tcl", {{kLoopback, closed}}), probe);
    ose::SIGNAL* error = ose::receive_w_tmo(8000, Sel{SHC_SCRIPT_TEST_ERROR_SIG});
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(ose::sigsize(&error), 268u);
    EXPECT_EQ(ose::get32(error, 8), kShcTestGroupFirst + 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(error) + 12, "the server is sulking");
    ose::free_buf(&error);
    const Report r = nextReport(8000);
    EXPECT_EQ(r.status.count(closed) != 0 ? r.status.at(closed) : 0, kShcStatusDown);
    ose::kill_proc(probe);
  });
}

// ---------------------------------------------------------------------------
// RTSP against GStreamer's RTSP server (python3-gi), serving videotestsrc at
// "/test", and socat playing servers that misbehave.

constexpr const char* kRtspServer = R"PY(
import sys, gi
gi.require_version("Gst", "1.0"); gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gst, GstRtspServer, GLib
Gst.init(None)
server = GstRtspServer.RTSPServer.new()
server.set_address("127.0.0.1"); server.set_service(sys.argv[1])
factory = GstRtspServer.RTSPMediaFactory.new()
factory.set_launch("( videotestsrc is-live=1 ! video/x-raw,width=64,height=48 ! rtpvrawpay name=pay0 pt=96 )")
factory.set_shared(True)
server.get_mount_points().add_factory("/test", factory)
server.attach(None)
GLib.MainLoop().run()
)PY";

struct GstRtsp : Daemon {
  GstRtsp()
      : Daemon([](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", "-c", kRtspServer, std::to_string(port)};
        }) {}
};

class ShcRtspProbe : public ProbeTest {
 protected:
  struct Case {
    const char* name;
    uint16_t port;
    uint32_t mode;
    const char* url;
    const char* request;  // the custom request, "" for none
    uint32_t expected;
  };
  // Two cycles of one RTSP profile against the case's server.
  static void check(const Case& c) {
    const ose::PROCESS probe = startProbe("shcRtsp.100", shcRtspEntry);
    ose::SIGNAL* profile = profileMessage("rtsp", kShcTypeRtsp, 1, 1);
    ose::put32(profile, 12 + kShcRtspMode, c.mode);
    ose::put_text(profile, 12 + kShcRtspRequestFile, kShcText65, c.url);
    ose::put_text(profile, 12 + kShcRtspRequest, kShcProfileRequestWidth, c.request);
    give(profile, probe);
    give(groupMessage(5, "rtsp", {{kLoopback, c.port}}), probe);
    for (int i = 0; i < 2; ++i) {
      const auto started = std::chrono::steady_clock::now();
      const Report r = nextReport(8000);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
      EXPECT_EQ(r.status.count(c.port) != 0 ? r.status.at(c.port) : 0, c.expected) << c.name << ", cycle " << i + 1;
    }
    ose::kill_proc(probe);
  }
};

TEST_F(ShcRtspProbe, EachModeAgainstGStreamersServer) {
  if (::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' 2>/dev/null") != 0)
    GTEST_SKIP() << "GStreamer's RTSP server for python3-gi is not installed (tools/setup installs it)";
  GstRtsp rtsp;
  ASSERT_TRUE(rtsp.accepts()) << "the RTSP server did not start";
  const uint16_t p = rtsp.port;
  const uint16_t closed = refusingPort();
  const Case cases[] = {
      {"any OPTIONS", p, 1, "test", "", kShcStatusUp},
      {"good OPTIONS", p, 2, "test", "", kShcStatusUp},
      {"any DESCRIBE", p, 3, "test", "", kShcStatusUp},
      {"good DESCRIBE", p, 4, "test", "", kShcStatusUp},
      {"good DESCRIBE of no stream", p, 4, "nosuch", "", kShcStatusDown},
      {"any DESCRIBE of no stream", p, 3, "nosuch", "", kShcStatusUp},
      {"the custom request", p, 2, "test", "OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n", kShcStatusUp},
      {"a custom request refused", p, 2, "test", "PLAY rtsp://127.0.0.1/none RTSP/1.0\r\nCSeq: 7\r\n\r\n",
       kShcStatusDown},
      {"stopped", closed, 1, "test", "", kShcStatusDown},
      {"mode outside", p, 5, "test", "", kShcStatusDown},
  };
  run([&] {
    for (const Case& c : cases) check(c);
  });
}

TEST_F(ShcRtspProbe, MisbehavingServersFailWithinTheTimeout) {
  if (!installed("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed (tools/setup installs it)";
  Scratch scratch;
  auto script = [&](const char* name, const std::string& text) { return "sh " + scratch.write(name, text); };
  Socat huge(script("huge", "read l; head -c 1048576 /dev/zero | tr '\\0' x\n"));
  Socat endless(script("endless", "read l; while :; do printf 'X-More: 1\\r\\n'; sleep 0.2; done\n"));
  Socat binary(script("binary", "read l; printf '\\000\\001\\376\\377\\r\\n\\r\\n'; sleep 5\n"));
  Socat http(script("http", "read l; printf 'HTTP/1.0 200 OK\\r\\n\\r\\n'; sleep 5\n"));
  Socat noSdp(script("nosdp",
                     "read l; read l; read l; printf 'RTSP/1.0 200 OK\\r\\nCSeq: 1\\r\\n\\r\\n'; read l; read l; "
                     "read l; read l; printf 'RTSP/1.0 200 OK\\r\\nCSeq: 2\\r\\n\\r\\n'; sleep 5\n"));
  for (const Daemon* d : std::initializer_list<const Daemon*>{&huge, &endless, &binary, &http, &noSdp})
    ASSERT_TRUE(d->accepts()) << "a server on " << d->port << " did not start";
  const Case cases[] = {
      {"a 1 MiB line", huge.port, 1, "test", "", kShcStatusDown},
      {"headers that never end", endless.port, 1, "test", "", kShcStatusTimeout},
      {"binary bytes", binary.port, 2, "test", "", kShcStatusDown},
      {"an HTTP answer", http.port, 2, "test", "", kShcStatusDown},
      {"a DESCRIBE answer without SDP", noSdp.port, 4, "test", "", kShcStatusDown},
  };
  run([&] {
    for (const Case& c : cases) check(c);
  });
}

// ---------------------------------------------------------------------------
// The mail, script and RTSP probes before the results database: a good
// server goes up and a bad one down after their cycles (retries and count 1).

TEST_F(ShcResultsBehindProbes, MailScriptAndRtspProbesReachTheDatabase) {
  if (!root()) GTEST_SKIP() << "dovecot runs its mail user as nobody: needs root";
  for (const char* program : {"/usr/sbin/dovecot", "/usr/bin/socat"})
    if (!installed(program)) GTEST_SKIP() << program << " is not installed (tools/setup installs it)";
  if (::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0 ||
      ::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-aiosmtpd or GStreamer's RTSP server is not installed (tools/setup installs them)";
  Scratch scratch;
  Dovecot pop3(scratch, "pop3"), imap(scratch, "imap");
  AioSmtpd smtp(scratch);
  GstRtsp rtsp;
  Socat echo("cat");
  auto says = [&](const char* name, const char* line) { return Socat("sh " + scratch.write(name, line)); };
  const Socat pop3Bad = says("pop3", "printf -- '-ERR not today\\r\\n'; sleep 5\n");
  const Socat imapBad = says("imap", "printf '* BYE not today\\r\\n'; sleep 5\n");
  const Socat smtpBad = says("smtp", "printf '554 not today\\r\\n'; sleep 5\n");
  for (const Daemon* d :
       std::initializer_list<const Daemon*>{&pop3, &imap, &smtp, &rtsp, &echo, &pop3Bad, &imapBad, &smtpBad})
    ASSERT_TRUE(d->accepts()) << "a server on " << d->port << " did not start";
  const uint16_t closed = refusingPort();
  auto mail = [](uint32_t mode, const char* user) {
    return [=](ose::SIGNAL* p) {
      ose::put32(p, 12 + kShcMailMode, mode);
      ose::put_text(p, 12 + kShcMailUserName, kShcText65, user);
      ose::put_text(p, 12 + kShcMailPassword, kShcText65, kMailPassword);
      ose::put_text(p, 12 + kShcImap4Mbox, kShcText33, "INBOX");
    };
  };
  struct Case {
    const char* name;
    ose::OSENTRYPOINT entry;
    uint32_t type;
    std::function<void(ose::SIGNAL*)> fill;
    uint16_t good, bad;
  };
  const Case cases[] = {
      {"POP3", shcPop3Entry, kShcTypePop3, mail(8, kMailUser), pop3.port, pop3Bad.port},
      {"IMAP4", shcImap4Entry, kShcTypeImap4, mail(10, kMailUser), imap.port, imapBad.port},
      {"SMTP", shcSmtpEntry, kShcTypeSmtp,
       [](ose::SIGNAL* p) {
         ose::put32(p, 12 + kShcMailMode, 6);
         ose::put_text(p, 12 + kShcSmtpDomainName, kShcText33, "probe.example.test");
         ose::put_text(p, 12 + kShcSmtpToName, kShcText33, "probe@example.test");
       },
       smtp.port, smtpBad.port},
      {"RTSP", shcRtspEntry, kShcTypeRtsp,
       [](ose::SIGNAL* p) {
         ose::put32(p, 12 + kShcRtspMode, 4);
         ose::put_text(p, 12 + kShcRtspRequestFile, kShcText65, "test");
       },
       rtsp.port, closed},
      {"script", shcScriptEntry, kShcTypeScript,
       [](ose::SIGNAL* p) {
         ose::put_text(p, 12 + kShcProfileRequest, kShcProfileRequestWidth,
                       "socket $shc_real_service_ip $shc_real_service_port");
       },
       echo.port, closed},
  };
  run([&] {
    for (const Case& c : cases) {
      const ose::PROCESS results = startResults();
      const ose::PROCESS probe = startProbe("shcMethod.100", c.entry);
      ose::SIGNAL* profile = profileMessage("p1", c.type, 1, 1);
      c.fill(profile);
      ose::put32(profile, 12 + kShcProfileRetries, 1);
      ose::put32(profile, 12 + kShcProfileCount, 1);
      configure(results, probe, profile, {{kLoopback, c.good}, {kLoopback, c.bad}});
      const ShcDatabaseMasterEntry* g = after(2);
      EXPECT_EQ(stateOf(g, c.good), kShcRsUp) << c.name;
      EXPECT_EQ(stateOf(g, c.bad), kShcRsDown) << c.name;
      ose::kill_proc(probe);
      ose::kill_proc(results);
    }
  });
}

// ---------------------------------------------------------------------------
// TCP pass-through: the profile's destination reached with the target as
// next hop. The stand-in of the socket service connects straight to the
// destination (the route-to is the realm stack's) and keeps the next hop
// each connect asked for, so these cases show that the probe names the
// target as next hop, what it sends, how it judges the answers and how it
// keeps its connections.

// A TCP server on 127.0.0.1 of the test's own, on a thread: it echoes what
// comes, or answers with the first byte changed, or closes at the first
// bytes, or echoes once and then closes; it counts its connections and keeps
// the first bytes it read.
class EchoServer {
 public:
  enum Behaviour { kEcho, kOther, kClose, kEchoThenClose };
  explicit EchoServer(Behaviour behaviour) : behaviour_(behaviour), thread_([this] { Serve(); }) {}
  ~EchoServer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return listener_.port; }
  uint32_t accepted() const { return accepted_; }
  std::string first() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
  }

 private:
  void Serve() {
    std::vector<pollfd> fds = {{listener_.fd, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept(listener_.fd, nullptr, nullptr);
        if (fd >= 0) fds.push_back({fd, POLLIN, 0}), ++accepted_;
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char bytes[512];
        const ssize_t got = ::read(fds[i].fd, bytes, sizeof bytes);
        if (got > 0) Answer(fds[i].fd, bytes, size_t(got));
        if (got <= 0 || behaviour_ == kClose || behaviour_ == kEchoThenClose) {
          ::close(fds[i].fd);
          fds.erase(fds.begin() + long(i--));
        }
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
  }
  void Answer(int fd, char* bytes, size_t length) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (first_.empty()) first_.assign(bytes, length);
    }
    if (behaviour_ == kClose) return;
    if (behaviour_ == kOther) bytes[0] ^= 0x20;
    (void)!::write(fd, bytes, length);
  }

  Behaviour behaviour_;
  Listener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> accepted_{0};
  mutable std::mutex mutex_;
  std::string first_;
  std::thread thread_;
};

class ShcPassThruProbe : public ProbeTest {
 protected:
  struct Profile {
    uint32_t mode;
    uint16_t dstPort;
    uint32_t echoSize = 40;
    uint32_t dstAddress = kLoopback;
  };
  // The target, the next hop: an address no connection of the stand-in
  // goes to (port 9 is its report's key).
  static constexpr uint32_t kNextHop = 0x7F000009;
  // The statuses of `cycles` cycles of the target under `p`.
  static std::vector<uint32_t> cycles(const Profile& p, int cycles) {
    const ose::PROCESS probe = startProbe("shcPassThru.100", shcPassThruEntry);
    ose::SIGNAL* profile = profileMessage("pt", kShcTypePassThru, 1, 1);
    ose::put32(profile, 12 + kShcPassThruMode, p.mode);
    ose::put32(profile, 12 + kShcPassThruDstAddress, p.dstAddress);
    ose::put32(profile, 12 + kShcPassThruDstPort, p.dstPort);
    ose::put32(profile, 12 + kShcPassThruEchoStringSize, p.echoSize);
    give(profile, probe);
    give(groupMessage(5, "pt", {{kNextHop, 9}}), probe);
    std::vector<uint32_t> statuses;
    for (int i = 0; i < cycles; ++i) {
      const Report r = nextReport(8000);
      statuses.push_back(r.status.count(9) != 0 ? r.status.at(9) : 0);
    }
    ose::kill_proc(probe);
    return statuses;
  }
};

TEST_F(ShcPassThruProbe, EachModeAgainstTheServersBehaviour) {
  EchoServer echo(EchoServer::kEcho), other(EchoServer::kOther), closing(EchoServer::kClose);
  const uint16_t closed = refusingPort();
  struct Case {
    const char* name;
    Profile profile;
    uint32_t expected;
  };
  const Case cases[] = {
      {"handshake", {kShcPassThruTcpHandshake, echo.port()}, kShcStatusUp},
      {"handshake refused", {kShcPassThruTcpHandshake, closed}, kShcStatusDown},
      {"echo", {kShcPassThruEcho, echo.port()}, kShcStatusUp},
      {"echo of other bytes", {kShcPassThruEcho, other.port()}, kShcStatusDown},
      {"closed before the echo", {kShcPassThruEcho, closing.port()}, kShcStatusDown},
      {"echo refused", {kShcPassThruEcho, closed}, kShcStatusDown},
      {"persistent echo of other bytes", {kShcPassThruPersistentEcho, other.port()}, kShcStatusDown},
      {"mode outside", {4, echo.port()}, kShcStatusDown},
      {"no destination port", {kShcPassThruEcho, 0}, kShcStatusDown},
      {"no destination address", {kShcPassThruEcho, echo.port(), 40, 0}, kShcStatusDown},
  };
  run([&] {
    for (const Case& c : cases) EXPECT_EQ(cycles(c.profile, 2), std::vector<uint32_t>(2, c.expected)) << c.name;
    EXPECT_EQ(kosInetApi::test::kslsock_route_to(echo.port()), kNextHop) << "the target is the next hop";
    EXPECT_EQ(kosInetApi::test::kslsock_route_to(closed), kNextHop);
  });
  EXPECT_EQ(echo.accepted(), 4u) << "a connection per probe in modes 1 and 2";
  EXPECT_EQ(echo.first().size(), 40u) << "echoStringSize bytes";
  EXPECT_EQ(echo.first().rfind("shc-pt ", 0), 0u) << echo.first();
  EXPECT_EQ(closing.first().size(), 40u);
}

TEST_F(ShcPassThruProbe, AnEchoSizeOutsideItsRangeTakesTheLeast) {
  for (uint32_t size : {0u, 18u, 129u}) {
    EchoServer echo(EchoServer::kEcho);
    run([&] { EXPECT_EQ(cycles({kShcPassThruEcho, echo.port(), size}, 1), std::vector<uint32_t>{kShcStatusUp}); });
    EXPECT_EQ(echo.first().size(), 19u) << size;
  }
  EchoServer most(EchoServer::kEcho);
  run([&] { EXPECT_EQ(cycles({kShcPassThruEcho, most.port(), 128}, 1), std::vector<uint32_t>{kShcStatusUp}); });
  EXPECT_EQ(most.first().size(), 128u);
}

// persistentEcho keeps one connection through the cycles; one the server
// closed while idle is made anew within the probe, which stays up.
TEST_F(ShcPassThruProbe, PersistentEchoKeepsOneConnectionAcrossCycles) {
  EchoServer keeping(EchoServer::kEcho), dropping(EchoServer::kEchoThenClose);
  run([&] {
    EXPECT_EQ(cycles({kShcPassThruPersistentEcho, keeping.port()}, 3), std::vector<uint32_t>(3, kShcStatusUp));
    EXPECT_EQ(cycles({kShcPassThruPersistentEcho, dropping.port()}, 3), std::vector<uint32_t>(3, kShcStatusUp));
  });
  EXPECT_EQ(keeping.accepted(), 1u) << "one connection for three cycles";
  EXPECT_EQ(dropping.accepted(), 3u) << "a connection the server closed is made anew";
}

}  // namespace
}  // namespace fulcrum
