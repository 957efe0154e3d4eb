// The store's process in the crash tests: a kernel on the box root given as
// the first argument, with the tests' stored tables, that starts the store
// as the broker does (its files restored), then
//   save <rows> [<step>]  replaces the stored rows of cdbSystem by <rows>
//                         rows and saves them; with <step>, its Linux process
//                         ends by SIGKILL just before the file system's step
//                         number <step> (1 is the first) of the dump; prints
//                         "steps <n>" after a whole dump
//   restore               prints "rows <n>", the rows the start restored (-1:
//                         none)

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/util/refp.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cdb_test_tables.h"
#include "ose/files.h"
#include "ose/kernel.h"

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

// The broker's iterator of a stored table, without owners to tell.
smdb_iterator* stored_rows(cairn_env* env, smdb_table& table) {
  smdb_cdb_table* rows = smdb_cdb::default_cdb()->lookup(table);
  return rows ? new smdb_cdb_iterator(table, env, rows) : nullptr;
}

smdb_cdb_table& system_rows() { return *smdb_cdb::default_cdb()->lookup(test::smdb_table__cdbSystem); }

long stored_count() {
  const smdb_cdb_table::row_set* set = system_rows().getSet(0, false);
  return set ? long(set->size()) : 0;
}

void save(int rows) {
  smdb_cdb_file& store = smdb_cdb_file::me();
  store.eraseMemCdb();
  store.availStoreSpace = 1 << 20;
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  for (int i = 1; i <= rows; ++i) {
    refp<smdb_iterator> it = test::smdb_table__cdbSystem.makeIterator(env.get());
    smdb_row& row = it->row();
    if (!row.fromString(0, std::to_string(i)) ||
        !row.fromString(2, "row " + std::to_string(i) + std::string(100, 'x')) || !it->create())
      std::exit(3);
  }
  ose::set_file_step_hook(countStep);
  store.dumpCdb(nullptr);
  ose::set_file_step_hook(nullptr);
  if (smdb_cdb::cdb_flush_done_count == -1) {
    std::printf("failed %s\n", store.lastError().c_str());
    std::exit(4);
  }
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
    smdb_table::defaultMakeIterator = stored_rows;
    smdb_cdb_file::me().module_init();
    if (mode == "restore") {
      std::printf("rows %ld\n", restored_cdb_from_file ? stored_count() : -1L);
    } else {
      g_killAt = argc > 4 ? std::atoi(argv[4]) : 0;
      save(std::atoi(argv[3]));
    }
    std::fflush(stdout);
  });
}
