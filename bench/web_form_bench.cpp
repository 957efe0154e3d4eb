// A posted modify form of 500 rows with three fields each (row id, field
// number, new and old value) through the form parser with its rows and
// filter limits, beside a bare split of the same text at "&" and "=" with
// the same decoding. Goal: at most 3 times the bare split.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_main.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "kit/httpd/httpd.h"

namespace {

constexpr unsigned kRows = 500;
constexpr unsigned kFields = 3;

std::string modify_form() {
  std::string form = "sid=12345678901234567890&cmd=vSwitch+vRouter+ip+accessList+rule&act=modify&vs=1&vr=2";
  for (unsigned row = 0; row < kRows; ++row) {
    form += "&rid=list" + std::to_string(row) + "%3B" + std::to_string(row);
    for (unsigned field = 2; field < 2 + kFields; ++field)
      form += "&fid=" + std::to_string(field) + "&ov=old+value+" + std::to_string(field) + "&fv=new%20value+" +
              std::to_string(row);
  }
  return form + "&lid=1&lv=list*";
}

const std::string kForm = modify_form();

void BM_ModifyFormThroughTheParser(benchmark::State& state) {
  char *sid = nullptr, *cmd = nullptr, *act = nullptr, *vs = nullptr, *vr = nullptr;
  const cairn::AttrRequestList attrs = {{"sid", &sid}, {"cmd", &cmd}, {"act", &act}, {"vs", &vs}, {"vr", &vr}};
  size_t fields = 0;
  for (auto _ : state) {
    cairn::RowList rows;
    cairn::LimitList filters;
    if (!cairn::AttrValParser::Parse(kForm.c_str(), attrs, rows, filters)) {
      state.SkipWithError("the form did not parse");
      break;
    }
    cairn::AttrValParser::CheckRows(rows);
    fields = rows.size() * rows.front()->fields.size();
    cairn::AttrValParser::Free(attrs, &rows, &filters);
  }
  if (fields != kRows * kFields) state.SkipWithError("not every field was parsed");
  state.counters["fields"] = double(fields);
}
BENCHMARK(BM_ModifyFormThroughTheParser)->Repetitions(9)->ReportAggregatesOnly(true);

// The baseline: every item split and decoded by the kit's form-item reader,
// kept as name and value.
void BM_ModifyFormBareSplit(benchmark::State& state) {
  size_t items = 0;
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::string>> split;
    std::string name, value;
    for (const char* cursor = kForm.c_str(); httpd::RpGetFormItem(&cursor, &name, &value);)
      split.emplace_back(name, value);
    benchmark::DoNotOptimize(split.data());
    items = split.size();
  }
  state.counters["items"] = double(items);
}
BENCHMARK(BM_ModifyFormBareSplit)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a 500-row modify form through the form parser against a bare split of its items",
                      "BM_ModifyFormThroughTheParser", "BM_ModifyFormBareSplit");
  return true;
}();

}  // namespace
