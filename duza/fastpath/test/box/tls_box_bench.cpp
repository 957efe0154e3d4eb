// The HTTPS service of the running box (tls_box.h) beside HAProxy 2.6
// terminating TLS in the card's namespace in front of the same three nginx
// back ends, both with the same RSA-2048 key and certificate, TLS 1.0 and
// AES128-SHA only, HAProxy with one thread and with as many as the box
// keeps busy (the cores its processes used over a warm-up round of
// handshakes through the service). Each round runs the service, then
// HAProxy with one thread, then with n, so that all three meet the same
// load, and prints each side's rate, the CPU seconds its processes used
// (the box's: the appliance and every module; HAProxy's one process; and
// the clients'), the work per CPU-second and the ratios (box_bench.h,
// Comparison). The measures:
// - full handshakes per second of kClientProcesses handshake clients
//   (`tls_handshakes`, kClients connections in all: no session offered, no
//   tickets, each closed with its close_notify once its handshake is
//   done): one such client saturates its processor before either side;
// - HTTPS requests per second of wrk over kClients kept-alive connections,
//   with their latencies beside HAProxy's with one thread.
// A round of either side that served nothing, or in which a handshake or
// a request failed, is a failure: the bench names each and exits non-zero.
//
// The card's public-key processor has cores of its own (threads of its
// model). The client's namespace reuses its TIME_WAIT ports, as the
// clients closing thousands of connections a second would otherwise run
// out of them. Needs root (network namespaces), wrk, haproxy, nginx, curl
// and openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "box/box_bench.h"
#include "tls_box.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words
using duza::box_test::cat;
using duza::box_test::Comparison;
using duza::box_test::Figures;
using duza::box_test::has;
using duza::box_test::kCardClient;
using duza::box_test::SideRun;

constexpr int kRounds = 3;
constexpr int kClients = 64;
constexpr int kClientProcesses = 4;
constexpr const char* kSeconds = "10";  // of each client's run
constexpr const char* kWarmUpSeconds = "5";
constexpr uint16_t kHaproxyPort = 8443;  // with one thread; with n, the next

class TlsBoxBench : public HttpsBox {
 protected:
  void SetUp() override {
    for (const char* program : {"wrk", "haproxy"})
      if (!has(program)) GTEST_SKIP() << program << " is not installed";
    HttpsBox::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(root_ / "haproxy.pem") << read_text(file("cert.pem")) << read_text(file("key.pem"));
    one_ = startHaproxy("haproxy1", 1, kHaproxyPort);
    ASSERT_EQ(std::system(command_line(net_.in_client({"sysctl", "-qw", "net.ipv4.tcp_tw_reuse=1"})).c_str()), 0);
    wrkTls_ = writeWrkTlsConfig();
  }

