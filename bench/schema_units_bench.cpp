// The tables and views of the web server's units of the NTP manager, the
// slot manager, the scheduler and the routing daemon constructed as their
// static initialisers do (the descriptor made from the unit's record and
// registered, then laid out as the start-up module lays out every table)
// beside as many tables of one generic form, each with the same numbers of
// keys and values (keys key texts, values 32-bit numbers), in one run. The
// tables of each round are registered after the program's own of the same
// names, which the registry keeps, so that they leave it as it was; their
// descriptors are freed at the end of the round. Goal: at most 1.2 times
// the generic tables.

#include <benchmark/benchmark.h>

#include <deque>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_main.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"

namespace {

using cairn::field_properties;
using cairn::smdb_table;
using cairn::table_properties;

// The records of every table and view the units' documents (their paths,
// ":" between) name, as the program's static initialisers registered them.
std::vector<table_properties*> unit_records() {
  std::vector<table_properties*> records;
  std::stringstream documents(SCHEMA_UNIT_DOCUMENTS);
  static const std::regex table("<table name=\"([^\"]+)\"");
  for (std::string path; std::getline(documents, path, ':');) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    const std::string document = text.str();
    for (auto it = std::sregex_iterator(document.begin(), document.end(), table); it != std::sregex_iterator(); ++it)
      if (smdb_table* known = cairn::smdb_registry::lookup((*it)[1].str().c_str())) records.push_back(known->props);
  }
  return records;
}

// A plain table's record with as many keys and other fields as `like`.
struct generic_record {
  explicit generic_record(const table_properties& like, unsigned n) : name("genericTable" + std::to_string(n)) {
    const uint8_t keys = like.num.Keys, values = uint8_t(like.num.Values + like.num.Deprecated);
    const unsigned count = keys + values;
    for (unsigned fx = 0; fx < count; ++fx) {
      const bool key = fx < keys;
      names.push_back("f" + std::to_string(fx));
      fields.push_back({key ? 0xA8000000u : 0xE0000000u, nullptr, nullptr, "",
                        key ? &cairn::smdb_type_keyText_instance : &cairn::smdb_type_unsigned_instance, nullptr,
                        nullptr});
    }
    for (unsigned fx = 0; fx < count; ++fx) fields[fx].name = names[fx].c_str();
    record.num = {keys, values, 0, 0};
    record.props = 0xC0080400u;  // a plain table
    record.name = name.c_str();
    record.description = "";
    record.fields = fields.data();
  }
  std::string name;
  std::deque<std::string> names;
  std::vector<field_properties> fields;
  table_properties record{};
};

// The generic records, one for each of the units' tables; each registered
// once, as the units' own are, before the rounds.
const std::vector<table_properties*>& generic_records() {
  static std::deque<generic_record> generic;
  static const std::vector<table_properties*> records = [] {
    std::vector<table_properties*> all;
    for (const table_properties* like : unit_records()) {
      all.push_back(&generic.emplace_back(*like, unsigned(generic.size())).record);
      static std::deque<smdb_table> kept;
      kept.emplace_back(*all.back()).init_offsets();
    }
    return all;
  }();
  return records;
}

// One round: every table of `records` constructed, laid out and freed.
void construct(benchmark::State& state, const std::vector<table_properties*>& records) {
  if (records.size() < 60) state.SkipWithError("the units' tables were not found");
  for (auto _ : state) {
    for (table_properties* record : records) {
      const std::unique_ptr<smdb_table> table(new smdb_table(*record));
      table->init_offsets();
      benchmark::DoNotOptimize(table.get());
    }
  }
  state.counters["tables"] = double(records.size());
}

void BM_UnitTablesConstructed(benchmark::State& state) {
  static const std::vector<table_properties*> records = unit_records();
  construct(state, records);
}
// A fixed number of rounds: each table's display name is noted once more as
// shared with the program's own table, a line of text a round.
BENCHMARK(BM_UnitTablesConstructed)->Iterations(300)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_GenericTablesConstructed(benchmark::State& state) { construct(state, generic_records()); }
BENCHMARK(BM_GenericTablesConstructed)->Iterations(300)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("the units' tables and views constructed against as many generic tables of their field counts",
                      "BM_UnitTablesConstructed", "BM_GenericTablesConstructed");
  return true;
}();

}  // namespace
