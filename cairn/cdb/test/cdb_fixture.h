// Stored rows in a test: a load module of a fresh kernel with an event sink;
// the tests' tables (cdb_test.ktc) emptied, the store's accounting started
// afresh with a budget of the tests' own; every notice an iterator would send
// and every journal entry recorded, and the notices answered as the test
// says.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cairn/util/refp.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cdb_test_cdb.h"
#include "cdb_test_tables.h"
#include "cairn/smdb/cairn_env.h"

namespace cairn::test {

struct Notice {
  const smdb_table* table;
  smdb_iterator::op_t op;
  std::string row;  // the row's fields as text, "~" for an absent one
};

struct JournalEntry {
  const smdb_table* table;
  cdb_op op;
};

class StoreTest : public ::testing::Test {
 protected:
  // Runs `body` in a process of a fresh module, whose upgrade tracking
  // starts before it and is released after it, as the broker's module's.
  void run(const std::function<void()>& body);
  // The same without the upgrade tracking's start and release.
  void runUntracked(const std::function<void()>& body);

  // An iterator of `table` in the vSwitch/vRouter context `key` whose row
  // holds the texts (empty: absent); a text that does not parse fails the
  // test.
  refp<smdb_cdb_iterator> rowOf(smdb_table& table, uint32_t key, const std::vector<std::string>& fields,
                                bool interactive = false);
  // Creates, modifies or removes through such an iterator: its result.
  cairn_err create(smdb_table& table, uint32_t key, const std::vector<std::string>& fields);
  cairn_err modify(smdb_table& table, uint32_t key, const std::vector<std::string>& fields);
  cairn_err remove(smdb_table& table, uint32_t key, const std::vector<std::string>& keys);
  // The stored rows of `key`, each as its fields' texts joined by blanks.
  std::vector<std::string> stored(smdb_table& table, uint32_t key);
  // How often the sink saw event `id` since the last call.
  int raised(uint32_t id);
  // The texts of the message-log lines the sink saw since the last call.
  std::vector<std::string> logged();

 public:
  // What the notices answer (0: accepted).
  cairn_err answer = CAIRN_SUCCESS;
  std::vector<Notice> notices;
  std::vector<JournalEntry> journal;

 private:
  std::vector<refp<cairn_env>> environments_;
};

// The fields of a row as text, "~" for an absent one, joined by blanks.
std::string row_text(const smdb_row& row);

}  // namespace cairn::test
