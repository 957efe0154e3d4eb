// The HTTP service of the running box (http_box.h) beside HAProxy 2.6 in
// mode http on the same topology and the same three nginx back ends: wrk's
// requests per second and its median and 99th-percentile latencies (100
// kept-alive connections on 4 threads) through a service whose group takes
// the back ends in turn, its server connections each client's own, beside
// HAProxy's round robin with "http-reuse never" (first over one connection,
// where the latency is what one request waits for along the chain, then
// over 90); then through a service
// whose request policy pools the server connections, beside HAProxy with
// "http-reuse safe". Each round measures both, one after the other, so that
// both meet the same load; the figures are the rounds' min, median and max,
// the ratio each round's.
//
// HAProxy runs in the card's namespace, where the slice's TTE has its
// sockets, with one thread, as the fast path's loop is one. The slice's
// complex holds kSessions sessions and as many streams, room for HAProxy's
// load: each client takes a session and its server connection another,
// pooled or not, and a request in flight its object's stream and its
// response's (the box's 192 sessions would answer the connects of 96
// clients and more NOSESSIONID, its 128 streams the requests of some 64
// NOSTREAMID, and each such request its sorry service); the modules that
// stay idle give the appliance's slice of the arena the room. wrk's socket
// errors are printed. Needs root (network namespaces), wrk, haproxy, nginx
// and curl.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "box/box_bench.h"
#include "http_box.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words
using namespace std::chrono_literals;
using duza::box_test::cat;
using duza::box_test::Figures;
using duza::box_test::has;
using duza::box_test::kCardClient;
using duza::box_test::kCardServer;
using duza::box_test::report;
using duza::box_test::WrkFigures;

constexpr int kRounds = 3;
constexpr const char* kSeconds = "15s";  // of each wrk run
constexpr uint16_t kPooledPort = 81;
constexpr uint16_t kHaproxyNever = 8081, kHaproxySafe = 8082;
constexpr int kClients = 100;
constexpr const char* kSessions = "1024";
constexpr int kThreads = 4;  // of wrk, at most one a connection

// The rows of "web" (round robin over the three back ends, their real
// services' connections from the proxy address) and, beside it, "web2" at
// the virtual address's port kPooledPort, whose request policy "qp2" pools
// the connections to the same group.
ServiceRows web() {
  ServiceRows service;
  service.before = "create ProxyIPTable 0=pip1|1=" + dotted(kCardServer) + "-" + dotted(kCardServer) +
                   "|3=L4FULCRUM_ADV_OR_HTTP_OR_SSL\n";
  service.realServiceFields = "|10=pip1";
  return service;
}
std::string pooled_rows() {
  return "create RequestPolicyTable 0=qp2|1=forward|2=gets|3=sg1|11=enabled\n" +
         cat("create CORRAL 0=web2|1=HTTP|2=h1:default|3=", dotted(kVip), "|5=TCP|6=", std::to_string(kPooledPort),
             "|7=qp2\n");
}

class HttpBoxBench : public HttpBox {
 protected:
  std::string modules() const override {
    std::string lines = cat("card.1.c14_sessions = ", kSessions, "\ncard.1.c14_streams = ", kSessions, "\n");
    for (const char* idle : {"portico", "snmp", "vigil", "loom", "tessera", "steward", "kiosk"})
      lines += cat("module.", idle, ".arena = 32M\n");
    return lines;
  }

  void SetUp() override {
    for (const char* program : {"wrk", "haproxy"})
      if (!has(program)) GTEST_SKIP() << program << " is not installed";
    HttpBox::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    haproxy_ = start_haproxy();
    ASSERT_TRUE(eventually([&] { return duza::box_test::card_listens(net_, kHaproxySafe); }, 10))
        << read_text(root_ / "haproxy.log");
  }

  std::unique_ptr<duza::box_test::Child> start_haproxy() {
    std::ostringstream conf;
    conf << "global\n  maxconn 4000\n  nbthread 1\n"
         << "defaults\n  mode http\n  option http-keep-alive\n  timeout connect 5s\n  timeout client 60s\n"
         << "  timeout server 60s\n";
    for (const auto& [name, port] :
         {std::pair<const char*, uint16_t>{"never", kHaproxyNever}, {"safe", kHaproxySafe}}) {
      conf << "frontend " << name << "\n  bind " << dotted(kCardClient) << ":" << port << "\n  default_backend " << name
           << "\nbackend " << name << "\n  balance roundrobin\n  http-reuse " << name << "\n";
      for (uint32_t k = 0; k < kBackEnds; ++k)
        conf << "  server b" << k << " " << dotted(kBackEnd + k) << ":" << kBackEndPort << "\n";
    }
    return duza::box_test::start_haproxy(net_, root_, conf.str());
  }

  WrkFigures wrk(int clients, const std::string& address, uint16_t port) {
    std::string command;
    const int threads = std::min(clients, kThreads);
    for (const std::string& word :
         net_.in_client({"wrk", "-c", std::to_string(clients), "-t", std::to_string(threads), "-d", kSeconds,
                         "--latency", cat("http://", address, ":", std::to_string(port), "/")}))
      command += word + " ";
    return duza::box_test::wrk_figures(output_of(command));
  }

  // `rounds` rounds, each the service then HAProxy, and their figures.
  void measure(const std::string& what, int clients, uint16_t servicePort, uint16_t haproxyPort) {
    Figures perSecond{what.c_str(), "req/s", 1, {}, {}};
    Figures median{"  median latency", "us", 1, {}, {}};
    Figures p99{"  99th-percentile latency", "us", 1, {}, {}};
    for (int r = 0; r < kRounds; ++r) {
      const WrkFigures service = wrk(clients, dotted(kVip), servicePort);
      const WrkFigures baseline = wrk(clients, dotted(kCardClient), haproxyPort);
      for (const auto& [who, f] :
           {std::pair<const char*, const WrkFigures&>{"service", service}, {"HAProxy", baseline}})
        if (!f.errors.empty()) std::printf("  round %d, %s: %s\n", r, who, f.errors.c_str());
      perSecond.service.push_back(service.perSecond);
      perSecond.baseline.push_back(baseline.perSecond);
      median.service.push_back(service.median);
      median.baseline.push_back(baseline.median);
      p99.service.push_back(service.p99);
      p99.baseline.push_back(baseline.p99);
    }
    for (const Figures& f : {perSecond, median, p99}) report(f);
    std::fflush(stdout);
  }

  std::unique_ptr<duza::box_test::Child> haproxy_;
};

TEST_F(HttpBoxBench, RequestsPerSecondBesideHaproxy) {
  ASSERT_NO_FATAL_FAILURE(serve(web()));
  ASSERT_NO_FATAL_FAILURE(rows(pooled_rows()));
  ASSERT_TRUE(eventually(
      [&] { return curl({":" + std::to_string(kPooledPort) + "/"}).body().rfind("back end ", 0) == 0; }, 60));
  std::printf("http_box_bench: load average %s\n", read_text("/proc/loadavg").c_str());
  measure("one connection, wrk -c 1 -t 1 --latency, kept alive (HAProxy: http-reuse never)", 1, 80, kHaproxyNever);
  measure(cat("requests per second, wrk -c ", std::to_string(kClients),
              " -t 4 --latency, kept alive (HAProxy: http-reuse never)"),
          kClients, 80, kHaproxyNever);
  measure(cat("requests per second, wrk -c ", std::to_string(kClients),
              ", pooled server connections (HAProxy: http-reuse safe)"),
          kClients, kPooledPort, kHaproxySafe);
}

}  // namespace
