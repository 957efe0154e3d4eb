/*
 * Collects reports in order of source position, counts them by severity and gathers free error
 * text, until ResetReports empties all three. ListingText puts the free text first and the sorted
 * reports after it. Events go another way: evtprintf and OSEpanic format into a bounded buffer
 * that the current sink receives at once, and OSEpanic then throws CompilationAbandoned.
 */
#include "strata/babel/zorm/report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace zorm {

int ErrorCount[4] = {};

namespace {

constexpr std::size_t kEventTextBytes = 4096;

struct State {
  std::vector<Report> reports;
  std::string error_output;
};

State& state() {
  static State s;
  return s;
}

void write_to_stderr(const char* text) { std::fprintf(stderr, "zorm: %s\n", text); }

EventSink g_sink = write_to_stderr;

void raise_event(const char* format, va_list args) {
  char text[kEventTextBytes + 1];
  // vsnprintf cuts and terminates, so a sink gets at most 4096 characters.
  std::vsnprintf(text, sizeof text, format, args);
  g_sink(text);
}

const char* severity_name(int severity) {
  static const char* const kNames[] = {"NOTE", "WARNING", "ERROR", "DEADLY"};
  return kNames[severity];
}

}  // namespace

void SetEventSink(EventSink sink) { g_sink = sink ? sink : write_to_stderr; }

void message(int severity, const char* text, int code, const eli::POSITION* pos) {
  // The severity indexes ErrorCount and kNames, so it is brought into range before the report is
  // stored.
  if (severity < NOTE || severity > DEADLY) {
    evtprintf("report of unknown severity %d recorded as DEADLY: %s", severity, text ? text : "");
    severity = DEADLY;
  }
  Report r{severity, text ? text : "", code, pos ? *pos : eli::NoCoord};
  std::vector<Report>& reports = state().reports;
  // upper_bound goes behind equal positions, so reports at one place stay in the order they were
  // made.
  auto after = std::upper_bound(reports.begin(), reports.end(), r, [](const Report& a, const Report& b) {
    return eli::ComparePositions(&a.pos, &b.pos) < 0;
  });
  reports.insert(after, r);
  ++ErrorCount[severity];
}

const std::vector<Report>& Reports() { return state().reports; }

void WriteErrorOutput(const std::string& text) { state().error_output += text; }

const std::string& ErrorOutput() { return state().error_output; }

std::string ListingText() {
  std::string text = state().error_output;
  for (const Report& r : state().reports) {
    char head[64];
    std::snprintf(head, sizeof head, "%d:%d: %s: ", r.pos.line, r.pos.col, severity_name(r.severity));
    text += head;
    text += r.text;
    text += '\n';
  }
  return text;
}

void evtprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  raise_event(format, args);
  va_end(args);
}

void OSEpanic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  raise_event(format, args);
  va_end(args);
  throw CompilationAbandoned{};
}

// The sink set by SetEventSink is kept.
void ResetReports() {
  state() = State();
  std::fill(std::begin(ErrorCount), std::end(ErrorCount), 0);
}

}  // namespace zorm
