// Test support of the scalar value types: the bytes a holder carries, an
// iterator to pass where the types do not look at it, value storage of any
// scalar type, and a test body run in a kernel, where the module heap of
// the encodings that are owned copies is.
#pragma once

#include <gtest/gtest.h>

#include <cassert>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ose/test_kernel.h"
#include "smdb/cairntype.h"

namespace cairn::test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const smdb_bytes& b) { return Bytes(b.data, b.data + b.length); }

// The scalar types only pass the iterator through.
alignas(16) inline const unsigned char iterator_storage[64] = {};
inline const smdb_iterator& any_iterator = *reinterpret_cast<const smdb_iterator*>(iterator_storage);

// Runs `body` as a process of a fresh kernel on the virtual clock.
inline void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

// Storage of one value of `type`, constructed and destroyed by it.
class Value {
 public:
  explicit Value(smdb_type& type) : type_(type) {
    assert(type.size() <= sizeof storage_);
    type_.construct_value(storage_);
  }
  ~Value() { type_.destroy_value(storage_); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  void* get() { return storage_; }
  const void* get() const { return storage_; }
  template <class T>
  T& as() {
    return *reinterpret_cast<T*>(storage_);
  }

  bool parse(const std::string& text) { return type_.fromString(storage_, text); }
  std::string text() const { return type_.toString(storage_, nullptr); }
  Bytes bytes() const { return bytes_of(type_.toBytes(storage_)); }
  Bytes cdb() const { return bytes_of(type_.toCDB(storage_, any_iterator)); }
  Bytes signal() const { return bytes_of(type_.toSignal(storage_, any_iterator)); }

 private:
  smdb_type& type_;
  alignas(16) unsigned char storage_[512];
};

}  // namespace cairn::test
