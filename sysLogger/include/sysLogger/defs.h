// The event subsystems the logger knows, and the filter test of its
// destinations.
//
// An event id carries its subsystem's module number in its high 16 bits.
// Each subsystem has a name, which the log lines show, and a
// virtualization, which says how its events are qualified: by the system, by
// vSwitch or by vRouter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sysLogger {

enum Virtualization : uint8_t { kSystemWide = 0, kPerVSwitch = 1, kPerVRouter = 2 };

struct syslogger_sysdef {
  static constexpr size_t kDescriptionChars = 256;

  uint32_t module_id;  // the module number in the high 16 bits, low 16 bits 0
  char name[21];
  const char* description;  // at most 256 characters
  uint8_t virtualization;
};

// Every subsystem, in the system's order.
extern const syslogger_sysdef sl_defs[];
extern const size_t sl_defs_count;

// Module id 0, "Unknown", system-wide.
extern const syslogger_sysdef unknown_sysdef;

// Builds the map of definitions by module id (once, at the logger's start).
void sysLoggerUpdateDefs();

// Whether the map is built.
bool sysLoggerHaveDefs();

// The definition of `module_id`; unknown_sysdef when there is none or the
// map is not built yet. Never null.
const syslogger_sysdef* sysLoggerFindDefs(uint32_t module_id);

// The virtualization of the event's subsystem, searched in sl_defs; 0 when
// none matches.
uint8_t syslog_find_event_virtualization(uint32_t event_id);

// Whether an event of the 64-bit destination mask passes the filter profile
// `profile` (0-63): false for -1 (and any number outside 0-63).
bool event_filter_profile_set(uint64_t mask, int32_t profile);

}  // namespace sysLogger
