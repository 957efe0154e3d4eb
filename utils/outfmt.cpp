// The output engine and the string functions over it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "utils/fmt.h"

#include "ose/files.h"

namespace utils {
namespace {

// One conversion directive: '%', flags, width, precision, length
// modifier, conversion character.
struct Conversion {
  bool left = false;   // '-': pad behind
  bool plus = false;   // '+': a sign also for positive numbers
  bool space = false;  // ' ': a space in place of a positive sign
  bool alt = false;    // '#': alternate form
  bool zero = false;   // '0': pad numbers with zeros
  uint32_t width = 0;
  int precision = -1;  // -1: absent
  char length = 0;     // 'h', 'l', 'L' or none
  char conv = 0;
};

// The buffer sink's work (fmt_buffer_sink), where the engine can put it in
// place of a call per piece.
inline int copy_into(void* context, const char* data, uint32_t length) {
  FmtBuffer& buffer = *static_cast<FmtBuffer*>(context);
  if (data == nullptr) {
    if (buffer.space == 0) return -1;
    *buffer.pos = '\0';
    return 0;
  }
  uint32_t room = buffer.space > 0 ? buffer.space - 1 : 0;  // one byte stays for the NUL
  uint32_t copied = length < room ? length : room;
  std::memcpy(buffer.pos, data, copied);
  buffer.pos += copied;
  buffer.space -= copied;
  if (copied == length) return 0;
  if (buffer.space > 0) *buffer.pos = '\0';  // a buffer without space is not touched
  return -1;
}

// Forwards the output to the sink, counting it. Once the sink has refused a
// piece, nothing more is sent.
class Output {
 public:
  Output(FmtSink sink, void* context) : sink_(sink), context_(context) {}

  void put(const char* data, uint32_t length) {
    if (failed_ || length == 0) return;
    if (send(data, length) < 0) {
      failed_ = true;
      return;
    }
    count_ += length;
  }

  // Puts `n` copies of ' ' or '0', in pieces of a constant run.
  void repeat(char c, uint32_t n) {
    static constexpr char kSpaces[] = "                                ";
    static constexpr char kZeros[] = "00000000000000000000000000000000";
    constexpr uint32_t kRun = sizeof kSpaces - 1;
    const char* run = c == ' ' ? kSpaces : kZeros;
    while (n > 0 && !failed_) {
      uint32_t piece = n < kRun ? n : kRun;
      put(run, piece);
      n -= piece;
    }
  }

  // Ends the output with the sink's final call; the count, or -1 when the
  // sink refused anything.
  int finish() {
    if (!failed_ && send(nullptr, 0) < 0) failed_ = true;
    return failed_ ? -1 : static_cast<int>(count_);
  }

  bool failed() const { return failed_; }

 private:
  // The string functions' buffer sink's few instructions stand here in
  // place of a call per piece.
  int send(const char* data, uint32_t length) {
    return sink_ == fmt_buffer_sink ? copy_into(context_, data, length) : sink_(context_, data, length);
  }

