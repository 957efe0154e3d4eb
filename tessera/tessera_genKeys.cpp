// Key generation and random numbers.

#include "tessera/tessera_genKeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

#include "cairn/embmgt/em.h"
#include "loadmod/event.h"
#include "tessera/tessera.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_keyRep.h"
#include "tessera_ossl.h"
#include "utils/dbg.h"
#include "utils/platinfo.h"

namespace tessera {
namespace {

constexpr uint32_t kSeedBytes = 256;
// A prime with just two bits set, which keeps encryption and signature checks cheap.
constexpr uint32_t kRsaExponent = 65537;
// In OSE a larger number is a lower priority, so a generation at 21 gives way to work at 20.
constexpr ose::OSPRIORITY kNormalPriority = 20, kGenerationPriority = 21;

// Insecure mode's seeding text: it carries no entropy. The library seeds
// itself from the system in every mode; this only adds to that.
constexpr char kInsecureSeed[] = "TESSERA on the development platform: no hardware RNG.";
// sizeof counts the terminating zero, 54 in all, and the seed leaves it out. An edit that changes
// the text's length stops the build here.
static_assert(sizeof kInsecureSeed - 1 == 53);

// The built-in DSA domain parameters of each size: p, a 160-bit q that
// divides p - 1, and g of order q (made with openssl genpkey -genparam).
struct DsaParameters {
  // Length of p, and the value tessera_genDsaKeyPair searches by.
  uint16_t bits;
  const char* p;
  const char* q;
  const char* g;
};
// Finding new parameters is slow, so keys of one size share p, q and g and differ in x and y
// alone. A size without an entry here is refused for DSA.
const DsaParameters kDsaParameters[] = {
    {512,
     "93cf783de082abc551c8292a0c57aabe9dc91b38c1150cb5f77cea454ac95572eafef9e1e2a0e6bc33d08acc2c81e95b"
     "66f5ed38eea77f4da0eedfd3eb647b17",
     "ca1b6389e9cc246493ed4481edf5f55841f093d9",
     "486ebf4d440c94dd13c1a61743725ecffd597f615e8265a3950ddaebab20a50c09e403c6292fa64c1194b9a23b0a0968"
     "8b63fa5f7e8989989da9f4a63b2b54b0"},
    {1024,
     "cbdc478036dc7e28062e3624af6b9709449b6e7a21130467518d44b016d2d54a55e5cb487a92fda0ed7210d3e0b88328"
     "a433a8e98fb8829aeb744b24f30e31c91af04e439970fde4f20ffbd5f1d564ed6f53a4cf276ca636b3517d5d03d3ea43"
     "c081e3f269d5a089fb7e634c421722372078bcfcd49a86bed3e0e7221e15eb59",
     "aefcbfdfa51523b77e4372297f9019d5104d11ad",
     "b1e9b08ed68b09c9d2bd946bca8989f14898c6b1e4b8f6e13a9fcfed40d462c58358ea540f741fc7c2ea7634cc65ca5c"
     "6242de8ff079360236c0019c9ef29f183a1cd7985cde13dd72694e7313a43fc54d6c5759e4d0bfc1514cdcf4110320b1"
     "e187a9ca1fc486edb1e40084b0dbb2bf141d6ba89439f01053ead4897829464e"},
    {2048,
     "a6094e043f5821bf21f66c4e0f0c845a938e505197cfafc84e228adc5b28da74c10936c8a952a8caae722c60ad9170ad"
     "14858585b0085900e2d2db86fc89b70356c0d90bc39edf89b157d07be1f42f8bd99e59b712168526976e2e4a9de07ab2"
     "b81615467bce67c1c6ec8c3e89d26f182cfe2a10a23426b01136da36c483f9915f6294e99f95a0d8aa9ff4024fa3b89d"
     "b06dd5006c37f48c5c87ab5ba0957db3fca2feb4196b618da9c65b989ae6f7c7ff05ec8db35ce3d16a402c3073a8f4fd"
     "636930b70b23ea5f5274c25960e63efc60098e3e43392eba0f517903af7d29a34aab4c1e17f659e935d65fb59e6beba0"
     "a4fcbb329ae2eaef3414c73b477faf5f",
     "f82c8933472abe9fedf2a439241e2e6607da87cf",
     "a078fd8ca539dbc834c66673d12c7fe2e9953436989608c57cf4b4f4136367a5ac90c12c83658402ef9e43f62d7a6fad"
     "c632677b0c04f366fc041bf36165f486c87e5b5ba683d2e46514c3b1d0673170389e61b638da0ceb4a06e895f93c1a5b"
     "b65597e2a88f7d9dbc1d2156ea2d8209f397d0a0185bf38bec86beaf458eebf74cde4705efdcab5e76258cd3d00e4163"
     "75daa016c3cb4feb57cce8e62c518530469161b144dfd1eb8fbf2e20664d1948c2b5c1c4c725f76fc143369d0cdde880"
     "2751f7017d7e1042920e32717236e0919e2251152d25195fb3c933c52e9e2649e77f8b13224246982f5853051af32be2"
     "51db627eec0095ed4038ab6419764b08"},
};

using ossl::Bn;
using ossl::Ctx;
using ossl::Key;

// Null when the text can't be turned into a number; dsaKeyOf tests for that before it uses any of
// them.
Bn bnOf(const char* hex) {
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, hex);
  return Bn(bn);
}

// The library's progress steps as genkey_cb takes them.
int keygenProgress(EVP_PKEY_CTX* ctx) {
  // Items 0 and 1 are the phase and its counter. The return value goes back to the library, where
  // 0 asks it to stop.
  return genkey_cb(EVP_PKEY_CTX_get_keygen_info(ctx, 0), EVP_PKEY_CTX_get_keygen_info(ctx, 1),
                   EVP_PKEY_CTX_get_app_data(ctx));
}

bool setRsaOptions(EVP_PKEY_CTX* ctx, uint16_t bits, tessera_GenKeyProgress* progress) {
  Bn e(BN_new());
  if (!e || BN_set_word(e.get(), kRsaExponent) != 1) return false;
  // The init call has to come first: the library takes the size and the exponent only for a
  // context already set up for key generation.
  if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e.get()) != 1)
    return false;
  // The context keeps the bare pointer, so `progress` must live until the generation is over;
  // tessera_genRsaKeyPair holds it in a local that outlasts the context.
  EVP_PKEY_CTX_set_app_data(ctx, progress);
  EVP_PKEY_CTX_set_cb(ctx, keygenProgress);
  return true;
}

