// The byte forms of values that hold a text: the characters without a
// terminator, and the text that bytes received carry.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "cairn/smdb/smdb_bytes.h"

namespace cairn {

// The characters of `text`, pointing at them (valid while they are).
inline smdb_bytes textBytes(std::string_view text) {
  return smdb_bytes(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()), false);
}

// All the bytes, NULs included, as a text.
inline std::string bytesText(const smdb_bytes& b) {
  return b.length ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
}

// The bytes before the first NUL, as a text.
inline std::string bytesTextBeforeNul(const smdb_bytes& b) {
  const char* p = reinterpret_cast<const char*>(b.data);
  return b.length ? std::string(p, ::strnlen(p, b.length)) : std::string();
}

}  // namespace cairn
