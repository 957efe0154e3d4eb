// The layer-4 and FTP services between network namespaces, beside HAProxy
// 2.6 in mode tcp and vsftpd on the same topology (test/box/service_netns.h):
// connections per second of wrk (64 connections, "Connection: close")
// through the layer-4 service over three nginx back ends, beside HAProxy's
// round robin over the same three; the bits per second of iperf3 -P 8
// through a layer-4 service whose group holds one iperf3 server (a test's
// control and data connections reach one server), beside HAProxy to that
// server; and a 100 MiB FTP download through the FTP service beside the
// same download from the card's namespace straight from vsftpd. Each round
// measures both, one after the other, so that both meet the same load; the
// figures are each round's and the rounds' min, median and max, the ratio
// each round's; wrk's socket errors are printed.
//
// The fast path's loop runs in this process on the slice's model (its
// TTE's sockets in the card's namespace), pumped every 50 microseconds
// while a client runs; HAProxy has one thread, as the fast path's loop is
// one. Needs root (network namespaces), wrk, iperf3, haproxy, nginx,
// vsftpd and curl.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "box/box_bench.h"
#include "box/box_daemons.h"
#include "box/service_netns.h"
#include "engine_road.h"

namespace duza::box_test {
namespace {

using test::EngineRoad;
using test::RoadPlaces;
using namespace std::chrono_literals;

constexpr int kRounds = 3;
constexpr const char* kSeconds = "3";  // of each wrk and iperf3 run
constexpr uint16_t kIperfPort = 5201;
constexpr uint16_t kHaproxyWeb = 8080, kHaproxyIperf = 5202;

// A setting of the run from the environment, `otherwise` unless set.
std::string setting(const char* name, const char* otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? text : otherwise;
}

// wrk's connections: L4_BENCH_CONNECTIONS, 64 unless set. The model's DLE
// holds L4_BENCH_SESSIONS sessions (the box's kDleSessions, 192, unless
// set), two for each connection and two for each that is ending: a client
// that connects again while the table is full is reset, and wrk counts a
// read error.
std::string wrk_connections() { return setting("L4_BENCH_CONNECTIONS", "64"); }
uint32_t model_sessions() {
  const unsigned long asked = std::strtoul(setting("L4_BENCH_SESSIONS", "").c_str(), nullptr, 10);
  return asked == 0 ? hw::c14::kDleSessions : uint32_t(std::min<unsigned long>(asked, hw::c14::kMaxDleSessions));
}

// The client's exit status, the road pumped meanwhile every 50 us: the
// test road's own loop sleeps a millisecond between its passes.
int run_pumped(EngineRoad& road, const std::vector<std::string>& argv, const std::string& log) {
  Child c(argv, log);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!c.exited()) {
    road.pump();
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(50us);
  }
  return c.status();
}

// HAProxy in the card's namespace: the web front end over the three nginx
// back ends, round robin, and the iperf3 one to its server.
std::unique_ptr<Child> start_haproxy(const ServiceNetns& net, const TempDir& dir) {
  std::ofstream conf(dir / "haproxy.cfg");
  conf << "global\n  maxconn 4000\n  nbthread 1\n"
       << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 60s\n  timeout server 60s\n"
       << "frontend web\n  bind " << dotted(kCardClient) << ":" << kHaproxyWeb << "\n  default_backend nginx\n"
       << "backend nginx\n  balance roundrobin\n";
  for (uint32_t i = 0; i < kBackEnds; ++i) conf << "  server b" << i << " " << dotted(kBackEnd + i) << ":80\n";
  conf << "frontend perf\n  bind " << dotted(kCardClient) << ":" << kHaproxyIperf << "\n  default_backend iperf\n"
       << "backend iperf\n  server i0 " << dotted(kBackEnd) << ":" << kIperfPort << "\n";
  conf.close();
  return std::make_unique<Child>(
      std::vector<std::string>{"ip", "netns", "exec", net.card(), "haproxy", "-db", "-f", dir / "haproxy.cfg"},
      dir / "haproxy.log");
}

RoadPlaces l4_places(const ServiceNetns& net, std::vector<test::RoadServer> servers, uint16_t port) {
  RoadPlaces p;
  p.vip = kVip;
  p.proxy = kCardServer;
  p.netns = net.card();
  p.l4Port = port;
  p.passiveLow = 40000;
  p.ftpServer = {kBackEnd, 21};
  p.l4Servers = std::move(servers);
  p.catMask = 0;  // every client translated: the proxy address
  p.sessions = model_sessions();
  return p;
}

// One road in the card's module for `body`; false (told) when it has no TTE.
bool on_road(const RoadPlaces& places, const std::function<void(EngineRoad&)>& body) {
  bool ran = false;
  test::in_card_module([&](const auto&) {
    EngineRoad road(places);
    if (road.tte == nullptr || !road.tteError.empty()) {
      std::fprintf(stderr, "l4_box_bench: no road: %s\n", road.tteError.c_str());
      return;
    }
    body(road);
    ran = true;
  });
  return ran;
}

class Bench {
 public:
  int run() {
    if (!net.made()) return skip(net.why());
    for (const char* tool : {"wrk", "iperf3", "haproxy", "nginx", "vsftpd", "curl"})
      if (!has(tool)) return skip(std::string(tool) + " is not installed");
    if (!client_reuses_ports()) return skip("the client's namespace took no sysctl");
    if (!start_daemons()) return 1;
    std::printf("l4_box_bench: load average %s\n", read_file("/proc/loadavg").c_str());
    std::printf("l4_box_bench: the model holds %u sessions\n", model_sessions());
    const std::string wrkTitle = "connections per second, wrk -c " + wrk_connections() + ", Connection: close";
    Figures connections{wrkTitle.c_str(), "conn/s", 1, {}, {}};
    Figures throughput{"throughput, iperf3 -P 8", "Mbit/s", 1e6, {}, {}};
    Figures ftp{"100 MiB FTP download (baseline: vsftpd straight from the card)", "MiB/s", 1 << 20, {}, {}};
    std::vector<test::RoadServer> nginx;
    for (uint32_t i = 0; i < kBackEnds; ++i) nginx.push_back({kBackEnd + i, kServicePort});
    const bool ran =
        on_road(l4_places(net, nginx, kServicePort),
                [&](EngineRoad& road) {
                  for (int r = 0; r < kRounds; ++r) {
                    connections.service.push_back(wrk(road, dotted(kVip) + ":" + std::to_string(kServicePort)));
                    connections.baseline.push_back(wrk(road, dotted(kCardClient) + ":" + std::to_string(kHaproxyWeb)));
                  }
                }) &&
        on_road(l4_places(net, {{kBackEnd, kIperfPort}}, kIperfPort),
                [&](EngineRoad& road) {
                  for (int r = 0; r < kRounds; ++r) {
                    throughput.service.push_back(iperf(road, dotted(kVip), kIperfPort));
                    throughput.baseline.push_back(iperf(road, dotted(kCardClient), kHaproxyIperf));
                  }
                }) &&
        on_road(ftp_places(), [&](EngineRoad& road) {
          for (int r = 0; r < kRounds; ++r) {
            ftp.service.push_back(download(road, net.in_client({}), dotted(kVip)));
            ftp.baseline.push_back(download(road, {"ip", "netns", "exec", net.card()}, dotted(kBackEnd)));
          }
        });
    if (!ran) return 1;
    report(connections);
    report(throughput);
    report(ftp);
    return 0;
  }

