// Raw bytes as the diagnostic dumps print them.
#include "duza/system/util/dump_raw_bytes.h"

#include <cstdio>

namespace duza {

duzaOstringstream& dumpRawBytes(duzaOstringstream& stream, const void* bytes, uint32_t count, const char* prefix,
                                uint32_t perLine) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  char text[64];
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0 && perLine != 0 && i % perLine == 0) {
      // The prefix is the caller's format, never outside text.
      std::snprintf(text, sizeof text, prefix, unsigned(i));
      stream << text;
    }
    std::snprintf(text, sizeof text, "%02x", p[i]);
    stream << text;
    if (i % 4 == 3) stream << " ";
  }
  return stream;
}

}  // namespace duza
