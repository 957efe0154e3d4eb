// Certificate requests and test certificates.

#include "tessera/tessera_genCsr.h"

namespace tessera {

// Not built yet: every request is refused as a format this box does not make.
buf_mem_st* tessera_genCsr(const tessera_row_t&, const tessera_DnFields&, const char*, bool, const char*,
                           const tessera_IpAltName&, tessera_rc* rc) {
  *rc = TESSERA_BAD_FORMAT;
  return nullptr;
}

tessera_rc tessera_genTestCert(tessera_row_t*, const tessera_DnFields&, const char*, uint16_t, bool,
                               const tessera_IpAltName&) {
  return TESSERA_BAD_FORMAT;
}

}  // namespace tessera
