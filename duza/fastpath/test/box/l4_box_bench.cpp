// Layer-4 virtual services of the running box (http_box.h: the default box,
// its slice's TTE in the card's namespace of the service topology) beside
// HAProxy 2.6 in mode tcp on the same topology, splicing as the box's
// engine does ("option splice-auto"), with one thread and with as many as
// the box keeps busy (the cores its processes used over a warm-up run
// through the service). Each round runs the service, then HAProxy with one
// thread, then with n, so that all three meet the same load, and prints
// each side's rate, the CPU seconds its processes used (the box's: the
// appliance and every module; HAProxy's one process; and the client's),
// its work per CPU-second and the ratios (box_bench.h, Comparison). The
// measures:
// - connections per second of wrk (kConnections connections, each request
//   "Connection: close") through a layer-4 service over the three nginx
//   back ends, round robin, each connection's answer checked;
// - the bits per second of iperf3 -P 8 through a layer-4 service whose
//   group holds one iperf3 server (a test's control and data connections
//   reach one server).
// A round of either side that served nothing or counted socket errors or
// answers other than 2xx, or a sample's body that is not a back end's, is
// a failure: the bench names each and exits non-zero.
//
// wrk closes each connection first, so each of its ports waits a minute in
// TIME_WAIT: the client's namespace takes a TIME_WAIT port again after a
// second, from the whole range, so that each round and each side meet the
// same ports. The slice's complex holds kSessions sessions, two for each
// connection and two for each that is ending. Needs root (network
// namespaces), wrk, iperf3, haproxy, nginx and curl.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "box/box_bench.h"
#include "http_box.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words
using duza::box_test::cat;
using duza::box_test::Comparison;
using duza::box_test::has;
using duza::box_test::kCardClient;
using duza::box_test::kCardServer;
using duza::box_test::SideRun;

constexpr int kRounds = 3;
constexpr const char* kSeconds = "5";  // of each wrk and iperf3 run
constexpr const char* kWarmUpSeconds = "3";
constexpr int kConnections = 64;
constexpr const char* kSessions = "1024";
constexpr uint16_t kWebPort = 8000, kIperfPort = 5201;
// HAProxy's front ends: with one thread at the service's ports plus
// kOnePorts, with n at kManyPorts more.
constexpr uint16_t kOnePorts = 1000, kManyPorts = 2000;

// The rows of the layer-4 services: "l4" at kWebPort over the three nginx
// back ends (sg1, round robin), "perf" at kIperfPort over the iperf3
// server beside back end 0 (sg2); the real services' connections from the
// proxy address.
std::string layer4_rows() {
  std::string rows = "create serviceEngineBandwidthResource 0=functionCard1|2=10|3=100\ncreate ProxyIPTable 0=pip1|1=" +
                     dotted(kCardServer) + "-" + dotted(kCardServer) + "|3=L4FULCRUM_ADV_OR_HTTP_OR_SSL\n";
  for (uint32_t k = 0; k < kBackEnds; ++k) {
    const std::string n = std::to_string(k + 1);
    rows += cat("create Host_Table 0=web", n, "|1=", dotted(kBackEnd + k), "\n");
    rows += cat("create Real_Svc_Table 0=rs", n, "|1=web", n, "|2=", std::to_string(kBackEndPort), "|4=1|10=pip1\n");
  }
  rows += cat("create Real_Svc_Table 0=rs4|1=web1|2=", std::to_string(kIperfPort), "|4=1|10=pip1\n");
  rows += "create SG_Table 0=sg1|1=roundRobin|2=rs1; rs2; rs3\ncreate SG_Table 0=sg2|1=roundRobin|2=rs4\n";
  for (const auto& [name, port, group] :
       {std::tuple<const char*, uint16_t, const char*>{"l4", kWebPort, "sg1"}, {"perf", kIperfPort, "sg2"}})
    rows += cat("create CORRAL 0=", name, "|1=L4FULCRUM_ADV|2=h1:default|3=", dotted(kVip),
                "|5=TCP|6=", std::to_string(port), "|9=", group, "\n");
  return rows;
}

