// Reports of a compilation, its error output, its events, and abandoning it.
// Reports never stop a compilation; they are kept sorted by position and
// listed in the ".err" file when it ends.
#pragma once

#include <string>
#include <vector>

#include "kit/eli/position.h"

namespace zorm {

enum Severity : int { NOTE = 0, WARNING = 1, ERROR = 2, DEADLY = 3 };

// Reports of each severity so far.
extern int ErrorCount[4];

struct Report {
  int severity;
  const char* text;  // by reference: the caller's text outlives the compilation
  int code;
  eli::POSITION pos;
};

// Records one report; a severity outside 0..3 raises an event and is
// recorded as DEADLY; no position counts as NoCoord.
void message(int severity, const char* text, int code, const eli::POSITION* pos);
// The reports in position order, equal positions in the order made.
const std::vector<Report>& Reports();

// The compilation's error output (command-line reports and usage text),
// which the listing carries before the reports.
void WriteErrorOutput(const std::string& text);
const std::string& ErrorOutput();

// The listing: the error output, then one line per report.
std::string ListingText();

// Raises the formatted text (at most 4096 characters) as a debug event of
// the policy compiler; evaluation goes on.
void evtprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Raises the formatted text as evtprintf does and abandons the compilation
// at once: zorm_main returns 0xdeadbeef.
[[noreturn]] void OSEpanic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the compiler's events go: the policy-compiler process installs the
// raiser of its event; until then they are written to standard error.
using EventSink = void (*)(const char* text);
void SetEventSink(EventSink sink);

// Thrown by OSEpanic and caught by zorm_main only.
struct CompilationAbandoned {};

// Forgets every report, count and the error output.
void ResetReports();

}  // namespace zorm
