// A fake of the CLI shell service's event display for the tests of the
// terminal layer: the events a test caches, shown while the display is on.
#pragma once

#include <deque>
#include <string>

namespace cairn::testing {

struct FakeCliEvents {
  int receives = 0;  // calls of cli_CliEvent_ReceiveEvents
  int toggles = 0;   // Ctrl-O handed to cli_CliEvent_DefaultHandler
  bool display = true;
  std::deque<std::string> cached;
};

// The fake's state, registered as the event display on first use; a test
// resets it with `cli_events() = {}`.
FakeCliEvents& cli_events();

}  // namespace cairn::testing