  FmtSink sink_;
  void* context_;
  uint32_t count_ = 0;
  bool failed_ = false;
};

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Parsing a conversion directive

bool takeFlag(char f, Conversion& c) {
  switch (f) {
    case '-': c.left = true; return true;
    case '+': c.plus = true; return true;
    case ' ': c.space = true; return true;
    case '#': c.alt = true; return true;
    case '0': c.zero = true; return true;
    default: return false;
  }
}

// Reads the decimal digits at `p` into `value`, which grows only while it is
// below 3275: it stays at most 32749 and further digits are skipped. Returns
// the position after the digits.
const char* readCount(const char* p, uint32_t& value) {
  value = 0;
  for (; isDigit(*p); ++p) {
    if (value < 3275) value = value * 10 + static_cast<uint32_t>(*p - '0');
  }
  return p;
}

// Reads flags, width, precision and length modifier after a '%', taking the
// int arguments of '*'. Returns the position of the conversion character
// (the terminating NUL when the format ends first).
const char* parseConversion(const char* p, Conversion& c, va_list& args) {
  while (takeFlag(*p, c)) ++p;
  if (*p == '*') {
    int width = va_arg(args, int);
    if (width < 0) c.left = true;
    c.width = width < 0 ? 0u - static_cast<uint32_t>(width) : static_cast<uint32_t>(width);
    ++p;
  } else {
    p = readCount(p, c.width);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      int precision = va_arg(args, int);
      c.precision = precision < 0 ? 0 : precision;
      ++p;
    } else {
      uint32_t precision;
      p = readCount(p, precision);
      c.precision = static_cast<int>(precision);
    }
  }
  if (*p == 'h' || *p == 'l' || *p == 'L') c.length = *p++;
  return p;
}

// ---------------------------------------------------------------------------
// Fields

// How a field of `length` characters is padded to the width: spaces in front,
// or spaces behind when left-justified, or zeros between the sign or prefix
// and the digits when `zeroFill` and not left-justified.
struct Padding {
  uint32_t spacesBefore = 0;
  uint32_t zeros = 0;
  uint32_t spacesAfter = 0;
};

Padding padding(const Conversion& c, uint32_t length, bool zeroFill) {
  Padding pad;
  uint32_t fill = c.width > length ? c.width - length : 0;
  if (c.left) {
    pad.spacesAfter = fill;
  } else if (zeroFill) {
    pad.zeros = fill;
  } else {
    pad.spacesBefore = fill;
  }
  return pad;
}

// The sign of a number by its flags; 0 for none.
char signOf(bool negative, const Conversion& c) {
  if (negative) return '-';
  if (c.plus) return '+';
  return c.space ? ' ' : 0;
}

// A text field: `length` characters of `text`, padded with spaces.
void putText(Output& out, const Conversion& c, const char* text, uint32_t length) {
  Padding pad = padding(c, length, false);
  out.repeat(' ', pad.spacesBefore);
  out.put(text, length);
  out.repeat(' ', pad.spacesAfter);
}

// The length of `text` cut to the precision, reading no further than that.
uint32_t cutLength(const Conversion& c, const char* text) {
  size_t length = c.precision >= 0 ? strnlen(text, static_cast<size_t>(c.precision)) : strlen(text);
  return static_cast<uint32_t>(length);
}

// Writes the digits of `value` in the base `Base` so that they end just
// before `end`; returns where they begin. A base known here makes each digit
// a shift or a multiplication, where a base in a variable costs a 64-bit
// division per digit (most of a trace line's formatting).
template <unsigned Base>
char* digitsIn(uint64_t value, const char* alphabet, char* end) {
  do {
    *--end = alphabet[value % Base];
    value /= Base;
  } while (value != 0);
  return end;
}

// The same in `base` (8, 10 or 16).
char* toDigits(uint64_t value, unsigned base, const char* alphabet, char* end) {
  switch (base) {
    case 16: return digitsIn<16>(value, alphabet, end);
    case 8: return digitsIn<8>(value, alphabet, end);
    default: return digitsIn<10>(value, alphabet, end);
  }
}

// An integer field: sign or prefix, zeros up to the precision, the digits of
// `magnitude`. Precision 0 with the value 0 produces nothing at all.
void putInteger(Output& out, const Conversion& c, uint64_t magnitude, char sign, unsigned base) {
  if (c.precision == 0 && magnitude == 0) return;
  char buffer[48];  // the digits, and room before them for a prefix and zeros
  char* end = buffer + sizeof buffer;
  char* digits = toDigits(magnitude, base, c.conv == 'X' ? kUpperDigits : kLowerDigits, end);
  uint32_t count = static_cast<uint32_t>(end - digits);
  uint32_t precision = c.precision > 0 ? static_cast<uint32_t>(c.precision) : 0;
  uint32_t precisionZeros = precision > count ? precision - count : 0;

  char prefix[2];
  uint32_t prefixLength = 0;
  if (sign) prefix[prefixLength++] = sign;
  if (c.alt && c.conv == 'o' && precisionZeros == 0 && magnitude != 0) prefix[prefixLength++] = '0';
  if (c.alt && (c.conv == 'x' || c.conv == 'X') && magnitude != 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = c.conv;
  }

  Padding pad = padding(c, prefixLength + precisionZeros + count, c.zero && c.precision < 0);
  out.repeat(' ', pad.spacesBefore);
  const uint32_t zeros = pad.zeros + precisionZeros;
  if (prefixLength + zeros <= static_cast<uint32_t>(digits - buffer)) {
    // Prefix, zeros and digits as one piece.
    char* begin = digits - zeros;
    std::memset(begin, '0', zeros);
    begin -= prefixLength;
    std::memcpy(begin, prefix, prefixLength);
    out.put(begin, static_cast<uint32_t>(end - begin));
  } else {
    out.put(prefix, prefixLength);
    out.repeat('0', zeros);
    out.put(digits, count);
  }
  out.repeat(' ', pad.spacesAfter);
}

// The text of %A: the dotted quad of an IPv4 socket address (family byte 1,
// address bytes 4-7), the empty text for any other address or none. Written
// so that it ends just before `end`; returns where it begins.
char* socketAddressText(const void* address, char* end) {
  const auto* bytes = static_cast<const uint8_t*>(address);
  if (bytes == nullptr || bytes[1] != 2) return end;
  for (int i = 7; i >= 4; --i) {
    end = toDigits(bytes[i], 10, kLowerDigits, end);
    if (i > 4) *--end = '.';
  }
  return end;
}

// ---------------------------------------------------------------------------
// Floating point

// The value as decimal digits: digit[0] stands at the place 10^exponent,
// digit[i] at 10^(exponent - i); every place beyond `count` holds a zero.
struct Decimal {
  char digit[17];  // at most 17 digits are ever produced from a value
  int count = 0;
  int exponent = 0;
};

// One rung of the ladder of powers of ten that scales a value into [1, 10).
struct Rung {
  double bound;
  double factor;
  int power;
};
constexpr Rung kDownLadder[] = {{1e64, 1e64, 64}, {1e32, 1e32, 32}, {1e16, 1e16, 16},
                                {1e8, 1e8, 8},    {1e4, 1e4, 4},    {10, 10, 1}};
constexpr Rung kUpLadder[] = {{1e-63, 1e64, 64}, {1e-31, 1e32, 32}, {1e-15, 1e16, 16},
                              {1e-7, 1e8, 8},    {1e-3, 1e4, 4},    {1, 10, 1}};

// Scales a finite magnitude into [1, 10) (zero stays zero) and returns its
// decimal exponent. The printed digits come from the scaled value, so the
// ladder, and with it the roundings the value goes through, is fixed.
int scaleToUnit(double& v) {
  int exponent = 0;
  if (v >= 10) {
    for (const Rung& r : kDownLadder) {
      for (; v >= r.bound; exponent += r.power) v /= r.factor;
    }
  } else if (v > 0 && v < 1) {
    for (const Rung& r : kUpLadder) {
      for (; v < r.bound; exponent -= r.power) v *= r.factor;
    }
    if (v >= 10) {
      v /= 10;
      ++exponent;
    }
  }
  return exponent;
}

// Raises the last digit, carrying through '9's. A carry out of the first
// digit leaves "1" followed by zeros, one place higher.
void roundUp(Decimal& d) {
  for (int i = d.count - 1; i >= 0; --i) {
    if (d.digit[i] != '9') {
      ++d.digit[i];
      return;
    }
    d.digit[i] = '0';
  }
  d.digit[0] = '1';
  if (d.count == 0) d.count = 1;
  ++d.exponent;
}

// The digits of the scaled value `v` for `wanted` places from 10^exponent
// down, at most `cap` of them produced from the value, rounded half up on what
// is left after the last one produced. Fewer than no places wanted: the value
// lies below half a unit of the last place, so nothing is produced or rounded.
Decimal decimalDigits(double v, int exponent, int64_t wanted, int cap) {
  Decimal d;
  d.exponent = exponent;
  int64_t produce = wanted < cap ? wanted : cap;
  for (; d.count < produce; ++d.count) {
    int digit = static_cast<int>(v);
    d.digit[d.count] = static_cast<char>('0' + digit);
    v = (v - digit) * 10;
  }
  if (wanted >= 0 && v >= 5) roundUp(d);
  return d;
}

// A floating-point number laid out for printing: its digits, the e or f
// style, and the number of fraction digits.
struct FloatText {
  Decimal d;
  bool exponential;
  int64_t fraction;
};

// f: every place down to 10^-precision; at most 17 integer digits and 16
// significant digits in all come from the value.
FloatText fixedText(double v, int exponent, int64_t precision) {
  int cap = exponent >= 16 ? 17 : 16;
  return {decimalDigits(v, exponent, exponent + 1 + precision, cap), false, precision};
}

// e: one digit before the point and `precision` after it, at most 16 from the value.
FloatText exponentialText(double v, int exponent, int64_t precision) {
  if (precision < 0) precision = 0;
  return {decimalDigits(v, exponent, precision + 1, 16), true, precision};
}

// g: e for an exponent below -4 or not below the precision, else f with the
// precision less the integer digits. When rounding carries f up to the
// precision's power of ten, the number is printed as e after all.
FloatText generalText(double v, int exponent, int64_t precision) {
  if (exponent < -4 || exponent >= precision) return exponentialText(v, exponent, precision - 1);
  FloatText text = fixedText(v, exponent, (precision == 0 ? 1 : precision) - (exponent + 1));
  if (text.d.exponent >= precision) return exponentialText(v, exponent, precision - 1);
  return text;
}

// The number of fraction digits (those from index `fractionStart` on) left
// when the trailing zeros are removed.
int64_t trimmedFraction(const Decimal& d, int64_t fractionStart) {
  for (int64_t i = d.count - 1; i >= 0 && i >= fractionStart; --i) {
    if (d.digit[i] != '0') return i - fractionStart + 1;
  }
  return 0;
}

// Puts the digits of `d` at indexes start .. start + count - 1, zeros for the
// places outside its digits.
void putDigits(Output& out, const Decimal& d, int64_t start, int64_t count) {
  int64_t end = start + count;
  int64_t from = start < 0 ? (end < 0 ? end : 0) : start;
  int64_t to = d.count < from ? from : (d.count < end ? d.count : end);
  out.repeat('0', static_cast<uint32_t>(from - start));
  if (to > from) out.put(d.digit + from, static_cast<uint32_t>(to - from));
  out.repeat('0', static_cast<uint32_t>(end - to));
}

// The exponent of e and E: the letter, its sign, at least two digits. Written
// so that it ends just before `end`; returns where it begins.
char* exponentText(int exponent, char letter, char* end) {
  char* begin = toDigits(static_cast<uint64_t>(exponent < 0 ? -exponent : exponent), 10, kLowerDigits, end);
  if (end - begin < 2) *--begin = '0';
  *--begin = exponent < 0 ? '-' : '+';
  *--begin = letter;
  return begin;
}

// The text of infinity and NaN, told from the bits; none for a finite value.
const char* specialText(double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  if ((bits >> 52 & 0x7FF) != 0x7FF) return nullptr;
  bool negative = bits >> 63 != 0;
  if ((bits & ((uint64_t{1} << 52) - 1)) != 0) return negative ? "-NaN" : "NaN";
  return negative ? "-Inf" : "Inf";
}

// A floating-point field: sign, zeros when zero-filled, integer digits, the
// point when fraction digits follow or '#' asks for it, fraction digits, the
// exponent of e. g without '#' drops the trailing zeros of the fraction.
void putFloatField(Output& out, const Conversion& c, const FloatText& text, bool negative) {
  const Decimal& d = text.d;
  int64_t intStart = text.exponential || d.exponent >= 0 ? 0 : d.exponent;
  int64_t intCount = text.exponential || d.exponent < 0 ? 1 : d.exponent + 1;
  int64_t fractionStart = intStart + intCount;
  bool general = c.conv == 'g' || c.conv == 'G';
  int64_t fraction = general && !c.alt ? trimmedFraction(d, fractionStart) : text.fraction;
  bool point = fraction > 0 || c.alt;

  char expBuffer[8];
  char* expEnd = expBuffer + sizeof expBuffer;
  const char* exp = expEnd;
  if (text.exponential) exp = exponentText(d.exponent, c.conv == 'E' || c.conv == 'G' ? 'E' : 'e', expEnd);
  auto expLength = static_cast<uint32_t>(expEnd - exp);

  char sign = signOf(negative, c);
  uint64_t length = (sign ? 1 : 0) + intCount + (point ? 1 : 0) + fraction + expLength;
  Padding pad = padding(c, static_cast<uint32_t>(length), c.zero);
  out.repeat(' ', pad.spacesBefore);
  if (sign) out.put(&sign, 1);
  out.repeat('0', pad.zeros);
  putDigits(out, d, intStart, intCount);
  if (point) out.put(".", 1);
  putDigits(out, d, fractionStart, fraction);
  out.put(exp, expLength);
  out.repeat(' ', pad.spacesAfter);
}

void putFloat(Output& out, const Conversion& c, double value) {
  if (const char* special = specialText(value)) return putText(out, c, special, cutLength(c, special));
  bool negative = value < 0;  // negative zero prints as positive
  double v = negative ? -value : value;
  int exponent = scaleToUnit(v);
  int64_t precision = c.precision < 0 ? 6 : c.precision;
  FloatText text = c.conv == 'g' || c.conv == 'G' ? generalText(v, exponent, precision)
                   : c.conv == 'f'                ? fixedText(v, exponent, precision)
                                                  : exponentialText(v, exponent, precision);
  putFloatField(out, c, text, negative);
}

// ---------------------------------------------------------------------------

// Produces one conversion, taking its argument.
void convert(Output& out, const Conversion& c, va_list& args) {
  switch (c.conv) {
    case 'd':
    case 'i': {
      int value = va_arg(args, int);
      uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
      return putInteger(out, c, magnitude, signOf(value < 0, c), 10);
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      unsigned value = va_arg(args, unsigned);
      if (c.length == 'h') value &= 0xFFFF;
      return putInteger(out, c, value, 0, c.conv == 'u' ? 10 : c.conv == 'o' ? 8 : 16);
    }
    case 'p': {
      uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
      if (c.length == 'h') value &= 0xFFFF;
      return putInteger(out, c, value, 0, 16);
    }
    case 'c': {
      char character = static_cast<char>(va_arg(args, int));
      return putText(out, c, &character, 1);
    }
    case 's': {
      const char* text = va_arg(args, const char*);
      if (text == nullptr) text = "(null)";
      return putText(out, c, text, cutLength(c, text));
    }
    case 'A': {
      char buffer[16];
      char* end = buffer + sizeof buffer - 1;
      *end = '\0';
      const char* text = socketAddressText(va_arg(args, const void*), end);
      return putText(out, c, text, cutLength(c, text));
    }
    case 'n':
      // Stores nothing: a format from outside must not be able to write
      // memory. The argument is still taken so that the later ones line up.
      (void)va_arg(args, void*);
      return;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': return putFloat(out, c, va_arg(args, double));
    default:  // '%' and every other character print themselves
      return putText(out, c, &c.conv, 1);
  }
}

// Formats into a buffer with `space` bytes.
int formatInto(char* buffer, uint32_t space, const char* format, va_list args) {
  FmtBuffer sink{buffer, space};
  return _vsOutFmt(fmt_buffer_sink, &sink, format, args);
}

}  // namespace

