// Test support of the core: value types of the tests' own, template types
// over plain numbers (under the names the range kinds look up) and a text
// type whose values own heap memory, so that the sanitizers see every
// construct and destroy of a row; and a test body run in a kernel, where the
// module heap of rows and shared bytes is.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ose/test_kernel.h"

#include "types/smdb_type_instance.h"

namespace cairn {

// The text type's encodings (smdb_testing.cpp).
template <>
smdb_bytes smdb_type_instance<std::string>::toBytes_(const std::string& v) const;
template <>
bool smdb_type_instance<std::string>::fromBytes_(std::string& v, const smdb_bytes& b);
template <>
smdb_bytes smdb_type_instance<std::string>::toCDB_(const std::string& v, const smdb_iterator&) const;
template <>
bool smdb_type_instance<std::string>::fromCDB_(std::string& v, const smdb_bytes& b, const smdb_iterator&);
template <>
smdb_bytes smdb_type_instance<std::string>::toSignal_(const std::string& v, const smdb_iterator&) const;
template <>
bool smdb_type_instance<std::string>::fromSignal_(std::string& v, const smdb_bytes& b, const smdb_iterator&);

namespace test {

extern smdb_type_instance<uint32_t> unsigned_type;   // "unsigned32"
extern smdb_type_instance<int32_t> signed_type;      // "integer32"
extern smdb_type_instance<uint16_t> short_type;      // "test_short": size and align 2
extern smdb_type_instance<uint64_t> wide_type;       // "counter64": align 8
extern smdb_type_instance<std::string> text_type;    // "test_text"
extern smdb_type_instance<double> real_type;          // "test_real", chartable

// Runs `body` as a process of a fresh kernel on the virtual clock.
inline void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

}  // namespace test
}  // namespace cairn
