// The bench modules of trap_event_bench. "eventRaiser" (module
// trap_raiser) waits until /ftl0/trapbench.go holds "<rounds>
// <events>", makes sure both sides take events, then runs the rounds: in each
// round `events` link-down events to the notification process and as many
// events of the bench's own to the bare observer, the side first of the two
// alternating, each as batches of 256 of which at most four are out at a
// time; each side's line "<side> <events sent> <events taken> <seconds>" is
// appended to /ftl0/trapbench.out, and "done" after the last round.
// "bareObserver" (module trap_observer) registers with the event
// manager for the bench's event with the notification process's window,
// returns each flow-control probe at once and counts the events.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "flash_files.h"
#include "loadmod/lmdef.h"
#include "trap_event_bench.h"

namespace {

using namespace bench::trap_events;

constexpr int kBatch = 256, kBatchesOut = 4;
constexpr ose::OSTIME kBatchWaitMs = 10000, kWarmWaitMs = 500, kWarmTries = 240;
constexpr const char* kOut = "/ftl0/trapbench.out";

// One event of `id`, not loggable, as the runtime sends it, with its
// sequence number and mark.
void raise(ose::PROCESS manager, uint32_t id, uint32_t sequence, uint32_t mark) {
  constexpr uint32_t kBytes = loadmod::EVT_HEADER_BYTES + 12;
  ose::SIGNAL* sig = ose::alloc(kBytes, evtMgr::EVT_MGR_EVENT);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kBytes - 4);
  ose::put32(sig, loadmod::EVT_OFF_ID, id);
  ose::put32(sig, loadmod::EVT_OFF_VERSION, 2);
  ose::put32(sig, loadmod::EVT_OFF_LEVEL, loadmod::EVT_NOT_LOGGABLE);
  ose::put32(sig, loadmod::EVT_OFF_PID, ose::current_process());
  ose::put32(sig, kSequenceAt, sequence);
  ose::put32(sig, kMarkAt, mark);
  ose::send(&sig, manager);
}

// The events a side took since its last batch; -1 when none came in `ms`.
int taken_within(ose::OSTIME ms) {
  ose::SIGSELECT wanted[] = {1, kBatchTaken};
  ose::SIGNAL* answer = ose::receive_w_tmo(ms, wanted);
  if (!answer) return -1;
  const int taken = int(ose::get32(answer, 4));
  ose::free_buf(&answer);
  return taken;
}

// Single marked events until the side answers one (it registered).
bool warm(ose::PROCESS manager, uint32_t id) {
  for (uint32_t i = 0; i < kWarmTries; ++i) {
    raise(manager, id, i, kLastOfBatch);
    if (taken_within(kWarmWaitMs) >= 0) {
      while (taken_within(0) >= 0) {
      }
      return true;
    }
  }
  return false;
}

struct Round {
  long taken = 0;
  double seconds = 0;
};

// `batches` batches of `id`, at most kBatchesOut out at a time.
Round run(ose::PROCESS manager, uint32_t id, int batches) {
  Round round;
  const auto start = std::chrono::steady_clock::now();
  uint32_t sequence = 0;
  for (int sent = 0, answered = 0; answered < batches; ++answered) {
    for (; sent < batches && sent - answered < kBatchesOut; ++sent)
      for (int i = 0; i < kBatch; ++i) raise(manager, id, sequence++, i == kBatch - 1 ? kLastOfBatch : 0);
    const int taken = taken_within(kBatchWaitMs);
    if (taken < 0) break;
    round.taken += taken;
  }
  round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return round;
}

void raiser_main(int, char**) {
  std::string asked;
  for (; asked.empty(); ose::delay(50)) asked = bench::first_line("/ftl0/trapbench.go");
  int rounds = 0, events = 0, pauseMs = 0;
  std::sscanf(asked.c_str(), "%d %d %d", &rounds, &events, &pauseMs);
  const int batches = events / kBatch;
  const ose::PROCESS manager = event_manager();
  struct Side {
    const char* name;
    uint32_t id;
  };
  const Side sides[] = {{"trap", kLinkDown}, {"bare", kBareEvent}};
  for (const Side& side : sides)
    if (!warm(manager, side.id)) {
      bench::append_file(kOut, std::string("failed ") + side.name + " takes no event\n");
      rounds = 0;
    }
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < 2; ++k) {
      const Side& side = sides[(r + k) % 2];
      const Round round = run(manager, side.id, batches);
      char line[96];
      std::snprintf(line, sizeof line, "%s %d %ld %.6f\n", side.name, batches * kBatch, round.taken, round.seconds);
      bench::append_file(kOut, line);
      if (pauseMs > 0) ose::delay(ose::OSTIME(pauseMs));
    }
  bench::append_file(kOut, "done\n");
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

void observer_main(int, char**) {
  observe(kBareEvent, [](ose::SIGNAL*) {});
}

constexpr uint32_t At(uint32_t i) { return loadmod::VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(raiser_main, At(1), "eventRaiser", "1.0", 0, raiser_main, 12288, 20, 0, 16384,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
VAZI_POCDEF(observer_main, At(2), "bareObserver", "1.0", 0, observer_main, 12288, 20, 0, 16384,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
