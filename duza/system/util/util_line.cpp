// The source-position prefixes of diagnostic lines.
#include "duza/system/util/util_line.h"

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

// "<name>:<line>:", the padding and one space.
void write_position(const char* name, int line) {
  // ":%04d:", without the printf machinery: every line writes one.
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, line).ptr;
  oOut << name << ':';
  for (ptrdiff_t width = end - digits; width < 4; ++width) oOut << '0';
  oOut.write(digits, uint32_t(end - digits));
  oOut << ':';
  // The padding and the space in one write.
  static constexpr char kSpaces[] = "                                                                ";
  const size_t used = std::strlen(name);
  const size_t pad = (used < kNameColumns ? kNameColumns - used : 0) + 1;
  static_assert(kNameColumns + 1 < sizeof kSpaces);
  oOut.write(kSpaces, uint32_t(pad));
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
