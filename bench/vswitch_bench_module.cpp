// The load module of the vSwitch benchmark. Its client times a vSwitch made
// through the broker, from the create to its answer (roster has the
// application manager start the vSwitch's nine processes and answers once
// they run), beside nine bare starts of an idle process by the module's own
// control process (each to its answer), in turns. Each round makes a new
// vSwitch; the nine idle processes are killed after their round. It writes
// the min, median and max of each to "/ftl0/vswitch_bench.txt".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "box_calls.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/lmdef.h"
#include "loadmod/vazi/vazi.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "round_trips.h"
#include "roster/vswitch_request.h"

namespace vswitch_bench {
namespace {

using namespace loadmod;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;
constexpr int kStarts = 9;
constexpr ose::SIGSELECT kFound = 0x7E90;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void idle_main(int, char**) {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

// Nine starts of "idle" by `control`, one after the other, each to its
// answer; the processes started.
std::vector<ose::PROCESS> nine_starts(ose::PROCESS control) {
  std::vector<ose::PROCESS> started;
  for (int i = 0; i < kStarts; ++i) {
    ose::SIGNAL* start = ose::alloc(START_OFF_ARGS, VAZI_START);
    std::memset(reinterpret_cast<uint8_t*>(start) + 4, 0, START_OFF_ARGS - 4);
    ose::put_text(start, START_OFF_DESCRIPTION, START_NAME_BYTES, "idle");
    ose::put32(start, START_OFF_OPTIONS, START_NEW_INSTANCE);
    ose::put8(start, START_OFF_SUBSCRIBER, 9);
    ose::put8(start, START_OFF_REALM, uint8_t(i));
    ose::send(&start, control);
    const ose::SIGSELECT answer[] = {1, VAZI_START_REPLY};
    ose::SIGNAL* reply = ose::receive(answer);
    if (ose::get32(reply, VAZI_OFF_STATUS) == VAZI_STATUS_OK) started.push_back(ose::get32(reply, START_OFF_PID));
    ose::free_buf(&reply);
  }
  return started;
}

// A vSwitch made: the create's result, 0 once roster serves the table.
uint32_t make_vswitch(int round) {
  return roster::box_test::vSwitchRequest(cairn::CAIRN_CREATE, "bench" + std::to_string(round),
                                          cairn::cairn_NamedIndex_t::kNoIndex) &
         0xFF;
}

std::string figures(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  char line[160];
  std::snprintf(line, sizeof line, "%s_min %.3f\n%s_median %.3f\n%s_max %.3f\n", what, ms.front(), what,
                bench::median(ms), what, ms.back());
  return line;
}

void client_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  const ose::PROCESS control = bench::find("vazi", kFound);  // a standalone module's own
  // The broker builds the table when a request first names it; roster
  // answers once it serves it (48 before).
  const auto known = [] {
    cairn::smdb_table* table = cairn::smdb_table::lookupTableByName("subscriberConfig");
    return table && cairn::box_test::first_row(*table) != cairn::CAIRN_NO_TABLE;
  };
  while (!known()) ose::delay(200);
  while (make_vswitch(0) != 0) ose::delay(500);
  std::vector<double> vswitch, bare;
  for (int round = 1; round <= kRounds; ++round) {
    Clock::time_point t0 = Clock::now();
    const uint32_t result = make_vswitch(round);
    const double made = ms_since(t0);
    t0 = Clock::now();
    const std::vector<ose::PROCESS> started = nine_starts(control);
    const double starts = ms_since(t0);
    for (ose::PROCESS pid : started) ose::kill_proc(pid);
    if (result != 0 || started.size() != size_t(kStarts)) {
      bench::write_figures("/ftl0/vswitch_bench.txt", "failed " + std::to_string(result) + "\n");
      break;
    }
    vswitch.push_back(made);
    bare.push_back(starts);
  }
  if (vswitch.size() == size_t(kRounds))
    bench::write_figures("/ftl0/vswitch_bench.txt", figures("vswitch", vswitch) + figures("bare", bare));
  for (;;) ose::delay(1000);
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(client_main, At(3), "client", "1.0", 0, client_main, 32768, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "%p");
VAZI_POCDEF(idle_main, At(4), "idle", "1.0", 0, idle_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace vswitch_bench
