// The tests' value types.
#include "smdb_testing.h"

namespace cairn {

// Defines what the tests' value types need beyond their template: the minimum of each, the
// encodings of a text, and the type objects that the schema records point to. The specialisations
// stand ahead of the objects, as C++ wants them declared before a use would instantiate the
// general template.
template <>
uint32_t smdb_type_instance<uint32_t>::minimum = 0;
template <>
int32_t smdb_type_instance<int32_t>::minimum = INT32_MIN;
template <>
uint16_t smdb_type_instance<uint16_t>::minimum = 0;
template <>
uint64_t smdb_type_instance<uint64_t>::minimum = 0;
template <>
std::string smdb_type_instance<std::string>::minimum = "";
template <>
double smdb_type_instance<double>::minimum = -1e308;

// A text travels as its characters, without a terminating zero.
template <>
smdb_bytes smdb_type_instance<std::string>::toBytes_(const std::string& v) const {
  // Borrows the characters, so the text must outlive the returned bytes and stay unchanged.
  return smdb_bytes(reinterpret_cast<const unsigned char*>(v.data()), int(v.size()), false);
}
template <>
bool smdb_type_instance<std::string>::fromBytes_(std::string& v, const smdb_bytes& b) {
  // Assigns by length, so a zero byte inside the text survives.
  v.assign(reinterpret_cast<const char*>(b.data), b.length);
  return true;
}
// The saved and signal forms of a text equal its byte form and ignore the iterator.
template <>
smdb_bytes smdb_type_instance<std::string>::toCDB_(const std::string& v, const smdb_iterator&) const {
  return toBytes_(v);
}
template <>
bool smdb_type_instance<std::string>::fromCDB_(std::string& v, const smdb_bytes& b, const smdb_iterator&) {
  return fromBytes_(v, b);
}
template <>
smdb_bytes smdb_type_instance<std::string>::toSignal_(const std::string& v, const smdb_iterator&) const {
  return toBytes_(v);
}
template <>
bool smdb_type_instance<std::string>::fromSignal_(std::string& v, const smdb_bytes& b, const smdb_iterator&) {
  return fromBytes_(v, b);
}

namespace test {

// Size and alignment must fit the C++ type, because tables place fields by them.
smdb_type_instance<uint32_t> unsigned_type("integer", 4, 10, "unsigned32", false, 4);
smdb_type_instance<int32_t> signed_type("integer", 4, 10, "integer32", false, 4);
smdb_type_instance<uint16_t> short_type("test_short", 2, 5, nullptr, false, 2);
smdb_type_instance<uint64_t> wide_type("counter64", 8, 10, nullptr, false, 8);
smdb_type_instance<std::string> text_type("text", sizeof(std::string), 20, "test_text", false, alignof(std::string));
smdb_type_instance<double> real_type("test_real", 8, 0, nullptr, true, 8);

}  // namespace test
}  // namespace cairn
