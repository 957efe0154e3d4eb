// Test support of the framework's directories: whether a body ends its
// process (a broken precondition is a fatal assertion).
#pragma once

#include <functional>

#include "ose/test_kernel.h"

namespace cairn::test {

// Runs `body` in a new process of `priority` and waits until that process
// ended: true when the body returned, false when the process ended inside it.
inline bool returns(const std::function<void()>& body, ose::OSPRIORITY priority = 16) {
  constexpr ose::SIGSELECT kEnded = 0x7E01;
  bool returned = false;
  ose::PROCESS pid = ose::test::spawn("body", priority, [&] {
    body();
    returned = true;
  });
  ose::SIGNAL* watch = ose::alloc(4, kEnded);
  ose::attach(&watch, pid);
  ose::test::take(kEnded);
  return returned;
}

}  // namespace cairn::test
