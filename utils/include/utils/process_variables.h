// A process's variable handed to a process it made (its user's realm, a
// port it was given), as the made one must see what its maker saw.
#pragma once

#include "ose/ose.h"

namespace utils {

// Copies the variable `name` of `from` to `to` when `from` has it.
inline void copy_process_variable(ose::PROCESS from, ose::PROCESS to, const char* name) {
  char* value = ose::get_env(from, name);
  if (!value) return;
  ose::set_env(to, name, value);
  ose::free_buf(&value);
}

}  // namespace utils
