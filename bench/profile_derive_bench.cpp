// The rights of the profiles derived from their command access lists: the
// rebuild the broker runs at its start (aclview_iterator::initialize) over
// 1,000 stored entries of table commands in a tree of 10,000 commands (100
// directories of 100 commands, each command on a table of its own within
// its directory), beside 1,000 bare creates of rows of "profile" in the
// same run. The rebuild writes one row per entry, after walking the tree
// to the entry's command and reading the entries above it.

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ami_testing.h"
#include "bench_main.h"
#include "cairn/authorization/aclview.h"
#include "cairn/cdb/stored_rows.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/rowquery.h"
#include "stored_rows_kernel.h"
#include "profile_tables.h"

namespace {

using bench::in_broker;

constexpr int kDirectories = 100;
constexpr int kCommands = 100;  // per directory
constexpr int kEntries = 1000;

// The tables of the commands: one per command position of a directory.
struct command_tables {
  command_tables() {
    for (int i = 0; i < kCommands; ++i) {
      names.push_back("benchTable" + std::to_string(i));
      props.push_back(cairn::smdb_table__profile_properties::props_);
      props.back().name = names.back().c_str();
      props.back().persistentIds = nullptr;
      props.back().makeIterator = nullptr;
      tables.push_back(std::make_unique<cairn::smdb_table>(props.back()));
    }
  }
  std::deque<std::string> names;
  std::deque<cairn::table_properties> props;
  std::vector<std::unique_ptr<cairn::smdb_table>> tables;
};
command_tables& the_tables() {
  static command_tables t;
  return t;
}
const bool tables_made = (the_tables(), true);

std::string path_of(int d, int c) { return "dir" + std::to_string(d) + " cmd" + std::to_string(c); }

// The tree of 10,000 commands, for the process's life.
void build_tree() {
  static std::deque<cairn::test::test_command> commands;
  if (!commands.empty()) return;
  cairn::test::fresh_tree();
  for (int d = 0; d < kDirectories; ++d)
    for (int c = 0; c < kCommands; ++c)
      commands.emplace_back(path_of(d, c).c_str(), "", true, cairn::amicmd::smdbmodify, the_tables().tables[c].get());
}

// A row of the fields given as texts; an entry of "acl" with the empty
// query.
bool create_row(cairn::smdb_table& table, const std::vector<std::string>& fields) {
  cairn::refp<cairn::smdb_iterator> it = table.makeIterator(nullptr);
  for (size_t fx = 0; fx < fields.size(); ++fx)
    if (!it->row().fromString(unsigned(fx), fields[fx])) return false;
  if (&table == &cairn::smdb_table__acl) {
    *static_cast<cairn::rowquery*>(it->row().value(4)) = cairn::rowquery::nullquery;
    it->row().markField(4);
  }
  return it->create();
}

void BM_DeriveProfile1000Entries(benchmark::State& state) {
  build_tree();
  in_broker([&] {
    for (int e = 0; e < kEntries; ++e)
      if (!create_row(cairn::smdb_table__acl, {"bench", path_of(e / 10, (e * 7) % kCommands), "command", "readonly"}))
        return state.SkipWithError("an entry was refused");
    for (auto _ : state) {
      cairn::aclview_iterator view(nullptr);
      view.initialize();
    }
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}

void BM_BareProfileRowCreates1000(benchmark::State& state) {
  in_broker([&] {
    for (auto _ : state) {
      for (int e = 0; e < kEntries; ++e)
        if (!create_row(cairn::smdb_table__profile, {"bench" + std::to_string(e), "benchTable0", "readonly"}))
          return state.SkipWithError("a create failed");
      state.PauseTiming();
      cairn::test::clear_stored_rows();
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}

const bool registered = [] {
  using body = void (*)(benchmark::State&);
  const std::pair<const char*, body> benchmarks[] = {{"BM_DeriveProfile1000Entries", BM_DeriveProfile1000Entries},
                                                     {"BM_BareProfileRowCreates1000", BM_BareProfileRowCreates1000}};
  for (const auto& [name, fn] : benchmarks)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  bench::report_ratio("deriving the rights of 1000 access-list entries against 1000 bare row creates",
                      "BM_DeriveProfile1000Entries", "BM_BareProfileRowCreates1000");
  return true;
}();

}  // namespace
