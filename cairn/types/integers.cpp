// The integer value types and their type objects.

#include "cairn/types/integers.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

#include "cairn/smdb/type_objects.h"

namespace cairn {

// Converts integer values to and from text, bytes, saved and signal forms, and computes the
// differences and products taken of them. Several named type objects share one class per C++ type,
// so where they differ the method decides at run time: slotIndex by its name, the two counters by
// the address of their object. Text input goes through convert_whole or parse_unsigned64, which
// accept the entire text or refuse it and leave the output alone. The small wrapper classes share
// their printed form between stream output and toString_.
template <>
uint32_t smdb_type_instance<uint32_t>::minimum = 0;
template <>
int32_t smdb_type_instance<int32_t>::minimum = std::numeric_limits<int32_t>::min();
template <>
uint64_t smdb_type_instance<uint64_t>::minimum = 0;
template <>
unsigned_chartable smdb_type_instance<unsigned_chartable>::minimum{};
template <>
uint_or_NA smdb_type_instance<uint_or_NA>::minimum{-1};
template <>
HexUInt smdb_type_instance<HexUInt>::minimum{};

namespace {

smdb_type_instance<uint32_t> unsigned32_object("integer", 4, 10, "unsigned32", false, 4);
smdb_type_instance<uint32_t> TestAndIncr_object("TestAndIncr", 4, 0, "TestAndIncr", false, 4);
// The name drives behaviour: is_slot_index compares it, so renaming this object would drop the
// shift by one in text and bytes.
smdb_type_instance<uint32_t> slotIndex_object("slotIndex", 4, 10, "slotIndex", false, 4);
smdb_type_instance<uint32_t> counter32_object("counter32", 4, 10, "counter32", false, 4);
smdb_type_instance<int32_t> integer32_object("integer", 4, 10, "integer32", false, 4);
smdb_type_instance<uint64_t> unsigned64_object("integer", 8, 10, "unsigned64", false, 8);
smdb_type_instance<uint64_t> counter64_object("counter64", 8, 10, "counter64", false, 8);
smdb_type_instance<unsigned_chartable> unsigned_chartable_object("unsigned_chartable", 4, 10, "unsigned_chartable",
                                                                 true, 4);
smdb_type_instance<uint_or_NA> uint_or_NA_object("integer", 4, 10, "uint_or_NA", false, 4);
smdb_type_instance<HexUInt> HexUInt_object("Hex Integer", 4, 8, "HexUInt", false, 4);

// Slots are stored counting from 0 and shown counting from 1; any object
// of the 32-bit class named so is one.
bool is_slot_index(const smdb_type& type) { return std::strcmp(type.name(), "slotIndex") == 0; }

template <class N>
bool difference(N a, N b, double& out) {
  // Converting before subtracting keeps the sign: 3 and 5 give -2, not 4294967294. 64-bit values
  // above 2^53 may be rounded by the conversion.
  out = double(a) - double(b);
  return true;
}

// a - b of a counter: when a < b the counter wrapped once, and the exact
// difference is a - b modulo 2^N.
template <class N>
bool counter_difference(N a, N b, double& out) {
  if (a >= b) return difference(a, b, out);
  // Subtracting as integers makes the wrap exact. For 32 bits, a = 5 and b = 4294967290 give 11: 6
  // steps to reach 0 and 5 more.
  out = double(N(a - b));
  return true;
}

// Rates and thresholds are computed in single precision.
template <class N>
bool product(N v, float factor, double& out) {
  // A float has 24 significant bits, so 16777217 times 1 comes out as 16777216.
  out = double(float(v) * factor);
  return true;
}

// The whole of `s` converted by strtoul (base 16 or 10) or strtol (base 0)
// into [low, high]; false when anything is left over, nothing converts or
// the number is out of range.
template <class N, class Conversion>
bool convert_whole(const std::string& s, int base, Conversion convert, N low, N high, N& out) {
  const char* text = s.c_str();
  char* end;
  // The conversion sets errno on a range error but does not clear it, so an old value would refuse
  // good text.
  errno = 0;
  auto v = convert(text, &end, base);
  // `end == text` catches text without digits, the empty text included; the length test catches
  // "12a" and a NUL inside the string. Where long has 64 bits, the comparison with the limits is
  // what refuses numbers too big for 32 bits.
  if (errno != 0 || end == text || end != text + s.size() || v < low || v > high) return false;
  out = N(v);
  return true;
}

// The value of a digit of `base` (10 or 16), or `base` when `c` is none.
unsigned digit_value(char c, unsigned base) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (base == 16 && c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (base == 16 && c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return base;
}

// The text of the 64-bit types (cairn/types/integers.h); `out` is set only on
// success.
bool parse_unsigned64(const std::string& s, uint64_t& out) {
  if (s.empty() || s.find('-') != std::string::npos) return false;
  unsigned base = 10;
  size_t i = 0;
  // The prefix test needs two characters, so a plain "0" stays decimal. Unlike strtoul, this
  // parser takes no leading blanks or plus sign.
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    unsigned digit = digit_value(s[i], base);
    // A non-digit comes back as `base` and stops here. The builtins report the overflow of each
    // step: for 18446744073709551616 the multiplication still fits, and adding the final 6 does
    // not.
    if (digit >= base || __builtin_mul_overflow(v, base, &v) || __builtin_add_overflow(v, digit, &v)) return false;
  }
  out = v;
  return true;
}

}  // namespace

// The objects above are local to this unit; other units reach them through these references.
smdb_type& smdb_type_unsigned_instance = unsigned32_object;
smdb_type& smdb_type_TestAndIncr_instance = TestAndIncr_object;
smdb_type& smdb_type_slotIndex_instance = slotIndex_object;
smdb_type& smdb_type_counter32_instance = counter32_object;
smdb_type& smdb_type_signed_instance = integer32_object;
smdb_type& smdb_type_unsigned64_instance = unsigned64_object;
smdb_type& smdb_type_counter64_instance = counter64_object;
smdb_type& smdb_type_unsigned_chartable_instance = unsigned_chartable_object;
smdb_type& smdb_type_uint_or_NA_instance = uint_or_NA_object;
smdb_type& smdb_type_HexUInt_instance = HexUInt_object;

std::string unsigned64ToString(uint64_t v) {
  // The largest value, 18446744073709551615, has exactly 20 digits. to_chars writes no terminator,
  // so the string is built from the two pointers.
  char text[20];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

namespace {

// The printed forms, which the stream insertions and toString_ share.
std::string text_of(const unsigned_chartable& v) { return std::to_string(v.value); }

std::string text_of(const uint_or_NA& v) { return v.applicable() ? std::to_string(v.value) : "N/A"; }

std::string text_of(const HexUInt& v) {
  // Room for "0x" and eight digits, again without a terminator.
  char text[10] = {'0', 'x'};
  char* end = std::to_chars(text + 2, text + sizeof text, v.value, 16).ptr;
  // to_chars writes lower-case letters, so they are raised here: 255 becomes 0xFF. Starting behind
  // the prefix keeps its x small.
  for (char* digit = text + 2; digit < end; ++digit)
    if (*digit >= 'a') *digit = char(*digit - 'a' + 'A');
  return std::string(text, end);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const unsigned_chartable& v) { return os << text_of(v); }

std::istream& operator>>(std::istream& is, unsigned_chartable& v) {
  // Starts at 0 so that a stream which has already failed, and therefore extracts nothing, still
  // gives `v` a defined value.
  unsigned int extracted = 0;
  is >> extracted;
  v.value = extracted;
  return is;
}

std::ostream& operator<<(std::ostream& os, const uint_or_NA& v) { return os << text_of(v); }

std::istream& operator>>(std::istream& is, uint_or_NA& v) {
  // A number that counts as not applicable fails the stream, although `v` already holds it by
  // then.
  if (is >> v.value && !v.applicable()) is.setstate(std::ios::failbit);
  return is;
}

std::ostream& operator<<(std::ostream& os, const HexUInt& v) { return os << text_of(v); }

// Leaves the stream in decimal whatever base it had before, also when the extraction fails.
std::istream& operator>>(std::istream& is, HexUInt& v) { return is >> std::hex >> v.value >> std::dec; }

// --- 32-bit unsigned

template <>
std::string smdb_type_instance<uint32_t>::toString_(const uint32_t& v, const char*) const {
  // The sum is 32 bits wide: a stored 4294967295 prints as 0, which is also what fromString_
  // stores for "0".
  return std::to_string(is_slot_index(*this) ? v + 1 : v);
}

template <>
bool smdb_type_instance<uint32_t>::fromString_(uint32_t& v, const std::string& s) {
  // strtoul accepts a minus sign and negates the result as unsigned, so such text has to be
  // refused beforehand.
  if (s.empty() || s.find('-') != std::string::npos) return false;
  // A small x selects base 16, so "0x1F" gives 31. "0X1F" is tried in base 10, stops at the X and
  // is refused. A leading zero does not mean octal: "010" is 10.
  int base = s.find('x') != std::string::npos ? 16 : 10;
  uint32_t number;
  if (!convert_whole<uint32_t>(s, base, std::strtoul, 0, std::numeric_limits<uint32_t>::max(), number)) return false;
  v = is_slot_index(*this) ? number - 1 : number;
  return true;
}

template <>
smdb_bytes smdb_type_instance<uint32_t>::toBytes_(const uint32_t& v) const {
  // The byte form carries the slot number as shown, so stored slot 0 goes out as 1; fromBytes_
  // takes the 1 off again.
  return smdb_bytes::number(is_slot_index(*this) ? v + 1 : v);
}

template <>
bool smdb_type_instance<uint32_t>::fromBytes_(uint32_t& v, const smdb_bytes& b) {
  if (!b.convert(v)) return false;
  // Shifted only after a successful conversion, so refused bytes do not move the value by one.
  if (is_slot_index(*this)) v -= 1;
  return true;
}

template <>
smdb_bytes smdb_type_instance<uint32_t>::toCDB_(const uint32_t& v, const smdb_iterator&) const {
  // Saved and signal forms hold the stored number without the slot shift, unlike toBytes_. Reader
  // and writer must agree on this, or a slot would move by one on each save and load.
  return smdb_bytes::number(v);
}

template <>
bool smdb_type_instance<uint32_t>::fromCDB_(uint32_t& v, const smdb_bytes& b, const smdb_iterator&) {
  return b.convert(v);
}

template <>
smdb_bytes smdb_type_instance<uint32_t>::toSignal_(const uint32_t& v, const smdb_iterator&) const {
  return smdb_bytes::number(v);
}

template <>
bool smdb_type_instance<uint32_t>::fromSignal_(uint32_t& v, const smdb_bytes& b, const smdb_iterator&) {
  return b.convert(v);
}

template <>
smdb_signal_form smdb_type_instance<uint32_t>::signalForm() const {
  return smdb_signal_form::big_endian;
}

template <>
smdb_signal_form smdb_type_instance<int32_t>::signalForm() const {
  return smdb_signal_form::big_endian;
}

template <>
smdb_signal_form smdb_type_instance<uint64_t>::signalForm() const {
  return smdb_signal_form::big_endian;
}

template <>
bool smdb_type_instance<uint32_t>::diff(const void* a, const void* b, double& out) const {
  // Tested by address, so wrapping applies to this one object. For 3 and 5 counter32 gives
  // 4294967294, while the other types of this class give -2.
  if (this == &counter32_object) return counter_difference(of(a), of(b), out);
  return difference(of(a), of(b), out);
}

template <>
bool smdb_type_instance<uint32_t>::multiply(const void* a, float factor, double& out) const {
  return product(of(a), factor, out);
}

template <>
bool smdb_type_instance<uint32_t>::operator==(const smdb_type& other) const {
  // An `other` named TestAndIncr or unsigned32 matches whichever object stands on the left,
  // slotIndex and counter32 included. The names are tested on `other` alone, so swapping the
  // operands can change the answer.
  return smdb_type::operator==(other) || std::strcmp(other.name(), "TestAndIncr") == 0 ||
         std::strcmp(other.name(), "unsigned32") == 0;
}

// --- 32-bit signed

template <>
std::string smdb_type_instance<int32_t>::toString_(const int32_t& v, const char*) const {
  return std::to_string(v);
}

template <>
bool smdb_type_instance<int32_t>::fromString_(int32_t& v, const std::string& s) {
  // Base 0 lets the prefix choose: "0x10" is 16, "010" is octal 8, "-5" is allowed. `v` can be
  // passed directly because convert_whole writes it only on success.
  return convert_whole<int32_t>(s, 0, std::strtol, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max(), v);
}

template <>
bool smdb_type_instance<int32_t>::diff(const void* a, const void* b, double& out) const {
  // In double even the widest gap is exact: 2147483647 minus -2147483648 gives 4294967295, which
  // would overflow an int32_t.
  return difference(of(a), of(b), out);
}

template <>
bool smdb_type_instance<int32_t>::multiply(const void* a, float factor, double& out) const {
  return product(of(a), factor, out);
}

// --- 64-bit unsigned

template <>
std::string smdb_type_instance<uint64_t>::toString_(const uint64_t& v, const char*) const {
  return unsigned64ToString(v);
}

template <>
bool smdb_type_instance<uint64_t>::fromString_(uint64_t& v, const std::string& s) {
  return parse_unsigned64(s, v);
}

template <>
bool smdb_type_instance<uint64_t>::diff(const void* a, const void* b, double& out) const {
  // As for counter32, only this object wraps: a = 3 and b = 2^64 - 2 give 5.
  if (this == &counter64_object) return counter_difference(of(a), of(b), out);
  return difference(of(a), of(b), out);
}

template <>
bool smdb_type_instance<uint64_t>::multiply(const void* a, float factor, double& out) const {
  return product(of(a), factor, out);
}

// --- unsigned_chartable, uint_or_NA, HexUInt

template <>
std::string smdb_type_instance<unsigned_chartable>::toString_(const unsigned_chartable& v, const char*) const {
  return text_of(v);
}

template <>
smdb_bytes smdb_type_instance<unsigned_chartable>::toBytes_(const unsigned_chartable& v) const {
  return smdb_bytes::number(v.value);
}

template <>
bool smdb_type_instance<unsigned_chartable>::fromBytes_(unsigned_chartable& v, const smdb_bytes& b) {
  return b.convert(v.value);
}

template <>
bool smdb_type_instance<unsigned_chartable>::diff(const void* a, const void* b, double& out) const {
  return difference(of(a).value, of(b).value, out);
}

template <>
bool smdb_type_instance<unsigned_chartable>::multiply(const void* a, float factor, double& out) const {
  return product(of(a).value, factor, out);
}

template <>
std::string smdb_type_instance<uint_or_NA>::toString_(const uint_or_NA& v, const char*) const {
  return text_of(v);
}

template <>
smdb_bytes smdb_type_instance<uint_or_NA>::toBytes_(const uint_or_NA& v) const {
  // Bytes carry the number itself even when the text form is "N/A", and fromBytes_ takes it back
  // without an applicable() test, so such a value survives the round trip.
  return smdb_bytes::number(v.value);
}

template <>
bool smdb_type_instance<uint_or_NA>::fromBytes_(uint_or_NA& v, const smdb_bytes& b) {
  return b.convert(v.value);
}

template <>
bool smdb_type_instance<uint_or_NA>::diff(const void* a, const void* b, double& out) const {
  // Works on the stored numbers, with no special case for values that print as "N/A": 5 against a
  // stored -1 gives 6.
  return difference(of(a).value, of(b).value, out);
}

template <>
bool smdb_type_instance<uint_or_NA>::multiply(const void* a, float factor, double& out) const {
  return product(of(a).value, factor, out);
}

template <>
std::string smdb_type_instance<HexUInt>::toString_(const HexUInt& v, const char*) const {
  return text_of(v);
}

template <>
smdb_bytes smdb_type_instance<HexUInt>::toBytes_(const HexUInt& v) const {
  // The bytes are those of the number, not of its hex digits; only the text form is hexadecimal.
  return smdb_bytes::number(v.value);
}

template <>
bool smdb_type_instance<HexUInt>::fromBytes_(HexUInt& v, const smdb_bytes& b) {
  return b.convert(v.value);
}

template <>
bool smdb_type_instance<HexUInt>::diff(const void* a, const void* b, double& out) const {
  // No wrapping as for the counters: 0x3 against 0x5 gives -2.
  return difference(of(a).value, of(b).value, out);
}

template <>
bool smdb_type_instance<HexUInt>::multiply(const void* a, float factor, double& out) const {
  return product(of(a).value, factor, out);
}

}  // namespace cairn
