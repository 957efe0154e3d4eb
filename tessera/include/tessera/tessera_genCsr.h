// Certificate requests and self-signed test certificates for a stored pair.
#pragma once

#include <cstdint>

#include "tessera/tessera_types.h"

struct buf_mem_st;

namespace tessera {

// The subject's fields in position order; the fqdn is the common name.
struct tessera_DnFields {
  const char* country;
  const char* state;
  const char* locality;
  const char* orgName;
  const char* orgUnitName;
  const char* fqdn;
};

// Where the request or certificate names an IPv4 address as well.
struct tessera_IpAltName {
  bool ipAltName = false;
  uint32_t ipAddress = 0;
  bool critical = false;
};

// A certificate request of the record's key as PEM text, a new buffer the
// caller frees with BUF_MEM_free, or null with the code in *rc.
buf_mem_st* tessera_genCsr(const tessera_row_t& row, const tessera_DnFields& dn, const char* email, bool isCa,
                           const char* challengePassword, const tessera_IpAltName& ip, tessera_rc* rc);

// A self-signed test certificate of the record's key, valid `days` (at most
// 730), as the record's public half: a `tessera_rc`.
tessera_rc tessera_genTestCert(tessera_row_t* row, const tessera_DnFields& dn, const char* email, uint16_t days,
                               bool isCa, const tessera_IpAltName& ip);

}  // namespace tessera
