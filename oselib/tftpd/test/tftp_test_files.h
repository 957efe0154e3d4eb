// Files of the TFTP tests on the Linux side: what a file holds, a file
// written whole, and bytes of a pattern that shows a block moved or lost.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace oselib::tftpd::test {

// The bytes of `p`, or "<missing>".
inline std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void put_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// `n` bytes that differ from block to block (no 512 bytes repeat at another
// offset a multiple of 512 away).
inline std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + i / 251);
  return s;
}

}  // namespace oselib::tftpd::test
