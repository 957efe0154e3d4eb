// The real type: "%g" text and byte form, the big-endian IEEE 754 image in
// the saved configuration and in signals, arithmetic and registration.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "scalar_testing.h"
#include "cairn/smdb/registry.h"
#include "cairn/types/real.h"
#include "cairn/smdb/type_objects.h"

namespace cairn::test {
namespace {

// Checks the double type in its two kinds of encoding: the text and byte forms, which round to the
// digits of "%g", and the eight-byte image, which keeps the exact value. A table of cases covers
// parsing and all forms together, and single tests cover round trips, length limits, the minimum
// and arithmetic. Calls that make the byte form run inside a kernel, while the image forms are
// made outside one.
smdb_type& real = smdb_type_double_instance;

Bytes text_bytes(const char* text) { return Bytes(text, text + std::strlen(text)); }

// The defaults let a refused case give just its text and false; the test returns before it looks
// at the other members.
struct RealCase {
  const char* text;
  bool ok;
  const char* printed = "";
  Bytes image = {};  // the saved and signal form
};

// Lets the test framework show a case by its text in failure messages.
std::ostream& operator<<(std::ostream& os, const RealCase& c) { return os << '"' << c.text << '"'; }

class RealForms : public testing::TestWithParam<RealCase> {};

TEST_P(RealForms, ParsePrintAndEveryEncoding) {
  const RealCase& c = GetParam();
  Value v(real);
  ASSERT_EQ(v.parse(c.text), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(v.text(), c.printed);
  EXPECT_EQ(v.cdb(), c.image);
  EXPECT_EQ(v.signal(), c.image);
  in_kernel([&] { EXPECT_EQ(v.bytes(), text_bytes(c.printed)); });
}

// The image is sign, 11 exponent bits and 52 fraction bits. For -2.5, which is -1.25 * 2^1, the
// exponent is 1023 + 1 = 0x400, the sign makes it 0xC00, and the fraction .25 adds a 4: C0 04.
// Among the refusals, 1e400 is too large and 1e-400 too small for a double. A leading space is
// accepted, a trailing one is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealForms,
    testing::Values(RealCase{"1", true, "1", {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
                    RealCase{"1.0", true, "1", {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
                    RealCase{"0.1", true, "0.1", {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
                    RealCase{"-2.5", true, "-2.5", {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
                    RealCase{" 3", true, "3", {0x40, 0x08, 0, 0, 0, 0, 0, 0}},
                    RealCase{"0", true, "0", {0, 0, 0, 0, 0, 0, 0, 0}},
                    RealCase{"1e-5", true, "1e-05", {0x3E, 0xE4, 0xF8, 0xB5, 0x88, 0xE3, 0x68, 0xF1}},
                    RealCase{"0.0001", true, "0.0001", {0x3F, 0x1A, 0x36, 0xE2, 0xEB, 0x1C, 0x43, 0x2D}},
                    RealCase{"1234567", true, "1.23457e+06", {0x41, 0x32, 0xD6, 0x87, 0, 0, 0, 0}},
                    RealCase{"-inf", true, "-Inf", {0xFF, 0xF0, 0, 0, 0, 0, 0, 0}}, RealCase{"1e400", false},
                    RealCase{"1e-400", false}, RealCase{"12abc", false}, RealCase{"1 ", false}, RealCase{"", false},
                    RealCase{" ", false}, RealCase{"--1", false}));

TEST(RealType, TextKeepsOnlyTheDigitsOfPercentGWhileTheImageKeepsThemAll) {
  Value v(real);
  // Nine digits, where "%g" keeps six: the text reads back as 123457000. The value is far below
  // 2^53, so the double itself holds it exactly.
  ASSERT_TRUE(v.parse("123456789"));
  EXPECT_EQ(v.text(), "1.23457e+08");
  Value from_text(real);
  ASSERT_TRUE(from_text.parse(v.text()));
  EXPECT_FALSE(real.equal(from_text.get(), v.get()));
  in_kernel([&] {
    ASSERT_TRUE(real.fromBytes(from_text.get(), real.toBytes(v.get())));
    EXPECT_FALSE(real.equal(from_text.get(), v.get()));
  });

  Value saved(real), sent(real);
  ASSERT_TRUE(real.fromCDB(saved.get(), real.toCDB(v.get(), any_iterator), any_iterator));
  ASSERT_TRUE(real.fromSignal(sent.get(), real.toSignal(v.get(), any_iterator), any_iterator));
  EXPECT_EQ(saved.as<double>(), 123456789.0);
  EXPECT_EQ(sent.as<double>(), 123456789.0);
}

TEST(RealType, TheByteFormIsAnOwnedCopyOfTheText) {
  Value v(real);
  ASSERT_TRUE(v.parse("-0.25"));
  in_kernel([&] {
    const smdb_bytes b = real.toBytes(v.get());
    // A shared buffer marks the copy as owned, so the bytes don't depend on the value's storage.
    EXPECT_NE(b.shared, nullptr);
    EXPECT_EQ(bytesOf(b), text_bytes("-0.25"));
  });
}

TEST(RealType, TheByteFormTakesAtMost255Characters) {
  Value v(real);
  const std::string digits(255, '1');
  const smdb_bytes at_most(reinterpret_cast<const unsigned char*>(digits.data()), 255, false);
  ASSERT_TRUE(real.fromBytes(v.get(), at_most));
  EXPECT_EQ(v.text(), "1.11111e+254");
  // 256 ones are about 1.1e255, still within the range of a double, so the length alone is the
  // reason for the refusal.
  const std::string more = digits + "1";
  const smdb_bytes too_long(reinterpret_cast<const unsigned char*>(more.data()), 256, false);
  EXPECT_FALSE(real.fromBytes(v.get(), too_long));
  // Read as a C string this would end after the first character and pass as 1.
  const unsigned char with_zero[] = {'1', 0, '2'};
  EXPECT_FALSE(real.fromBytes(v.get(), smdb_bytes(with_zero, 3, false)));
  EXPECT_FALSE(real.fromBytes(v.get(), smdb_bytes::nullBytes_));
  // The refused inputs above left the earlier value in place.
  EXPECT_EQ(v.text(), "1.11111e+254");
}

TEST(RealType, TheImageIsExactlyEightBytes) {
  Value v(real);
  ASSERT_TRUE(v.parse("2"));
  // Nine bytes back every length tried, so none of the calls is given a length beyond the array.
  const unsigned char nines[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  for (int length : {7, 9, 0}) {
    EXPECT_FALSE(real.fromCDB(v.get(), smdb_bytes(nines, length, false), any_iterator)) << length;
    EXPECT_FALSE(real.fromSignal(v.get(), smdb_bytes(nines, length, false), any_iterator)) << length;
  }
  EXPECT_EQ(v.as<double>(), 2.0);
}

TEST(RealType, TheMinimumIsTheSmallestPositiveNormalisedDouble) {
  Value v(real);
  real.setMinimum(v.get());
  // DBL_MIN is positive, so zero and all negative numbers lie below this minimum. Its image has
  // exponent field 1 and fraction 0, hence 00 10.
  EXPECT_EQ(v.as<double>(), DBL_MIN);
  EXPECT_EQ(v.cdb(), (Bytes{0x00, 0x10, 0, 0, 0, 0, 0, 0}));
}

TEST(RealType, ArithmeticWidensTheSinglePrecisionFactor) {
  Value a(real), b(real);
  ASSERT_TRUE(a.parse("3.0"));
  ASSERT_TRUE(b.parse("0.5"));
  double out = 0;
  ASSERT_TRUE(real.multiply(a.get(), 0.1f, out));
  // 0.1f is about 0.10000000149, and three times that in double precision gives this result. A
  // factor of 0.1 in double precision would give 0.30000000000000004 instead.
  EXPECT_EQ(out, 0.30000000447034836);
  ASSERT_TRUE(real.diff(a.get(), b.get(), out));
  EXPECT_EQ(out, 2.5);
  EXPECT_TRUE(real.less(b.get(), a.get()));
  // The order is strict: a value is not less than itself.
  EXPECT_FALSE(real.less(a.get(), a.get()));
  EXPECT_TRUE(real.equal(a.get(), a.get()));
}

TEST(RealType, IsRegisteredAsDoubleAtTheAlignmentOfADouble) {
  EXPECT_EQ(cairn_types_registry.lookup("double"), &real);
  EXPECT_STREQ(real.label(), "double");
  EXPECT_EQ(real.size(), 8);
  EXPECT_EQ(real.width(), 0);
  EXPECT_EQ(real.align(), alignof(double));
  EXPECT_FALSE(real.isChartable());
}

}  // namespace
}  // namespace cairn::test