// The key of the parameters, x and y = g^x mod p.
EVP_PKEY* dsaKeyOf(const DsaParameters& params, tessera_rc* rc) {
  *rc = TESSERA_OK;
  // x is the private number and is allocated from the library's secure heap where one is set up,
  // as are the temporaries of the context below. y is public and needs no such care.
  Bn p = bnOf(params.p), q = bnOf(params.q), g = bnOf(params.g), x(BN_secure_new()), y(BN_new());
  BN_CTX* bn = BN_CTX_secure_new();
  bool ok = p && q && g && x && y && bn;
  // x uniform in [1, q - 1].
  do {
    // The draw covers 0 to q - 1, so a zero is thrown away and drawn again. A failed draw, or an
    // allocation that failed earlier, clears `ok` and ends the loop without touching a null
    // number.
    ok = ok && BN_priv_rand_range(x.get(), q.get()) == 1;
  } while (ok && BN_is_zero(x.get()));
  // The constant-time variant is used because the exponent is the private key, whose bits the
  // running time should not reveal.
  ok = ok && BN_mod_exp_mont_consttime(y.get(), g.get(), x.get(), p.get(), bn, nullptr) == 1;
  BN_CTX_free(bn);
  Key key = ok ? ossl::keyOfNumbers("DSA", EVP_PKEY_KEYPAIR,
                                    {{OSSL_PKEY_PARAM_FFC_P, p.get()},
                                     {OSSL_PKEY_PARAM_FFC_Q, q.get()},
                                     {OSSL_PKEY_PARAM_FFC_G, g.get()},
                                     {OSSL_PKEY_PARAM_PUB_KEY, y.get()},
                                     {OSSL_PKEY_PARAM_PRIV_KEY, x.get()}})
               : nullptr;
  if (!key) *rc = tessera_libFailure(TESSERA_LIB_FAILED);
  return key.release();
}

