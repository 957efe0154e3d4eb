// The PKCS#12 readers of the imports.

#include "tessera/tessera_pkcs12.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "tessera/tessera_keyRep.h"
#include "tessera_ossl.h"

namespace tessera {

OSSL_LIB_CTX* ossl::legacyContext() {
  static OSSL_LIB_CTX* const context = []() -> OSSL_LIB_CTX* {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made && OSSL_PROVIDER_load(made, "default") && OSSL_PROVIDER_load(made, "legacy")) return made;
    OSSL_LIB_CTX_free(made);
    ERR_clear_error();
    return nullptr;
  }();
  return context;
}

namespace {

using ossl::cleared;

// The password that verified the MAC, as the decryptions take it.
struct Password {
  const char* text = nullptr;
  int length = 0;
};

struct SafesFree {
  void operator()(STACK_OF(PKCS7) * safes) const { sk_PKCS7_pop_free(safes, PKCS7_free); }
};
struct BagsFree {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
};
using Safes = std::unique_ptr<STACK_OF(PKCS7), SafesFree>;
using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree>;

bool countTooHigh(const ASN1_INTEGER* count) {
  int64_t n = 0;
  return !count || ASN1_INTEGER_get_int64(&n, count) != 1 || n > kTesseraMaxIterations;
}

// Whether a password-based encryption would derive its key over more
// iterations than the bound, or over a count that cannot be read. A key
// derived by scrypt is bounded by the library's memory limit instead.
bool tooManyIterations(const X509_ALGOR* alg) {
  const ASN1_OBJECT* oid = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&oid, &type, &value, alg);
  if (type != V_ASN1_SEQUENCE) return true;
  const auto* params = static_cast<const ASN1_STRING*>(value);
  if (OBJ_obj2nid(oid) != NID_pbes2) {
    auto* pbe = static_cast<PBEPARAM*>(ASN1_item_unpack(params, ASN1_ITEM_rptr(PBEPARAM)));
    const bool tooMany = !pbe || countTooHigh(pbe->iter);
    PBEPARAM_free(pbe);
    return tooMany;
  }
  auto* pbes2 = static_cast<PBE2PARAM*>(ASN1_item_unpack(params, ASN1_ITEM_rptr(PBE2PARAM)));
  bool tooMany = true;
  if (pbes2) {
    X509_ALGOR_get0(&oid, &type, &value, pbes2->keyfunc);
    if (OBJ_obj2nid(oid) == NID_id_scrypt) {
      tooMany = false;
    } else if (OBJ_obj2nid(oid) == NID_id_pbkdf2 && type == V_ASN1_SEQUENCE) {
      auto* kdf = static_cast<PBKDF2PARAM*>(
          ASN1_item_unpack(static_cast<const ASN1_STRING*>(value), ASN1_ITEM_rptr(PBKDF2PARAM)));
      tooMany = !kdf || countTooHigh(kdf->iter);
      PBKDF2PARAM_free(kdf);
    }
  }
  PBE2PARAM_free(pbes2);
  return tooMany;
}

// The MAC verifies with the password, or without one with no password and
// then the empty text: 0 and the password that verified, or 12.
tessera_rc checkMac(PKCS12* p12, const char* password, Password* verified) {
  if (!PKCS12_mac_present(p12)) return TESSERA_BAD_MAC;
  const ASN1_INTEGER* count = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, p12);
  // An absent count is one iteration.
  if (count && countTooHigh(count)) return TESSERA_BAD_MAC;
  const Password tries[] = {{password, password ? int(std::strlen(password)) : 0}, {"", 0}};
  for (const Password& attempt : tries) {
    if (PKCS12_verify_mac(p12, attempt.text, attempt.length) == 1) {
      *verified = attempt;
      return TESSERA_OK;
    }
    if (password) break;
  }
  return TESSERA_BAD_MAC;
}

// The bag list of a safe: plain in pkcs7-data, under the password in
// pkcs7-encryptedData. 0, 5, 11 or 21.
tessera_rc bagsOf(PKCS7* safe, const Password& password, Bags* bags) {
  switch (OBJ_obj2nid(safe->type)) {
    case NID_pkcs7_data: bags->reset(PKCS12_unpack_p7data(safe)); break;
    case NID_pkcs7_encrypted: {
      const PKCS7_ENC_CONTENT* content = safe->d.encrypted ? safe->d.encrypted->enc_data : nullptr;
      if (!content || !content->algorithm || !content->enc_data || tooManyIterations(content->algorithm))
        return TESSERA_CORRUPT;
      if (!ossl::legacyContext()) return TESSERA_LIB_FAILED;
      bags->reset(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(
          PKCS12_item_decrypt_d2i_ex(content->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), password.text,
                                     password.length, content->enc_data, 1, ossl::legacyContext(), nullptr)));
      break;
    }
    default: return TESSERA_BAD_PKCS12;
  }
  return *bags ? TESSERA_OK : tessera_libFailure(TESSERA_CORRUPT);
}

bool isKeyBag(const PKCS12_SAFEBAG* bag) { return PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag; }

// The key of a pkcs8ShroudedKeyBag, decrypted with the password: 0, 5, 11
// (a bag of another kind) or 21.
tessera_rc tessera_setEvpFromBag(EVP_PKEY** key, const PKCS12_SAFEBAG* bag, const Password& password) {
  if (!isKeyBag(bag)) return TESSERA_BAD_PKCS12;
  const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(shrouded, &alg, nullptr);
  if (!alg || tooManyIterations(alg)) return TESSERA_CORRUPT;
  if (!ossl::legacyContext()) return TESSERA_LIB_FAILED;
  // The key info is wiped when it is freed.
  PKCS8_PRIV_KEY_INFO* info =
      PKCS8_decrypt_ex(shrouded, password.text, password.length, ossl::legacyContext(), nullptr);
  if (!info) return tessera_libFailure(TESSERA_CORRUPT);
  *key = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  return *key ? TESSERA_OK : tessera_libFailure(TESSERA_CORRUPT);
}

