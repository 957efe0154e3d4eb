// The fake event display.

#include "cairn/platform/ppc/fake_cli_event.h"

#include "cairn/platform/ppc/cli_event.h"

namespace cairn::testing {
namespace {

int receive_events() {
  ++cli_events().receives;
  return 0;
}

int count() { return int(cli_events().cached.size()); }

const char* pop() {
  static std::string text;
  if (!cli_events().display || cli_events().cached.empty()) return nullptr;
  text = cli_events().cached.front();
  cli_events().cached.pop_front();
  return text.c_str();
}

int default_handler(ose::SIGNAL* sig, char* key) {
  if (sig || !key || *key != 0x0F) return 0;
  cli_events().display = !cli_events().display;
  ++cli_events().toggles;
  return 1;
}

const cli::CliEventService kFake{receive_events, count, pop, default_handler};

}  // namespace

FakeCliEvents& cli_events() {
  static FakeCliEvents events;
  cli::cli_CliEvent_Register(&kFake);
  return events;
}

}  // namespace cairn::testing
