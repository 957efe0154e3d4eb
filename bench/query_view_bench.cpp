// Command lines and views over the 10,000 rows of the host table.
//
// A show command's arguments, twelve tokens of field names, alternatives,
// patterns and ranges, parsed into a query (with a session that takes every
// answer and drops it). And a view that joins the host table with itself,
// walked beside a walk of the table: its outer base is walked, its second
// base read by the keys of each row, so a step of the view costs a step and
// a get of the bases and the copies between the rows.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "bench_main.h"
#include "cairn/util/choice.h"
#include "cairn/lib/query_parser.h"
#include "cairn/util/token.h"
#include "host_table.h"
#include "ose/kernel.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/view_props.h"
#include "cairn/smdb/type_objects.h"
#include "cairn/views/view_iterator.h"

namespace {

using namespace cairn;
using test::fx_address;
using test::fx_host;
using test::fx_port;
using test::fx_rack;
using test::fx_slot;

const char kLine[] = "rack 1..5|9 slot 10..20 host web-*|db-* port 1100..1199 tags five|even note !room*";

class quiet_handler : public command_handler {
 public:
  void help(const std::string&, const std::string&) override {}
  void usage(const std::string&, const std::string&, bool) override {}
  void choice(const std::string&) override {}
  void complete(const std::string&) override {}
  cairn_env* getCairnEnv() override { return nullptr; }
  void error(const std::string&, unsigned, int) override {}
};

void in_kernel(const std::function<void()>& body) {
  ose::KernelConfig config;
  config.name = "bench";
  ose::run(config, "bench", body);
}

void BM_ParseShowCommand(benchmark::State& state) {
  in_kernel([&] {
    test::host_rows rows;  // lays out the table
    quiet_handler handler;
    std::vector<refp<token>> line;
    if (!token(kLine, 0, token::none, token::plain, false).split(line, ' ') || line.size() != 12)
      state.SkipWithError("the line has not twelve tokens");
    for (auto _ : state) {
      std::vector<refp<token>> tokens = line;
      refp<query_parser> parser = query_parser::create(test::hosts_table, &handler, nullptr, 0, false, false);
      if (!parser->parseQuery(tokens, query_parser::everyField, 0, 0, nullptr, true, -1, false, false))
        state.SkipWithError("the line does not parse");
      benchmark::DoNotOptimize(parser.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 12);
  });
}
BENCHMARK(BM_ParseShowCommand)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The view: rack, slot and host of base 0, address and port of base 1, the
// same table looked up by the same keys.
constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
const field_properties view_fields[] = {
    {kKey, "rack", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kKey, "slot", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    {0, "host", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {0, "address", nullptr, "", &smdb_type_IpAddress_instance, nullptr, nullptr},
    {0, "port", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
};
smdb_table* const view_bases[] = {&test::hosts_table, &test::hosts_table, nullptr};
const uint8_t view_field_map[] = {fx_rack, fx_slot, fx_host, fx_address, fx_port};
const uint8_t view_table_map[] = {0, 0, 0, 1, 1};
const view_props join_props = {view_bases, view_field_map, view_table_map, 0,       0,
                               nullptr,    nullptr,        nullptr,        nullptr, view_props::outer};
table_properties join_record{{2, 3, 0, 0},
                             uint32_t(KIND_VIEW) << TABLE_KIND_SHIFT,
                             0,
                             0,
                             "qHostJoin",
                             "",
                             view_fields,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             &join_props,
                             nullptr};
smdb_table join_table(join_record);

test::host_rows* served = nullptr;
smdb_iterator* host_rows_iterator(cairn_env* env, smdb_table&) { return served->iterator(env); }

void walk(benchmark::State& state, bool throughView) {
  in_kernel([&] {
    test::host_rows rows;
    join_table.init_offsets();
    served = &rows;
    smdb_table::defaultMakeIterator = host_rows_iterator;
    size_t walked = 0;
    for (auto _ : state) {
      refp<smdb_iterator> it = throughView ? view_iterator::make(join_table, nullptr) : rows.iterator();
      walked = 0;
      while (it->next()) ++walked;
      benchmark::DoNotOptimize(walked);
    }
    if (walked != test::kHosts) state.SkipWithError("the walk missed rows");
    state.SetItemsProcessed(int64_t(state.iterations()) * test::kHosts);
    smdb_table::defaultMakeIterator = nullptr;
  });
}

void BM_WalkBase10000(benchmark::State& state) { walk(state, false); }
void BM_WalkJoinedView10000(benchmark::State& state) { walk(state, true); }
BENCHMARK(BM_WalkBase10000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WalkJoinedView10000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

const bool reported =
    (bench::report_ratio("a walk of the joined view", "BM_WalkJoinedView10000", "BM_WalkBase10000"), true);

}  // namespace