 private:
  static int skip(const std::string& why) {
    std::fprintf(stderr, "l4_box_bench: %s\n", why.c_str());
    return 1;
  }
  static bool failed(const std::string& why) {
    skip(why);
    return false;
  }

  // wrk closes each connection first, so each of its ports waits a minute
  // in TIME_WAIT: a round at 6,000 conn/s leaves more of them than the
  // default range holds, and the rounds after it would measure how fast
  // they expire. The client's namespace takes a TIME_WAIT port again after
  // a second (the timestamps tell the connections apart), from the whole
  // range: each round, and both sides of it, meet the same ports.
  bool client_reuses_ports() {
    bool written = false;
    net.within_client([&] {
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

  bool start_daemons() {
    for (uint32_t i = 0; i < kBackEnds; ++i) {
      daemons.push_back(start_nginx(net, dir, i));
      if (!await_server(net, *daemons.back(), kBackEnd + i, kServicePort)) return failed("nginx did not start");
    }
    daemons.push_back(std::make_unique<Child>(
        net.in_servers({"iperf3", "-s", "-B", dotted(kBackEnd), "-p", std::to_string(kIperfPort)}),
        dir / "iperf3.log"));
    if (!await_server(net, *daemons.back(), kBackEnd, kIperfPort)) return failed("iperf3 did not start");
    std::filesystem::create_directories(dir / "vsftpd/pub");
    write_pattern(dir / "vsftpd/pub/hundred_mib", 100u << 20);
    daemons.push_back(start_vsftpd(net, dir, kBackEnd));
    if (daemons.back() == nullptr || !await_server(net, *daemons.back(), kBackEnd, 21))
      return failed("vsftpd did not start: " + read_file(dir / "vsftpd.log"));
    haproxy = start_haproxy(net, dir);
    for (int i = 0; i < 100 && !haproxy_listens(); ++i) std::this_thread::sleep_for(50ms);
    if (!haproxy_listens()) return failed("haproxy did not start: " + read_file(dir / "haproxy.log"));
    return true;
  }
  bool haproxy_listens() {
    return std::system(
               cat("ip netns exec ", net.card(), " ss -ltn | grep -q ':", std::to_string(kHaproxyWeb), " '").c_str()) ==
           0;
  }

  RoadPlaces ftp_places() const {
    RoadPlaces p = l4_places(net, {{kBackEnd, 9}}, 0);
    p.ftpPort = 21;
    p.passivePorts = 8;
    return p;
  }

  double wrk(EngineRoad& road, const std::string& to) {
    const std::string log = dir / "wrk.log";
    if (run_pumped(road,
                   net.in_client({"wrk", "-t", "2", "-c", wrk_connections(), "-d", cat(kSeconds, "s"), "-H",
                                  "Connection: close", cat("http://", to, "/")}),
                   log) != 0)
      return -1;
    const std::string out = read_file(log);
    if (const std::string errors = socket_errors(out); !errors.empty())
      std::printf("  wrk to %s: %s\n", to.c_str(), errors.c_str());
    return figure(out, R"(Requests/sec:\s*([0-9.]+))");
  }
  double iperf(EngineRoad& road, const std::string& to, uint16_t port) {
    const std::string log = dir / "iperf.log";
    if (run_pumped(road,
                   net.in_client({"iperf3", "-J", "-P", "8", "-t", kSeconds, "-c", to, "-p", std::to_string(port)}),
                   log) != 0)
      return -1;
    return figure(read_file(log), R"("sum_received"\s*:\s*\{[^}]*"bits_per_second"\s*:\s*([0-9.e+]+))");
  }
  // Bytes per second of one passive download of the 100 MiB file from
  // `host`, curl run by `prefix`.
  double download(EngineRoad& road, std::vector<std::string> prefix, const std::string& host) {
    const std::string log = dir / "curl.log";
    prefix.insert(prefix.end(), {"curl", "-sS", "--max-time", "110", "--disable-epsv", "-o", "/dev/null", "-w",
                                 "speed %{speed_download}\n", cat("ftp://", host, "/pub/hundred_mib")});
    if (run_pumped(road, prefix, log) != 0) return -1;
    return figure(read_file(log), R"(speed ([0-9.]+))");
  }

  ServiceNetns net;
  TempDir dir{"l4bench"};
  std::vector<std::unique_ptr<Child>> daemons;
  std::unique_ptr<Child> haproxy;
};

}  // namespace
}  // namespace duza::box_test

int main() { return duza::box_test::Bench().run(); }
