// The probe processes against real servers on loopback, their sockets
// through the socket-service stand-in: configuration in both forms, the
// cycles, the reports and their fragments, the polling modes, and the TCP
// method against a listening, a refusing and an unanswering port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <cstring>
#include <map>
#include <vector>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_scheduler.h"
#include "fulcrum/shc_signals.h"
#include "ksl_fixture.h"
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
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 512);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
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
  }
  ose::free_buf(&sig);
  return r;
}

class ProbeTest : public SocketTest {
 protected:
  // A TCP probe process reporting to, and configured by, the test process.
  // Its number lies beyond the print commands' table: no shell daemon here.
  ose::PROCESS startTcpProbe() {
    shc_SchedulerOutstanding_Clear();
    const ose::PROCESS pid =
        ose::create_process(ose::OS_PRI_PROC, "shcLayerFour.100", shcLayerFourEntry, 16384, 20, 0, 0, nullptr, 0, 0);
    ose::set_envp(pid, "HealthCheckResultsProcId", ose::current_process());
    ose::set_envp(pid, "RealmMasterProcId", ose::current_process());
    ose::start(pid);
    return pid;
  }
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

class HttpServer {
 public:
  HttpServer() {
    port = refusingPort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/bin/python3", "python3", "-c", kHttpServer, std::to_string(port).c_str(), nullptr);
      ::_exit(127);
    }
    // Ready when it accepts (deadline 20 s on a loaded machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !accepts())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~HttpServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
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
  uint16_t port = 0;

 private:
  pid_t pid_ = -1;
};

class ShcHttpProbe : public ProbeTest {
 protected:
  ose::PROCESS startHttpProbe() {
    shc_SchedulerOutstanding_Clear();
    const ose::PROCESS pid =
        ose::create_process(ose::OS_PRI_PROC, "shcHttp.100", shcHttpEntry, 16384, 20, 0, 0, nullptr, 0, 0);
    ose::set_envp(pid, "HealthCheckResultsProcId", ose::current_process());
    ose::set_envp(pid, "RealmMasterProcId", ose::current_process());
    ose::start(pid);
    return pid;
  }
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
    struct Case {
      const char* name;
      uint16_t port;
      const char* request;
      uint32_t mode;
      const char* response;
      uint32_t expected;
    };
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

}  // namespace
}  // namespace fulcrum
