/*
 * Runs the body of a store test inside a load module with an emptied store, and records what the
 * store reports meanwhile. For that time the default iterator factory and the journal hook are
 * replaced, and both write into the test object that current points to. The row helpers build an
 * iterator with its own environment, fill its row from strings and return the operation's result.
 * Events and log lines are read from a sink that lives only as long as the body's run, so those
 * helpers work only from within it.
 */
#include "cdb_fixture.h"

#include <memory>

#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_upgrade.h"
#include "runtime_fixture.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/cdb/stored_rows.h"
#include "cairn/types/index2name_map_store.h"

namespace cairn::test {
namespace {

StoreTest* current = nullptr;

// The broker's iterator of a stored table as the tests have it: notices are
// recorded and answered with the test's code.
class recording_iterator : public smdb_cdb_iterator {
 public:
  using smdb_cdb_iterator::smdb_cdb_iterator;
  // The row is turned into text at once, so the notice doesn't depend on what happens to the row
  // later. The test sets answer beforehand to choose the result that the iterator gets.
  cairn_err notify_imp(op_t op) override {
    current->notices.push_back({&table(), op, row_text(row())});
    return current->answer;
  }
};

smdb_iterator* make_recording(cairn_env* env, smdb_table& table) {
  smdb_cdb_table* rows = smdb_cdb::default_cdb()->lookup(table);
  // A table that the store doesn't know gets no iterator.
  return rows ? new recording_iterator(table, env, rows) : nullptr;
}

void record_journal(smdb_cdb_iterator& it, cdb_op op, bool) { current->journal.push_back({&it.table(), op}); }

loadmod::test::EventSink* sink = nullptr;

}  // namespace

// Fields are parted by spaces and a missing one is a tilde, so a row of 1, nothing and true reads
// "1 ~ true".
std::string row_text(const smdb_row& row) {
  std::string text;
  for (unsigned fx = 0; fx < row.table().nFields(); ++fx) {
    if (fx) text += " ";
    text += row.haveField(fx) ? row.toString(fx) : "~";
  }
  return text;
}

// The scan needs the emptied store and so runs inside runUntracked. endScan destroys the tracking
// iterator while the module it was made in still runs.
void StoreTest::run(const std::function<void()>& body) {
  runUntracked([&] {
    smdb_cdb_upgrade::startupScan();
    body();
    smdb_cdb_upgrade::endScan();
  });
}

void StoreTest::runUntracked(const std::function<void()>& body) {
  EXPECT_EQ(loadmod::test::in_module([&] {
              loadmod::test::EventSink events;
              sink = &events;
              current = this;
              auto* saved = smdb_table::defaultMakeIterator;
              smdb_table::defaultMakeIterator = make_recording;
              cdbjClientLogJournalEntry = record_journal;
              clear_stored_rows();
              smdb_cdb_file& store = smdb_cdb_file::me();
              store.resetCdb();
              store.availStoreSpace = 1 << 20;
              body();
              // The environments were made in the module and are let go before it ends.
              environments_.clear();
              clear_stored_rows();
              // The journal hook gets an empty function, not its earlier value, as record_journal
              // would use current after it's null.
              cdbjClientLogJournalEntry = [](smdb_cdb_iterator&, cdb_op, bool) {};
              smdb_table::defaultMakeIterator = saved;
              current = nullptr;
              sink = nullptr;
            }),
            0);
}

refp<smdb_cdb_iterator> StoreTest::rowOf(smdb_table& table, uint32_t key, const std::vector<std::string>& fields,
                                         bool interactive) {
  refp<cairn_env> env = new cairn_env(interactive, CAIRN_APP_INTERNAL);
  env->subRealm = key;
  refp<smdb_iterator> it = table.makeIterator(env.get());
  refp<smdb_cdb_iterator> rows = dynamic_cast<smdb_cdb_iterator*>(it.get());
  for (unsigned fx = 0; fx < fields.size(); ++fx) {
    // An empty string leaves the field unset, so a test can name a later field without the ones
    // before it.
    if (fields[fx].empty()) continue;
    EXPECT_TRUE(rows->row().fromString(fx, fields[fx])) << fields[fx];
  }
  // The environment lives as long as the iterator needs it.
  environments_.push_back(env);
  return rows;
}

cairn_err StoreTest::create(smdb_table& table, uint32_t key, const std::vector<std::string>& fields) {
  refp<smdb_cdb_iterator> it = rowOf(table, key, fields);
  it->create();
  return it->result();
}

cairn_err StoreTest::modify(smdb_table& table, uint32_t key, const std::vector<std::string>& fields) {
  refp<smdb_cdb_iterator> it = rowOf(table, key, fields);
  it->modify();
  return it->result();
}

cairn_err StoreTest::remove(smdb_table& table, uint32_t key, const std::vector<std::string>& keys) {
  refp<smdb_cdb_iterator> it = rowOf(table, key, keys);
  it->remove();
  return it->result();
}

std::vector<std::string> StoreTest::stored(smdb_table& table, uint32_t key) {
  std::vector<std::string> rows;
  // Passing false keeps the lookup from adding a row set to the table.
  smdb_cdb_table::row_set* set = smdb_cdb::default_cdb()->lookup(table)->getSet(key, false);
  if (!set) return rows;
  for (const smdb_row* row : *set) rows.push_back(row_text(*row));
  return rows;
}

// Reads the sink until it is empty. Events with other ids are lost to later calls, and a second
// call counts only what was raised since.
int StoreTest::raised(uint32_t id) {
  int n = 0;
  for (loadmod::test::SeenEvent e = sink->next(); e.id; e = sink->next()) n += e.id == id;
  return n;
}

// Drains the sink as raised does, so only one of the two can see a given event. The module number
// is the upper half of the id: 0x003D0007 counts as a log line.
std::vector<std::string> StoreTest::logged() {
  constexpr uint32_t kMessageLogModule = 0x3D;
  std::vector<std::string> lines;
  for (loadmod::test::SeenEvent e = sink->next(); e.id; e = sink->next())
    if (e.id >> 16 == kMessageLogModule) lines.push_back(e.first_text);
  return lines;
}

}  // namespace cairn::test
