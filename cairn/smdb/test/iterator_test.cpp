// The row-operation engine over the in-memory store: rights, keys,
// required fields, free memory, the write lock-out, the steps of next, the
// result codes and texts, and the iterator's messages and questions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cairn/platform/ppc/platform.h"
#include "memory_store.h"
#include "ose/files.h"
#include "mlog.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_error.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"
#include "smdb_testing.h"

namespace cairn {
namespace {

using test::in_kernel;
using test::memory_store;

// Keys can be given only when a row is created, so they lack FIELD_MODIFIABLE. Values can also
// change later, and FIELD_REQUIRED is added to them field by field.
constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE;

// A default is a list of texts closed by a null pointer. A create that leaves field 3 unset must
// read back 42.
const char* const size_default[] = {"42", nullptr};
// The tests address these fields by position: 0 slot, 1 port, 2 name, 3 size, 4 secret. Inserting
// or reordering one changes every index, message placeholder and trace line below. Only port
// carries a last member, and that text replaces the description in the required-field error:
// "Port" for field 1, but "the slot" for field 0.
const field_properties two_key_fields[] = {
    {kKey, "slot", nullptr, "the slot", &test::unsigned_type, nullptr, nullptr},
    {kKey, "port", nullptr, "the port", &test::unsigned_type, nullptr, "Port"},
    {kValue | FIELD_REQUIRED, "name", nullptr, "the port's name", &test::text_type, nullptr, nullptr},
    {kValue, "size", nullptr, "its size", &test::unsigned_type, size_default, nullptr},
    {kValue, "secret", nullptr, "its secret", &test::password_type, nullptr, nullptr},
};
// Messages are numbered from 1, so the empty text is message 4 and the null pointer only closes
// the list. A $ with a number stands for the value of that field, and a backslash before $ keeps
// the dollar sign: with size 5, message 3 reads "Costs $5 now".
const char* const two_key_messages[] = {"'$2' is not a regular file.", "Remove port $1 of slot $0?", "Costs \\$$3 now",
                                        "", nullptr};
// The leading counts agree with the two key fields, the three other fields and the four messages,
// so they must change together with those arrays. TABLE_CONFIRM_PASSWORD is what makes a create
// ask for the secret a second time.
table_properties two_key_record{{2, 3, 0, 4},
                                TABLE_CREATABLE | TABLE_MODIFIABLE,
                                TABLE_CONFIRM_PASSWORD,
                                0,
                                "itPorts",
                                "ports",
                                two_key_fields,
                                nullptr,
                                nullptr,
                                two_key_messages,
                                nullptr,
                                nullptr,
                                nullptr};
// One table object serves all tests in the process, so its changeCounter and debugOptions carry
// over from one test to the next. Compare the counter with an earlier reading, and put the options
// back to 0.
smdb_table ports_table(two_key_record);

// Shared by the action table and the keyless table. The field is required, yet the keyless create
// must succeed without it, because required fields are checked only on tables with keys.
const field_properties keyless_fields[] = {
    {kValue | FIELD_REQUIRED, "value", nullptr, "", &test::unsigned_type, nullptr, nullptr},
};
// The kind is stored in the table flags, shifted into place. It lets a create on this table pass
// both the memory check and the write lock-out, while a modify still needs the memory.
table_properties action_record{{0, 1, 0, 0},
                               uint32_t(KIND_ACTION) << TABLE_KIND_SHIFT,
                               0,
                               0,
                               "itAction",
                               "",
                               keyless_fields,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};
smdb_table action_table(action_record);
table_properties keyless_record{{0, 1, 0, 0}, 0,       0,       0,       "itKeyless", "",     keyless_fields,
                                nullptr,      nullptr, nullptr, nullptr, nullptr,     nullptr};
smdb_table keyless_table(keyless_record);

const field_properties vswitch_fields[] = {
    {kKey, "name", nullptr, "", &test::text_type, nullptr, nullptr},
};
// The level in the flags marks the rows as belonging to one vSwitch. This is what makes the rights
// depend on the environment's subRealm as well as on the profile.
table_properties vswitch_record{{1, 0, 0, 0},
                                uint32_t(Virtualization::vSwitch) << TABLE_LEVEL_SHIFT,
                                0,
                                0,
                                "itPerVSwitch",
                                "",
                                vswitch_fields,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr};
smdb_table vswitch_table(vswitch_record);

// An iterator that answers get_imp only.
class get_only : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  // Counts hook calls, so that a test can tell a row answered by the hook from an answer next()
  // gives by itself.
  int gets = 0;

 protected:
  cairn_err get_imp() override {
    ++gets;
    return CAIRN_SUCCESS;
  }
};

// An iterator whose next_imp never moves on.
class stuck : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;

 protected:
  // Reports success but leaves the row untouched, so the keys after the step equal those before
  // it.
  cairn_err next_imp() override { return CAIRN_SUCCESS; }
};

