// Interface indexes: the number-form names of the layers and interfaces.

#include "cairn/types/ifname/ifname.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace cairn {
namespace {

const char* const layerNames[] = {"layerMgr", "corral",  "ipsec", "sock",    "ip",      "vlan",
                                  "lag",      "ethMgmt", "eth",   "vlanMod", "loopback"};

constexpr uint32_t kNotAName = 0xFFFFFFFF;
constexpr uint32_t kLoopback = uint32_t(LayerIfIndex::loopback) << 28;

// A decimal number as strtol reads it (leading white space and a sign
// allowed): valid when it is the whole text, read without overflow, and
// within [0, max].
bool read_number(const std::string& text, long max, uint32_t& out) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(start, &end, 10);
  if (errno == ERANGE || end == start || *end != '\0' || n < 0 || n > max) return false;
  out = uint32_t(n);
  return true;
}

}  // namespace

const char* layerName(uint32_t type) { return type <= LayerIfIndex::loopback ? layerNames[type] : nullptr; }

std::unique_ptr<char[]> allocIfName(LayerIfIndex v) {
  const uint32_t t = v.layerType();
  const char* name = layerName(t);
  if (!name) return nullptr;
  const size_t size = std::strlen(name) + 20;
  std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
  if (!text) return nullptr;
  char* p = text.get();
  int n = 0;
  // Ports go by slot and port, loopback by its name alone, the rest by instance.
  const bool port = t == LayerIfIndex::ethMgmt || t == LayerIfIndex::eth;
  if (!port && t != LayerIfIndex::loopback)
    n = std::snprintf(p, size, "%s.%d", name, int(v.instance()));
  else if (port && v.port() != 0)
    n = std::snprintf(p, size, "%s.%d.%d", name, int(v.slot()), int(v.port()));
  else if (port && v.slot() != 0)
    n = std::snprintf(p, size, "%s.%d", name, int(v.slot()));
  else
    n = std::snprintf(p, size, "%s", name);
  if (v.direction() == 1) std::snprintf(p + n, size - size_t(n), ".%d", int(v.interfaceId()));
  return text;
}

LayerIfIndex parseIfName(const char* text) {
  const LayerIfIndex none{kNotAName};
  if (!text || !*text) return none;
  const std::string s(text);
  const size_t dot = s.find('.');
  const std::string head = s.substr(0, dot);
  uint32_t type = 1;
  while (type <= LayerIfIndex::loopback && head != layerNames[type]) ++type;
  if (type > LayerIfIndex::loopback) return none;
  if (type == LayerIfIndex::loopback) return LayerIfIndex{kLoopback};
  if (dot == std::string::npos) return none;
  const std::string rest = s.substr(dot + 1);
  LayerIfIndex v{type << 28};
  const size_t inner = rest.find('.');
  uint32_t n = 0;
  if (type != LayerIfIndex::ethMgmt && type != LayerIfIndex::eth) {
    if (inner != std::string::npos) {
      if (!read_number(rest.substr(inner + 1), 4095, n)) return none;
      v.word |= 1u << 12 | n;
    }
    if (!read_number(rest.substr(0, inner), 4095, n)) return none;
    v.word |= n << 16;
    return v;
  }
  std::string slot = rest;
  if (type == LayerIfIndex::eth && inner != std::string::npos) {
    if (!read_number(rest.substr(inner + 1), 255, n)) return none;
    v.word |= n << 16;
    slot = rest.substr(0, inner);
  }
  if (!read_number(slot, 15, n)) return none;
  v.word |= n << 24;
  return v;
}

}  // namespace cairn
