// The CRC-32 of the forwarding support.

#include "duza/fastpath/crc32.h"

namespace duza {

uint32_t blockCRC32(int32_t length, uint32_t crc, const uint8_t* data) {
  for (int32_t i = 0; i < length; ++i) crc = charCRC32(crc, data[i]);
  return crc;
}

uint32_t stringCRC32(const char* text) {
  uint32_t crc = 0;
  for (const char* c = text; c && *c; ++c) crc = charCRC32(crc, uint8_t(*c));
  return crc;
}

}  // namespace duza