int _vsOutFmt(FmtSink sink, void* context, const char* format, va_list args) {
  Output out(sink, context);
  va_list a;  // a copy of our own, which the helpers may take arguments from
  va_copy(a, args);
  const char* p = format;
  while (*p != '\0' && !out.failed()) {
    if (*p != '%') {
      const char* run = p;
      while (*p != '\0' && *p != '%') ++p;
      out.put(run, static_cast<uint32_t>(p - run));
      continue;
    }
    Conversion c;
    p = parseConversion(p + 1, c, a);
    c.conv = *p;
    if (c.conv == '\0') break;  // the format ended inside the directive
    ++p;
    convert(out, c, a);
  }
  va_end(a);
  return out.finish();
}

int fmt_buffer_sink(void* context, const char* data, uint32_t length) { return copy_into(context, data, length); }

int vsprintf(char* buffer, const char* format, va_list args) { return formatInto(buffer, kFmtUnbounded, format, args); }

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0) return -1;
  return formatInto(buffer, size < kFmtUnbounded ? static_cast<uint32_t>(size) : kFmtUnbounded, format, args);
}

int sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vsprintf(buffer, format, args);
  va_end(args);
  return result;
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vsnprintf(buffer, size, format, args);
  va_end(args);
  return result;
}

namespace {

// A call's output on its way to a descriptor, gathered so that a text that
// fits the buffer reaches it in one write: a shell's line over a served
// terminal is one request to the terminal server, not one per piece. A
// longer text goes out in order, a full buffer at a time.
class DescriptorOutput {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {}

