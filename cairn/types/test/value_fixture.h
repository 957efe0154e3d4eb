// Test support for value types: a value of a type object in storage of its
// own, driven only through the type object's interface, and byte images
// written as hexadecimal text.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cairn/smdb/cairntype.h"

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
  template <class T>
  T& as() {
    return *static_cast<T*>(get());
  }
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

// One text of a type whose byte, saved and signal forms are one image: the
// text refused (image null), or accepted with its printed form and that
// image, written as hexadecimal text.
struct FormCase {
  smdb_type* type;
  const char* text;
  const char* printed;
  const char* image;
};

inline void PrintTo(const FormCase& c, std::ostream* os) { *os << c.type->name() << " \"" << c.text << '"'; }

// Parses the text; prints it (as text and for a page); encodes it in the
// three forms and decodes each back to an equal value; reads the printed
// text back to an equal value (but for the empty value, whose empty text no
// reader takes).
inline void expectForms(const FormCase& c) {
  Value v(*c.type, c.text);
  ASSERT_EQ(v.parsed(), c.image != nullptr);
  if (!c.image) return;
  EXPECT_EQ(v.text(), c.printed);
  EXPECT_EQ(v.html(), c.printed);
  const Bytes image = hex(c.image);
  EXPECT_EQ(v.bytes(), image);
  EXPECT_EQ(v.cdb(), image);
  EXPECT_EQ(v.signal(), image);
  Value fromBytes(*c.type), fromCDB(*c.type), fromSignal(*c.type), reparsed(*c.type, v.text());
  EXPECT_TRUE(fromBytes.fromBytes(image));
  EXPECT_TRUE(fromCDB.fromCDB(image));
  EXPECT_TRUE(fromSignal.fromSignal(image));
  EXPECT_TRUE(fromBytes == v && fromCDB == v && fromSignal == v);
  EXPECT_EQ(reparsed.parsed() && reparsed == v, !image.empty());
}

}  // namespace cairn::test
