// A stand-in for the policy compiler of one vSwitch, as the virtual-services
// layer sees it: a process "babel.<vSwitch>" in the caller's kernel that
// answers lints from the test's table of predicates, writing the
// dependency files a lint leaves, and compile requests after the test's
// `compile` has seen the records their handles stand for, unless told to
// stay silent, to hold the compile requests or to end at a request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ose/ose.h"
#include "ose/seen_signal.h"
#include "strata/babel/babel.h"

namespace strata::babel::test {

struct FakeLint {
  bool compiles = true;
  std::string error;  // the answer's text
  BabelDependencies deps;
  // Written into the dependency file of the parsed variables in place of
  // the names: a malformed file.
  std::string rawParsedVariables;
};

class FakeBabel {
 public:
  explicit FakeBabel(uint16_t vSwitch) : vSwitch_(vSwitch) {}
  void start(ose::OSPRIORITY priority = 15);
  // Runs the stand-in in the caller's process, which a module started
  // under the compiler's name; never returns.
  [[noreturn]] void serve();
  void kill();
  ose::PROCESS pid() const { return pid_; }

  std::map<std::string, FakeLint> lints;  // a predicate not here compiles, with no names
  bool silent = false;                    // frees every request unanswered
  ose::SIGSELECT endAt = 0;               // ends itself when a request of this number comes
  bool strayFirst = false;                // answers each lint first with another tag, the opposite
  // A lint against the pending configuration is refused with the mapped
  // text while that file holds the key (a definition's statement).
  std::map<std::string, std::string> refuseWhilePendingHolds;
  // A lint against the pending configuration is refused unless every name
  // of its dependencies is defined there (a field, split or derived
  // statement), as the compiler refuses an unknown name.
  bool requireDefinitions = false;
  std::string lastPending;  // the pending configuration the last such lint read
  // Sees each compile request (0x3005, 0x3009) with the objects its record
  // and layer handles stand for (none when a handle does not resolve), as
  // the compiler reads them, before the answer goes back.
  std::function<void(ose::SIGSELECT number, void* record, void* layer)> compile;
  // Changes each compile answer before it goes back: a forged answer.
  std::function<void(ose::SIGNAL* answer)> tamper;
  // Keeps the compile requests unanswered until answerHeld().
  bool holdCompiles = false;
  // Has the stand-in answer the compile requests it holds (sent from the
  // caller's process).
  void answerHeld();

  std::vector<ose::test::SeenSignal> requests;
  int count(ose::SIGSELECT number) const { return ose::test::count_seen(requests, number); }

 private:
  [[noreturn]] void run();
  void answerLint(ose::SIGNAL* sig, ose::PROCESS from);
  void writeDependencies(const FakeLint& lint);
  // The verdict of `lint` once the pending configuration is read.
  FakeLint againstPending(FakeLint lint);
  void answerCompile(ose::SIGNAL* sig);

  std::vector<ose::SIGNAL*> held_;

  uint16_t vSwitch_;
  ose::PROCESS pid_ = 0;
};

}  // namespace strata::babel::test
