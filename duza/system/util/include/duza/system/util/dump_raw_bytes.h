// Raw bytes as the diagnostic dumps print them.
#pragma once

#include <cstdint>

#include "duza/system/util/duza_ostringstream.h"

namespace duza {

// Each byte as "%02x"; in front of every byte but the first, the line start
// (`lineStart`, a printf format given the byte's offset) when its offset is
// a multiple of `perLine`, else one blank when it is a multiple of 4. A
// `perLine` of 0 dumps nothing and says so. Returns `stream`.
duzaOstringstream& dumpRawBytes(duzaOstringstream& stream, const void* bytes, uint32_t count, const char* lineStart,
                                uint32_t perLine);

}  // namespace duza
