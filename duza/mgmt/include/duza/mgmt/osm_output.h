// The subscriber manager's diagnostics: debug lines built in oOut and
// printed on the console (handleOut) or posted as events
// (handleSyslogOut), the four handlers through which errors and warnings
// found while building a line escalate, and the fatal action that ends the
// process after an internal error.
//
// A caller builds a line as: prefix (utilLine or utilLineTerse), oHex or
// oDec, the texts and numbers, then oEndl for handleOut (a complete line)
// or no line break for handleSyslogOut.
#pragma once

#include <cstdint>

#include "duza/mgmt/duza_events.h"
#include "loadmod/event_format.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

// One per load module, shared by its OSM processes: the number of warning
// lines written, and the trace level (999: every trace line).
extern uint32_t util_warn_count;
extern uint32_t g_debug;

// The subscriber manager's application tag in line prefixes.
inline constexpr char kOsmAppTag[] = "OM";

// Prints the complete lines (in the console's pieces, util_out.h) of `stream` through dbgprintf and keeps an
// unfinished last line in it.
void handleOut(duzaOstringstream& stream);

// Posts the text of `stream` as one debug-line event of `level` (1-4; any
// other level posts the level-5 record) and empties the stream. A text of
// 448 characters or more is posted as "String too long to print!" at level
// 1; an empty stream posts nothing.
void handleSyslogOut(uint32_t level, duzaOstringstream& stream);

// Starts a debug line for handleSyslogOut(level, oOut) with the terse
// prefix of `file` and `line`, or, when no one would take what that call
// raises now, leaves oOut dropping what is written until it. Returns oOut.
duzaOstringstream& osm_syslogLine(uint32_t level, const char* file, int line);

// handleOut, then the fatal action.
void handleSliceError(duzaOstringstream& stream);
void handleSubscError(uint32_t subscriber, duzaOstringstream& stream);

// handleOut, then one more warning counted.
void handleSliceWarn(duzaOstringstream& stream);
void handleSubscWarn(uint32_t subscriber, duzaOstringstream& stream);

// The fatal action: reads the global data from the block's variable
// "OSM_OSMGDATA_PTR" and kills the calling process when its errorReboot is
// set, else stops it; without the variable it writes "Couldn't find OSM
// Global Data in environment\n" and kills. Killing does not return; a
// stopped process returns once started again.
void errOsmFatalAction();

struct osmErrHandler {
  static void errOsmFatal() { errOsmFatalAction(); }
};

// The base name of a source path, as the events name the raiser's file.
constexpr const char* osm_sourceName(const char* path) { return loadmod::event_source_name(path); }

// Raises `record`, whose format ends in "(%s(%d))", with its arguments and
// then the raiser's file and line.
#define OSM_RAISE(record, ...) \
  ::loadmod::genevent(&(record)__VA_OPT__(, ) __VA_ARGS__, ::duza::osm_sourceName(__FILE__), __LINE__)

}  // namespace duza