  static int sink(void* context, const char* data, uint32_t length) {
    return static_cast<DescriptorOutput*>(context)->take(data, length);
  }

 private:
  static constexpr uint32_t kBufferSize = 1024;

  int take(const char* data, uint32_t length) {
    if (data == nullptr) return flush();
    while (length > 0) {
      const uint32_t copied = std::min(length, kBufferSize - used_);
      std::memcpy(buffer_ + used_, data, copied);
      used_ += copied;
      data += copied;
      length -= copied;
      if (used_ == kBufferSize && flush() < 0) return -1;
    }
    return 0;
  }

  int flush() {
    const uint32_t length = used_;
    used_ = 0;
    return writeAll(buffer_, length);
  }

  // A short write goes on with the rest; a write that takes nothing fails.
  int writeAll(const char* data, uint32_t length) {
    while (length > 0) {
      const ssize_t written = ose::write(fd_, data, length);
      if (written <= 0) return -1;
      data += written;
      length -= static_cast<uint32_t>(written);
    }
    return 0;
  }

  int fd_;
  uint32_t used_ = 0;
  char buffer_[kBufferSize];
};

}  // namespace

int fdprintf(int fd, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DescriptorOutput output(fd);
  int result = _vsOutFmt(DescriptorOutput::sink, &output, format, args);
  va_end(args);
  return result;
}

}  // namespace utils
