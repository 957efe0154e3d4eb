// The source-position prefixes of diagnostic lines, written into oOut before
// a line's text.
//
// Full prefix: "[<seconds>.<milliseconds>] " (time since the kernel
// started), then "<tag>s<subscriber>:<name>:<line>:" with the deliverable's
// application tag, the subscriber as two digits, the name (the module name
// without a leading "top.", or the source file's base name) and the line as
// four digits, then blanks padding the name to 18 characters and one space.
// Terse prefix: the stamp only when asked, then "<name>:<line>:", the
// padding and one space.
#pragma once

#include <cstdint>

#include "duza/system/util/duza_ostringstream.h"

namespace duza {

// The deliverable's application tag ("OM" in the subscriber manager); ""
// until the deliverable sets it. `tag` must outlive every later line.
void utilSetAppTag(const char* tag);

// Starts a line with the full prefix; subscriber 0 is read from the
// process's environment (oasputil_getSubIdFromEnv). Returns oOut.
duzaOstringstream& utilLine(const char* file, int line, const char* module, uint32_t subscriber);

// Starts a line with the terse prefix. Returns oOut.
duzaOstringstream& utilLineTerse(const char* file, int line, const char* module, bool withTime);

}  // namespace duza
