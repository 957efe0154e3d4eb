// A forwarding process's VI opened and closed through the control point's
// requests (0x802 answered by 0x833, then 0x804) to helm's C14M on the
// slice's model, against the bare "ose_mms" round trip of a region of the
// same size (created and freed), in one kernel. The open's cost is that
// round trip plus the provider's work: the CMP's register block, the DMA
// registration, the sub-event table.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_main.h"
#include "c14m_entry.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/mms.h"

namespace {

using namespace duza::vi_signals;
using duza::c14m::test::C14mWorld;

constexpr uint32_t kRegionBytes = 8192;  // a VI of 64 records

// Runs `body` in a process of card 2 in the control point's world (its
// memory service among it) and, when `withC14m`, helm's C14M on the slice's
// model, once it is up; `body` gets C14M's id. The real clock: the slice's
// thread serves C14M's reads in real time.
void onCard(bool withC14m, const std::function<void(ose::PROCESS)>& body) {
  C14mWorld::run({.platform = 5, .slot = 2, .realClock = true, .model = {9, 255, 1 << 16}, .entry = helm::c14m_main},
                 [&](C14mWorld& world) {
                   ose::PROCESS c14m = 0;
                   if (withC14m) {
                     c14m = world.startByLsm();
                     world.until(duza::c14m::c14m_boot_done, 5000);
                   }
                   const ose::PROCESS waiter = ose::current_process();
                   ose::test::spawn(
                       "fp.3", 16,
                       [&] {
                         body(c14m);
                         ose::test::send_new(0x7E80, waiter);
                       },
                       world.card());
                   ose::test::take(0x7E80);
                   if (withC14m) helm::c14m_serveStop();
                 });
}

ose::SIGNAL* request(ose::SIGSELECT number, ose::OSBUFSIZE bytes, uint32_t a, uint32_t b, uint32_t c) {
  ose::SIGNAL* sig = ose::alloc(bytes, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, bytes - 4);
  ose::put32(sig, 4, 1);
  ose::put32(sig, 8, a);
  if (bytes >= 16) ose::put32(sig, 12, b);
  if (bytes >= 20) ose::put32(sig, 16, c);
  return sig;
}

void BM_ViOpenClose(benchmark::State& state) {
  onCard(true, [&](ose::PROCESS c14m) {
    const ose::SIGSELECT sel[] = {1, kViNewAnswer};
    for (auto _ : state) {
      ose::SIGNAL* ask = request(kViNew, kViNewBytes, 0, uint32_t(duza::C14ChipNum::DLE), 3);
      ose::send(&ask, c14m);
      ose::SIGNAL* answer = ose::receive_from(ose::OS_NO_TIMEOUT, sel, c14m);
      const uint32_t word = ose::get32(answer, 12);
      const uint32_t status = ose::get32(answer, 8);
      ose::free_buf(&answer);
      if (word == 0) {
        state.SkipWithError(("no VI: status " + std::to_string(status)).c_str());
        break;
      }
      auto* record = ose::fromWord32<duza::C14ViRecord>(word);
      ose::SIGNAL* close = request(kViCloseFinal, kViCloseFinalBytes, record->vinum, 0, 0);
      ose::send(&close, c14m);
    }
  });
}
BENCHMARK(BM_ViOpenClose)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareMmsRegion(benchmark::State& state) {
  onCard(false, [&](ose::PROCESS) {
    for (auto _ : state) {
      void* region = utils::allocateMmsMemory(kRegionBytes, nullptr, "VIIntf_003", 0, 0);
      utils::freeMmsMemory(region, 0);
    }
  });
}
BENCHMARK(BM_BareMmsRegion)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a VI opened and closed through C14M against a bare ose_mms region round trip", "BM_ViOpenClose",
                      "BM_BareMmsRegion");
  return true;
}();

}  // namespace
