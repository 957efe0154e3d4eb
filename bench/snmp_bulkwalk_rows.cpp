// The rows module of the SNMP bulk-walk benchmark in the box: "bulkRows"
// owns the rows 1 to N of benchBulkWalk (N from /ftl0/bulkwalk.rows, 10,000
// without it; an INTEGER and the 16-byte text of bulk_walk.h) and answers
// the broker's gets and nexts from memory; "bulkReader" is the bare broker
// reader: each time /ftl0/bulkwalk.go holds a new round number it reads the
// whole table through the broker with the request iterator the agent's MIB
// groups use, as the SNMP agent's requester (systemAdmin), and writes
// "<round> <rows read> <seconds>" to /ftl0/bulkwalk.out. The walks of other
// requesters (the RMON poller's) are timed by bulkRows.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bulk_walk.h"
#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/cairn_env.h"
#include "flash_files.h"
#include "loadmod/lmdef.h"
#include "ose/ose.h"
#include "snmp_bulkwalk_rows_schema.h"
#include "snmp_bulkwalk_rows_tables.h"
#include "utils/dispatch.h"

namespace {

constexpr int kDefaultRows = 10000;

using bench::append_file;
using bench::first_line;
using bench::write_file;

class BulkRows : public bench::bulkwalk::benchBulkWalkBaseTable {
 public:
  using benchBulkWalkBaseTable::benchBulkWalkBaseTable;
  void fill(int32_t rows) {
    for (int32_t i = 1; i <= rows; ++i) rows_[i] = cairn::snmp_test::bulkRowText(i);
  }

 protected:
  cairn::cairn_err get_imp() override {
    const auto it = rows_.find(index);
    if (it == rows_.end()) return cairn::CAIRN_NO_ENTRY;
    load(it);
    return cairn::CAIRN_SUCCESS;
  }
  cairn::cairn_err next_imp() override {
    const auto it = isPresent(index_fx) ? rows_.upper_bound(index) : rows_.begin();
    timeWalk(it == rows_.end());
    if (it == rows_.end()) return cairn::CAIRN_NO_ENTRY;
    load(it);
    return cairn::CAIRN_SUCCESS;
  }

 private:
  void load(std::map<int32_t, std::string>::const_iterator row) {
    set_index(row->first);
    set_number(row->first);
    set_text(row->second);
  }
  // A walk of the table by another requester than the bare reader (the
  // RMON poller), from its first next after its last walk to the next that
  // ends the table: "<rows> <seconds>" appended to /ftl0/bulkwalk.walks.
  void timeWalk(bool ended) {
    const ose::PROCESS from = getMgmtAppPid();
    if (from == readerPid()) return;
    Walk& walk = walks_.try_emplace(from, Walk{std::chrono::steady_clock::now(), 0}).first->second;
    if (!ended) {
      ++walk.rows;
      return;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - walk.start;
    char line[64];
    std::snprintf(line, sizeof line, "%d %.6f\n", walk.rows, took.count());
    append_file("/ftl0/bulkwalk.walks", line);
    walks_.erase(from);
  }
  static ose::PROCESS readerPid() {
    static ose::PROCESS reader = 0;
    if (!reader) ose::hunt("bulkReader", 0, &reader, nullptr);
    return reader;
  }
  struct Walk {
    std::chrono::steady_clock::time_point start;
    int rows = 0;
  };
  std::map<int32_t, std::string> rows_;
  std::map<ose::PROCESS, Walk> walks_;
};

int wanted_rows() {
  const int rows = std::atoi(first_line("/ftl0/bulkwalk.rows").c_str());
  return rows > 0 ? rows : kDefaultRows;
}

void rows_main(int, char**) {
  utils::Dispatcher* dispatcher = nullptr;
  utils::dispatch_Init(&dispatcher);
  const uint32_t agent = cairn::em_Init(dispatcher, 0, nullptr);
  BulkRows rows(cairn::em_Lib::fromHandle(agent));
  rows.fill(wanted_rows());
  rows.registerRows();
  // Each signal goes to the agent's handlers; one without any is freed.
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (!utils::dispatch_Offer(dispatcher, &sig)) ose::free_buf(&sig);
  }
}

// One read of the whole table: the rows read.
int read_table(cairn::cairn_env& env) {
  cairn::sig_iterator rows(bench::bulkwalk::smdb_table__benchBulkWalk, &env);
  int read = 0;
  while (rows.next()) ++read;
  return read;
}

void reader_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  cairn::cairn_env env(false, cairn::CAIRN_APP_SNMP);
  env.set_profile("bench", "snmp", "community", "127.0.0.1", "systemAdmin");
  env.subRealm = cairn::kDefaultSubRealm;
  std::string done;
  for (;; ose::delay(20)) {
    const std::string round = first_line("/ftl0/bulkwalk.go");
    if (round.empty() || round == done) continue;
    const auto start = std::chrono::steady_clock::now();
    const int read = read_table(env);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    char line[96];
    std::snprintf(line, sizeof line, "%s %d %.6f\n", round.c_str(), read, wall.count());
    write_file("/ftl0/bulkwalk.out", line);
    done = round;
  }
}

constexpr uint32_t At(uint32_t i) { return loadmod::VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(rows_main, At(1), "bulkRows", "1.0", 0, rows_main, 32768, 20, 0, 65536, loadmod::vazi_default_sigsizes,
            65536, 0, "%p");
VAZI_POCDEF(reader_main, At(2), "bulkReader", "1.0", 0, reader_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
