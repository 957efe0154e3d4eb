// The input engine, the text source and sscanf.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ose/ose.h"
#include "utils/fmt.h"

namespace utils {
namespace {

// A broken precondition of the text source stops the process.
#define INFMT_ASSERT(cond) ((cond) ? void(0) : ose::assertion_failed(#cond, "infmt", __LINE__))

bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The input source the engine reads through.
class Input {
 public:
  Input(FmtPeek peek, FmtGet get, FmtUnget unget, void* context)
      : peek_(peek), get_(get), unget_(unget), context_(context) {}

  int peek() { return peek_(context_); }
  int get() { return get_(context_); }
  void unget(char c) { unget_(context_, static_cast<unsigned char>(c)); }

  // Skips white space; the end of the input ends the skipping.
  void skipSpace() {
    while (isSpace(peek())) get();
  }

 private:
  FmtPeek peek_;
  FmtGet get_;
  FmtUnget unget_;
  void* context_;
};

// One directive after a '%': assignment suppression, width, 16-bit store,
// conversion character.
struct Directive {
  bool suppress = false;  // '*': read, but neither store nor count
  uint32_t width = 0;     // 0: none
  bool half = false;      // 'h': store 16 bits
  char conv = 0;
};

// Reads '*', the width and the length modifiers; returns the position of the
// conversion character (the terminating NUL when the format ends first).
const char* parseDirective(const char* f, Directive& d) {
  if (*f == '*') {
    d.suppress = true;
    ++f;
  }
  for (; *f >= '0' && *f <= '9'; ++f) {
    uint32_t digit = static_cast<uint32_t>(*f - '0');
    d.width = d.width > (UINT32_MAX - digit) / 10 ? UINT32_MAX : d.width * 10 + digit;
  }
  for (; *f == 'h' || *f == 'l' || *f == 'L'; ++f) {
    if (*f == 'h') d.half = true;
  }
  return f;
}

// How one conversion went.
enum class Step {
  Converted,   // a value was read (assigned and counted unless suppressed)
  Passed,      // nothing to assign; the scan goes on
  Mismatch,    // the scan ends with the count so far
  EndOfInput,  // the scan ends with the count so far, -1 when it is 0
};

// ---------------------------------------------------------------------------
// Numbers

constexpr uint32_t kNumberLimit = 39;  // characters of one number at most

// Whether `c` can be a digit in `base` (0: the base of i, not fixed yet).
bool isDigitOf(int c, int base) {
  if (c >= '0' && c <= '7') return true;
  if (c == '8' || c == '9') return base != 8;
  if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return base == 16;
  return false;
}

int digitValue(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// A number as read: its sign and its magnitude, saturated at UINT64_MAX.
struct Magnitude {
  bool negative = false;
  bool overflow = false;
  uint64_t value = 0;
};

// Converts the `n` characters of a number taken in `base`: a sign, a "0x"
// prefix, digits.
Magnitude convertNumber(const char* text, uint32_t n, int base) {
  Magnitude m;
  uint32_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    m.negative = text[0] == '-';
    i = 1;
  } else if (n > 2 && (text[1] == 'x' || text[1] == 'X')) {
    i = 2;
  }
  for (; i < n; ++i) {
    auto digit = static_cast<uint64_t>(digitValue(text[i]));
    if (m.value > (UINT64_MAX - digit) / static_cast<uint64_t>(base)) m.overflow = true;
    m.value = m.value * static_cast<uint64_t>(base) + digit;
  }
  if (m.overflow) m.value = UINT64_MAX;
  return m;
}

// The number as a 32-bit long of strtol: saturated at the ends of the range.
int32_t toSigned32(const Magnitude& m) {
  if (m.negative) return m.value > uint64_t{1} << 31 ? INT32_MIN : static_cast<int32_t>(0 - m.value);
  return m.value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m.value);
}

// The number as a 32-bit unsigned long of strtoul: saturated, a negative one
// negated in the unsigned range.
uint32_t toUnsigned32(const Magnitude& m) {
  if (m.value > UINT32_MAX) return UINT32_MAX;
  auto value = static_cast<uint32_t>(m.value);
  return m.negative ? 0u - value : value;
}

// Stores the number at `target` as the conversion `d` wants it: d and i as
// a signed, o, u and x as an unsigned 32-bit value (16 bits with 'h'), p as
// a pointer.
void storeNumber(const Directive& d, const Magnitude& m, void* target) {
  if (d.conv == 'p') {
    uint64_t value = m.negative ? 0 - m.value : m.value;
    *static_cast<void**>(target) = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
    return;
  }
  uint32_t value = d.conv == 'd' || d.conv == 'i' ? static_cast<uint32_t>(toSigned32(m)) : toUnsigned32(m);
  if (d.half) {
    *static_cast<int16_t*>(target) = static_cast<int16_t>(value);
  } else {
    *static_cast<int32_t*>(target) = static_cast<int32_t>(value);
  }
}

// Takes the characters of a number of *base into `text`, at most `limit`:
// a sign, the digits, and an x after a leading 0 where the base is 16 or
// open (0, for i: the x makes it 16, else a leading 0 makes it 8 and another
// digit 10). The count; *digits tells whether a digit came.
uint32_t takeNumber(Input& in, uint32_t limit, char* text, int* base, bool* digits) {
  const bool prefixed = *base == 16 || *base == 0;
  uint32_t n = 0;
  // Each character accepted is taken by the loop's step.
  for (; n < limit; text[n++] = static_cast<char>(in.get())) {
    int c = in.peek();
    if (n == 0 && (c == '+' || c == '-')) continue;
    if ((c == 'x' || c == 'X') && n == 1 && text[0] == '0' && prefixed) {
      *base = 16;
      continue;
    }
    if (!isDigitOf(c, *base)) break;
    if (*base == 0) *base = c == '0' ? 8 : 10;
    *digits = true;
  }
  return n;
}

// Reads a number for d, i, o, u, x or p and stores it.
Step scanNumber(Input& in, const Directive& d, va_list& args) {
  int base = d.conv == 'o' ? 8 : d.conv == 'x' || d.conv == 'p' ? 16 : d.conv == 'i' ? 0 : 10;
  uint32_t limit = d.width != 0 && d.width < kNumberLimit ? d.width : kNumberLimit;
  char text[kNumberLimit];
  bool anyDigit = false;
  uint32_t n = takeNumber(in, limit, text, &base, &anyDigit);
  if (!anyDigit) {
    if (n > 0) in.unget(text[n - 1]);  // the sign
    return Step::Mismatch;
  }
  if (text[n - 1] == 'x' || text[n - 1] == 'X') in.unget(text[--n]);  // "0x" without digits: the 0
  if (d.suppress) return Step::Converted;

  storeNumber(d, convertNumber(text, n, base), va_arg(args, void*));
  return Step::Converted;
}

// ---------------------------------------------------------------------------
// Characters, strings and scan sets

// The characters a [ conversion takes.
struct ScanSet {
  bool member[256];
};

// Builds the scan set from the format after '[': a leading '^' inverts it;
// the first character is always a member, so a set can hold ']'; "a-z" adds
// every character from a to z, but a '-' before the closing ']' or before a
// character lower than the one in front of it is a member itself. Returns the
// position after the closing ']', or of the NUL when the format ends first.
const char* readScanSet(const char* f, ScanSet& set) {
  bool invert = *f == '^';
  if (invert) ++f;
  std::memset(set.member, 0, sizeof set.member);
  if (*f != '\0') {
    auto last = static_cast<unsigned char>(*f++);
    set.member[last] = true;
    while (*f != '\0' && *f != ']') {
      auto c = static_cast<unsigned char>(*f++);
      auto next = static_cast<unsigned char>(*f);
      if (c == '-' && next != ']' && next != '\0' && next >= last) {
        for (unsigned m = last; m <= next; ++m) set.member[m] = true;
        last = next;
        ++f;
      } else {
        set.member[c] = true;
        last = c;
      }
    }
    if (*f == ']') ++f;
  }
  if (invert) {
    for (bool& m : set.member) m = !m;
  }
  return f;
}

// Takes characters while `accept` holds for them, at most `limit`, into
// `target` (none: they are skipped). Returns how many were taken.
template <class Accept>
uint32_t takeRun(Input& in, uint32_t limit, char* target, Accept accept) {
  uint32_t n = 0;
  for (; n < limit; ++n) {
    int c = in.peek();
    if (c < 0 || !accept(c)) break;
    in.get();
    if (target) target[n] = static_cast<char>(c);
  }
  return n;
}

char* targetOf(const Directive& d, va_list& args) { return d.suppress ? nullptr : va_arg(args, char*); }

uint32_t limitOf(const Directive& d) { return d.width != 0 ? d.width : UINT32_MAX; }

// c: exactly width characters (default 1), white space included, no NUL.
Step scanCharacters(Input& in, const Directive& d, va_list& args) {
  char* target = targetOf(d, args);
  uint32_t count = d.width != 0 ? d.width : 1;
  for (uint32_t i = 0; i < count; ++i) {
    int c = in.get();
    if (c < 0) return Step::EndOfInput;
    if (target) target[i] = static_cast<char>(c);
  }
  return Step::Converted;
}

// s: a word up to the width, terminated.
Step scanString(Input& in, const Directive& d, va_list& args) {
  if (in.peek() < 0) return Step::EndOfInput;
  char* target = targetOf(d, args);
  uint32_t n = takeRun(in, limitOf(d), target, [](int c) { return !isSpace(c); });
  if (target) target[n] = '\0';
  return Step::Converted;
}

// [: the characters of the scan set up to the width, terminated.
Step scanSetMembers(Input& in, const Directive& d, const ScanSet& set, va_list& args) {
  char* target = targetOf(d, args);
  uint32_t n = takeRun(in, limitOf(d), target, [&set](int c) { return set.member[c]; });
  if (n == 0) return in.peek() < 0 ? Step::EndOfInput : Step::Mismatch;
  if (target) target[n] = '\0';
  return Step::Converted;
}

// Runs the conversion whose character is at `f`, moving `f` past the
// directive (past the scan set for [).
Step scanConversion(Input& in, Directive& d, const char*& f, va_list& args) {
  d.conv = *f++;
  if (d.conv != 'c' && d.conv != '[' && d.conv != 'n') in.skipSpace();
  switch (d.conv) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'p': return scanNumber(in, d, args);
    case 'c': return scanCharacters(in, d, args);
    case 's': return scanString(in, d, args);
    case '[': {
      ScanSet set;
      f = readScanSet(f, set);
      return scanSetMembers(in, d, set, args);
    }
    case 'n':
      // Stores nothing: a format from outside must not be able to write
      // memory. The argument is still taken so that the later ones line up.
      if (!d.suppress) (void)va_arg(args, void*);
      return Step::Passed;
    case '%':
      if (in.peek() != '%') return Step::Mismatch;
      in.get();
      return Step::Passed;
    default:  // e, f, g and every other character: nothing is read or taken
      return Step::Passed;
  }
}

}  // namespace

