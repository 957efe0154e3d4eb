// The HTTPS service of the running box (tls_box.h) beside HAProxy 2.6
// terminating TLS in the card's namespace in front of the same three nginx
// back ends, both with the same RSA-2048 key and certificate, TLS 1.0 and
// AES128-SHA only: full handshakes per second of the benchmarks' handshake
// client (`tls_handshakes`: 64 connections, no session offered, no
// tickets, each closed with its close_notify once its handshake is done,
// for kSeconds a round), then HTTPS requests per
// second of wrk over 64 kept-alive connections with their latencies. Each
// round measures both, one after the other, so that both meet the same
// load; the figures are the rounds' min, median and max, the ratio each
// round's (the goal: at least 1.0 for the handshakes).
//
// HAProxy has one thread, as the fast path's loop is one; the card's
// public-key processor has cores of its own (threads of its model). The
// client's namespace reuses its TIME_WAIT ports, as 64 clients closing
// hundreds of connections a second would otherwise run out of them.
// Needs root (network namespaces), wrk, haproxy, nginx, curl and openssl.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "box/box_bench.h"
#include "tls_box.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words
using duza::box_test::cat;
using duza::box_test::figure;
using duza::box_test::Figures;
using duza::box_test::has;
using duza::box_test::kCardClient;
using duza::box_test::report;
using duza::box_test::WrkFigures;

constexpr int kRounds = 3;
constexpr int kClients = 64;
constexpr const char* kSeconds = "10";  // of each client's run
constexpr uint16_t kHaproxyPort = 8443;

// One handshake client's run: its rate and the line that says what
// failed ("" when nothing did).
struct HandshakeRun {
  double perSecond = -1;
  std::string failures;
};

class TlsBoxBench : public HttpsBox {
 protected:
  void SetUp() override {
    for (const char* program : {"wrk", "haproxy"})
      if (!has(program)) GTEST_SKIP() << program << " is not installed";
    HttpsBox::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    haproxy_ = start_haproxy();
    ASSERT_TRUE(eventually([&] { return duza::box_test::card_listens(net_, kHaproxyPort); }, 10))
        << read_text(root_ / "haproxy.log");
    ASSERT_EQ(std::system(command_line(net_.in_client({"sysctl", "-qw", "net.ipv4.tcp_tw_reuse=1"})).c_str()), 0);
    writeWrkTlsConfig();
  }

  static std::string command_line(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& word : argv) command += word + " ";
    return command;
  }

  // HAProxy with the service's key and certificate, round robin over the
  // back ends, each client's server connections its own.
  std::unique_ptr<duza::box_test::Child> start_haproxy() {
    std::ofstream(root_ / "haproxy.pem") << read_text(file("cert.pem")) << read_text(file("key.pem"));
    std::ostringstream conf;
    conf << "global\n  maxconn 4000\n  nbthread 1\n"
         << "defaults\n  mode http\n  option http-keep-alive\n  timeout connect 5s\n  timeout client 60s\n"
         << "  timeout server 60s\n"
         << "frontend tls\n  bind " << dotted(kCardClient) << ":" << kHaproxyPort << " ssl crt " << file("haproxy.pem")
         << " ssl-min-ver TLSv1.0 ssl-max-ver TLSv1.0 ciphers " << kCipher << "\n"
         << "  default_backend web\nbackend web\n  balance roundrobin\n  http-reuse never\n";
    for (uint32_t k = 0; k < kBackEnds; ++k)
      conf << "  server b" << k << " " << dotted(kBackEnd + k) << ":" << kBackEndPort << "\n";
    return duza::box_test::start_haproxy(net_, root_, conf.str());
  }

  HandshakeRun handshakes(const std::string& address, uint16_t port) {
    const std::string out = output_of(command_line(
        net_.in_client({TLS_HANDSHAKES_PROGRAM, address, std::to_string(port), kSeconds, std::to_string(kClients)})));
    HandshakeRun run{figure(out, R"(per_second ([0-9.]+))"), ""};
    if (run.perSecond < 0) run.failures = "no figures: " + out;
    const double failures = figure(out, R"(failures ([0-9]+))");
    if (failures > 0) run.failures = out.substr(out.find("failures"));
    return run;
  }

  WrkFigures requests(const std::string& address, uint16_t port) {
    return duza::box_test::wrk_figures(output_of(command_line(net_.in_client(
        {"env", "OPENSSL_CONF=" + file("wrk_tls.cnf"), "wrk", "-c", std::to_string(kClients), "-t", "4", "-d",
         cat(kSeconds, "s"), "--latency", cat("https://", address, ":", std::to_string(port), "/")}))));
  }

  static void note(int round, const char* who, const std::string& failures) {
    if (!failures.empty()) std::printf("  round %d, %s: %s\n", round, who, failures.c_str());
  }

  std::unique_ptr<duza::box_test::Child> haproxy_;
};

TEST_F(TlsBoxBench, HandshakesAndRequestsPerSecondBesideHaproxy) {
  ASSERT_NO_FATAL_FAILURE(serve(https()));
  std::printf("tls_box_bench: load average %s\n", read_text("/proc/loadavg").c_str());
  const std::string vip = dotted(kVip), haproxy = dotted(kCardClient);
  const std::string handshakeTitle =
      cat("full handshakes per second, ", std::to_string(kClients), " clients, TLS 1.0 AES128-SHA, RSA-2048");
  Figures perSecond{handshakeTitle.c_str(), "hs/s", 1, {}, {}};
  for (int r = 0; r < kRounds; ++r) {
    const HandshakeRun service = handshakes(vip, kHttpsPort), baseline = handshakes(haproxy, kHaproxyPort);
    note(r, "service", service.failures);
    note(r, "HAProxy", baseline.failures);
    perSecond.service.push_back(service.perSecond);
    perSecond.baseline.push_back(baseline.perSecond);
  }
  const std::string wrkTitle = cat("HTTPS requests per second, wrk -c ", std::to_string(kClients), " -t 4, kept alive");
  Figures rate{wrkTitle.c_str(), "req/s", 1, {}, {}};
  Figures median{"  median latency", "us", 1, {}, {}};
  Figures p99{"  99th-percentile latency", "us", 1, {}, {}};
  for (int r = 0; r < kRounds; ++r) {
    const WrkFigures service = requests(vip, kHttpsPort), baseline = requests(haproxy, kHaproxyPort);
    note(r, "service", service.errors);
    note(r, "HAProxy", baseline.errors);
    for (auto [figures, field] : {std::pair{&rate, &WrkFigures::perSecond}, std::pair{&median, &WrkFigures::median},
                                  std::pair{&p99, &WrkFigures::p99}}) {
      figures->service.push_back(service.*field);
      figures->baseline.push_back(baseline.*field);
    }
  }
  for (const Figures& f : {perSecond, rate, median, p99}) report(f);
  std::fflush(stdout);
}

}  // namespace
