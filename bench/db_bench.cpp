// The database core's row engine on the production value types: building a
// row of 50 fields from operator texts through the field types, encoding it
// into a row block and decoding the block into another iterator's row, as a
// front end and an owner do; each beside the same work done by hand (the
// texts parsed with strtoul and its kin, the block written and read
// directly).

#include <benchmark/benchmark.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_row.h"
#include "bench_row_tables.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "loadmod/heap/heap.h"
#include "ose/kernel.h"

namespace {

using cairn::smdb_iterator;

// The texts of a full row of benchRow: a name, 24 numbers, 10 texts, 10
// 64-bit counters and 5 truth values, in field order.
std::vector<std::string> row_texts() {
  std::vector<std::string> texts{"bench-row"};
  for (int i = 0; i < 24; ++i) texts.push_back(std::to_string(1000 + i));
  for (int i = 0; i < 10; ++i) texts.push_back("text field " + std::to_string(i));
  for (int i = 0; i < 10; ++i) texts.push_back(std::to_string(1ull << (32 + i)));
  for (int i = 0; i < 5; ++i) texts.push_back(i % 2 ? "true" : "false");
  return texts;
}

void build(smdb_iterator& it, const std::vector<std::string>& texts) {
  for (unsigned fx = 0; fx < texts.size(); ++fx) it.row().fromString(fx, texts[fx]);
}

// The texts parsed by hand into `row`, as strictly as the field types do:
// a number must be whole.
bool parse(bench::BareRow& row, const std::vector<std::string>& texts) {
  auto whole = [](const std::string& text, auto convert, auto& out) {
    char* end;
    errno = 0;
    out = convert(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0;
  };
  bool ok = true;
  row.name = texts[0];
  for (unsigned i = 0; i < std::size(row.counts); ++i) {
    unsigned long n;
    ok &= whole(texts[1 + i], std::strtoul, n) && n <= UINT32_MAX;
    row.counts[i] = uint32_t(n);
  }
  for (unsigned i = 0; i < std::size(row.texts); ++i) row.texts[i] = texts[25 + i];
  for (unsigned i = 0; i < std::size(row.wides); ++i) ok &= whole(texts[35 + i], std::strtoull, row.wides[i]);
  for (unsigned i = 0; i < std::size(row.flags); ++i) {
    const char* text = texts[45 + i].c_str();
    row.flags[i] = strcasecmp(text, "true") == 0;
    ok &= row.flags[i] || strcasecmp(text, "false") == 0;
  }
  return ok;
}

// The hand-made block as the core writes it: truth values are enumerations
// of four bytes, and the block ends with the two time items.
bench::BareRow bare_row(const std::vector<std::string>& texts) {
  bench::BareRow row;
  row.flagBytes = 4;
  row.stamped = true;
  parse(row, texts);
  return row;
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
    build(it, texts);
    if (!it.row().haveAllFields()) state.SkipWithError("a text does not parse");
    for (auto _ : state) {
      it.row().clearAllFields();
      build(it, texts);
    }
  });
}
BENCHMARK(BM_DbBuildRow50)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareParseRow50(benchmark::State& state) {
  const std::vector<std::string> texts = row_texts();
  bench::BareRow row;
  for (auto _ : state) {
    bool ok = parse(row, texts);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_BareParseRow50)->Repetitions(9)->ReportAggregatesOnly(true);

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

// The floor of both: the block written and read by hand.
void BM_BareEncodeRow50(benchmark::State& state) { bench::measureBareEncode(state, bare_row(row_texts())); }
BENCHMARK(BM_BareEncodeRow50)->Repetitions(9)->ReportAggregatesOnly(true);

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

void BM_BareDecodeRow50(benchmark::State& state) {
  bench::BareRow row = bare_row(row_texts());
  bench::measureBareDecode(state, row);
}
BENCHMARK(BM_BareDecodeRow50)->Repetitions(9)->ReportAggregatesOnly(true);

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

const bool ratios =
    (bench::report_ratio("building the row against parsing by hand", "BM_DbBuildRow50", "BM_BareParseRow50"),
     bench::report_ratio("the core's encoding against the bare one", "BM_DbEncodeRow50", "BM_BareEncodeRow50"),
     bench::report_ratio("the core's decoding against the bare one", "BM_DbDecodeRow50", "BM_BareDecodeRow50"), true);

}  // namespace
