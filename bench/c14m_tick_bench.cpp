// One statistics tick of the control point's nine components on the slice's
// model, as the stat-poll timer runs it (the previous poll's accounting,
// then each component's tick; the status component reads the board's five
// status bytes), the poll reads it starts awaited until the model has
// answered the last; against the bare way: c14_readInChunks of the same
// five bytes on the provider's VI, answered by the model and taken by the
// poll's own response function.
//
// helm's C14M is up on a card of platform 8 (the status bytes are read
// there) with the slice's thread serving the model, on the real clock; the
// benchmark's process on the card takes the provider VI's responses itself
// (processes of one module never run at once, so C14M takes none
// meanwhile).

#include <benchmark/benchmark.h>

#include <iterator>
#include <string>

#include "bench_main.h"
#include "c14m_on_card.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_c14status.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14viprov.h"
#include "hw/api/c14sys.h"
#include "ose/arena.h"

namespace {

using duza::c14m::C14StatusTable;

// The status bytes the status component's tick reads.
constexpr uint32_t kStatusBytes[] = {C14StatusTable::kC14Status, C14StatusTable::kTteStatus, C14StatusTable::kDleStatus,
                                     C14StatusTable::kSmmStatus, C14StatusTable::kSrpStatus};
constexpr uint32_t kBufferBytes = 4096;

void BM_C14mStatTick(benchmark::State& state) {
  c14m_bench::onCard({.platform = 8}, [&] {
    if (!c14m_bench::up(state)) return;
    duza::c14m::C14MgrFrameWork& framework = duza::c14m::c14mprocGlobalData.mainLoop;
    for (auto _ : state) {
      framework.c14mgr_appTimerTick();
      if (!c14m_bench::answered()) {
        state.SkipWithError("the tick's reads were not answered");
        break;
      }
    }
    if (!duza::c14m::lastStatPollCompleted) state.SkipWithError("a tick found its previous poll unfinished");
  });
}
BENCHMARK(BM_C14mStatTick)->Repetitions(9)->ReportAggregatesOnly(true);

// The status bytes as the tick reads them, directly.
uint8_t direct(size_t i) {
  uint8_t byte = 0;
  duza::C14Sys::directRead(kStatusBytes[i], &byte, 1);
  return byte;
}

void BM_BareReadInChunks(benchmark::State& state) {
  c14m_bench::onCard({.platform = 8}, [&] {
    if (!c14m_bench::up(state)) return;
    auto* buffer = static_cast<uint8_t*>(ose::arena::alloc_pages(kBufferBytes));
    // Each byte's place holds another value until a read brings it.
    for (size_t i = 0; i < std::size(kStatusBytes); ++i) buffer[i] = uint8_t(~direct(i));
    // The provider's registration of the buffer for the VI's DMA (without
    // its check that the caller owns the VI, which only C14M passes).
    const auto address = duza::Address(int64_t(int32_t(ose::toWord32(buffer))));
    if (duza::C14Sys::dmaRegister(duza::C14ViProv::s_provVip->subscriber, address, kBufferBytes) == 0)
      state.SkipWithError("the buffer was not registered");
    for (auto _ : state) {
      for (size_t i = 0; i < std::size(kStatusBytes); ++i)
        duza::c14m::c14_readInChunks(kStatusBytes[i], buffer + i, 1, nullptr);
      if (!c14m_bench::answered()) {
        state.SkipWithError("the reads were not answered");
        break;
      }
    }
    for (size_t i = 0; i < std::size(kStatusBytes); ++i)
      if (buffer[i] != direct(i)) state.SkipWithError(("status byte " + std::to_string(i) + " not read").c_str());
    ose::arena::free_pages(buffer, kBufferBytes);
  });
}
BENCHMARK(BM_BareReadInChunks)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio(
      "one statistics tick of C14M's nine components on the model against c14_readInChunks of the same "
      "bytes",
      "BM_C14mStatTick", "BM_BareReadInChunks");
  return true;
}();

}  // namespace
