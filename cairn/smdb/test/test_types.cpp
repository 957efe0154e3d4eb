// The tests' value types.
#include "test_types.h"

#include <istream>
#include <iterator>
#include <ostream>

#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

namespace test {

namespace {

template <class E>
std::ostream& print(std::ostream& os, E v) {
  return os << +std::underlying_type_t<E>(v);
}

template <class E>
std::istream& parse(std::istream& is, E& v) {
  std::underlying_type_t<E> n;
  if (is >> n) v = E(n);
  return is;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, u32 v) { return print(os, v); }
std::istream& operator>>(std::istream& is, u32& v) { return parse(is, v); }
std::ostream& operator<<(std::ostream& os, i32 v) { return print(os, v); }
std::istream& operator>>(std::istream& is, i32& v) { return parse(is, v); }
std::ostream& operator<<(std::ostream& os, u16 v) { return print(os, v); }
std::istream& operator>>(std::istream& is, u16& v) { return parse(is, v); }
std::ostream& operator<<(std::ostream& os, u64 v) { return print(os, v); }
std::istream& operator>>(std::istream& is, u64& v) { return parse(is, v); }
std::ostream& operator<<(std::ostream& os, const text& v) { return os << v.s; }
std::istream& operator>>(std::istream& is, text& v) {
  v.s.assign(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
  return is;
}

}  // namespace test

template <>
test::u32 smdb_type_instance<test::u32>::minimum = test::u32(0);
template <>
test::i32 smdb_type_instance<test::i32>::minimum = test::i32(INT32_MIN);
template <>
test::u16 smdb_type_instance<test::u16>::minimum = test::u16(0);
template <>
test::u64 smdb_type_instance<test::u64>::minimum = test::u64(0);
template <>
test::text smdb_type_instance<test::text>::minimum = {};

template <>
smdb_bytes smdb_type_instance<test::text>::toBytes_(const test::text& v) const {
  return smdb_bytes(reinterpret_cast<const unsigned char*>(v.s.data()), int(v.s.size()), false);
}
template <>
bool smdb_type_instance<test::text>::fromBytes_(test::text& v, const smdb_bytes& b) {
  v.s.assign(reinterpret_cast<const char*>(b.data), b.length);
  return true;
}
template <>
smdb_bytes smdb_type_instance<test::text>::toCDB_(const test::text& v, const smdb_iterator&) const {
  return toBytes_(v);
}
template <>
bool smdb_type_instance<test::text>::fromCDB_(test::text& v, const smdb_bytes& b, const smdb_iterator&) {
  return fromBytes_(v, b);
}
template <>
smdb_bytes smdb_type_instance<test::text>::toSignal_(const test::text& v, const smdb_iterator&) const {
  return toBytes_(v);
}
template <>
bool smdb_type_instance<test::text>::fromSignal_(test::text& v, const smdb_bytes& b, const smdb_iterator&) {
  return fromBytes_(v, b);
}

namespace test {

smdb_type_instance<u32> unsigned_type("integer", 4, 10, "unsigned32", false, 4);
smdb_type_instance<i32> signed_type("integer", 4, 10, "integer32", false, 4);
smdb_type_instance<u32> hex_type("Hex Integer", 4, 8, "HexUInt", false, 4);
smdb_type_instance<u32> test_and_incr_type("TestAndIncr", 4, 0, nullptr, false, 4);
smdb_type_instance<u16> short_type("test_short", 2, 5, nullptr, false, 2);
smdb_type_instance<u64> wide_type("test_wide", 8, 10, nullptr, false, 8);
smdb_type_instance<text> text_type("text", sizeof(text), 20, "test_text", false, alignof(text));
smdb_type_instance<text> password_type("test_password", sizeof(text), 20, nullptr, false, alignof(text));
smdb_type_instance<u32> chart_type("test_chart", 4, 10, nullptr, true, 4);

namespace {

const bool password_bound = (smdb_iterator::confirmedPasswordType = &password_type, true);

}  // namespace
}  // namespace test
}  // namespace cairn
