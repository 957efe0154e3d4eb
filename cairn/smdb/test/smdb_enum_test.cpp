// The enumeration type: items by name and value, the extended form with its
// range, the byte forms that check and those that do not, the choices.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_enum.h"

namespace cairn {
namespace {

// Three enumerations built from small item tables, one plain and two extended by a number range,
// are put through parsing, printing, byte forms, choices and lookups. An item packs its name and
// its help into one literal with a zero between them, followed by a status and the value. Status 1
// keeps an item printable but bars it from being typed, offered or accepted by the checked byte
// form. The tests share the three objects and pass each value by the address of an int32_t.
const enum_strings_map on_off_items[] = {
    {"on\0switched on", 0, 1},
    {"off\0switched off", 0, 2},
    {"legacy\0no longer set", 1, 5},
};
// The count must match the array, as the constructor gets a bare pointer.
smdb_enum on_off(on_off_items, 3, "on|off|legacy", "enum_test_onoff");

// The first item carries the range in its text: construction reads 1 and 65535 out of it, and the
// text itself cannot be typed as a name.
const enum_strings_map port_items[] = {
    {"<integer 1..65535>\0", 0, int32_t(0x80000000)},
    {"any\0every port", 0, 0},
    {"unlimited\0no limit", 0, 9999},
};
smdb_enum port(port_items, 3, "<integer 1..65535>|any|unlimited", "enum_test_port");

// The written \0 followed by the literal's own terminator gives an empty help; without it, reading
// the help would run past the end of the literal. The value 100 of "none" lies outside the range,
// so it can be reached by name only.
const enum_strings_map signed_items[] = {
    {"<integer -10..-5>\0", 0, int32_t(0x80000000)},
    {"none\0", 0, 100},
};
smdb_enum signed_range(signed_items, 2, "<integer -10..-5>|none", "enum_test_signed");

// One text and its expected result; value counts only when ok is true, so the refused cases carry
// a plain 0.
struct ParseCase {
  smdb_enum* type;
  const char* text;
  bool ok;
  int32_t value;
};

// Without this operator GoogleTest would print a failing parameter as raw bytes instead of the
// type's name and the text.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
  return os << c.type->name() << " \"" << c.text << '"';
}

class SmdbEnumParse : public testing::TestWithParam<ParseCase> {};

TEST_P(SmdbEnumParse, ParsesNamesAndRangeNumbers) {
  const ParseCase& c = GetParam();
  // No case expects -77, so a parse that reports success without writing the value fails the
  // comparison below.
  int32_t v = -77;
  EXPECT_EQ(c.type->fromString(&v, c.text), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(v, c.value) << c.text;
  }
}

// The numbers probe the ends of the ranges: port takes 65535 and refuses 65536, signed_range takes
// -10 and 5 and refuses 6. Zero shows the order of the steps: "0" is refused as a number below 1,
// although "any" yields that same 0. Hexadecimal is read too, 0x50 as 80, but a number with a tail
// such as "80x" is not.
INSTANTIATE_TEST_SUITE_P(Cases, SmdbEnumParse,
                         testing::Values(ParseCase{&on_off, "ON", true, 1}, ParseCase{&on_off, "off", true, 2},
                                         ParseCase{&on_off, "3", false, 0},
                                         ParseCase{&on_off, "legacy", false, 0},  // prints, cannot be typed
                                         ParseCase{&on_off, "", false, 0}, ParseCase{&port, "80", true, 80},
                                         ParseCase{&port, "0x50", true, 80},
                                         ParseCase{&port, "0", false, 0},  // a number outside: no names tried
                                         ParseCase{&port, "any", true, 0}, ParseCase{&port, "ANY", true, 0},
                                         ParseCase{&port, "65535", true, 65535}, ParseCase{&port, "65536", false, 0},
                                         ParseCase{&port, "<integer 1..65535>", false, 0},
                                         ParseCase{&port, "80x", false, 0}, ParseCase{&signed_range, "5", true, 5},
                                         ParseCase{&signed_range, "-10", true, -10},
                                         ParseCase{&signed_range, "6", false, 0},
                                         ParseCase{&signed_range, "none", true, 100}));

TEST(SmdbEnum, ConstructionReadsTheRangeOfAnExtendedType) {
  EXPECT_FALSE(on_off.extended());
  EXPECT_EQ(on_off.minimum(), 1);
  // For a plain type the bounds are the smallest and largest item values, and "legacy" with its 5
  // counts although it cannot be typed.
  EXPECT_EQ(on_off.maximum(), 5);
  EXPECT_TRUE(port.extended());
  EXPECT_EQ(port.minimum(), 1);
  EXPECT_EQ(port.maximum(), 65535);
  // A sign in front of the maximum is not read.
  EXPECT_EQ(signed_range.minimum(), -10);
  EXPECT_EQ(signed_range.maximum(), 5);
  EXPECT_STREQ(on_off.name(), "enum_test_onoff");
  EXPECT_STREQ(on_off.label(), "on|off|legacy");
  // The size is that of the stored int32_t, not the number of items.
  EXPECT_EQ(on_off.size(), 4);
  EXPECT_EQ(on_off.width(), 20);
  int32_t v = 0;
  port.setMinimum(&v);
  EXPECT_EQ(v, 1);
}

TEST(SmdbEnum, PrintsTheFirstItemOfAValueElseTheNumber) {
  int32_t v = 5;
  EXPECT_EQ(on_off.toString(&v, nullptr), "legacy");
  v = 3;
  EXPECT_EQ(on_off.toString(&v, nullptr), "3");
  v = -4;
  // Printing does not validate: -4 is outside the range and no item has it, so it comes out as a
  // number.
  EXPECT_EQ(port.toString(&v, nullptr), "-4");
  v = 9999;
  EXPECT_EQ(port.toString(&v, nullptr), "unlimited");
  EXPECT_EQ(port.toHtmlString(&v, nullptr), "unlimited");
}

TEST(SmdbEnum, BytesAreCheckedButSavedAndSignalledFormsAreNot) {
  int32_t v = 77;
  // Encoding takes 77 although no item has it; the check comes only when fromBytes reads the bytes
  // back.
  const smdb_bytes b = on_off.toBytes(&v);
  ASSERT_EQ(b.length, 4u);
  EXPECT_EQ(b.data[3], 77);
  int32_t out = 0;
  EXPECT_FALSE(on_off.fromBytes(&out, b));
  // The enumeration never looks at the iterator.
  alignas(16) static const unsigned char storage[64] = {};
  const smdb_iterator& no_iterator = *reinterpret_cast<const smdb_iterator*>(storage);
  EXPECT_TRUE(on_off.fromCDB(&out, b, no_iterator));
  EXPECT_EQ(out, 77);
  // Set back to 0 so that the 77 expected next must come from fromSignal and not from the fromCDB
  // call before it.
  out = 0;
  EXPECT_TRUE(on_off.fromSignal(&out, b, no_iterator));
  EXPECT_EQ(out, 77);

  v = 5;  // an item that cannot be typed
  EXPECT_FALSE(on_off.fromBytes(&out, on_off.toBytes(&v)));
  v = 2;
  EXPECT_TRUE(on_off.fromBytes(&out, on_off.toBytes(&v)));
  EXPECT_EQ(out, 2);
  // Extended: a number of the range or the value of any item.
  v = 5000;
  // 5000 passes as a number of the range, the following 0 as the value of "any", and 70000 fails
  // because it is neither.
  EXPECT_TRUE(port.fromBytes(&out, port.toBytes(&v)));
  v = 0;
  EXPECT_TRUE(port.fromBytes(&out, port.toBytes(&v)));
  v = 70000;
  EXPECT_FALSE(port.fromBytes(&out, port.toBytes(&v)));
  const unsigned char three[] = {0, 0, 1};
  EXPECT_FALSE(on_off.fromBytes(&out, smdb_bytes(three, 3, false)));
  // The saved form skips the check of the value but not that of the length: three bytes cannot
  // make a 4-byte number.
  EXPECT_FALSE(on_off.fromCDB(&out, smdb_bytes(three, 3, false), no_iterator));
}

TEST(SmdbEnum, ChoicesAreTheSelectableItemsWithTheRangeLast) {
  // The "stale" entries show that haveChoices replaces what the vectors held instead of adding to
  // it.
  std::vector<std::string> choices{"stale"}, helps{"stale"};
  const unsigned fx = 0;
  EXPECT_TRUE(on_off.haveChoices("", choices, helps, nullptr, fx, token::completion));
  EXPECT_EQ(choices, (std::vector<std::string>{"on", "off"}));
  EXPECT_EQ(helps, (std::vector<std::string>{"switched on", "switched off"}));
  EXPECT_TRUE(port.haveChoices("", choices, helps, nullptr, fx, token::completion));
  EXPECT_EQ(choices, (std::vector<std::string>{"any", "unlimited"}));
  // The range is no choice of its own; its text is added to the help of the last choice after a
  // line feed.
  EXPECT_EQ(helps, (std::vector<std::string>{"every port", "no limit\nor <integer 1..65535>"}));
  // An empty last help gets no line feed.
  EXPECT_TRUE(signed_range.haveChoices("", choices, helps, nullptr, fx, token::completion));
  EXPECT_EQ(helps, (std::vector<std::string>{"or <integer -10..-5>"}));
}

TEST(SmdbEnum, ItemsAreFoundByValueAndByNameIgnoringCase) {
  const char* name = nullptr;
  // A status of 9 belongs to no item, so the 1 expected below proves that the lookup filled it in.
  uint32_t status = 9;
  EXPECT_TRUE(on_off.isEnumItem(5, name, status));
  EXPECT_STREQ(name, "legacy");
  EXPECT_EQ(status, 1u);
  EXPECT_FALSE(on_off.isEnumItem(4, name, status));
  int32_t value = 0;
  EXPECT_TRUE(on_off.isEnumItem("OfF", value, status));
  EXPECT_EQ(value, 2);
  // The whole name must match; "of" is only the beginning of "off".
  EXPECT_FALSE(on_off.isEnumItem("of", value, status));
  int32_t a = 1, b = 2;
  EXPECT_TRUE(on_off.less(&a, &b));
  EXPECT_FALSE(on_off.equal(&a, &b));
  double d = 0;
  // Enumerations have order and equality but no arithmetic, so diff and multiply answer false.
  EXPECT_FALSE(on_off.diff(&a, &b, d));
  EXPECT_FALSE(on_off.multiply(&a, 2.0f, d));
}

}  // namespace
}  // namespace cairn
