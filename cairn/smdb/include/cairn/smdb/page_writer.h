// A page's pieces gathered in a buffer of the writer's own and handed to
// the page's stream as one run when the writer goes (or its buffer fills).
//
// The pages are written in thousands of pieces of a few octets, and each
// insertion into a string stream builds its sentry, asks for padding and
// copies through the stream buffer's block write: an element written as a
// run costs the stream one write. What the writer holds reaches the stream
// only at `flush` or at its end, so nothing else may write to the stream
// while a writer over it holds pieces.
#pragma once

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string_view>

namespace cairn {

class PageWriter {
 public:
  explicit PageWriter(std::ostream& page) : page_(page) {}
  ~PageWriter() { flush(); }
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  PageWriter& operator<<(std::string_view text) {
    if (text.size() > sizeof buffer_ - used_) return spill(text);
    if (!text.empty()) std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
    return *this;
  }
  PageWriter& operator<<(const char* text) { return *this << std::string_view(text); }
  PageWriter& operator<<(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
    return *this;
  }
  // In decimal.
  PageWriter& operator<<(unsigned long long value);
  PageWriter& operator<<(unsigned long value) { return *this << static_cast<unsigned long long>(value); }
  PageWriter& operator<<(unsigned value) { return *this << static_cast<unsigned long long>(value); }
  PageWriter& operator<<(int value);

  // With its "&", '"', "<" and ">" as entities.
  PageWriter& escaped(std::string_view text);
  // ` name="text"` with the text escaped, when there is a text.
  PageWriter& attribute(std::string_view name, const char* text) {
    if (!text) return *this;
    *this << ' ' << name << "=\"";
    return escaped(text) << '"';
  }

  // Hands what the writer holds to the stream.
  void flush() {
    if (used_ == 0) return;
    page_.rdbuf()->sputn(buffer_, std::streamsize(used_));
    used_ = 0;
  }

 private:
  PageWriter& spill(std::string_view text);
  template <class Number>
  PageWriter& number(Number value);

  std::ostream& page_;
  size_t used_ = 0;
  char buffer_[1024];
};

}  // namespace cairn
