// What the box tests' processes of the slice share: a log file of their
// outcomes on the card's volume, the wait for the card's C14M, which the
// appliance may start after them (a VI asked for before it exists is
// refused at once), and their idle end.
#pragma once

#include <string>

#include "duza/system/util/oasputil.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace helm::test {

inline void logLine(const char* path, const std::string& line) {
  int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

// The card's C14M once it exists.
inline ose::PROCESS awaitC14m() {
  char name[32];
  duza::oasputil_formProcessName_slot(name, sizeof name, "C14M", int(duza::oasputil_GetSlotId()));
  constexpr ose::SIGSELECT kFound = 0x7E80;
  ose::SIGNAL* hunt = ose::alloc(4, kFound);
  ose::hunt(name, 0, nullptr, &hunt);
  const ose::SIGSELECT sel[] = {1, kFound};
  ose::SIGNAL* found = ose::receive(sel);
  const ose::PROCESS c14m = ose::sender(&found);
  ose::free_buf(&found);
  return c14m;
}

// Returns when `process` has ended.
inline void awaitEnd(ose::PROCESS process) {
  ose::attach(nullptr, process);
  const ose::SIGSELECT sel[] = {1, ose::OS_ATTACH_SIG};
  ose::SIGNAL* ended = ose::receive_from(ose::OS_NO_TIMEOUT, sel, process);
  ose::free_buf(&ended);
}

// What is left of the process's life: signals taken and freed.
[[noreturn]] inline void idle() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

}  // namespace helm::test
