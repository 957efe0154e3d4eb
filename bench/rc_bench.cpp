// The running configuration of 10,000 rows of one table written to a file
// by a create of "runningconfig" (the walk over rows kept in a map, each
// row formatted as its command line, each line written to the file),
// beside writing the same lines to a file with fwrite.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ami_test_tables.h"
#include "amitables_tables.h"
#include "bench_main.h"
#include "cairn/ami/running_config.h"
#include "cairn/external/externalize.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "ose/files.h"
#include "ose/kernel.h"
#include "ose/test_kernel.h"

namespace {

using namespace cairn;
using namespace cairn::test;

constexpr int kRows = 10000;
constexpr const char* kWriterFile = "/ftl0/rc_writer.txt";
constexpr const char* kBareFile = "/ftl0/rc_bare.txt";

externalize_arg links_record{&smdb_table__amiTestLink, "links", nullptr, nullptr, 0, 0, nullptr};

// The links' rows by their first key: a next finds the row after the
// current one in log n, so that the walk's own cost shows.
std::map<std::string, std::pair<std::string, std::string>> link_rows;

class link_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;

 protected:
  cairn_err next_imp() override {
    const auto at = row().haveField(0) ? link_rows.upper_bound(row().toString(0)) : link_rows.begin();
    if (at == link_rows.end()) return CAIRN_NO_ENTRY;
    row().fromString(0, at->first);
    row().fromString(1, at->second.first);
    row().fromString(2, at->second.second);
    return CAIRN_SUCCESS;
  }
};

// Runs `body` in a kernel of its own, the tables laid out and the links'
// 10,000 rows kept in memory.
template <typename Body>
void with_rows(Body body) {
  static const bool laid_out = (module::startup("cairn0"), true);
  (void)laid_out;
  const ose::test::TempDir root;  // the box root: "/ftl0" lies in it
  std::filesystem::create_directory(root.path() + "/ftl0");
  ose::KernelConfig config;
  config.name = "rc_bench";
  config.root = root.path();
  ose::run(config, "bench", [&] {
    externalize::addToList(&links_record);
    for (int n = 0; n < kRows; ++n)
      link_rows["port" + std::to_string(n)] = {"peer" + std::to_string(n), std::to_string(n % 10000)};
    smdb_iterator* (*const factory)(cairn_env*, smdb_table&) = smdb_table::defaultMakeIterator;
    smdb_table::defaultMakeIterator = [](cairn_env* env, smdb_table& table) -> smdb_iterator* {
      return new link_iterator(table, env);
    };
    body();
    smdb_table::defaultMakeIterator = factory;
  });
}

// One pass of the writer into kWriterFile; the file's size (0 with the
// error in `error`).
uint64_t write_running_config(cairn_env& env, std::string& error) {
  refp<runningconfig_iterator> it(new runningconfig_iterator(smdb_table__runningconfig, &env));
  it->row().fromString(runningconfig_iterator::saveToFile_fx, kWriterFile);
  it->row().fromString(runningconfig_iterator::password_fx, "bench password");
  it->row().fromString(runningconfig_iterator::showHeaders_fx, "false");
  if (!it->create()) {
    error = it->getErrorText(false);
    return 0;
  }
  ose::Stat st;
  return ose::stat(kWriterFile, &st) == 0 ? st.size : 0;
}

void BM_RunningConfig10000(benchmark::State& state) {
  with_rows([&] {
    cairn_env env(false, CAIRN_APP_CLI);
    env.set_profile("bench", "bench", "unknown", "localhost", "systemAdmin");
    std::string error = "the text was not written";
    for (auto _ : state)
      if (write_running_config(env, error) < uint64_t(kRows) * 10) state.SkipWithError(error.c_str());
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

// The lines the writer wrote, read back once.
std::vector<std::string> written_lines() {
  std::vector<std::string> lines;
  with_rows([&] {
    cairn_env env(false, CAIRN_APP_CLI);
    env.set_profile("bench", "bench", "unknown", "localhost", "systemAdmin");
    std::string error;
    write_running_config(env, error);
    ose::FILE* file = ose::fopen(kWriterFile, "r");
    char line[256];
    while (file && ose::fgets(line, sizeof line, file)) lines.emplace_back(line);
    if (file) ose::fclose(file);
  });
  return lines;
}

void BM_BareFwrite10000(benchmark::State& state) {
  const std::vector<std::string> lines = written_lines();
  if (lines.size() < size_t(kRows)) state.SkipWithError("no lines to write");
  with_rows([&] {
    for (auto _ : state) {
      ose::FILE* file = ose::fopen(kBareFile, "w");
      size_t written = 0;
      for (const std::string& line : lines) written += ose::fwrite(line.data(), 1, line.size(), file);
      ose::fclose(file);
      benchmark::DoNotOptimize(written);
    }
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

const bool registered = [] {
  using body = void (*)(benchmark::State&);
  const std::pair<const char*, body> benchmarks[] = {{"BM_RunningConfig10000", BM_RunningConfig10000},
                                                     {"BM_BareFwrite10000", BM_BareFwrite10000}};
  for (const auto& [name, fn] : benchmarks)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  bench::report_ratio("the running configuration of 10000 rows to a file against fwrite of its lines",
                      "BM_RunningConfig10000", "BM_BareFwrite10000");
  return true;
}();

}  // namespace
