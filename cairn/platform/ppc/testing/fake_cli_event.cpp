// The fake event display.

#include "cairn/cli_event.h"
#include "cairn/testing/fake_cli_event.h"

namespace cairn::testing {
FakeCliEvents& cli_events() {
  static FakeCliEvents events;
  return events;
}
}  // namespace cairn::testing

namespace cli {

using cairn::testing::cli_events;

int cli_CliEvent_ReceiveEvents() {
  ++cli_events().receives;
  return 0;
}

int cli_CliEvent_Count() { return int(cli_events().cached.size()); }

const char* cli_CliEvent_Pop() {
  static std::string text;
  if (!cli_events().display || cli_events().cached.empty()) return nullptr;
  text = cli_events().cached.front();
  cli_events().cached.pop_front();
  return text.c_str();
}

int cli_CliEvent_DefaultHandler(ose::SIGNAL* sig, char* key) {
  if (sig || !key || *key != 0x0F) return 0;
  cli_events().display = !cli_events().display;
  ++cli_events().toggles;
  return 1;
}

}  // namespace cli
