// Import of keys and certificates into a record (a fresh one, or a working
// copy of a stored one whose blobs it shares: an import replaces blob
// references, never releasing the ones it replaces).
#pragma once

#include <cstdint>

#include "tessera/tessera_types.h"

namespace tessera {

// The private key, the public half (a bare key or a certificate chain), or
// both from one container, from `data` in `format`, under `password` (none:
// null). A `tessera_rc`.
tessera_rc tessera_setPkey(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data,
                           uint32_t length, const char* password);
tessera_rc tessera_setPubkey(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data,
                             uint32_t length, const char* password);
tessera_rc tessera_setAll(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data, uint32_t length,
                          const char* password);

}  // namespace tessera