int fmt_text_peek(void* context) {
  const FmtText& t = *static_cast<const FmtText*>(context);
  auto c = static_cast<unsigned char>(t.text[t.index]);
  return c != 0 ? c : -1;
}

int fmt_text_get(void* context) {
  int c = fmt_text_peek(context);
  if (c >= 0) ++static_cast<FmtText*>(context)->index;
  return c;
}

void fmt_text_unget(void* context, int c) {
  FmtText& t = *static_cast<FmtText*>(context);
  INFMT_ASSERT(c >= 0 && c <= 255);
  INFMT_ASSERT(t.index > 0);
  INFMT_ASSERT(static_cast<unsigned char>(t.text[t.index - 1]) == c);
  --t.index;
}

int _vsInFmt(FmtPeek peek, FmtGet get, FmtUnget unget, void* context, const char* format, va_list args) {
  Input in(peek, get, unget, context);
  va_list a;  // a copy of our own, which the helpers may take arguments from
  va_copy(a, args);
  int assigned = 0;
  const char* f = format;
  while (*f != '\0') {
    auto fc = static_cast<unsigned char>(*f);
    if (isSpace(fc)) {
      in.skipSpace();
      ++f;
      continue;
    }
    if (fc != '%') {
      if (in.peek() != fc) break;
      in.get();
      ++f;
      continue;
    }
    Directive d;
    f = parseDirective(f + 1, d);
    if (*f == '\0') break;  // the format ended inside the directive
    Step step = scanConversion(in, d, f, a);
    if (step == Step::Converted && !d.suppress) ++assigned;
    if (step == Step::Mismatch) break;
    if (step == Step::EndOfInput) {
      if (assigned == 0) assigned = -1;
      break;
    }
  }
  va_end(a);
  return assigned;
}

int sscanf(const char* text, const char* format, ...) {
  FmtText source{text, 0};
  va_list args;
  va_start(args, format);
  int result = _vsInFmt(fmt_text_peek, fmt_text_get, fmt_text_unget, &source, format, args);
  va_end(args);
  return result;
}

}  // namespace utils
