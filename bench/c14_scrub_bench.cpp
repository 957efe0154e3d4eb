// The stream memory manager's scrub of one subscriber holding the first
// 10,000 stream ids, through a VI and the slice's model served by its own
// thread, beside as many bare ModStreamCmds sent on the same VI: what the
// scrub adds is its reads of the subscriber's count between its batches of
// 256 commands (and the ids of the last batch past the 10,000). Interleaved
// in one run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "bench_main.h"
#include "c14_model_vi.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace {

constexpr duza::Subscr kSubscr = 5;  // the bench VI's
constexpr uint32_t kIds = 10000;
constexpr uint32_t kStreams = 0x4000;
constexpr uint64_t kTable = hw::c14::kSmmMemory + 0x200000;
constexpr uint64_t kStreamTableBase = 0x4000000018;
constexpr uint64_t kStreamConfig = 0x400000001C;
constexpr uint64_t kGrandUse = hw::c14::kSmmStreamHandler + 0x18;
constexpr uint64_t kClassUse = hw::c14::kSmmStreamHandler + 0xC0000 + 16 * kSubscr;

uint32_t reg(hw::c14::C14Model* model, uint64_t address) {
  return ose::get32(hw::c14::c14_register(model, address, 4), 0);
}
void setReg(hw::c14::C14Model* model, uint64_t address, uint32_t value) {
  ose::put32(hw::c14::c14_register(model, address, 4), 0, value);
}

// The stream table where the boot puts it, the first kIds ids open for the
// subscriber (one user each) and counted by the stream-id manager.
bool plant(hw::c14::C14Model* model) {
  duza::C14Cfg::c14.smm.smmKStreams = kStreams;
  duza::C14Cfg::c14.smm.streamTableBase = kTable;
  setReg(model, kStreamTableBase, uint32_t((kTable - hw::c14::kSmmMemory) >> 13));
  setReg(model, kStreamConfig, kStreams);
  static uint8_t entries[kIds * 32];
  for (uint32_t id = 0; id < kIds; ++id) ose::put32(entries, 32 * id + 8, kSubscr << 22 | 1u << 1);
  setReg(model, kGrandUse, kIds);
  setReg(model, kClassUse, kIds);
  return hw::c14::c14_write_paged_memory(model, kTable, entries, sizeof entries);
}

// The commands' work is done once the manager counts none of the ids;
// false when that takes more than ten seconds.
bool released(hw::c14::C14Model* model) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (reg(model, kClassUse) != 0)
    if (std::chrono::steady_clock::now() > deadline) return false;
  return true;
}

void scrubs(benchmark::State& state, bool bare) {
  bool good = true;
  bench::with_vi(
      [&](duza::C14Vi* vi, hw::c14::C14Model* model) {
        duza::C14Boot::s_debug = 0;
        duza::C14Acc acc(vi);
        acc.setDirect(true);  // as the complex's scrub runs
        uint8_t msg[20] = {};
        ose::put32(msg, 0, 4u << 28 | 23u << 21 | 1u << 20 | 1u << 9 | 1u << 8);  // ClrXtndr, ClrUsers, NoAck
        for (auto _ : state) {
          state.PauseTiming();
          good = good && plant(model);
          state.ResumeTiming();
          if (bare) {
            for (uint32_t id = 0; id < kIds; ++id) {
              ose::put32(msg, 8, kSubscr << 24 | id);
              vi->cmdSendGuts(msg, sizeof msg, nullptr, nullptr, nullptr, 0, 0, nullptr);
            }
          } else {
            duza::C14Boot::c14.smm.scrubClean(&acc, kSubscr);
          }
          good = good && released(model);
        }
        good = good && reg(model, kGrandUse) == 0;
      },
      {.sliceThread = true});
  if (!good) state.SkipWithError("the stream ids were not all released");
  state.SetItemsProcessed(int64_t(state.iterations()) * kIds);
}

void BM_C14SmmScrubOfTenThousandIds(benchmark::State& state) { scrubs(state, false); }
BENCHMARK(BM_C14SmmScrubOfTenThousandIds)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_BareModStreamCmds(benchmark::State& state) { scrubs(state, true); }
BENCHMARK(BM_BareModStreamCmds)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

const bool kRatios = [] {
  bench::report_ratio("the SMM's scrub of 10,000 stream ids against as many bare ModStreamCmds on one VI",
                      "BM_C14SmmScrubOfTenThousandIds", "BM_BareModStreamCmds");
  return true;
}();

}  // namespace