// Rights of the tests' profiles: "reader" reads, "writer" modifies,
// everyone else gets all.
void test_rights(const std::string& profile, const char*, smdb_iterator::cairn_access_mode& mode,
                 refp<smdb_query>& rowQuery, smdb_iterator::cairn_access_mode& rowQueryMode) {
  // Any name other than these two gets full rights here, even an unknown one such as "guest". That
  // a guest still ends up with none shows that the check for a known profile does not rest on this
  // function.
  mode = profile == "reader"   ? smdb_iterator::readonly
         : profile == "writer" ? smdb_iterator::modifyonly
                               : smdb_iterator::all;
  // The row query is left null, so the rights restrict operations but hide no rows. The filtering
  // tests set their own query on the iterator.
  rowQueryMode = mode;
  rowQuery = nullptr;
}

// A query on the port number: even ports only.
class even_ports : public smdb_query {
 public:
  // Reads field 1, so it fits only tables shaped like ports_table. std::stoul throws on text
  // without a number, so the port must be set whenever the query is asked.
  bool valid(smdb_iterator& it) override { return std::stoul(it.row().toString(1)) % 2 == 0; }
  // Leaves the row as it is, so this query skips nothing by itself: odd ports are dropped because
  // valid() refuses them and the iterator steps on.
  int next(smdb_iterator&) override { return 1; }
  void intersect(smdb_query&) override {}
};

// Replaces process-wide hooks before each test and puts them back afterwards. Tests that need
// rights, log lines, the lock-out or the heap hook must use this fixture, or their settings leak
// into others.
class SmdbIterator : public testing::Test {
 protected:
  void SetUp() override {
    profile::access = test_rights;
    // Names only the user-defined profiles. Built-in ones such as systemAdmin get their rights
    // without being listed here.
    cairn_env::userProfileKnown = [](const std::string& p) { return p == "reader" || p == "writer"; };
    // The sink is a plain function pointer, so the lambda cannot capture the fixture; this is why
    // the collected lines live in a static member. Each entry is the level, a blank and the text.
    smdb_log_sink = [](int level, const std::string& text) { logged.push_back(std::to_string(level) + " " + text); };
  }
  // Runs after failed tests too. The lock-out is a count and not a flag, so it is lowered in a
  // loop: a test that stopped after two setWriteLockout(true) calls would otherwise leave writes
  // refused for the tests that follow.
  void TearDown() override {
    cairn_env::userProfileKnown = nullptr;
    smdb_iterator::heapAvailable = system_heap_mem_available;
    smdb_log_sink = saved_sink;
    while (getWriteLockout() > 0) setWriteLockout(false);
  }

  // Stores ports 1/1, 1/2, 1/4 and 2/1.
  static void fill(memory_store& store) {
    // Each text is cut at fixed places, so the slot must be a single digit: "1 4" gives slot 1,
    // port 4 and name port4. The name follows the port alone, so 1/1 and 2/1 are both called
    // port1.
    for (const char* slot_port : {"1 1", "1 2", "1 4", "2 1"}) {
      std::string s(slot_port);
      store.put({s.substr(0, 1), s.substr(2), "port" + s.substr(2)});
    }
  }

  // An environment made here can hold questions for a person, unlike the one the neutral-answer
  // test builds with false and CAIRN_APP_INTERNAL. An empty profile name leaves the profile unset.
  static refp<cairn_env> front_end(const std::string& profile) {
    refp<cairn_env> env = new cairn_env(true, CAIRN_APP_CLI);
    if (!profile.empty()) env->set_profile("user", "console", "local", "localhost", profile);
    return env;
  }

  // Being static, the list keeps lines from earlier tests; clear it before comparing its whole
  // content.
  static inline std::vector<std::string> logged;
  // Initialised when the fixture is constructed, which googletest does before SetUp, so it holds
  // the sink that was in place before the test's own.
  void (*saved_sink)(int, const std::string&) = smdb_log_sink;
};

TEST_F(SmdbIterator, GetReadsTheRowTheKeysName) {
  in_kernel([] {
    memory_store store(ports_table);
    fill(store);
    refp<smdb_iterator> it = ports_table.makeIterator(nullptr);
    ASSERT_TRUE(it);
    ASSERT_TRUE(it->row().fromString(0, "1"));
    EXPECT_FALSE(it->get());  // a key missing: the hook is not asked
    EXPECT_EQ(it->result(), CAIRN_NO_ENTRY);
    EXPECT_EQ(store.calls["get_imp"], 0);
    ASSERT_TRUE(it->row().fromString(1, "2"));
    ASSERT_TRUE(it->row().fromString(3, "7"));  // values are cleared first
    EXPECT_TRUE(it->get());
    EXPECT_EQ(it->row().toString(2), "port2");
    EXPECT_FALSE(it->row().haveField(3));
    EXPECT_TRUE(it->positioned());
    ASSERT_TRUE(it->row().fromString(1, "3"));
    // Both keys are present now, so this failure comes from the lookup of 1/3. The result is the
    // same code as for the missing key above.
    EXPECT_FALSE(it->get());
    EXPECT_EQ(it->result(), CAIRN_NO_ENTRY);
    EXPECT_EQ(it->getErrorText(false), "entry doesn't exist");
  });
}

