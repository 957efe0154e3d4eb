// The menus' parsing of addresses and hexadecimal words.

#include <cctype>

#include "hal/agent/shell/hal_shell.h"

namespace hal {
namespace {

// The value of a hexadecimal digit, -1 for any other character.
int hex_digit(char c) {
  const int u = static_cast<unsigned char>(c);
  if (!std::isxdigit(u)) return -1;
  return std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10;
}

}  // namespace

uint32_t char_to_ipaddr(const char* text) {
  constexpr uint32_t kInvalid = 0xFFFFFFFF;
  uint32_t address = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return kInvalid;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return kInvalid;
    uint32_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      value = value * 10 + uint32_t(*p - '0');
      if (value > 255) return kInvalid;
    }
    address = address << 8 | value;
  }
  return *p == '\0' ? address : kInvalid;
}

void char_to_macaddr(const char* text, uint8_t mac[6]) {
  for (int i = 0; i < 6; ++i) mac[i] = 0;
  int stored = 0;
  uint8_t current = 0;
  for (const char* p = text; *p && stored < 6; ++p) {
    if (*p == ':') {
      mac[stored++] = current;
      current = 0;
    } else if (int digit = hex_digit(*p); digit >= 0) {
      current = uint8_t(current << 4 | digit);
    }
  }
  if (stored < 6) mac[stored] = current;
}

uint32_t hal_atohex(const char* text) {
  uint32_t value = 0;
  for (const char* p = text; hex_digit(*p) >= 0; ++p) value = value << 4 | uint32_t(hex_digit(*p));
  return value;
}

}  // namespace hal