  static std::string command_line(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& word : argv) command += word + " ";
    return command;
  }

  // HAProxy of `threads` threads on `port` with the service's key and
  // certificate, round robin over the back ends, each client's server
  // connections its own.
  std::unique_ptr<duza::box_test::Child> startHaproxy(const std::string& name, int threads, uint16_t port) {
    std::ostringstream conf;
    conf << duza::box_test::haproxy_global(threads)
         << "defaults\n  mode http\n  option http-keep-alive\n  timeout connect 5s\n  timeout client 60s\n"
         << "  timeout server 60s\n"
         << "frontend tls\n  bind " << dotted(kCardClient) << ":" << port << " ssl crt " << file("haproxy.pem")
         << " ssl-min-ver TLSv1.0 ssl-max-ver TLSv1.0 ciphers " << kCipher << "\n"
         << "  default_backend web\nbackend web\n  balance roundrobin\n  http-reuse never\n";
    for (uint32_t k = 0; k < kBackEnds; ++k)
      conf << "  server b" << k << " " << dotted(kBackEnd + k) << ":" << kBackEndPort << "\n";
    auto haproxy = duza::box_test::start_haproxy(net_, root_, conf.str(), name);
    EXPECT_TRUE(eventually([&] { return duza::box_test::card_listens(net_, port); }, 10))
        << read_text(root_ / (name + ".log"));
    EXPECT_EQ(read_text("/proc/" + std::to_string(haproxy->pid()) + "/comm"), "haproxy\n");
    return haproxy;
  }

  // The handshake clients' run of `seconds` against `address`:`port`:
  // kClientProcesses processes at once, kClients connections in all; their
  // handshakes summed, the longest run's seconds, and the failures.
  SideRun handshakes(const std::string& address, uint16_t port, const char* seconds = kSeconds) {
    const std::string each = cat(TLS_HANDSHAKES_PROGRAM, " ", address, " ", std::to_string(port), " ", seconds, " ",
                                 std::to_string(kClients / kClientProcesses));
    std::string clients;
    for (int i = 0; i < kClientProcesses; ++i) clients += each + " & ";
    const std::string out = output_of(command_line(net_.in_client({"sh", "-c", "'" + clients + "wait'"})));
    SideRun run;
    size_t failures = 0, reports = 0;
    static const std::regex line(R"(handshakes ([0-9]+) failures ([0-9]+) seconds ([0-9.]+))");
    for (std::sregex_iterator m(out.begin(), out.end(), line), end; m != end; ++m, ++reports) {
      run.work += std::stod((*m)[1]);
      failures += std::stoull((*m)[2]);
      run.seconds = std::max(run.seconds, std::stod((*m)[3]));
    }
    if (reports != size_t(kClientProcesses))
      run.failure = cat(std::to_string(reports), " of ", std::to_string(kClientProcesses), " clients reported: ", out);
    else if (failures > 0)
      run.failure = cat(std::to_string(failures), " handshakes failed, ", out.substr(out.find("first failure")));
    return run;
  }

  // wrk's HTTPS run over kClients kept-alive connections; its output in
  // `out`.
  SideRun requests(const std::string& address, uint16_t port, std::string* out) {
    *out = output_of(command_line(
        net_.in_client({"env", "OPENSSL_CONF=" + wrkTls_, "wrk", "-c", std::to_string(kClients), "-t", "4", "-d",
                        cat(kSeconds, "s"), "--latency", cat("https://", address, ":", std::to_string(port), "/")})));
    return duza::box_test::wrk_run(*out);
  }

  // The box's processes: the appliance and the modules that run now.
  std::vector<pid_t> boxProcesses() const {
    std::vector<pid_t> pids = box_->module_pids();
    pids.push_back(box_->pid());
    return pids;
  }

  // kRounds of `run` against the service (`kHttpsPort`) and HAProxy with
  // one and n threads, each side's CPU seconds measured.
  Comparison compare(const std::string& what, const char* unit,
                     const std::function<SideRun(const std::string&, uint16_t, bool service)>& run) {
    Comparison c{what, unit, threads_, {}};
    const pid_t one = one_->pid(), many = many_->pid();
    for (int r = 0; r < kRounds; ++r) {
      Comparison::Round round;
      round.service = duza::box_test::measured([this] { return boxProcesses(); },
                                               [&] { return run(dotted(kVip), kHttpsPort, true); });
      round.one = duza::box_test::measured([one] { return std::vector<pid_t>{one}; },
                                           [&] { return run(dotted(kCardClient), kHaproxyPort, false); });
      round.many = duza::box_test::measured([many] { return std::vector<pid_t>{many}; },
                                            [&] { return run(dotted(kCardClient), kHaproxyPort + 1, false); });
      c.rounds.push_back(round);
    }
    c.report();
    failures_ += c.failures();
    return c;
  }

  std::unique_ptr<duza::box_test::Child> one_, many_;
  int threads_ = 1;
  std::string wrkTls_;
  std::string failures_;
};

TEST_F(TlsBoxBench, HandshakesAndRequestsPerSecondBesideHaproxy) {
  ASSERT_NO_FATAL_FAILURE(serve(https()));
  std::printf("tls_box_bench: load average %s", read_text("/proc/loadavg").c_str());
  const std::string vip = dotted(kVip);
  const SideRun warm = duza::box_test::measured([this] { return boxProcesses(); },
                                                [&] { return handshakes(vip, kHttpsPort, kWarmUpSeconds); });
  threads_ = duza::box_test::busy_cores(warm);
  std::printf(
      "tls_box_bench: the box kept %.2f cores busy over %.1f s of handshakes: HAProxy of %d threads beside it\n",
      warm.seconds > 0 ? warm.cpu / warm.seconds : 0, warm.seconds, threads_);
  many_ = startHaproxy("haproxyN", threads_, kHaproxyPort + 1);

  compare(cat("full handshakes, ", std::to_string(kClientProcesses), " clients of ",
              std::to_string(kClients / kClientProcesses), " connections, TLS 1.0 AES128-SHA, RSA-2048"),
          "hs", [&](const std::string& address, uint16_t port, bool) { return handshakes(address, port); });

  Figures median{"  median latency (HAProxy 1 thread)", "us", 1, {}, {}};
  Figures p99{"  99th-percentile latency (HAProxy 1 thread)", "us", 1, {}, {}};
  compare(cat("HTTPS requests, wrk -c ", std::to_string(kClients), " -t 4, kept alive"), "req",
          [&](const std::string& address, uint16_t port, bool service) {
            std::string out;
            SideRun run = requests(address, port, &out);
            const duza::box_test::WrkFigures f = duza::box_test::wrk_figures(out);
            if (service || port == kHaproxyPort) {
              (service ? median.service : median.baseline).push_back(f.median);
              (service ? p99.service : p99.baseline).push_back(f.p99);
            }
            return run;
          });
  duza::box_test::report(median);
  duza::box_test::report(p99);
  std::printf("tls_box_bench: load average %s", read_text("/proc/loadavg").c_str());
  EXPECT_EQ(failures_, "") << "rounds that failed";
}

}  // namespace
