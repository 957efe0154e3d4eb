// How buffered diagnostic text reaches the debug console, and where the
// shared helpers hand the lines they write themselves.
//
// Pieces: at most 511 characters (a console write never exceeds 512 bytes
// with its zero), each cut just behind the last line feed within reach,
// else at the 511th character. A tail without a line feed waits for more
// text.
//
// Report handlers: the process that uses the shared code (the control
// point, a forwarding process, the subscriber manager) installs its own
// handlers, so that an error found by a helper below it (the format ring,
// the C14 access layer) takes that process's fatal path and a warning is
// counted where its other warnings are. Without handlers installed, text
// goes to the debug print and an error ends the calling process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "duza/system/util/duza_ostringstream.h"

namespace duza {

inline constexpr size_t kUtilOutPiece = 511;

// Hands `print` the pieces of `text` to write now; answers the length of
// the unfinished tail that stays buffered (0 when all was printed).
size_t util_outPieces(std::string_view text, const std::function<void(std::string_view)>& print);

// Prints the complete lines of `stream` through the debug print in pieces,
// and keeps an unfinished last line in the stream (copied through a fixed
// buffer of the load module: nothing is allocated). An empty stream prints
// nothing.
void util_printPieces(duzaOstringstream& stream);

using ReportHandler = void (*)(duzaOstringstream& stream);

struct ReportHandlers {
  ReportHandler out = nullptr;    // handleOut: complete lines to the debug output
  ReportHandler warn = nullptr;   // handleSliceWarn
  ReportHandler error = nullptr;  // handleSliceError: does not return in the process that meets it
};

// Installs the process's handlers; returns the previous ones.
ReportHandlers util_setReportHandlers(const ReportHandlers& handlers);

// The installed handler of each kind, or the default: the text to the debug
// print and the stream emptied (an error then kills the calling process).
void util_reportOut(duzaOstringstream& stream);
void util_reportWarn(duzaOstringstream& stream);
void util_reportError(duzaOstringstream& stream);
// The errors reported in the load module so far: where a helper below
// reports one and returns (a handler that returns, as a test's does), its
// caller sees it by the count and goes no further.
uint32_t util_reportedErrors();

}  // namespace duza
