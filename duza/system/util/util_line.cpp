// The source-position prefixes of diagnostic lines and the format ring.
#include "duza/system/util/util_line.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_out.h"
#include "ose/ose.h"

namespace duza {
namespace {

constexpr size_t kNameColumns = 18;
const char* app_tag = "";

// The format ring: the module's, shared by its processes (a result is used
// before the process next passes the processor).
char g_sform[kSformBuffers][kSformBytes];
int32_t g_sformNext = 0;

// The module name without "top.", or else the file's base name.
const char* line_name(const char* file, const char* module) {
  if (module != nullptr && *module != '\0') {
    return std::strncmp(module, "top.", 4) == 0 ? module + 4 : module;
  }
  if (file == nullptr) return "";
  const char* slash = std::strrchr(file, '/');
  return slash == nullptr ? file : slash + 1;
}

// "<name>:<line>:", the fill and one space, in two writes: every line writes
// one, so no printf machinery.
void write_position(const char* name, int line) {
  const size_t used = std::strlen(name);
  oOut.write(name, uint32_t(used));
  const size_t pad = (used < kNameColumns ? kNameColumns - used : 0) + 1;
  char text[16 + kNameColumns + 1];
  char* end = text;
  *end++ = ':';
  char digits[12];
  char* const last = std::to_chars(digits, digits + sizeof digits, line).ptr;
  for (ptrdiff_t width = last - digits; width < 4; ++width) *end++ = '0';
  end = std::copy(digits, last, end);
  *end++ = ':';
  end = std::fill_n(end, pad, ' ');
  oOut.write(text, uint32_t(end - text));
}

// The time since start-up: the kernel's time base in microseconds.
UTime since_start_up() {
  const uint64_t micros = ose::get_time_base() / ose::time_base_rate();
  return {double(micros) * 1000.0};
}

// The ring's overflow: oOut's text flushed, then the error line with the
// format that did not fit.
[[noreturn]] void sform_overflow(const char* format) {
  oOut.write("\n", 1);
  util_reportOut(oOut);
  utilLine(__FILE__, __LINE__, "", 0) << oHex << "%Error: "
                                      << "Out of buffer space, increase C14Os::form::MSG_LEN\nPrinting: " << format
                                      << "\n";
  util_reportError(oOut);
  // A handler that returns leaves the process no way on.
  for (;;) ose::stop(ose::current_process());
}

}  // namespace

void utilSetAppTag(const char* tag) { app_tag = tag; }

const char* sputil_getAppString() { return app_tag; }

uint32_t sputil_getSubIdFromEnv() {
  uint8_t subscriber = 0;
  oasputil_getSubIdFromEnv(&subscriber);
  return subscriber;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, UTime time) {
  const uint64_t ns = time.ns <= 0 ? 0 : uint64_t(time.ns);
  const auto seconds = uint32_t(ns / 1000000000u);
  const auto rest = uint32_t(ns % 1000000000u);
  return stream << (seconds != 0 ? sform("%u.%06u", seconds, rest / 1000) : sform("%u", rest));
}

duzaOstringstream& utilTime(duzaOstringstream& stream) {
  stream << "[" << since_start_up() << "] ";
  oHex(stream);
  return stream;
}

duzaOstringstream& utilLine(const char* file, int line, const char* module, uint32_t subscriber) {
  if (subscriber == 0) subscriber = sputil_getSubIdFromEnv();
  utilTime(oOut);
  char head[24];
  const int n = std::snprintf(head, sizeof head, "%ss%02u:", app_tag, subscriber);
  oOut.write(head, uint32_t(std::min<int>(n, sizeof head - 1)));
  write_position(line_name(file, module), line);
  return oOut;
}

duzaOstringstream& utilLineTerse(const char* file, int line, const char* module, bool withTime) {
  if (withTime) utilTime(oOut);
  write_position(line_name(file, module), line);
  return oOut;
}

const char* sform(const char* format, ...) {
  char* const buffer = g_sform[g_sformNext];
  g_sformNext = g_sformNext + 1 == int32_t(kSformBuffers) ? 0 : g_sformNext + 1;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, kSformBytes, format, args);
  va_end(args);
  if (n < 0 || n >= int(kSformBytes) - 1) sform_overflow(format);
  return buffer;
}

duzaOstringstream& utilDump(const void* bytes, uint32_t count) {
  if (bytes == nullptr) return oOut << "(none)";
  const auto* p = static_cast<const uint8_t*>(bytes);
  oOut << "\n";
  static constexpr char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0 && i % 16 == 0) oOut << "\n";
    if (i % 8 == 0) oOut << " ";
    const char text[3] = {kDigits[p[i] >> 4], kDigits[p[i] & 0xF], ' '};
    oOut.write(text, 3);
  }
  return oOut << "\n";
}

}  // namespace duza
