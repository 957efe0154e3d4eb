// The event display of the CLI sessions: each session process observes the
// formatted CLI events at the event manager, keeps them until its prompt
// is idle, and Ctrl-O switches its display off and on.
#pragma once

namespace cli {

// Registers the display with the terminal layer for the whole load module.
void register_session_events();

// The calling session process observes the CLI events (a hunt that does not
// wait: without an event manager the session has none); its display is on.
void watch_session_events();

// The calling session's events and display are forgotten (its end).
void forget_session_events();

}  // namespace cli
