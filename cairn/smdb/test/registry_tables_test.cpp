// The registry debug tables over the real value types: the registries
// listed in name order, and the trace switches of tables set, shown and
// cleared through smdb_debug.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ose/test_kernel.h"
#include "registry_tables_tables.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {
namespace {

void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

// The keys of every row of `table`, in the order next gives them.
std::vector<std::string> list(smdb_table& table) {
  std::unique_ptr<smdb_iterator> it(table.makeIterator(nullptr));
  std::vector<std::string> keys;
  while (it->next()) keys.push_back(it->row().toString(0));
  EXPECT_EQ(it->result(), CAIRN_NO_ENTRY);
  return keys;
}

bool has(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A row of `table` with key `name` and, unless null, value text `action`.
std::unique_ptr<smdb_iterator> row_of(smdb_table& table, const char* name, const char* action = nullptr) {
  std::unique_ptr<smdb_iterator> it(table.makeIterator(nullptr));
  it->row().fromString(0, name);
  if (action) it->row().fromString(1, action);
  return it;
}

TEST(RegistryTables, TheTypeRegistriesInByteOrderTheChartableOnesApart) {
  in_kernel([] {
    // Linked in for the test: one chartable type and one other.
    ASSERT_TRUE(smdb_type_unsigned_chartable_instance.isChartable());
    ASSERT_FALSE(smdb_type_text_instance.isChartable());

    const std::vector<std::string> types = list(smdb_table__typereg);
    EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
    EXPECT_TRUE(has(types, "unsigned_chartable"));
    EXPECT_TRUE(has(types, "text"));
    EXPECT_TRUE(has(types, "option")) << "the debug table's own enumeration";

    const std::vector<std::string> chartable = list(smdb_table__chartreg);
    EXPECT_TRUE(has(chartable, "unsigned_chartable"));
    EXPECT_FALSE(has(chartable, "text"));
    EXPECT_TRUE(std::includes(types.begin(), types.end(), chartable.begin(), chartable.end()));

    EXPECT_TRUE(row_of(smdb_table__typereg, "text")->get());
    auto missing = row_of(smdb_table__chartreg, "text");
    EXPECT_FALSE(missing->get());
    EXPECT_EQ(missing->result(), CAIRN_NO_ENTRY);
  });
}

TEST(RegistryTables, TheTableRegistryListsTheTables) {
  in_kernel([] {
    const std::vector<std::string> tables = list(smdb_table__tablereg);
    EXPECT_EQ(tables, (std::vector<std::string>{"chartreg", "smdb_debug", "tablereg", "typereg"}));
    EXPECT_TRUE(row_of(smdb_table__tablereg, "smdb_debug")->get());
    EXPECT_FALSE(row_of(smdb_table__tablereg, "smdb_debugs")->get());
  });
}

TEST(RegistryTables, TracingATableAndSeeingItListed) {
  in_kernel([] {
    smdb_table& debug = smdb_table__smdb_debug;
    EXPECT_TRUE(list(debug).empty()) << "no table is traced at start";

    auto trace = row_of(debug, "typereg");
    ASSERT_TRUE(trace->create());
    EXPECT_EQ(smdb_table__typereg.debugOptions, 3) << "without action: both kinds";
    auto again = row_of(debug, "typereg", "app");
    EXPECT_FALSE(again->create());
    EXPECT_EQ(again->result(), CAIRN_DUPLICATE_ENTRY);

    ASSERT_TRUE(row_of(debug, "chartreg", "imp")->create());
    EXPECT_EQ(smdb_table__chartreg.debugOptions, 2);
    EXPECT_EQ(list(debug), (std::vector<std::string>{"chartreg", "typereg"})) << "traced tables only, by name";

    auto read = row_of(debug, "chartreg");
    ASSERT_TRUE(read->get());
    EXPECT_EQ(read->row().toString(1), "imp");
    ASSERT_TRUE(row_of(debug, "chartreg", "app")->modify());
    EXPECT_EQ(smdb_table__chartreg.debugOptions, 1);

    auto unknown = row_of(debug, "noSuchTable", "app");
    EXPECT_FALSE(unknown->create());
    EXPECT_EQ(unknown->result(), CAIRN_INVALID_FIELD);
    EXPECT_EQ(unknown->getInvalidField(), 0u);
    EXPECT_FALSE(row_of(debug, "noSuchTable", "app")->modify());
    EXPECT_FALSE(row_of(debug, "tablereg")->get()) << "a table that is not traced has no row";

    for (const char* name : {"typereg", "chartreg"}) {
      ASSERT_TRUE(row_of(debug, name)->remove());
      auto twice = row_of(debug, name);
      EXPECT_FALSE(twice->remove());
      EXPECT_EQ(twice->result(), CAIRN_NO_ENTRY);
    }
    EXPECT_EQ(smdb_table__typereg.debugOptions, 0);
    EXPECT_TRUE(list(debug).empty());
  });
}

}  // namespace
}  // namespace cairn