TEST_F(SmdbIterator, NextWalksTheTableFromTheMinimumKeys) {
  in_kernel([] {
    memory_store store(ports_table);
    fill(store);
    // No key is set, so the walk starts before the first row and must cover the whole table in key
    // order, slot first and then port.
    refp<smdb_iterator> it = ports_table.makeIterator(nullptr);
    std::vector<std::string> seen;
    while (it->next()) seen.push_back(it->row().toString(0) + "/" + it->row().toString(1));
    EXPECT_EQ(seen, (std::vector<std::string>{"1/1", "1/2", "1/4", "2/1"}));
    EXPECT_EQ(it->result(), CAIRN_NO_ENTRY);
    // Once positioned, further steps are sequential.
    EXPECT_EQ(store.calls["next_imp"], 1);
    // The first row 1/1 comes from next_imp. The four sequential calls are the three rows 1/2, 1/4
    // and 2/1 plus the one that finds the end.
    EXPECT_EQ(store.calls["nextseq_imp"], 4);
  });
}

TEST_F(SmdbIterator, NextWithAPartialKeyTriesTheGuessFirst) {
  in_kernel([] {
    memory_store store(ports_table);
    fill(store);
    refp<smdb_iterator> it = ports_table.makeIterator(nullptr);
    // Only the slot is given, so the port is taken as its minimum, 0. The guess 1/0 is tried with
    // get_imp, and when it is absent next_imp steps from there to 1/1.
    ASSERT_TRUE(it->row().fromString(0, "1"));
    ASSERT_TRUE(it->next());  // 1/0 does not exist: stepped from it
    EXPECT_EQ(it->row().toString(1), "1");
    EXPECT_EQ(store.calls["get_imp"], 1);
    EXPECT_EQ(store.calls["next_imp"], 1);
    refp<smdb_iterator> exact = ports_table.makeIterator(nullptr);
    store.put({"3", "0", "zero"});
    ASSERT_TRUE(exact->row().fromString(0, "3"));
    ASSERT_TRUE(exact->next());  // 3/0 exists: the guess is the row
    EXPECT_EQ(exact->row().toString(2), "zero");
    // Still 1 from the first iterator: 3/0 was found by the guess alone. Stepping from the guess
    // without trying it first would skip this row.
    EXPECT_EQ(store.calls["next_imp"], 1);
  });
}

TEST_F(SmdbIterator, AGetOnlyTableAnswersOneRowToNext) {
  in_kernel([] {
    get_only it(ports_table, nullptr);
    it.row().fromString(0, "1");
    it.row().fromString(1, "1");
    // With both keys given, the first next() is answered through get_imp. The second must report
    // the end without calling the hook again, which gets == 1 proves; otherwise a loop over such a
    // table would never finish.
    EXPECT_TRUE(it.next());
    EXPECT_FALSE(it.next());
    EXPECT_EQ(it.result(), CAIRN_NO_ENTRY);
    EXPECT_EQ(it.gets, 1);
  });
}

TEST_F(SmdbIterator, ANextThatDoesNotMoveIsALoop) {
  in_kernel([] {
    logged.clear();
    stuck it(ports_table, nullptr);
    it.setQuery(new even_ports);
    it.row().fromString(0, "1");
    it.row().fromString(1, "1");  // odd: refused by the query, so next steps again
    // The step from 1/1 reports success with the keys still 1/1, and the query refuses that row
    // again. next() has to notice the unchanged keys and end with no entry, since it would
    // otherwise step forever.
    EXPECT_FALSE(it.next());
    EXPECT_EQ(it.result(), CAIRN_NO_ENTRY);
    EXPECT_EQ(logged, (std::vector<std::string>{"3 next() loop found in itPorts"}));
  });
}

TEST_F(SmdbIterator, TheQueryFiltersWhatNextAndGetAnswer) {
  in_kernel([] {
    memory_store store(ports_table);
    fill(store);
    refp<smdb_iterator> it = ports_table.makeIterator(nullptr);
    it->setQuery(new even_ports);
    std::vector<std::string> seen;
    while (it->next()) seen.push_back(it->row().toString(0) + "/" + it->row().toString(1));
    EXPECT_EQ(seen, (std::vector<std::string>{"1/2", "1/4"}));
    it->row().fromString(0, "2");
    it->row().fromString(1, "1");
    // Row 2/1 exists but its port is odd. The result differs from CAIRN_NO_ENTRY, so a caller can
    // tell a filtered row from an absent one.
    EXPECT_FALSE(it->get());
    EXPECT_EQ(it->result(), CAIRN_NO_MATCHING_ENTRIES);
  });
}

TEST_F(SmdbIterator, CreateNeedsKeysAndRequiredFieldsAndFillsDefaults) {
  in_kernel([] {
    memory_store store(ports_table);
    refp<smdb_iterator> it = ports_table.makeIterator(nullptr);
    it->row().fromString(0, "1");
    it->row().fromString(2, "eth");
    // The name is given but the port is not. The check stops at field 1 before any hook runs, and
    // the field index is kept for the error text.
    EXPECT_FALSE(it->create());
    EXPECT_EQ(it->result(), CAIRN_INVALID_FIELD);
    EXPECT_EQ(it->getInvalidField(), 1u);
    EXPECT_EQ(it->getErrorText(false), "\"Port\" is a required field");
    EXPECT_EQ(store.calls["create_imp"], 0);
    refp<smdb_iterator> again = ports_table.makeIterator(nullptr);
    again->row().fromString(0, "1");
    again->row().fromString(1, "9");
    again->row().fromString(2, "eth");
    EXPECT_TRUE(again->create());
    EXPECT_EQ(again->row().toString(3), "42");  // the schema default
    // The same row is still in the iterator, so creating it again collides with 1/9, which the
    // first call stored.
    EXPECT_FALSE(again->create());
    EXPECT_EQ(again->result(), CAIRN_DUPLICATE_ENTRY);
    EXPECT_EQ(again->getErrorText(true), "duplicate entry");
    // A table without keys checks no required field.
    memory_store keyless(keyless_table);
    refp<smdb_iterator> k = keyless_table.makeIterator(nullptr);
    EXPECT_TRUE(k->create());
  });
}

