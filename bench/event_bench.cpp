// The runtime's costs: a raise on the direct path to an event manager of the
// same module (filtered, packed, sent and taken), a raise the filter
// suppresses, and an allocation from the module heap.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "bench_main.h"
#include "loadmod/event.h"
#include "loadmod/filter.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace {

using namespace loadmod;

constexpr uint32_t H = EVT_HEADER_BYTES;
const EventArg kArgs[] = {evt_arg(EVT_KIND_STRING, H, 32), evt_arg(EVT_KIND_INT, H + 32, 4)};
const EventRecord kEvent = {0x70001, H + 36, 0, 3, "process %s failed with %d", 2, kArgs};

template <class F>
void in_kernel(F body) {
  ose::KernelConfig config;
  config.name = "bench";
  ose::run(config, "bench", [&] {
    reset_module_state();
    body();
  });
}

// An event manager of the module, more urgent than the raiser: each event is
// taken as soon as it is sent.
void open_direct_path() {
  ose::PROCESS evtmgr = ose::create_process(
      ose::OS_PRI_PROC, "evtMgr",
      [] {
        for (;;) {
          ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
          ose::free_buf(&sig);
        }
      },
      0, 10, 0, 0, nullptr, 0, 0);
  ose::start(evtmgr);
  vazi_evtmgr_pid = evtmgr;
  filter_tables_replayed = events_registered = default_filters_created = true;
}

// The default log filter: drops debug events, passes the rest.
void default_profile() {
  master_profile_list = std::make_unique<FilterProfileMap>();
  auto& p = (*master_profile_list)[NamedIndex(2, "defaultLog")];
  p = std::make_unique<FilterProfile>(2, "defaultLog");
  auto drop = std::make_unique<FilterRule>(90, FILTER_DROP);
  drop->conditions = FILTER_COND_LEVEL;
  drop->level = 7;
  p->add_rule(std::move(drop));
  auto send = std::make_unique<FilterRule>(100, FILTER_SEND);
  send->all = true;
  p->add_rule(std::move(send));
}

void BM_RaiseDirectToALocalEventManager(benchmark::State& state) {
  in_kernel([&] {
    open_direct_path();
    default_profile();
    for (auto _ : state) benchmark::DoNotOptimize(genevent(&kEvent, "ethMgmt:255.0", 42));
  });
}
BENCHMARK(BM_RaiseDirectToALocalEventManager)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_RaiseSuppressedByTheFilter(benchmark::State& state) {
  const EventRecord debug = {0x70002, H + 36, 0, 7, "debug %s %d", 2, kArgs};
  in_kernel([&] {
    open_direct_path();
    default_profile();
    for (auto _ : state) benchmark::DoNotOptimize(genevent(&debug, "ethMgmt:255.0", 42));
  });
}
BENCHMARK(BM_RaiseSuppressedByTheFilter)->Repetitions(9)->ReportAggregatesOnly(true);

// What a raise on the direct path adds to the bare signal it sends.
void BM_SignalToALocalProcess(benchmark::State& state) {
  in_kernel([&] {
    open_direct_path();
    for (auto _ : state) {
      ose::SIGNAL* sig = ose::alloc(H + 36, EVT_SIGNAL);
      ose::send(&sig, vazi_evtmgr_pid);
    }
  });
}
BENCHMARK(BM_SignalToALocalProcess)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_HeapMallocFree(benchmark::State& state) {
  in_kernel([&] {
    for (auto _ : state) {
      void* p = loadmod::malloc(96);
      benchmark::DoNotOptimize(p);
      loadmod::free(p);
    }
  });
}
BENCHMARK(BM_HeapMallocFree)->Repetitions(9)->ReportAggregatesOnly(true);

// The C library's, in a process of the same kernel.
void BM_GlibcMallocFree(benchmark::State& state) {
  in_kernel([&] {
    for (auto _ : state) {
      void* p = std::malloc(96);
      benchmark::DoNotOptimize(p);
      std::free(p);
    }
  });
}
BENCHMARK(BM_GlibcMallocFree)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a direct raise against the bare signal it sends", "BM_RaiseDirectToALocalEventManager",
                      "BM_SignalToALocalProcess");
  bench::report_ratio("the module heap's malloc and free of 96 bytes against the C library's", "BM_HeapMallocFree",
                      "BM_GlibcMallocFree");
  return true;
}();

}  // namespace
