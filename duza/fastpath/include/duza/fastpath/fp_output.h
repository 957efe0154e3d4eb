// The forwarding module's diagnostics: every message is built in an output
// stream (normally oOut) and handed to one of these handlers, which decide
// where the text goes (debug console, event log) and what follows (nothing,
// a warning counted, or the subscriber-fatal action).
//
// The subscriber-fatal action is the one place where the fast path gives
// up: it fires the C14 capture trigger, so the trace buffers keep the
// moments before the failure, then kills its own process (which ends its
// SCP too) or, with "errorReboot" 0, stops it in place for inspection.
//
// A report is built as: whatever is left in oOut flushed (fp_beginReport),
// the line prefix (utilLine with tag "FP"), "%Error: " or "%Warning: ", the
// text, oEndl; then the handler. None of this gives up the processor, so a
// report is never interleaved with another process's.
#pragma once

#include <cstdint>
#include <string>

#include "duza/system/util/duza_ostringstream.h"
#include "loadmod/event.h"

namespace duza::fp {

// Module-wide: the number of warnings written, and the trace level (999:
// every trace line; handlers trace only when it is at least 1).
extern uint32_t util_warn_count;
extern uint32_t g_debug;

// The block variable through which the fatal action finds the global data.
inline constexpr char kFpGlobalDataVar[] = "OASPFP_FPGDATA_PTR";

// What the fatal action reads of the process's global data.
struct fp_FatalSettings {
  bool killOnFatal = true;  // "errorReboot"
};

// Writes the complete lines of `stream` to the debug console in pieces of
// at most 511 characters, each cut after a line feed where one lies within
// reach; an unfinished last line stays in the stream for more text.
void handleOut(duzaOstringstream& stream);

// handleOut, then one more warning counted (the subscriber is not used).
void handleSliceWarn(duzaOstringstream& stream);
void handleSubscWarn(uint32_t subscriber, duzaOstringstream& stream);

// Prints the whole stream, raises the subscriber-fatal error with its text,
// empties it. Returns only when the process was stopped and started again.
void handleSliceError(duzaOstringstream& stream);
void handleSubscError(uint32_t subscriber, duzaOstringstream& stream);

// Makes the C14 access layer's messages in this process go through the
// handlers above: a slice error met in the layer is then the fast path's
// subscriber-fatal error, with its capture trigger and its errorReboot
// choice, rather than the layer's bare kill.
void fp_installC14ReportHandlers();

// Sends the stream's text as a debug-line event: level 1 to 4 its record,
// 0 and above 4 the level-5 record; a text of 448 characters or more is
// sent as "String too long to print!" at level 1. Empties the stream; an
// empty stream sends nothing.
void handleSyslogOut(uint32_t level, duzaOstringstream& stream);

// Ends and writes out what is left in oOut, so two reports never share a line.
void fp_beginReport();

// One report line from `module` (the name in the prefix) at `line`: a
// warning (counted) or a slice error (subscriber-fatal). `text` ends the
// line, with its own line feed when it has one.
void fp_warnLine(const char* module, int line, const char* text);
void fp_errorLine(const char* module, int line, const char* text);

// Finds the global data ("OASPFP_FPGDATA_PTR"; missing: "Couldn't find FP
// Global Data in environment\n" and the process is killed), fires the
// capture trigger, then kills or stops the own process.
void errSubscriberFatalAction();

// `value` in hexadecimal without "0x", as the reports print codes.
std::string fp_hex(uint32_t value);

// Publishes `settings` for the fatal action of the calling process.
void fp_publishFatalSettings(const fp_FatalSettings* settings);

struct fpErrHandler {
  // duza_fp_internal_error with `text`, then the fatal action.
  static void errSubscriberFatal(const char* text);
  // duza_fp_internal_error_fn with the three values, then the fatal action.
  static void errSubscriberFatal(const char* text, const char* name, int number);
  // `record` with the values, then the fatal action.
  static void errSubscriberFatal(const loadmod::EventRecord* record, ...);
};

// The base name of a source path, as events name the raiser's file.
constexpr const char* fp_sourceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/') name = p + 1;
  return name;
}

}  // namespace duza::fp

// A slice warning or error of the fast path from this source line:
// FP_WARN(oOut << "text" << value); the stream's text follows the prefix.
#define FP_REPORT(kind, handler, ...)                         \
  do {                                                        \
    ::duza::fp::fp_beginReport();                             \
    ::duza::utilLine(__FILE__, __LINE__, nullptr, 0) << kind; \
    __VA_ARGS__;                                              \
    ::duza::oEndl(::duza::oOut);                              \
    handler(::duza::oOut);                                    \
  } while (0)
#define FP_WARN(...) FP_REPORT("%Warning: ", ::duza::fp::handleSliceWarn, __VA_ARGS__)
#define FP_ERROR(...) FP_REPORT("%Error: ", ::duza::fp::handleSliceError, __VA_ARGS__)
