// The command access lists in a running broker: entries written through
// the view "aclview" over a command tree of the test's own, the stored
// entries, the rights derived in "profile", and that table's own checks.
#include "cairn/authorization/aclview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acl_test_tables.h"
#include "ami_testing.h"
#include "broker_fixture.h"
#include "cairn/authorization/profile_access.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/platform/ppc/mutex.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/types/rowquery.h"
#include "cairn/util/message.h"
#include "loadmod/event.h"
#include "profile_tables.h"

namespace cairn::test {
namespace {

using op = aclview_iterator::operation;

// One entry as the view takes it; a null field is left out.
struct Entry {
  const char* profile;
  const char* path;
  const char* kind;
  const char* access = nullptr;
  const char* query = nullptr;
};

class AclView : public BrokerTest {
 protected:
  AclView() {
    tree.add("vSwitch vRouter rows", "", true, amicmd::smdbmodify, &smdb_table__aclTestRows);
    tree.add("vSwitch vRouter rowsNew", "", true, amicmd::smdbnew, &smdb_table__aclTestRows);
    tree.add("vSwitch vRouter rowsDelete", "", true, amicmd::smdbdelete, &smdb_table__aclTestRows);
    tree.add("vSwitch vRouter ping", "", true, amicmd::smdbnew, &smdb_table__aclTestAction);
    tree.add("vSwitch vRouter showStats", "", true, amicmd::smdbnew, &smdb_table__aclTestAction);
    tree.add("debug ping", "", true, amicmd::smdbnew, &smdb_table__aclTestAction);
    tree.add("vSwitch other", "", true, amicmd::smdbmodify, &smdb_table__aclTestOther);
    tree.add("vSwitch plain");
  }

  // Writes the entry through the view: its result code.
  cairn_err write(op o, const Entry& e) {
    refp<smdb_iterator> view = smdb_table__aclview.makeIterator(nullptr);
    fill(*view, e);
    const bool ok = o == op::create_op ? view->create() : o == op::modify_op ? view->modify() : view->remove();
    return ok ? CAIRN_SUCCESS : view->result();
  }
  static void fill(smdb_iterator& it, const Entry& e) {
    const char* values[] = {e.profile, e.path, e.kind, e.access, e.query};
    for (unsigned fx = 0; fx < 5; ++fx)
      if (values[fx] && fx == 4 && !*values[fx]) {
        *static_cast<rowquery*>(it.row().value(fx)) = rowquery::nullquery;
        it.row().markField(fx);
      } else if (values[fx]) {
        ASSERT_TRUE(it.row().fromString(fx, values[fx])) << fx << " " << values[fx];
      }
  }
  // The stored entries of a profile, "path|kind|access|query".
  static std::vector<std::string> entries(const std::string& profile) {
    return rows_of(smdb_table__acl, profile, {1, 2, 3, 4});
  }
  // The rights of a profile on one table, "" when it has no row.
  static std::string right(const std::string& profile, const std::string& table) {
    for (const std::string& r : rights(profile))
      if (r.rfind(table + "|", 0) == 0) return r;
    return "";
  }
  // The rights of a profile, "table|access|query|qaccess".
  static std::vector<std::string> rights(const std::string& profile) {
    return rows_of(smdb_table__profile, profile, {1, 2, 3, 4});
  }
  static std::vector<std::string> rows_of(smdb_table& table, const std::string& profile,
                                          const std::vector<unsigned>& fields) {
    std::vector<std::string> out;
    refp<smdb_iterator> it = table.makeIterator(nullptr);
    while (it->next()) {
      if (it->row().toString(0) != profile) continue;
      std::string line;
      for (unsigned fx : fields)
        line += (line.empty() ? "" : "|") + (it->row().haveField(fx) ? it->row().toString(fx) : std::string("-"));
      out.push_back(line);
    }
    return out;
  }
  // The texts logged at `level` since the mark.
  std::vector<std::string> logged(uint32_t id) const {
    std::vector<std::string> out;
    for (size_t i = mark; i < seenEvents.size(); ++i)
      if (seenEvents[i].id == id) out.push_back(seenEvents[i].text);
    return out;
  }
  void markLog() { mark = seenEvents.size(); }