TEST_F(SmdbIterator, AFailedCreateStillCountsAsAChange) {
  in_kernel([] {
    memory_store store(ports_table);
    fill(store);
    refp<smdb_iterator> walker = ports_table.makeIterator(nullptr);
    ASSERT_TRUE(walker->next());
    refp<smdb_iterator> writer = ports_table.makeIterator(nullptr);
    writer->row().fromString(0, "1");
    writer->row().fromString(1, "1");
    writer->row().fromString(2, "dup");
    // Taken as a starting value because other tests also raise the counter of this shared table.
    const uint32_t before = ports_table.changeCounter;
    EXPECT_FALSE(writer->create());
    EXPECT_EQ(ports_table.changeCounter, before + 1);
    // The walker stands on 1/1 and sees that the counter has moved since its last step. Its
    // sequential position can no longer be relied on, so it searches again from its keys and
    // reaches 1/2.
    ASSERT_TRUE(walker->next());  // restarted with next_imp, not nextseq_imp
    EXPECT_EQ(store.calls["next_imp"], 2);
    EXPECT_EQ(walker->row().toString(1), "2");
  });
}

// Checks both limits on either side. Create needs more than 131072 bytes and modify more than
// 98304, so the exact limit is refused: at 131072 a modify passes and a create does not.
TEST_F(SmdbIterator, FreeMemoryBeforeCreateAndModify) {
  in_kernel([] {
    memory_store store(ports_table);
    fill(store);
    struct Case {
      uint32_t heap;
      bool creates;
      bool modifies;
    };
    for (const Case& c :
         {Case{131072, false, true}, Case{131073, true, true}, Case{98304, false, false}, Case{98305, false, true}}) {
      // Static so that the lambda below can read it without a capture; it is set anew for each
      // case.
      static uint32_t heap;
      heap = c.heap;
      smdb_iterator::heapAvailable = [](bool) { return heap; };
      refp<smdb_iterator> it = ports_table.makeIterator(nullptr);
      it->row().fromString(0, "5");
      // The heap size doubles as the port number, so the cases create different rows and none
      // fails as a duplicate.
      it->row().fromString(1, std::to_string(c.heap).c_str());
      it->row().fromString(2, "new");
      EXPECT_EQ(it->create(), c.creates) << c.heap;
      if (!c.creates) {
        EXPECT_EQ(it->result(), CAIRN_RESOURCE_LIMIT) << c.heap;
      }
      // Modifies the stored row 1/1 instead of the new one, so the outcome does not depend on
      // whether the create above was allowed.
      refp<smdb_iterator> m = ports_table.makeIterator(nullptr);
      m->row().fromString(0, "1");
      m->row().fromString(1, "1");
      m->row().fromString(3, "1");
      EXPECT_EQ(m->modify(), c.modifies) << c.heap;
      // An action is created whatever the heap; its modify needs the heap too.
      memory_store actions(action_table);
      refp<smdb_iterator> a = action_table.makeIterator(nullptr);
      a->row().fromString(0, "1");
      EXPECT_TRUE(a->create()) << c.heap;
      EXPECT_EQ(a->modify(), c.heap > 98304) << c.heap;
    }
  });
}

TEST_F(SmdbIterator, TheWriteLockOutRefusesWritesOfRequests) {
  in_kernel([] {
    memory_store store(ports_table);
    memory_store actions(action_table);
    fill(store);
    // Calls nest and return the new count: two on and one off leave 1, so writes stay refused
    // until the last holder lets go.
    EXPECT_EQ(setWriteLockout(true), 1);
    EXPECT_EQ(setWriteLockout(true), 2);
    EXPECT_EQ(setWriteLockout(false), 1);  // still on
    refp<cairn_env> env = front_end("systemAdmin");
    // Passing an environment marks the iterator as working for a request. Even full rights do not
    // get past the lock-out, and remove_imp is not reached.
    refp<smdb_iterator> it = ports_table.makeIterator(env.get());
    it->row().fromString(0, "1");
    it->row().fromString(1, "1");
    EXPECT_FALSE(it->remove());
    EXPECT_EQ(it->result(), CAIRN_WRITES_DISABLED);
    EXPECT_EQ(it->getErrorText(false), "writes are disabled");
    EXPECT_EQ(store.calls["remove_imp"], 0);
    refp<smdb_iterator> action = action_table.makeIterator(env.get());
    action->row().fromString(0, "1");
    EXPECT_TRUE(action->create());
    refp<smdb_iterator> internal = ports_table.makeIterator(nullptr);  // the system's own
    internal->row().fromString(0, "1");
    internal->row().fromString(1, "1");
    EXPECT_TRUE(internal->remove());
    EXPECT_EQ(setWriteLockout(false), 0);
    EXPECT_EQ(setWriteLockout(false), 0);  // never below 0
    EXPECT_EQ(getWriteLockout(), 0);
  });
}

