// The configuration database's file: 100,000 rows of a 10-field table
// dumped (encoded with the trailer, written and synced to a file) and
// restored (read, checked and decoded into rows of the table), and the
// file's bytes per row; beside the floor of a dump, the same bytes written
// to a file with one write and synced.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_main.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/cdb/cdb_buffer.h"
#include "cairn/cdb/smdb_cdb_dump.h"
#include "cairn/cdb/smdb_cdb_rdump.h"
#include "cdb_bench_tables.h"
#include "ose/files.h"
#include "ose/kernel.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"

namespace {

using cairn::smdb_row;

constexpr int kRows = 100000;
constexpr const char* kFile = "/ftl0/cdb.dat";

// Runs `body` in a process of a fresh kernel whose flash volume lies in a
// fresh directory, with the rows laid out.
template <class F>
void in_kernel(F body) {
  static const bool laid_out = (cairn::module::startup("cairn0"), true);
  benchmark::DoNotOptimize(laid_out);
  char root[] = "/tmp/cdb_bench.XXXXXX";
  if (!::mkdtemp(root)) std::abort();
  ose::KernelConfig config;
  config.name = "bench";
  config.root = root;
  config.arena_bytes = 1u << 30;
  ose::run(config, "bench", body);
  std::filesystem::remove_all(root);
}

// The rows of a configuration of real services: names, addresses and groups
// that change from row to row, ports, weights and limits that mostly repeat.
std::vector<smdb_row*> makeRows() {
  std::vector<smdb_row*> rows;
  for (int i = 0; i < kRows; ++i) {
    smdb_row* row = smdb_row::newInstance(cairn::smdb_table__cdbBench);
    const std::vector<std::string> texts = {
        std::to_string(i + 1),
        "server-" + std::to_string(i),
        "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
        i % 10 ? "80" : "443",
        std::to_string(1 + i % 4),
        "10000",
        i % 50 ? "true" : "false",
        "group-" + std::to_string(i / 100),
        "30",
        i % 20 ? "" : "maintenance window on Sundays"};
    for (unsigned fx = 0; fx < texts.size(); ++fx) {
      if (!texts[fx].empty() && !row->fromString(fx, texts[fx])) std::abort();
    }
    rows.push_back(row);
  }
  return rows;
}

void freeRows(std::vector<smdb_row*>& rows) {
  for (smdb_row* row : rows) delete row;
  rows.clear();
}

// Encodes the rows with the trailer into `buffer`: the image's size.
uint32_t encode(cairn::cdb_buffer& buffer, const std::vector<smdb_row*>& rows) {
  buffer.setSize(0);
  cairn::smdb_cdb_dump<cairn::cdb_buffer> dump(buffer);
  dump.writeHeader("bench");
  cairn::smdb_iterator context(cairn::smdb_table__cdbBench, nullptr);
  if (!dump.writeTable(cairn::smdb_table__cdbBench, 0, 0, false, context, rows) || !buffer.writeMD5()) std::abort();
  return buffer.getSize();
}

void writeFile(cairn::cdb_buffer& buffer) {
  const int fd = ose::open(kFile, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0600);
  if (fd < 0 || !buffer.writeFile(fd) || ose::fsync(fd) != 0 || ose::close(fd) != 0) std::abort();
}

// Builds the rows the reader hands over, as the store keeps them.
class RowsConsumer : public cairn::cdb_consumer {
 public:
  void newTable(const std::string&, uint32_t, uint32_t, uint32_t) override {
    row_ = smdb_row::newInstance(cairn::smdb_table__cdbBench);
  }
  void clearRow() override { row_->clearAllFields(); }
  bool setField(unsigned number, const unsigned char* data, uint32_t length) override {
    return row_->fromCDB(number - 1, cairn::smdb_bytes(data, int(length), false), context_);
  }
  void keepField(unsigned number) override { row_->markField(number - 1); }
  void create() override { rows.push_back(smdb_row::newInstance(*row_)); }
  ~RowsConsumer() override { delete row_; }

  std::vector<smdb_row*> rows;

 private:
  smdb_row* row_ = nullptr;
  cairn::smdb_iterator context_{cairn::smdb_table__cdbBench, nullptr};
};

void BM_CdbDump100k(benchmark::State& state) {
  in_kernel([&] {
    std::vector<smdb_row*> rows = makeRows();
    cairn::cdb_buffer buffer;
    uint32_t bytes = 0;
    for (auto _ : state) {
      bytes = encode(buffer, rows);
      writeFile(buffer);
    }
    state.counters["bytes_per_row"] = double(bytes) / kRows;
    state.counters["file_bytes"] = bytes;
    freeRows(rows);
  });
}
BENCHMARK(BM_CdbDump100k)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The floor: the dump's bytes, ready in one block, written with one write
// and synced, into a file of the same volume.
void BM_WriteAndSync100k(benchmark::State& state) {
  std::vector<unsigned char> image;
  std::string path;
  in_kernel([&] {
    std::vector<smdb_row*> rows = makeRows();
    cairn::cdb_buffer buffer;
    image.resize(encode(buffer, rows));
    if (!buffer.seek(0) || !buffer.get(image.data(), uint32_t(image.size()))) std::abort();
    freeRows(rows);
    char root[] = "/tmp/cdb_bench.XXXXXX";
    if (!::mkdtemp(root)) std::abort();
    path = std::string(root) + "/cdb.dat";
    for (auto _ : state) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::write(fd, image.data(), image.size()) != ssize_t(image.size()) || ::fsync(fd) != 0 ||
          ::close(fd) != 0)
        std::abort();
    }
    std::filesystem::remove_all(root);
  });
  state.counters["file_bytes"] = double(image.size());
}
BENCHMARK(BM_WriteAndSync100k)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CdbEncode100k(benchmark::State& state) {
  in_kernel([&] {
    std::vector<smdb_row*> rows = makeRows();
    cairn::cdb_buffer buffer;
    for (auto _ : state) benchmark::DoNotOptimize(encode(buffer, rows));
    freeRows(rows);
  });
}
BENCHMARK(BM_CdbEncode100k)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CdbRestore100k(benchmark::State& state) {
  in_kernel([&] {
    std::vector<smdb_row*> rows = makeRows();
    cairn::cdb_buffer buffer;
    encode(buffer, rows);
    writeFile(buffer);
    freeRows(rows);
    for (auto _ : state) {
      const int fd = ose::open(kFile, ose::EFS_O_RDONLY);
      if (fd < 0 || !buffer.readFile(fd) || ose::close(fd) != 0 || !buffer.checkMD5()) std::abort();
      RowsConsumer consumer;
      cairn::smdb_cdb_rdump reader;
      if (!reader.restore(buffer, consumer) || consumer.rows.size() != kRows) std::abort();
      state.PauseTiming();
      freeRows(consumer.rows);
      state.ResumeTiming();
    }
  });
}
BENCHMARK(BM_CdbRestore100k)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

const bool ratio =
    (bench::report_ratio("a dump against one write and sync of its bytes", "BM_CdbDump100k", "BM_WriteAndSync100k"),
     true);

}  // namespace
