// An event's line for a system-event notification.

#include "cairn/snmp/trap/system_event_msg.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "loadmod/heap/heap.h"
#include "loadmod/signals/event_signals.h"
#include "ose/bytes.h"

namespace cairn {
namespace {

constexpr size_t kNameBytes = 20;  // the raiser's name in the event

// One argument of the event: its place in the signal and its size; both 0
// for a place that does not lie inside the signal.
struct Argument {
  uint8_t* at = nullptr;
  uint32_t size = 0;
  size_t offset = 0;  // from the signal's start
};

// One conversion's flags, width and precision (-1: none) and qualifier.
struct FieldFormat {
  unsigned flags = 0;
  int width = -1, precision = -1;
  char qualifier = 0;
};

// The writing of one line: its arguments in order, the text never written
// past its length.
class Line {
 public:
  Line(const utils::LogFmtEntry& entry, uint8_t* event, size_t size, char* text, size_t length)
      : entry_(entry), event_(event), size_(size), begin_(text), out_(text), end_(text + length) {}

  void skip(size_t n) { out_ += std::min<size_t>(n, size_t(end_ - out_)); }
  void put(char c) {
    if (out_ < end_) *out_++ = c;
  }
  void pad(int n) {
    while (n-- > 0) put(' ');
  }
  void format(const char* f);

 private:
  Argument next() {
    Argument a;
    if (index_ >= utils::FMT_MAX_ARGS) return a;
    const uint64_t offset = uint64_t(loadmod::EVT_HEADER_BYTES) + entry_.argOffset(index_);
    const uint32_t bytes = entry_.argSize(index_++);
    if (offset + bytes > size_) return a;
    return {event_ + offset, bytes, size_t(offset)};
  }
  // The argument's first bytes (at most 4) as a big-endian number.
  static uint32_t value_of(const Argument& a) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(a.size, 4); ++i) v = v << 8 | a.at[i];
    return v;
  }
  // The flags, width, precision and qualifier at `f`, which moves past them.
  FieldFormat field_format(const char*& f);
  // `write`'s text, `taken` characters wide, padded to the width.
  void padded(const FieldFormat& s, int taken, const std::function<void()>& write);
  void conversion(const char*& f);

  const utils::LogFmtEntry& entry_;
  uint8_t* event_;
  size_t size_;
  char* begin_;
  char* out_;
  char* end_;
  uint32_t index_ = 0;
};

void Line::format(const char* f) {
  while (*f) {
    if (*f != '%') {
      put(*f++);
      continue;
    }
    ++f;
    conversion(f);
  }
}

