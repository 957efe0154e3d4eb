// The redundancy process's diagnostics.

#include "tandem/tandem_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "utils/dbg.h"

namespace tandem {
namespace {

constexpr const char* kLevelNames[kTandemTraceLevels] = {"DEBUG", "INFO", "ERR", "FATAL"};
constexpr size_t kMessageBytes = 10000;

// One buffer for the module: the processes of a module never run at once,
// and formatting passes no kernel call.
char message_buffer[kMessageBytes];

}  // namespace

bool tandem_trace_enabled[kTandemTraceLevels] = {true, true, true, true};

const char* tandemtrace_truncate_path(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char* tandemtrace_function(const char* pretty, char* out, unsigned size) {
  std::string_view name(pretty);
  name = name.substr(0, name.find('('));
  if (size_t blank = name.rfind(' '); blank != std::string_view::npos) name.remove_prefix(blank + 1);
  if (name.starts_with("tandem::")) name.remove_prefix(std::strlen("tandem::"));
  std::snprintf(out, size, "%.*s", int(name.size()), name.data());
  return out;
}

void tandem_trace(const char* file, unsigned line, const char* function, unsigned level, const char* format, ...) {
  if (level >= kTandemTraceLevels || !tandem_trace_enabled[level]) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(message_buffer, sizeof message_buffer, format, args);
  va_end(args);
  utils::dbgprintf("TANDEM: Lvl: %s, File: %s, Line: %u, Func: %s\n\"%s\"\n", kLevelNames[level],
                   tandemtrace_truncate_path(file), line, function, message_buffer);
}

}  // namespace tandem
