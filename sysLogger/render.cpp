// The body of a log message: the event's registered format rendered with the
// arguments read from their places in the event signal.
//
// The engine is the logger's own. Where it differs from a C library's printf:
// a text argument is padded by the size of its field, not by the length of
// its text; a number argument of n bytes is read from its first n bytes
// (the raiser stores the low bytes of the value, most significant first);
// %n writes nothing; an unknown conversion prints itself; widths and
// precisions never reach past the text buffer.

#include <algorithm>
#include <cstring>

#include "loadmod/event.h"
#include "ose/bytes.h"
#include "sysLogger/message.h"
#include "utils/fmt_table.h"

namespace sysLogger {

namespace {

constexpr uint32_t ZEROPAD = 1;   // pad with zeros
constexpr uint32_t SIGN = 2;      // a signed conversion
constexpr uint32_t PLUS = 4;      // show a plus
constexpr uint32_t SPACE = 8;     // a space in place of a plus
constexpr uint32_t LEFT = 16;     // left-justified
constexpr uint32_t SPECIAL = 32;  // 0x, 0
constexpr uint32_t LARGE = 64;    // upper-case digits

constexpr int kNone = -1;  // no width or precision given

// Takes the output of one body, dropping what does not fit.
class Output {
 public:
  Output(char* at, size_t room) : at_(at), room_(room) {}
  void put(char c) {
    if (length_ < room_) at_[length_++] = c;
  }
  void pad(int n, char c = ' ') {
    for (; n > 0; --n) put(c);
  }
  size_t length() const { return length_; }
  // Widths and precisions never reach beyond the room.
  int bound(int64_t n) const { return int(std::min<int64_t>(n, int64_t(room_))); }

