// The time value types: "Date", a point in time in seconds of the system
// clock shown as local calendar text, and "DateAndTime", the 11 octets of
// the SNMP DateAndTime (RFC 2579) shown as mm/dd/yyyy-hh:mn:ss.
//
// A Date travels as its four big-endian bytes. A DateAndTime is saved and
// sent in its byte form as its first 8 octets, or all 11 when it has a
// zone; in management signals it is a broken-down time of nine big-endian
// 32-bit integers, which carries neither zone nor deci-seconds.
//
// A unit that instantiates smdb_type_instance<Date> or <DateAndTime> must
// include this header: the specialisations below replace the template's
// members.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>

#include "cairn/smdb/smdb_type_instance.h"

struct tm;

namespace cairn {

// Seconds since 1970-01-01 00:00:00 UTC.
struct Date {
  uint32_t seconds = 0;
  friend auto operator<=>(const Date&, const Date&) = default;
};

// Local calendar time as "%a %b %d %H:%M:%S %Y" (Thu Dec 17 00:15:33 2026).
std::ostream& operator<<(std::ostream& os, const Date& d);
// Reads up to 28 characters laid out as WWW MMM DD HH:MM:SS YYYY: the week
// day is not checked, the month is one of "JAN" ... "DEC" in capitals, the
// digits are digits and the separators where they belong; characters 24 to
// 27 are ignored. The local calendar time they give becomes the value.
// Fails on a bad layout, and on a time the calendar cannot convert or that
// is outside the 32 bits of a Date (the value is then 0xFFFFFFFF).
std::istream& operator>>(std::istream& is, Date& d);

class DateAndTime {
 public:
  static constexpr unsigned kSize = 11;
  // A value without zone: octets 8 to 10 are zero.
  static constexpr unsigned kSizeWithoutZone = 8;

  // All octets zero.
  DateAndTime() = default;
  // Copies `size` octets, 8 (the zone becomes zero) or 11; the caller
  // checks the size.
  DateAndTime(const unsigned char* octets, unsigned size);
  // The local calendar time of a system time value.
  explicit DateAndTime(unsigned long seconds);
  explicit DateAndTime(const tm* t) { initialize(t); }

  // Year, month, day, hour, minutes and seconds of the broken-down time;
  // deci-seconds and zone zero.
  void initialize(const tm* t);

  unsigned year() const { return unsigned(octets_[kYear]) << 8 | octets_[kYear + 1]; }
  unsigned month() const { return octets_[kMonth]; }
  unsigned day() const { return octets_[kDay]; }
  unsigned hour() const { return octets_[kHour]; }
  unsigned minutes() const { return octets_[kMinutes]; }
  unsigned seconds() const { return octets_[kSeconds]; }
  // '+', '-', or 0 when the value has no zone.
  char zoneDirection() const { return char(octets_[kZoneDirection]); }
  unsigned zoneHours() const { return octets_[kZoneHours]; }
  unsigned zoneMinutes() const { return octets_[kZoneMinutes]; }
  bool hasZone() const { return octets_[kZoneDirection] != 0; }

  const unsigned char* octets() const { return octets_; }

  // Octet by octet: earlier dates first when the zones agree.
  friend bool operator<(const DateAndTime& a, const DateAndTime& b) {
    return std::memcmp(a.octets_, b.octets_, kSize) < 0;
  }
  friend bool operator==(const DateAndTime& a, const DateAndTime& b) {
    return std::memcmp(a.octets_, b.octets_, kSize) == 0;
  }

  friend std::istream& operator>>(std::istream& is, DateAndTime& v);

 private:
  // Where each field lies; the year takes two octets.
  enum Octet : unsigned {
    kYear = 0,
    kMonth = 2,
    kDay = 3,
    kHour = 4,
    kMinutes = 5,
    kSeconds = 6,
    kDeciSeconds = 7,
    kZoneDirection = 8,
    kZoneHours = 9,
    kZoneMinutes = 10,
  };

  void setYear(unsigned year);
  // The stream extraction, and its zone; false on bad text.
  bool read(std::istream& is);
  bool readZone(std::istream& is);

  unsigned char octets_[kSize] = {};
};

// month/day/year-hh:mn:ss, then ,+hh:mn or ,-hh:mn when there is a zone
// (12/5/2005-09:03:07,+05:30); deci-seconds are not shown.
std::ostream& operator<<(std::ostream& os, const DateAndTime& v);
// The printed form, with a blank in place of the "-" allowed, white space
// before numbers and separators, a "+" before a number (never a "-"), and
// the zone optional: month 1-12, a day of that month, year 1970-2037, hour
// below 24, minutes and seconds below 60, zone hours at most 13 and minutes
// at most 59. The octets are written as they are read, so a failed read may
// leave some of them set.
std::istream& operator>>(std::istream& is, DateAndTime& v);

template <>
Date smdb_type_instance<Date>::minimum;
// The printed form, without a stream.
template <>
std::string smdb_type_instance<Date>::toString_(const Date& v, const char*) const;
template <>
smdb_bytes smdb_type_instance<Date>::toBytes_(const Date& v) const;
template <>
bool smdb_type_instance<Date>::fromBytes_(Date& v, const smdb_bytes& b);

template <>
DateAndTime smdb_type_instance<DateAndTime>::minimum;
// The printed form, without a stream.
template <>
std::string smdb_type_instance<DateAndTime>::toString_(const DateAndTime& v, const char*) const;
// 8 octets, or 11 with a zone; they point at the value.
template <>
smdb_bytes smdb_type_instance<DateAndTime>::toBytes_(const DateAndTime& v) const;
// Exactly 8 or 11 octets.
template <>
bool smdb_type_instance<DateAndTime>::fromBytes_(DateAndTime& v, const smdb_bytes& b);
// 36 bytes, an owned copy: seconds, minutes, hour, day of month, month - 1,
// year - 1900, then three zero words (week day, year day, daylight flag).
template <>
smdb_bytes smdb_type_instance<DateAndTime>::toSignal_(const DateAndTime& v, const smdb_iterator&) const;
// The six leading words of at least 36 bytes; refused when a field does not
// fit its octets.
template <>
bool smdb_type_instance<DateAndTime>::fromSignal_(DateAndTime& v, const smdb_bytes& b, const smdb_iterator&);

}  // namespace cairn
