// The store's process in the crash tests: a kernel on the box root given as
// the first argument, with the tests' tables, that
//   save <rows> [<step>]  restores the files as the broker's start does, then
//                         dumps <rows> rows of fmtRows; with <step>, its Linux
//                         process ends by SIGKILL just before the file
//                         system's step number <step> (1 is the first) of the
//                         dump; prints "steps <n>" after a whole dump
//   restore               restores the files as the broker's start does and
//                         prints "rows <n>" (-1: nothing restored)

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cairn/platform/ppc/startup_module.h"
#include "cairn/cdb/cdb_buffer.h"
#include "cairn/cdb/cdb_files.h"
#include "cairn/cdb/smdb_cdb_dump.h"
#include "cdb_format_test_tables.h"
#include "ose/files.h"
#include "ose/kernel.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "text_consumer.h"

namespace {

using namespace cairn;

int g_killAt = 0;
int g_steps = 0;

void countStep(const char* step, const char* path) {
  if (++g_steps != g_killAt) return;
  const std::string line = "killed at " + std::string(step) + " " + path + "\n";
  ssize_t written = ::write(1, line.data(), line.size());
  (void)written;
  ::raise(SIGKILL);
}

// Restores as the start does: the rows restored, -1 for none.
long restoreAtStart(cdb_buffer& buffer) {
  long rows = -1;
  cdb_files::restoreCdb([&](const char* path) {
    test::TextConsumer consumer;
    if (!cdb_files::restoreFile(path, buffer, consumer)) return false;
    rows = long(consumer.lines.size()) - 1;
    return true;
  });
  return rows;
}

void save(cdb_buffer& buffer, int rows) {
  buffer.setSize(0);
  smdb_cdb_dump<cdb_buffer> dump(buffer);
  dump.writeHeader("crash");
  std::vector<smdb_row*> set;
  for (int i = 1; i <= rows; ++i) {
    smdb_row* row = smdb_row::newInstance(test::smdb_table__fmtRows);
    row->fromString(0, std::to_string(i));
    row->fromString(3, "row " + std::to_string(i) + std::string(100, 'x'));
    set.push_back(row);
  }
  smdb_iterator context(test::smdb_table__fmtRows, nullptr);
  if (!dump.writeTable(test::smdb_table__fmtRows, 0, 0, false, context, set)) std::exit(3);
  for (smdb_row* row : set) delete row;
  ose::set_file_step_hook(countStep);
  std::string error;
  if (!cdb_files::dumpBufferToStore(buffer, error)) {
    std::printf("failed %s\n", error.c_str());
    std::exit(4);
  }
  ose::set_file_step_hook(nullptr);
  std::printf("steps %d\n", g_steps);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[2];
  cairn::module::startup("cairn0");
  ose::KernelConfig config;
  config.name = "crash";
  config.root = argv[1];
  return ose::run(config, "crash", [&] {
    ose::mkdir("/ftl0/config", 0755);
    cdb_files::chooseNames();
    cdb_buffer buffer;
    const long restored = restoreAtStart(buffer);
    if (mode == "restore") {
      std::printf("rows %ld\n", restored);
    } else {
      g_killAt = argc > 4 ? std::atoi(argv[4]) : 0;
      save(buffer, std::atoi(argv[3]));
    }
    std::fflush(stdout);
    buffer.setSize(0);
    buffer.removePages(0);
  });
}
