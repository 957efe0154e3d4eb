// The hand-out of keys and certificates.

#include "tessera/tessera_getKeys.h"

namespace tessera {

// No format is built yet: every one is refused.
buf_mem_st* tessera_getPkey(const tessera_row_t&, uint32_t, bool, const char*, tessera_rc* rc) {
  *rc = TESSERA_BAD_FORMAT;
  return nullptr;
}

buf_mem_st* tessera_getPubkey(const tessera_row_t&, uint32_t, tessera_rc* rc) {
  *rc = TESSERA_BAD_FORMAT;
  return nullptr;
}

}  // namespace tessera
