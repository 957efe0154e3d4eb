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

#include <cstdio>
#include <filesystem>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "raiser_rounds.h"
#include "ssh_peers.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::eventually;
using appmgr::test::output_of;

int fail(const std::string& why, const appmgr::test::BoxRun* box = nullptr) {
  return bench::raiser::fail("trap_event_bench", why, box);
}

}  // namespace

int main(int argc, char** argv) {
  int events = 100000, rounds = 5;
  if (!bench::raiser::read_arguments(argc, argv, events, rounds))
    return fail("usage: trap_event_bench [--events N >= 256] [--rounds R]");

  const fs::path root =
      bench::raiser::box_root("trap-event-bench-" + std::to_string(getpid()), ACCOUNT_PROGRAM, ACCOUNT_SCRIPT);
  const uint16_t telnet = hw::testing::test_port();
  std::string profile = appmgr::test::default_box(telnet) + "module.snmp.program = " BENCH_SNMP_TRAP "\n";
  profile += bench::raiser::module_lines("trap_raiser", TRAP_RAISER) +
             bench::raiser::module_lines("trap_observer", TRAP_OBSERVER);
  appmgr::test::BoxRun box(profile, {}, appmgr::test::Output::files, root);
  if (!eventually([&] { return hw::testing::tcp_listening(telnet); }, 180))
    return fail("the box's telnet did not listen", &box);
  const std::string enabled =
      output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " SNMP_SESSION " traps-enable " + std::to_string(telnet));
  if (enabled != "OK\n") return fail("enabling the notification process over telnet: " + enabled, &box);

  const double cpuBefore = bench::cpu_seconds(bench::box_processes(box));
  const std::string lines = bench::raiser::run_rounds(root, rounds, events);
  const double cpu = bench::cpu_seconds(bench::box_processes(box)) - cpuBefore;
  if (lines.empty()) return fail("the rounds did not end", &box);

  const bool lost = bench::raiser::report_rounds(lines, "notification process", "bare observer").lost;
  std::printf("CPU seconds of the box over the rounds: %.2f\n", cpu);
  if (box.stop(30) != 0) std::fprintf(stderr, "trap_event_bench: the box did not stop cleanly\n");
  if (lost) return fail("events were lost");
  fs::remove_all(root);
  return 0;
}
