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
#include <vector>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_mail_probes.h"
#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_rtsp.h"
#include "fulcrum/shc_script.h"
#include "fulcrum/shc_scheduler.h"
#include "fulcrum/shc_shell.h"
#include "fulcrum/shc_signals.h"
#include "ksl_fixture.h"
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
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 512);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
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
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
};

// A port on 127.0.0.1 that nobody listens on (bound once, then freed).
uint16_t refusingPort() {
  Listener l;
  const uint16_t port = l.port;
  ::close(::dup(l.fd));
  return port;
}

struct Server {
  uint32_t address;
  uint16_t port;
};

// The profile form of a profile of `type`.
ose::SIGNAL* profileMessage(const char* name, uint32_t type, uint32_t interval, uint32_t timeout,
                            uint32_t action = kShcOperCreate) {
  ose::SIGNAL* sig = ose::alloc(632, RM_PROBE_CFG_UPDATE);
  auto* b = reinterpret_cast<uint8_t*>(sig);
  std::memset(b + 4, 0, 628);
  ose::put32(b, 8, action);
  ose::put_text(b, 12 + kShcProfileName, kShcProfileNameWidth, name);
  ose::put32(b, 12 + kShcProfileType, type);
  ose::put32(b, 12 + kShcProfileInterval, interval);
  ose::put32(b, 12 + kShcProfileTimeout, timeout);
  return sig;
}

