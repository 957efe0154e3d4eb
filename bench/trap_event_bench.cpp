// Standard-trap events (link down, module 0x3b) from a raiser through the
// event manager (its own module, bedrock's) to the notification process
// "trap:255.0" in run state 4 (its socket open on the socket service's
// stand-in; each event handed to a counting originator, none sent), beside
// the same events to a bare observer of the event manager that takes the
// same window of 32 and returns every probe at once. Events per second of
// each (per second of the benchmark thread's CPU, which runs the kernel's
// processes, so that a loaded machine's waits do not count), the
// repetitions interleaved, and the ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_main.h"
#include "cairn/snmp/snmp/snmp_stats.h"
#include "cairn/snmp/trap/trapd.h"
#include "evtMgr/evt_mgr.h"
#include "kosInetApi/ksl.h"
#include "kslsock_standin.h"
#include "loadmod/event.h"
#include "loadmod/lmdef.h"
#include "module_fixture.h"
#include "utils/dispatch.h"

namespace evtMgr::test {

constexpr uint32_t kEvtMgrAt = loadmod::VAZI_ANCHOR_ADDRESS + 0x30;
VAZI_POCDEF(evtMgr_main, kEvtMgrAt, "evtMgr_main", "2.0", 0, evtMgr::evtMgr_main, 4096, 19, 0, 2097152,
            evtMgr::evtMgr_buffer_sizes, 1048576, 0, nullptr);

namespace {

using namespace loadmod;

constexpr uint32_t kLinkDown = 0x3b0000;
// Events a round: well below what the manager queues for a slow observer.
constexpr int kBatch = 256;
constexpr uint32_t kWindow = 32;
constexpr ose::SIGSELECT kCaughtUp = 0x7E31;

// An event of the raiser's, not loggable, as its runtime sends it.
ose::SIGNAL* link_down() {
  ose::SIGNAL* sig = ose::alloc(EVT_HEADER_BYTES + 8, EVT_MGR_EVENT);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, EVT_HEADER_BYTES + 4);
  ose::put32(sig, EVT_OFF_ID, kLinkDown);
  ose::put32(sig, EVT_OFF_VERSION, 2);
  ose::put32(sig, EVT_OFF_LEVEL, EVT_NOT_LOGGABLE);
  ose::put32(sig, EVT_OFF_PID, ose::current_process());
  return sig;
}

ose::PROCESS event_manager() {
  ose::PROCESS pid = 0;
  ose::hunt(kEvtMgrProcess, 0, &pid, nullptr);
  return pid;
}

// A set-up step that did not work: the benchmark cannot measure anything.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "trap_event_bench: %s\n", what);
  std::abort();
}

// Counts what arrives and tells the raiser when a round is in.
struct Tally {
  int taken = 0, target = 0;
  ose::PROCESS raiser = 0;
  void one() {
    if (++taken == target) ose::test::send_new(kCaughtUp, raiser);
  }
};

struct CountingOriginator : cairn::TrapOriginator {
  explicit CountingOriginator(Tally& t) : tally(t) {}
  void sendTrap(const char*, uint32_t, uint32_t, uint32_t) override {}
  void handleRfcTrapEvent(uint32_t, const uint32_t (&)[3], uint32_t) override { tally.one(); }
  void sendFormattedTrap(const cairn::FormattedTrap&) override {}
  Tally& tally;
};

Tally* g_tally = nullptr;

// The notification process (the module's "trap", with its stack and
// priority), registered for the standard-trap events, its socket open,
// passing its main loop.
void trap_bench_main(int, char**) {
  utils::Dispatcher* dispatcher = nullptr;
  if (utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE || !cairn::trapd::registerSignals(dispatcher))
    fail("the process's dispatcher");
  if (kosInetApi::ksl_Init(dispatcher, true, 0, 0, nullptr, nullptr, -1, nullptr, nullptr, nullptr) != 0)
    fail("the socket client");
  static CountingOriginator originator(*g_tally);
  cairn::trapMod = cairn::trapd();
  cairn::trapMod.setOriginator(&originator);
  cairn::trapMod.replayed();
  cairn::trapMod.setAdminState(cairn::trapd::kEnabled);
  cairn::trapMod.attachToEvtMgr(kEvtMgrProcess);
  if (!cairn::trapMod.registerForRfcTrapEvents()) fail("the registration with the event manager");
  cairn::trapMod.followConfiguration();
  if (cairn::trapMod.runState() != cairn::trapd::kSending) fail("the socket");
  for (;;) cairn::trapMod.mainLoopPass(dispatcher);
}