class L4BoxBench : public HttpBox {
 protected:
  std::string modules() const override { return duza::box_test::bench_modules(kSessions); }

  void SetUp() override {
    for (const char* program : {"wrk", "haproxy", "iperf3"})
      if (!has(program)) GTEST_SKIP() << program << " is not installed";
    HttpBox::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    iperf_ = std::make_unique<duza::box_test::Child>(
        net_.in_servers({"iperf3", "-s", "-B", dotted(kBackEnd), "-p", std::to_string(kIperfPort)}),
        root_ / "iperf3.log");
    ASSERT_TRUE(duza::box_test::await_server(net_, *iperf_, kBackEnd, kIperfPort)) << read_text(root_ / "iperf3.log");
    ASSERT_TRUE(clientReusesPorts()) << "the client's namespace took no sysctl";
    one_ = startHaproxy("haproxy1", 1, kOnePorts);
  }

  bool clientReusesPorts() {
    bool written = false;
    net_.within_client([&] {
      const auto set = [](const char* name, const char* value) {
        std::ofstream out(std::string("/proc/sys/net/ipv4/") + name);
        out << value;
        out.close();
        return out.good();
      };
      written = set("tcp_tw_reuse", "1") && set("ip_local_port_range", "1024 65535");
    });
    return written;
  }

  // HAProxy in mode tcp with `threads` threads, its front ends at the
  // services' ports plus `ports`: the three nginx round robin, the iperf3
  // server; splicing as the box does.
  std::unique_ptr<duza::box_test::Child> startHaproxy(const std::string& name, int threads, uint16_t ports) {
    std::ostringstream conf;
    conf << duza::box_test::haproxy_global(threads)
         << "defaults\n  mode tcp\n  option splice-auto\n  timeout connect 5s\n  timeout client 60s\n"
            "  timeout server 60s\n"
         << "frontend web\n  bind " << dotted(kCardClient) << ":" << kWebPort + ports << "\n  default_backend nginx\n"
         << "backend nginx\n  balance roundrobin\n";
    for (uint32_t k = 0; k < kBackEnds; ++k)
      conf << "  server b" << k << " " << dotted(kBackEnd + k) << ":" << kBackEndPort << "\n";
    conf << "frontend perf\n  bind " << dotted(kCardClient) << ":" << kIperfPort + ports
         << "\n  default_backend iperf\nbackend iperf\n  server i0 " << dotted(kBackEnd) << ":" << kIperfPort << "\n";
    auto haproxy = duza::box_test::start_haproxy(net_, root_, conf.str(), name);
    EXPECT_TRUE(eventually([&] { return duza::box_test::card_listens(net_, uint16_t(kIperfPort + ports)); }, 10))
        << read_text(root_ / (name + ".log"));
    EXPECT_EQ(read_text("/proc/" + std::to_string(haproxy->pid()) + "/comm"), "haproxy\n");
    return haproxy;
  }

  std::string command(const std::vector<std::string>& argv) const {
    std::string line;
    for (const std::string& word : net_.in_client(argv)) line += word + " ";
    return line;
  }

  // wrk's connections, each a request with "Connection: close", to
  // `address`:`port` for `seconds`; a sample's answer checked.
  SideRun connections(const std::string& address, uint16_t port, const char* seconds = kSeconds) {
    const std::string url = cat("http://", address, ":", std::to_string(port), "/");
    SideRun run = duza::box_test::wrk_run(output_of(command({"wrk", "-t", "2", "-c", std::to_string(kConnections), "-d",
                                                             cat(seconds, "s"), "-H", "'Connection: close'", url})));
    if (output_of(command({"curl", "-sS", "-m", "10", url})).rfind("back end ", 0) != 0)
      run.failure += cat(run.failure.empty() ? "" : "; ", "a sample's body differs");
    return run;
  }

