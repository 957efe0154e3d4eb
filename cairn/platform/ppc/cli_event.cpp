// The event display of a session, as the CLI shell service registered it.

#include "cairn/platform/ppc/cli_event.h"

namespace cli {
namespace {
// Forwards the session's event calls to whatever service and filter are registered, and answers
// with neutral values until then. Only the pointers are kept, so a registered object must stay
// alive until it is replaced.
const CliEventService* g_service = nullptr;
const CliEventFilter* g_filter = nullptr;
constexpr int kOff = 1;
constexpr int kInfo = 6;
}  // namespace

void cli_CliEvent_RegisterFilter(const CliEventFilter* filter) { g_filter = filter; }

int cli_CliEvent_GetAdminFilterState() { return g_filter ? g_filter->get() : kOff; }

void cli_CliEvent_SetAdminFilterState(int level) {
  // A level outside 1 to 6 is passed on as off: 7 becomes 1, while 6 stays 6.
  if (g_filter) g_filter->set(level >= kOff && level <= kInfo ? level : kOff);
}

void cli_CliEvent_Register(const CliEventService* service) { g_service = service; }

int cli_CliEvent_ReceiveEvents() { return g_service ? g_service->receiveEvents() : 0; }

int cli_CliEvent_Count() { return g_service ? g_service->count() : 0; }

const char* cli_CliEvent_Pop() { return g_service ? g_service->pop() : nullptr; }

int cli_CliEvent_DefaultHandler(ose::SIGNAL* sig, char* key) {
  return g_service ? g_service->defaultHandler(sig, key) : 0;
}

}  // namespace cli
