/*
 * Turns one fuzzer input into one call of a key reader and returns that reader's code. The first
 * byte picks the reader and the rest is its data. Readers 0 to 6 are called directly in read_one,
 * which frees the key or buffer they make, while 7 and up go through a table of imports, each into
 * a record of its own. Nothing is kept between calls, so an input gives its result independently
 * of earlier ones.
 */
#include "readers.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "tessera/tessera_kestranePem.h"
#include "tessera/tessera_keyRep.h"
#include "tessera/tessera_setKeys.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera/tessera_signals.h"

namespace tessera::fuzz {
namespace {

constexpr char kPassword[] = "fuzz";

// An import into a fresh record, which goes again with all it holds.
tessera_rc imported(int reader, const uint8_t* bytes, size_t n) {
  using Import = tessera_rc (*)(uint8_t, tessera_row_t*, uint32_t, const uint8_t*, uint32_t, const char*);
  struct Way {
    Import import;
    uint32_t format;
    const char* password;
  };
  // The order is the reader numbering from 7 on, so a new entry goes at the end and kReaders grows
  // with it.
  static const Way ways[] = {
      {tessera_setPkey, TESSERA_KEYFORMAT_PEM, kPassword},     {tessera_setPkey, TESSERA_KEYFORMAT_DER, nullptr},
      {tessera_setPubkey, TESSERA_KEYFORMAT_PEM, nullptr},     {tessera_setPubkey, TESSERA_KEYFORMAT_DER, nullptr},
      {tessera_setAll, TESSERA_KEYFORMAT_PKCS12, kPassword},   {tessera_setAll, TESSERA_KEYFORMAT_PKCS12, nullptr},
      {tessera_setAll, TESSERA_KEYFORMAT_IIS4, kPassword},     {tessera_setPubkey, TESSERA_KEYFORMAT_IIS4, nullptr},
      {tessera_setPkey, TESSERA_KEYFORMAT_INTERNAL, kPassword}};
  // Reader 11, for instance, is entry 4: PKCS#12 with the password.
  const Way& way = ways[reader - 7];
  tessera_row_t* row = tessera_allocRow();
  if (!row) return TESSERA_NO_MEM;
  const tessera_rc rc = way.import(1, row, way.format, bytes, uint32_t(n), way.password);
  tessera_freeRow(row);
  return rc;
}

}  // namespace

uint32_t read_one(const uint8_t* data, size_t size) {
  if (size == 0) return TESSERA_CORRUPT;
  // A first byte of 43 gives 43 % 16 = 11.
  const int reader = data[0] % kReaders;
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;
  if (reader >= 7) return imported(reader, bytes, n);
  EVP_PKEY* key = nullptr;
  tessera_rc rc = TESSERA_CORRUPT;
  // The BIO reads the caller's bytes in place, without a copy.
  BIO* in = BIO_new_mem_buf(bytes, int(n));
  switch (reader) {
    case 0: {
      uint8_t* out = nullptr;
      size_t length = 0;
      // The length leaves out the terminating null: 4 for "fuzz".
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
