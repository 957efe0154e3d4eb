// The client half of the policy compiler, as the virtual-services layer of
// a vSwitch calls it from its own process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ose/ose.h"
#include "strata/babel/babel_pending_config.h"

namespace strata {

// The names a predicate uses, as the compiler's lint reports them.
struct BabelDependencies {
  std::vector<std::string> parsedVariables, parsedLists, derivedVariables;
  void clear() {
    parsedVariables.clear();
    parsedLists.clear();
    derivedVariables.clear();
  }
};

class Babel {
 public:
  // The longest wait for the compiler's answer: a live but silent compiler
  // must not hold the vSwitch's process for ever.
  static constexpr ose::OSTIME kLintTimeoutMs = 10000;
  // The longest name a dependency file may hold, and how many names.
  static constexpr size_t kMaxDependencyName = 64, kMaxDependencies = 1000;
  // What a refusal says when there is no compiler to ask.
  static constexpr const char* kNotRunning = "PolicyCompiler not running\n";

  // Whether `predicate` compiles, asked of the compiler of `vSwitch`
  // (with `usePending`, against its pending configuration, which must
  // exist). Waits for the answer in the caller's process, at most
  // kLintTimeoutMs, asking again once when the compiler ended meanwhile and
  // has come back. `error` gets the compiler's text (at most 512
  // characters) or why there was no answer; `deps` is emptied and, when
  // the predicate compiles, filled from the compiler's dependency files. A
  // missing or malformed file refuses the predicate.
  static bool lint(const std::string& predicate, bool usePending, std::string& error, BabelDependencies& deps,
                   uint16_t vSwitch);

  // Writes the pending configuration of `vSwitch` (its directory made when
  // missing). A file left over from an earlier write is removed first and
  // `leftover` set. False, with the report, when it cannot be written.
  static bool writePendingConfig(uint16_t vSwitch, const BabelConfig& config, bool& leftover,
                                 std::vector<BabelFileReport>& faults);
  // Drops the pending configuration; with `keep`, first makes a copy of it
  // the compiler's current one. Every file that was missing or could not
  // be copied or removed is reported.
  static std::vector<BabelFileReport> deletePendingConfig(uint16_t vSwitch, bool keep);

  // The compiler's process of `vSwitch`, or 0.
  static ose::PROCESS find(uint16_t vSwitch);
  // "/ram/babel.<vSwitch>/<file>".
  static std::string path(uint16_t vSwitch, const char* file);
};

}  // namespace strata
