// The fast path's main loop: a signal dispatched to an empty handler and a
// VI response served to an empty callback, each beside a bare signal round
// trip through the kernel (send to oneself, receive, free).

#include <benchmark/benchmark.h>

#include <new>

#include "bench_main.h"
#include "duza/fastpath/fp_main.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"
#include "utils/platinfo.h"

namespace {

constexpr ose::SIGSELECT kPing = 0x7101;

// Runs `body` on a card with its platform process (the short timers read
// the time base's rate from it), in the kernel the module tests use.
template <class F>
void in_kernel(F body) {
  loadmod::test::in_module([&] { body(); }, true);
}

// A VI whose responses are only counted: respCall hands each to an empty
// callback that releases its slot.
class CountingVi : public duza::C14Vi {
 public:
  void eventSetAllCallbacks(duza::C14RespCallback, void*) override {}
  void eventSetCallback(uint32_t, duza::C14RespCallback, void*) override {}
  uint32_t registerMem(const void*, uint32_t) override { return 0; }
  int cmdSendGuts(const uint8_t*, uint32_t, duza::C14RespCallback, void*, const void*, uint32_t, uint32_t,
                  void*) override {
    return 0;
  }
  bool respCall() override {
    respRelease();
    return true;
  }
  void respDestroy(const duza::C14RespWrap*) override { respShared = ++respConsumed; }
  bool closeDrain() override { return false; }
  void close() override {}
};

int empty_handler(ose::SIGNAL* sig, uint32_t) {
  ose::free_buf(&sig);
  return 1;
}

// A global data with the counting VI and one dispatch row, in the arena.
struct Loop {
  CountingVi vi;
  duza::fp_GlobalData* gd = new (ose::arena::alloc_pages(sizeof(duza::fp_GlobalData))) duza::fp_GlobalData();
  duza::fp_LoopState state;

  Loop() {
    static const utils::dispatch_map_s rows[] = {{kPing, empty_handler}};
    gd->vi = &vi;
    gd->runSlice = 1000000;
    utils::dispatch_Init(&gd->dispatcher);
    uint32_t id = 0;
    utils::dispatch_Register(gd->dispatcher, rows, 1, &id, ose::toWord32(gd));
    state.lastYield = utils::gettbr();
  }
  ~Loop() {
    utils::dispatch_Cleanup(gd->dispatcher);
    gd->~fp_GlobalData();
    ose::arena::free_pages(gd, sizeof(duza::fp_GlobalData));
  }
};

void send_self() {
  ose::SIGNAL* sig = ose::alloc(32, kPing);
  ose::send(&sig, ose::current_process());
}

void BM_FpLoopSignalDispatched(benchmark::State& state) {
  in_kernel([&] {
    Loop loop;
    for (auto _ : state) {
      send_self();
      duza::fp_RunOnce(loop.gd, loop.state);  // nothing pending: the receive takes it
      duza::fp_RunOnce(loop.gd, loop.state);  // dispatched to the empty handler
    }
  });
}
BENCHMARK(BM_FpLoopSignalDispatched)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_FpLoopViResponseServed(benchmark::State& state) {
  in_kernel([&] {
    Loop loop;
    for (auto _ : state) {
      ++loop.vi.respFill;
      duza::fp_RunOnce(loop.gd, loop.state);
    }
  });
}
BENCHMARK(BM_FpLoopViResponseServed)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareSignalRoundTrip(benchmark::State& state) {
  in_kernel([&] {
    static const ose::SIGSELECT any[] = {0};
    for (auto _ : state) {
      send_self();
      ose::SIGNAL* sig = ose::receive(any);
      ose::free_buf(&sig);
    }
  });
}
BENCHMARK(BM_BareSignalRoundTrip)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a signal through the fast path's loop against a bare round trip", "BM_FpLoopSignalDispatched",
                      "BM_BareSignalRoundTrip");
  bench::report_ratio("a VI response through the fast path's loop against a bare round trip",
                      "BM_FpLoopViResponseServed", "BM_BareSignalRoundTrip");
  return true;
}();

}  // namespace
