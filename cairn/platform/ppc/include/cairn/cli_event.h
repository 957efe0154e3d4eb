// What the terminal layer needs of the CLI shell service: the session's event
// display. The service (cli/) defines these for its session processes; a
// program that carries the terminal layer without the service links its own.
#pragma once

#include "ose/ose.h"

namespace cli {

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

}  // namespace cli
