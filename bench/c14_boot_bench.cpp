// The complex's three boot phases (Cmp without a VI, then Mem and Base over
// the provider's VI) on the default profile's model, served by its own
// thread as the box serves it, with the control point's settings (the
// model's sessions, the card's SSL contexts, 4,194,304 SMM streams), each
// repetition on a fresh model and complex object; beside memset of the same
// chip memories in the arena (every DRAM the boot clears, through one
// buffer) and the free-buffer stacks it fills written entry by entry;
// interleaved in one run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "appmgr/ddal_server.h"
#include "appmgr/signals/ddal_signals.h"
#include "bench_main.h"
#include "board/c14_slice.h"
#include "board/devices.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14vi.h"
#include "duza/system/c14viprov.h"
#include "c14_bringup_kernel.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace {

constexpr duza::Subscr kSubscr = 0;
constexpr uint32_t kVinum = 1;
constexpr uint32_t kRingSize = 64;
constexpr uint32_t kSliceSslContexts = 4096;  // what the card's control point gives the SRP
constexpr uint32_t kControlPointStreams = 0x400000;
constexpr size_t kMemsetChunk = size_t{64} << 20;

// What one boot cleared and filled: the bytes of the DRAMs the chips'
// controllers cleared and the entries of each free-buffer stack.
struct Work {
  uint64_t cleared = 0;
  uint32_t stacks[6] = {};
  bool good = false;
};

// Runs `body` in the card's C14M.2 with the board's NMI driver on the
// "c14cmp" device as the control point opens it.
template <class F>
void in_kernel(F body) {
  c14_bench::in_c14m("/tmp/c14-boot-bench-XXXXXX", [&] {
    board::install_rootbios();
    appmgr::start_ddal();
    kos::DdalClient* client = nullptr;
    kos::DdalHandle* device = nullptr;
    char* name = nullptr;
    const bool driver =
        kos::ddal_sync_init(&client) == kos::DDAL_SUCCESS &&
        kos::ddal_sync_query(client, appmgr::DDAL_QUERY_DEVICE, "C14CMP", "", &name) == kos::DDAL_SUCCESS &&
        kos::ddal_sync_open(client, name, "", &device) == kos::DDAL_SUCCESS;
    if (name != nullptr) loadmod::free(name);
    body(driver ? client : nullptr, device);
  });
}

// The provider's VI on the model: its record and ring in the arena, its
// CmpVi block written as the provider writes it.
class BootVi : public duza::C14Vi {
 public:
  using C14Vi::C14Vi;
};
constexpr size_t kRegionBytes = 4096 + kRingSize * duza::C14Vi::kRecordBytes;

BootVi* loadVi(hw::c14::C14Model* model, uint8_t* region) {
  std::memset(region, 0, kRegionBytes);
  auto* vi = new BootVi(new (region) duza::C14ViRecord{});
  uint8_t* ring = region + 4096;
  uint8_t* regs = hw::c14::c14_map(model, hw::c14::kCmpVi + 32 * kVinum, 32);
  ose::put32(regs, 0, 6u << 20 | 1u << 9 | kSubscr);
  ose::put32(regs, 24, ose::toWord32(ring));
  ose::put32(regs, 28, ose::toWord32(&vi->respFill));
  const duza::Address window = hw::c14::kViWindows + duza::Address(kVinum) * hw::c14::kViWindowBytes;
  vi->providerLoad(kSubscr, kVinum, hw::c14::c14_map(model, uint32_t(window), hw::c14::kViWindowBytes), window, ring,
                   kRingSize, 0, 1);
  return vi;
}

// The VI's DMA from the boot's arena buffers is granted, as the provider
// grants it.
const duza::C14ViProvider kGranting{.registerMem = [](uint32_t, const void* address, uint32_t bytes) {
  duza::C14Sys::dmaRegister(kSubscr, ose::toWord32(address), bytes);
}};

