// The receive loop of every process, for the processes that tests start:
// each signal goes to what the process handles itself, then to its
// dispatcher; what nobody took is freed.
#pragma once

#include <functional>
#include <map>
#include <optional>

#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace loadmod::test {

// The signals a process handles before its dispatcher sees them: called with
// each signal received, true when the signal was its own (it freed or kept
// it, clearing *sig, or left it in *sig to be freed), false to pass it on.
using OwnSignals = std::function<bool(ose::SIGNAL** sig)>;

// Offers `sig` to the handlers of `d` (none when d is null): true when one
// took it, false when it is still the caller's.
bool offer(utils::Dispatcher* d, ose::SIGNAL* sig);

// Receives one signal, waiting at most `timeout` ms (OS_NO_TIMEOUT: without
// limit), offers it to `own` and then to `d`, and frees what neither took.
// Returns the signal's number, or nothing when none came in time.
std::optional<ose::SIGSELECT> dispatch_one(utils::Dispatcher* d, ose::OSTIME timeout = ose::OS_NO_TIMEOUT,
                                           const OwnSignals& own = {});

// dispatch_one for ever.
[[noreturn]] void serve(utils::Dispatcher* d, const OwnSignals& own = {});

// The receive loop of a process with a dispatcher of its own and a
// name-service client on it, which `setup` gets first.
[[noreturn]] void serve_with_ezns(const std::function<void(utils::EZNS*)>& setup, const OwnSignals& own = {});

// Dispatches what comes until `quiet` ms pass without a signal (0: what is
// queued now).
void dispatch_pending(utils::Dispatcher* d, ose::OSTIME quiet = 0);

// A process in the receive loop over a dispatcher of its own, which runs
// steps of the test between two receives and counts what it received. A
// class built on it calls start() last in its constructor, so that what the
// set-up uses is there when the process runs.
class ServingProcess {
 public:
  ServingProcess() = default;
  ServingProcess(const ServingProcess&) = delete;
  ServingProcess& operator=(const ServingProcess&) = delete;

  // Runs `what` in the process, between two of its receives, and returns
  // when it ran.
  void act(const std::function<void()>& what);

  ose::PROCESS pid = 0;
  utils::Dispatcher* dispatcher = nullptr;
  std::map<ose::SIGSELECT, int> received;   // every signal of the loop but the steps, by number
  std::map<ose::SIGSELECT, int> unclaimed;  // those no handler took

 protected:
  // Starts the process `name` of `priority` in the caller's block: it makes
  // its dispatcher, gives it to `setup` (the components register on it) and
  // serves it.
  void start(const char* name, ose::OSPRIORITY priority, std::function<void(utils::Dispatcher*)> setup);

 private:
  std::function<void()> step_;
};

}  // namespace loadmod::test
