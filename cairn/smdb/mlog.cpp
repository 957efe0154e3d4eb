// The database core's log lines.

#include "mlog.h"

#include "utils/dbg.h"

namespace cairn {

namespace {

void to_debug_output(int level, const std::string& text) { utils::dbgprintf("<%d> %s\n", level, text.c_str()); }

}  // namespace

void (*smdb_log_sink)(int level, const std::string& text) = to_debug_output;

void smdb_log(int level, const std::string& text) { smdb_log_sink(level, text); }

}  // namespace cairn
