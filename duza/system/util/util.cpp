// Numbers, processes and clocks.
#include "duza/system/util/util.h"

#include <cctype>
#include <optional>

#include "ose/ose.h"

namespace duza {
namespace {

// The digit of `c` in `base`, or -1.
int digit(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value >= 0 && unsigned(value) < base ? value : -1;
}

char g_hexText[kPrintLongLongBytes];
char g_decText[kPrintLongLongBytes];

}  // namespace

uint64_t parselonglong(const char* text) {
  if (text == nullptr) return 0;
  unsigned base = 10;
  if (text[0] == '0' && text[1] == 'x') {
    base = 16;
    text += 2;
  } else if (text[0] == '0') {
    base = 8;
    text += 1;
  }
  uint64_t value = 0;
  for (; *text != '\0'; ++text) {
    if (*text == '.' || *text == ',') continue;
    const int d = digit(*text, base);
    if (d < 0) break;
    value = value * base + unsigned(d);
  }
  return value;
}

uint32_t parselong(const char* text) { return uint32_t(parselonglong(text)); }

const char* printlonglonghex(uint64_t value, char* buffer) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char* out = buffer != nullptr ? buffer : g_hexText;
  char* p = out + kPrintLongLongBytes - 1;
  *p = '\0';
  int digits = 0;
  do {
    if (digits != 0 && digits % 4 == 0) *--p = '.';
    *--p = kDigits[value & 0xF];
    value >>= 4;
    ++digits;
  } while (value != 0);
  *--p = 'x';
  *--p = '0';
  return p;
}

const char* printlonglongdec(uint64_t value, char* buffer) {
  char* out = buffer != nullptr ? buffer : g_decText;
  char* p = out + kPrintLongLongBytes - 1;
  *p = '\0';
  do {
    *--p = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return p;
}

void lowercase(char* text) {
  for (; text != nullptr && *text != '\0'; ++text) *text = char(std::tolower(static_cast<unsigned char>(*text)));
}

uint32_t find_pid(const char* name) {
  ose::PROCESS pid = 0;
  // The name service finds the name on the card; only a process of this
  // module (no phantom) is ours.
  if (name == nullptr || !ose::hunt(name, 0, &pid, nullptr)) return 0;
  const std::optional<ose::Pcb> pcb = ose::get_pcb(pid);
  return pcb.has_value() && pcb->type != ose::OS_PHANTOM ? pid : 0;
}

uint32_t now() {
  ose::OSTICK micros = 0;
  const ose::OSTICK ticks = ose::get_systime(&micros);
  return ticks * 1000u + micros;
}

uint64_t hrnow() { return ose::get_time_base(); }

}  // namespace duza
