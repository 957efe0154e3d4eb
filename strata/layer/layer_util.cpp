// Text forms, IPv4 address ranges and the debug print filter of the layers.

#include "strata/layer/layer_util.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "utils/dbg.h"
#include "utils/fmt.h"

namespace strata {

const char* ifDirStr(uint32_t dir) {
  switch (dir) {
    case kDownlink: return "downlink";
    case kUplink: return "uplink";
    default: return "unknown";
  }
}

const char* ifConnStateStr(uint32_t state) {
  static const char* const kNames[] = {"disconnected", "hunting", "connecting", "connected"};
  return state < 4 ? kNames[state] : "<invalid>";
}

const char* layerStateStr(uint32_t state) {
  static const char* const kNames[] = {"uninitialized", "down", "testing", "up"};
  return state < 4 ? kNames[state] : "<invalid>";
}

namespace {

constexpr size_t kRangeTextLimit = 32;

bool isDigits(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return n > 0;
}

// The prefix length `n` as a mask.
uint32_t prefixMask(uint32_t n) { return n == 0 ? 0 : ~uint32_t(0) << (32 - n); }

// The mask of a text after "/": dotted (a wildcard mask when its top bit is
// clear) or a prefix length of 8 to 32 (32 only with host routes).
bool parseMask(const char* text, bool allowHost, uint32_t& mask) {
  if (std::strchr(text, '.')) {
    if (!sscanIpAddr(text, mask)) return false;
    if (!(mask & 0x80000000u)) mask = ~mask;
    return true;
  }
  const size_t n = std::strlen(text);
  if (n > 2 || !isDigits(text, n)) return false;
  const uint32_t length = uint32_t(std::strtoul(text, nullptr, 10));
  if (length < 8 || length > 32 || (length == 32 && !allowHost)) return false;
  mask = prefixMask(length);
  return true;
}

}  // namespace

bool sscanIpAddr(const char* text, uint32_t& address) {
  if (!text) return false;
  uint32_t value = 0;
  const char* part = text;
  for (int i = 0; i < 4; ++i) {
    const size_t n = std::strcspn(part, ".");
    const size_t most = i < 3 ? 3 : 4;
    if (n > most || !isDigits(part, n) || (i < 3) != (part[n] == '.')) return false;
    const uint32_t number = uint32_t(std::strtoul(part, nullptr, 10));
    if (number > 255) return false;
    value = value << 8 | number;
    part += n + (i < 3 ? 1 : 0);
  }
  if (*part) return false;
  address = value;
  return true;
}

bool invalidSubnet(uint32_t address, uint32_t mask, bool allowHost) {
  if (address == 0 || mask == 0) return true;
  if (mask == 0xFFFFFFFFu && !allowHost) return true;
  const uint32_t hostBits = ~mask;
  if (hostBits & (hostBits + 1)) return true;  // not ones from the top, then zeros
  return (address & mask) == 0 || (address & hostBits) != 0;
}

bool parseIpAddrRange(const char* text, uint32_t& low, uint32_t& high, bool allowHost) {
  if (!text || !*text || std::strlen(text) >= kRangeTextLimit) return false;
  if (std::strcmp(text, "any") == 0 || std::strcmp(text, "ANY") == 0) {
    low = 0;
    high = 0xFFFFFFFFu;
    return true;
  }
  char first[kRangeTextLimit];
  const size_t split = std::strcspn(text, "-/");
  std::memcpy(first, text, split);
  first[split] = 0;
  uint32_t a = 0, b = 0;
  if (!sscanIpAddr(first, a)) return false;
  switch (text[split]) {
    case '\0': b = a; break;
    case '-':
      if (!sscanIpAddr(text + split + 1, b)) return false;
      break;
    default: {
      uint32_t mask = 0;
      if (!parseMask(text + split + 1, allowHost, mask) || invalidSubnet(a, mask, allowHost)) return false;
      b = a | ~mask;
    }
  }
  low = a;
  high = b;
  return true;
}

int32_t DBGPRINTF_GET_PRI(ose::PROCESS process) {
  char* text = ose::get_env(process, "DBG_PRINTF_FILTER");
  if (!text) return 0;
  const int32_t value = int32_t(std::strtol(text, nullptr, 0));
  ose::free_buf(&text);
  return value;
}

void DBGPRINTF_SET_PRI(ose::PROCESS process, int32_t value) {
  char text[16];
  utils::snprintf(text, sizeof text, "%d", value);
  ose::set_env(process, "DBG_PRINTF_FILTER", text);
}

bool DBGPRINTF_TEST_PRI(int32_t priority) {
  const ose::PROCESS self = ose::current_process();
  int32_t value = DBGPRINTF_GET_PRI(self);
  if (value == 0) value = DBGPRINTF_GET_PRI(ose::get_bid(self));
  return value != 0 && priority >= value;
}

namespace {

int vprint(const char* format, va_list args) {
  char text[1024];
  utils::vsnprintf(text, sizeof text, format, args);
  return utils::dbgprintf("%s", text);
}

}  // namespace

int DBGPRINTF(int32_t priority, const char* format, ...) {
  if (!DBGPRINTF_TEST_PRI(priority)) return 0;
  va_list args;
  va_start(args, format);
  const int n = vprint(format, args);
  va_end(args);
  return n;
}

int DBGPRINTF_NO_TEST(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vprint(format, args);
  va_end(args);
  return n;
}

}  // namespace strata
