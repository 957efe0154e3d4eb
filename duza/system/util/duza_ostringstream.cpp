// The bounded output stream and its manipulators.
#include "duza/system/util/duza_ostringstream.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace duza {

duzaOstringstream oOut;

void duzaOstringstream::clear() {
  length_ = 0;
  dropping_ = false;
  buffer_[0] = '\0';
}

void duzaOstringstream::write(const char* text, uint32_t n) {
  if (dropping_) return;
  constexpr uint32_t kMaxLength = kBufferBytes - 1;
  const uint32_t room = kMaxLength - length_;
  if (n <= room) {
    std::memcpy(buffer_ + length_, text, n);
    length_ += n;
  } else {
    // What fits stays; the marker takes the buffer's last characters, so
    // the reader sees where the text was cut.
    constexpr uint32_t kMarker = sizeof(kTruncated) - 1;
    std::memcpy(buffer_ + length_, text, room);
    std::memcpy(buffer_ + kMaxLength - kMarker, kTruncated, kMarker);
    length_ = kMaxLength;
  }
  buffer_[length_] = '\0';
}

duzaOstringstream& duzaOstringstream::put(const char* text) {
  if (text != nullptr) write(text, uint32_t(std::strlen(text)));
  return *this;
}

namespace {

// Every diagnostic line prints several numbers: to_chars, not the printf
// machinery, converts them.
template <class T>
void write_number(duzaOstringstream& stream, T value, int base) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value, base);
  stream.write(digits, uint32_t(end.ptr - digits));
}

}  // namespace

duzaOstringstream& duzaOstringstream::put(int value) {
  if (base_ == 'd') {
    write_number(*this, value, 10);
  } else {
    write_number(*this, unsigned(value), 16);
  }
  return *this;
}

duzaOstringstream& duzaOstringstream::put(unsigned value) {
  write_number(*this, value, base_ == 'd' ? 10 : 16);
  return *this;
}

duzaOstringstream& duzaOstringstream::put(unsigned long value) {
  write_number(*this, value, 16);
  return *this;
}

duzaOstringstream& duzaOstringstream::put(const void* pointer) {
  return put(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)));
}

duzaOstringstream& duzaOstringstream::put(char c) {
  write(&c, 1);
  return *this;
}

duzaOstringstream& oDec(duzaOstringstream& stream) {
  oOut.setBase('d');
  return stream;
}

duzaOstringstream& oHex(duzaOstringstream& stream) {
  oOut.setBase('h');
  return stream;
}

duzaOstringstream& oEndl(duzaOstringstream& stream) {
  oOut << '\n';
  return stream;
}

}  // namespace duza
