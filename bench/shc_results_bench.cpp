// The results database's costs: one server's state change in a group of 16,
// 256 and 1,024 servers followed by the recomputation (standby pass,
// weights, ranges), the table's digest and the target-table write request;
// and a complete status update of 250 entries applied. Beside each, MD5
// alone over the same bytes, which every push pays.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_main.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "hal/api/halapi.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace {

using namespace fulcrum;

template <class F>
void in_kernel(F body) {
  ose::KernelConfig config;
  config.name = "bench";
  ose::run(config, "bench", [&] {
    loadmod::reset_module_state();
    body();
  });
}

// A layer-4 group of n dynamic servers, all up, with latencies that differ.
ShcDatabaseMasterEntry& group(ShcHealthCheckResults& results, uint32_t n) {
  ShcDatabaseMasterEntry& db = results.CreateDatabase(7, n);
  db.serviceType = kShcSvcL4;
  db.ttId = 507;
  for (uint32_t i = 0; i < n; ++i) {
    ShcHealthCheckResultsTable& r = db.results[i];
    r.address = 0x0A000000 + i;
    r.port = 80;
    r.state = r.ilState = kShcRsUp;
    r.role = kShcRolePrimary;
    r.weightMode = kShcWeightDynamic;
    r.averageLatency = 100 + 7 * i;
    r.rsId = i + 1;
    ose::put32(db.rsInfo[i].bytes, hal::hal_RSInfo_s::kRsId, r.rsId);
  }
  return db;
}

// The write request the fake client sends the caller itself: taken and
// freed, as the agent's reply would be.
void takeReply() {
  ose::SIGNAL* reply = ose::receive_w_tmo(0, ose::kAnySignal);
  if (reply != nullptr) ose::free_buf(&reply);
}

void BM_StateChangeRecomputedAndPushed(benchmark::State& state) {
  const auto n = uint32_t(state.range(0));
  in_kernel([&] {
    hal::fake_out_hal_agent = 1;
    ShcHealthCheckResults results;
    ShcDatabaseMasterEntry& db = group(results, n);
    uint32_t flip = 0;
    for (auto _ : state) {
      db.results[n / 2].state = (++flip & 1) != 0 ? kShcRsDown : kShcRsUp;
      results.Process_RsUpdates(&db, "bench");
      results.SendL4FwdPathFulcrumUpdate(7);
      takeReply();
    }
    hal::fake_out_hal_agent = 0;
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StateChangeRecomputedAndPushed)->Arg(16)->Arg(256)->Arg(1024)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_Md5OfTheTable(benchmark::State& state) {
  const std::vector<uint8_t> bytes(size_t(state.range(0)) * hal::hal_RSInfo_s::kSize, 0x5a);
  uint8_t digest[16];
  for (auto _ : state) {
    shc_Md5Hash(bytes.data(), int(bytes.size()), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Md5OfTheTable)->Arg(16)->Arg(256)->Arg(1024)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_StatusUpdateOf250Applied(benchmark::State& state) {
  constexpr uint32_t kEntries = kShcUpdMaxEntries;
  in_kernel([&] {
    hal::fake_out_hal_agent = 1;
    ShcHealthCheckResults results;
    group(results, kEntries);
    const ose::OSBUFSIZE size = kShcUpdEntries + kShcUpdEntrySize * kEntries;
    ose::SIGNAL* update = ose::alloc(size, SHC_PROBE_DATA_SIG);
    std::memset(reinterpret_cast<uint8_t*>(update) + 4, 0, size - 4);
    ose::put32(update, kShcUpdGroup, 7);
    ose::put32(update, kShcUpdFragment, 1);
    ose::put32(update, kShcUpdFragments, 1);
    ose::put32(update, kShcUpdCount, kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) {
      const size_t at = kShcUpdEntries + kShcUpdEntrySize * i;
      ose::put32(update, at + kShcEntAddress, 0x0A000000 + i);
      ose::put32(update, at + kShcEntPort, 80);
      ose::put32(update, at + kShcEntLatency, 100 + i);
      ose::put32(update, at + kShcEntStatus, kShcStatusUp);
    }
    uint32_t time = 0;
    for (auto _ : state) {
      for (uint32_t i = 0; i < kEntries; ++i)
        ose::put32(update, kShcUpdEntries + kShcUpdEntrySize * i + kShcEntTime, time);
      time += 5;
      results.ProcessHealthCheckUpdate(update);
      takeReply();
    }
    ose::free_buf(&update);
    hal::fake_out_hal_agent = 0;
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusUpdateOf250Applied)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_Md5OfTheUpdate(benchmark::State& state) {
  const std::vector<uint8_t> bytes(size_t(kShcUpdMaxEntries) * kShcUpdEntrySize, 0x5a);
  uint8_t digest[16];
  for (auto _ : state) {
    shc_Md5Hash(bytes.data(), int(bytes.size()), digest);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_Md5OfTheUpdate)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  for (const char* n : {"16", "256", "1024"}) {
    bench::report_ratio(std::string("a state change recomputed and pushed against MD5 of its table, ") + n + " servers",
                        std::string("BM_StateChangeRecomputedAndPushed/") + n, std::string("BM_Md5OfTheTable/") + n);
  }
  bench::report_ratio("a 250-entry status update applied against MD5 of its bytes", "BM_StatusUpdateOf250Applied",
                      "BM_Md5OfTheUpdate");
  return true;
}();

}  // namespace
