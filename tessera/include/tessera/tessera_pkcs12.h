// The PKCS#12 readers of the imports: a container's MAC under the password
// (or, without one, under no password and then the empty one), its one or
// two safes (pkcs7-data, or pkcs7-encryptedData under the password), the
// private key of a safe holding one pkcs8ShroudedKeyBag and the certificates
// of a safe of certBags. The legacy algorithms such containers are made with
// come from a library context of these readers' own. A count of iterations
// above kTesseraMaxIterations is refused before any derivation: the manager
// serves every request in one process and its callers wait without a
// time-out.
#pragma once

#include <cstdint>

#include "tessera/tessera_types.h"
#include "tessera/tessera_x509.h"

struct evp_pkey_st;
struct PKCS12_st;

namespace tessera {

inline constexpr long kTesseraMaxIterations = 1000000;

// The container of `data`: 0, 5 or 21.
tessera_rc tessera_d2iPkcs12(PKCS12_st** p12, const uint8_t* data, uint32_t length);

// The key of the container: 0, 5, 11, 12 or 21.
tessera_rc tessera_setEvpFromPkcs12(evp_pkey_st** key, PKCS12_st* p12, const char* password);
// Its certificates into the slots: 0, 5, 11, 12, 110 or 21.
tessera_rc tessera_setX509sFromPkcs12(tessera_X509s* certs, PKCS12_st* p12, const char* password);
// Both, from a container of exactly two safes: 0, 5, 11, 12, 110 or 21.
tessera_rc tessera_setAllFromPkcs12(evp_pkey_st** key, tessera_X509s* certs, PKCS12_st* p12, const char* password);

}  // namespace tessera
