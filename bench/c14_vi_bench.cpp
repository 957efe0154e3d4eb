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
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>

#include "bench_main.h"
#include "duza/system/c14vi.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

namespace {

// A VI over the record in its region, as the provider holds one (the bench
// destroys it; an owner cannot).
class BenchVi : public duza::C14Vi {
 public:
  using C14Vi::C14Vi;
};

void released(duza::C14Vi* vi, void*, duza::C14RespWrap* resp, void*) { vi->respDestroy(resp); }

// Runs `body` with a VI loaded on the model, as the provider loads one.
template <class F>
void with_vi(F body, bool sliceThread = false) {
  char dir[] = "/tmp/c14-vi-bench-XXXXXX";
  std::string root = mkdtemp(dir);
  std::filesystem::create_directories(root + "/ftl0");
  ose::KernelConfig config;
  config.root = root;
  config.virtual_clock = true;
  ose::run(config, "bench", [&] {
    hw::c14::C14Model* model = hw::c14::c14_create({9, 2, 1 << 16});
    duza::C14Sys::attach(model);
    auto* region = static_cast<uint8_t*>(ose::arena::alloc_pages(4096 + 64 * 64));
    std::memset(region, 0, 4096 + 64 * 64);
    auto* vi = new BenchVi(new (region) duza::C14ViRecord{});
    uint8_t* ring = region + 4096;
    uint8_t* regs = hw::c14::c14_map(model, hw::c14::kCmpVi + 32, 32);
    ose::put32(regs, 0, 6u << 20 | 1u << 9 | 5);
    ose::put32(regs, 24, ose::toWord32(ring));
    ose::put32(regs, 28, ose::toWord32(&vi->respFill));
    duza::Address window = hw::c14::kViWindows + hw::c14::kViWindowBytes;
    vi->providerLoad(5, 1, static_cast<uint8_t*>(duza::C14Sys::mapIOPage(5, window, 4096)), window, ring, 64, 0, 1);
    hw::c14::C14Server* server = sliceThread ? hw::c14::c14_serve(model) : nullptr;
    body(vi);
    hw::c14::c14_serve_stop(server);
    delete vi;
    ose::arena::free_pages(region, 4096 + 64 * 64);
    duza::C14Sys::attach(nullptr);
    hw::c14::c14_destroy(model);
  });
  std::filesystem::remove_all(root);
}

// Commands each waited for and served to its callback: acknowledged
// WriteMemZero commands, which the ringer serves, or with the slice's thread
// barriers, which are the thread's.
void round_trips(benchmark::State& state, bool sliceThread) {
  with_vi(
      [&](duza::C14Vi* vi) {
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
      sliceThread);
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
