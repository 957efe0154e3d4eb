// Running code that may take the fast path's fatal action, in a process of
// its own the test watches.
#pragma once

#include <functional>

#include "duza/fastpath/fp_output.h"
#include "ose/ose.h"

namespace duza::test {

// Runs `fail` in a process "RD.1.0" with `settings` published (none when
// null), watched by the test; answers whether its death was seen within a
// second and its state afterwards.
struct Outcome {
  bool died;
  ose::ProcStatus status;
};
Outcome run_failing(const fp::fp_FatalSettings* settings, const std::function<void()>& fail);

}  // namespace duza::test
