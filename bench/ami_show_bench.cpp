// A show of 10,000 rows in a column layout through the table formatter
// into a stream that counts what it is given, beside bare std::string
// appends of the same field texts padded to the same columns.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "ami_test_tables.h"
#include "ami_testing.h"
#include "bench_main.h"
#include "cairn/ami/row_layout.h"
#include "cairn/ami/table_formatter.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_iterator.h"
#include "ose/kernel.h"

namespace {

using namespace cairn;
using namespace cairn::test;

constexpr int kRows = 10000;

std::vector<std::string> fields_of(int n) {
  return {"port" + std::to_string(n), "the text of row " + std::to_string(n), "", std::to_string(n % 1000)};
}

const std::vector<row_layout::column> kColumns{{0, 10, "Port"}, {1, 24, "Text"}, {3, 5, "Count"}};

// Runs `body` in a kernel of its own (rows live on the module heap), the
// tables laid out.
template <typename Body>
void in_kernel(Body body) {
  static const bool laid_out = (module::startup("cairn0"), true);
  (void)laid_out;
  ose::KernelConfig config;
  config.name = "ami_show_bench";
  ose::run(config, "bench", body);
}

void BM_FormatterShow10000(benchmark::State& state) {
  in_kernel([&] {
    std::vector<refp<smdb_iterator>> rows;
    for (int n = 0; n < kRows; ++n) rows.push_back(row_of(smdb_table__amiTestShow, fields_of(n)));
    const std::string layout = row_layout::across(kColumns);
    const amicmd_format_properties format{nullptr, nullptr, layout.c_str(), nullptr, nullptr};
    for (auto _ : state) {
      tableFormatter formatter(smdb_table__amiTestShow.nFields());
      size_t counted = 0;
      for (const refp<smdb_iterator>& it : rows) counted += std::string_view(formatter.displayRow(*it, format)).size();
      benchmark::DoNotOptimize(counted);
    }
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_BareAppends10000(benchmark::State& state) {
  std::vector<std::vector<std::string>> rows;
  for (int n = 0; n < kRows; ++n) rows.push_back(fields_of(n));
  for (auto _ : state) {
    size_t counted = 0;
    for (const std::vector<std::string>& row : rows) {
      std::string line;
      for (const row_layout::column& c : kColumns) {
        const std::string& text = row[c.field];
        line += text;
        line.append(text.size() < c.width ? c.width - text.size() + 1 : 1, ' ');
      }
      line += "\r\n";
      counted += line.size();
    }
    benchmark::DoNotOptimize(counted);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

const bool registered = [] {
  using body = void (*)(benchmark::State&);
  const std::pair<const char*, body> benchmarks[] = {{"BM_FormatterShow10000", BM_FormatterShow10000},
                                                     {"BM_BareAppends10000", BM_BareAppends10000}};
  for (const auto& [name, fn] : benchmarks)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  bench::report_ratio("a show of 10000 rows through the formatter against bare appends", "BM_FormatterShow10000",
                      "BM_BareAppends10000");
  return true;
}();

}  // namespace