TEST_F(SmdbIterator, AccessModesGateEveryOperation) {
  in_kernel([] {
    memory_store store(ports_table);
    fill(store);
    struct Case {
      const char* profile;
      smdb_iterator::cairn_access_mode rights;
    };
    // The comparisons below rely on the order of the modes: readonly is lower than modifyonly, and
    // modifyonly is lower than all.
    for (const Case& c : {Case{"reader", smdb_iterator::readonly}, Case{"writer", smdb_iterator::modifyonly},
                          Case{"systemAdmin", smdb_iterator::all}}) {
      refp<cairn_env> env = front_end(c.profile);
      refp<smdb_iterator> it = ports_table.makeIterator(env.get());
      EXPECT_EQ(it->getAccessRights(), c.rights) << c.profile;
      it->row().fromString(0, "1");
      it->row().fromString(1, "1");
      EXPECT_TRUE(it->get()) << c.profile;
      it->row().fromString(3, "9");
      EXPECT_EQ(it->modify(), c.rights >= smdb_iterator::modifyonly) << c.profile;
      if (c.rights < smdb_iterator::modifyonly) {
        EXPECT_EQ(it->result(), CAIRN_NOT_AUTHORIZED);
      }
      // The keys stay, so the row is still 1/1. With no value to write, modify succeeds even for
      // the reader.
      it->row().clearAllValues();
      EXPECT_TRUE(it->modify()) << c.profile;  // without values: a read at least
      it->row().fromString(2, "x");
      EXPECT_EQ(it->create(), false) << c.profile;  // a duplicate, or refused
      // The rights are checked before the row is looked up: reader and writer are told they are
      // not authorized, and only full rights get as far as the duplicate.
      EXPECT_EQ(it->result(), c.rights == smdb_iterator::all ? CAIRN_DUPLICATE_ENTRY : CAIRN_NOT_AUTHORIZED);
    }
  });
}

TEST_F(SmdbIterator, FrontEndsWithoutAKnownProfileGetNoRights) {
  in_kernel([] {
    memory_store store(ports_table);
    fill(store);
    struct Case {
      cairn_app_type type;
      const char* profile;  // null: never set
      smdb_iterator::cairn_access_mode rights;
    };
    // A front end without a profile, with an empty one or with an unknown one gets nothing. The
    // internal application type needs no profile and gets everything.
    for (const Case& c :
         {Case{CAIRN_APP_CLI, nullptr, smdb_iterator::none}, Case{CAIRN_APP_HTTP, "", smdb_iterator::none},
          Case{CAIRN_APP_SNMP, "guest", smdb_iterator::none}, Case{CAIRN_APP_XML, "systemOperator", smdb_iterator::all},
          Case{CAIRN_APP_INTERNAL, nullptr, smdb_iterator::all}}) {
      refp<cairn_env> env = new cairn_env(false, c.type);
      if (c.profile) env->set_profile("u", "a", "m", "d", c.profile);
      refp<smdb_iterator> it = ports_table.makeIterator(env.get());
      EXPECT_EQ(it->getAccessRights(), c.rights) << c.type << " " << (c.profile ? c.profile : "(none)");
      it->row().fromString(0, "1");
      it->row().fromString(1, "1");
      EXPECT_EQ(it->get(), c.rights != smdb_iterator::none);
    }
    // A user-defined profile is known once the authorization module says so.
    refp<cairn_env> reader = front_end("reader");
    refp<smdb_iterator> known = ports_table.makeIterator(reader.get());
    EXPECT_EQ(known->getAccessRights(), smdb_iterator::readonly);
    // The environment is unchanged, yet a new iterator for it now has no rights. So the answer
    // comes from the hook each time and is not remembered in the environment.
    cairn_env::userProfileKnown = nullptr;
    refp<smdb_iterator> unknown = ports_table.makeIterator(reader.get());
    EXPECT_EQ(unknown->getAccessRights(), smdb_iterator::none);
  });
}

TEST_F(SmdbIterator, TheVSwitchCheck) {
  in_kernel([] {
    memory_store store(vswitch_table), ports(ports_table);
    struct Case {
      uint32_t word;
      const char* profile;
      smdb_table* table;
      smdb_iterator::cairn_access_mode rights;
    };
    // The same word can give different results by table and profile: with 0x00000300 the
    // vSwitchAdmin gets the ports table but not the per-vSwitch one, while systemAdmin gets the
    // latter. On the per-vSwitch table 0x03000300 is accepted and 0x04000300 is refused, even for
    // systemAdmin.
    for (const Case& c : {Case{0xFF000000, "systemAdmin", &ports_table, smdb_iterator::none},
                          Case{0x00000300, "vSwitchAdmin", &ports_table, smdb_iterator::all},
                          Case{0x00000300, "vSwitchAdmin", &vswitch_table, smdb_iterator::none},
                          Case{0x03000300, "vSwitchOperator", &vswitch_table, smdb_iterator::all},
                          Case{0x04000300, "systemAdmin", &vswitch_table, smdb_iterator::none},
                          Case{0x00000300, "systemAdmin", &vswitch_table, smdb_iterator::all}}) {
      refp<cairn_env> env = front_end(c.profile);
      env->subRealm = c.word;
      refp<smdb_iterator> it = c.table->makeIterator(env.get());
      EXPECT_EQ(it->getAccessRights(), c.rights) << std::hex << c.word << " " << c.profile;
    }
  });
}

