// The database core's lines in the management message log.
#pragma once

#include <string>

namespace cairn {

// Writes `text` to the management message log at `level` (syslog order).
void smdb_log(int level, const std::string& text);

// Where the lines go: the debug output unless replaced (tests read them).
extern void (*smdb_log_sink)(int level, const std::string& text);

}  // namespace cairn