// One boot of the three phases on a new model; what it did.
Work bootOnce(benchmark::State* state, kos::DdalClient* client, kos::DdalHandle* device, uint8_t* region) {
  const auto pause = [&] {
    if (state != nullptr) state->PauseTiming();
  };
  const auto resume = [&] {
    if (state != nullptr) state->ResumeTiming();
  };
  pause();
  hw::c14::C14Model* model = hw::c14::c14_create(board::kCardC14);
  Work work;
  if (model == nullptr) return work;
  duza::C14Sys::attach(model);
  hw::c14::c14_set_card_model(model);
  hw::c14::C14Server* server = hw::c14::c14_serve(model);
  duza::C14Boot::c14 = {};
  duza::C14Boot::s_calls = {};
  duza::C14BootCap::s_numLargeMemsLeft = duza::C14BootCap::kNumLargeMems;
  duza::C14ViProv::reset();
  duza::C14Cfg::c14 = duza::C14Cfg();
  duza::C14Cfg& cfg = duza::C14Cfg::c14;
  cfg.setDevice(client, device);
  cfg.numSessions = hw::c14::c14_session_capacity(model);
  cfg.srp.hsmContexts = kSliceSslContexts;
  cfg.smm.smmKStreams = kControlPointStreams;
  c14_bench::g_errors = 0;
  duza::C14Acc pciOnly(duza::C14Acc::kNoVi);
  resume();
  duza::C14Boot::bootCmp(&pciOnly);
  pause();
  // Phase Cmp cleared the VI table: the provider's VI opens after it.
  BootVi* vi = loadVi(model, region);
  duza::C14Acc onVi(vi);
  resume();
  duza::C14Boot::bootMem(&onVi);
  duza::C14Boot::bootBase(&onVi);
  pause();
  const duza::C14BootC14& c14 = duza::C14Boot::c14;
  work.good = c14_bench::g_errors == 0 && c14.phasesDone == 7 && cfg.smm.pageCount != 0 && c14.cmp.region.has_value();
  if (work.good) {
    work.cleared = cfg.dle.dmc.memSize() + cfg.tte.dmc.memSize() + cfg.smm.memSize + c14.cmp.region->size();
    const uint32_t stacks[] = {c14.cmp.flightEntries,    cfg.tte.bm.numBuffers,    cfg.srp.bm[0].numBuffers,
                               cfg.srp.bm[1].numBuffers, cfg.smm.bm[0].numBuffers, cfg.smm.bm[1].numBuffers};
    std::copy(std::begin(stacks), std::end(stacks), work.stacks);
  }
  delete vi;
  cfg.setDevice(nullptr, nullptr);
  hw::c14::c14_serve_stop(server);
  hw::c14::c14_set_card_model(nullptr);
  duza::C14Sys::attach(nullptr);
  hw::c14::c14_destroy(model);
  resume();
  return work;
}

void BM_ThreePhasesOnTheModel(benchmark::State& state) {
  bool good = true;
  in_kernel([&](kos::DdalClient* client, kos::DdalHandle* device) {
    good = client != nullptr;
    duza::C14Boot::s_debug = 0;
    const duza::C14ViProvider* previous = duza::c14ViSetProvider(&kGranting);
    auto* region = static_cast<uint8_t*>(ose::arena::alloc_pages(kRegionBytes));
    for (auto _ : state) {
      if (!good) break;
      good = bootOnce(&state, client, device, region).good;
    }
    ose::arena::free_pages(region, kRegionBytes);
    duza::c14ViSetProvider(previous);
  });
  if (!good) state.SkipWithError("the boot failed on the model");
}
BENCHMARK(BM_ThreePhasesOnTheModel)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The same memories by hand: what one boot cleared, zeroed through a 64 MB
// buffer, and each stack it filled written entry by entry.
void BM_BareMemsetOfTheChipMemories(benchmark::State& state) {
  bool good = true;
  in_kernel([&](kos::DdalClient* client, kos::DdalHandle* device) {
    const duza::C14ViProvider* previous = duza::c14ViSetProvider(&kGranting);
    auto* region = static_cast<uint8_t*>(ose::arena::alloc_pages(kRegionBytes));
    duza::C14Boot::s_debug = 0;
    const Work work = bootOnce(nullptr, client, device, region);
    ose::arena::free_pages(region, kRegionBytes);
    duza::c14ViSetProvider(previous);
    const uint32_t largest = *std::max_element(std::begin(work.stacks), std::end(work.stacks));
    auto* zeroed = static_cast<uint8_t*>(ose::arena::alloc_pages(kMemsetChunk));
    auto* stack = static_cast<uint32_t*>(ose::arena::alloc_pages(size_t(largest) * 4 + 4));
    good = work.good && zeroed != nullptr && stack != nullptr;
    for (auto _ : state) {
      if (!good) break;
      for (uint64_t left = work.cleared; left != 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, kMemsetChunk));
        std::memset(zeroed, 0, n);
        benchmark::DoNotOptimize(zeroed);
        left -= n;
      }
      for (const uint32_t entries : work.stacks) {
        for (uint32_t i = 0; i < entries; ++i) stack[i] = __builtin_bswap32(1 + i);
        benchmark::DoNotOptimize(stack);
      }
    }
    if (zeroed != nullptr) ose::arena::free_pages(zeroed, kMemsetChunk);
    if (stack != nullptr) ose::arena::free_pages(stack, size_t(largest) * 4 + 4);
  });
  if (!good) state.SkipWithError("no arena memory, or the sizing boot failed");
}
BENCHMARK(BM_BareMemsetOfTheChipMemories)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

const bool kRatios = [] {
  bench::report_ratio(
      "the complex's three boot phases on the default profile's model against memset of the chip memories they "
      "clear and the stacks they fill",
      "BM_ThreePhasesOnTheModel", "BM_BareMemsetOfTheChipMemories");
  return true;
}();

}  // namespace
