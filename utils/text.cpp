// Text helpers.

#include "utils/text.h"

#include <cstdarg>
#include <cstring>

#include "loadmod/heap/heap.h"
#include "utils/fmt.h"

namespace utils {

// Converts addresses, numbers, escapes and formatted output to or from C strings. The address
// parser stores its result only after the whole text has passed, and charToIpAddr relies on that
// to keep its preset error value. The formatted calls end in vsnrprintf, whose count of bytes left
// lets TextAppender go on where the last piece stopped.
bool charToIpAddrChecked(const char* text, uint32_t* address) {
  if (!text) return false;
  uint32_t result = 0;
  int dots = 0;
  const char* p = text;
  for (;;) {
    if (*p < '0' || *p > '9') return false;
    uint32_t number = 0;
    while (*p >= '0' && *p <= '9') {
      number = number * 10 + uint32_t(*p++ - '0');
      // Checked after each digit, so number never exceeds 255 * 10 + 9 = 2559 and cannot overflow,
      // however long the text.
      if (number > 255) return false;
    }
    result = result << 8 | number;
    if (*p != '.') break;
    ++dots;
    ++p;
  }
  if (*p != '\0' || dots != 3) return false;
  *address = result;
  return true;
}

uint32_t charToIpAddr(const char* text) {
  uint32_t address = 0xFFFFFFFF;
  charToIpAddrChecked(text, &address);
  return address;
}

const char* ipAddrToChar(uint32_t address) {
  static char text[16];
  utils::sprintf(text, "%d.%d.%d.%d", int(address >> 24), int(address >> 16 & 0xFF), int(address >> 8 & 0xFF),
                 int(address & 0xFF));
  return text;
}

void double_to_str(double value, char* out) {
  char text[21];
  if (value > 4294967295.0) {
    // 2^64 and beyond do not convert; they print as the largest value.
    uint64_t n = value < 18446744073709551616.0 ? uint64_t(value) : UINT64_MAX;
    char* p = text + sizeof text - 1;
    *p = '\0';
    do *--p = char('0' + n % 10);
    while (n /= 10);
    // The digits were written backwards from the end and now move to the front with their
    // terminator. Both ranges lie in the same array and can overlap, which memcpy does not allow.
    std::memmove(text, p, size_t(text + sizeof text - p));
  } else {
    uint32_t n = value > 0 ? uint32_t(value) : 0;  // NaN and negatives as 0
    if (utils::snprintf(text, 15, "%u", n) < 0) text[0] = '\0';
  }
  std::strcpy(out, text);
}

size_t strlcpy(char* dst, const char* src, size_t size) {
  size_t length = std::strlen(src);
  if (size) {
    size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  }
  return length;
}

size_t strlcat(char* dst, const char* src, size_t size) {
  // The search stops at size, so a dst without a terminator is not read past its end; it then
  // counts as full and stays unchanged.
  size_t used = strnlen(dst, size);
  if (used == size) return size + std::strlen(src);
  return used + strlcpy(dst + used, src, size - used);
}

char* strdup(const char* text) {
  size_t n = std::strlen(text) + 1;
  // The copy comes from the loadmod heap and belongs to the caller; the result is null when there
  // is no memory.
  auto* copy = static_cast<char*>(loadmod::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

int getEscapedChar(int c) {
  switch (c) {
    case '0': return 0;
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return c;  // the backslash among them
  }
}

// Works in place: an escape turns two characters into one, so out never overtakes in.
int translateEscapeSequences(char* text) {
  if (!text) return 1;
  char* out = text;
  for (const char* in = text; *in; ++in) {
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    if (!*++in) break;  // a backslash at the very end
    *out++ = char(getEscapedChar(static_cast<unsigned char>(*in)));
  }
  *out = '\0';
  return 1;
}

int snrprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int left = vsnrprintf(buffer, size, format, args);
  va_end(args);
  return left;
}

int vsnrprintf(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  int length = utils::vsnprintf(buffer, size, format, args);
  return length < 0 ? 0 : int(size - size_t(length));
}

void TextAppender::add(const char* format, ...) {
  if (left_ == 0) return;
  va_list args;
  va_start(args, format);
  // With size_ and left_ at 10, adding "abc" leaves 7, so the next piece starts at buffer_ + 3,
  // over the old terminator.
  left_ = size_t(vsnrprintf(buffer_ + (size_ - left_), left_, format, args));
  va_end(args);
}

}  // namespace utils
