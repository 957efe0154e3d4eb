// Value types of the core's tests (and its benchmarks).
//
// The value classes are the tests' own (scoped enumerations over plain
// numbers, a wrapped text), so that nothing here clashes with the value
// library's types. The number types carry the names that range kinds look
// up ("integer32", "unsigned32", "TestAndIncr", "HexUInt"); the text type's
// values own heap memory, so that the sanitizers see every construct and
// destroy of a row.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "cairn/smdb/smdb_type_instance.h"

namespace cairn::test {

enum class u32 : uint32_t {};
enum class i32 : int32_t {};
enum class u16 : uint16_t {};
enum class u64 : uint64_t {};
struct text {
  std::string s;
  bool operator<(const text& o) const { return s < o.s; }
  bool operator==(const text&) const = default;
};

std::ostream& operator<<(std::ostream& os, u32 v);
std::istream& operator>>(std::istream& is, u32& v);
std::ostream& operator<<(std::ostream& os, i32 v);
std::istream& operator>>(std::istream& is, i32& v);
std::ostream& operator<<(std::ostream& os, u16 v);
std::istream& operator>>(std::istream& is, u16& v);
std::ostream& operator<<(std::ostream& os, u64 v);
std::istream& operator>>(std::istream& is, u64& v);
// A text is read whole, blanks included.
std::ostream& operator<<(std::ostream& os, const text& v);
std::istream& operator>>(std::istream& is, text& v);

}  // namespace cairn::test

namespace cairn {

// Each type's minimum, defined with the types.
template <>
test::u32 smdb_type_instance<test::u32>::minimum;
template <>
test::i32 smdb_type_instance<test::i32>::minimum;
template <>
test::u16 smdb_type_instance<test::u16>::minimum;
template <>
test::u64 smdb_type_instance<test::u64>::minimum;
template <>
test::text smdb_type_instance<test::text>::minimum;

// The text type's encodings: its characters, without a terminating zero.
template <>
smdb_bytes smdb_type_instance<test::text>::toBytes_(const test::text& v) const;
template <>
bool smdb_type_instance<test::text>::fromBytes_(test::text& v, const smdb_bytes& b);
template <>
smdb_bytes smdb_type_instance<test::text>::toCDB_(const test::text& v, const smdb_iterator&) const;
template <>
bool smdb_type_instance<test::text>::fromCDB_(test::text& v, const smdb_bytes& b, const smdb_iterator&);
template <>
smdb_bytes smdb_type_instance<test::text>::toSignal_(const test::text& v, const smdb_iterator&) const;
template <>
bool smdb_type_instance<test::text>::fromSignal_(test::text& v, const smdb_bytes& b, const smdb_iterator&);

namespace test {

extern smdb_type_instance<u32> unsigned_type;       // "unsigned32"
extern smdb_type_instance<i32> signed_type;         // "integer32"
extern smdb_type_instance<u32> hex_type;            // "HexUInt"
extern smdb_type_instance<u32> test_and_incr_type;  // "TestAndIncr"
extern smdb_type_instance<u16> short_type;          // "test_short": size and align 2
extern smdb_type_instance<u64> wide_type;           // "test_wide": align 8
extern smdb_type_instance<text> text_type;          // "test_text"
extern smdb_type_instance<text> password_type;      // "test_password", the confirmed-password type
extern smdb_type_instance<u32> chart_type;          // "test_chart", chartable

}  // namespace test
}  // namespace cairn
