// Named indexes: the value, its byte image and order, the text syntax, and
// the log line of an over-long name.
#include <gtest/gtest.h>

#include <string>

#include "loadmod/event.h"
#include "runtime_fixture.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/smdb/type_objects.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::Bytes;
using test::bytesOf;
using test::hex;
using test::holder;

NamedIndex named(const std::string& name, uint32_t index = NamedIndex::kNoIndex) {
  NamedIndex v;
  EXPECT_TRUE(v.fromString(name));
  if (index != NamedIndex::kNoIndex) v.setIndex(index);
  return v;
}

TEST(NamedIndexValue, ByteImageIsIndexNameAndZero) {
  EXPECT_EQ(bytesOf(named("ab", 7).getBytes()), hex("00000007 61 62 00"));
  EXPECT_EQ(bytesOf(named("ab").getBytes()), hex("FFFFFFFF 61 62 00"));
  EXPECT_EQ(NamedIndex().getBytes().length, 0u);
  NamedIndex onlyIndex;
  onlyIndex.setIndex(9);
  EXPECT_EQ(bytesOf(onlyIndex.getBytes()), hex("00000009 00"));
}

TEST(NamedIndexValue, SetValueTakesAnImage) {
  struct Case {
    const char* image;
    bool accepted;
    const char* name;
    uint32_t index;
  };
  const Case cases[] = {
      {"00000007 616200", true, "ab", 7},
      {"FFFFFFFF 616200", true, "ab", NamedIndex::kNoIndex},
      {"00000003 00", true, "", 3},
      {"00000007 6162", true, "ab", 7},                // not terminated: cut at the received length
      {"00000007 61006200", true, "a", 7},             // the name ends at its first zero
      {"000000", false, "old", NamedIndex::kNoIndex},  // too short for an index and a terminator
      {"00000007", false, "old", NamedIndex::kNoIndex},
  };
  for (const Case& c : cases) {
    NamedIndex v = named("old");
    const Bytes image = hex(c.image);
    EXPECT_EQ(v.setValue(holder(image)), c.accepted) << c.image;
    EXPECT_STREQ(v.name(), c.name) << c.image;
    EXPECT_EQ(v.index(), c.index) << c.image;
  }
  NamedIndex v = named("old", 4);
  EXPECT_TRUE(v.setValue(smdb_bytes()));
  EXPECT_TRUE(v.empty());
}

TEST(NamedIndexValue, OrderByNameAndEqualityByKnownIndexes) {
  const NamedIndex empty;
  EXPECT_TRUE(empty < named(""));
  EXPECT_FALSE(named("") < empty);
  EXPECT_FALSE(empty < NamedIndex());
  EXPECT_TRUE(named("a") < named("ab"));
  EXPECT_TRUE(named("Z") < named("a"));
  EXPECT_FALSE(named("b", 1) < named("a", 2));

  EXPECT_TRUE(empty == NamedIndex());
  EXPECT_FALSE(empty == named(""));
  EXPECT_TRUE(named("web1", 3) == named("web2", 3));
  EXPECT_FALSE(named("web1", 3) == named("web1", 4));
  EXPECT_TRUE(named("web1") == named("web1", 4));
  EXPECT_FALSE(named("web1") == named("Web1", 4));
}

TEST(NamedIndexValue, CopiesOwnTheirName) {
  NamedIndex a = named("web1", 5);
  NamedIndex b(a);
  a.fromString("other");
  EXPECT_STREQ(b.name(), "web1");
  EXPECT_EQ(b.index(), 5u);
  const NamedIndex& itself = b;
  b = itself;
  EXPECT_STREQ(b.name(), "web1");
  b = NamedIndex();
  EXPECT_TRUE(b.empty());
  NamedIndex c;
  c = a;
  EXPECT_STREQ(c.name(), "other");
  EXPECT_EQ(c.index(), NamedIndex::kNoIndex);
}

TEST(NamedIndexType, TextSyntax) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {std::string(64, 'n'), true},  // 65 are refused and logged: below
      {"web 1", false},
      {"Az09-_.@/:", true},
      {"..double", true},  // the broker's build accepts what the applications refuse
      {"tab\t", false},
      {"semi;colon", false},
  };
  for (const Case& c : cases) {
    test::Value v(smdb_type_NamedIndex_instance, c.text);
    EXPECT_EQ(v.parsed(), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(v.text(), c.text);
    }
  }
  test::Value empty(smdb_type_NamedIndex_instance, "");
  ASSERT_TRUE(empty.parsed());
  const auto& value = smdb_type_NamedIndex_class::constValueOf(empty.get());
  EXPECT_FALSE(value.empty());
  EXPECT_EQ(value.index(), NamedIndex::kNoIndex);
}

TEST(NamedIndexType, ByteFormIsTheNameAlone) {
  test::Value v(smdb_type_NamedIndex_instance, "web1");
  EXPECT_EQ(v.bytes(), hex("77656231"));
  EXPECT_TRUE(v.fromBytes(hex("77656232")));
  EXPECT_EQ(v.text(), "web2");
  EXPECT_FALSE(v.fromBytes(hex("7765 2032")));
  EXPECT_EQ(test::Value(smdb_type_NamedIndex_instance).bytes(), Bytes());
}

TEST(NamedIndexType, AllKindsAreOneType) {
  smdb_type_NamedIndex_class other("NamedIndexfk_other", "other", 0, 10);
  EXPECT_TRUE(other == smdb_type_NamedIndex_instance);
  EXPECT_STREQ(other.name(), "NamedIndex");
  EXPECT_STREQ(other.label(), "NamedIndex");
  EXPECT_EQ(other.width(), 20);
}

TEST(NamedIndexType, AnOverLongNameIsLogged) {
  EXPECT_EQ(loadmod::test::in_module([] {
              loadmod::test::be_the_event_manager();
              test::Value v(smdb_type_NamedIndex_instance, std::string(65, 'x'));
              EXPECT_FALSE(v.parsed());
              ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::test::Sel{loadmod::EVT_SIGNAL});
              ASSERT_NE(sig, nullptr);
              EXPECT_EQ(ose::get32(sig, loadmod::EVT_OFF_ID), 0x3D0007u);  // level 7
              EXPECT_EQ(loadmod::test::text_at(sig, loadmod::EVT_HEADER_BYTES, 192),
                        "Maximum length of name cannot exceed 64 chars: " + std::string(65, 'x'));
              ose::free_buf(&sig);
            }),
            0);
}

}  // namespace
}  // namespace cairn
