// Raw bytes as the diagnostic dumps print them.
#include "duza/system/util/dump_raw_bytes.h"

#include <cstdio>

namespace duza {

duzaOstringstream& dumpRawBytes(duzaOstringstream& stream, const void* bytes, uint32_t count, const char* lineStart,
                                uint32_t perLine) {
  if (perLine == 0) return stream << "(no dump: 0 bytes a line)";
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0 && i % perLine == 0) {
      char text[64];
      // The line start is the caller's format, never outside text.
      std::snprintf(text, sizeof text, lineStart, unsigned(i));
      stream << text;
    } else if (i != 0 && i % 4 == 0) {
      stream << ' ';
    }
    const char pair[2] = {kDigits[p[i] >> 4], kDigits[p[i] & 0xF]};
    stream.write(pair, 2);
  }
  return stream;
}

}  // namespace duza