TEST(SmdbError, TextsOfEveryCode) {
  EXPECT_STREQ(smdb_error::text(0), "success");
  EXPECT_STREQ(smdb_error::text(6), "Application is busy, try again");
  EXPECT_STREQ(smdb_error::text(35), "invalid field");
  EXPECT_STREQ(smdb_error::text(49), "CAIRN Broker exited");
  // Codes 7 and 31 lie between valid ones, so a check against the highest code alone would not
  // catch them. Codes 50 and above test the upper end.
  for (cairn_err code : {7u, 31u, 50u, 51u, 0xFFFFFFFFu})
    EXPECT_STREQ(smdb_error::text(code), "invalid smdb_error code");
}

TEST_F(SmdbIterator, MessagesExpandFieldValues) {
  in_kernel([] {
    smdb_iterator it(ports_table, nullptr);
    it.row().fromString(0, "3");
    // An unset field expands to "N/A" with its quotes. A name that matches no field stays as
    // written, and an escaped dollar loses its backslash.
    EXPECT_EQ(it.formatMessage("slot $0, name $2, $x and \\$ alone"), "slot 3, name \"N/A\", $x and $ alone");
    // Text of several lines gets a line break in front so that it starts on a line of its own; the
    // next check shows that an existing one is not doubled.
    EXPECT_EQ(it.formatMessage("two\nlines $0"), "\ntwo\nlines 3");
    EXPECT_EQ(it.formatMessage("\nalready"), "\nalready");
    // The digits are read as one number, 77, and a field beyond the last prints like an unset one.
    EXPECT_EQ(it.formatMessage("$77 is beyond"), "\"N/A\" is beyond");
    // Fields by their schema names, as the documents write them.
    EXPECT_EQ(it.formatMessage("slot \"$slot\", port $port's, $nothing, $slots, $ and \\$slot"),
              "slot \"3\", port \"N/A\"'s, $nothing, $slots, $ and $slot");
    EXPECT_EQ(it.formatMessage(nullptr), "");
    it.row().fromString(3, "5");
    EXPECT_TRUE(it.setMessage(3));
    EXPECT_EQ(it.message(), "Costs $5 now");
    EXPECT_EQ(it.getErrorText(false), "Costs $5 now");  // a message text wins
    // Numbers run from 1 to 4 here, so 0 and 5 are refused.
    EXPECT_FALSE(it.setMessage(0));
    EXPECT_FALSE(it.setMessage(5));
    EXPECT_TRUE(it.setMessage(4));  // an empty entry is a message
  });
}

TEST_F(SmdbIterator, ErrorTextOfARefusedValue) {
  in_kernel([] {
    smdb_iterator it(ports_table, nullptr);
    it.row().fromString(2, "bad name");
    it.setInvalidField(2);
    // The wording depends on whether the field holds a value: a set one is quoted as refused, an
    // unset one is reported as required, as for field 0 below.
    EXPECT_EQ(it.getErrorText(false), "failed to set field \"name\" to \"bad name\"");
    smdb_iterator other(ports_table, nullptr);
    other.setInvalidField(0);
    EXPECT_EQ(other.getErrorText(true), "\"the slot\" is a required field");
    smdb_iterator beyond(ports_table, nullptr);
    beyond.setInvalidField(9);
    EXPECT_EQ(beyond.getErrorText(false), "");
    smdb_iterator ok(ports_table, nullptr);
    EXPECT_EQ(ok.getErrorText(false), "");
  });
}

TEST_F(SmdbIterator, TranslatingAnInvalidFieldBetweenTables) {
  in_kernel([] {
    smdb_iterator here(ports_table, nullptr), there(keyless_table, nullptr);
    there.setResult(CAIRN_NO_ENTRY);
    EXPECT_EQ(here.translateError(there, nullptr), CAIRN_NO_ENTRY);
    there.setInvalidField(0);  // "value"
    // An invalid field is an index into the other table's fields, which means nothing in this one.
    // Without a map between two different tables it becomes a general failure, while plain codes
    // such as CAIRN_NO_ENTRY pass through.
    EXPECT_EQ(here.translateError(there, nullptr), CAIRN_CMD_FAILED);
    // Pairs of source and target field names, closed by a null pointer. Field 0 "value" becomes
    // "size", which is index 3 in ports_table.
    const char* const map[] = {"value", "size", nullptr};
    EXPECT_EQ(here.translateError(there, map), CAIRN_INVALID_FIELD);
    EXPECT_EQ(here.getInvalidField(), 3u);
    const char* const wrong[] = {"value", "nothing", nullptr};
    EXPECT_EQ(here.translateError(there, wrong), CAIRN_CMD_FAILED);
    smdb_iterator same(keyless_table, nullptr);
    // Both iterators belong to the same table, so the index can be taken over without a map.
    EXPECT_EQ(same.translateError(there, nullptr), CAIRN_INVALID_FIELD);
    EXPECT_EQ(same.getInvalidField(), 0u);
  });
}

