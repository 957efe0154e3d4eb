// Text helpers: IPv4 addresses, large numbers, bounded copies, escapes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace utils {

// The IPv4 address (first number in the most significant byte) of a dotted
// quad of decimal numbers 0-255, leading zeros allowed, nothing before or
// after it. 0xFFFFFFFF for any malformed text, and for a null one.
// "255.255.255.255" gives the same value: callers for whom that address is
// valid use charToIpAddrChecked.
uint32_t charToIpAddr(const char* text);

// As charToIpAddr, but tells a malformed text from 255.255.255.255: true with
// the address in *address, or false (and *address untouched).
bool charToIpAddrChecked(const char* text, uint32_t* address);

// The address as "a.b.c.d" in a static buffer of the module, overwritten by
// the next call: the caller copies it before another call.
const char* ipAddrToChar(uint32_t address);

// Writes the integer part of a non-negative value in decimal into `out` (at
// least 21 bytes). A negative value or NaN writes 0; a value beyond 64 bits
// writes 18446744073709551615.
void double_to_str(double value, char* out);

// As the BSD functions: copy or append within `size` bytes in all, always
// terminated when size > 0; the length of the text they tried to create.
size_t strlcpy(char* dst, const char* src, size_t size);
size_t strlcat(char* dst, const char* src, size_t size);

// A copy of `text` on the module heap, or null when the heap is exhausted.
char* strdup(const char* text);

// What a backslash followed by `c` stands for: 0 (NUL), \\, a, b, f, n, r, t,
// v as in C; any other character stands for itself.
int getEscapedChar(int c);

// Replaces each backslash and the character after it by what they stand for,
// in place (a backslash at the very end is dropped). An escaped 0 writes a
// NUL, which ends the text. Null is left alone. Returns 1.
int translateEscapeSequences(char* text);

// Formats as utils::vsnprintf into `size` bytes and returns the space left:
// size minus the formatted length, or 0 when size is 0 or the text did not
// fit.
int snrprintf(char* buffer, size_t size, const char* format, ...);
int vsnrprintf(char* buffer, size_t size, const char* format, va_list args);

// A report written piece after piece into one buffer: each piece goes where
// the previous one ended, as with successive snrprintf calls, so once a piece
// does not fit (it is cut, the text terminated) nothing more is written. A
// null buffer or size 0 takes nothing.
class TextAppender {
 public:
  TextAppender(char* buffer, size_t size) : buffer_(buffer), size_(buffer ? size : 0), left_(size_) {}

  void add(const char* format, ...);

  // The space left; 0 once a piece did not fit.
  size_t left() const { return left_; }

 private:
  char* buffer_;
  size_t size_;
  size_t left_;
};

}  // namespace utils