unsigned flag_of(char c) {
  switch (c) {
    case '-': return SystemEventMsg::kLeft;
    case '+': return SystemEventMsg::kPlus;
    case ' ': return SystemEventMsg::kSpace;
    case '#': return SystemEventMsg::kSpecial;
    case '0': return SystemEventMsg::kZeroPad;
    default: return 0;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

FieldFormat Line::field_format(const char*& f) {
  FieldFormat s;
  while (const unsigned flag = flag_of(*f)) {
    s.flags |= flag;
    ++f;
  }
  if (is_digit(*f)) {
    s.width = SystemEventMsg::skip_atoi(f);
  } else if (*f == '*') {
    ++f;
    s.width = int(value_of(next()));
    // A negative width from an argument aligns to the left.
    if (s.width < 0) {
      s.width = s.width == INT32_MIN ? INT32_MAX : -s.width;
      s.flags |= SystemEventMsg::kLeft;
    }
  }
  if (*f == '.') {
    ++f;
    s.precision = 0;
    if (is_digit(*f)) {
      s.precision = SystemEventMsg::skip_atoi(f);
    } else if (*f == '*') {
      ++f;
      s.precision = std::max(int(value_of(next())), 0);
    }
  }
  if (*f == 'h' || *f == 'l' || *f == 'L') s.qualifier = *f++;
  return s;
}

void Line::padded(const FieldFormat& s, int taken, const std::function<void()>& write) {
  const bool left = s.flags & SystemEventMsg::kLeft;
  if (!left) pad(s.width - taken);
  write();
  if (left) pad(s.width - taken);
}

void Line::conversion(const char*& f) {
  FieldFormat s = field_format(f);
  const char c = *f;
  if (c) ++f;
  int base = 10;
  switch (c) {
    case '%': put('%'); return;
    case 'c': {
      const Argument a = next();
      padded(s, 1, [&] {
        if (a.size && a.at[0]) put(char(a.at[0]));
      });
      return;
    }
    case 's': {
      // The padding counts the argument's size, not its text's length.
      const Argument a = next();
      padded(s, int(a.size), [&] {
        for (uint32_t i = 0; i < a.size && a.at[i]; ++i) put(char(a.at[i]));
      });
      return;
    }
    case 'p': {
      if (s.width == -1) {
        s.width = 8;
        s.flags |= SystemEventMsg::kZeroPad;
      }
      out_ = SystemEventMsg::number(out_, end_, uint32_t(next().offset), 16, s.width, s.precision, s.flags);
      return;
    }
    case 'n': {
      const Argument a = next();
      if (a.size >= 4) ose::put32(a.at, 0, uint32_t(out_ - begin_));
      return;
    }
    case 'o': base = 8; break;
    case 'X': s.flags |= SystemEventMsg::kUpper; [[fallthrough]];
    case 'x': base = 16; break;
    case 'd':
    case 'i': s.flags |= SystemEventMsg::kSigned; break;
    case 'u': break;
    default:
      // An unknown conversion is written as it stands; "%" ends the text.
      put('%');
      if (c) put(c);
      return;
  }
  uint32_t value = value_of(next());
  if (s.qualifier == 'h' && (s.flags & SystemEventMsg::kSigned)) value = uint32_t(int32_t(int16_t(value & 0xFFFF)));
  out_ = SystemEventMsg::number(out_, end_, value, base, s.width, s.precision, s.flags);
}

// The sign `value` is written with under `flags` (0: none); a negative
// signed value becomes its magnitude.
char sign_of(uint32_t& value, unsigned flags) {
  if ((flags & SystemEventMsg::kSigned) && int32_t(value) < 0) {
    value = 0u - value;
    return '-';
  }
  if (flags & SystemEventMsg::kPlus) return '+';
  if (flags & SystemEventMsg::kSpace) return ' ';
  return 0;
}

// The alternate form's prefix of `base`.
const char* prefix_of(int base, unsigned flags) {
  if (!(flags & SystemEventMsg::kSpecial)) return "";
  if (base == 8) return "0";
  if (base != 16) return "";
  return (flags & SystemEventMsg::kUpper) ? "0X" : "0x";
}

// The digits of `value` in `base`, the lowest first; how many.
int digits_of(uint32_t value, int base, unsigned flags, char* reversed) {
  const char* digits = (flags & SystemEventMsg::kUpper) ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                        : "0123456789abcdefghijklmnopqrstuvwxyz";
  int n = 0;
  do {
    reversed[n++] = digits[SystemEventMsg::do_div(value, uint32_t(base))];
  } while (value);
  return n;
}

}  // namespace

uint32_t SystemEventMsg::do_div(uint32_t& value, uint32_t divisor) {
  const uint32_t remainder = value % divisor;
  value /= divisor;
  return remainder;
}

int SystemEventMsg::skip_atoi(const char*& position) {
  int n = 0;
  while (*position >= '0' && *position <= '9') {
    const int digit = *position++ - '0';
    n = n > (INT32_MAX - digit) / 10 ? INT32_MAX : n * 10 + digit;
  }
  return n;
}

char* SystemEventMsg::number(char* out, char* end, uint32_t value, int base, int width, int precision, unsigned flags) {
  if (base < 2 || base > 36) return out;
  const auto put = [&](char c, int times = 1) {
    for (; times > 0 && out < end; --times) *out++ = c;
  };
  if (flags & kLeft) flags &= ~kZeroPad;
  const char sign = sign_of(value, flags);
  const char* prefix = prefix_of(base, flags);
  width -= (sign ? 1 : 0) + int(std::strlen(prefix));
  char reversed[32];
  const int n = digits_of(value, base, flags, reversed);
  precision = std::max(precision, n);
  width -= precision;
  if (!(flags & (kZeroPad | kLeft))) {
    put(' ', width);
    width = 0;
  }
  if (sign) put(sign);
  for (const char* p = prefix; *p; ++p) put(*p);
  if (!(flags & kLeft)) put((flags & kZeroPad) ? '0' : ' ', width);
  put('0', precision - n);
  for (int i = n; i > 0;) put(reversed[--i]);
  if (flags & kLeft) put(' ', width);
  return out;
}

uint32_t SystemEventMsg::writeHeader(char** text, const char* name, uint32_t version, uint32_t pid, uint32_t level) {
  const char* levelName = utils::LogLevelPrint(int32_t(level));
  const size_t bytes = std::strlen(name) + std::strlen(levelName) + 24;
  *text = static_cast<char*>(loadmod::malloc(bytes));
  if (!*text) return 0;
  const int n =
      std::snprintf(*text, bytes, "v%u %s[%x] [%s]: ", unsigned(version & 0xFFFF), name, unsigned(pid), levelName);
  return n < 0 ? 0 : uint32_t(std::min<size_t>(size_t(n), bytes - 1));
}

uint32_t SystemEventMsg::writeMsg(const utils::LogFmtEntry& entry, uint8_t* event, size_t size, char** text) {
  *text = nullptr;
  if (size < loadmod::EVT_HEADER_BYTES) return 0;
  char name[kNameBytes + 1] = {};
  std::memcpy(name, event + loadmod::EVT_OFF_NAME, kNameBytes);
  char* header = nullptr;
  const uint32_t headerLength = writeHeader(&header, name, ose::get16(event, loadmod::EVT_OFF_ZERO),
                                            ose::get32(event, loadmod::EVT_OFF_PID), entry.level());
  if (!header) return 0;
  // The base length counts the format's terminator, which ends the line.
  uint64_t length = uint64_t(entry.length()) + headerLength;
  for (uint32_t i = 0; i < utils::FMT_MAX_ARGS; ++i) length += entry.argSize(i);
  // One byte more than the line may fill: its terminator.
  *text =
      length > headerLength && length < UINT32_MAX ? static_cast<char*>(loadmod::malloc(size_t(length) + 1)) : nullptr;
  if (!*text) {
    loadmod::free(header);
    return 0;
  }
  std::memset(*text, 0, size_t(length) + 1);
  std::memcpy(*text, header, headerLength);
  loadmod::free(header);
  Line line(entry, event, size, *text, size_t(length));
  line.skip(headerLength);
  line.format(entry.text());
  return uint32_t(length);
}

}  // namespace cairn
