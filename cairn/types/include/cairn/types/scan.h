// Reading numbers and separators out of operator text the way the standard
// streams read them, without building a stream.
//
// The address and identifier types read their text, and the date-and-time
// type its numbers, as a stream's formatted input does: blanks (the C
// locale's white space) before a number or a separator are skipped, numbers
// are unsigned decimals with an optional "+" and a refused overflow. One
// difference is deliberate: a stream reads "-1" into an unsigned number as
// its largest value, which would make "-0.0.0.1" an address and "1.3.-1" an
// object identifier; here a minus sign is never a number.
//
// A reader works on a source: the characters of a text (text_source) or of
// a stream's buffer (stream_source), so a value class reads a string and a
// stream with the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string_view>

namespace cairn::scan {

// The characters of a text, from its start.
class text_source {
 public:
  explicit text_source(std::string_view text) : text_(text) {}
  // The next character, or -1 at the end.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void bump() { ++pos_; }
  bool atEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The characters of a stream's buffer; the stream's state is the caller's.
class stream_source {
 public:
  explicit stream_source(std::istream& is) : buf_(is.rdbuf()) {}
  int peek() const {
    if (!buf_) return -1;
    const auto c = buf_->sgetc();
    return c == std::char_traits<char>::eof() ? -1 : c;
  }
  void bump() { buf_->sbumpc(); }
  bool atEnd() const { return peek() < 0; }

 private:
  std::streambuf* buf_;
};

inline bool isBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

template <class Source>
void skipBlanks(Source& src) {
  while (isBlank(src.peek())) src.bump();
}

// The next character after blanks, consumed. false at the end.
template <class Source>
bool readChar(Source& src, char& c) {
  skipBlanks(src);
  const int next = src.peek();
  if (next < 0) return false;
  c = static_cast<char>(next);
  src.bump();
  return true;
}

// An unsigned decimal number after blanks: an optional "+", then digits,
// all of them consumed. false when there is no digit, a minus sign stands
// in front, or the number exceeds `max`.
template <class Source>
bool readUnsigned(Source& src, uint32_t& out, uint32_t max = UINT32_MAX) {
  skipBlanks(src);
  if (src.peek() == '+') src.bump();
  auto digit = [&src] { return src.peek() >= '0' && src.peek() <= '9'; };
  if (!digit()) return false;
  uint64_t v = 0;
  bool overflow = false;
  for (; digit(); src.bump()) {
    v = v * 10 + unsigned(src.peek() - '0');
    if (v > max) {
      overflow = true;
      v = max;
    }
  }
  out = uint32_t(v);
  return !overflow;
}

// The value of one hexadecimal digit, or -1.
inline int hexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two characters read as one hexadecimal number, as strtoul reads them in
// base 16 when both must be consumed: two digits, or one digit behind a
// blank or a "+" (a minus sign refused, see above). -1 when they are not.
inline int hexPair(char high, char low) {
  const int l = hexDigit(low);
  if (l < 0) return -1;
  const int h = hexDigit(high);
  if (h >= 0) return h << 4 | l;
  return isBlank(high) || high == '+' ? l : -1;
}

// Four unsigned decimal numbers of at most 255 separated by ".", blanks
// allowed before each number and each dot, into `octets` (unchanged unless
// all four are read). `allowed(v)` may refuse a number, in order.
template <class Source, class Allowed>
bool readDottedQuad(Source& src, unsigned char (&octets)[4], Allowed&& allowed) {
  unsigned char read[4];
  for (int i = 0; i < 4; ++i) {
    uint32_t v;
    if (!readUnsigned(src, v, 255) || !allowed(v)) return false;
    read[i] = static_cast<unsigned char>(v);
    char dot;
    if (i < 3 && !(readChar(src, dot) && dot == '.')) return false;
  }
  for (int i = 0; i < 4; ++i) octets[i] = read[i];
  return true;
}

template <class Source>
bool readDottedQuad(Source& src, unsigned char (&octets)[4]) {
  return readDottedQuad(src, octets, [](uint32_t) { return true; });
}

}  // namespace cairn::scan