// The bare observer: the same registration and window, each event counted,
// each probe sent back as it comes.
void bare_bench_main(int, char**) {
  ose::SIGNAL* reg = ose::alloc(REG_BYTES, EVT_MGR_REG_OBS);
  std::memset(reinterpret_cast<uint8_t*>(reg) + 4, 0, REG_BYTES - 4);
  ose::put32(reg, REG_OFF_KEY, kLinkDown);
  ose::put32(reg, REG_OFF_WINDOW, kWindow);
  ose::send(&reg, event_manager());
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (number == EVT_MGR_FC) {
      ose::send(&sig, ose::sender(&sig));
      continue;
    }
    if (number == EVT_MGR_EVENT) g_tally->one();
    ose::free_buf(&sig);
  }
}

}  // namespace

constexpr uint32_t kTrapAt = loadmod::VAZI_ANCHOR_ADDRESS + 0x60, kBareAt = loadmod::VAZI_ANCHOR_ADDRESS + 0x90;
VAZI_POCDEF(trap_bench_main, kTrapAt, "trap", "1.0", 0, trap_bench_main, 12288, 20, 0, 16384,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p:%s.%r");
VAZI_POCDEF(bare_bench_main, kBareAt, "bareObserver", "1.0", 0, bare_bench_main, 12288, 20, 0, 16384,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p:%s.%r");

namespace {

// One benchmark: the event manager's module, the stand-in and the observer
// `start` makes; each iteration one round of kBatch events raised and all
// taken.
void rounds(benchmark::State& state, const char* observer) {
  BedrockRig rig;
  const int status = rig.run(
      [&] {
        rig.load({{"evtMgr_main", kEvtMgrAt, "evtMgr", "2.0", 2097152},
                  {"trap_bench_main", kTrapAt, "trap", "1.0", 16384},
                  {"bare_bench_main", kBareAt, "bareObserver", "1.0", 16384}});
        if (!rig.start("evtMgr")) fail("the event manager");
        kosInetApi::test::start_kslsock();
        Tally tally;
        tally.raiser = ose::current_process();
        g_tally = &tally;
        if (!rig.start(observer)) fail("the observer");
        // Registered: a first round that arrives.
        for (bool warm = false; !warm;) {
          tally.taken = 0;
          tally.target = 1;
          ose::SIGNAL* one = link_down();
          ose::send(&one, event_manager());
          ose::SIGSELECT caught[] = {1, kCaughtUp};
          ose::SIGNAL* done = ose::receive_w_tmo(200, caught);
          warm = done != nullptr;
          if (done) ose::free_buf(&done);
        }
        for (auto _ : state) {
          tally.taken = 0;
          tally.target = kBatch;
          for (int i = 0; i < kBatch; ++i) {
            ose::SIGNAL* sig = link_down();
            ose::send(&sig, event_manager());
          }
          ose::SIGSELECT caught[] = {1, kCaughtUp};
          ose::SIGNAL* done = ose::receive_w_tmo(10000, caught);
          if (!done) {
            state.SkipWithError("events lost");
            break;
          }
          ose::free_buf(&done);
        }
        state.SetItemsProcessed(state.iterations() * kBatch);
      },
      5, false);
  if (status != 0) state.SkipWithError("the kernel failed");
}

void BM_EventsToTheNotificationProcess(benchmark::State& state) { rounds(state, "trap"); }
void BM_EventsToABareObserver(benchmark::State& state) { rounds(state, "bareObserver"); }

BENCHMARK(BM_EventsToTheNotificationProcess)->Repetitions(5)->MinTime(0.5);
BENCHMARK(BM_EventsToABareObserver)->Repetitions(5)->MinTime(0.5);

const bool reported = [] {
  bench::report_ratio("events per second, notification process / bare observer", "BM_EventsToABareObserver",
                      "BM_EventsToTheNotificationProcess");
  return true;
}();

}  // namespace
}  // namespace evtMgr::test
