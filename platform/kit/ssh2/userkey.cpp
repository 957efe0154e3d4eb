/*
 * Turns an SSH public key blob into an OpenSSL key and checks signatures made with it. Parsing
 * reads the type name, then the fields that type carries, and builds an EVP_PKEY from them; a blob
 * that fails on the way leaves the key null. Verification matches the algorithm name against the
 * key's type, then reshapes the wire signature into what OpenSSL takes: DER for DSA, full length
 * for RSA, unchanged for Ed25519.
 */
#include "kit/ssh2/userkey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <vector>

#include "kit/ssh2/compat.h"
#include "kit/ssh2/wire.h"

namespace ssh2 {
namespace {

constexpr size_t kEd25519Size = 32;

struct ParamBuildFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// An mpint that is a positive number (RFC 4251 5).
BIGNUM* positive(std::span<const uint8_t> mpint) {
  // The top bit of the first byte is the sign: 80 is refused as negative, while 00 80 is read as
  // 128.
  if (mpint.empty() || mpint[0] & 0x80) return nullptr;
  return BN_bin2bn(mpint.data(), int(mpint.size()), nullptr);
}

// Builds an RSA public key from exponent and modulus, in their wire order. The caller owns the
// result; null means a refused number, a modulus outside 1024 to 16384 bits, or an OpenSSL
// failure.
EVP_PKEY* rsa_key(std::span<const uint8_t> e_mpint, std::span<const uint8_t> n_mpint) {
  std::unique_ptr<BIGNUM, BnFree> e(positive(e_mpint)), n(positive(n_mpint));
  if (!e || !n || BN_num_bits(n.get()) < 1024 || BN_num_bits(n.get()) > 16384) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
  if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
    return nullptr;
  // The builder only refers to the numbers pushed into it until this call copies them, so e and n
  // must live at least this far.
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return nullptr;
  return key;
}

// A DSA public key from its four numbers (FIPS 186: q of 160 bits, as
// "ssh-dss" signs).
EVP_PKEY* dss_key(std::span<const uint8_t> p_mpint, std::span<const uint8_t> q_mpint, std::span<const uint8_t> g_mpint,
                  std::span<const uint8_t> y_mpint) {
  std::unique_ptr<BIGNUM, BnFree> p(positive(p_mpint)), q(positive(q_mpint)), g(positive(g_mpint)),
      y(positive(y_mpint));
  if (!p || !q || !g || !y || BN_num_bits(q.get()) != 160 || BN_num_bits(p.get()) < 1024) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
  if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_Q, q.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get()))
    return nullptr;
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return nullptr;
  return key;
}

// "ssh-dss"'s r and s of 20 bytes each as the DER OpenSSL verifies; empty
// for another length.
std::vector<uint8_t> dss_der(std::span<const uint8_t> rs) {
  if (rs.size() != 40) return {};
  DSA_SIG* sig = DSA_SIG_new();
  BIGNUM* r = BN_bin2bn(rs.data(), 20, nullptr);
  BIGNUM* s = BN_bin2bn(rs.data() + 20, 20, nullptr);
  std::vector<uint8_t> der;
  if (sig && r && s && DSA_SIG_set0(sig, r, s)) {
    // DSA_SIG_set0 took ownership, so the BN_free calls below must see null, or DSA_SIG_free would
    // free the numbers a second time.
    r = s = nullptr;  // the signature's now
    unsigned char* out = nullptr;
    const int size = i2d_DSA_SIG(sig, &out);
    if (size > 0) der.assign(out, out + size);
    OPENSSL_free(out);
  }
  BN_free(r);
  BN_free(s);
  DSA_SIG_free(sig);
  return der;
}

// The digest of an RSA signature algorithm; null for another name.
const char* rsa_digest(std::string_view algorithm) {
  if (algorithm == "rsa-sha2-512") return "SHA512";
  if (algorithm == "rsa-sha2-256") return "SHA256";
  if (algorithm == "ssh-rsa") return "SHA1";
  return nullptr;
}

}  // namespace

void UserKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

// The single reads go unchecked: one that runs past the end makes the later ones fail too, and
// done() is asked before a field is used.
UserKey parse_user_key(std::span<const uint8_t> blob) {
  WireReader in(blob);
  UserKey out;
  const std::string_view type = in.text();
  if (type == "ssh-rsa") {
    const std::span<const uint8_t> e = in.bytes(), n = in.bytes();
    if (in.done()) out.key.reset(rsa_key(e, n));
  } else if (type == "ssh-dss") {
    const std::span<const uint8_t> p = in.bytes(), q = in.bytes(), g = in.bytes(), y = in.bytes();
    if (in.done()) out.key.reset(dss_key(p, q, g, y));
  } else if (type == "ssh-ed25519") {
    const std::span<const uint8_t> point = in.bytes();
    if (in.done() && point.size() == kEd25519Size)
      out.key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, point.data(), point.size()));
  }
  if (out.key) out.type = type;
  return out;
}

// An RSA key goes with three algorithm names that differ in digest, so ssh-rsa accepts
// rsa-sha2-256. The other two types sign under their own name alone.
bool signs_with(std::string_view key_type, std::string_view algorithm) {
  if (key_type == "ssh-rsa") return rsa_digest(algorithm) != nullptr;
  return (key_type == "ssh-ed25519" || key_type == "ssh-dss") && algorithm == key_type;
}

bool verify_user_signature(const UserKey& key, std::string_view algorithm, std::span<const uint8_t> signature,
                           std::span<const uint8_t> data, uint32_t compat) {
  WireReader in(signature);
  // With this compat bit the signature is taken as raw bytes with no name or length in front, and
  // the caller's algorithm stands in for the name.
  const bool bare = compat & kCompatSigBlob;
  const std::string_view named = bare ? algorithm : in.text();
  const std::span<const uint8_t> bytes = bare ? signature : in.bytes();
  if (!key || !(bare || in.done()) || named != algorithm || !signs_with(key.type, algorithm)) return false;
  std::vector<uint8_t> sig(bytes.begin(), bytes.end());
  // Ed25519 gets a null digest, since that algorithm hashes the data itself and OpenSSL rejects a
  // named one.
  const char* digest = algorithm == "ssh-dss" ? "SHA1" : rsa_digest(algorithm);
  if (algorithm == "ssh-dss" && (sig = dss_der(bytes)).empty()) return false;
  if (rsa_digest(algorithm)) {
    // Some clients leave out the leading zero bytes of the number.
    const size_t size = size_t(EVP_PKEY_get_size(key.key.get()));
    if (sig.size() > size) return false;
    // OpenSSL wants exactly the modulus length: for a 2048-bit key, 255 bytes get one zero in
    // front, and 257 were refused above.
    sig.insert(sig.begin(), size - sig.size(), 0);
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit_ex(ctx.get(), nullptr, digest, nullptr, nullptr, key.key.get(), nullptr) > 0 &&
         EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

// Compares the key numbers, not the blobs; a null key equals nothing, not even another null key.
bool same_user_key(const UserKey& a, const UserKey& b) {
  return a && b && a.type == b.type && EVP_PKEY_eq(a.key.get(), b.key.get()) == 1;
}

}  // namespace ssh2
