// The bounded output stream and its manipulators.
#include "duza/system/util/duza_ostringstream.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ose/ose.h"
#include "utils/dbg.h"

namespace duza {

duzaOstringstream oOut;
bool duzaOstringstream::s_checked = true;

namespace {

constexpr uint32_t kLastByte = duzaOstringstream::kBufferBytes - 1;
constexpr uint32_t kMarkerBytes = sizeof(duzaOstringstream::kTruncated) - 1;
constexpr const char kInsertion[] = "duzaOstringstream::operator<<";

// Numbers are what every diagnostic line prints: to_chars, not the printf
// machinery, converts them (the text is the same as printf's).
template <class T>
void write_number(duzaOstringstream& stream, T value, int base) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value, base);
  stream.write(digits, uint32_t(end.ptr - digits));
}

// "%0<width>x" of `value`.
void write_hex_padded(duzaOstringstream& stream, uint32_t value, int width) {
  char digits[16];
  char* const end = std::to_chars(digits + 8, digits + sizeof digits, value, 16).ptr;
  char* start = digits + 8;
  while (end - start < width) *--start = '0';
  stream.write(start, uint32_t(end - start));
}

}  // namespace

duzaOstringstream::duzaOstringstream() {
  std::memset(buffer_, 'U', sizeof buffer_);
  clear();
}

void duzaOstringstream::clear() {
  length_ = 0;
  dropping_ = false;
  buffer_[0] = '\0';
}

void duzaOstringstream::fail(const char* operation, const char* reason) {
  utils::dbgprintf("%%Error: duzaOstringstream: (%s): %s", operation, reason);
  ose::stop(ose::current_process());
}

bool duzaOstringstream::sound(const char* operation) {
  if (!s_checked) return true;
  if (length_ > kBufferBytes) {
    fail(operation, "m_buf_p out of range");
    return false;
  }
  return true;
}

void duzaOstringstream::handleSnprintfResult(int32_t written, int32_t available) {
  if (written >= 0 && written < available) {
    if (s_checked && uint64_t(length_) + uint32_t(written) > kBufferBytes) {
      fail("duzaOstringstream::handleSnprintfResult", "m_buf_p out of range");
      return;
    }
    length_ += uint32_t(written);
  } else {
    // The marker takes the buffer's last characters, so the reader sees
    // where the text was cut.
    std::memcpy(buffer_ + kLastByte - kMarkerBytes, kTruncated, kMarkerBytes);
    length_ = kLastByte;
  }
  buffer_[length_] = '\0';
  buffer_[kLastByte] = '\0';
}

void duzaOstringstream::write(const char* text, uint32_t n) {
  if (dropping_) return;
  if (length_ > kBufferBytes) {
    if (s_checked) fail(kInsertion, "m_buf_p out of range");
    return;
  }
  const uint32_t room = available();
  // What fits of a text that does not is written all the same, as the
  // formatter writes it, and the marker then ends it.
  const uint32_t fits = n < room ? n : (room == 0 ? 0 : room - 1);
  std::memcpy(buffer_ + length_, text, fits);
  handleSnprintfResult(n < room ? int32_t(n) : -1, int32_t(room));
}

duzaOstringstream& duzaOstringstream::form(const char* format, ...) {
  if (dropping_ || !sound("duzaOstringstream::form")) return *this;
  const uint32_t room = available();
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer_ + length_, room, format, args);
  va_end(args);
  handleSnprintfResult(written, int32_t(room));
  return *this;
}

void duzaOstringstream::endLine() {
  if (!dropping_ && sound("oEndl")) write("\n", 1);
}

duzaOstringstream& duzaOstringstream::put(const char* text) {
  if (!sound(kInsertion)) return *this;
  if (text == nullptr) {
    if (s_checked) fail(kInsertion, "const char *a is NULL");
    return *this;
  }
  write(text, uint32_t(std::strlen(text)));
  return *this;
}

duzaOstringstream& duzaOstringstream::put(const unsigned char* pointer) {
  if (!sound(kInsertion)) return *this;
  if (pointer == nullptr && s_checked) {
    fail(kInsertion, "const unsigned char *a is NULL");
    return *this;
  }
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%p", static_cast<const void*>(pointer));
  write(text, uint32_t(n));
  return *this;
}

duzaOstringstream& duzaOstringstream::put(char c) {
  if (sound(kInsertion)) write(&c, 1);
  return *this;
}

duzaOstringstream& duzaOstringstream::put(int value) {
  if (!sound(kInsertion)) return *this;
  if (base_ == 'd') {
    write_number(*this, value, 10);
  } else {
    write_number(*this, unsigned(value), 16);
  }
  return *this;
}

duzaOstringstream& duzaOstringstream::put(unsigned value) {
  if (sound(kInsertion)) write_number(*this, value, base_ == 'd' ? 10 : 16);
  return *this;
}

duzaOstringstream& duzaOstringstream::put(long value) {
  if (!sound(kInsertion)) return *this;
  if (base_ == 'd') {
    write_number(*this, value, 10);
  } else {
    write_number(*this, static_cast<unsigned long>(value), 16);
  }
  return *this;
}

duzaOstringstream& duzaOstringstream::put(unsigned long value) {
  if (sound(kInsertion)) write_number(*this, value, 16);
  return *this;
}

duzaOstringstream& duzaOstringstream::put(unsigned long long value) {
  if (!sound(kInsertion)) return *this;
  if (base_ == 'd' && value < 0x80000000ull) {
    write_number(*this, unsigned(value), 10);
    return *this;
  }
  if (base_ == 'd') write("0x", 2);
  write_hex_padded(*this, uint32_t(value >> 32), 2);
  write_hex_padded(*this, uint32_t(value), 8);
  return *this;
}

duzaOstringstream& duzaOstringstream::put(double value) {
  if (!sound(kInsertion)) return *this;
  const uint32_t room = available();
  handleSnprintfResult(std::snprintf(buffer_ + length_, room, "%f", value), int32_t(room));
  return *this;
}

duzaOstringstream& duzaOstringstream::put(const void* pointer) {
  if (sound(kInsertion)) write_number(*this, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)), 16);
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
  oOut.endLine();
  return stream;
}

}  // namespace duza
