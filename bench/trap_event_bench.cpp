// Standard-trap events in the running default box: link-down events raised
// by a bench module ("eventRaiser", trap_raiser) through bedrock's
// event manager to the notification process "trap" of the snmp module, in
// run state 4 after the operator enabled it over telnet (the module's
// process started with a counting originator: what reaches it is counted,
// nothing is sent), beside as many events of the same layout to a bare
// observer module (trap_observer) that takes the same window of 32
// and returns every probe at once. Rounds interleaved, after one of warm-up;
// events per second of each side in each round, the medians, and the
// median of the rounds' ratios (goal: at least 0.9: the two sides of a round
// meet the same load, where the modules of a chain may pass from resting to
// spinning between rounds), and the CPU seconds the box used.
//
// trap_event_bench [--events N] [--rounds R]: N events a side a round
// (100,000), R rounds (5). Exit 1 when a side lost events or the box did not
// come up.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "ssh_peers.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::eventually;
using appmgr::test::output_of;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int fail(const std::string& why, const appmgr::test::BoxRun* box = nullptr) {
  std::fprintf(stderr, "trap_event_bench: %s\n", why.c_str());
  if (box)
    std::fprintf(stderr, "the box's log:\n%s\nits standard error:\n%s\n", box->box_log().substr(0, 6000).c_str(),
                 box->stderr_text().substr(0, 2000).c_str());
  return 1;
}

// Prints the raiser's lines "<side> <sent> <taken> <seconds>", each round's
// two rates, the first round (the warm-up) apart from the figures; false
// when a side lost events.
bool report(const std::string& lines) {
  std::map<std::string, std::vector<double>> rates;
  std::vector<double> ratios;
  bool lost = false;
  std::istringstream in(lines);
  std::printf("round  side  events/s (events sent, taken, seconds)\n");
  for (int line = 0;; ++line) {
    std::string side;
    long sent = 0, taken = 0;
    double seconds = 0;
    if (!(in >> side) || side == "done" || !(in >> sent >> taken >> seconds)) break;
    lost = lost || taken != sent;
    const double rate = seconds > 0 ? double(taken) / seconds : 0;
    const int round = line / 2;
    std::printf("%5s  %-4s  %10.0f (%ld, %ld, %.3f)\n", round ? std::to_string(round).c_str() : "warm", side.c_str(),
                rate, sent, taken, seconds);
    if (round == 0) continue;
    rates[side].push_back(rate);
    if (line % 2 == 1) {
      const double trap = rates["trap"].back(), bare = rates["bare"].back();
      ratios.push_back(bare > 0 ? trap / bare : 0);
    }
  }
  const double ratio = median(ratios);
  std::printf("median events per second: notification process %.0f, bare observer %.0f\n", median(rates["trap"]),
              median(rates["bare"]));
  std::printf(
      "ratio notification process / bare observer, median of the rounds' ratios: %.3f (goal: at least 0.9: %s)\n",
      ratio, ratio >= 0.9 ? "met" : "missed");
  return !lost;
}

}  // namespace

int main(int argc, char** argv) {
  int events = 100000, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--events") events = std::atoi(argv[i + 1]);
    if (name == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  if (events < 256 || rounds < 1) return fail("usage: trap_event_bench [--events N >= 256] [--rounds R]");

  const fs::path root = fs::temp_directory_path() / ("trap-event-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "card0" / "ftl0");
  output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
            root.string() + " --create --stdin op systemAdmin");
  const uint16_t telnet = hw::testing::test_port();
  std::string profile = appmgr::test::default_box(telnet) + "module.snmp.program = " BENCH_SNMP_TRAP "\n";
  for (const auto& [module, program] :
       {std::pair{"trap_raiser", TRAP_RAISER}, std::pair{"trap_observer", TRAP_OBSERVER}})
    profile += std::string("module.") + module + ".cards = 0\nmodule." + module + ".arena = 32M\nmodule." + module +
               ".program = " + program + "\n";
  appmgr::test::BoxRun box(profile, {}, appmgr::test::Output::files, root);
  if (!eventually([&] { return hw::testing::tcp_listening(telnet); }, 180))
    return fail("the box's telnet did not listen", &box);
  const std::string enabled =
      output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " SNMP_SESSION " traps-enable " + std::to_string(telnet));
  if (enabled != "OK\n") return fail("enabling the notification process over telnet: " + enabled, &box);

  const double cpuBefore = bench::cpu_seconds(bench::box_processes(box));
  std::ofstream(root / "card0" / "ftl0" / "trapbench.go") << rounds + 1 << " " << events << "\n";
  const fs::path out = root / "card0" / "ftl0" / "trapbench.out";
  std::string lines;
  const bool done = eventually(
      [&] {
        std::ifstream in(out);
        lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return lines.find("done\n") != std::string::npos || lines.find("failed") != std::string::npos;
      },
      1800);
  const double cpu = bench::cpu_seconds(bench::box_processes(box)) - cpuBefore;
  if (!done || lines.find("failed") != std::string::npos) return fail("the rounds did not end: " + lines, &box);

  const bool lost = !report(lines);
  std::printf("CPU seconds of the box over the rounds: %.2f\n", cpu);
  if (box.stop(30) != 0) std::fprintf(stderr, "trap_event_bench: the box did not stop cleanly\n");
  if (lost) return fail("events were lost");
  fs::remove_all(root);
  return 0;
}