 private:
  char* at_;
  size_t room_;
  size_t length_ = 0;
};

// The remainder of value / base; the quotient is left in value.
uint32_t do_div(uint32_t& value, uint32_t base) {
  uint32_t remainder = value % base;
  value /= base;
  return remainder;
}

// Reads decimal digits at *p and moves past them; the number, no greater
// than `limit`.
int skip_atoi(const char** p, int limit) {
  int n = 0;
  while (**p >= '0' && **p <= '9') {
    n = std::min(n * 10 + (**p - '0'), limit);
    ++*p;
  }
  return n;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one case per flag and width of a number's conversion
void number(Output& out, uint32_t value, uint32_t base, int width, int precision, uint32_t flags) {
  if (base < 2 || base > 36) return;
  const char* digits = flags & LARGE ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "0123456789abcdefghijklmnopqrstuvwxyz";
  if (flags & LEFT) flags &= ~ZEROPAD;
  char fill = flags & ZEROPAD ? '0' : ' ';
  char sign = 0;
  if (flags & SIGN) {
    if (int32_t(value) < 0) {
      sign = '-';
      value = 0u - value;
    } else if (flags & PLUS) {
      sign = '+';
    } else if (flags & SPACE) {
      sign = ' ';
    }
    if (sign) --width;
  }
  if (flags & SPECIAL) width -= base == 16 ? 2 : base == 8 ? 1 : 0;
  char tmp[33];
  int i = 0;
  if (value == 0) tmp[i++] = '0';
  while (value != 0) tmp[i++] = digits[do_div(value, base)];
  if (i > precision) precision = i;
  width -= precision;
  if (!(flags & (LEFT | ZEROPAD))) {
    out.pad(width);
    width = 0;
  }
  if (sign) out.put(sign);
  if (flags & SPECIAL) {
    if (base == 8 || base == 16) out.put('0');
    if (base == 16) out.put(flags & LARGE ? 'X' : 'x');
  }
  if (!(flags & LEFT)) {
    out.pad(width, fill);
    width = 0;
  }
  out.pad(precision - i, '0');
  while (i > 0) out.put(tmp[--i]);
  out.pad(width);
}

// The arguments of one event, taken in order.
class Arguments {
 public:
  Arguments(const uint8_t* entry, EventView event) : entry_(entry), event_(event) {}

  // The next argument's storage and size; null (and size 0) when it does
  // not lie wholly inside the event signal.
  const uint8_t* next(uint32_t* size) {
    uint32_t i = next_++;
    *size = 0;
    if (i >= utils::FMT_MAX_ARGS) return nullptr;
    utils::LogFmtEntry e(entry_);
    uint64_t at = uint64_t{loadmod::EVT_HEADER_BYTES} + e.argOffset(i);
    if (at + e.argSize(i) > event_.size) return nullptr;
    *size = e.argSize(i);
    return event_.bytes + at;
  }

  // The next argument as a number: its first min(size, 4) bytes.
  uint32_t next_number() {
    uint32_t size = 0;
    const uint8_t* at = next(&size);
    uint32_t value = 0;
    for (uint32_t b = 0; at && b < std::min<uint32_t>(size, 4); ++b) value = value << 8 | at[b];
    return value;
  }

 private:
  const uint8_t* entry_;
  EventView event_;
  uint32_t next_ = 0;
};

void render_text(Output& out, Arguments& args, int width, uint32_t flags) {
  uint32_t size = 0;
  const uint8_t* at = args.next(&size);
  size_t n = at ? strnlen(reinterpret_cast<const char*>(at), size) : 0;
  int padding = width > int(size) ? width - int(size) : 0;
  if (!(flags & LEFT)) out.pad(padding);
  for (size_t i = 0; i < n; ++i) out.put(char(at[i]));
  if (flags & LEFT) out.pad(padding);
}

void render_char(Output& out, Arguments& args, int width, uint32_t flags) {
  uint32_t size = 0;
  const uint8_t* at = args.next(&size);
  char c = at && size ? char(at[0]) : 0;
  if (!(flags & LEFT)) out.pad(width - 1);
  if (c) out.put(c);
  if (flags & LEFT) out.pad(width - 1);
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one case per conversion of the format
void SyslogMessage::add_formatted_text(const uint8_t* entry, EventView event) {
  size_t at = length();
  Output out(text + at, kTextBytes - 2 - at);  // the newline and the terminator always fit
  Arguments args(entry, event);
  const char* fmt = utils::LogFmtEntry(entry).text();
  for (; *fmt; ++fmt) {
    if (*fmt != '%') {
      out.put(*fmt);
      continue;
    }
    uint32_t flags = 0;
    for (bool more = true; more;) {
      switch (*++fmt) {
        case '-': flags |= LEFT; break;
        case '+': flags |= PLUS; break;
        case ' ': flags |= SPACE; break;
        case '#': flags |= SPECIAL; break;
        case '0': flags |= ZEROPAD; break;
        default: more = false;
      }
    }
    int width = kNone;
    if (*fmt >= '0' && *fmt <= '9') {
      width = skip_atoi(&fmt, out.bound(INT32_MAX));
    } else if (*fmt == '*') {
      ++fmt;
      int32_t w = int32_t(args.next_number());
      if (w < 0) flags |= LEFT;
      width = out.bound(w < 0 ? -int64_t{w} : int64_t{w});
    }
    int precision = kNone;
    if (*fmt == '.') {
      ++fmt;
      if (*fmt >= '0' && *fmt <= '9') {
        precision = skip_atoi(&fmt, out.bound(INT32_MAX));
      } else if (*fmt == '*') {
        ++fmt;
        int32_t p = int32_t(args.next_number());
        precision = out.bound(p < 0 ? 0 : p);
      } else {
        precision = 0;
      }
    }
    char qualifier = 0;
    if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L') qualifier = *fmt++;

    uint32_t base = 10;
    switch (*fmt) {
      case '%': out.put('%'); continue;
      case 'c': render_char(out, args, width, flags); continue;
      case 's': render_text(out, args, width, flags); continue;
      case 'p':
        if (width == kNone) {
          width = 8;
          flags |= ZEROPAD;
        }
        number(out, args.next_number(), 16, width, precision, flags);
        continue;
      case 'n': args.next_number(); continue;  // writes nothing into the event
      case 'o': base = 8; break;
      case 'X': flags |= LARGE; [[fallthrough]];
      case 'x': base = 16; break;
      case 'd':
      case 'i': flags |= SIGN; break;
      case 'u': break;
      default:
        out.put('%');
        if (*fmt)
          out.put(*fmt);
        else
          --fmt;  // the format ends after the '%'
        continue;
    }
    uint32_t value = args.next_number();
    if (qualifier == 'h' && (flags & SIGN)) value = uint32_t(int32_t(int16_t(value & 0xFFFF)));
    number(out, value, base, width, precision, flags);
  }
  char* end = text + at + out.length();
  end[0] = '\n';
  end[1] = 0;
}

}  // namespace sysLogger
