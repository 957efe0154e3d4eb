// Test support of the scalar value types: the bytes a holder carries, an
// iterator to pass where the types do not look at it, and value storage of
// any scalar type.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

#include "smdb/cairntype.h"

namespace cairn::test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const smdb_bytes& b) { return Bytes(b.data, b.data + b.length); }

// The scalar types only pass the iterator through.
alignas(16) inline const unsigned char iterator_storage[64] = {};
inline const smdb_iterator& any_iterator = *reinterpret_cast<const smdb_iterator*>(iterator_storage);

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
