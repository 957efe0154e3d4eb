// Files of a box benchmark module's flash volume (/ftl0), through which the
// benchmark program asks it for work and reads what it measured.
#pragma once

#include <string>

#include "ose/files.h"

namespace bench {

// The first line of a file of the flash, or "".
inline std::string first_line(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY, 0);
  if (fd < 0) return "";
  char text[64] = {};
  const auto n = ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  const std::string line(text, n > 0 ? size_t(n) : 0);
  return line.substr(0, line.find('\n'));
}

inline void write_to(const char* path, const std::string& text, int mode) {
  const int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | mode, 0644);
  ose::write(fd, text.c_str(), text.size());
  ose::close(fd);
}

inline void write_file(const char* path, const std::string& text) { write_to(path, text, ose::EFS_O_TRUNC); }
inline void append_file(const char* path, const std::string& text) { write_to(path, text, ose::EFS_O_APPEND); }

}  // namespace bench
