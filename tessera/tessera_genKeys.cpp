// Key generation and random numbers.

#include "tessera/tessera_genKeys.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "loadmod/event.h"
#include "tessera/tessera.h"
#include "tessera/tessera_evt.h"
#include "utils/platinfo.h"

namespace tessera {
namespace {

constexpr uint32_t kSeedBytes = 256;

// Insecure mode's seeding text: it carries no entropy. The library seeds
// itself from the system in every mode; this only adds to that.
constexpr char kInsecureSeed[] = "TESSERA on the development platform: no hardware RNG.";
static_assert(sizeof kInsecureSeed - 1 == 53);

}  // namespace

tessera_rc tessera_genKeyPair(tessera_row_t*, uint32_t, uint16_t, ose::PROCESS, uint32_t) {
  // Generation is not built yet.
  return TESSERA_BAD_ALG;
}

tessera_rc tessera_getRandomBytes(uint8_t* buffer, uint32_t count) {
  const ose::PROCESS service = tessera_rndPid();
  if (service == 0) {
    loadmod::genevent(&tessera_NoRngFailure);
    return TESSERA_PLATFORM_ERROR;
  }
  if (utils::platGetRandom(service, count, buffer) == 0) {
    loadmod::genevent(&tessera_BrokenRngFailure);
    return TESSERA_PLATFORM_ERROR;
  }
  return TESSERA_OK;
}

tessera_rc tessera_seedPrng(bool insecure) {
  if (insecure) {
    RAND_seed(kInsecureSeed, sizeof kInsecureSeed - 1);
    return TESSERA_OK;
  }
  uint8_t bytes[kSeedBytes] = {};
  if (const tessera_rc rc = tessera_getRandomBytes(bytes, kSeedBytes); rc != TESSERA_OK) return rc;
  if (std::all_of(bytes, bytes + kSeedBytes, [](uint8_t b) { return b == 0; })) {
    loadmod::genevent(&tessera_BrokenRngFailure);
    return TESSERA_PLATFORM_ERROR;
  }
  RAND_seed(bytes, kSeedBytes);
  OPENSSL_cleanse(bytes, kSeedBytes);
  return TESSERA_OK;
}

}  // namespace tessera
