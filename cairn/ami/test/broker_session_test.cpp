// The table commands in a session beside the real broker: every row the
// commands read or write travels as a request to "CAIRNBroker", which passes
// it to the owner that serves the table through the agent.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ami_served_schema.h"
#include "ami_served_tables.h"
#include "ami_testing.h"
#include "broker_fixture.h"
#include "broker_iterator.h"
#include "cairn/ami/amicmd.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn::test {
namespace {

// The owner of the served rows. It refuses to change or remove the row
// "locked", naming the document's message for it.
class ServedOwner : public amiServedBaseTable {
 public:
  using amiServedBaseTable::amiServedBaseTable;

  struct Row {
    uint32_t size = 0;
    std::string note;
    bool operator==(const Row&) const = default;
  };
  std::map<std::string, Row> rows;

  static constexpr uint8_t kRowLocked = 2;  // the table's second message

 protected:
  cairn_err get_imp() override { return load(rows.find(name)); }
  cairn_err next_imp() override { return load(rows.upper_bound(name)); }
  cairn_err create_imp() override {
    if (rows.count(name)) return CAIRN_DUPLICATE_ENTRY;
    rows[name] = {isPresent(size_fx) ? size : 0, isPresent(note_fx) ? note : ""};
    return CAIRN_SUCCESS;
  }
  cairn_err modify_imp() override {
    auto it = rows.find(name);
    if (it == rows.end()) return CAIRN_NO_ENTRY;
    if (refused()) return CAIRN_CMD_FAILED;
    if (isPresent(size_fx)) it->second.size = size;
    if (isPresent(note_fx)) it->second.note = note;
    return CAIRN_SUCCESS;
  }
  cairn_err remove_imp() override {
    if (refused()) return CAIRN_CMD_FAILED;
    return rows.erase(name) ? CAIRN_SUCCESS : CAIRN_NO_ENTRY;
  }

 private:
  cairn_err load(std::map<std::string, Row>::const_iterator it) {
    if (it == rows.end()) return CAIRN_NO_ENTRY;
    set_name(it->first);
    set_size(it->second.size);
    set_note(it->second.note);
    return CAIRN_SUCCESS;
  }
  bool refused() {
    if (name != "locked") return false;
    message(kRowLocked);
    return true;
  }
};

// The load module's one factory serves the broker too (its own rows): only
// the session's process sends its requests to the broker.
ose::PROCESS the_broker = 0, the_session = 0;
smdb_iterator* (*brokers_factory)(cairn_env*, smdb_table&) = nullptr;
smdb_iterator* through_the_broker(cairn_env* env, smdb_table& table) {
  if (ose::current_process() != the_session) return brokers_factory(env, table);
  return new broker_iterator(table, env, the_broker);
}

class BrokerSession : public BrokerTest {
 protected:
  struct Line {
    const char* text;
    int state;
    const char* shows;  // what the terminal shows next ("": nothing asked)
  };
  using Rows = std::map<std::string, ServedOwner::Row>;

  // Runs the lines in one session whose tables reach the broker, with the
  // owner serving `rows` and `answers` typed to the lines' questions; the
  // rows the owner serves afterwards.
  Rows run_lines(const Rows& rows, const std::vector<Line>& lines, const std::vector<std::string>& answers = {}) {
    Rows left;
    run([&] {
      the_broker = startBroker();
      OwnerOf<ServedOwner> owner("servedOwner");
      owner.process.act([&] { owner.table->rows = rows; });
      brokers_factory = std::exchange(smdb_table::defaultMakeIterator, through_the_broker);
      std::vector<int> states(lines.size());
      const std::string shown = session_on_terminal(
          [&](ami& s) {
            the_session = ose::current_process();
            s.accessMode = 7;                   // every mode
            s.env.subRealm = kDefaultSubRealm;  // the broker's vSwitch and vRouter, where the owner registered
            for (size_t n = 0; n < lines.size(); ++n) s.process(lines[n].text, rline::lineDone, 0, &states[n]);
          },
          {}, answers);
      smdb_table::defaultMakeIterator = brokers_factory;
      size_t at = 0;
      for (size_t n = 0; n < lines.size(); ++n) {
        EXPECT_EQ(states[n], lines[n].state) << lines[n].text;
        at = shown.find(lines[n].shows, at);
        EXPECT_NE(at, std::string::npos) << lines[n].text << " shows \"" << lines[n].shows << "\" in\n" << shown;
        if (at == std::string::npos) break;
      }
      owner.process.act([&] { left = owner.table->rows; });
    });
    return left;
  }
};

TEST_F(BrokerSession, TableCommandsReachTheOwnerThroughTheBroker) {
  const Rows left =
      run_lines({{"locked", {1, ""}}},
                {{"served rows new a size 5", amicmd::done, ""},
                 {"served rows new b size 7 note hello", amicmd::done, ""},
                 {"show served rows", amicmd::done, "a        5\r\nb        7      hello"},
                 {"served rows a size 6", amicmd::modeEntered, ""},
                 {"served rows locked size 2", amicmd::failed, "modification failed: Row locked is locked."},
                 {"no served rows locked", amicmd::failed, "deletion failed: Row locked is locked."},
                 {"no served rows b", amicmd::done, ""},
                 {"served rows * size 3", amicmd::queryModeEntered,
                  "modification failed: Row locked is locked. for entry \"locked\"\r\n1 entry was modified."},
                 {"show served rows nosuch", amicmd::noMatch, "There are no entries matching your query."},
                 {"no served rows nosuch", amicmd::failed, "deletion failed: entry doesn't exist"}});
  EXPECT_EQ(left, (Rows{{"a", {3, ""}}, {"locked", {1, ""}}}));
}

TEST_F(BrokerSession, DeletingAllRowsAsksFirst) {
  const Rows left =
      run_lines({{"a", {1, ""}}, {"b", {2, ""}}, {"locked", {3, ""}}, {"z", {4, ""}}},
                {{"no served rows *", amicmd::aborted, "Do you really want to delete all entries:"},
                 {"no served rows *", amicmd::done,
                  "deletion failed: Row locked is locked. for entry \"locked\"\r\n2 entries were deleted."}},
                {"n\r", "y\r"});
  // The refusal ends the walk: the rows after it stay, the rows before it
  // are counted.
  EXPECT_EQ(left, (Rows{{"locked", {3, ""}}, {"z", {4, ""}}}));
}

TEST_F(BrokerSession, AnEmptyTableShowsItsText) {
  run_lines({}, {{"show served rows", amicmd::tableEmpty, "No row is served."}});
}

}  // namespace
}  // namespace cairn::test
