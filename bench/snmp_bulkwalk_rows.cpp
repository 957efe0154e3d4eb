// The rows module of the bulk-row benchmarks in the box: "bulkRows" owns the
// rows 1 to N of benchBulkWalk (N from /ftl0/bulkwalk.rows, 10,000 without
// it; an INTEGER and the 16-byte text of bulk_walk.h) and answers the
// broker's gets and nexts from memory. It times the walks of the requesters
// other than the bare reader (module bulkwalk_reader): the RMON
// poller's.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bulk_walk.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "flash_files.h"
#include "loadmod/lmdef.h"
#include "ose/ose.h"
#include "snmp_bulkwalk_rows_schema.h"
#include "snmp_bulkwalk_rows_tables.h"
#include "utils/dispatch.h"

namespace {

using bench::append_file;
using bench::first_line;

constexpr int kDefaultRows = 10000;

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

constexpr uint32_t At(uint32_t i) { return loadmod::VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(rows_main, At(1), "bulkRows", "1.0", 0, rows_main, 32768, 20, 0, 65536, loadmod::vazi_default_sigsizes,
            65536, 0, "%p");
