// The view-based access control tables' hooks over rows kept in memory
// (the broker's stand-in): the defaults of a create, the permanent storage,
// exact matching in the default context, the built-in views that no write
// changes, the views' spin lock and the one context.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/agent/vacm_tables.h"
#include "logged_error.h"
#include "memory_store.h"
#include "runtime_fixture.h"
#include "snmp_agent_tables.h"

namespace cairn {
namespace {

using test::logged_error;
using test::memory_store;

std::unique_ptr<smdb_iterator> iterator_of(smdb_table& table) {
  return std::unique_ptr<smdb_iterator>(table.makeIterator(nullptr));
}

// A field's text; the empty text of a text field, which no text gives.
void set(smdb_row& row, unsigned fx, const std::string& text) {
  if (text.empty()) {
    *static_cast<std::string*>(row.value(fx)) = text;
    row.markField(fx);
  } else {
    ASSERT_TRUE(row.fromString(fx, text)) << fx << " " << text;
  }
}

void in_module(const std::function<void()>& body) {
  ASSERT_EQ(loadmod::test::in_module([&] {
              loadmod::test::be_the_event_manager();
              body();
            }),
            0);
}

TEST(SnmpVacmTables, ACreateGetsTheDefaultContextExactMatchingAndPermanentStorage) {
  struct DefaultCase {
    smdb_table* table;
    std::vector<std::pair<unsigned, std::string>> defaults;
  };
  const DefaultCase cases[] = {
      {&smdb_table__vacmSecurityToGroup, {{3, "permanent"}}},
      {&smdb_table__vacmAccess, {{1, ""}, {4, "exact"}, {8, "permanent"}}},
      {&smdb_table__vacmViewTreeFamily, {{3, "included"}, {4, "permanent"}}},
      {&smdb_table__vacmMIBViews, {{0, "1"}}},
      {&smdb_table__vacmContext_CDB, {{0, ""}}},
  };
  in_module([&] {
    for (const DefaultCase& c : cases) {
      std::unique_ptr<smdb_iterator> it = iterator_of(*c.table);
      ASSERT_TRUE(it);
      it->default_imp();
      for (const auto& [fx, text] : c.defaults) {
        ASSERT_TRUE(it->row().haveField(fx)) << c.table->props->name << " " << fx;
        EXPECT_EQ(it->row().toString(fx), text) << c.table->props->name << " " << fx;
      }
    }
    // Given values stay, but the context's name, which is always empty.
    std::unique_ptr<smdb_iterator> access = iterator_of(smdb_table__vacmAccess);
    access->row().fromString(4, "prefix");
    access->default_imp();
    EXPECT_EQ(access->row().toString(4), "prefix");
    std::unique_ptr<smdb_iterator> context = iterator_of(smdb_table__vacmContext_CDB);
    context->row().fromString(0, "ctx");
    context->default_imp();
    EXPECT_EQ(context->row().toString(0), "");
  });
}

TEST(SnmpVacmTables, OnlyPermanentRowsOfTheDefaultContextMatchedExactly) {
  struct CheckCase {
    smdb_table* table;
    std::vector<std::pair<unsigned, std::string>> fields;
    cairn_err result;
    unsigned invalidField;
  };
  const CheckCase cases[] = {
      {&smdb_table__vacmSecurityToGroup, {{3, "permanent"}}, CAIRN_SUCCESS, 0},
      {&smdb_table__vacmSecurityToGroup, {{3, "nonVolatile"}}, CAIRN_INVALID_FIELD, 3},
      {&smdb_table__vacmAccess, {{1, ""}, {4, "exact"}, {8, "permanent"}}, CAIRN_SUCCESS, 0},
      {&smdb_table__vacmAccess, {{4, "prefix"}}, CAIRN_INVALID_FIELD, 4},
      {&smdb_table__vacmAccess, {{1, "a"}}, CAIRN_INVALID_FIELD, 1},
      {&smdb_table__vacmAccess, {{8, "nonVolatile"}}, CAIRN_INVALID_FIELD, 8},
      // The storage type first, then the prefix, then the match.
      {&smdb_table__vacmAccess, {{1, "a"}, {4, "prefix"}, {8, "nonVolatile"}}, CAIRN_INVALID_FIELD, 8},
      {&smdb_table__vacmAccess, {{1, "a"}, {4, "prefix"}}, CAIRN_INVALID_FIELD, 1},
      {&smdb_table__vacmViewTreeFamily, {{0, "v1"}, {4, "volatile"}}, CAIRN_INVALID_FIELD, 4},
      {&smdb_table__vacmContext_CDB, {{0, ""}}, CAIRN_SUCCESS, 0},
      {&smdb_table__vacmContext_CDB, {{0, "ctx"}}, CAIRN_CMD_FAILED, 0},
  };
  in_module([&] {
    for (const CheckCase& c : cases) {
      std::unique_ptr<smdb_iterator> it = iterator_of(*c.table);
      for (const auto& [fx, text] : c.fields) set(it->row(), fx, text);
      for (auto op : {smdb_iterator::op_create, smdb_iterator::op_modify, smdb_iterator::op_remove}) {
        EXPECT_EQ(it->notify_imp(op), c.result) << c.table->props->name << " " << c.fields.size() << " " << op;
        if (c.result == CAIRN_INVALID_FIELD) {
          EXPECT_EQ(it->getInvalidField(), c.invalidField);
        }
      }
    }
  });
}

// The default configuration's seven rows of the two built-in views.
void store_default_views(memory_store& store, unsigned rows) {
  const char* const views[] = {"internet", "internetreadonly"};
  for (unsigned n = 0; n < rows; ++n) store.put({views[n % 2], "1.3.6.1." + std::to_string(n + 1)});
}

TEST(SnmpVacmTables, TheBuiltInViewsCannotBeChangedAndLogWhy) {
  in_module([] {
    memory_store store(smdb_table__vacmViewTreeFamily);
    store_default_views(store, 7);
    for (const char* view : {"internet", "internetreadonly"}) {
      for (auto op : {smdb_iterator::op_modify, smdb_iterator::op_remove, smdb_iterator::op_create}) {
        std::unique_ptr<smdb_iterator> it = iterator_of(smdb_table__vacmViewTreeFamily);
        it->row().fromString(0, view);
        it->row().fromString(1, "1.3.6.1.2.1.1");
        logged_error();
        EXPECT_EQ(it->notify_imp(op), CAIRN_INVALID_FIELD) << view << " " << op;
        EXPECT_EQ(it->getInvalidField(), 0u);
        EXPECT_EQ(logged_error(), std::string(view) + ": is a default setting - can not create, modify or remove");
      }
    }
    // Other views are not limited, and nothing is logged for them.
    for (auto op : {smdb_iterator::op_modify, smdb_iterator::op_remove, smdb_iterator::op_create}) {
      std::unique_ptr<smdb_iterator> it = iterator_of(smdb_table__vacmViewTreeFamily);
      it->row().fromString(0, "internet2");
      it->row().fromString(1, "1.3.6.1.4");
      EXPECT_EQ(it->notify_imp(op), CAIRN_SUCCESS) << op;
      EXPECT_EQ(logged_error(), "");
    }
  });
}

TEST(SnmpVacmTables, TheDefaultConfigurationCreatesSevenBuiltInViewRowsAtMost) {
  struct CountCase {
    unsigned stored;  // built-in views' rows already stored
    unsigned others;  // and other views' rows
    cairn_err create;
  };
  const CountCase cases[] = {
      {0, 0, CAIRN_SUCCESS}, {6, 30, CAIRN_SUCCESS}, {7, 0, CAIRN_INVALID_FIELD}, {8, 0, CAIRN_INVALID_FIELD}};
  for (const CountCase& c : cases) {
    in_module([&] {
      memory_store store(smdb_table__vacmViewTreeFamily);
      store_default_views(store, c.stored);
      for (unsigned n = 0; n < c.others; ++n) store.put({"v" + std::to_string(n), "1.3.6.1.4.1"});
      std::unique_ptr<smdb_iterator> it = iterator_of(smdb_table__vacmViewTreeFamily);
      it->row().fromString(0, "internetreadonly");
      it->row().fromString(1, "1.3.6.1.6");
      EXPECT_EQ(it->notify_imp(smdb_iterator::op_create), c.create) << c.stored << " " << c.others;
    });
  }
}

TEST(SnmpVacmTables, TheViewSpinLockIsTestedAndIncremented) {
  struct LockCase {
    const char* stored;
    const char* set;
    cairn_err result;
    const char* sent;  // the value the write carries on
  };
  const LockCase cases[] = {{"7", "7", CAIRN_SUCCESS, "8"},
                            {"7", "8", CAIRN_INVALID_FIELD, "8"},
                            {"2147483647", "2147483647", CAIRN_SUCCESS, "0"}};
  for (const LockCase& c : cases) {
    in_module([&] {
      memory_store store(smdb_table__vacmMIBViews);
      store.put({c.stored});
      std::unique_ptr<smdb_iterator> it = iterator_of(smdb_table__vacmMIBViews);
      it->row().fromString(0, c.set);
      EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), c.result) << c.stored << " " << c.set;
      EXPECT_EQ(it->row().toString(0), c.sent);
    });
  }
}

}  // namespace
}  // namespace cairn
