// The database core's row engine: building a row of 50 fields from operator
// texts through the field types, encoding it into a row block and decoding
// the block into another iterator's row, as a front end and an owner do.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_row_tables.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/heap/heap.h"
#include "ose/kernel.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"

namespace {

using cairn::smdb_iterator;

// The texts of a full row of benchRow: a name, 24 numbers, 10 texts, 10
// 64-bit counters and 5 truth values, in field order.
std::vector<std::string> row_texts() {
  std::vector<std::string> texts{"bench-row"};
  for (int i = 0; i < 24; ++i) texts.push_back(std::to_string(1000 + i));
  for (int i = 0; i < 10; ++i) texts.push_back("text field " + std::to_string(i));
  for (int i = 0; i < 10; ++i) texts.push_back(std::to_string(1ull << (32 + i)));
  for (int i = 0; i < 5; ++i) texts.push_back(std::to_string(i % 2));
  return texts;
}

void build(smdb_iterator& it, const std::vector<std::string>& texts) {
  for (unsigned fx = 0; fx < texts.size(); ++fx) it.row().fromString(fx, texts[fx]);
}

// Runs `body` in a process of a fresh kernel, with the rows laid out.
template <class F>
void in_kernel(F body) {
  static const bool laid_out = (cairn::module::startup("cairn0"), true);
  benchmark::DoNotOptimize(laid_out);
  ose::KernelConfig config;
  config.name = "bench";
  ose::run(config, "bench", [&] {
    cairn::refp<cairn::cairn_env> env = new cairn::cairn_env(true, cairn::CAIRN_APP_INTERNAL);
    body(env.get());
  });
}

void BM_DbBuildRow50(benchmark::State& state) {
  in_kernel([&](cairn::cairn_env* env) {
    const std::vector<std::string> texts = row_texts();
    smdb_iterator it(bench::smdb_table__benchRow, env);
    for (auto _ : state) {
      build(it, texts);
      it.row().clearAllFields();
    }
  });
}
BENCHMARK(BM_DbBuildRow50)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_DbEncodeRow50(benchmark::State& state) {
  in_kernel([&](cairn::cairn_env* env) {
    smdb_iterator it(bench::smdb_table__benchRow, env);
    build(it, row_texts());
    for (auto _ : state) {
      unsigned char* block;
      uint32_t length;
      it.toSignal(block, length);
      benchmark::DoNotOptimize(block);
      loadmod::free(block);
    }
  });
}
BENCHMARK(BM_DbEncodeRow50)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_DbDecodeRow50(benchmark::State& state) {
  in_kernel([&](cairn::cairn_env* env) {
    smdb_iterator front(bench::smdb_table__benchRow, env);
    build(front, row_texts());
    unsigned char* block;
    uint32_t length;
    front.toSignal(block, length);
    state.counters["bytes"] = double(length);
    smdb_iterator owner(bench::smdb_table__benchRow, env);
    for (auto _ : state) {
      bool ok = owner.fromSignal(block, length);
      benchmark::DoNotOptimize(ok);
    }
    loadmod::free(block);
  });
}
BENCHMARK(BM_DbDecodeRow50)->Repetitions(9)->ReportAggregatesOnly(true);

// All three, as one request's row goes from a front end's texts to the
// owner's row.
void BM_DbRoundTripRow50(benchmark::State& state) {
  in_kernel([&](cairn::cairn_env* env) {
    const std::vector<std::string> texts = row_texts();
    smdb_iterator front(bench::smdb_table__benchRow, env);
    smdb_iterator owner(bench::smdb_table__benchRow, env);
    for (auto _ : state) {
      build(front, texts);
      unsigned char* block;
      uint32_t length;
      front.toSignal(block, length);
      bool ok = owner.fromSignal(block, length);
      benchmark::DoNotOptimize(ok);
      loadmod::free(block);
      front.row().clearAllFields();
      owner.row().clearAllFields();
    }
  });
}
BENCHMARK(BM_DbRoundTripRow50)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
