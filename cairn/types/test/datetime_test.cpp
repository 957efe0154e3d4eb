// The time types: Date's calendar text and four-byte forms; DateAndTime's
// text, its 8- and 11-octet RFC 2579 forms and its 36-byte broken-down
// signal form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "ose/bytes.h"
#include "scalar_testing.h"
#include "cairn/smdb/registry.h"
#include "cairn/types/datetime.h"
#include "cairn/smdb/type_objects.h"

namespace cairn::test {
namespace {

smdb_type& date = smdb_type_Date_instance;
smdb_type& date_and_time = smdb_type_DateAndTime_instance;

// Local time is the process's zone; every case here is written in UTC
// unless it sets a zone of its own.
class TimeTypes : public testing::Test {
 protected:
  // Each test starts in UTC, whatever zone the process was started with.
  void SetUp() override { use_zone("UTC0"); }
  // The zone belongs to the whole process, so a test that changed it must not pass it on to the
  // next.
  void TearDown() override { use_zone("UTC0"); }
  // Changing TZ is not enough by itself: tzset makes the C library take up the new value. The
  // argument 1 overwrites a zone that is already set.
  static void use_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
};

// The defaults let a refused text be written with only the text and false; its other fields are
// not looked at.
struct DateCase {
  const char* text;
  bool ok;
  const char* printed = "";
  uint32_t seconds = 0;
};

// Lets gtest show the text of a case when it reports one.
std::ostream& operator<<(std::ostream& os, const DateCase& c) { return os << '"' << c.text << '"'; }

// TimeTypes already is a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class DateForms : public TimeTypes, public testing::WithParamInterface<DateCase> {};

TEST_P(DateForms, ParsePrintAndTheFourBytes) {
  const DateCase& c = GetParam();
  Value v(date);
  ASSERT_EQ(v.parse(c.text), c.ok);
  // What a refused text leaves in the value is the subject of a test of its own below.
  if (!c.ok) return;
  EXPECT_EQ(v.as<Date>().seconds, c.seconds);
  EXPECT_EQ(v.text(), c.printed);
  Bytes image(4);
  // The three encodings are the same four bytes, high byte first: 1797466533 is 6B 23 29 A5.
  ose::put32(image.data(), 0, c.seconds);
  EXPECT_EQ(v.bytes(), image);
  EXPECT_EQ(v.cdb(), image);
  EXPECT_EQ(v.signal(), image);
  Value back(date);
  ASSERT_TRUE(date.fromSignal(back.get(), date.toSignal(v.get(), any_iterator), any_iterator));
  EXPECT_TRUE(date.equal(back.get(), v.get()));
}

// The weekday is not checked: "xyz" is accepted and printed as Thu. The rest is strict: capitals,
// two-digit days and single blanks, so the mixed-case printed form does not parse back. Four
// characters after the year are let through, five are not. February 2026 has 28 days, so its day
// 31 lands three days later, on March 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateForms,
    testing::Values(DateCase{"THU DEC 17 00:15:33 2026", true, "Thu Dec 17 00:15:33 2026", 1797466533},
                    DateCase{"xyz DEC 17 00:15:33 2026", true, "Thu Dec 17 00:15:33 2026", 1797466533},
                    DateCase{"THU DEC 17 00:15:33 2026abcd", true, "Thu Dec 17 00:15:33 2026", 1797466533},
                    DateCase{"THU JAN 01 00:00:00 1970", true, "Thu Jan 01 00:00:00 1970", 0},
                    // The calendar normalises day 31 of February.
                    DateCase{"SAT FEB 31 00:00:00 2026", true, "Tue Mar 03 00:00:00 2026", 1772496000},
                    DateCase{"Thu Dec 17 00:15:33 2026", false}, DateCase{"THU DEC  7 00:15:33 2026", false},
                    DateCase{"THU DEC 17 00:15:33 2026abcde", false}, DateCase{"THU DEC 17 00:15:33 202", false},
                    DateCase{"THU DEC 17 00-15:33 2026", false}, DateCase{"THU DEC 17 0a:15:33 2026", false},
                    DateCase{"THU DEC 17 00:15:33  2026", false}, DateCase{"", false},
                    // Outside the 32 bits of a Date.
                    DateCase{"WED DEC 31 23:59:59 1969", false}, DateCase{"SUN FEB 07 06:28:16 2106", false}));

TEST_F(TimeTypes, ADateOutsideItsThirtyTwoBitsIsRefusedAndMarked) {
  Value v(date);
  // This is the last second that fits, 4294967295. It is accepted as an ordinary value even though
  // a refused date leaves the same number behind.
  EXPECT_TRUE(v.parse("SUN FEB 07 06:28:15 2106"));
  EXPECT_EQ(v.as<Date>().seconds, 0xFFFFFFFFu);
  // Replaces the number left by the first parse, so that finding 0xFFFFFFFF again proves the
  // refused parse wrote it.
  v.as<Date>().seconds = 5;
  EXPECT_FALSE(v.parse("SUN FEB 07 06:28:16 2106"));
  EXPECT_EQ(v.as<Date>().seconds, 0xFFFFFFFFu);
}

TEST_F(TimeTypes, ADateIsShownAndReadInLocalTime) {
  // In a POSIX zone text the sign is reversed: -5:30 means five and a half hours ahead of UTC. So
  // 05:45:33 here is 00:15:33 UTC, the same 1797466533 seconds as in the cases above.
  use_zone("XST-5:30");
  Value v(date);
  ASSERT_TRUE(v.parse("THU DEC 17 05:45:33 2026"));
  EXPECT_EQ(v.as<Date>().seconds, 1797466533u);
  EXPECT_EQ(v.text(), "Thu Dec 17 05:45:33 2026");
}

TEST_F(TimeTypes, ADateTakesOnlyFourBytes) {
  Value v(date);
  const unsigned char bytes[5] = {1, 2, 3, 4, 5};
  // Too few, too many and no bytes are all refused; extra bytes are not cut off.
  for (int length : {3, 5, 0}) EXPECT_FALSE(date.fromBytes(v.get(), smdb_bytes(bytes, length, false))) << length;
  // Only the first four of the five bytes are passed, and they are read with the high byte first.
  ASSERT_TRUE(date.fromCDB(v.get(), smdb_bytes(bytes, 4, false), any_iterator));
  EXPECT_EQ(v.as<Date>().seconds, 0x01020304u);
}

// The octets are the year in two bytes with the high one first, month, day, hour, minute, second
// and tenths, then, if a zone was given, its sign, hours and minutes. The year 2005 is 07 D5.
struct DateAndTimeCase {
  const char* text;
  bool ok;
  const char* printed = "";
  Bytes octets = {};  // the byte and saved form
};

std::ostream& operator<<(std::ostream& os, const DateAndTimeCase& c) { return os << '"' << c.text << '"'; }

// Takes its zone handling from TimeTypes in the same way as DateForms does.
class DateAndTimeForms : public TimeTypes, public testing::WithParamInterface<DateAndTimeCase> {};

TEST_P(DateAndTimeForms, ParsePrintAndTheOctets) {
  const DateAndTimeCase& c = GetParam();
  Value v(date_and_time);
  ASSERT_EQ(v.parse(c.text), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(v.text(), c.printed);
  EXPECT_EQ(v.bytes(), c.octets);
  // The saved form equals the byte form; the signal form differs and has its own tests.
  EXPECT_EQ(v.cdb(), c.octets);
  Value back(date_and_time);
  ASSERT_TRUE(date_and_time.fromCDB(back.get(), date_and_time.toCDB(v.get(), any_iterator), any_iterator));
  EXPECT_TRUE(date_and_time.equal(back.get(), v.get()));
}

// The cases mark the limits: years 1970 to 2037, zones up to 13:59, and February 29 in 2000 and
// 2004 but not in 2005. A blank may stand for the dash before the time, numbers may have blanks in
// front, and printing brings all of these to one form. A text that ends in a comma without a zone
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateAndTimeForms,
    testing::Values(
        DateAndTimeCase{"12/5/2005-09:03:07", true, "12/5/2005-09:03:07", {0x07, 0xD5, 12, 5, 9, 3, 7, 0}},
        DateAndTimeCase{"12/5/2005-09:03:07,+05:30",
                        true,
                        "12/5/2005-09:03:07,+05:30",
                        {0x07, 0xD5, 12, 5, 9, 3, 7, 0, '+', 5, 30}},
        DateAndTimeCase{"1/1/2037-23:59:59,-13:59",
                        true,
                        "1/1/2037-23:59:59,-13:59",
                        {0x07, 0xF5, 1, 1, 23, 59, 59, 0, '-', 13, 59}},
        DateAndTimeCase{"12/25/2005 10:30:00", true, "12/25/2005-10:30:00", {0x07, 0xD5, 12, 25, 10, 30, 0, 0}},
        DateAndTimeCase{"12/25/2005-10:30:00 ", true, "12/25/2005-10:30:00", {0x07, 0xD5, 12, 25, 10, 30, 0, 0}},
        DateAndTimeCase{" 1/ 1/ 1970- 0: 0: 0", true, "1/1/1970-00:00:00", {0x07, 0xB2, 1, 1, 0, 0, 0, 0}},
        DateAndTimeCase{"2/29/2004-00:00:00", true, "2/29/2004-00:00:00", {0x07, 0xD4, 2, 29, 0, 0, 0, 0}},
        DateAndTimeCase{"2/29/2000-00:00:00", true, "2/29/2000-00:00:00", {0x07, 0xD0, 2, 29, 0, 0, 0, 0}},
        DateAndTimeCase{"2/29/2005-00:00:00", false}, DateAndTimeCase{"4/31/2005-00:00:00", false},
        DateAndTimeCase{"1/1/1969-00:00:00", false}, DateAndTimeCase{"1/1/2038-00:00:00", false},
        DateAndTimeCase{"12/25/2005-10:30:00,+14:00", false}, DateAndTimeCase{"12/25/2005-10:30:00,+05:60", false},
        DateAndTimeCase{"13/1/2005-00:00:00", false}, DateAndTimeCase{"0/1/2005-00:00:00", false},
        DateAndTimeCase{"1/32/2005-00:00:00", false}, DateAndTimeCase{"1/1/2005-24:00:00", false},
        DateAndTimeCase{"1/1/2005-00:60:00", false}, DateAndTimeCase{"1/1/2005-00:00:60", false},
        DateAndTimeCase{"1/1/2005/00:00:00", false}, DateAndTimeCase{"1/1/2005-00:00:00,", false},
        DateAndTimeCase{"1/1/2005-00:00:00,05:00", false}, DateAndTimeCase{"1/1/2005-00:00:00x", false},
        DateAndTimeCase{"1/1/2005-00:00", false}, DateAndTimeCase{"1-1-2005-00:00:00", false},
        DateAndTimeCase{"", false},
        // A minus sign makes no number, however it wraps: these would read
        // as 1/1/2000-00:00:00 and an hour of 23.
        DateAndTimeCase{"1/1/-4294965296-00:00:00", false}, DateAndTimeCase{"1/1/2005--4294967273:00:00", false},
        DateAndTimeCase{"-4294967295/1/2005-00:00:00", false}, DateAndTimeCase{"1/1/2005-00:-0:00", false},
        DateAndTimeCase{"1/1/2005-00:00:00,+-5:00", false}, DateAndTimeCase{"1/1/2005-00:00:00,+05:-4294967286", false},
        // A plus sign is read as the streams read it.
        DateAndTimeCase{"+12/5/2005-09:03:07", true, "12/5/2005-09:03:07", {0x07, 0xD5, 12, 5, 9, 3, 7, 0}}));

// The nine big-endian words of a broken-down time.
Bytes broken_down(std::initializer_list<int32_t> words) {
  // Nine words of four bytes. The image starts as zeros, so a shorter list leaves the rest zero;
  // more than nine words would run past its end.
  Bytes image(36);
  size_t at = 0;
  // The offset counts bytes, hence the factor of four. A negative word is stored in two's
  // complement, so -1 becomes FFFFFFFF.
  for (int32_t w : words) ose::put32(image.data(), 4 * at++, uint32_t(w));
  return image;
}

TEST_F(TimeTypes, TheSignalFormIsABrokenDownTimeWithoutZone) {
  Value v(date_and_time);
  ASSERT_TRUE(v.parse("12/5/2005-09:03:07,+05:30"));
  in_kernel([&] {
    const smdb_bytes sent = date_and_time.toSignal(v.get(), any_iterator);
    // The signal form is built in a buffer of its own that the result shares, unlike the octet
    // form, which points into the value.
    EXPECT_NE(sent.shared, nullptr);
    // The order is second, minute, hour, day, month and year. Months count from 0 and years from
    // 1900, so December 2005 is 11 and 105. The zone +05:30 has no place here, and the last three
    // words are zero.
    EXPECT_EQ(bytesOf(sent), broken_down({7, 3, 9, 5, 11, 105, 0, 0, 0}));
    Value back(date_and_time);
    ASSERT_TRUE(date_and_time.fromSignal(back.get(), sent, any_iterator));
    EXPECT_EQ(back.text(), "12/5/2005-09:03:07");
    // Eight octets and not eleven: the zone did not survive the trip.
    EXPECT_EQ(back.bytes().size(), 8u);

    Value zero(date_and_time);
    // An all-zero value has month 0 and year 0, which become -1 and -1900. Reading adds the same
    // amounts back, so the value returns unchanged.
    EXPECT_EQ(zero.signal(), broken_down({0, 0, 0, 0, -1, -1900, 0, 0, 0}));
    ASSERT_TRUE(date_and_time.fromSignal(back.get(), date_and_time.toSignal(zero.get(), any_iterator), any_iterator));
    EXPECT_TRUE(date_and_time.equal(back.get(), zero.get()));
  });
}

TEST_F(TimeTypes, TheSignalFormNeedsThirtySixBytesOfFieldsThatFitTheirOctets) {
  Value v(date_and_time);
  ASSERT_TRUE(v.parse("1/2/2003-04:05:06"));
  // These are the fields of the value parsed above, so the cases below differ from an acceptable
  // form in one respect each.
  const Bytes good = broken_down({6, 5, 4, 2, 0, 103, 0, 0, 0});
  // One byte short of the nine words.
  const smdb_bytes short_form(good.data(), 35, false);
  EXPECT_FALSE(date_and_time.fromSignal(v.get(), short_form, any_iterator));
  // The limits apply after conversion: 65536 - 1900 gives the year 65536, -1901 gives the year -1,
  // and month 255 becomes 256. None of these fits its octets, nor do day 256 and second -1.
  const Bytes misfits[] = {
      broken_down({6, 5, 4, 2, 0, 65536 - 1900, 0, 0, 0}),  // a year of more than two octets
      broken_down({6, 5, 4, 2, 0, -1901, 0, 0, 0}),        broken_down({6, 5, 4, 2, 255, 103, 0, 0, 0}),
      broken_down({6, 5, 4, 256, 0, 103, 0, 0, 0}),        broken_down({-1, 5, 4, 2, 0, 103, 0, 0, 0}),
  };
  for (const Bytes& misfit : misfits)
    EXPECT_FALSE(date_and_time.fromSignal(v.get(), smdb_bytes(misfit.data(), 36, false), any_iterator));
  // None of the refusals touched the value.
  EXPECT_EQ(v.text(), "1/2/2003-04:05:06");

  Bytes longer = broken_down({59, 59, 23, 31, 11, 137, 0, 0, 0});
  // Bytes behind the thirty-sixth are ignored, so a longer form is accepted; month 11 and year 137
  // read as December 2037.
  longer.resize(40, 0xEE);
  ASSERT_TRUE(date_and_time.fromSignal(v.get(), smdb_bytes(longer.data(), 40, false), any_iterator));
  EXPECT_EQ(v.text(), "12/31/2037-23:59:59");
}

TEST_F(TimeTypes, TheOctetFormsAreEightOrElevenOctetsOfTheValueItself) {
  Value v(date_and_time);
  ASSERT_TRUE(v.parse("12/5/2005-09:03:07"));
  const smdb_bytes b = date_and_time.toBytes(v.get());
  // The bytes are the value's own memory with no shared buffer behind them, so they hold only as
  // long as the value lives and is left unchanged.
  EXPECT_EQ(b.data, static_cast<const unsigned char*>(v.get()));
  EXPECT_EQ(b.shared, nullptr);
  const unsigned char octets[11] = {0x07, 0xD5, 12, 5, 9, 3, 7, 0, '-', 1, 0};
  // Lengths between the two forms are refused: a zone comes with all three of its octets or not at
  // all.
  EXPECT_FALSE(date_and_time.fromBytes(v.get(), smdb_bytes(octets, 9, false)));
  EXPECT_FALSE(date_and_time.fromCDB(v.get(), smdb_bytes(octets, 10, false), any_iterator));
  ASSERT_TRUE(date_and_time.fromBytes(v.get(), smdb_bytes(octets, 11, false)));
  EXPECT_EQ(v.text(), "12/5/2005-09:03:07,-01:00");
  // Reading eight octets over a value that had a zone must remove it, not leave the old one
  // standing.
  ASSERT_TRUE(date_and_time.fromBytes(v.get(), smdb_bytes(octets, 8, false)));
  EXPECT_EQ(v.text(), "12/5/2005-09:03:07");
  EXPECT_FALSE(v.as<DateAndTime>().hasZone());
}

TEST_F(TimeTypes, DateAndTimeOrdersOctetByOctet) {
  Value earlier(date_and_time), later(date_and_time);
  ASSERT_TRUE(earlier.parse("12/31/2004-23:59:59"));
  ASSERT_TRUE(later.parse("1/1/2005-00:00:00"));
  // The year comes first, high byte first, so 07 D4 against 07 D5 decides before month and day are
  // compared.
  EXPECT_TRUE(date_and_time.less(earlier.get(), later.get()));
  EXPECT_FALSE(date_and_time.less(later.get(), earlier.get()));
  EXPECT_FALSE(date_and_time.equal(earlier.get(), later.get()));
  // The source comes first and the target second: later takes on the value of earlier.
  date_and_time.copy(earlier.get(), later.get());
  EXPECT_TRUE(date_and_time.equal(earlier.get(), later.get()));
}

TEST_F(TimeTypes, TheMinimumAndTheNewValueAreAllZero) {
  Value v(date_and_time);
  // A new value prints as a date that parse would refuse, since month and day 0 are out of range.
  EXPECT_EQ(v.text(), "0/0/0-00:00:00");
  ASSERT_TRUE(v.parse("1/1/2005-00:00:00,+01:00"));
  date_and_time.setMinimum(v.get());
  // The value had a zone before; the minimum is eight zero octets, so the zone is dropped as well.
  EXPECT_EQ(v.bytes(), Bytes(8, 0));
  Value d(date);
  ASSERT_TRUE(d.parse("THU DEC 17 00:15:33 2026"));
  date.setMinimum(d.get());
  EXPECT_EQ(d.as<Date>().seconds, 0u);
}

TEST_F(TimeTypes, ASystemTimeBecomesItsLocalCalendarFields) {
  // Octet 4 is the hour: the time is 00:15:33 in UTC.
  EXPECT_EQ(DateAndTime(1797466533ul).octets()[4], 0);
  use_zone("XST-5:30");
  // The zone is applied while the object is made, so it has to be set before this line. The same
  // second now gives 05:45:33.
  const DateAndTime local(1797466533ul);
  Value v(date_and_time);
  date_and_time.copy(&local, v.get());
  EXPECT_EQ(v.text(), "12/17/2026-05:45:33");
  // Local time is used for the fields, but the offset itself is not recorded.
  EXPECT_FALSE(local.hasZone());
}

TEST_F(TimeTypes, TheValueClassesStreamTheirPrintedForms) {
  const unsigned char octets[11] = {0x07, 0xD5, 12, 5, 9, 3, 7, 0, '+', 5, 30};
  std::ostringstream os;
  os << Date{1797466533} << ' ' << DateAndTime(octets, 11);
  EXPECT_EQ(os.str(), "Thu Dec 17 00:15:33 2026 12/5/2005-09:03:07,+05:30");
  std::istringstream is("12/5/2005-09:03:07,+05:30");
  // Reads the printed text, zone included, back into a value equal to the one made from the eleven
  // octets.
  DateAndTime read;
  EXPECT_TRUE(is >> read);
  EXPECT_TRUE(read == DateAndTime(octets, 11));
}

TEST_F(TimeTypes, AreRegisteredUnderTheirNames) {
  EXPECT_EQ(cairn_types_registry.lookup("Date"), &date);
  EXPECT_STREQ(date.label(), "Date");
  EXPECT_EQ(date.size(), 4);
  EXPECT_EQ(date.width(), 10);
  EXPECT_EQ(cairn_types_registry.lookup("DateAndTime"), &date_and_time);
  EXPECT_STREQ(date_and_time.label(), "mm/dd/yyyy-hh:mn:ss");
  EXPECT_EQ(date_and_time.size(), 11);
  EXPECT_EQ(date_and_time.width(), 0);
  // The alignment is that of a four-byte word although the value is eleven octets long.
  EXPECT_EQ(date_and_time.align(), 4);
}

}  // namespace
}  // namespace cairn::test
