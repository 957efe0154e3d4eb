// The management agent's row codecs: encoding and decoding a row of 50
// fields with the generated codecs of its table, beside the same row block
// written and read by hand.

#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "bench_row.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "ose/kernel.h"
#include "utils/dispatch.h"

namespace {

// Runs `body` with a table of 50 fields, every field set, in a process of a
// fresh kernel.
template <class F>
void with_row(F body) {
  ose::KernelConfig config;
  config.name = "bench";
  ose::run(config, "bench", [&] {
    // The card's "main", which names the system the agent's service names
    // are suffixed with.
    ose::PROCESS card = ose::create_block("card0", 0, false, 0, false);
    ose::set_env(card, "SystemName", "bench_0");
    ose::PROCESS main = ose::create_process(
        ose::OS_PRI_PROC, "main", [] { ose::receive(ose::kAnySignal); }, 0, 16, 0, card, nullptr, 0, 0);
    ose::start(main);
    utils::Dispatcher* dispatcher = nullptr;
    utils::dispatch_Init(&dispatcher);
    uint32_t agent = cairn::em_Init(dispatcher, 0, nullptr);
    {
      bench::BenchRowTable row(cairn::em_Lib::fromHandle(agent));
      row.fill();
      body(row);
    }
    cairn::em_Cleanup(agent);
  });
}

// Into a signal of the size the last one took, as the agent writes a
// table's answers.
void BM_EncodeRow50(benchmark::State& state) {
  with_row([&](bench::BenchRowTable& row) {
    ose::OSBUFSIZE bytes = 0;
    for (auto _ : state) {
      cairn::cairn_SignalBuffer b(cairn::cairn_SignalBuffer::sized{bytes});
      row.toSignal_(b);
      cairn::cairn_Signal_t* sig = b.signalBuffer();
      benchmark::DoNotOptimize(sig);
      bytes = cairn::cairn_sigsize(&sig) + 16;
      cairn::cairn_free_buf(&sig);
    }
  });
}
BENCHMARK(BM_EncodeRow50)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_DecodeRow50(benchmark::State& state) {
  with_row([&](bench::BenchRowTable& row) {
    cairn::cairn_SignalBuffer b;
    row.toSignal_(b);
    cairn::cairn_Signal_t* sig = b.signalBuffer();
    state.counters["bytes"] = double(cairn::cairn_sigsize(&sig));
    for (auto _ : state) {
      cairn::cairn_SignalBuffer in(sig, false);
      bool ok = row.fromSignal_(in);
      benchmark::DoNotOptimize(ok);
    }
    cairn::cairn_free_buf(&sig);
  });
}
BENCHMARK(BM_DecodeRow50)->Repetitions(9)->ReportAggregatesOnly(true);

// The floor: the block written and read by hand.
void BM_BareEncodeRow50(benchmark::State& state) {
  bench::BareRow row;
  row.fill();
  bench::measureBareEncode(state, row);
}
BENCHMARK(BM_BareEncodeRow50)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareDecodeRow50(benchmark::State& state) {
  bench::BareRow row;
  row.fill();
  bench::measureBareDecode(state, row);
}
BENCHMARK(BM_BareDecodeRow50)->Repetitions(9)->ReportAggregatesOnly(true);

const bool ratios =
    (bench::report_ratio("the agent's encoding against the bare one", "BM_EncodeRow50", "BM_BareEncodeRow50"),
     bench::report_ratio("the agent's decoding against the bare one", "BM_DecodeRow50", "BM_BareDecodeRow50"), true);

}  // namespace
