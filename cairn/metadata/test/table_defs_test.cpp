// The records of the metadata tables every build carries: property words,
// persistent ids, the default of a show format's keyword and the value
// types defined with the tables.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_enum.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "metadata_tables.h"

namespace cairn {
namespace {

// Pins the metadata tables' built-in records by reading them directly, with no broker running. The
// expected values are written out in full, so a change to a table's definition has to be repeated
// here on purpose. The persistent ids matter most, since stored rows are read by them. `pids_of`
// copies such a map together with its leading count byte, and gives an empty vector for a table
// without one.
std::vector<uint8_t> pids_of(const smdb_table& t) {
  const uint8_t* map = t.props->persistentIds;
  return map ? std::vector<uint8_t>(map, map + 1 + map[0]) : std::vector<uint8_t>{};
}

TEST(MetadataTableDefs, PropertyWords) {
  struct Case {
    smdb_table* table;
    uint32_t props;
  };
  // Whole words are compared, so a single changed bit fails: 0xD8090400 and 0x98090400 differ only
  // in 0x40000000.
  const Case cases[] = {
      {&smdb_table__tableproperties, 0xD8090400},
      {&smdb_table__fieldproperties, 0xD8090400},
      {&smdb_table__viewprops, 0x98090400},
      {&smdb_table__typebasedview, 0x98090400},
      {&smdb_table__commandprops, 0xD8090400},
      {&smdb_table__show_commands, 0x98090400},
      {&smdb_table__show_fields, 0x98090400},
      {&smdb_table__messages, 0xD8090400},
      {&smdb_table__enumerations, 0x98090400},
      {&smdb_table__ranges, 0x98090400},
      {&smdb_table__namedindexs, 0x98090400},
      {&smdb_table__parsedktcslist, 0x98090400},
      {&smdb_table__basecommandtableview, 0x19090400},
  };
  for (const Case& c : cases) EXPECT_EQ(c.table->props->props, c.props) << c.table->getName();
}

// tableproperties and commandprops keep the ids of their fields as the
// stored rows know them; ids 1 and 2 of tableproperties are retired.
TEST(MetadataTableDefs, PersistentIds) {
  // After the count, the position is the persistent id and the value is the field's number, 255
  // meaning no field. Here id 3 is field 1 and id 10 is field 4. Changing an existing entry would
  // make rows already stored deliver their values to other fields.
  EXPECT_EQ(pids_of(smdb_table__tableproperties), (std::vector<uint8_t>{11, 0, 255, 255, 1, 2, 3, 5, 6, 7, 8, 4}));
  EXPECT_EQ(pids_of(smdb_table__viewprops), (std::vector<uint8_t>{10, 0, 1, 2, 3, 7, 4, 5, 6, 8, 9}));
  EXPECT_EQ(pids_of(smdb_table__commandprops), (std::vector<uint8_t>{11, 0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 4}));
  EXPECT_EQ(pids_of(smdb_table__fieldproperties), (std::vector<uint8_t>{8, 0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(pids_of(smdb_table__basecommandtableview), std::vector<uint8_t>{});
}

// The view's fields show stored fields of its bases: persistent, as the
// creatable and required ones of commandprops are.
TEST(MetadataTableDefs, TheViewsFieldsArePersistent) {
  const uint32_t flags[] = {0xA8000000, 0xA0000000, 0xA0000000, 0x20000000, 0x20000000};
  // Fatal, because the loop below indexes the table's fields by the length of this list and would
  // read past them if the table had fewer.
  ASSERT_EQ(smdb_table__basecommandtableview.nFields(), std::size(flags));
  for (unsigned fx = 0; fx < std::size(flags); ++fx)
    EXPECT_EQ(smdb_table__basecommandtableview.props->fields[fx].flags, flags[fx]) << fx;
}

TEST(MetadataTableDefs, TheDefaultFormatsKeywordIsEmpty) {
  const field_properties& arg = smdb_table__show_commands.props->fields[1];
  // Fatal, because the next lines read through this pointer. The list ends with a null entry, so
  // exactly one default is expected.
  ASSERT_NE(arg.defaults, nullptr);
  EXPECT_STREQ(arg.defaults[0], "");
  EXPECT_EQ(arg.defaults[1], nullptr);
}

TEST(MetadataTableDefs, TheValueTypes) {
  const auto kind = [](smdb_table& t, unsigned fx) {
    // The cast is unchecked: pass only fields whose base type is a NamedIndex.
    return static_cast<const smdb_type_NamedIndex_class*>(t.getBaseType(fx));
  };
  const smdb_type_NamedIndex_class* own = kind(smdb_table__tableproperties, 0);
  EXPECT_STREQ(own->kindName, "NamedIndextableproperties");
  EXPECT_EQ(own->baseTableName, nullptr);
  EXPECT_EQ(own->minIndex, 256u);
  EXPECT_EQ(own->maxIndex, 65535u);
  const smdb_type_NamedIndex_class* reference = kind(smdb_table__commandprops, 2);
  EXPECT_STREQ(reference->kindName, "NamedIndexfk_tableproperties");
  EXPECT_STREQ(reference->baseTableName, "tableproperties");
  // One below all ones, so 0xFFFFFFFF stays outside the range; a table's own index stops much
  // earlier, at 65535.
  EXPECT_EQ(reference->maxIndex, 4294967294u);
  EXPECT_STREQ(kind(smdb_table__typebasedview, 0)->kindName, "paddedNamedIndexfk_tableproperties");
  for (const smdb_type_NamedIndex_class* k : {own, reference}) {
    EXPECT_STREQ(k->name(), "NamedIndex");
    EXPECT_EQ(k->width(), 20u);
  }
  // The view types.
  EXPECT_STREQ(smdb_type_CairnViewType_instance.label(), "outer|inner|outerdefault");
  // The first pair is spelled out because it fixes the list's element type for the other two.
  for (const auto& [text, value] : {std::pair{"outer", 1}, {"inner", 2}, {"outerdefault", 3}}) {
    // Starts at 0, which is none of the expected values, so a lookup that leaves it untouched is
    // noticed.
    int32_t got = 0;
    uint32_t status = 0;
    EXPECT_TRUE(smdb_type_CairnViewType_instance.isEnumItem(text, got, status)) << text;
    EXPECT_EQ(got, value) << text;
  }
}

}  // namespace
}  // namespace cairn
