// Test support of the value types: a value held in raw storage as a row
// holds it, its encoded bytes as a string, and the iterator that the types'
// encodings only pass through.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "smdb/cairntype.h"

namespace cairn::test {

// A value of `type` in storage of its own, constructed and destroyed by the
// type object.
class Held {
 public:
  explicit Held(smdb_type& type) : type_(type) {
    EXPECT_LE(type.size(), sizeof storage_);
    type_.construct_value(storage_);
  }
  // A value parsed from `text`, which must be valid.
  Held(smdb_type& type, const std::string& text) : Held(type) { EXPECT_TRUE(type_.fromString(storage_, text)) << text; }
  ~Held() { type_.destroy_value(storage_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  void* get() { return storage_; }
  const void* get() const { return storage_; }
  std::string text() const { return type_.toString(storage_, nullptr); }

 private:
  smdb_type& type_;
  alignas(16) unsigned char storage_[64];
};

inline std::string bytes_of(const smdb_bytes& b) {
  return b.length ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
}

// The types under test never look at the iterator they are given.
inline const smdb_iterator& any_iterator() {
  alignas(16) static const unsigned char storage[64] = {};
  return *reinterpret_cast<const smdb_iterator*>(storage);
}

}  // namespace cairn::test
