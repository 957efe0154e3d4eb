// A stand-in for the redundancy process, as its clients see it: it runs as
// "tandem", publishes "TANDEM_service", records every signal, answers a
// registration with activate or deactivate as the test says and a
// redirect-address request with the test's addresses, and sends the state
// changes and the redirect-address notice when asked.
#pragma once

#include <cstdint>
#include <vector>

#include "ose/ose.h"
#include "ose/seen_signal.h"
#include "tandem/tandem_api.h"

namespace tandem::test {

class FakeTandem {
 public:
  // Starts it as a process of the caller's block.
  void start(ose::OSPRIORITY priority = 15);
  void kill();
  ose::PROCESS pid() const { return pid_; }

  bool active = true;                            // a registration is answered activate (else deactivate)
  std::vector<TandemRedirectAddress> redirects;  // the answer to a redirect-address request

  // Sends `to` the state of `service` (`up`: active), or the
  // redirect-address notice.
  void sendState(ose::PROCESS to, uint32_t service, bool up);
  void sendRedirectsChanged(ose::PROCESS to);

  std::vector<ose::test::SeenSignal> seen;  // every signal but the name service's
  int count(ose::SIGSELECT number) const { return ose::test::count_seen(seen, number); }
  const ose::test::SeenSignal* last(ose::SIGSELECT number) const { return ose::test::last_seen(seen, number); }

 private:
  void run();
  void serve(ose::SIGNAL* sig, ose::PROCESS from);

  ose::PROCESS pid_ = 0;
};

}  // namespace tandem::test
