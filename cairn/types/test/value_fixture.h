// Test support for value types: a value of a type object in storage of its
// own, driven only through the type object's interface, and byte images
// written as hexadecimal text.
#pragma once

#include <cctype>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "smdb/cairntype.h"

namespace cairn::test {

using Bytes = std::vector<unsigned char>;

// "0A 01 ff" -> {0x0A, 0x01, 0xFF}; blanks are ignored.
inline Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline Bytes bytesOf(const smdb_bytes& b) { return Bytes(b.data, b.data + b.length); }

inline smdb_bytes holder(const Bytes& b) { return smdb_bytes(b.data(), int(b.size()), false); }

// The types of this library only pass the iterator through.
alignas(16) inline const unsigned char iterator_storage[64] = {};
inline const smdb_iterator& any_iterator = *reinterpret_cast<const smdb_iterator*>(iterator_storage);

class Value {
 public:
  explicit Value(smdb_type& type)
      : type_(type), storage_(new Storage[(type.size() + sizeof(Storage) - 1) / sizeof(Storage)]) {
    type_.construct_value(get());
  }
  Value(smdb_type& type, const std::string& text) : Value(type) { parsed_ = type_.fromString(get(), text); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { type_.destroy_value(get()); }

  void* get() { return storage_.get(); }
  const void* get() const { return storage_.get(); }
  // Whether the text given to the constructor was accepted.
  bool parsed() const { return parsed_; }

  bool parse(const std::string& text) { return type_.fromString(get(), text); }
  std::string text() const { return type_.toString(get(), nullptr); }
  std::string html() const { return type_.toHtmlString(get(), nullptr); }
  Bytes bytes() const { return bytesOf(type_.toBytes(get())); }
  bool fromBytes(const Bytes& b) { return type_.fromBytes(get(), holder(b)); }
  Bytes cdb() const { return bytesOf(type_.toCDB(get(), any_iterator)); }
  bool fromCDB(const Bytes& b) { return type_.fromCDB(get(), holder(b), any_iterator); }
  Bytes signal() const { return bytesOf(type_.toSignal(get(), any_iterator)); }
  bool fromSignal(const Bytes& b) { return type_.fromSignal(get(), holder(b), any_iterator); }

  bool operator==(const Value& other) const { return type_.equal(get(), other.get()); }
  bool operator<(const Value& other) const { return type_.less(get(), other.get()); }

 private:
  struct alignas(std::max_align_t) Storage {
    unsigned char b[alignof(std::max_align_t)];
  };

  smdb_type& type_;
  std::unique_ptr<Storage[]> storage_;
  bool parsed_ = false;
};

}  // namespace cairn::test
