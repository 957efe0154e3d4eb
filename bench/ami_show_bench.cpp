// A show of 10,000 rows in a column layout through the table formatter
// into a stream that counts what it is given, beside bare std::string
// appends of the same field texts padded to the same columns. And the
// show of 10,000 rows that an owner serves, through the real broker, by a
// session without pages into a device that counts what it is given,
// beside the bare walk of the same rows with next through the same
// request iterator.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ami_served_tables.h"
#include "ami_test_tables.h"
#include "ami_testing.h"
#include "bench_main.h"
#include "broker_fixture.h"
#include "broker_iterator.h"
#include "cairn/ami/amicmd.h"
#include "cairn/ami/row_layout.h"
#include "cairn/ami/table_formatter.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_iterator.h"
#include "ose/files.h"
#include "ose/kernel.h"
#include "served_owner.h"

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

// The broker, an owner of kRows served rows and the calling process's
// requests routed to the broker, in a kernel of the broker's tests.
class ServedRows : public BrokerTest {
 public:
  void TestBody() override {}

  template <typename Body>
  void walk(Body body) {
    run([&] {
      const ose::PROCESS broker = startBroker();
      OwnerOf<ServedOwner> owner("servedOwner");
      owner.process.act([&] {
        for (int n = 0; n < kRows; ++n) owner.table->rows["row" + std::to_string(n)] = {uint32_t(n), "note"};
      });
      broker_route route(broker, ose::current_process());
      body(broker);
    });
  }
};

// Takes every byte written to it and counts them.
class CountingDevice final : public ose::DeviceFile {
 public:
  static inline size_t counted = 0;
  ssize_t read(void*, size_t) override { return 0; }
  ssize_t write(const void*, size_t n) override {
    counted += n;
    return ssize_t(n);
  }
};

void BM_ShowThroughTheBroker10000(benchmark::State& state) {
  ServedRows().walk([&](ose::PROCESS) {
    ose::register_device("/counted", [](int) { return std::make_shared<CountingDevice>(); });
    for (int fd = 0; fd < 3; ++fd) ose::close(fd);
    ose::open("/null", ose::EFS_O_RDONLY);
    for (int fd = 1; fd < 3; ++fd) ose::open("/counted", ose::EFS_O_WRONLY);
    ami session(0, "systemAdmin");  // a script: no pages
    session.scriptOutAttached = true;
    session.accessMode = 7;
    session.env.subRealm = kDefaultSubRealm;  // where the owner registered
    for (auto _ : state) {
      CountingDevice::counted = 0;
      int result = 0;
      session.process("show served rows", rline::lineDone, 0, &result);
      // Every row is a line of more than its name.
      if (result != amicmd::done || CountingDevice::counted < size_t(kRows) * 10)
        state.SkipWithError("the show did not list the rows");
    }
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_BareWalkThroughTheBroker10000(benchmark::State& state) {
  ServedRows().walk([&](ose::PROCESS broker) {
    cairn_env env(false, CAIRN_APP_CLI);
    env.set_profile("bench", "bench", "unknown", "localhost", "systemAdmin");
    env.subRealm = kDefaultSubRealm;
    for (auto _ : state) {
      broker_iterator it(smdb_table__amiServed, &env, broker);
      int rows = 0;
      for (bool more = it.next(); more; more = it.next()) ++rows;
      if (rows != kRows) state.SkipWithError("the walk did not reach every row");
    }
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

const bool registered = [] {
  using body = void (*)(benchmark::State&);
  const std::pair<const char*, body> benchmarks[] = {
      {"BM_FormatterShow10000", BM_FormatterShow10000},
      {"BM_BareAppends10000", BM_BareAppends10000},
      {"BM_ShowThroughTheBroker10000", BM_ShowThroughTheBroker10000},
      {"BM_BareWalkThroughTheBroker10000", BM_BareWalkThroughTheBroker10000}};
  for (const auto& [name, fn] : benchmarks)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  bench::report_ratio("a show of 10000 rows through the formatter against bare appends", "BM_FormatterShow10000",
                      "BM_BareAppends10000");
  bench::report_ratio("a show of 10000 rows through the broker against the bare walk of them",
                      "BM_ShowThroughTheBroker10000", "BM_BareWalkThroughTheBroker10000");
  return true;
}();

}  // namespace