  // iperf3 -P 8 to `address`:`port`: the megabits received and the seconds.
  SideRun throughput(const std::string& address, uint16_t port) {
    const std::string out =
        output_of(command({"iperf3", "-J", "-P", "8", "-t", kSeconds, "-c", address, "-p", std::to_string(port)}));
    SideRun run;
    std::smatch m;
    static const std::regex received(
        R"("sum_received"\s*:\s*\{[^}]*"seconds"\s*:\s*([0-9.e+]+)[^}]*"bytes"\s*:\s*([0-9.e+]+))");
    if (std::regex_search(out, m, received)) {
      run.seconds = std::stod(m[1]);
      run.work = std::stod(m[2]) * 8 / 1e6;
    } else {
      run.failure = "no figures: " + out.substr(0, 400);
    }
    return run;
  }

  std::vector<pid_t> boxProcesses() const {
    std::vector<pid_t> pids = box_->module_pids();
    pids.push_back(box_->pid());
    return pids;
  }

  // kRounds of `run` against the service's `port` and HAProxy's with one
  // and n threads.
  void compare(const std::string& what, const char* unit, uint16_t port,
               const std::function<SideRun(const std::string&, uint16_t)>& run) {
    Comparison c{what, unit, threads_, {}};
    const pid_t one = one_->pid(), many = many_->pid();
    for (int r = 0; r < kRounds; ++r) {
      Comparison::Round round;
      round.service =
          duza::box_test::measured([this] { return boxProcesses(); }, [&] { return run(dotted(kVip), port); });
      round.one = duza::box_test::measured([one] { return std::vector<pid_t>{one}; },
                                           [&] { return run(dotted(kCardClient), uint16_t(port + kOnePorts)); });
      round.many = duza::box_test::measured([many] { return std::vector<pid_t>{many}; },
                                            [&] { return run(dotted(kCardClient), uint16_t(port + kManyPorts)); });
      c.rounds.push_back(round);
    }
    c.report();
    failures_ += c.failures();
  }

  std::unique_ptr<duza::box_test::Child> iperf_, one_, many_;
  int threads_ = 1;
  std::string failures_;
};

TEST_F(L4BoxBench, ConnectionsAndThroughputBesideHaproxy) {
  ASSERT_NO_FATAL_FAILURE(rows(layer4_rows()));
  ASSERT_TRUE(eventually(
      [&] {
        return output_of(command({"curl", "-sS", "-m", "2",
                                  cat("http://", dotted(kVip), ":", std::to_string(kWebPort), "/")}))
                   .rfind("back end ", 0) == 0;
      },
      60))
      << why();
  std::printf("l4_box_bench: load average %s", read_text("/proc/loadavg").c_str());
  const SideRun warm = duza::box_test::measured([this] { return boxProcesses(); },
                                                [&] { return connections(dotted(kVip), kWebPort, kWarmUpSeconds); });
  threads_ = duza::box_test::busy_cores(warm);
  std::printf(
      "l4_box_bench: the box kept %.2f cores busy over %.1f s of connections: HAProxy of %d threads beside it\n",
      warm.seconds > 0 ? warm.cpu / warm.seconds : 0, warm.seconds, threads_);
  many_ = startHaproxy("haproxyN", threads_, kManyPorts);
  compare(cat("connections, wrk -c ", std::to_string(kConnections), ", Connection: close (HAProxy: mode tcp)"), "conn",
          kWebPort, [&](const std::string& address, uint16_t port) { return connections(address, port); });
  compare("throughput, iperf3 -P 8 (HAProxy: mode tcp)", "Mbit", kIperfPort,
          [&](const std::string& address, uint16_t port) { return throughput(address, port); });
  std::printf("l4_box_bench: load average %s", read_text("/proc/loadavg").c_str());
  EXPECT_EQ(failures_, "") << "rounds that failed";
}

}  // namespace