TEST_F(SmdbIterator, WithoutAPersonQuestionsAnswerNeutrally) {
  in_kernel([] {
    refp<cairn_env> batch = new cairn_env(false, CAIRN_APP_INTERNAL);
    smdb_iterator it(ports_table, batch.get());
    std::string answer;
    // With nobody to ask, a confirmation counts as given, so that batch work goes on. Questions
    // that need an actual answer report false, and nothing is queued.
    EXPECT_TRUE(it.confirm("Really?"));
    EXPECT_TRUE(it.confirm(2u));
    EXPECT_FALSE(it.ask("Name?", answer, false, true, 0));
    EXPECT_FALSE(it.find("Really?"));
    EXPECT_FALSE(it.reject("Really?", "no"));
    EXPECT_TRUE(batch->questions().empty());
    EXPECT_FALSE(it.isInteractive());
    EXPECT_EQ(it.username(), "");
    smdb_iterator none(ports_table, nullptr);
    EXPECT_TRUE(none.confirm("Really?"));
    EXPECT_FALSE(none.pushing());
    EXPECT_EQ(none.getpushmsg(), "");
  });
}

TEST_F(SmdbIterator, AnOwnersQuestionIsAnsweredOnTheSecondPass) {
  in_kernel([] {
    refp<cairn_env> session = front_end("systemAdmin");
    smdb_iterator owner(ports_table, session.get());
    owner.row().fromString(0, "1");
    owner.row().fromString(1, "2");
    // The first pass only queues the question and fails. The caller must return and be run again
    // once the session holds an answer.
    EXPECT_FALSE(owner.confirm(2u));  // asked: the request fails
    ASSERT_EQ(session->questions().size(), 1u);
    refp<qrelem> q;
    ASSERT_TRUE(session->getunanswered(q));
    EXPECT_EQ(q->text, "Remove port 2 of slot 1?");
    // The test plays the front end here: it fills in the answer and marks the question as
    // answered, which the second confirm() needs to find.
    q->answer = "y";
    q->setFlag(qrelem::ANSWERED, true);
    EXPECT_TRUE(owner.confirm(2u));  // the repeated request finds it
    EXPECT_TRUE(owner.find(2u));
    EXPECT_TRUE(owner.reject(2u, 1u));  // refused: asked again with the reason
    EXPECT_FALSE(q->answered());
    // The reason is message 1, expanded like any other. The name was never set, so $2 gives "N/A"
    // inside the message's own single quotes.
    EXPECT_EQ(q->rejection, "'\"N/A\"' is not a regular file.");
    EXPECT_TRUE(owner.unask(2u, 0));
    EXPECT_TRUE(session->questions().empty());
  });
}

