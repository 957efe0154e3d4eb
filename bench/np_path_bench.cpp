// Echo requests from a network namespace to the management vRouter's IP
// layer of the default box, by two roads, beside a Linux veth pair: through
// an NP port's TAP (eth.1.1, the first NP's port 0), the NP model, the
// master agent and the IP layer and back out of the model; through the
// management port's TAP (ethMgmt.1) to the same IP layer; and over a veth
// pair to a second namespace, the bare baseline. Linux's adaptive ping
// keeps one request in flight and sends the next as its reply comes, so
// its pace is the road's requests per second. The three run in turns, a
// burst each of every payload size, the order turning with the round, so
// that all meet the same load; each round gives the ratios of the medians.
// Needs root (network namespaces and TAPs).

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "np_path_box.h"
#include "ping_box.h"
#include "ping_times.h"

namespace {

using hal::test::NpPathPeer;
using hw::testing::TestNetns;

constexpr int kRounds = 10;  // after a warm-up round
constexpr int kPingsPerBurst = 500;
constexpr int kInFlight = 16;  // in the second burst of each turn
constexpr int kPayloads[] = {56, 1400};
constexpr size_t kSizes = std::size(kPayloads);

// Requests per second that were answered, at the pace ping kept; 0 when
// it gave none.
double answered_rate(const bench::PingBurst& burst) {
  return burst.gap_us > 0 && burst.replies > 0 ? 1e6 / burst.gap_us * burst.replies / kPingsPerBurst : 0;
}

// What one road's bursts gave at one payload size.
struct Figures {
  std::vector<double> times_us;      // every round trip, one in flight
  std::vector<double> medians;       // of each round, one in flight
  std::vector<double> rates;         // answered requests per second of each round, one in flight
  std::vector<double> rates_loaded;  // the same with kInFlight in flight
  int replies = 0, replies_loaded = 0;
};

// A road to an address.
struct Road {
  Road(const char* road, const std::string& to) : name(road), address(to) {}
  const char* name;
  std::string address;
  Figures figures[kSizes];
};

// A burst of each kind over `road` with payload size `size`, added to its
// figures unless it is the warm-up.
void bursts(const TestNetns& netns, Road& road, size_t size, bool counted) {
  const std::string payload = " -A -W 1 -s " + std::to_string(kPayloads[size]);
  const bench::PingBurst one = bench::ping_burst(netns, road.address, kPingsPerBurst, payload);
  const bench::PingBurst loaded =
      bench::ping_burst(netns, road.address, kPingsPerBurst, "-q -l " + std::to_string(kInFlight) + payload);
  if (!counted) return;
  Figures& f = road.figures[size];
  f.times_us.insert(f.times_us.end(), one.times_us.begin(), one.times_us.end());
  f.medians.push_back(bench::median_of(one.times_us));
  f.rates.push_back(answered_rate(one));
  f.rates_loaded.push_back(answered_rate(loaded));
  f.replies += std::max(one.replies, 0);
  f.replies_loaded += std::max(loaded.replies, 0);
}

void report(const Road& road, size_t size) {
  const Figures& f = road.figures[size];
  std::vector<double> t = f.times_us;
  std::sort(t.begin(), t.end());
  const int sent = kRounds * kPingsPerBurst;
  std::printf(
      "  %-16s round trip median %6.1f us, 99th %6.1f us, %d/%d replies; answered/s %s; with %d in flight %s, "
      "%d/%d replies\n",
      road.name, bench::median_of(t), bench::percentile(t, 0.99), f.replies, sent,
      bench::min_median_max(f.rates, 0).c_str(), kInFlight, bench::min_median_max(f.rates_loaded, 0).c_str(),
      f.replies_loaded, sent);
}

// Per round, each of `road` over the same of `base`.
std::vector<double> ratios(const std::vector<double>& road, const std::vector<double>& base) {
  std::vector<double> r;
  for (size_t i = 0; i < road.size() && i < base.size(); ++i)
    if (road[i] > 0 && base[i] > 0) r.push_back(road[i] / base[i]);
  return r;
}

// How many times slower `road` is than `base`, per round: its round trip
// median over the base's, and the base's answered requests per second over
// its own.
void report_ratios(const Road& road, const Road& base, size_t size) {
  const Figures &r = road.figures[size], &b = base.figures[size];
  std::printf("  %s / %s, per round: round trip %s; answered/s %s; with %d in flight %s\n", road.name, base.name,
              bench::min_median_max(ratios(r.medians, b.medians), 2).c_str(),
              bench::min_median_max(ratios(b.rates, r.rates), 2).c_str(), kInFlight,
              bench::min_median_max(ratios(b.rates_loaded, r.rates_loaded), 2).c_str());
}

int fail(const std::string& why) {
  std::fprintf(stderr, "np_path_bench: %s\n", why.c_str());
  return 1;
}

int run_bench() {
  TestNetns client("npbc"), far("npbf");
  if (!client.made() || !far.made()) return fail(client.made() ? far.why() : client.why());
  if (std::system("command -v ping >/dev/null") != 0) return fail("ping is missing (tools/setup installs it)");
  const std::string pid = std::to_string(::getpid());
  const NpPathPeer np{"npbt" + pid, "192.0.2.2", "192.0.2.1"};
  // The card's management address, which the address client gives the
  // management port when asked.
  const NpPathPeer mgmt{"npbm" + pid, "10.0.0.2", "10.0.0.1"};
  char pattern[] = "/tmp/np-path-bench-XXXXXX";
  const std::filesystem::path root = std::filesystem::path(::mkdtemp(pattern)) / "root";
  hal::test::np_path_ask_mgmt_address(root);
  appmgr::test::BoxRun box(hal::test::np_path_profile(hal::test::np_port_on_tap(0, 0, np, client) +
                                                      strata::box_test::tapLink(client, mgmt.tap)),
                           {}, appmgr::test::Output::files, root);
  for (const NpPathPeer* peer : {&np, &mgmt})
    if (std::string why = hal::test::np_path_peer_up(client, *peer); !why.empty()) return fail(why + box.box_log());
  for (const NpPathPeer* peer : {&np, &mgmt})
    if (!hal::test::np_path_answers(client, *peer, 180))
      return fail(peer->boxAddress + " never answered a ping: " + box.box_log());
  // The veth pair: 203.0.113.1 in the client's namespace, 203.0.113.2 in the
  // other.
  if (!bench::veth_pair(client, far, "npbv" + pid, "203.0.113.1", "203.0.113.2"))
    return fail("the veth pair did not come up");
  std::vector<Road> roads{
      {"veth pair", "203.0.113.2"}, {"NP port", np.boxAddress}, {"management port", mgmt.boxAddress}};
  for (int round = 0; round <= kRounds; ++round)
    for (size_t size = 0; size < kSizes; ++size)
      for (size_t k = 0; k < roads.size(); ++k) bursts(client, roads[(k + size_t(round)) % roads.size()], size, round);
  std::printf(
      "%d rounds of %d echo requests per road and payload, one in flight and %d in flight; the veth pair is "
      "the baseline; min / median / max of the rounds\n",
      kRounds, kPingsPerBurst, kInFlight);
  for (size_t size = 0; size < kSizes; ++size) {
    std::printf("payload %d bytes:\n", kPayloads[size]);
    for (const Road& road : roads) report(road, size);
    report_ratios(roads[1], roads[0], size);
    report_ratios(roads[2], roads[0], size);
    report_ratios(roads[1], roads[2], size);
  }
  const int status = box.stop() == 0 ? 0 : 1;
  std::filesystem::remove_all(root.parent_path());
  return status;
}

}  // namespace

int main() { return bench::run_reported("np_path_bench", run_bench); }
