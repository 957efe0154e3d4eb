// The source-position prefixes of diagnostic lines.
#include "duza/system/util/util_line.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "duza/system/util/oasputil.h"
#include "ose/ose.h"

namespace duza {
namespace {

constexpr size_t kNameColumns = 18;

const char* app_tag = "";

// The module name without "top.", or else the file's base name.
const char* line_name(const char* file, const char* module) {
  if (module != nullptr && *module != '\0') {
    return std::strncmp(module, "top.", 4) == 0 ? module + 4 : module;
  }
  if (file == nullptr) return "";
  const char* slash = std::strrchr(file, '/');
  return slash == nullptr ? file : slash + 1;
}

void write_stamp() {
  const ose::OSTICK ms = ose::get_ticks();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%u.%03u] ", ms / 1000, ms % 1000);
  oOut << stamp;
}

// "<name>:<line>:", the padding and one space, in two writes: every line
// writes one.
void write_position(const char* name, int line) {
  const size_t used = std::strlen(name);
  oOut.write(name, uint32_t(used));
  const size_t pad = (used < kNameColumns ? kNameColumns - used : 0) + 1;
  char text[16 + kNameColumns + 1];
  char* end = text;
  *end++ = ':';
  // ":%04d:" without the printf machinery.
  char digits[12];
  char* const last = std::to_chars(digits, digits + sizeof digits, line).ptr;
  for (ptrdiff_t width = last - digits; width < 4; ++width) *end++ = '0';
  end = std::copy(digits, last, end);
  *end++ = ':';
  end = std::fill_n(end, pad, ' ');
  oOut.write(text, uint32_t(end - text));
}

}  // namespace

void utilSetAppTag(const char* tag) { app_tag = tag; }

duzaOstringstream& utilLine(const char* file, int line, const char* module, uint32_t subscriber) {
  if (subscriber == 0) {
    uint8_t known = 0;
    oasputil_getSubIdFromEnv(&known);
    subscriber = known;
  }
  write_stamp();
  char head[24];
  std::snprintf(head, sizeof head, "%ss%02u:", app_tag, subscriber);
  oOut << head;
  write_position(line_name(file, module), line);
  return oOut;
}

duzaOstringstream& utilLineTerse(const char* file, int line, const char* module, bool withTime) {
  if (withTime) write_stamp();
  write_position(line_name(file, module), line);
  return oOut;
}

}  // namespace duza
