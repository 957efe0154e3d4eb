// The value-type template: in-place construction and destruction, the
// stream forms, exact-length byte forms, numbers as big-endian images, and
// what the template leaves undefined.
#include <gtest/gtest.h>

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {
namespace test {

// A plain value class: its storage image is its encoding.
struct Point {
  // Two 16-bit members leave no padding, so the object is exactly four bytes and its storage can
  // serve as its encoding. A member that brought in padding would put undefined bytes into the
  // forms.
  int16_t x = 0;
  int16_t y = 0;
  // Orders by x and then by y, so {1,2} comes before {1,3}.
  bool operator<(const Point& o) const { return x < o.x || (x == o.x && y < o.y); }
  bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Point& p) { return os << p.x << ',' << p.y; }

std::istream& operator>>(std::istream& is, Point& p) {
  char comma = 0;
  // A wrong separator sets failbit, after which the read of y does nothing and the stream reports
  // failure. By then x may already be written.
  if (is >> p.x >> comma && comma != ',') is.setstate(std::ios::failbit);
  return is >> p.y;
}

// A number class: an enumeration, encoded as its big-endian image.
enum class Level : int32_t { low = -3, high = 0x01020304 };

// A scoped enumeration has no stream output of its own, so it is printed as its number.
std::ostream& operator<<(std::ostream& os, Level l) { return os << int32_t(l); }
std::istream& operator>>(std::istream& is, Level& l) {
  int32_t v;
  // The level is assigned only after a good read. Numbers that are no enumerator are taken too,
  // which is valid because the underlying type is fixed.
  if (is >> v) l = Level(v);
  return is;
}

}  // namespace test

// The specializations of `minimum` must stand before the type objects below, since a
// specialization has to be declared before a use that would instantiate the template's own.
template <>
test::Point smdb_type_instance<test::Point>::minimum = {-32768, -32768};
template <>
test::Level smdb_type_instance<test::Level>::minimum = test::Level::low;

namespace {

using test::Level;
using test::Point;

// The two Point types differ in the label, the first argument, and share the name, the fourth.
// Their order matters: the last test expects the one defined first to be in the registry.
smdb_type_instance<Point> point_type("Point", sizeof(Point), 11, "template_test_point", false, 4);
smdb_type_instance<Point> point_alias("Point too", sizeof(Point), 11, "template_test_point", false, 4);
smdb_type_instance<Level> level_type("level", 4, 10, "template_test_level", false, 4);

// An iterator is only passed through by the template's forms.
alignas(16) const unsigned char iterator_storage[64] = {};
// There is no iterator object behind this reference, just zeroed storage aligned for one. It can
// be handed on but not used, so a form that reads its iterator needs a real one.
const smdb_iterator& any_iterator = *reinterpret_cast<const smdb_iterator*>(iterator_storage);

TEST(SmdbTypeInstance, ConstructsCopiesAndSetsTheMinimumInPlace) {
  // The storage starts at {7,7}, so the zeros afterwards must come from construct_value.
  Point storage{7, 7};
  point_type.construct_value(&storage);
  EXPECT_EQ(storage, Point{});
  // A null place is accepted and nothing is constructed.
  point_type.construct_value(nullptr);
  const Point source{3, 4};
  Point copy;
  // The destination comes first here and the source second. copy() further down takes them the
  // other way round, which the compiler cannot catch where both are void pointers.
  point_type.copy_constructor(&copy, &source);
  EXPECT_EQ(copy, source);
  point_type.setMinimum(&copy);
  EXPECT_EQ(copy, (Point{-32768, -32768}));
  point_type.copy(&source, &copy);
  EXPECT_EQ(copy, source);
  point_type.destroy_value(&copy);
}

struct TextCase {
  const char* text;
  bool ok;
};

// googletest prints the parameter with this, so a failed case is named by its text.
std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << '"' << c.text << '"'; }

class SmdbTypeInstanceParse : public testing::TestWithParam<TextCase> {};

TEST_P(SmdbTypeInstanceParse, TakesOnlyTheWholeText) {
  Point p;
  // Input left behind the second number refuses the text: "1,2,3" reads as 1 and 2 with ",3"
  // remaining, and "1,2 " fails on its blank. "1," fails because the second number is missing.
  EXPECT_EQ(point_type.fromString(&p, GetParam().text), GetParam().ok) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, SmdbTypeInstanceParse,
                         testing::Values(TextCase{"1,2", true}, TextCase{"-5,300", true}, TextCase{"1,2 ", false},
                                         TextCase{"1;2", false}, TextCase{"1,", false}, TextCase{"", false},
                                         TextCase{"1,2,3", false}));

TEST(SmdbTypeInstance, PrintsWithTheStreamAndHtmlIsThePlainText) {
  const Point p{-1, 20};
  EXPECT_EQ(point_type.toString(&p, nullptr), "-1,20");
  EXPECT_EQ(point_type.toHtmlString(&p, "ignored"), "-1,20");
  Point back;
  EXPECT_TRUE(point_type.fromString(&back, point_type.toString(&p, nullptr)));
  EXPECT_EQ(back, p);
}

TEST(SmdbTypeInstance, APlainValueIsItsOwnStorageWithoutCopy) {
  const Point p{1, 2};
  // The result points into `p` itself and owns nothing, as the null `shared` shows, so it must not
  // outlive the value.
  const smdb_bytes b = point_type.toBytes(&p);
  EXPECT_EQ(b.data, reinterpret_cast<const unsigned char*>(&p));
  EXPECT_EQ(b.length, sizeof(Point));
  EXPECT_EQ(b.shared, nullptr);
  EXPECT_EQ(point_type.toCDB(&p, any_iterator).data, b.data);
  EXPECT_EQ(point_type.toSignal(&p, any_iterator).data, b.data);
  Point out;
  EXPECT_TRUE(point_type.fromSignal(&out, b, any_iterator));
  EXPECT_EQ(out, p);
}

TEST(SmdbTypeInstance, ANumberTravelsAsItsBigEndianImage) {
  const Level l = Level::high;
  const smdb_bytes b = level_type.toSignal(&l, any_iterator);
  ASSERT_EQ(b.length, 4u);
  // Level::high is 0x01020304, so 01 comes first and 04 last. A little-endian host stores them the
  // other way round, so a plain copy of the storage would fail here.
  EXPECT_EQ(b.data[0], 0x01);
  EXPECT_EQ(b.data[3], 0x04);
  Level out = Level::low;
  EXPECT_TRUE(level_type.fromCDB(&out, level_type.toCDB(&l, any_iterator), any_iterator));
  EXPECT_EQ(out, Level::high);
}

TEST(SmdbTypeInstance, EveryDecoderRefusesAnotherLengthAndKeepsTheValue) {
  const unsigned char bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // One byte short, one byte long and empty, around the four that a level needs. The buffer holds
  // eight bytes, so the longer case stays inside it.
  for (int length : {3, 5, 0}) {
    const smdb_bytes b(bytes, length, false);
    // Level::low is -3, a pattern that the bytes of nines cannot produce, so a partial write would
    // be noticed.
    Level l = Level::low;
    EXPECT_FALSE(level_type.fromBytes(&l, b)) << length;
    EXPECT_FALSE(level_type.fromCDB(&l, b, any_iterator)) << length;
    EXPECT_FALSE(level_type.fromSignal(&l, b, any_iterator)) << length;
    EXPECT_EQ(l, Level::low);
  }
}

TEST(SmdbTypeInstance, OrderEqualityAndNoArithmeticOrChoices) {
  const Point a{1, 2}, b{1, 3};
  EXPECT_TRUE(point_type.less(&a, &b));
  EXPECT_FALSE(point_type.less(&b, &a));
  EXPECT_FALSE(point_type.equal(&a, &b));
  EXPECT_TRUE(point_type.equal(&a, &a));
  // The 42 is a marker: both calls must return false and leave the result as it was.
  double out = 42;
  EXPECT_FALSE(point_type.diff(&a, &b, out));
  EXPECT_FALSE(point_type.multiply(&a, 2.0f, out));
  EXPECT_EQ(out, 42);
  bool flag = false;
  EXPECT_EQ(point_type.showCommand(flag), nullptr);
  std::vector<std::string> choices, helps;
  const unsigned fx = 0;
  EXPECT_FALSE(point_type.haveChoices("", choices, helps, nullptr, fx, token::completion));
}

TEST(SmdbTypeInstance, TypesOfOneNameAreOneTypeAndTheFirstIsRegistered) {
  // Compared as types, through the base, as the registry compares them.
  const smdb_type &point = point_type, &alias = point_alias, &level = level_type;
  // Equality goes by the name, so the different labels of the two do not matter.
  EXPECT_TRUE(point == alias);
  EXPECT_FALSE(point == level) << "the types differ";
  // The alias was constructed later under the same name and did not take the first one's place.
  EXPECT_EQ(cairn_types_registry.lookup("template_test_point"), &point_type);
  EXPECT_STREQ(point_alias.label(), "Point too");
}

}  // namespace
}  // namespace cairn
