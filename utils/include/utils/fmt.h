// Formatted output and input of the system: its own printf-style formatter
// and scanf-style scanner. Every message, name, key and log line goes through
// them, and they differ from the C library's on purpose, so the system never
// calls the C library's printf or scanf family for its own text:
//
// - Integers are 32-bit only: 'l' changes nothing, there is no 64-bit
//   conversion ("%lld" prints "ld"); 'h' keeps the low 16 bits of o, u, x, X
//   and p but does not truncate d and i.
// - %A prints an IPv4 socket address (byte 1 the family, 2; bytes 4-7 the
//   address) as a dotted quad, any other address as the empty text.
// - snprintf gives -1 when the text does not fit, not the length it needed.
// - Precision 0 with the value 0 prints nothing at all, whatever the width.
// - Floating point rounds half up on at most 16 significant digits, and
//   prints "NaN", "-NaN", "Inf", "-Inf".
// - An unknown conversion character prints itself and takes no argument.
// - %n takes its argument but stores nothing, in both directions: a format
//   that came from outside must never be able to write memory.
//
// Both engines keep all their state on the caller's stack and allocate
// nothing, so they may be called from any process at any time.
//
// There is deliberately no __attribute__((format(printf, ...))) on the
// variadic functions: the compiler's checker knows the C library's rules, not
// these, and -Wall would reject correct calls (%A takes a socket address, not
// a double; 'l' takes an int, 'L' a double) while asking for wrong ones.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace utils {

// ---------------------------------------------------------------------------
// Output

// An output sink receives each piece of output in order: `length` bytes at
// `data` (not terminated). It returns 0 to go on, or a negative number to stop
// the formatting. A last call with data null and length 0 ends the output.
using FmtSink = int (*)(void* context, const char* data, uint32_t length);

// The context of the buffer sink: where the next byte goes, and how many bytes
// may still be written there, the terminating NUL included.
struct FmtBuffer {
  char* pos;
  uint32_t space;
};
inline constexpr uint32_t kFmtUnbounded = 0xFFFFFFFF;  // space of a buffer without limit

// The buffer sink (context: FmtBuffer). Copies what fits while more than one
// byte of space is left; the buffer is always left terminated.
//   0  : the piece was copied whole (the final call: the NUL was written)
//   -1 : the piece did not fit: as much as fitted was copied, then a NUL
//        (the final call: there was no space at all, nothing was written)
int fmt_buffer_sink(void* context, const char* data, uint32_t length);

// The output engine: formats `format` with `args` into `sink`.
//   >=0 : the number of characters produced (the final call included)
//   -1  : the sink returned a negative number; nothing was sent after that
// A format that ends inside a conversion directive ends the output there.
int _vsOutFmt(FmtSink sink, void* context, const char* format, va_list args);

// Formats into `buffer`, which must be large enough, and terminates it.
// Returns the number of characters written, the NUL not counted.
int sprintf(char* buffer, const char* format, ...);
int vsprintf(char* buffer, const char* format, va_list args);

// Formats into the `size` bytes at `buffer`.
//   >=0 : the text fitted; the number of characters, the NUL not counted
//   -1  : size is 0 (nothing is touched), or the text did not fit: at most
//         size - 1 characters of it were written, then a NUL
int snprintf(char* buffer, size_t size, const char* format, ...);
int vsnprintf(char* buffer, size_t size, const char* format, va_list args);

// Formats onto the calling process's descriptor `fd` (ose/files.h), as a
// shell command prints to its standard output (1) or error (2): a text of up
// to 1 KB in one write, a longer one in order in 1 KB writes; a short write goes
// on with the rest.
//   >=0 : the number of characters written
//   -1  : a write failed or took nothing; nothing was written after it
int fdprintf(int fd, const char* format, ...);

// ---------------------------------------------------------------------------
// Input

// An input source: peek gives the next character as 0-255, or -1 at the end;
// get gives the same and moves past it; unget steps back over `c`, the
// character that get gave last.
using FmtPeek = int (*)(void* context);
using FmtGet = int (*)(void* context);
using FmtUnget = void (*)(void* context, int c);

// The context of the text source: a NUL-terminated text and the index of its
// next character.
struct FmtText {
  const char* text;
  uint32_t index;
};

// The text source (context: FmtText). get does not move past the NUL. unget
// asserts that `c` is 0-255, that the index is above 0 and that the character
// before the index is `c`: a breach stops the process.
int fmt_text_peek(void* context);
int fmt_text_get(void* context);
void fmt_text_unget(void* context, int c);

// The input engine: scans the source by `format`, storing through the
// pointers in `args`.
//   >=0 : the number of conversions assigned (the scan ends at the first input
//         that does not match)
//   -1  : a c, s or [ conversion found the input at its end before anything
//         was assigned
int _vsInFmt(FmtPeek peek, FmtGet get, FmtUnget unget, void* context, const char* format, va_list args);

// Scans `text` by `format`; results as _vsInFmt.
int sscanf(const char* text, const char* format, ...);

}  // namespace utils
