// The operator's ports.

#include "utils/operator_port.h"

#include <cstdlib>

#include "ose/files.h"
#include "ose/ose.h"

namespace utils {

std::string main_variable(const char* name) {
  ose::PROCESS main = 0;
  if (!ose::hunt("main", 0, &main, nullptr)) return {};
  char* text = ose::get_env(main, name);
  if (!text) return {};
  std::string value = text;
  ose::free_buf(&text);
  return value;
}

uint16_t operator_port(const char* name, uint16_t fallback) {
  const std::string port = main_variable(name);
  if (port.empty()) return fallback;
  char* end = nullptr;
  const unsigned long number = std::strtoul(port.c_str(), &end, 10);
  return *end || number > 0xFFFF ? 0 : uint16_t(number);
}

uint32_t operator_listen_address() {
  const std::string netns = main_variable("realm.0.0.netns");
  return netns.empty() || netns == "no" ? 0x7F000001 : 0;
}

std::string listen_where(uint32_t a, uint16_t port) {
  const std::string host = a ? std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." +
                                   std::to_string(a >> 8 & 0xFF) + "." + std::to_string(a & 0xFF)
                             : "*";
  return host + ":" + std::to_string(port);
}

std::string listen_cause(int error) {
  switch (error) {
    case ose::BSD_EADDRINUSE: return "address already in use";
    case ose::BSD_EADDRNOTAVAIL: return "address not available";
    case ose::BSD_EACCES: return "permission denied";
    default: return "error " + std::to_string(error);
  }
}

}  // namespace utils
