// The event display of a session, as the CLI shell service registered it.

#include "cairn/platform/ppc/cli_event.h"

namespace cli {
namespace {
const CliEventService* g_service = nullptr;
}  // namespace

void cli_CliEvent_Register(const CliEventService* service) { g_service = service; }

int cli_CliEvent_ReceiveEvents() { return g_service ? g_service->receiveEvents() : 0; }

int cli_CliEvent_Count() { return g_service ? g_service->count() : 0; }

const char* cli_CliEvent_Pop() { return g_service ? g_service->pop() : nullptr; }

int cli_CliEvent_DefaultHandler(ose::SIGNAL* sig, char* key) {
  return g_service ? g_service->defaultHandler(sig, key) : 0;
}

}  // namespace cli
