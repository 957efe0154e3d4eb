// What the management applications of the agents' box test share: a line
// appended to a file of the card's volume, and the idle loop a client keeps
// once it has asked.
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

[[noreturn]] inline void idle() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

}  // namespace anvil_box
