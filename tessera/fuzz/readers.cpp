#include "readers.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "tessera/tessera_kestranePem.h"
#include "tessera/tessera_keyRep.h"

namespace tessera::fuzz {

uint32_t read_one(const uint8_t* data, size_t size) {
  if (size == 0) return TESSERA_CORRUPT;
  const int reader = data[0] % kReaders;
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;
  static const char kPassword[] = "fuzz";
  EVP_PKEY* key = nullptr;
  tessera_rc rc = TESSERA_CORRUPT;
  BIO* in = BIO_new_mem_buf(bytes, int(n));
  switch (reader) {
    case 0: {
      uint8_t* out = nullptr;
      size_t length = 0;
      rc = PEM_buf_read_bio(&out, &length, in, kPassword, sizeof kPassword - 1);
      if (out) OPENSSL_clear_free(out, length);
      break;
    }
    case 1: {
      bool onbox = false;
      rc = tessera_kestraneBio2EvpPrivate(&key, &onbox, in, kPassword);
      break;
    }
    case 2: rc = tessera_kestraneBio2EvpPublic(&key, in); break;
    case 3:
    case 4: rc = tessera_pkey2Evp(&key, reader == 3 ? TESSERA_ALG_RSA : TESSERA_ALG_DSA, bytes, uint32_t(n)); break;
    default:
      rc = tessera_pubkey2Evp(&key, TESSERA_ALG_RSA, reader == 5 ? TESSERA_PKTYPE_RAW : TESSERA_PKTYPE_X509, bytes,
                              uint32_t(n));
      break;
  }
  BIO_free(in);
  EVP_PKEY_free(key);
  return rc;
}

}  // namespace tessera::fuzz