// The service-group form of group `id` with `servers`.
ose::SIGNAL* groupMessage(uint32_t id, const char* profile, const std::vector<Server>& servers,
                          uint32_t action = kShcOperCreate) {
  const uint32_t size = 164 + 92 * uint32_t(servers.size()) + 108;
  ose::SIGNAL* sig = ose::alloc(size, RM_PROBE_CFG_UPDATE);
  auto* b = reinterpret_cast<uint8_t*>(sig);
  std::memset(b + 4, 0, size - 4);
  ose::put32(b, 4, 1000);
  ose::put32(b, 8, action);
  ose::put32(b, 16, uint32_t(servers.size()));
  ose::put32(b, 24, id);
  ose::put_text(b, 32, 65, "sg");
  ose::put_text(b, 97, 66, profile);
  for (size_t i = 0; i < servers.size(); ++i) {
    uint8_t* rs = b + 164 + 92 * i;
    ose::put32(rs, kShcRealServiceId, uint32_t(i + 1));
    ose::put32(rs, kShcRealServiceAddress, servers[i].address);
    ose::put16(rs, kShcRealServicePort, servers[i].port);
  }
  return sig;
}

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
    const ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, name, entry, 16384, 20, 0, 0, nullptr, 0, 0);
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
  run([this] {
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
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run([this, &full] {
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
  run([this] {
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

// With passive probing the probe asks the results process for the group's
// activity each cycle: recent traffic on every server reports 104 without
// probing (the closed port would be down), for at most
// passiveSuccessiveCount cycles in a row; old traffic, a server not up, a
// foreign or missing answer probe.
TEST_F(ShcProbeBase, PassiveCyclesWhileEveryServerCarriesTraffic) {
  enum Answer { kRecent, kOld, kZero, kForeign, kNone, kNotAsked };
  struct Step {
    const char* name;
    Answer answer;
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
      if (step.answer != kNotAsked) {
        ose::SIGNAL* ask = ose::receive_w_tmo(3000, Sel{SHC_RS_ACTIVITY_REQUEST_SIG, SHC_PROBE_DATA_SIG});
        ASSERT_NE(ask, nullptr) << step.name;
        ASSERT_EQ(ose::get32(ask, 0), SHC_RS_ACTIVITY_REQUEST_SIG) << step.name;
        EXPECT_EQ(ose::get32(ask, kShcActGroup), 7u) << step.name;
        EXPECT_EQ(ose::get32(ask, kShcActCounter), passiveSoFar) << step.name << ": the passive cycles so far";
        const uint32_t now = shcGetEpochTime();
        const uint32_t minimum = step.answer == kRecent ? now - 1 : step.answer == kOld ? now - 100 : 0;
        const uint32_t transaction = ose::get32(ask, kShcActTransaction) + (step.answer == kForeign ? 1 : 0);
        ose::free_buf(&ask);
        if (step.answer != kNone) {
          ose::SIGNAL* report = ose::alloc(kShcActReportSize, SHC_RS_ACTIVITY_REPORT_SIG);
          std::memset(reinterpret_cast<uint8_t*>(report) + 4, 0, kShcActReportSize - 4);
          ose::put32(report, kShcActTransaction, transaction);
          ose::put32(report, kShcActGroup, 7);
          ose::put32(report, kShcActMinTime, step.answer == kForeign ? now : minimum);
          ose::send(&report, probe);
        }
      }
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
  run([this] {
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
  run([this] {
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
  run([this] {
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
  run([this] {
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
// marker text), "/plain" 200 without it, "/busy" 503; it refuses an empty
// Host with 400.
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
                                "    location = /busy { return 503; }\n  }\n}\n");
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

TEST_F(ShcMailProbes, Pop3AndImap4AgainstDovecot) {
  if (!installed("/usr/sbin/dovecot")) GTEST_SKIP() << "dovecot is not installed (tools/setup installs it)";
  if (!root()) GTEST_SKIP() << "dovecot runs its mail user as nobody: needs root";
  Scratch scratch;
  Dovecot pop3(scratch, "pop3");
  Dovecot imap(scratch, "imap");
  Dovecot stopped(scratch, "stopped");
  ASSERT_TRUE(pop3.accepts()) << "dovecot's POP3 did not start";
  ASSERT_TRUE(imap.accepts()) << "dovecot's IMAP4 did not start";
  stopped.stop();
  const char* u = kMailUser;
  const char* pw = kMailPassword;
  const uint16_t p = pop3.port, i = imap.port;
  const Case pop3Cases[] = {
      {"any greeting", p, 1, 1, u, pw, "", kShcStatusUp},
      {"good greeting", p, 2, 1, u, pw, "", kShcStatusUp},
      {"good USER", p, 4, 1, u, pw, "", kShcStatusUp},
      {"good login", p, 6, 1, u, pw, "", kShcStatusUp},
      {"good login, wrong password", p, 6, 1, u, "wrong", "", kShcStatusDown},
      {"any login, wrong password", p, 5, 1, u, "wrong", "", kShcStatusUp},
      {"good STAT", p, 8, 1, u, pw, "", kShcStatusUp},
      {"good STAT, then QUIT", p, 8, 2, u, pw, "", kShcStatusUp},
      {"good STAT, wrong password", p, 8, 1, u, "wrong", "", kShcStatusDown},
      {"a user name with a line end", p, 4, 1, "probe\r\nQUIT", pw, "", kShcStatusDown},
      {"stopped", stopped.port, 1, 1, u, pw, "", kShcStatusDown},
      {"mode outside", p, 9, 1, u, pw, "", kShcStatusDown},
  };
  const Case imapCases[] = {
      {"any greeting", i, 1, 1, u, pw, "INBOX", kShcStatusUp},
      {"good greeting", i, 2, 1, u, pw, "INBOX", kShcStatusUp},
      {"good CAPABILITY", i, 4, 1, u, pw, "INBOX", kShcStatusUp},
      {"good LOGIN", i, 6, 1, u, pw, "INBOX", kShcStatusUp},
      {"good LOGIN, wrong password", i, 6, 1, u, "wrong", "INBOX", kShcStatusDown},
      {"any LOGIN, wrong password", i, 5, 1, u, "wrong", "INBOX", kShcStatusUp},
      {"good LIST", i, 8, 1, u, pw, "INBOX", kShcStatusUp},
      {"good EXAMINE", i, 10, 1, u, pw, "INBOX", kShcStatusUp},
      {"good EXAMINE, then LOGOUT", i, 10, 2, u, pw, "INBOX", kShcStatusUp},
      {"good EXAMINE of no mailbox", i, 10, 1, u, pw, "nosuch", kShcStatusDown},
      {"any EXAMINE of no mailbox", i, 9, 1, u, pw, "nosuch", kShcStatusUp},
      {"a password with quotes", i, 6, 1, u, "a\"b\\c", "INBOX", kShcStatusDown},
      {"stopped", stopped.port, 1, 1, u, pw, "INBOX", kShcStatusDown},
  };
  run([&] {
    for (const Case& c : pop3Cases) check(kShcTypePop3, c);
    for (const Case& c : imapCases) check(kShcTypeImap4, c);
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
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

}  // namespace
}  // namespace fulcrum
