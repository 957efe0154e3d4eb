// A command submitted through a VI and its return served to the command's
// callback, through the slice's model, beside a bare eventfd ping-pong
// between two threads.
//
// The model serves a memory command in the thread that rings it (no
// hand-over between threads), and any other command, a barrier here, in the
// slice's own thread when one runs (one hand-over there, the VI polling its
// ring for the way back); the baseline is what one hand-over there and back
// costs.

#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "bench_main.h"
#include "c14_model_vi.h"
#include "duza/system/c14vi.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace {

using bench::with_vi;

void released(duza::C14Vi* vi, void*, duza::C14RespWrap* resp, void*) { vi->respDestroy(resp); }

// Commands each waited for and served to its callback: acknowledged
// WriteMemZero commands, which the ringer serves, or with the slice's thread
// barriers, which are the thread's.
void round_trips(benchmark::State& state, bool sliceThread) {
  with_vi(
      [&](duza::C14Vi* vi, hw::c14::C14Model*) {
        uint8_t msg[16];
        ose::put32(msg, 0, 2u << 28 | (sliceThread ? 20u : 67u) << 21 | (sliceThread ? 0 : 4));
        ose::put32(msg, 4, 0);
        ose::put32(msg, 8, 5u << 24 | 0x20);
        ose::put32(msg, 12, 0x100);  // a WriteMemZero's address (a barrier has three words)
        const uint32_t bytes = sliceThread ? 12 : 16;
        for (auto _ : state) {
          vi->cmdSendGuts(msg, bytes, released, nullptr, nullptr, 0, 0, nullptr);
          while (!vi->respCall()) {
          }
        }
      },
      {.sliceThread = sliceThread});
}

void BM_C14ViCommandRoundTrip(benchmark::State& state) { round_trips(state, false); }
BENCHMARK(BM_C14ViCommandRoundTrip)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_C14ViCommandRoundTripSliceThread(benchmark::State& state) { round_trips(state, true); }
BENCHMARK(BM_C14ViCommandRoundTripSliceThread)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareEventfdPingPong(benchmark::State& state) {
  int there = eventfd(0, 0);
  int back = eventfd(0, 0);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    uint64_t v;
    while (::read(there, &v, sizeof v) == sizeof v && !stop) {
      uint64_t one = 1;
      if (::write(back, &one, sizeof one) != sizeof one) break;
    }
  });
  for (auto _ : state) {
    uint64_t one = 1, v;
    if (::write(there, &one, sizeof one) != sizeof one || ::read(back, &v, sizeof v) != sizeof v) break;
  }
  stop = true;
  uint64_t one = 1;
  if (::write(there, &one, sizeof one) != sizeof one) stop = true;
  echo.join();
  ::close(there);
  ::close(back);
}
BENCHMARK(BM_BareEventfdPingPong)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a command and its return through the VI and the model against a bare eventfd ping-pong",
                      "BM_C14ViCommandRoundTrip", "BM_BareEventfdPingPong");
  bench::report_ratio("the same with the model in the slice's thread against the bare ping-pong",
                      "BM_C14ViCommandRoundTripSliceThread", "BM_BareEventfdPingPong");
  return true;
}();

}  // namespace
