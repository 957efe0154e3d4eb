// The bounded output stream and its manipulators.
#include "duza/system/util/duza_ostringstream.h"

#include <cstdio>
#include <cstring>

namespace duza {

duzaOstringstream oOut;

void duzaOstringstream::clear() {
  length_ = 0;
  buffer_[0] = '\0';
}

void duzaOstringstream::write(const char* text, uint32_t n) {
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

duzaOstringstream& duzaOstringstream::operator<<(const char* text) {
  if (text != nullptr) write(text, uint32_t(std::strlen(text)));
  return *this;
}

duzaOstringstream& duzaOstringstream::operator<<(int value) {
  char digits[16];
  const int n = base_ == 'd' ? std::snprintf(digits, sizeof digits, "%d", value)
                             : std::snprintf(digits, sizeof digits, "%x", unsigned(value));
  write(digits, uint32_t(n));
  return *this;
}

duzaOstringstream& duzaOstringstream::operator<<(unsigned value) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, base_ == 'd' ? "%u" : "%x", value);
  write(digits, uint32_t(n));
  return *this;
}

duzaOstringstream& duzaOstringstream::operator<<(unsigned long value) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%lx", value);
  write(digits, uint32_t(n));
  return *this;
}

duzaOstringstream& duzaOstringstream::operator<<(const void* pointer) {
  return *this << static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer));
}

duzaOstringstream& duzaOstringstream::operator<<(char c) {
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
