// What the terminal layer needs of the CLI shell service: the event display
// of a session. The service (cli/) registers its implementation for its
// session processes; until it does, a session has no events.
#pragma once

#include "ose/ose.h"

namespace cli {

// The service's implementation of the calls below.
struct CliEventService {
  int (*receiveEvents)();
  int (*count)();
  const char* (*pop)();
  int (*defaultHandler)(ose::SIGNAL* sig, char* key);
};

// Registers the service's implementation for the whole load module (null:
// none again).
void cli_CliEvent_Register(const CliEventService* service);

// Takes every pending event signal of the calling session without waiting and
// hands each to cli_CliEvent_DefaultHandler until one is refused; the number
// handled.
int cli_CliEvent_ReceiveEvents();

// The number of display events cached for the session (0 without a cache).
int cli_CliEvent_Count();

// While the session's event display is on, takes the oldest cached event and
// returns its text (owned by the cache, valid until the next call); null
// when none is cached or the display is off.
const char* cli_CliEvent_Pop();

// With a signal: caches a display event or accepts a notice (1), other
// signals 0. Without one and with the key byte Ctrl-O: switches the event
// display on or off (1); otherwise 0.
int cli_CliEvent_DefaultHandler(ose::SIGNAL* sig, char* key);

// The level of the events shown to the CLI sessions, as the service keeps it:
// 1 off, 2 suspended, 3 error, 4 warning, 5 notice, 6 info.
struct CliEventFilter {
  int (*get)();
  void (*set)(int level);
};

// Registers the service's level for the whole load module (null: none).
void cli_CliEvent_RegisterFilter(const CliEventFilter* filter);

// The level; 1 while the service has set up no event display.
int cli_CliEvent_GetAdminFilterState();

// 1 switches the display off, 2 suspends it, 3 to 6 switch it on at that
// level, any other value switches it off; nothing without the service.
void cli_CliEvent_SetAdminFilterState(int level);

}  // namespace cli