// The two blobs of a new key.
tessera_rc blobsOf(tessera_row_t* row, EVP_PKEY* key, uint32_t alg) {
  // Whatever is not RSA is handled as DSA; tessera_genKeyPair comes here with a key of one of the
  // two. If the public half fails, the private blob stays in the row for the caller to free.
  const bool rsa = alg == TESSERA_ALG_RSA;
  tessera_rc rc = rsa ? tessera_Rsa2Pkey(&row->privkey, &row->privkey_len, key)
                      : tessera_Dsa2Pkey(&row->privkey, &row->privkey_len, key);
  if (rc == TESSERA_OK)
    rc = rsa ? tessera_Rsa2Pubkey(&row->pubkey, &row->pubkey_len, key)
             : tessera_Dsa2Pubkey(&row->pubkey, &row->pubkey_len, key);
  return rc;
}

}  // namespace

// Returns 1 to go on and 0 to stop. With an appPid the step is sent to the operator's application
// as a one-character message; with 0 it goes to the debug output.
int genkey_cb(int phase, int, void* arg) {
  const char step = phase == 0 ? '.' : phase == 1 ? '+' : phase == 2 ? '*' : phase == 3 ? '\n' : '*';
  auto* progress = static_cast<tessera_GenKeyProgress*>(arg);
  // The library heeds a refusal only at some of its steps: once the
  // operator interrupted, every later step is refused too.
  if (progress && progress->aborted) return 0;
  if (progress && progress->appPid != 0) {
    const char text[] = {step, 0};
    if (cairn::em_appPushMessage(progress->emHandle, progress->appPid, text, cairn::CAIRN_APP_MESSAGES, 0) !=
        cairn::CAIRN_SUCCESS) {
      // A message that can't be delivered counts as the operator's interruption. The flag outlives
      // this call and lets tessera_genRsaKeyPair report TESSERA_INTERRUPTED instead of a library
      // failure.
      progress->aborted = 1;
      return 0;
    }
    return 1;
  }
  utils::dbgprintf("%c", step);
  // Gives the module's other processes a turn.
  ose::set_pri(ose::get_pri(ose::current_process()));
  return 1;
}

EVP_PKEY* tessera_genRsaKeyPair(uint16_t bits, tessera_rc* rc, ose::PROCESS appPid, uint32_t emHandle) {
  tessera_GenKeyProgress progress{appPid, emHandle, 0};
  // A long generation runs a step below the module's other work.
  const bool lowered = bits > 1024;
  // A 2048-bit key is generated at priority 21, a 1024-bit one at the priority already in force.
  if (lowered) ose::set_pri(kGenerationPriority);
  EVP_PKEY* key = nullptr;
  // A refused length does not return early, so the priority is set back below on this path too.
  if (!tessera_validBitlength(bits)) {
    *rc = TESSERA_BAD_BITLENGTH;
  } else {
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    const bool generated = ctx && setRsaOptions(ctx.get(), bits, &progress) && EVP_PKEY_keygen(ctx.get(), &key) == 1;
    if (!generated) {
      EVP_PKEY_free(key);
      key = nullptr;
    }
    *rc = generated ? TESSERA_OK : progress.aborted ? TESSERA_INTERRUPTED : tessera_libFailure(TESSERA_LIB_FAILED);
  }
  if (lowered) ose::set_pri(kNormalPriority);
  // Done after the result code is settled, so that leftover entries in the library's error queue
  // are not taken for the failure of a later call.
  ERR_clear_error();
  return key;
}

