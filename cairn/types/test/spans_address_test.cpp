// The SPANS address type: its texts, its 8-octet forms and its order.
#include "cairn/types/spans_address.h"

#include <gtest/gtest.h>

#include <string>

#include "cairn/smdb/registry.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::any_iterator;
using test::hex;
using test::Value;

// Bound as the base type, so the tests call the address type through the interface that the
// registry hands out.
smdb_type& spans_type = smdb_type_SpansAddress_instance;

// One text with what it must give. For a refused text the last two members stay empty and are not
// looked at.
struct SpansCase {
  const char* text;
  bool ok;
  const char* printed;
  const char* image;  // byte, saved-configuration and signal form
};

// The accepted spellings of one address all print in the same form, two groups of eight lower-case
// digits. In "a:b:c:d:1:2:3:4" each group is one octet, so a single digit gets a leading zero: "a"
// becomes 0a.
const SpansCase kSpansCases[] = {
    {"0a0b0c0d.01020304", true, "0a0b0c0d.01020304", "0a 0b 0c 0d 01 02 03 04"},
    {"0a0b0c0d01020304", true, "0a0b0c0d.01020304", "0a 0b 0c 0d 01 02 03 04"},
    {"0x0a0b0c0d01020304", true, "0a0b0c0d.01020304", "0a 0b 0c 0d 01 02 03 04"},
    {"0X0A0B0C0D01020304", true, "0a0b0c0d.01020304", "0a 0b 0c 0d 01 02 03 04"},
    {"a:b:c:d:1:2:3:4", true, "0a0b0c0d.01020304", "0a 0b 0c 0d 01 02 03 04"},
    {"0a0b.0c0d.0102.0304", true, "0a0b0c0d.01020304", "0a 0b 0c 0d 01 02 03 04"},
    {"00000000.00000000", true, "00000000.00000000", "00 00 00 00 00 00 00 00"},
    {"ffffffff.FFFFFFFF", true, "ffffffff.ffffffff", "ff ff ff ff ff ff ff ff"},
    {"0a0b0c0d0102030", false, "", ""},     // 15 digits
    {"0a0b0c0d01020304 ", false, "", ""},   // a blank behind
    {"0a0b0c0d.01020304.", false, "", ""},  // a trailing separator
    {"0a0b0c0d0102030405", false, "", ""},  // 9 octets
    {"0a0b0c0d.0102", false, "", ""},       // 6 octets
    {"0a0b0c0d..01020304", false, "", ""},  // an empty group
    {"0a0b0c0d0102030g", false, "", ""},
    {"", false, "", ""},
};

TEST(SpansAddress, ParsesPrintsAndEncodesItsOctets) {
  for (const SpansCase& c : kSpansCases) {
    SCOPED_TRACE(std::string("[") + c.text + "]");
    // The starting address differs from those in the table, so a refused text that wrote some
    // octets before failing would show.
    Value v(spans_type, "01010101.01010101");
    ASSERT_EQ(v.parse(c.text), c.ok);
    if (!c.ok) {
      EXPECT_EQ(v.text(), "01010101.01010101") << "a refused text leaves the value";
      continue;
    }
    EXPECT_EQ(v.text(), c.printed);
    EXPECT_EQ(v.bytes(), hex(c.image));
    EXPECT_EQ(v.cdb(), hex(c.image));
    EXPECT_EQ(v.signal(), hex(c.image));
    // The form must point into the value's own storage, with all eight octets inside the object.
    // It is therefore valid only while `v` exists and keeps its value.
    const smdb_bytes own = spans_type.toSignal(v.get(), any_iterator);
    const auto* storage = static_cast<const unsigned char*>(v.get());
    EXPECT_TRUE(own.data >= storage && own.data + 8 <= storage + spans_type.size()) << "not copied";
    // Decoding starts from a fresh value, so equality with `v` cannot come from octets that were
    // already there.
    Value back(spans_type);
    ASSERT_TRUE(back.fromCDB(hex(c.image)));
    EXPECT_TRUE(back == v);
    ASSERT_TRUE(back.fromSignal(hex(c.image)));
    EXPECT_EQ(back.text(), c.printed);
  }
}

TEST(SpansAddress, DecodesTheFirstEightBytesAndRefusesFewer) {
  Value v(spans_type, "0a0b0c0d.01020304");
  // Nothing at all and one byte too few. The text is checked after the loop, so none of these
  // refusals may have changed the value.
  for (const char* image : {"", "01 02 03 04 05 06 07"}) {
    EXPECT_FALSE(v.fromBytes(hex(image))) << image;
    EXPECT_FALSE(v.fromSignal(hex(image))) << image;
  }
  EXPECT_EQ(v.text(), "0a0b0c0d.01020304");
  // The ninth byte is ignored and the first eight become the address. This is looser than a type
  // that insists on an exact length.
  EXPECT_TRUE(v.fromCDB(hex("01 02 03 04 05 06 07 08 09")));
  EXPECT_EQ(v.text(), "01020304.05060708");
}

TEST(SpansAddress, OrdersAsOneSixtyFourBitNumber) {
  // `low` and `high` are neighbouring numbers on either side of the 32-bit boundary. Comparing the
  // second half first would turn their order round, and a signed comparison would put `top`, which
  // starts with 0xff, below both.
  const SpansAddress low(0x00000000ffffffffull), high(0x0000000100000000ull), top(0xff00000000000000ull);
  EXPECT_EQ(spans_type.toString(&low, nullptr), "00000000.ffffffff");
  EXPECT_EQ(spans_type.toString(&high, nullptr), "00000001.00000000");
  EXPECT_TRUE(spans_type.less(&low, &high));
  EXPECT_FALSE(spans_type.less(&high, &low));
  EXPECT_TRUE(spans_type.less(&high, &top)) << "octets are unsigned";
  EXPECT_FALSE(spans_type.less(&low, &low));
  EXPECT_TRUE(spans_type.equal(&low, &low));
  EXPECT_FALSE(spans_type.equal(&low, &high));
  // The octets are given most significant first, so four zeros and four 0xff make
  // 0x00000000ffffffff, the same address as `low`.
  const unsigned char octets[8] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  EXPECT_TRUE(SpansAddress(octets) == low);
}

TEST(SpansAddress, StartsAtZeroAndIsRegisteredAsTheTableGivesIt) {
  Value v(spans_type, "0a0b0c0d.01020304");
  // The value holds another address beforehand, so the zeros must come from setMinimum. The fresh
  // value below gets them from construction alone.
  spans_type.setMinimum(v.get());
  EXPECT_EQ(v.text(), "00000000.00000000");
  const Value fresh(spans_type);
  EXPECT_EQ(fresh.text(), "00000000.00000000");
  EXPECT_EQ(cairn_types_registry.lookup("SPANS Address"), &spans_type);
  EXPECT_STREQ(spans_type.label(), "SPANS Address");
  // The printed form has eight digits, a dot and eight digits, 17 characters in all.
  EXPECT_EQ(spans_type.width(), 17);
  EXPECT_FALSE(spans_type.isChartable());
  double out = 0;
  // Addresses have an order but no difference, so diff refuses even two valid values.
  EXPECT_FALSE(spans_type.diff(fresh.get(), v.get(), out));
}

}  // namespace
}  // namespace cairn
