// The integer value types.
//
// Four type objects share the class over an unsigned 32-bit number:
// "unsigned32", "TestAndIncr", "slotIndex" (stored counting from 0, shown
// and sent in its byte form counting from 1) and "counter32" (whose
// difference allows for one wrap). "integer32" is the class over a signed
// 32-bit number; "unsigned64" and "counter64" share the class over an
// unsigned 64-bit number. The value classes below give "unsigned_chartable"
// (the one chartable type), "uint_or_NA" (a count that may be "not
// applicable") and "HexUInt" (a number shown in hexadecimal).
//
// Every form of every one of them is the number's big-endian image: four
// bytes, or eight for the 64-bit types.
//
// A unit that instantiates one of these classes must include this header:
// the specialisations below replace the template's members.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

// An unsigned count that may be charted.
struct unsigned_chartable {
  uint32_t value = 0;
  friend auto operator<=>(const unsigned_chartable&, const unsigned_chartable&) = default;
};

// A count, or "not applicable" (any negative value, -1 as set by
// setMinimum).
struct uint_or_NA {
  int32_t value = 0;
  bool applicable() const { return value >= 0; }
  friend auto operator<=>(const uint_or_NA&, const uint_or_NA&) = default;
};

// An unsigned number shown in hexadecimal.
struct HexUInt {
  uint32_t value = 0;
  friend auto operator<=>(const HexUInt&, const HexUInt&) = default;
};

// The decimal text of an unsigned 64-bit number.
std::string unsigned64ToString(uint64_t v);

// The unsigned decimal text. Extraction reads an unsigned number and stores
// what the extraction left, also when it failed.
std::ostream& operator<<(std::ostream& os, const unsigned_chartable& v);
std::istream& operator>>(std::istream& is, unsigned_chartable& v);
// "N/A" for a value that is not applicable, else decimal. Extraction reads
// a signed number and fails on a negative one, so "N/A" cannot be typed.
std::ostream& operator<<(std::ostream& os, const uint_or_NA& v);
std::istream& operator>>(std::istream& is, uint_or_NA& v);
// "0x" and upper-case digits without leading zeros (0x0, 0x1F). Extraction
// takes hexadecimal digits of either case, with or without "0x", and leaves
// the stream decimal.
std::ostream& operator<<(std::ostream& os, const HexUInt& v);
std::istream& operator>>(std::istream& is, HexUInt& v);

// --- 32-bit unsigned: "unsigned32", "TestAndIncr", "slotIndex", "counter32"

template <>
uint32_t smdb_type_instance<uint32_t>::minimum;
// Decimal; a slot index counting from 1.
template <>
std::string smdb_type_instance<uint32_t>::toString_(const uint32_t& v, const char*) const;
// Hexadecimal when the text holds a lower-case "x" (a leading "0x"
// allowed), else decimal; refused when empty, holding "-", not consumed
// whole, or above 32 bits. A slot index is stored minus 1 (modulo 2^32).
template <>
bool smdb_type_instance<uint32_t>::fromString_(uint32_t& v, const std::string& s);
// The number; a slot index counting from 1.
template <>
smdb_bytes smdb_type_instance<uint32_t>::toBytes_(const uint32_t& v) const;
template <>
bool smdb_type_instance<uint32_t>::fromBytes_(uint32_t& v, const smdb_bytes& b);
// The stored number, a slot index counting from 0.
template <>
smdb_bytes smdb_type_instance<uint32_t>::toCDB_(const uint32_t& v, const smdb_iterator&) const;
template <>
bool smdb_type_instance<uint32_t>::fromCDB_(uint32_t& v, const smdb_bytes& b, const smdb_iterator&);
template <>
smdb_bytes smdb_type_instance<uint32_t>::toSignal_(const uint32_t& v, const smdb_iterator&) const;
template <>
bool smdb_type_instance<uint32_t>::fromSignal_(uint32_t& v, const smdb_bytes& b, const smdb_iterator&);
// The stored number's image, a slot index counting from 0.
template <>
smdb_signal_form smdb_type_instance<uint32_t>::signalForm() const;
// a - b; for "counter32", a < b is a counter that wrapped once.
template <>
bool smdb_type_instance<uint32_t>::diff(const void* a, const void* b, double& out) const;
// In single precision.
template <>
bool smdb_type_instance<uint32_t>::multiply(const void* a, float factor, double& out) const;
// Also true for a type named "TestAndIncr" or "unsigned32": every object of
// this class is one of those, while "unsigned32" is no "counter32".
template <>
bool smdb_type_instance<uint32_t>::operator==(const smdb_type& other) const;

