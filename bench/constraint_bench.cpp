// Walks of the 10,000 rows of the host table by an iterator, as a show
// command with a field condition runs: the condition is given as text
// (addQuery), and next() steps through the rows that satisfy it. The walk
// without a condition is the base line; the rows are held in memory, so a
// step costs a copy of the row and the tests of the query. The tests alone:
// the same query asked of every row of a walk without one.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "host_table.h"
#include "ose/kernel.h"
#include "cairn/smdb/smdb_iterator.h"

namespace {

using cairn::test::fx_address;
using cairn::test::fx_host;
using cairn::test::fx_note;
using cairn::test::fx_port;
using cairn::test::fx_rack;
using cairn::test::fx_tags;

using condition = std::pair<unsigned, const char*>;

struct WalkCase {
  const char* name;
  std::vector<condition> conditions;  // joined by AND
};

const WalkCase kCases[] = {
    {"all", {}},
    {"exact", {{fx_host, "DB-4.Example.org"}}},
    {"exact_address", {{fx_address, "10.5.7.1"}}},
    {"exact_key", {{fx_rack, "42"}}},  // the walk goes straight to the rack
    {"absent_as_NA", {{fx_note, "N/A"}}},
    {"prefix", {{fx_host, "web-1*"}}},
    {"suffix", {{fx_host, "*.ORG"}}},
    {"substring", {{fx_host, "*-77*"}}},
    {"wildcard", {{fx_host, "DB-*0*.ORG"}}},
    {"range", {{fx_port, "1100..1199"}}},
    {"list_element", {{fx_tags, "five"}}},
    {"union", {{fx_host, "web-*|*.org|cache-5*"}}},
    {"intersection", {{fx_port, "1000..1249"}, {fx_tags, "odd"}, {fx_host, "*example*"}}},
    {"inverse", {{fx_tags, "!five"}}},
};

void walk(benchmark::State& state, const WalkCase& c) {
  ose::KernelConfig config;
  config.name = "bench";
  ose::run(config, "bench", [&] {
    cairn::test::host_rows rows;
    size_t selected = 0;
    for (auto _ : state) {
      cairn::refp<cairn::smdb_iterator> it = rows.iterator();
      for (const auto& [fx, text] : c.conditions)
        if (!it->addQuery(fx, text)) state.SkipWithError("the condition does not parse");
      selected = 0;
      while (it->next()) ++selected;
      benchmark::DoNotOptimize(selected);
    }
    state.counters["selected"] = double(selected);
    state.counters["read"] = double(rows.reads) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * cairn::test::kHosts);
  });
}

void test_only(benchmark::State& state, const WalkCase& c) {
  ose::KernelConfig config;
  config.name = "bench";
  ose::run(config, "bench", [&] {
    cairn::test::host_rows rows;
    cairn::refp<cairn::smdb_iterator> holder = rows.iterator();
    for (const auto& [fx, text] : c.conditions)
      if (!holder->addQuery(fx, text)) state.SkipWithError("the condition does not parse");
    cairn::smdb_query& query = *holder->query();
    size_t selected = 0;
    for (auto _ : state) {
      cairn::refp<cairn::smdb_iterator> it = rows.iterator();
      selected = 0;
      while (it->next()) selected += query.valid(*it);
      benchmark::DoNotOptimize(selected);
    }
    state.counters["selected"] = double(selected);
    state.SetItemsProcessed(int64_t(state.iterations()) * cairn::test::kHosts);
  });
}

const bool registered = [] {
  for (const WalkCase& c : kCases) {
    const std::string name = std::string("BM_Walk10000/") + c.name;
    benchmark::RegisterBenchmark(name.c_str(), walk, c)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    if (c.conditions.empty()) continue;
    bench::report_ratio(std::string("walk with ") + c.name, name, "BM_Walk10000/all");
    const std::string tests = std::string("BM_Test10000/") + c.name;
    benchmark::RegisterBenchmark(tests.c_str(), test_only, c)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    bench::report_ratio(std::string("tests of ") + c.name, tests, "BM_Walk10000/all");
  }
  return true;
}();

}  // namespace
