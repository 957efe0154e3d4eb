// The time value types and their type objects.

#include "cairn/types/datetime.h"

#include <ctime>
#include <istream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>

#include "cairn/platform/ppc/cairn_assert.h"
#include "ose/bytes.h"
#include "cairn/types/scan.h"
#include "cairn/smdb/type_objects.h"
#include "utils/fmt.h"

namespace cairn {

template <>
Date smdb_type_instance<Date>::minimum{};
template <>
DateAndTime smdb_type_instance<DateAndTime>::minimum{};

namespace {

smdb_type_instance<Date> Date_object("Date", sizeof(Date), 10, "Date", false, 4);
smdb_type_instance<DateAndTime> DateAndTime_object("mm/dd/yyyy-hh:mn:ss", sizeof(DateAndTime), 0, "DateAndTime", false,
                                                   4);

// --- Date text

// The printed form is exactly this long.
constexpr size_t kDateText = 24;
// What extraction reads at most: the printed form and four more.
constexpr size_t kDateRead = 28;

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int number_at(const char* text, size_t at, size_t digits) {
  int n = 0;
  for (size_t i = at; i < at + digits; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

// The month whose capitals stand at `text`, 0-11; -1 for none.
int month_at(const char* text) {
  for (size_t m = 0; m < std::size(kMonths); ++m)
    if (std::memcmp(text, kMonths[m], 3) == 0) return int(m);
  return -1;
}

// The printed form, which the stream insertion and toString_ share.
std::string text_of(const Date& d) {
  time_t seconds = d.seconds;
  tm local;
  char text[kDateText + 1];
  size_t n = localtime_r(&seconds, &local) ? std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local) : 0;
  return std::string(text, n);
}

// The broken-down local time that `n` characters laid out as
// "WWW MMM DD HH:MM:SS YYYY" give; false when they are not so laid out.
bool read_layout(const char* text, size_t n, tm& t) {
  if (n < kDateText) return false;
  for (size_t at : {3, 7, 10, 19})
    if (text[at] != ' ') return false;
  if (text[13] != ':' || text[16] != ':') return false;
  for (size_t at : {8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22, 23})
    if (!is_digit(text[at])) return false;
  int month = month_at(text + 4);
  if (month < 0) return false;
  t = tm{};
  t.tm_mday = number_at(text, 8, 2);
  t.tm_hour = number_at(text, 11, 2);
  t.tm_min = number_at(text, 14, 2);
  t.tm_sec = number_at(text, 17, 2);
  t.tm_year = number_at(text, 20, 4) - 1900;
  t.tm_mon = month;
  t.tm_isdst = -1;  // the calendar knows whether daylight saving applies
  return true;
}

// --- DateAndTime text

constexpr unsigned kFirstYear = 1970;
constexpr unsigned kLastYear = 2037;
// The largest year the text may give before the range check.
constexpr unsigned kMaxYearText = 65536;
constexpr unsigned kMaxZoneHours = 13;

// The printed form, which the stream insertion and toString_ share.
std::string text_of(const DateAndTime& v) {
  char text[48];
  int n = utils::snprintf(text, sizeof text, "%u/%u/%u-%02u:%02u:%02u", v.month(), v.day(), v.year(), v.hour(),
                          v.minutes(), v.seconds());
  if (v.zoneDirection() == '+' || v.zoneDirection() == '-')
    n += utils::snprintf(text + n, sizeof text - size_t(n), ",%c%02u:%02u", v.zoneDirection(), v.zoneHours(),
                         v.zoneMinutes());
  return std::string(text, size_t(n));
}

// An unsigned number, white space in front skipped, as the stream reads
// one but for a minus sign, which makes no number (the stream would wrap
// it around).
bool read_unsigned(std::istream& is, unsigned& n) {
  scan::stream_source source(is);
  uint32_t v;
  if (!scan::readUnsigned(source, v)) return false;
  n = v;
  return true;
}

// A number and the separator behind it, white space in front of either
// skipped.
bool read_number(std::istream& is, unsigned& n, char separator) {
  char c;
  return read_unsigned(is, n) && is >> c && c == separator;
}

bool is_leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(unsigned month, unsigned year) {
  static const unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// --- DateAndTime signal form: a broken-down time of nine 32-bit words

constexpr size_t kBrokenDownWords = 9;
constexpr size_t kBrokenDownSize = 4 * kBrokenDownWords;
// The words that carry the value, in order: seconds, minutes, hour, day of
// month, month - 1, year - 1900; week day, year day and daylight flag
// follow as zeros.
constexpr size_t kValueWords = 6;

}  // namespace

smdb_type& smdb_type_Date_instance = Date_object;
smdb_type& smdb_type_DateAndTime_instance = DateAndTime_object;

// --- Date

std::ostream& operator<<(std::ostream& os, const Date& d) { return os << text_of(d); }

std::istream& operator>>(std::istream& is, Date& d) {
  char text[kDateRead];
  is.read(text, sizeof text);
  size_t n = size_t(is.gcount());
  if (is.eof()) is.clear(std::ios::eofbit);  // a shorter text is no failure
  tm local;
  if (!read_layout(text, n, local)) {
    is.setstate(std::ios::failbit);
    return is;
  }
  time_t seconds = std::mktime(&local);
  if (seconds < 0 || seconds > time_t(std::numeric_limits<uint32_t>::max())) {
    d.seconds = std::numeric_limits<uint32_t>::max();
    is.setstate(std::ios::failbit);
    return is;
  }
  d.seconds = uint32_t(seconds);
  return is;
}

template <>
std::string smdb_type_instance<Date>::toString_(const Date& v, const char*) const {
  return text_of(v);
}

template <>
smdb_bytes smdb_type_instance<Date>::toBytes_(const Date& v) const {
  return smdb_bytes::number(v.seconds);
}

template <>
bool smdb_type_instance<Date>::fromBytes_(Date& v, const smdb_bytes& b) {
  return b.convert(v.seconds);
}

// --- DateAndTime

DateAndTime::DateAndTime(const unsigned char* octets, unsigned size) {
  CAIRN_ASSERT(size == kSize || size == kSizeWithoutZone);
  std::memcpy(octets_, octets, size);
}

DateAndTime::DateAndTime(unsigned long seconds) {
  time_t t = time_t(seconds);
  tm local;
  if (localtime_r(&t, &local)) initialize(&local);
}

void DateAndTime::initialize(const tm* t) {
  std::memset(octets_, 0, kSize);
  setYear(unsigned(t->tm_year + 1900));
  octets_[kMonth] = uint8_t(t->tm_mon + 1);
  octets_[kDay] = uint8_t(t->tm_mday);
  octets_[kHour] = uint8_t(t->tm_hour);
  octets_[kMinutes] = uint8_t(t->tm_min);
  octets_[kSeconds] = uint8_t(t->tm_sec);
}

void DateAndTime::setYear(unsigned year) { ose::put16(octets_, kYear, uint16_t(year)); }

bool DateAndTime::read(std::istream& is) {
  octets_[kDeciSeconds] = 0;
  unsigned month, day, year;
  if (!read_number(is, month, '/') || month < 1 || month > 12) return false;
  octets_[kMonth] = uint8_t(month);
  if (!read_number(is, day, '/') || day < 1 || day > 31) return false;
  octets_[kDay] = uint8_t(day);
  if (!read_unsigned(is, year) || year > kMaxYearText) return false;
  setYear(year);
  int separator = is.get();  // white space here is the separator
  if (separator != '-' && separator != ' ') return false;
  unsigned hour, minutes, seconds;
  if (!read_number(is, hour, ':') || hour >= 24) return false;
  octets_[kHour] = uint8_t(hour);
  if (!read_number(is, minutes, ':') || minutes >= 60) return false;
  octets_[kMinutes] = uint8_t(minutes);
  if (!read_unsigned(is, seconds) || seconds >= 60) return false;
  octets_[kSeconds] = uint8_t(seconds);
  if (!readZone(is)) return false;
  return day <= days_in_month(month, year) && year >= kFirstYear && year <= kLastYear;
}

bool DateAndTime::readZone(std::istream& is) {
  char comma, direction;
  if (!(is >> comma)) {
    std::memset(octets_ + kZoneDirection, 0, kSize - kZoneDirection);
    return true;
  }
  if (comma != ',' || !(is >> direction) || (direction != '+' && direction != '-')) return false;
  octets_[kZoneDirection] = uint8_t(direction);
  unsigned hours, minutes;
  if (!read_number(is, hours, ':') || hours > kMaxZoneHours) return false;
  octets_[kZoneHours] = uint8_t(hours);
  if (!read_unsigned(is, minutes) || minutes > 59) return false;
  octets_[kZoneMinutes] = uint8_t(minutes);
  return true;
}

std::istream& operator>>(std::istream& is, DateAndTime& v) {
  if (v.read(is))
    is.clear();
  else
    is.setstate(std::ios::failbit);
  return is;
}

std::ostream& operator<<(std::ostream& os, const DateAndTime& v) { return os << text_of(v); }

template <>
std::string smdb_type_instance<DateAndTime>::toString_(const DateAndTime& v, const char*) const {
  return text_of(v);
}

template <>
smdb_bytes smdb_type_instance<DateAndTime>::toBytes_(const DateAndTime& v) const {
  return smdb_bytes(v.octets(), v.hasZone() ? DateAndTime::kSize : DateAndTime::kSizeWithoutZone, false);
}

template <>
bool smdb_type_instance<DateAndTime>::fromBytes_(DateAndTime& v, const smdb_bytes& b) {
  if (b.length != DateAndTime::kSize && b.length != DateAndTime::kSizeWithoutZone) return false;
  v = DateAndTime(b.data, b.length);
  return true;
}

template <>
smdb_bytes smdb_type_instance<DateAndTime>::toSignal_(const DateAndTime& v, const smdb_iterator&) const {
  const int32_t words[kValueWords] = {int32_t(v.seconds()), int32_t(v.minutes()),   int32_t(v.hour()),
                                      int32_t(v.day()),     int32_t(v.month()) - 1, int32_t(v.year()) - 1900};
  unsigned char image[kBrokenDownSize] = {};
  for (size_t i = 0; i < kValueWords; ++i) ose::put32(image, 4 * i, uint32_t(words[i]));
  return smdb_bytes(image, kBrokenDownSize, true);
}

template <>
bool smdb_type_instance<DateAndTime>::fromSignal_(DateAndTime& v, const smdb_bytes& b, const smdb_iterator&) {
  if (b.length < kBrokenDownSize) return false;
  int64_t words[kValueWords];
  for (size_t i = 0; i < kValueWords; ++i) words[i] = int32_t(ose::get32(b.data, 4 * i));
  // A field that does not fit its octets would arrive as another date.
  const int64_t year = words[5] + 1900, month = words[4] + 1;
  if (year < 0 || year > 0xFFFF || month < 0 || month > 0xFF) return false;
  for (size_t i = 0; i < 4; ++i)
    if (words[i] < 0 || words[i] > 0xFF) return false;
  tm t{};
  t.tm_sec = int(words[0]);
  t.tm_min = int(words[1]);
  t.tm_hour = int(words[2]);
  t.tm_mday = int(words[3]);
  t.tm_mon = int(words[4]);
  t.tm_year = int(words[5]);
  v = DateAndTime(&t);
  return true;
}

}  // namespace cairn