// --- 32-bit signed: "integer32"

template <>
int32_t smdb_type_instance<int32_t>::minimum;
template <>
std::string smdb_type_instance<int32_t>::toString_(const int32_t& v, const char*) const;
// strtol of base 0 ("0x" hexadecimal, a leading "0" octal); refused when
// empty, not consumed whole, or beyond 32 bits.
template <>
bool smdb_type_instance<int32_t>::fromString_(int32_t& v, const std::string& s);
template <>
bool smdb_type_instance<int32_t>::diff(const void* a, const void* b, double& out) const;
template <>
bool smdb_type_instance<int32_t>::multiply(const void* a, float factor, double& out) const;
// The number's image.
template <>
smdb_signal_form smdb_type_instance<int32_t>::signalForm() const;

// --- 64-bit unsigned: "unsigned64", "counter64"

template <>
uint64_t smdb_type_instance<uint64_t>::minimum;
template <>
std::string smdb_type_instance<uint64_t>::toString_(const uint64_t& v, const char*) const;
// Decimal digits, or hexadecimal ones behind "0x" or "0X" (a lone "0x" is
// 0); nothing else, no sign, no blank; refused above 2^64 - 1.
template <>
bool smdb_type_instance<uint64_t>::fromString_(uint64_t& v, const std::string& s);
// a - b; for "counter64", a < b is a counter that wrapped once.
template <>
bool smdb_type_instance<uint64_t>::diff(const void* a, const void* b, double& out) const;
template <>
bool smdb_type_instance<uint64_t>::multiply(const void* a, float factor, double& out) const;
// The number's image.
template <>
smdb_signal_form smdb_type_instance<uint64_t>::signalForm() const;

// --- The value classes: their text, their number's image, and arithmetic

template <>
unsigned_chartable smdb_type_instance<unsigned_chartable>::minimum;
// The printed form, without a stream.
template <>
std::string smdb_type_instance<unsigned_chartable>::toString_(const unsigned_chartable& v, const char*) const;
template <>
smdb_bytes smdb_type_instance<unsigned_chartable>::toBytes_(const unsigned_chartable& v) const;
template <>
bool smdb_type_instance<unsigned_chartable>::fromBytes_(unsigned_chartable& v, const smdb_bytes& b);
template <>
bool smdb_type_instance<unsigned_chartable>::diff(const void* a, const void* b, double& out) const;
template <>
bool smdb_type_instance<unsigned_chartable>::multiply(const void* a, float factor, double& out) const;

template <>
uint_or_NA smdb_type_instance<uint_or_NA>::minimum;
// The printed form, without a stream.
template <>
std::string smdb_type_instance<uint_or_NA>::toString_(const uint_or_NA& v, const char*) const;
template <>
smdb_bytes smdb_type_instance<uint_or_NA>::toBytes_(const uint_or_NA& v) const;
template <>
bool smdb_type_instance<uint_or_NA>::fromBytes_(uint_or_NA& v, const smdb_bytes& b);
template <>
bool smdb_type_instance<uint_or_NA>::diff(const void* a, const void* b, double& out) const;
template <>
bool smdb_type_instance<uint_or_NA>::multiply(const void* a, float factor, double& out) const;

template <>
HexUInt smdb_type_instance<HexUInt>::minimum;
// The printed form, without a stream.
template <>
std::string smdb_type_instance<HexUInt>::toString_(const HexUInt& v, const char*) const;
template <>
smdb_bytes smdb_type_instance<HexUInt>::toBytes_(const HexUInt& v) const;
template <>
bool smdb_type_instance<HexUInt>::fromBytes_(HexUInt& v, const smdb_bytes& b);
template <>
bool smdb_type_instance<HexUInt>::diff(const void* a, const void* b, double& out) const;
template <>
bool smdb_type_instance<HexUInt>::multiply(const void* a, float factor, double& out) const;

}  // namespace cairn
