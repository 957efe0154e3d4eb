// For the SNMP engine's tests: octets as hex text and back, and the printed
// form of anything the engine prints.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace cairn::snmp_test {

using Bytes = std::vector<uint8_t>;

// "02 01 05": each octet in two upper-case digits, blanks between.
inline std::string hex(const Bytes& b) {
  std::string s;
  char two[4];
  for (uint8_t v : b) {
    std::snprintf(two, sizeof two, "%02X ", v);
    s += two;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// The octets of hex text; blanks and line ends between digits are skipped.
inline Bytes bytesOf(const std::string& text) {
  Bytes b;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) b.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return b;
}

template <class T>
std::string printed(const T& o) {
  std::ostringstream out;
  out << o;
  return out.str();
}

}  // namespace cairn::snmp_test
