// What the management applications of the agents' box test share: a line
// appended to a file of the card's volume, the test's steps read from it,
// and the idle loop a client keeps once it has asked.
#pragma once

#include <string>

#include "ose/files.h"
#include "ose/ose.h"

namespace anvil_box {

inline void appendLine(const char* path, const std::string& line) {
  const int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  ose::write(fd, (line + "\n").data(), line.size() + 1);
  ose::close(fd);
}

// The text of the file of the volume at `path` once it is there (the test
// writes it aside and renames it into place).
inline std::string awaitFile(const std::string& path) {
  int fd;
  while ((fd = ose::open(path.c_str(), ose::EFS_O_RDONLY, 0)) < 0) ose::delay(50);
  char text[64] = {};
  const int n = ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  return std::string(text, n > 0 ? size_t(n) : 0);
}

// The text of the test's step `step`, the file "/ftl0/step.<step>" it
// leaves in the volume (hal::test::RowsClientSteps), once it is there.
inline std::string awaitStep(int step) { return awaitFile("/ftl0/step." + std::to_string(step)); }

[[noreturn]] inline void idle() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

}  // namespace anvil_box
