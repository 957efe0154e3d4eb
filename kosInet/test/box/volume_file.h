// Files of the card's volume through which the socket service's box test
// modules and its benchmark's client talk with their drivers.
#pragma once

#include <string>

#include "ose/files.h"

namespace kosInet::box {

// The file's text (at most 255 bytes); empty when there is none.
inline std::string read_volume_file(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) return "";
  char text[256] = {};
  const ssize_t n = ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  return n > 0 ? std::string(text, size_t(n)) : "";
}

inline void write_volume_file(const char* path, const std::string& text) {
  const int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

}  // namespace kosInet::box
