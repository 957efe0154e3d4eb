// What the health checker's box-test modules read of the card's volume: the
// logs by which they wait for each other.
#pragma once

#include <string>

#include "ose/files.h"
#include "ose/ose.h"

namespace shc_box {

// The text of the file `path`, "" when there is none.
inline std::string volumeText(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY, 0);
  if (fd < 0) return "";
  std::string text;
  char chunk[256];
  for (long n; (n = ose::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
  ose::close(fd);
  return text;
}

// Waits, every 200 ms for `ms` at most, until the file `path` holds `text`:
// whether it does.
inline bool awaitVolumeText(const char* path, const std::string& text, ose::OSTIME ms) {
  for (ose::OSTIME waited = 0;; waited += 200, ose::delay(200)) {
    if (volumeText(path).find(text) != std::string::npos) return true;
    if (waited >= ms) return false;
  }
}

}  // namespace shc_box
