// The readers of the metadata rows' encodings: the words and maps the
// schema generator writes, and the bytes that describe no table that can be
// built.
#include "cairn/metadata/encodings.h"

#include <gtest/gtest.h>

#include <vector>

#include "cairn/smdb/view_props.h"

namespace cairn::metadata {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(MetadataEncodings, IdsAndCounts) {
  EXPECT_EQ(field_id(0x1234, 5), 0x123405u);
  EXPECT_EQ(field_id(0x7654321, 0x1FF), 0x4321FFu) << "16 bits of table, 8 of number";
  const counts c = counts_of(0x01040002);
  EXPECT_EQ(c.keys, 1);
  EXPECT_EQ(c.values, 4);
  EXPECT_EQ(c.deprecated, 0);
  EXPECT_EQ(c.messages, 2);
  EXPECT_EQ(c.fields(), 5u);
  EXPECT_EQ(counts_word(counts_of(0xFE030201)), 0xFE030201u);
  EXPECT_EQ(counts_of(0xFF02FF00).fields(), 0x200u) << "no 8-bit wrap";
}

TEST(MetadataEncodings, PersistenceMaps) {
  struct Case {
    Bytes pids;
    unsigned fields;
    bool valid;
  };
  const Case cases[] = {
      {{4, 0, 1, 2, 4}, 5, true},
      {{0}, 3, true},               // a stored table without persistent fields
      {{}, 3, false},               // no count
      {{3, 0, 1}, 3, false},        // the count passes its bytes
      {{1, 0, 1}, 3, false},        // bytes beyond the count
      {{2, 0, 3}, 3, false},        // a field beyond the counts
      {{2, 1, 1}, 3, false},        // one field under two ids
      {{3, 0, 255, 255}, 1, true},  // two retired ids
      {{3, 255, 0, 0}, 1, false},   // a retired id does not hide a repeated field
  };
  for (const Case& c : cases) EXPECT_EQ(valid_pids(c.pids, c.fields), c.valid) << testing::PrintToString(c.pids);
}

TEST(MetadataEncodings, ViewMaps) {
  EXPECT_TRUE(valid_view_maps(Bytes{0, 3}, Bytes{0, 1}, 2, 2));
  EXPECT_FALSE(valid_view_maps(Bytes{0}, Bytes{0, 1}, 2, 2)) << "a field map shorter than the fields";
  EXPECT_FALSE(valid_view_maps(Bytes{0, 3}, Bytes{0}, 2, 2)) << "a table map shorter than the fields";
  EXPECT_FALSE(valid_view_maps(Bytes{0, 3}, Bytes{0, 2}, 2, 2)) << "a base beyond the bases";
  EXPECT_FALSE(valid_view_maps(Bytes{}, Bytes{}, 0, 0)) << "no base";
  EXPECT_TRUE(valid_view_maps(Bytes{0}, Bytes{31}, 1, 32));
  EXPECT_FALSE(valid_view_maps(Bytes{0}, Bytes{0}, 1, 33)) << "more bases than the masks have bits";
}

TEST(MetadataEncodings, KeyMapsAreSplitIntoFieldsAndBases) {
  std::optional<key_map> map;
  ASSERT_TRUE(split_key_map(Bytes{4, 0, 255, 255, 2, 1}, 2, map));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->fields, (Bytes{4, 255, 2}));
  EXPECT_EQ(map->tables, (Bytes{0, 255, 1}));

  ASSERT_TRUE(split_key_map(Bytes{}, 2, map));
  EXPECT_FALSE(map) << "an empty entry: no key map";
  EXPECT_FALSE(split_key_map(Bytes{4, 0, 2}, 2, map)) << "an odd entry";
  EXPECT_FALSE(split_key_map(Bytes{4, 2}, 2, map)) << "a base beyond the bases";
  EXPECT_FALSE(map);
}

TEST(MetadataEncodings, ViewTypes) {
  EXPECT_EQ(view_type_of(1), view_props::outer);
  EXPECT_EQ(view_type_of(2), view_props::inner);
  EXPECT_EQ(view_type_of(3), view_props::outerdefault);
  EXPECT_EQ(view_type_of(0), view_props::inner);
  EXPECT_EQ(view_type_of(7), view_props::inner);
}

}  // namespace
}  // namespace cairn::metadata
