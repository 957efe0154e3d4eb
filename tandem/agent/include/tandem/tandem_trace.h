// The redundancy process's diagnostics: one debug-console line per trace,
// naming its level, the source file (without its directories), the line and
// the function.
#pragma once

#include <cstdint>

namespace tandem {

// The levels; each has an enable flag (all enabled at start). A level of 4
// or more prints nothing.
enum TandemTraceLevel : unsigned { TANDEM_DEBUG = 0, TANDEM_INFO = 1, TANDEM_ERR = 2, TANDEM_FATAL = 3 };
inline constexpr unsigned kTandemTraceLevels = 4;
extern bool tandem_trace_enabled[kTandemTraceLevels];

// The part of `path` after its last "/", or the whole of it when it has none.
const char* tandemtrace_truncate_path(const char* path);

// Writes "TANDEM: Lvl: <level>, File: <file>, Line: <line>, Func:
// <function>\n\"<message>\"\n" with dbgprintf, the message formatted from
// `format` into at most 10000 bytes; nothing for a disabled level or one of
// 4 or more.
void tandem_trace(const char* file, unsigned line, const char* function, unsigned level, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The qualified name of the function a compiler's pretty name gives
// ("void tandem::TANDEM_Agent::init()" gives "TANDEM_Agent::init"), into
// `out` of `size` bytes.
const char* tandemtrace_function(const char* pretty, char* out, unsigned size);

}  // namespace tandem

// A trace from the calling function.
#define TANDEM_TRACE(level, ...)                                                                                    \
  do {                                                                                                              \
    char tandem_trace_function_[128];                                                                               \
    ::tandem::tandem_trace(                                                                                         \
        __FILE__, __LINE__,                                                                                         \
        ::tandem::tandemtrace_function(__PRETTY_FUNCTION__, tandem_trace_function_, sizeof tandem_trace_function_), \
        (level), __VA_ARGS__);                                                                                      \
  } while (0)
