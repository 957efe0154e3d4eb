// TCP bytes per second of iperf3 from a peer namespace through the
// vRouter lab's TAP, its IP layer, the realm's socket layer "sock" and the
// realm's TUN to an iperf3 server in the realm's namespace, beside iperf3
// from the same peer namespace over a plain veth pair to a server in another
// namespace. The two run in turns, a few seconds each per round, so that
// both meet the same load; each round gives the ratio of the lab's rate to
// the veth pair's. Needs root (network namespaces) and iperf3.

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "lab_process.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using strata::box_test::Lab;
using strata::box_test::output;
using strata::box_test::TestNetns;

constexpr int kRounds = 5;   // after a warm-up round
constexpr int kSeconds = 2;  // of each iperf3 run

// An iperf3 server started by `prefix` (the namespace it runs in), stopped
// with the object.
class Server {
 public:
  explicit Server(const std::string& prefix) {
    pidfile_ = fs::temp_directory_path() / ("sock-iperf" + std::to_string(::getpid()) + "-" + std::to_string(count_++));
    started_ = std::system((prefix + "iperf3 -s -D -p 5201 -I " + pidfile_.string()).c_str()) == 0;
  }
  ~Server() {
    std::ifstream in(pidfile_);
    if (pid_t pid = 0; in >> pid && pid > 0) ::kill(pid, SIGTERM);
    fs::remove(pidfile_);
  }
  bool started() const { return started_; }

 private:
  static inline int count_ = 0;
  fs::path pidfile_;
  bool started_ = false;
};

// The bits per second the server received from a run of iperf3 from
// `netns` to `address`; -1 when the run failed. iperf3 retries its
// connection while the server comes up.
double bits_per_second(const TestNetns& netns, const std::string& address) {
  const std::string json = output("ip netns exec " + netns.name() + " timeout 30 iperf3 -J -p 5201 -t " +
                                  std::to_string(kSeconds) + " -c " + address + " 2>/dev/null");
  std::smatch m;
  static const std::regex received(R"("sum_received"\s*:\s*\{[^}]*"bits_per_second"\s*:\s*([0-9.e+]+))");
  return std::regex_search(json, m, received) ? std::stod(m[1]) : -1;
}

void report(const char* what, std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  std::printf("%-44s min %8.1f, median %8.1f, max %8.1f Mbit/s over %zu runs\n", what, rates.front() / 1e6,
              rates[rates.size() / 2] / 1e6, rates.back() / 1e6, rates.size());
}

int bench() {
  TestNetns peer("sibench"), veth("sibveth");
  if (!peer.made() || !veth.made()) {
    std::fprintf(stderr, "sock_iperf_bench: %s\n", peer.why().c_str());
    return 1;
  }
  if (std::system("command -v iperf3 >/dev/null && command -v nsenter >/dev/null") != 0) {
    std::fprintf(stderr, "sock_iperf_bench: iperf3 or nsenter is missing (tools/setup installs them)\n");
    return 1;
  }
  const std::string tap = "sib" + std::to_string(::getpid() % 100000);
  Lab lab(peer, tap, {"ipIfAddr loLayer=eth.1.1 ipAddr=192.0.2.1 netMask=255.255.255.0"}, {"--sock"});
  std::string realm, ready;
  for (std::string l; ready.empty() && !(l = lab.line(90)).empty();) {
    if (l.rfind("netns ", 0) == 0) realm = l.substr(6);
    if (l.rfind("ready ", 0) == 0) ready = l.substr(6);
  }
  if (ready.empty() || realm.empty() || peer.run("ip addr add 192.0.2.2/24 dev " + tap) != 0) {
    std::fprintf(stderr, "sock_iperf_bench: the lab did not come up with its realm's namespace\n");
    return 1;
  }
  // The veth pair: 198.51.100.1 in the peer's namespace, 198.51.100.2 in
  // the other.
  const std::string pair = "sibv" + std::to_string(::getpid() % 100000);
  if (peer.run("ip link add " + pair + "a type veth peer name " + pair + "b netns " + veth.name()) != 0 ||
      peer.run("ip addr add 198.51.100.1/24 dev " + pair + "a") != 0 ||
      peer.run("ip link set dev " + pair + "a up") != 0 ||
      veth.run("ip addr add 198.51.100.2/24 dev " + pair + "b") != 0 ||
      veth.run("ip link set dev " + pair + "b up") != 0 || veth.run("ip link set dev lo up") != 0) {
    std::fprintf(stderr, "sock_iperf_bench: the veth pair did not come up\n");
    return 1;
  }
  Server in_realm("nsenter --net=" + realm + " "), beside("ip netns exec " + veth.name() + " ");
  if (!in_realm.started() || !beside.started()) {
    std::fprintf(stderr, "sock_iperf_bench: an iperf3 server did not start\n");
    return 1;
  }
  std::vector<double> lab_rates, veth_rates, ratios;
  for (int round = 0; round <= kRounds; ++round) {
    const double through_lab = bits_per_second(peer, "192.0.2.1");
    const double over_veth = bits_per_second(peer, "198.51.100.2");
    if (through_lab <= 0 || over_veth <= 0) {
      std::fprintf(stderr, "sock_iperf_bench: an iperf3 run failed (lab %.0f, veth %.0f bit/s)\n", through_lab,
                   over_veth);
      return 1;
    }
    if (round == 0) continue;
    lab_rates.push_back(through_lab);
    veth_rates.push_back(over_veth);
    ratios.push_back(through_lab / over_veth);
  }
  report("TAP, IP layer, sock and TUN to the realm", lab_rates);
  report("Linux veth pair (baseline)", veth_rates);
  std::sort(ratios.begin(), ratios.end());
  std::printf("through the lab / over the veth pair, per round: min %.3f, median %.3f, max %.3f\n", ratios.front(),
              ratios[ratios.size() / 2], ratios.back());
  return 0;
}

}  // namespace

int main() {
  try {
    return bench();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sock_iperf_bench: %s\n", e.what());
  }
  return 1;
}
