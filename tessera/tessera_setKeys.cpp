// Import of keys and certificates.

#include "tessera/tessera_setKeys.h"

namespace tessera {

// No import format is built yet: every one is refused.
tessera_rc tessera_setPkey(uint8_t, tessera_row_t*, uint32_t, const uint8_t*, uint32_t, const char*) {
  return TESSERA_BAD_FORMAT;
}

tessera_rc tessera_setPubkey(uint8_t, tessera_row_t*, uint32_t, const uint8_t*, uint32_t, const char*) {
  return TESSERA_BAD_FORMAT;
}

tessera_rc tessera_setAll(uint8_t, tessera_row_t*, uint32_t, const uint8_t*, uint32_t, const char*) {
  return TESSERA_BAD_FORMAT;
}

}  // namespace tessera
