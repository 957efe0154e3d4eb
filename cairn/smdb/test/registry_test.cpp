// The registries: value types by name (first one stays, the chartable
// registry follows the last word), tables by name, display name and id.
#include <gtest/gtest.h>

#include <string>

#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_table.h"
#include "smdb_testing.h"

namespace cairn {
namespace {

// Types made here, during static initialisation like every type object.
smdb_type_instance<test::u32> first_of_name("first", 4, 10, "registry_test_shared", false, 4);
smdb_type_instance<test::u32> second_of_name("second", 4, 10, "registry_test_shared", false, 4);
smdb_type_instance<test::u32> unnamed("registry_test_label", 4, 10, nullptr, false, 4);
smdb_type_instance<test::u32> chartable_first("c1", 4, 10, "registry_test_chart", true, 4);
smdb_type_instance<test::u32> chartable_then_not("c2", 4, 10, "registry_test_chart", false, 4);

TEST(TypeRegistry, TheFirstTypeOfANameStaysAndSameNamedTypesAreEqual) {
  EXPECT_EQ(cairn_types_registry.lookup("registry_test_shared"), &first_of_name);
  // Compared as types, through the base, as the registry compares them.
  const smdb_type &first = first_of_name, &second = second_of_name, &other = unnamed;
  EXPECT_TRUE(first == second);
  EXPECT_TRUE(second == first);
  EXPECT_FALSE(first == other);
  EXPECT_EQ(cairn_types_registry.lookup("no such type"), nullptr);
}

TEST(TypeRegistry, ATypeWithoutNameGoesByItsLabel) {
  EXPECT_STREQ(unnamed.name(), "registry_test_label");
  EXPECT_EQ(cairn_types_registry.lookup("registry_test_label"), &unnamed);
}

TEST(TypeRegistry, ANonChartableTypeTakesItsNameOutOfTheChartableRegistry) {
  EXPECT_EQ(chartable_types_registry.lookup("registry_test_chart"), nullptr);
  EXPECT_EQ(cairn_types_registry.lookup("registry_test_chart"), &chartable_first);
  EXPECT_EQ(chartable_types_registry.lookup("test_chart"), &test::chart_type);
  EXPECT_EQ(chartable_types_registry.lookup("test_text"), nullptr);
}

TEST(TypeRegistry, NextWalksInNameOrderAndRemoveTakesOut) {
  EXPECT_EQ(cairn_types_registry.next("registry_test_label"), &first_of_name);  // "..._shared" follows
  type_registry local;
  EXPECT_EQ(local.lookup("x"), nullptr);
  EXPECT_EQ(local.next(""), nullptr);
  EXPECT_FALSE(local.remove("x"));
  local.add(test::unsigned_type);
  local.add(test::signed_type);
  EXPECT_EQ(local.next(""), &test::signed_type);  // "integer32" before "unsigned32"
  EXPECT_EQ(local.next("integer32"), &test::unsigned_type);
  EXPECT_EQ(local.next("unsigned32"), nullptr);
  EXPECT_TRUE(local.remove("integer32"));
  EXPECT_FALSE(local.remove("integer32"));
  EXPECT_EQ(local.next(""), &test::unsigned_type);
}

// Tables registered here in declaration order.
const field_properties one_field[] = {
    {FIELD_CREATABLE, "key", nullptr, "the key", &test::unsigned_type, nullptr, nullptr},
};

table_properties first_record{{1, 0, 0, 0}, 0,       0,       0,       "registryFirst", "",     one_field,
                              nullptr,      nullptr, nullptr, nullptr, nullptr,         nullptr};
table_properties second_record{{1, 0, 0, 0}, 0,       0,       0,       "RegistrySecond", "", one_field, nullptr,
                               nullptr,      nullptr, nullptr, nullptr, "registry second"};
table_properties fixed_id_record{{1, 0, 0, 0}, 0,       0,       0x7000,  "registryFixed", "",     one_field,
                                 nullptr,      nullptr, nullptr, nullptr, nullptr,         nullptr};
table_properties same_name_record{{1, 0, 0, 0}, 0,       0,       0,       "registryFirst",     "", one_field, nullptr,
                                  nullptr,      nullptr, nullptr, nullptr, "registry same name"};
smdb_table first_table(first_record);
smdb_table second_table(second_record);
smdb_table fixed_id_table(fixed_id_record);
smdb_table same_name_table(same_name_record);

TEST(TableRegistry, IdsFollowRegistrationOrderAndAGivenIdIsKept) {
  EXPECT_NE(first_table.id(), 0u);
  EXPECT_EQ(second_table.id(), first_table.id() + 1);
  EXPECT_EQ(fixed_id_table.id(), 0x7000u);
  EXPECT_EQ(smdb_registry::lookup(first_table.id()), &first_table);
  EXPECT_EQ(smdb_registry::lookup(uint32_t(0x7000)), &fixed_id_table);
  EXPECT_EQ(smdb_registry::lookup(uint32_t(0xFFFF)), nullptr);
}

TEST(TableRegistry, ASecondTableOfARegisteredNameIsFoundByNeitherNameNorId) {
  EXPECT_EQ(same_name_table.id(), 0u);
  EXPECT_EQ(smdb_table::lookupTableByName("registryFirst"), &first_table);
  // Its display name is its own, so it is entered there.
  EXPECT_EQ(smdb_table::lookupTableByDisplayName("registry same name"), &same_name_table);
}

TEST(TableRegistry, DisplayNamesAndNamesAreSeparateKeys) {
  EXPECT_EQ(smdb_table::lookupTableByDisplayName("registry second"), &second_table);
  EXPECT_EQ(smdb_table::lookupTableByDisplayName("RegistrySecond"), nullptr);
  EXPECT_EQ(smdb_table::lookupTableByName("registry second"), nullptr);
  EXPECT_EQ(smdb_table::lookupTableByDisplayName("registryFirst"), &first_table);
  EXPECT_EQ(smdb_table::lookupTableByName("nothing"), nullptr);
}

TEST(TableRegistry, NextWalksNamesInByteOrder) {
  // Upper-case names come before lower-case ones.
  smdb_table* t = smdb_registry::next("");
  ASSERT_NE(t, nullptr);
  bool sawSecond = false;
  std::string last;
  for (; t; t = smdb_registry::next(t->getName())) {
    EXPECT_LT(last, t->getName());
    last = t->getName();
    sawSecond |= t == &second_table;
  }
  EXPECT_TRUE(sawSecond);
  EXPECT_EQ(smdb_registry::next(last.c_str()), nullptr);
  EXPECT_EQ(smdb_registry::next("registryFirst"), &fixed_id_table);
}

TEST(TableRegistry, DumpsReturnTheLastTableVisited) {
  smdb_registry::use_dbgprintf_ = false;
  EXPECT_EQ(smdb_registry::dumpMap2(), &fixed_id_table);  // the highest id
  smdb_table* lastByName = smdb_registry::dumpMap1();
  ASSERT_NE(lastByName, nullptr);
  EXPECT_EQ(smdb_registry::next(lastByName->getName()), nullptr);
  smdb_registry::use_dbgprintf_ = true;
}

}  // namespace
}  // namespace cairn
