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
//
// A round of its own measures bodies that only their end frames: nginx's
// gzip answers of 16 KiB, chunked to wrk's kept-alive HTTP/1.1 requests
// and ended by the close for its HTTP/1.0 ones (one connection a request),
// through the service and through HAProxy, every answer's length and
// coding checked by wrk's script and a sample's bytes by curl; beside the
// requests per second, the CPU seconds each side's processes used in the
// run (the box's: the appliance and its modules; HAProxy's one process)
// and the requests per CPU-second.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <regex>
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
using duza::box_test::cpu_seconds;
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

// wrk's script of the until-close runs: kWrkScript's checks, each request
// HTTP/1.0, so that nginx answers until its close.
const std::string kUntilCloseScript =
    std::string(kWrkScript) +
    R"(request = function() return "GET /gz/sixteen HTTP/1.0\r\nHost: web\r\nAccept-Encoding: gzip\r\n\r\n" end
)";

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

  // One wrk run of kClients for kSeconds asking for `url` (Accept-Encoding:
  // gzip) with `script`, each answer of `bytes` bytes (and of `coding`),
  // and the CPU seconds `pids` used meanwhile.
  struct BodiesRun {
    WrkFigures figures;
    double cpu = 0;
    size_t requests = 0, bad = ~size_t(0);
    size_t readErrors = 0, otherErrors = ~size_t(0);  // wrk's socket errors
    std::string out;
  };
  BodiesRun bodies(const std::string& url, const std::string& script, size_t bytes, const std::string& coding,
                   const std::function<std::vector<pid_t>()>& pids) {
    std::ofstream(root_ / "bodies.lua") << script;
    std::string command;
    for (const std::string& word : net_.in_client(
             {"wrk", "-c", std::to_string(kClients), "-t", std::to_string(kThreads), "-d", kSeconds, "--latency", "-H",
              "'Accept-Encoding: gzip'", "-s", root_ / "bodies.lua", url, "--", std::to_string(bytes), coding}))
      command += word + " ";
    BodiesRun run;
    const double before = cpu_seconds(pids());
    run.out = output_of(command);
    run.cpu = cpu_seconds(pids()) - before;
    run.figures = duza::box_test::wrk_figures(run.out);
    std::smatch m;
    if (std::regex_search(run.out, m, std::regex(R"(([0-9]+) requests in)"))) run.requests = std::stoull(m[1]);
    if (std::regex_search(run.out, m, std::regex(R"(bad ([0-9]+))"))) run.bad = std::stoull(m[1]);
    run.otherErrors = 0;
    if (std::regex_search(run.out, m,
                          std::regex(R"(connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+))"))) {
      run.readErrors = std::stoull(m[2]);
      run.otherErrors = std::stoull(m[1]) + std::stoull(m[3]) + std::stoull(m[4]);
    }
    return run;
  }
  // Whether curl's answer of `url` (HTTP/1.0 when `http10`), unpacked, is
  // `body`.
  bool sampleWhole(const std::string& url, bool http10, const std::string& body) {
    const std::string sample = root_ / "sample";
    std::string command;
    for (const std::string& word : net_.in_client(
             {"curl", "-sS", "-m", "10", "--compressed", http10 ? "--http1.0" : "--http1.1", "-o", sample, url}))
      command += word + " ";
    output_of(command);
    return read_text(sample) == body;
  }
  // A run's every answer whole, and no socket error but the reads that the
  // close of an answer until its close (and the run's end) make.
  static void expectWhole(const BodiesRun& run, bool untilClose) {
    EXPECT_GT(run.requests, 0u) << run.out;
    EXPECT_EQ(run.bad, 0u) << "answers not whole" << run.out;
    EXPECT_EQ(run.otherErrors, 0u) << run.out;
    EXPECT_LE(run.readErrors, untilClose ? run.requests + kClients : 0) << run.out;
  }
  // kRounds runs of one framing through the service and through HAProxy,
  // each checked whole (and a sample's bytes against `body`), and their
  // figures.
  void measureBodies(bool untilClose, size_t bytes, const std::string& body) {
    const char* what = untilClose ? "until the close, HTTP/1.0, a connection a request" : "chunked, kept alive";
    const std::string title = cat("16 KiB of gzip ", what, ", wrk -c ", std::to_string(kClients),
                                  " (HAProxy: http-reuse never): requests per second");
    Figures perSecond{title.c_str(), "req/s", 1, {}, {}};
    Figures cpu{"  CPU seconds of the run (box: appliance and modules; HAProxy)", "s", 1, {}, {}};
    Figures perCpu{"  requests per CPU-second", "req/cpu-s", 1, {}, {}};
    const std::string script = untilClose ? kUntilCloseScript : std::string(kWrkScript);
    const std::string coding = untilClose ? "" : "chunked";
    const pid_t haproxy = haproxy_->pid();
    const struct Side {
      const char* name;
      std::string url;
      std::function<std::vector<pid_t>()> pids;
      Figures::Of of;
    } sides[] = {
        {"service", "http://" + dotted(kVip) + "/gz/sixteen", [this] { return boxProcesses(); }, &Figures::service},
        {"HAProxy", cat("http://", dotted(kCardClient), ":", std::to_string(kHaproxyNever), "/gz/sixteen"),
         [haproxy] { return std::vector<pid_t>{haproxy}; }, &Figures::baseline},
    };
    for (int r = 0; r < kRounds; ++r) {
      for (const Side& side : sides) {
        SCOPED_TRACE(cat(what, ", ", side.name, ", round ", std::to_string(r)));
        const BodiesRun run = bodies(side.url, script, bytes, coding, side.pids);
        expectWhole(run, untilClose);
        (perSecond.*side.of).push_back(run.figures.perSecond);
        (cpu.*side.of).push_back(run.cpu);
        (perCpu.*side.of).push_back(run.cpu > 0 ? double(run.requests) / run.cpu : 0);
        EXPECT_TRUE(sampleWhole(side.url, untilClose, body)) << "a sample's body differs";
      }
    }
    for (const Figures& f : {perSecond, cpu, perCpu}) report(f);
    std::fflush(stdout);
  }
  // The box's processes: the appliance and the modules that run now.
  std::vector<pid_t> boxProcesses() const {
    std::vector<pid_t> pids = box_->module_pids();
    pids.push_back(box_->pid());
    return pids;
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

// Bodies that only their end frames (the file comment): 16 KiB of gzip,
// chunked to kept-alive clients and until the close to HTTP/1.0 ones, each
// run checked whole on both sides; requests per second, CPU seconds and
// requests per CPU-second beside HAProxy.
TEST_F(HttpBoxBench, ChunkedAndUntilCloseBodiesBesideHaproxy) {
  ASSERT_NO_FATAL_FAILURE(serve(web()));
  std::mt19937 random(16);
  std::string sixteen(kSixteenKiB, '\0');
  for (char& c : sixteen) c = char(random());
  for (uint32_t k = 0; k < kBackEnds; ++k) std::ofstream(backEnds_[k]->gz() / "sixteen", std::ios::binary) << sixteen;
  const std::string compressed = root_ / "compressed";
  curl({"/gz/sixteen"}, {"-H", "'Accept-Encoding: gzip'", "-o", compressed});
  ASSERT_GT(fs::file_size(compressed), kSixteenKiB) << "16 KiB that gzip cannot shrink";
  ASSERT_EQ(read_text("/proc/" + std::to_string(haproxy_->pid()) + "/comm"), "haproxy\n");
  std::printf("http_box_bench: load average %s", read_text("/proc/loadavg").c_str());
  for (const bool untilClose : {false, true}) measureBodies(untilClose, fs::file_size(compressed), sixteen);
}

}  // namespace