TEST_F(SmdbIterator, ConfirmedPasswordsAreAskedForBeforeTheWrite) {
  in_kernel([] {
    memory_store store(ports_table);
    refp<cairn_env> session = front_end("systemAdmin");
    refp<smdb_iterator> it = ports_table.makeIterator(session.get());
    for (auto [fx, text] : {std::pair{0u, "1"}, {1u, "1"}, {2u, "eth"}, {4u, "s3cret"}})
      ASSERT_TRUE(it->row().fromString(fx, text));
    // All fields are valid, so only the missing confirmation stops the create, and it does so
    // before create_imp. Writing first would store a mistyped password.
    EXPECT_FALSE(it->create());
    EXPECT_EQ(it->result(), CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(store.calls["create_imp"], 0);
    refp<qrelem> q;
    ASSERT_TRUE(session->getunanswered(q));
    EXPECT_EQ(q->text, "Please confirm the secret");
    q->answer = "typo";
    // The answer differs from the value in the row, so field 4 is reported as invalid. The
    // question stays in the session, which lets the corrected answer below go into the same
    // object.
    EXPECT_FALSE(it->create());
    EXPECT_EQ(it->result(), CAIRN_INVALID_FIELD);
    EXPECT_EQ(it->getInvalidField(), 4u);
    EXPECT_EQ(it->message(), "Confirmed value didn't match. Please try again.");
    q->answer = "s3cret";
    EXPECT_TRUE(it->create());
    // Not asked while the configuration is written out.
    refp<cairn_env> writer = front_end("systemAdmin");
    // Writing out the configuration is not a person entering a password, so the create must pass
    // at once.
    writer->externalizing = true;
    refp<smdb_iterator> out = ports_table.makeIterator(writer.get());
    for (auto [fx, text] : {std::pair{0u, "2"}, {1u, "2"}, {2u, "eth"}, {4u, "s3cret"}})
      ASSERT_TRUE(out->row().fromString(fx, text));
    EXPECT_TRUE(out->create());
  });
}

TEST_F(SmdbIterator, TheExportPasswordIsAskedOnlyWhileExternalizing) {
  in_kernel([] {
    refp<cairn_env> session = front_end("systemAdmin");
    smdb_iterator it(ports_table, session.get());
    std::string password;
    // Outside an export the call fails without queueing a question; the next one, with
    // externalizing set, also fails but leaves a question behind.
    EXPECT_FALSE(it.getExportPassword(password));
    EXPECT_TRUE(session->questions().empty());
    session->externalizing = true;
    EXPECT_FALSE(it.getExportPassword(password));
    ASSERT_EQ(session->questions().size(), 1u);
    EXPECT_EQ(session->questions().front()->text, "Enter password to encrypt/decrypt private data");
    session->questions().front()->answer = "pw";
    // The second call takes the answer from the queued question and hands it to the caller.
    EXPECT_TRUE(it.getExportPassword(password));
    EXPECT_EQ(password, "pw");
    EXPECT_TRUE(it.rejectExportPassword("too short"));
    EXPECT_EQ(session->questions().front()->rejection, "too short");
  });
}

// The lines an iterator of a traced table writes to the standard output of
// the process that runs `body`.
std::string traced(uint16_t options, const std::function<void()>& body) {
  // The simulated kernel keeps its files under this directory, and the object removes it at the
  // end, so one run cannot read the trace of another.
  ose::test::TempDir root;
  ose::KernelConfig config = ose::test::virtual_config();
  config.root = root.path();
  std::string out;
  EXPECT_EQ(ose::test::in_kernel(
                [&] {
                  const int fd = ose::open("/ram/out", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
                  // Traces go to descriptor 1. If open() already returned 1, the file is in place
                  // and no duplication is needed.
                  if (fd != 1) ose::dup2(fd, 1);
                  ports_table.debugOptions = options;
                  body();
                  ports_table.debugOptions = 0;
                  // Buffered output must reach the file before it is read back below, or the end
                  // of the trace would be missing.
                  ose::fflush(nullptr);
                  const int in = ose::open("/ram/out", ose::EFS_O_RDONLY);
                  // The buffer is zeroed and one byte is held back, so the text always ends in a
                  // null character. A trace longer than 4095 bytes is cut off.
                  char text[4096] = {};
                  ose::read(in, text, sizeof text - 1);
                  ose::close(in);
                  out = text;
                },
                config),
            0);
  return out;
}

TEST_F(SmdbIterator, TracesOfCallsAndHooks) {
  // Option 1 traces the public calls. A get prints only its keys on entry and the full row on
  // success, with ~ for an unset field. Create prints the row as the caller filled it, so size is
  // still ~ although the default is added later.
  const std::string calls = traced(1, [] {
    memory_store store(ports_table);
    fill(store);
    refp<smdb_iterator> it = ports_table.makeIterator(nullptr);
    it->row().fromString(0, "1");
    it->row().fromString(1, "2");
    it->get();
    it->row().fromString(1, "3");
    it->get();
    it->row().fromString(2, "new");
    it->create();
    // Clearing the slot makes the key incomplete: the trace shows ~ in its place and the remove
    // answers that there is no such entry.
    it->row().clearField(0);
    it->remove();
  });
  EXPECT_EQ(calls,
            "itPorts.get() called with: [1,2]\n\r"
            "itPorts.get() returns: success [1,2,port2,~,~]\n\r"
            "itPorts.get() called with: [1,3]\n\r"
            "itPorts.get() returns: entry doesn't exist\n\r"
            "itPorts.create() called with: [1,3,new,~,~]\n\r"
            "itPorts.create() returns: success\n\r"
            "itPorts.remove() called with: [~,3]\n\r"
            "itPorts.remove() returns: entry doesn't exist\n\r");
  // Option 2 traces the hooks instead. These lines show the row as the hook receives it, so the
  // default 42 is already filled in, and a call refused by the checks leaves no line.
  const std::string hooks = traced(2, [] {
    memory_store store(ports_table);
    refp<smdb_iterator> it = ports_table.makeIterator(nullptr);
    it->row().fromString(0, "1");
    it->row().fromString(2, "x");
    it->create();  // a key missing: no hook
    it->row().fromString(1, "1");
    it->create();
    it->get();
  });
  EXPECT_EQ(hooks,
            "itPorts.create_imp() called with: [1,1,x,42,~]\n\r"
            "itPorts.create_imp() returns: success\n\r"
            "itPorts.get_imp() called with: [1,1]\n\r"
            "itPorts.get_imp() returns: success [1,1,x,42,~]\n\r");
}

TEST_F(SmdbIterator, BaseHooksAnswerTheirDefaults) {
  in_kernel([] {
    // Built directly and without a store, so the hooks of the base class answer: no entry for a
    // read and a general failure for writes.
    smdb_iterator it(ports_table, nullptr);
    it.row().fromString(0, "1");
    it.row().fromString(1, "1");
    EXPECT_FALSE(it.get());
    EXPECT_EQ(it.result(), CAIRN_NO_ENTRY);
    // The name is required. Without it create() would stop with CAIRN_INVALID_FIELD and the answer
    // of the base hook would not be seen.
    it.row().fromString(2, "x");
    EXPECT_FALSE(it.create());
    EXPECT_EQ(it.result(), CAIRN_CMD_FAILED);
    EXPECT_FALSE(it.remove());
    EXPECT_EQ(it.result(), CAIRN_CMD_FAILED);
    EXPECT_TRUE(it.postop(smdb_iterator::op_create));
    EXPECT_EQ(it.notify_imp(smdb_iterator::op_create), CAIRN_CMD_FAILED);
    EXPECT_TRUE(it.inactive_transition(smdb_iterator::delete2inactive));
    EXPECT_FALSE(it.inactive_transition(smdb_iterator::create2inactive));  // remove, refused
    EXPECT_EQ(it.result(), CAIRN_CMD_FAILED);
    bool flag = false;
    EXPECT_TRUE(it.extern_imp(flag));
  });
}

}  // namespace
}  // namespace cairn
