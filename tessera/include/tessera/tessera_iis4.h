// The readers of key-pair files of Microsoft's web server IIS 4. The private
// key and the certificate are DER objects found by the 11-byte tag that
// follows their SEQUENCE header (0x30 0x82 and a two-byte length):
//   private key: SEQUENCE { OCTET STRING "private-key", SEQUENCE {
//     AlgorithmIdentifier rc4, OCTET STRING encrypted } }, the encrypted
//     bytes RC4 under EVP_BytesToKey (MD5, no salt, one round) of the
//     password, or, for a key protected by SGC, of MD5(password) and
//     "SGCKEYSALT"; they hold SEQUENCE { INTEGER version,
//     AlgorithmIdentifier, OCTET STRING RSAPrivateKey };
//   certificate: SEQUENCE { OCTET STRING "certificate", Certificate }.
// The search and every length stay within the data given.
#pragma once

#include <cstdint>

#include "tessera/tessera_types.h"
#include "tessera/tessera_x509.h"

struct evp_pkey_st;

namespace tessera {

// The object of the first `tag` (11 bytes) that stands wholly in the data:
// from its SEQUENCE header to the end of the data. 0, or 5 when none.
tessera_rc tessera_findIis4Object(const uint8_t** object, uint32_t* length, const uint8_t* data, uint32_t dataLength,
                                  const char* tag);
tessera_rc tessera_findIis4Pkey(const uint8_t** object, uint32_t* length, const uint8_t* data, uint32_t dataLength);
tessera_rc tessera_findIis4Cert(const uint8_t** object, uint32_t* length, const uint8_t* data, uint32_t dataLength);

// The certificate of a certificate object: 0, 5 or 21.
tessera_rc d2i_IIS4_X509(x509_st** cert, const uint8_t* object, uint32_t length);

// The RSA key of the data, read plainly and then as SGC: 0, 5 or 21.
tessera_rc tessera_setEvpFromIis4(evp_pkey_st** key, const uint8_t* data, uint32_t length, const char* password);
// Its certificate into slot 0: 0, 5 or 21.
tessera_rc tessera_setX509sFromIis4(tessera_X509s* certs, const uint8_t* data, uint32_t length);
// Both, the certificate after the key: 0, 5 or 21.
tessera_rc tessera_setAllFromIis4(evp_pkey_st** key, tessera_X509s* certs, const uint8_t* data, uint32_t length,
                                  const char* password);

}  // namespace tessera
