// Raw bytes as the diagnostic dumps print them.
#pragma once

#include <cstdint>

#include "duza/system/util/duza_ostringstream.h"

namespace duza {

// Each byte as "%02x", a blank after every four, and before every further
// group of `perLine` bytes the prefix, formatted (printf) with the group's
// byte offset.
duzaOstringstream& dumpRawBytes(duzaOstringstream& stream, const void* bytes, uint32_t count, const char* prefix,
                                uint32_t perLine);

}  // namespace duza
