// A capture of 64 MiB of the slice's model memory through a VI (four reads
// in flight, zero words left out) into the gzip sink and on to the console
// or the flash section, beside `gzip -1` of the same bytes from a file.
//
// The memory holds what a DLE holds after use: runs of data between runs
// of zero words.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <type_traits>

#include "bench_main.h"
#include "function_card.h"
#include "duza/system/c14dump.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

namespace {

constexpr size_t kBytes = size_t(64) << 20;
constexpr duza::Subscr kSubscr = 5;

class BenchVi : public duza::C14Vi {
 public:
  using C14Vi::C14Vi;
};

void fill(uint8_t* memory) {
  uint32_t seed = 141;
  for (size_t i = 0; i < kBytes; i += 4) {
    seed = seed * 1103515245 + 12345;
    const bool zero = (i >> 14) % 3 == 1 || (seed >> 28) < 4;
    ose::put32(memory, i, zero ? 0 : uint32_t(i & 0xFFFF0000) | (seed >> 16));
  }
}

std::string g_root;
std::string g_file;  // the same bytes for gzip

void quiet(duza::duzaOstringstream& stream) { stream.clear(); }

// Runs `body` with a VI loaded on a model of 64 MiB of DLE memory, in a
// process of card 2 (whose "main" tells the slot).
template <class F>
void with_vi(F body) {
  ose::KernelConfig config;
  config.root = g_root;
  config.virtual_clock = false;
  config.module_slot = bench::kFunctionCardSlot;
  config.system_name = "bench";
  ose::run(config, "bench", [&] {
    duza::C14ReportHandlers previous = duza::c14SetReportHandlers({quiet, quiet, quiet});
    static const duza::C14ViProvider provider{.registerMem = [](uint32_t, const void* address, uint32_t bytes) {
      duza::C14Sys::dmaRegister(kSubscr, ose::toWord32(address), bytes);
    }};
    duza::c14ViSetProvider(&provider);
    hw::c14::C14Model* model = hw::c14::c14_create({9, 2, kBytes});
    duza::C14Sys::attach(model);
    fill(hw::c14::c14_dle_memory(model));
    const ose::PROCESS block = bench::start_function_card(g_root);
    constexpr ose::SIGSELECT kDone = 0x7E71;
    const ose::PROCESS waiter = ose::current_process();
    ose::PROCESS runner = ose::create_process(
        ose::OS_PRI_PROC, "capture",
        [&] {
          constexpr uint32_t kRing = 256;
          const size_t regionBytes = 4096 + 64 * kRing;
          auto* region = static_cast<uint8_t*>(ose::arena::alloc_pages(regionBytes));
          std::memset(region, 0, regionBytes);
          auto* vi = new BenchVi(new (region) duza::C14ViRecord{});
          uint8_t* ring = region + 4096;
          uint8_t* regs = hw::c14::c14_map(model, hw::c14::kCmpVi + 32, 32);
          ose::put32(regs, 0, 8u << 20 | 1u << 9 | kSubscr);
          ose::put32(regs, 24, ose::toWord32(ring));
          ose::put32(regs, 28, ose::toWord32(&vi->respFill));
          duza::Address window = hw::c14::kViWindows + hw::c14::kViWindowBytes;
          vi->providerLoad(kSubscr, 1, hw::c14::c14_map(duza::C14Sys::model(), uint32_t(window), 4096), window, ring,
                           kRing, 0, 1);
          body(vi);
          delete vi;
          ose::arena::free_pages(region, regionBytes);
          ose::SIGNAL* done = ose::alloc(4, kDone);
          ose::send(&done, waiter);
          ose::stop(ose::current_process());
        },
        0, 16, 0, block, nullptr, 0, 0);
    ose::start(runner);
    const ose::SIGSELECT sel[] = {1, kDone};
    ose::SIGNAL* done = ose::receive(sel);
    ose::free_buf(&done);
    duza::C14Sys::attach(nullptr);
    hw::c14::c14_destroy(model);
    duza::c14ViSetProvider(nullptr);
    duza::c14SetReportHandlers(previous);
  });
}

template <class Sink>
void capture(benchmark::State& state) {
  with_vi([&](duza::C14Vi* vi) {
    for (auto _ : state) {
      Sink sink;
      duza::C14DumpZlib zlib(&sink);
      duza::C14DumpReadVi reader(vi, &zlib, 0);
      reader.memDump(duza::Address(0x20) << 32, uint32_t(kBytes));
      reader.close();
    }
  });
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
  // What the last capture left in the flash section (the section holds
  // at most its own size).
  if constexpr (std::is_same_v<Sink, duza::C14DumpFlash>) {
    std::error_code none;
    const auto kept = std::filesystem::file_size(g_root + "/dump/section8", none);
    state.counters["flash_bytes"] = double(none ? 0 : kept);
  }
}

struct Console : duza::C14DumpBase {
  Console() : C14DumpBase("logs/capture_dump.dat.gz") {}
};

void BM_CaptureToGzipConsole(benchmark::State& state) { capture<Console>(state); }
BENCHMARK(BM_CaptureToGzipConsole)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

void BM_CaptureToGzipFlash(benchmark::State& state) { capture<duza::C14DumpFlash>(state); }
BENCHMARK(BM_CaptureToGzipFlash)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

// The baseline: the plain compressor over the same bytes, from a file.
void BM_Gzip1OfTheSameBytes(benchmark::State& state) {
  for (auto _ : state) {
    if (std::system(("gzip -1 -c " + g_file + " > /dev/null").c_str()) != 0) state.SkipWithError("gzip failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Gzip1OfTheSameBytes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

const bool kSetUp = [] {
  char dir[] = "/tmp/c14-dump-bench-XXXXXX";
  g_root = mkdtemp(dir);
  std::filesystem::create_directories(g_root + "/ftl0");
  g_file = g_root + "/memory.bin";
  std::vector<uint8_t> memory(kBytes);
  fill(memory.data());
  std::ofstream(g_file, std::ios::binary).write(reinterpret_cast<const char*>(memory.data()), long(kBytes));
  std::atexit([] { std::filesystem::remove_all(g_root); });
  // Time per capture over time per gzip: below 2 meets the goal of half
  // gzip's rate.
  bench::report_ratio("a capture to the gzip console sink against gzip -1 of the same bytes", "BM_CaptureToGzipConsole",
                      "BM_Gzip1OfTheSameBytes");
  bench::report_ratio("a capture to the gzip flash sink against gzip -1 of the same bytes", "BM_CaptureToGzipFlash",
                      "BM_Gzip1OfTheSameBytes");
  return true;
}();

}  // namespace
