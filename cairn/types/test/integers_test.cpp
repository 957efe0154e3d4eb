// The integer types: text, the byte, saved and signal forms, arithmetic,
// order, identity and registration.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "scalar_testing.h"
#include "cairn/smdb/registry.h"
#include "cairn/types/integers.h"
#include "cairn/smdb/type_objects.h"

namespace cairn::test {
namespace {

// A refused text needs just the first three members. For an accepted one an empty form means "same
// as the one before", so a type with a single encoding lists its bytes once.
struct IntegerCase {
  smdb_type* type;
  const char* text;
  bool ok;
  const char* printed = "";
  Bytes bytes = {};
  Bytes cdb = {};     // the saved form; the byte form when empty
  Bytes signal = {};  // the signal form; the saved form when empty
};

// Googletest prints the parameter of a failing case through this operator; without it the report
// would show raw bytes instead of the type and the text.
std::ostream& operator<<(std::ostream& os, const IntegerCase& c) {
  return os << c.type->name() << " \"" << c.text << '"';
}

class IntegerForms : public testing::TestWithParam<IntegerCase> {};

// One text goes through parsing, printing and the three encodings, and each encoding is then
// decoded into a fresh value. Comparing with literal bytes as well as reading back matters, since
// an encoder and a decoder that shared a mistake would still agree with each other.
TEST_P(IntegerForms, ParsePrintAndEveryEncoding) {
  const IntegerCase& c = GetParam();
  Value v(*c.type);
  ASSERT_EQ(v.parse(c.text), c.ok);
  // A refused text ends here, as there is no value whose forms could be compared.
  if (!c.ok) return;
  // The fallback runs in a chain, from bytes to saved form to signal form. For slot 1 the byte
  // form is 1 and the saved form 0, and the signal form, left empty, is therefore expected to be 0
  // too.
  const Bytes& cdb = c.cdb.empty() ? c.bytes : c.cdb;
  const Bytes& signal = c.signal.empty() ? cdb : c.signal;
  EXPECT_EQ(v.text(), c.printed);
  EXPECT_EQ(v.bytes(), c.bytes);
  EXPECT_EQ(v.cdb(), cdb);
  EXPECT_EQ(v.signal(), signal);

  // Each form reads back to the same value.
  Value back(*c.type);
  EXPECT_TRUE(c.type->fromBytes(back.get(), c.type->toBytes(v.get())));
  // The type's own equal is used and not the printed text, which two different stored values might
  // share.
  EXPECT_TRUE(c.type->equal(back.get(), v.get()));
  Value saved(*c.type);
  EXPECT_TRUE(c.type->fromCDB(saved.get(), c.type->toCDB(v.get(), any_iterator), any_iterator));
  EXPECT_TRUE(c.type->equal(saved.get(), v.get()));
  Value sent(*c.type);
  EXPECT_TRUE(c.type->fromSignal(sent.get(), c.type->toSignal(v.get(), any_iterator), any_iterator));
  EXPECT_TRUE(c.type->equal(sent.get(), v.get()));
}

smdb_type* const u32 = &smdb_type_unsigned_instance;
smdb_type* const slot = &smdb_type_slotIndex_instance;
smdb_type* const i32 = &smdb_type_signed_instance;
smdb_type* const u64 = &smdb_type_unsigned64_instance;
// In this file hex is the HexUInt type under test, not a stream manipulator or a function that
// builds bytes.
smdb_type* const hex = &smdb_type_HexUInt_instance;
smdb_type* const na = &smdb_type_uint_or_NA_instance;
smdb_type* const chart = &smdb_type_unsigned_chartable_instance;

// Leading zeros do not mean octal here, so 007 is 7, and hex needs a lower-case 0x. A blank and a
// plus sign may come first, but nothing may follow the number. Values past 4294967295 are refused,
// not wrapped or cut to the maximum.
INSTANTIATE_TEST_SUITE_P(
    Unsigned32, IntegerForms,
    testing::Values(IntegerCase{u32, "0x1F", true, "31", {0, 0, 0, 0x1F}},
                    IntegerCase{u32, "007", true, "7", {0, 0, 0, 7}},
                    IntegerCase{u32, "4294967295", true, "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}},
                    IntegerCase{u32, " +5", true, "5", {0, 0, 0, 5}},
                    IntegerCase{u32, "0x01020304", true, "16909060", {1, 2, 3, 4}}, IntegerCase{u32, "1F", false},
                    IntegerCase{u32, "0X1F", false}, IntegerCase{u32, "4294967296", false},
                    IntegerCase{u32, "0x100000000", false}, IntegerCase{u32, "-1", false}, IntegerCase{u32, "", false},
                    IntegerCase{u32, "5 ", false}, IntegerCase{u32, "x", false},
                    IntegerCase{
                        &smdb_type_counter32_instance, "0xffffffff", true, "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}},
                    IntegerCase{&smdb_type_TestAndIncr_instance, "12", true, "12", {0, 0, 0, 12}}));

// A slot is stored counting from 0; its text and byte form count from 1,
// its saved and signal forms carry the stored number.
INSTANTIATE_TEST_SUITE_P(SlotIndex, IntegerForms,
                         testing::Values(IntegerCase{slot, "1", true, "1", {0, 0, 0, 1}, {0, 0, 0, 0}},
                                         IntegerCase{slot, "0x10", true, "16", {0, 0, 0, 16}, {0, 0, 0, 15}},
                                         IntegerCase{slot, "0", true, "0", {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}}));

// The signed type reads C-style prefixes: 010 is octal 8, 08 fails because 8 is no octal digit,
// and 0X works as well as 0x. Both ends of the range are accepted, and one step beyond either is
// refused.
INSTANTIATE_TEST_SUITE_P(Integer32, IntegerForms,
                         testing::Values(IntegerCase{i32, "010", true, "8", {0, 0, 0, 8}},
                                         IntegerCase{i32, "-2147483648", true, "-2147483648", {0x80, 0, 0, 0}},
                                         IntegerCase{i32, "2147483647", true, "2147483647", {0x7F, 0xFF, 0xFF, 0xFF}},
                                         IntegerCase{i32, "-0x10", true, "-16", {0xFF, 0xFF, 0xFF, 0xF0}},
                                         IntegerCase{i32, "0X10", true, "16", {0, 0, 0, 16}},
                                         IntegerCase{i32, "2147483648", false}, IntegerCase{i32, "-2147483649", false},
                                         IntegerCase{i32, "", false}, IntegerCase{i32, "08", false},
                                         IntegerCase{i32, "1 ", false}, IntegerCase{i32, "abc", false}));

// Stricter than the 32-bit type about what comes first, refusing a blank or a sign, yet more
// lenient about the prefix: 0X is accepted, and a bare 0x counts as 0. The bytes go out with the
// highest first, so 4294967296 has its single 1 in the fourth byte.
INSTANTIATE_TEST_SUITE_P(
    Unsigned64, IntegerForms,
    testing::Values(
        IntegerCase{u64,
                    "18446744073709551615",
                    true,
                    "18446744073709551615",
                    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        IntegerCase{
            u64, "0xffffffffffffffff", true, "18446744073709551615", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        IntegerCase{u64, "4294967296", true, "4294967296", {0, 0, 0, 1, 0, 0, 0, 0}},
        IntegerCase{u64, "0x", true, "0", {0, 0, 0, 0, 0, 0, 0, 0}},
        IntegerCase{
            &smdb_type_counter64_instance, "0X0102030405060708", true, "72623859790382856", {1, 2, 3, 4, 5, 6, 7, 8}},
        IntegerCase{u64, "18446744073709551616", false}, IntegerCase{u64, "0xG", false}, IntegerCase{u64, "12a", false},
        IntegerCase{u64, "", false}, IntegerCase{u64, "-1", false}, IntegerCase{u64, "+1", false},
        IntegerCase{u64, " 1", false}, IntegerCase{u64, "0x10000000000000000", false}));

// HexUInt reads its digits as hex with or without the prefix and prints them in upper case after a
// lower-case 0x, so a text need not come back as typed. uint_or_NA refuses both -1 and N/A, so its
// special value cannot be entered as text.
INSTANTIATE_TEST_SUITE_P(Classes, IntegerForms,
                         testing::Values(IntegerCase{hex, "ff", true, "0xFF", {0, 0, 0, 0xFF}},
                                         IntegerCase{hex, "0xff", true, "0xFF", {0, 0, 0, 0xFF}},
                                         IntegerCase{hex, "FF", true, "0xFF", {0, 0, 0, 0xFF}},
                                         IntegerCase{hex, "1f", true, "0x1F", {0, 0, 0, 0x1F}},
                                         IntegerCase{hex, "0", true, "0x0", {0, 0, 0, 0}},
                                         IntegerCase{hex, "0xDEADBEEF", true, "0xDEADBEEF", {0xDE, 0xAD, 0xBE, 0xEF}},
                                         IntegerCase{hex, "fg", false}, IntegerCase{hex, "", false},
                                         IntegerCase{na, "7", true, "7", {0, 0, 0, 7}}, IntegerCase{na, "-1", false},
                                         IntegerCase{na, "N/A", false},
                                         IntegerCase{chart, "305419896", true, "305419896", {0x12, 0x34, 0x56, 0x78}},
                                         IntegerCase{chart, "x", false}));

TEST(IntegerTypes, TheMinimumAndWhatOnlyItGives) {
  Value na_value(*na);
  // The minimum is -1, stored as four FF bytes and printed as N/A. Of the ways tried here, this is
  // how that value gets into a variable, since parsing refuses it.
  na->setMinimum(na_value.get());
  EXPECT_EQ(na_value.text(), "N/A");
  EXPECT_EQ(na_value.bytes(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  Value i32_value(*i32);
  i32->setMinimum(i32_value.get());
  EXPECT_EQ(i32_value.text(), "-2147483648");
  Value u64_value(*u64);
  u64->setMinimum(u64_value.get());
  EXPECT_EQ(u64_value.text(), "0");
}

TEST(IntegerTypes, TheValueClassesStreamTheirPrintedFormsAndLeaveTheStreamDecimal) {
  std::ostringstream os;
  // The plain 10 at the end is the check on the stream: had HexUInt left it in hex, that number
  // would come out as a.
  os << HexUInt{31} << ' ' << uint_or_NA{-1} << ' ' << uint_or_NA{12} << ' ' << unsigned_chartable{7} << ' ' << 10;
  EXPECT_EQ(os.str(), "0x1F N/A 12 7 10");
  std::istringstream is("0x1f 10");
  HexUInt h;
  int after = 0;
  is >> h >> after;
  EXPECT_EQ(h.value, 31u);
  EXPECT_EQ(after, 10);
}

TEST(IntegerTypes, DecodersTakeOnlyTheirOwnLengthAndKeepTheValue) {
  // Nine bytes are one more than the widest type here needs, so the buffer also covers the
  // too-long case of the 64-bit type.
  const unsigned char nines[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  for (smdb_type* type : {u32, slot, i32, u64, hex, na, chart}) {
    Value v(*type);
    ASSERT_TRUE(v.parse("1"));
    // Taken before the failing calls, to show afterwards that a refused decoder has not written
    // part of its input: a single 9 copied into the value would change these bytes.
    const Bytes before = v.cdb();
    // One byte short, one byte long and empty: 3, 5 and 0 for a four-byte type, and 7, 9 and 0 for
    // an eight-byte one. Extra bytes are refused, not ignored.
    for (int length : {int(type->size()) - 1, int(type->size()) + 1, 0}) {
      const smdb_bytes b(nines, length, false);
      EXPECT_FALSE(type->fromBytes(v.get(), b)) << type->name() << ' ' << length;
      EXPECT_FALSE(type->fromCDB(v.get(), b, any_iterator)) << type->name() << ' ' << length;
      EXPECT_FALSE(type->fromSignal(v.get(), b, any_iterator)) << type->name() << ' ' << length;
    }
    EXPECT_EQ(v.cdb(), before) << type->name();
  }
}

// The same four bytes mean different slots in the two forms. As the byte form, 1 is the number
// shown to users and is stored as 0; as a signal it is the stored number itself and prints as 2.
// Mixing up the two decoders shifts a slot by one.
TEST(IntegerTypes, ASlotReadFromItsByteFormCountsFromOne) {
  Value v(*slot);
  const unsigned char one[4] = {0, 0, 0, 1};
  ASSERT_TRUE(slot->fromBytes(v.get(), smdb_bytes(one, 4, false)));
  EXPECT_EQ(v.as<uint32_t>(), 0u);
  ASSERT_TRUE(slot->fromSignal(v.get(), smdb_bytes(one, 4, false), any_iterator));
  EXPECT_EQ(v.text(), "2");
}

struct ArithmeticCase {
  smdb_type* type;
  const char* a;
  const char* b;
  double difference;
};

std::ostream& operator<<(std::ostream& os, const ArithmeticCase& c) {
  return os << c.type->name() << ' ' << c.a << " - " << c.b;
}

class IntegerDifference : public testing::TestWithParam<ArithmeticCase> {};

// A counter that seems to have gone back is taken to have passed its maximum once, so the result
// is never negative: 5 after 4294967295 is 5 + 4294967296 - 4294967295 = 6. Types that are not
// counters give the ordinary signed difference, -4294967290 for the same pair.
TEST_P(IntegerDifference, CountersAllowForOneWrap) {
  const ArithmeticCase& c = GetParam();
  Value a(*c.type), b(*c.type);
  ASSERT_TRUE(a.parse(c.a));
  ASSERT_TRUE(b.parse(c.b));
  double out = 0;
  ASSERT_TRUE(c.type->diff(a.get(), b.get(), out));
  EXPECT_EQ(out, c.difference);
}

// In the first counter64 case the subtraction must be done on integers, because a double cannot
// hold 18446744073709551615 exactly and the small result 2 would be lost. The hex case subtracts
// 0x100 from 0xFF, which is 255 - 256 = -1.
INSTANTIATE_TEST_SUITE_P(Cases, IntegerDifference,
                         testing::Values(ArithmeticCase{&smdb_type_counter32_instance, "5", "4294967295", 6},
                                         ArithmeticCase{u32, "5", "4294967295", -4294967290.0},
                                         ArithmeticCase{&smdb_type_TestAndIncr_instance, "5", "7", -2},
                                         ArithmeticCase{slot, "5", "7", -2},
                                         ArithmeticCase{&smdb_type_counter32_instance, "7", "5", 2},
                                         ArithmeticCase{&smdb_type_counter64_instance, "1", "18446744073709551615", 2},
                                         ArithmeticCase{&smdb_type_counter64_instance, "0x100000005", "0x100000000", 5},
                                         ArithmeticCase{u64, "0", "4294967296", -4294967296.0},
                                         ArithmeticCase{i32, "-5", "3", -8}, ArithmeticCase{i32, "3", "-5", 8},
                                         ArithmeticCase{hex, "ff", "100", -1}, ArithmeticCase{na, "3", "10", -7},
                                         ArithmeticCase{chart, "4294967295", "0", 4294967295.0}));

// The value is 2 to the power of 24 plus 1, the first whole number a float cannot hold, so it
// rounds to 16777216. A change to double arithmetic would give 16777217 and fail here.
TEST(IntegerTypes, MultiplyWorksInSinglePrecision) {
  for (smdb_type* type : {u32, i32, u64, hex, chart, na}) {
    Value v(*type);
    // HexUInt reads its text in base 16, so it needs other digits for the same number: 0x1000001
    // is 16777217.
    ASSERT_TRUE(v.parse(type == hex ? "1000001" : "16777217"));
    double out = 0;
    ASSERT_TRUE(type->multiply(v.get(), 1.0f, out)) << type->name();
    EXPECT_EQ(out, 16777216.0) << type->name();
  }
  Value v(*i32);
  ASSERT_TRUE(v.parse("-3"));
  double out = 0;
  ASSERT_TRUE(i32->multiply(v.get(), 0.5f, out));
  // Fractions and the sign are kept. Both -3 and 0.5 are exact in a float, so the product can be
  // compared without a tolerance.
  EXPECT_EQ(out, -1.5);
}

TEST(IntegerTypes, OrderFollowsTheSignOfEachClass) {
  // Read as signed, 4294967295 would be -1 and sort first, so this pair catches a comparison that
  // uses the wrong sign. The signed pair below catches the opposite mistake.
  Value big(*u32), one(*u32);
  ASSERT_TRUE(big.parse("4294967295"));
  ASSERT_TRUE(one.parse("1"));
  EXPECT_TRUE(u32->less(one.get(), big.get()));
  EXPECT_FALSE(u32->less(big.get(), one.get()));

  Value minus(*i32), plus(*i32);
  ASSERT_TRUE(minus.parse("-1"));
  ASSERT_TRUE(plus.parse("1"));
  EXPECT_TRUE(i32->less(minus.get(), plus.get()));

  // The values differ in their upper halves. Comparing only the low 32 bits would set 0 against
  // 0xFFFFFFFF and reverse the order.
  Value high(*u64), low(*u64);
  ASSERT_TRUE(high.parse("0x100000000"));
  ASSERT_TRUE(low.parse("0xFFFFFFFF"));
  EXPECT_TRUE(u64->less(low.get(), high.get()));
  EXPECT_FALSE(u64->equal(low.get(), high.get()));

  // The value that prints as N/A sorts before 0 because it compares as -1. Compared as unsigned it
  // would come after each real number.
  Value not_applicable(*na), zero(*na);
  na->setMinimum(not_applicable.get());
  ASSERT_TRUE(zero.parse("0"));
  EXPECT_TRUE(na->less(not_applicable.get(), zero.get()));

  Value top(*hex), bottom(*hex);
  ASSERT_TRUE(top.parse("80000000"));
  ASSERT_TRUE(bottom.parse("1"));
  EXPECT_TRUE(hex->less(bottom.get(), top.get()));
}

// Comparing types is not symmetric: it asks whether the left one can stand for the right one.
// counter32 counts as unsigned32, but unsigned32 does not count as counter32, so swapping the
// operands changes the answer.
TEST(IntegerTypes, EveryThirtyTwoBitUnsignedIsAnUnsigned32AndATestAndIncr) {
  smdb_type& counter = smdb_type_counter32_instance;
  smdb_type& test_and_incr = smdb_type_TestAndIncr_instance;
  EXPECT_TRUE(counter == smdb_type_unsigned_instance);
  EXPECT_TRUE(*slot == test_and_incr);
  EXPECT_TRUE(test_and_incr == smdb_type_unsigned_instance);
  EXPECT_FALSE(smdb_type_unsigned_instance == counter);
  EXPECT_FALSE(smdb_type_unsigned_instance == *slot);
  // Two types that both count as a plain unsigned are not thereby equal to each other.
  EXPECT_FALSE(counter == *slot);
  EXPECT_FALSE(*i32 == smdb_type_unsigned_instance);
}

struct Registration {
  smdb_type* type;
  const char* name;
  const char* label;
  unsigned short size;
  unsigned short width;
  unsigned short align;
};

TEST(IntegerTypes, AreRegisteredByNameAndOnlyTheChartableOneAsChartable) {
  // The label is no key, as unsigned32, integer32, unsigned64 and uint_or_NA all share "integer".
  // The name in the second column is what the registry looks up.
  const Registration registrations[] = {
      {u32, "unsigned32", "integer", 4, 10, 4},
      {&smdb_type_TestAndIncr_instance, "TestAndIncr", "TestAndIncr", 4, 0, 4},
      {slot, "slotIndex", "slotIndex", 4, 10, 4},
      {&smdb_type_counter32_instance, "counter32", "counter32", 4, 10, 4},
      {i32, "integer32", "integer", 4, 10, 4},
      {u64, "unsigned64", "integer", 8, 10, 8},
      {&smdb_type_counter64_instance, "counter64", "counter64", 8, 10, 8},
      {chart, "unsigned_chartable", "unsigned_chartable", 4, 10, 4},
      {na, "uint_or_NA", "integer", 4, 10, 4},
      {hex, "HexUInt", "Hex Integer", 4, 8, 4},
  };
  for (const Registration& r : registrations) {
    // Compares addresses, so the registry must hand out the very object declared for the type and
    // not another one of the same class.
    EXPECT_EQ(cairn_types_registry.lookup(r.name), r.type) << r.name;
    EXPECT_STREQ(r.type->label(), r.label) << r.name;
    EXPECT_EQ(r.type->size(), r.size) << r.name;
    EXPECT_EQ(r.type->width(), r.width) << r.name;
    EXPECT_EQ(r.type->align(), r.align) << r.name;
    EXPECT_EQ(r.type->isChartable(), r.type == chart) << r.name;
    // The type's own flag and the separate registry have to agree. A type that gave one answer
    // here and the other above would be chartable for some callers and not for others.
    EXPECT_EQ(chartable_types_registry.lookup(r.name) != nullptr, r.type == chart) << r.name;
  }
}

}  // namespace
}  // namespace cairn::test
