// The counter and congestion reads of one statistics tick on the slice's
// model, with their accumulation: the TTE component's seven reads (the TTE's
// counter blocks, its SYN-cookie counters, the SRP's blocks) and the
// congestion component's level table, 12,556 bytes, each component's sums
// and level changes made as its last read completes; against the bare way:
// c14_readInChunks of the same bytes on the same provider VI, answered by
// the model and taken with no completion. Between two ticks of either, one
// vSwitch's traffic: a connection opened and a record sealed in group 0.
//
// helm's C14M is up on a card with the slice's thread serving the model,
// on the real clock; the benchmark's process on the card takes the provider
// VI's responses itself (processes of one module never run at once, so
// C14M takes none meanwhile).

#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "c14m_on_card.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_cngMgt.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14m/c14mgr_tte.h"
#include "duza/system/c14viprov.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "hw/api/c14_stat_registers.h"
#include "srp_spec_class_vregs.h"
#include "tte_spec_class_vregs.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace {

// What one tick of the two components reads, in its order.
struct Read {
  uint64_t address;
  uint32_t bytes;
};
constexpr Read kReads[] = {
    {duza::c14_address::R_TteStatFastCntrs, duza::c14m::TteTable::kTteGroupsRead* duza::TcbFastStats::kBytes},
    {duza::c14_address::R_TteSndCookies, 4 * duza::c14m::TteTable::kSynWords},
    {duza::c14_address::R_SrpStats, duza::c14m::TteTable::kSrpGroupsRead* duza::SrpStats::kBytes},
    {duza::c14_address::R_TteCngMgmt, 4 * duza::c14m::CngMgmt::kVSwitches},
};
constexpr uint32_t kTickBytes = [] {
  uint32_t sum = 0;
  for (const Read& r : kReads) sum += r.bytes;
  return sum;
}();
static_assert(kTickBytes == 12556);
constexpr uint32_t kBufferBytes = 16384;

// A connection opened and a record sealed in statistics group 0 of the
// slice's model, as the engines count them.
void traffic() {
  hw::c14::C14Model* model = duza::C14Sys::model();
  uint8_t* tte = hw::c14::c14_register(model, hw::c14::kTteStatFastCntrs, 4 * hw::c14::kTteStatWords);
  ose::put32(tte, 4 * hw::c14::kActiveOpens, ose::get32(tte, 4 * hw::c14::kActiveOpens) + 1);
  uint8_t* srp = hw::c14::c14_register(model, hw::c14::kSrpStats, 4 * hw::c14::kSrpStatWords);
  ose::put32(srp, 4 * hw::c14::kEncRecords, ose::get32(srp, 4 * hw::c14::kEncRecords) + 1);
}

void BM_CounterAndCongestionPoll(benchmark::State& state) {
  c14m_bench::onCard({}, [&] {
    if (!c14m_bench::up(state)) return;
    uint64_t issued = 0;
    const uint64_t opensBefore = duza::c14m::tte_p->groupCounters[0].activeOpens;
    for (auto _ : state) {
      traffic();
      // The tick's accounting: its previous poll is done.
      duza::c14m::c14mgr_statPollAccounting();
      duza::c14m::tte_p->timerTick();
      duza::c14m::cngMgmt_p->timerTick();
      issued += uint32_t(duza::c14m::readsInFlight);
      if (!c14m_bench::answered()) {
        state.SkipWithError("the tick's reads were not answered");
        break;
      }
    }
    if (issued != uint64_t(state.iterations()) * (7 + 1)) state.SkipWithError("a tick did not issue its eight reads");
    if (duza::c14m::tte_p->groupCounters[0].activeOpens - opensBefore != uint64_t(state.iterations()))
      state.SkipWithError("a tick did not add its connection to group 0's total");
  });
}
BENCHMARK(BM_CounterAndCongestionPoll)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareReadsOfTheSameBytes(benchmark::State& state) {
  c14m_bench::onCard({}, [&] {
    if (!c14m_bench::up(state)) return;
    auto* buffer = static_cast<uint8_t*>(ose::arena::alloc_pages(kBufferBytes));
    // The provider's registration of the buffer for the VI's DMA (without
    // its check that the caller owns the VI, which only C14M passes).
    const auto address = duza::Address(int64_t(int32_t(ose::toWord32(buffer))));
    if (duza::C14Sys::dmaRegister(duza::C14ViProv::s_provVip->subscriber, address, kBufferBytes) == 0)
      state.SkipWithError("the buffer was not registered");
    for (auto _ : state) {
      traffic();
      uint8_t* into = buffer;
      for (const Read& r : kReads) {
        duza::c14m::c14_readInChunks(r.address, into, r.bytes, nullptr);
        into += r.bytes;
      }
      if (!c14m_bench::answered()) {
        state.SkipWithError("the reads were not answered");
        break;
      }
    }
    ose::arena::free_pages(buffer, kBufferBytes);
  });
}
BENCHMARK(BM_BareReadsOfTheSameBytes)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio(
      "the counter and congestion reads of one tick with their accumulation on the model against "
      "c14_readInChunks of the same 12,556 bytes",
      "BM_CounterAndCongestionPoll", "BM_BareReadsOfTheSameBytes");
  return true;
}();

}  // namespace