EVP_PKEY* tessera_genDsaKeyPair(uint16_t bits, tessera_rc* rc) {
  // 1024 finds the second entry; 768 finds none and is refused before any number is allocated.
  const auto* params = std::find_if(std::begin(kDsaParameters), std::end(kDsaParameters),
                                    [&](const DsaParameters& p) { return p.bits == bits; });
  if (params == std::end(kDsaParameters)) {
    *rc = TESSERA_BAD_BITLENGTH;
    return nullptr;
  }
  EVP_PKEY* key = dsaKeyOf(*params, rc);
  ERR_clear_error();
  return key;
}

tessera_rc tessera_genKeyPair(tessera_row_t* row, uint32_t alg, uint16_t bits, ose::PROCESS appPid, uint32_t emHandle) {
  // Pointers already in the row are overwritten, not freed, so the caller must not pass a row that
  // still owns blobs. Clearing them first also lets the cleanup below run whichever step failed.
  row->privkey = row->pubkey = nullptr;
  row->privkey_len = row->pubkey_len = 0;
  // Stays as the answer when `alg` is neither RSA nor DSA: no key is made and the steps between
  // are skipped.
  tessera_rc rc = TESSERA_BAD_ALG;
  EVP_PKEY* key = nullptr;
  if (alg == TESSERA_ALG_RSA)
    key = tessera_genRsaKeyPair(bits, &rc, appPid, emHandle);
  else if (alg == TESSERA_ALG_DSA)
    key = tessera_genDsaKeyPair(bits, &rc);
  if (key) rc = blobsOf(row, key, alg);
  if (rc == TESSERA_OK) {
    row->algo = alg;
    row->onbox = 1;
    row->key_len = bits;
    row->pubkey_type = TESSERA_PKTYPE_RAW;
    // The fingerprint of the public half, from the key in hand rather than
    // by decoding the blob just written (the same digest, without the
    // library's decoder, which costs more than a DSA key's generation).
    rc = tessera_hashEvp(row->fingerprint, key);
    // The key was made a moment ago, so these two codes would wrongly point at the caller's input;
    // they are reported as a fault of the stored key.
    if (rc == TESSERA_BAD_ALG || rc == TESSERA_CORRUPT) rc = TESSERA_STORED_CORRUPT;
  }
  // All or nothing for the blobs: if the public half or the fingerprint fails, the private half
  // already written is released as well, and the row is left with null pointers and zero lengths.
  if (rc != TESSERA_OK) {
    tessera_freePkey(alg, row->privkey, row->privkey_len);
    tessera_freePubkey(alg, TESSERA_PKTYPE_RAW, row->pubkey);
    row->privkey = row->pubkey = nullptr;
    row->privkey_len = row->pubkey_len = 0;
  }
  // The row keeps the encoded blobs and the fingerprint, not this object, so it is released on
  // success and failure alike.
  EVP_PKEY_free(key);
  ERR_clear_error();
  return rc;
}

tessera_rc tessera_getRandomBytes(uint8_t* buffer, uint32_t count) {
  const ose::PROCESS service = tessera_rndPid();
  if (service == 0) {
    loadmod::genevent(&tessera_NoRngFailure);
    return TESSERA_PLATFORM_ERROR;
  }
  // A short answer is taken: what it holds counts, the rest stays as it was.
  uint32_t got = 0;
  // Here 0 means failure, unlike the tessera_rc codes.
  if (utils::platGetRandomBytes(service, count, buffer, &got) == 0) {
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
  // Zeroed first, so that a service that reports success but delivers nothing is caught by the
  // all-zero test below.
  uint8_t bytes[kSeedBytes] = {};
  if (const tessera_rc rc = tessera_getRandomBytes(bytes, kSeedBytes); rc != TESSERA_OK) return rc;
  if (std::all_of(bytes, bytes + kSeedBytes, [](uint8_t b) { return b == 0; })) {
    loadmod::genevent(&tessera_BrokenRngFailure);
    return TESSERA_PLATFORM_ERROR;
  }
  RAND_seed(bytes, kSeedBytes);
  // Wipes the seed from the stack once the library has mixed it in; a plain memset of a buffer no
  // longer read could be optimized away.
  OPENSSL_cleanse(bytes, kSeedBytes);
  return TESSERA_OK;
}

}  // namespace tessera