// The certificates of a bag list into the slots in its order: 0, 5, 11 (a
// bag other than an X.509 certBag, or none), 110 (seven or more) or 21.
tessera_rc tessera_setX509sFromBags(tessera_X509s* certs, const STACK_OF(PKCS12_SAFEBAG) * bags) {
  const int n = sk_PKCS12_SAFEBAG_num(bags);
  if (n >= 1 + kTesseraChainSlots) return TESSERA_X509_CHAIN_TOO_LONG;
  if (n == 0) return TESSERA_BAD_PKCS12;
  for (int i = 0; i < n; ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    tessera_rc rc = TESSERA_OK;
    if (PKCS12_SAFEBAG_get_nid(bag) != NID_certBag || PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
      rc = TESSERA_BAD_PKCS12;
    else if (!(certs->slot[i] = PKCS12_SAFEBAG_get1_cert(bag)))
      rc = tessera_libFailure(TESSERA_CORRUPT);
    if (rc != TESSERA_OK) {
      certs->release();
      return rc;
    }
  }
  return TESSERA_OK;
}

// The MAC checked, the safes of the container (between `fewest` and two).
tessera_rc openContainer(PKCS12* p12, const char* password, int fewest, Password* verified, Safes* safes) {
  if (const tessera_rc rc = checkMac(p12, password, verified); rc != TESSERA_OK) return rc;
  safes->reset(PKCS12_unpack_authsafes(p12));
  if (!*safes) return tessera_libFailure(TESSERA_CORRUPT);
  const int n = sk_PKCS7_num(safes->get());
  return n >= fewest && n <= 2 ? TESSERA_OK : TESSERA_BAD_PKCS12;
}

// The first safe of the container whose bag list `take` finds what it looks
// for in: 0 or the code of `take`, which answers 11 to go on to the next
// safe; 11 when none has it.
template <typename Take>
tessera_rc firstSafe(PKCS12* p12, const char* password, Take take) {
  Password verified;
  Safes safes;
  if (const tessera_rc rc = openContainer(p12, password, 1, &verified, &safes); rc != TESSERA_OK) return rc;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    Bags bags;
    if (const tessera_rc rc = bagsOf(sk_PKCS7_value(safes.get(), i), verified, &bags); rc != TESSERA_OK) return rc;
    if (const tessera_rc rc = take(bags.get(), verified); rc != TESSERA_BAD_PKCS12) return rc;
  }
  return TESSERA_BAD_PKCS12;
}

// A bag list of exactly one bag is tried for the key; others are passed over.
tessera_rc keyOf(EVP_PKEY** key, PKCS12* p12, const char* password) {
  return firstSafe(p12, password, [&](const STACK_OF(PKCS12_SAFEBAG) * bags, const Password& verified) {
    if (sk_PKCS12_SAFEBAG_num(bags) != 1) return TESSERA_BAD_PKCS12;
    return tessera_setEvpFromBag(key, sk_PKCS12_SAFEBAG_value(bags, 0), verified);
  });
}

tessera_rc certificatesOf(tessera_X509s* certs, PKCS12* p12, const char* password) {
  return firstSafe(p12, password, [&](const STACK_OF(PKCS12_SAFEBAG) * bags, const Password&) {
    return tessera_setX509sFromBags(certs, bags);
  });
}

tessera_rc bothOf(EVP_PKEY** key, tessera_X509s* certs, PKCS12* p12, const char* password) {
  Password verified;
  Safes safes;
  if (const tessera_rc rc = openContainer(p12, password, 2, &verified, &safes); rc != TESSERA_OK) return rc;
  for (int i = 0; i < 2; ++i) {
    Bags bags;
    if (const tessera_rc rc = bagsOf(sk_PKCS7_value(safes.get(), i), verified, &bags); rc != TESSERA_OK) return rc;
    const bool keySafe = sk_PKCS12_SAFEBAG_num(bags.get()) == 1 && isKeyBag(sk_PKCS12_SAFEBAG_value(bags.get(), 0));
    if (keySafe ? *key != nullptr : certs->slot[0] != nullptr) return TESSERA_BAD_PKCS12;
    const tessera_rc rc = keySafe ? tessera_setEvpFromBag(key, sk_PKCS12_SAFEBAG_value(bags.get(), 0), verified)
                                  : tessera_setX509sFromBags(certs, bags.get());
    if (rc != TESSERA_OK) return rc;
  }
  return *key && certs->slot[0] ? TESSERA_OK : TESSERA_BAD_PKCS12;
}

}  // namespace

tessera_rc tessera_d2iPkcs12(PKCS12** p12, const uint8_t* data, uint32_t length) {
  const uint8_t* at = data;
  *p12 = d2i_PKCS12(nullptr, &at, long(length));
  return cleared(*p12 ? TESSERA_OK : tessera_libFailure(TESSERA_CORRUPT));
}

tessera_rc tessera_setEvpFromPkcs12(EVP_PKEY** key, PKCS12* p12, const char* password) {
  return cleared(keyOf(key, p12, password));
}

tessera_rc tessera_setX509sFromPkcs12(tessera_X509s* certs, PKCS12* p12, const char* password) {
  return cleared(certificatesOf(certs, p12, password));
}

tessera_rc tessera_setAllFromPkcs12(EVP_PKEY** key, tessera_X509s* certs, PKCS12* p12, const char* password) {
  return cleared(bothOf(key, certs, p12, password));
}

}  // namespace tessera
