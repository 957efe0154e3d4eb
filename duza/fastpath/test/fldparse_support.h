// What the field parser's tests share: a message in a buffer of its exact
// length plus the two bytes of room, parsed into a record.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "duza/fastpath/fldparse.h"

namespace duza::test {

class ParsedMessage {
 public:
  ParsedMessage(std::string_view text, bool request = true)
      : length_(uint32_t(text.size())), buffer_(new char[text.size() + 2]) {
    std::memcpy(buffer_.get(), text.data(), text.size());
    buffer_[text.size()] = ' ';
    buffer_[text.size() + 1] = ' ';
    fldparse_init();
    end_ = parseFields(buffer_.get(), length_, x, request ? reqDispatchTable : respDispatchTable);
  }

  static std::string text(const Delineation& d) { return d.start ? std::string(d.start, d.length) : "<absent>"; }
  const char* data() const { return buffer_.get(); }
  uint32_t length() const { return length_; }
  const char* end() const { return end_; }

  Extraction x{};

 private:
  uint32_t length_;
  std::unique_ptr<char[]> buffer_;
  const char* end_ = nullptr;
};

}  // namespace duza::test