  test_tree tree;
  size_t mark = 0;
};

const uint32_t kLevel8 = cairn_mlog_evt_notice.id;
const uint32_t kLevel48 = cairn_mlog_evt_info.id;
const uint32_t kLevel4 = cairn_mlog_evt_warning.id;

TEST_F(AclView, TheFirstEntryOfAProfileAddsItsDefaultAndTheRightsOfBoth) {
  run([&] {
    startBroker();
    EXPECT_EQ(write(op::create_op, {"p1", "vSwitch vRouter", "directory", "readonly"}), CAIRN_SUCCESS);
    EXPECT_EQ(entries("p1"),
              (std::vector<std::string>{"DEFAULT|directory|none|", "vSwitch vRouter|directory|readonly|"}));
    EXPECT_EQ(rights("p1"), (std::vector<std::string>{"DEFAULT|none||none", "aclTestAction|readonly||none",
                                                      "aclTestRows|readonly||none"}));
    EXPECT_EQ(write(op::create_op, {"p1", "vSwitch vRouter", "directory", "all"}), CAIRN_DUPLICATE_ENTRY);
  });
}

TEST_F(AclView, TheRefusedWrites) {
  struct Case {
    const char* what;
    op o;
    Entry entry;
    cairn_err code;
    uint32_t level;  // of the message, 0 for none
    const char* message;
    int field;  // the invalid field, -1 for none
  };
  const std::string longPath = [] {
    std::string p;
    for (int i = 0; i < 300; ++i) p += i ? " vSwitch" : "vSwitch";
    return p;
  }();
  const Case cases[] = {
      {"systemAdmin's default changed",
       op::modify_op,
       {"systemAdmin", "DEFAULT", "directory", "readonly"},
       CAIRN_CMD_FAILED,
       kLevel8,
       "Sorry, but that entry cannot be changed",
       -1},
      {"systemAdmin's default removed",
       op::remove_op,
       {"systemAdmin", "DEFAULT", "directory"},
       CAIRN_CMD_FAILED,
       kLevel8,
       "Sorry, but that entry cannot be changed",
       -1},
      {"another entry of systemAdmin",
       op::create_op,
       {"systemAdmin", "vSwitch", "directory", "all"},
       CAIRN_CMD_FAILED,
       kLevel8,
       "Sorry, but that entry cannot be changed",
       -1},
      {"a built-in",
       op::create_op,
       {"p2", "exit", "command", "all"},
       CAIRN_CMD_FAILED,
       kLevel8,
       "Built-in commands cannot have their accessibility modified.",
       -1},
      {"a query of the default",
       op::create_op,
       {"p2", "DEFAULT", "directory", "all", "size 3"},
       CAIRN_INVALID_FIELD,
       kLevel8,
       "The DEFAULT entry cannot have a query",
       4},
      {"a query of a directory",
       op::create_op,
       {"p2", "vSwitch", "directory", "all", "size 3"},
       CAIRN_INVALID_FIELD,
       kLevel8,
       "Directory entries cannot have queries",
       4},
      {"a query naming no field of the table",
       op::create_op,
       {"p2", "vSwitch other", "command", "all", "size 3"},
       CAIRN_INVALID_FIELD,
       0,
       nullptr,
       4},
      {"a path that names nothing",
       op::create_op,
       {"p2", "vSwitch nothing", "command", "all"},
       CAIRN_INVALID_FIELD,
       0,
       nullptr,
       1},
      {"an abbreviation", op::create_op, {"p2", "vSwitch oth", "command", "all"}, CAIRN_INVALID_FIELD, 0, nullptr, 1},
      {"a directory asked as a command",
       op::create_op,
       {"p2", "vSwitch vRouter", "command", "all"},
       CAIRN_INVALID_FIELD,
       cairn_mlog_evt_err.id,
       "command not found: vSwitch vRouter",
       1},
      {"a command asked as a directory",
       op::create_op,
       {"p2", "vSwitch other", "directory", "all"},
       CAIRN_INVALID_FIELD,
       cairn_mlog_evt_err.id,
       "directory not found: vSwitch other",
       1},
      {"a plain command",
       op::create_op,
       {"p2", "vSwitch plain", "command", "all"},
       CAIRN_INVALID_FIELD,
       cairn_mlog_evt_err.id,
       "command not found: vSwitch plain",
       1},
      {"300 words", op::create_op, {"p2", longPath.c_str(), "directory", "all"}, CAIRN_INVALID_FIELD, 0, nullptr, 1},
      {"an unclosed quote",
       op::create_op,
       {"p2", "vSwitch \"other", "command", "all"},
       CAIRN_INVALID_FIELD,
       0,
       nullptr,
       1},
      {"a modify of an entry never made",
       op::modify_op,
       {"p2", "vSwitch other", "command", "all"},
       CAIRN_NO_ENTRY,
       0,
       nullptr,
       -1},
  };
  run([&] {
    startBroker();
    for (const Case& c : cases) {
      markLog();
      refp<smdb_iterator> view = smdb_table__aclview.makeIterator(nullptr);
      fill(*view, c.entry);
      const bool ok = c.o == op::create_op ? view->create() : c.o == op::modify_op ? view->modify() : view->remove();
      EXPECT_FALSE(ok) << c.what;
      EXPECT_EQ(view->result(), c.code) << c.what;
      if (c.field >= 0) {
        EXPECT_EQ(view->getInvalidField(), unsigned(c.field)) << c.what;
      }
      if (c.message) {
        EXPECT_EQ(logged(c.level), std::vector<std::string>{c.message}) << c.what;
      }
      EXPECT_TRUE(entries("p2").empty()) << c.what;
      EXPECT_TRUE(rights("p2").empty()) << c.what;
    }
    // systemAdmin's full default passes the guard: it stands from the
    // start or is made now, and a second one is a duplicate.
    const cairn_err first = write(op::create_op, {"systemAdmin", "DEFAULT", "directory", "all"});
    EXPECT_TRUE(first == CAIRN_SUCCESS || first == CAIRN_DUPLICATE_ENTRY) << first;
    EXPECT_EQ(write(op::create_op, {"systemAdmin", "DEFAULT", "directory", "all"}), CAIRN_DUPLICATE_ENTRY);
  });
}

TEST_F(AclView, ACommandSharesItsEntryWithTheCommandsOfItsTableInItsDirectory) {
  run([&] {
    startBroker();
    markLog();
    EXPECT_EQ(write(op::create_op, {"p3", "vSwitch vRouter rowsNew", "command", "all"}), CAIRN_SUCCESS);
    EXPECT_EQ(logged(kLevel48), std::vector<std::string>{"WARNING: This operation will also affect the following "
                                                         "commands:\n    \"vSwitch vRouter rows\"\n    \"vSwitch "
                                                         "vRouter rowsDelete\"\n"});
    EXPECT_EQ(entries("p3"), (std::vector<std::string>{"DEFAULT|directory|none|", "vSwitch vRouter rows|command|all|",
                                                       "vSwitch vRouter rowsDelete|command|all|",
                                                       "vSwitch vRouter rowsNew|command|all|"}));
    EXPECT_EQ(rights("p3"), (std::vector<std::string>{"DEFAULT|none||none", "aclTestRows|all||none"}));
  });
}

TEST_F(AclView, APathIsStoredAsTheFullPathOfWhatItNames) {
  struct Case {
    const char* typed;
    const char* kind;
    const char* stored;
  };
  const Case cases[] = {
      {"VSWITCH other", "command", "vSwitch other"},
      {"other", "command", "vSwitch other"},
      {"vrouter", "directory", "vSwitch vRouter"},
      {"vRouter ROWSNEW", "command", "vSwitch vRouter rowsNew"},
  };
  run([&] {
    startBroker();
    int n = 0;
    for (const Case& c : cases) {
      const std::string profile = "typed" + std::to_string(n++);
      ASSERT_EQ(write(op::create_op, {profile.c_str(), c.typed, c.kind, "readonly"}), CAIRN_SUCCESS) << c.typed;
      const std::vector<std::string> stored = entries(profile);
      EXPECT_NE(std::find(stored.begin(), stored.end(), std::string(c.stored) + "|" + c.kind + "|readonly|"),
                stored.end())
          << c.typed;
      refp<smdb_iterator> view = smdb_table__aclview.makeIterator(nullptr);
      fill(*view, {profile.c_str(), c.typed, c.kind});
      ASSERT_TRUE(view->get()) << c.typed;
      EXPECT_EQ(view->row().toString(1), c.stored);
    }
  });
}

TEST_F(AclView, AnAmbiguousLastWordListsItsCandidates) {
  run([&] {
    startBroker();
    markLog();
    EXPECT_EQ(write(op::create_op, {"p4", "ping", "command", "all"}), CAIRN_INVALID_FIELD);
    EXPECT_EQ(logged(kLevel8), std::vector<std::string>{"Ambiguous command/directory name. Possible matches include:"});
    std::vector<std::string> candidates = logged(kLevel48);
    std::sort(candidates.begin(), candidates.end());
    EXPECT_EQ(candidates, (std::vector<std::string>{"       debug ping", "       vSwitch vRouter ping"}));
    EXPECT_EQ(write(op::create_op, {"p4", "debug ping", "command", "all"}), CAIRN_SUCCESS);
  });
}

TEST_F(AclView, AReadOnlyShowCommandOfAnActionIsWrittenWithAWarning) {
  run([&] {
    startBroker();
    markLog();
    EXPECT_EQ(write(op::create_op, {"p5", "vSwitch vRouter showStats", "command", "readonly"}), CAIRN_SUCCESS);
    EXPECT_EQ(logged(kLevel48), (std::vector<std::string>{"WARNING: This operation will also affect the following "
                                                          "commands:\n    \"vSwitch vRouter ping\"\n",
                                                          "WARNING: \"vSwitch vRouter showStats\" will not be "
                                                          "accessible.\n         Set the access to \"all\" if you "
                                                          "wish to allow it."}));
    EXPECT_EQ(rights("p5"), (std::vector<std::string>{"DEFAULT|none||none", "aclTestAction|readonly||none"}));
  });
}

TEST_F(AclView, RemovingACommandsEntryLeavesTheLevelAboveIt) {
  run([&] {
    startBroker();
    // Below a directory entry: the row takes the directory's level.
    ASSERT_EQ(write(op::create_op, {"p6", "vSwitch", "directory", "all"}), CAIRN_SUCCESS);
    ASSERT_EQ(write(op::create_op, {"p6", "vSwitch other", "command", "readonly"}), CAIRN_SUCCESS);
    EXPECT_EQ(right("p6", "aclTestOther"), "aclTestOther|readonly||none");
    ASSERT_EQ(write(op::remove_op, {"p6", "vSwitch other", "command"}), CAIRN_SUCCESS);
    EXPECT_EQ(right("p6", "aclTestOther"), "aclTestOther|all||none");
    // Without one: the row goes, the DEFAULT row decides.
    ASSERT_EQ(write(op::create_op, {"p7", "vSwitch other", "command", "readonly"}), CAIRN_SUCCESS);
    EXPECT_EQ(rights("p7"), (std::vector<std::string>{"DEFAULT|none||none", "aclTestOther|readonly||none"}));
    ASSERT_EQ(write(op::remove_op, {"p7", "vSwitch other", "command"}), CAIRN_SUCCESS);
    EXPECT_EQ(rights("p7"), std::vector<std::string>{"DEFAULT|none||none"});
  });
}

TEST_F(AclView, AQueryEntryNarrowsTheCommandsRows) {
  run([&] {
    startBroker();
    ASSERT_EQ(write(op::create_op, {"p8", "DEFAULT", "directory", "modifyonly"}), CAIRN_SUCCESS);
    ASSERT_EQ(write(op::create_op, {"p8", "vSwitch other", "command", "all", "id 5"}), CAIRN_SUCCESS);
    EXPECT_EQ(rights("p8")[1], "aclTestOther|modifyonly|id 5|all") << "access inherited, qaccess the entry's";
    // The default follows into the rows outside the query.
    ASSERT_EQ(write(op::modify_op, {"p8", "DEFAULT", "directory", "readonly"}), CAIRN_SUCCESS);
    EXPECT_EQ(rights("p8"), (std::vector<std::string>{"DEFAULT|readonly||none", "aclTestOther|readonly|id 5|all"}));
    // An empty query undoes it.
    ASSERT_EQ(write(op::modify_op, {"p8", "vSwitch other", "command", nullptr, ""}), CAIRN_SUCCESS);
    EXPECT_EQ(rights("p8")[1], "aclTestOther|all||none");
  });
}

TEST_F(AclView, TheDefaultDoesNotReachQueryRowsBelowADirectoryEntry) {
  run([&] {
    startBroker();
    ASSERT_EQ(write(op::create_op, {"p9", "vSwitch", "directory", "modifyonly"}), CAIRN_SUCCESS);
    ASSERT_EQ(write(op::create_op, {"p9", "vSwitch other", "command", "all", "id 5"}), CAIRN_SUCCESS);
    ASSERT_EQ(write(op::modify_op, {"p9", "DEFAULT", "directory", "readonly"}), CAIRN_SUCCESS);
    const std::vector<std::string> r = rights("p9");
    EXPECT_NE(std::find(r.begin(), r.end(), "aclTestOther|modifyonly|id 5|all"), r.end());
  });
}

TEST_F(AclView, AFailingTargetUndoesTheTargetsBeforeIt) {
  run([&] {
    startBroker();
    // The second of the three targets (rows, rowsDelete, rowsNew) exists.
    refp<smdb_iterator> acl = smdb_table__acl.makeIterator(nullptr);
    fill(*acl, {"p10", "vSwitch vRouter rowsDelete", "command", "readonly", ""});
    ASSERT_TRUE(acl->create());
    EXPECT_EQ(write(op::create_op, {"p10", "vSwitch vRouter rowsNew", "command", "all"}), CAIRN_DUPLICATE_ENTRY);
    EXPECT_EQ(entries("p10"), std::vector<std::string>{"vSwitch vRouter rowsDelete|command|readonly|"});
    EXPECT_TRUE(rights("p10").empty());
  });
}

TEST_F(AclView, TheBrokersRebuildDerivesEveryStoredEntryAndSkipsAPathThatDoesNotSplit) {
  run([&] {
    startBroker();
    for (const Entry& e :
         {Entry{"p11", "DEFAULT", "directory", "readonly", ""}, Entry{"p11", "vSwitch \"other", "command", "all", ""},
          Entry{"p11", "vSwitch other", "command", "all", ""}}) {
      refp<smdb_iterator> acl = smdb_table__acl.makeIterator(nullptr);
      fill(*acl, e);
      ASSERT_TRUE(acl->create()) << e.path;
    }
    EXPECT_TRUE(rights("p11").empty());
    markLog();
    aclview_iterator view(nullptr);
    view.initialize();
    EXPECT_EQ(rights("p11"), (std::vector<std::string>{"DEFAULT|readonly||none", "aclTestOther|all||none"}));
    EXPECT_EQ(logged(kLevel4), std::vector<std::string>{"Access control entry \"vSwitch \"other\" of profile p11 is "
                                                        "not applied: its path cannot be split into words"});
  });
}

TEST_F(AclView, TheWritesOfTheListsCarryTheRequestersRights) {
  run([&] {
    startBroker();
    // A login profile that may use the view but has no rights on the
    // stored lists.
    for (const char* table : {"aclview", "DEFAULT"}) {
      refp<smdb_iterator> p = smdb_table__profile.makeIterator(nullptr);
      fill(*p, {"vSwitchOperator", table, table == std::string("aclview") ? "all" : "none"});
      if (!p->create()) {
        ASSERT_TRUE(p->modify()) << table;
      }
    }
    refp<cairn_env> env(new cairn_env(false, CAIRN_APP_CLI));
    env->set_profile("user", "console", "local", "localhost", "vSwitchOperator");
    cairn_global_mutex->lock();  // as a request runs
    refp<smdb_iterator> view = smdb_table__aclview.makeIterator(env.get());
    fill(*view, {"p13", "vSwitch other", "command", "all"});
    EXPECT_FALSE(view->create());
    EXPECT_EQ(view->result(), CAIRN_NOT_AUTHORIZED) << view->getErrorText(false);
    cairn_global_mutex->unlock();
    EXPECT_TRUE(entries("p13").empty());
    EXPECT_TRUE(rights("p13").empty());
  });
}

TEST_F(AclView, AProfileNameWithBlanksOrQuotesIsRefusedAsItIsRead) {
  run([&] {
    startBroker();
    for (const char* name : {"a b", "a\"b", "\"ab\""}) {
      refp<smdb_iterator> view = smdb_table__aclview.makeIterator(nullptr);
      EXPECT_FALSE(view->row().fromString(0, name)) << name;
      EXPECT_TRUE(entries(name).empty()) << name;
    }
  });
}

// --- The table "profile" and its checks in the broker

class ProfileTable : public AclView {
 protected:
  // A row written directly: its result code.
  cairn_err put(op o, const char* profile, const char* table, const char* access, const char* query = nullptr,
                const char* qaccess = nullptr) {
    refp<smdb_iterator> p = smdb_table__profile.makeIterator(nullptr);
    const char* values[] = {profile, table, access, query, qaccess};
    for (unsigned fx = 0; fx < 5; ++fx)
      if (values[fx]) {
        EXPECT_TRUE(p->row().fromString(fx, values[fx])) << values[fx];
      }
    const bool ok = o == op::create_op ? p->create() : o == op::modify_op ? p->modify() : p->remove();
    return ok ? CAIRN_SUCCESS : p->result();
  }
};

TEST_F(ProfileTable, TheRowsOfSystemAdminAndTheDefaultRows) {
  struct Case {
    const char* what;
    op o;
    const char* profile;
    const char* table;
    const char* access;
    const char* query;
    cairn_err code;
  };
  const Case cases[] = {
      {"systemAdmin's default removed", op::remove_op, "systemAdmin", "DEFAULT", nullptr, nullptr,
       CAIRN_RESOURCE_IN_USE},
      {"systemAdmin's default lowered", op::modify_op, "systemAdmin", "DEFAULT", "readonly", nullptr,
       CAIRN_RESOURCE_IN_USE},
      {"a table row of systemAdmin", op::create_op, "systemAdmin", "aclTestRows", "all", nullptr,
       CAIRN_RESOURCE_IN_USE},
      {"a default row with a query", op::create_op, "p20", "DEFAULT", "all", "size 3", CAIRN_CMD_FAILED},
  };
  run([&] {
    startBroker();
    const cairn_err made = put(op::create_op, "systemAdmin", "DEFAULT", "all");
    EXPECT_TRUE(made == CAIRN_SUCCESS || made == CAIRN_DUPLICATE_ENTRY) << made;
    for (const Case& c : cases) EXPECT_EQ(put(c.o, c.profile, c.table, c.access, c.query), c.code) << c.what;
    ASSERT_EQ(put(op::create_op, "p20", "DEFAULT", "all"), CAIRN_SUCCESS);
    markLog();
    EXPECT_EQ(put(op::modify_op, "p20", "DEFAULT", nullptr, "size 3"), CAIRN_CMD_FAILED);
    EXPECT_EQ(logged(kLevel8), std::vector<std::string>{"Cannot define row access for the DEFAULT entry"});
  });
}

TEST_F(ProfileTable, AQueryThatDoesNotParseIsKeptAndGivesTheLowerLevelOnEveryRow) {
  run([&] {
    startBroker();
    markLog();
    ASSERT_EQ(put(op::create_op, "p21", "aclTestRows", "all", "name \"x", "readonly"), CAIRN_SUCCESS);
    EXPECT_EQ(logged(kLevel4),
              std::vector<std::string>{"Invalid query:name \"x for profilename:p21 tablename:aclTestRows"});
    smdb_iterator::cairn_access_mode access = smdb_iterator::none, queryAccess = smdb_iterator::none;
    refp<smdb_query> query;
    profile::access("p21", "aclTestRows", access, query, queryAccess);
    EXPECT_EQ(access, smdb_iterator::readonly) << "never the wider level of the rows outside";
    EXPECT_EQ(queryAccess, smdb_iterator::readonly);
    EXPECT_EQ(query.get(), nullptr);
    // A query that parses narrows as written.
    ASSERT_EQ(put(op::create_op, "p22", "aclTestRows", "all", "size 1", "readonly"), CAIRN_SUCCESS);
    profile::access("p22", "aclTestRows", access, query, queryAccess);
    EXPECT_EQ(access, smdb_iterator::all);
    EXPECT_EQ(queryAccess, smdb_iterator::readonly);
    EXPECT_NE(query.get(), nullptr);
  });
}

TEST_F(ProfileTable, ARequestGetsTheRightsOfItsProfile) {
  struct Case {
    const char* profile;
    const char* id;
    bool created;
  };
  const Case cases[] = {
      {"p23", "5", false},              // inside the query: readonly
      {"p23", "6", true},               // outside it: all
      {"p24", "7", false},              // a query that does not parse: the lower level everywhere
      {"vSwitchOperator", "8", false},  // no row, no DEFAULT of its own: none
      {"systemAdmin", "9", true},
  };
  run([&] {
    startBroker();
    ASSERT_EQ(put(op::create_op, "p23", "aclTestStored", "all", "id 5", "readonly"), CAIRN_SUCCESS);
    ASSERT_EQ(put(op::create_op, "p24", "aclTestStored", "all", "id \"5", "readonly"), CAIRN_SUCCESS);
    for (const Case& c : cases) {
      // The request as a front end sends it, with the profile in its header.
      cairn_Signal_t* sig = make_request({CAIRN_CREATE, smdb_table__aclTestStored.id(), 0, 0, 6, 1,
                                          [&](cairn_SignalBuffer& b) { put_u32(b, 256, uint32_t(std::stoul(c.id))); }});
      ose::put_text(sig, kProfile, kProfileBytes, c.profile);
      cairn_send(&sig, brokerPid);
      cairn_Signal_t* answer = nullptr;
      cairn_receive_w_tmo(5000, Sel{CAIRN_RESPONSE}, &answer);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(result_of(answer) == CAIRN_SUCCESS, c.created) << c.profile << " " << c.id << ": " << result_of(answer);
      cairn_free_buf(&answer);
    }
  });
}

}  // namespace
}  // namespace cairn::test
