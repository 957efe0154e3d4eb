// The OS layer's costs: a signal round trip between two processes of one
// module beside a bare fiber round trip, and signal allocation.

#include <benchmark/benchmark.h>
#include <boost/context/detail/fcontext.hpp>

#include <memory>

#include "bench_main.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace {

namespace bctx = boost::context::detail;

constexpr ose::SIGSELECT kPing = 0x100;

// Runs `body` as a process of a fresh kernel.
template <class F>
void in_kernel(F body) {
  ose::KernelConfig config;
  config.name = "bench";
  // The inner lambda holds `body` by reference, which is valid until in_kernel returns.
  ose::run(config, "bench", [&] { body(); });
}

void BM_SignalRoundTrip(benchmark::State& state) {
  in_kernel([&] {
    // A leading 0 selects every signal. It is static so that the echo process's lambda can use it
    // without a capture.
    static const ose::SIGSELECT any[] = {0};
    ose::PROCESS echo = ose::create_process(
        ose::OS_PRI_PROC, "echo",
        [] {
          for (;;) {
            ose::SIGNAL* sig = ose::receive(any);
            // Returns the same buffer, so a round trip costs one allocation, two sends and one
            // free. The sender is read before send gives the buffer away.
            ose::send(&sig, ose::sender(&sig));
          }
        },
        0, 16, 0, 0, nullptr, 0, 0);
    ose::start(echo);
    for (auto _ : state) {
      ose::SIGNAL* sig = ose::alloc(32, kPing);
      ose::send(&sig, echo);
      sig = ose::receive(any);
      ose::free_buf(&sig);
    }
    // The echo process loops for ever, so it has to be ended from here.
    ose::kill_proc(echo);
  });
}
BENCHMARK(BM_SignalRoundTrip)->Repetitions(9)->ReportAggregatesOnly(true);

// Two bare fibers handing the processor back and forth.
struct BareFibers {
  bctx::fcontext_t other = nullptr;
  std::unique_ptr<char[]> stack{new char[64 * 1024]};
};

void bare_echo(bctx::transfer_t t) {
  // Each jump yields a new context for the other side, and the old one must not be resumed again.
  // The loop never ends because a fiber's entry function must not return.
  for (;;) t = bctx::jump_fcontext(t.fctx, nullptr);
}

void BM_BareFiberRoundTrip(benchmark::State& state) {
  BareFibers f;
  // make_fcontext wants the top of the stack, as it grows downwards, hence the added 64 KiB.
  f.other = bctx::make_fcontext(f.stack.get() + 64 * 1024, 64 * 1024, bare_echo);
  for (auto _ : state) {
    bctx::transfer_t t = bctx::jump_fcontext(f.other, nullptr);
    f.other = t.fctx;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareFiberRoundTrip)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_SignalAllocFree(benchmark::State& state) {
  in_kernel([&] {
    for (auto _ : state) {
      ose::SIGNAL* sig = ose::alloc(64, kPing);
      benchmark::DoNotOptimize(sig);
      // Freeing in every iteration keeps one buffer in use however long the benchmark runs.
      ose::free_buf(&sig);
    }
  });
}
BENCHMARK(BM_SignalAllocFree)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("signal round trip against a bare fiber round trip", "BM_SignalRoundTrip",
                      "BM_BareFiberRoundTrip");
  return true;
}();

}  // namespace
