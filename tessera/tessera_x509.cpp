// Certificate chains: their slots and their check.

#include "tessera/tessera_x509.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tessera/tessera_keyRep.h"

namespace tessera {
namespace {

// What a certificate's basicConstraints say. A path length is given only
// with the CA flag and is never negative; anything else is invalid.
struct Constraints {
  bool present = false;
  bool ca = false;
  bool invalid = false;
  long pathlen = -1;  // unlimited
};

bool selfSigned(X509* cert) { return X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0; }

bool versionOne(X509* cert) { return X509_get_version(cert) == X509_VERSION_1; }

void freeDecoded(const X509V3_EXT_METHOD* method, void* decoded) {
  if (method->it)
    ASN1_item_free(static_cast<ASN1_VALUE*>(decoded), ASN1_ITEM_ptr(method->it));
  else
    method->ext_free(decoded);
}

// Every extension of a kind the library knows decodes: 0, 106 or 21.
tessera_rc decodeExtensions(X509* cert) {
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert, i);
    const X509V3_EXT_METHOD* method = X509V3_EXT_get(ext);
    // A kind the library does not know is carried, not checked.
    if (!method) continue;
    void* decoded = X509V3_EXT_d2i(ext);
    if (!decoded) return tessera_libFailure(TESSERA_X509_DECODE_ERROR);
    freeDecoded(method, decoded);
  }
  return TESSERA_OK;
}

// The extensions decoded already; a certificate with two basicConstraints
// has none that count.
Constraints constraintsOf(X509* cert) {
  Constraints bc;
  auto* decoded = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr));
  if (!decoded) return bc;
  bc.present = true;
  bc.ca = decoded->ca != 0;
  if (decoded->pathlen) {
    if (!bc.ca || decoded->pathlen->type == V_ASN1_NEG_INTEGER)
      bc.invalid = true;
    else
      bc.pathlen = ASN1_INTEGER_get(decoded->pathlen);  // too large to read counts as unlimited
  }
  BASIC_CONSTRAINTS_free(decoded);
  return bc;
}

// `issuer` issued `cert` by names, key identifiers and the issuer's
// keyUsage: 0, 102 or 103. The library compares no certificate whose
// extensions it finds invalid; when the issuer's basicConstraints are what
// it found invalid, that is their failure (104).
tessera_rc issuedBy(X509* issuer, X509* cert, const Constraints& issuerConstraints) {
  const int answer = X509_check_issued(issuer, cert);
  if (answer == X509_V_OK) return TESSERA_OK;
  if (answer == X509_V_ERR_KEYUSAGE_NO_CERTSIGN) return TESSERA_X509_BAD_KEYUSAGE;
  if (answer == X509_V_ERR_UNSPECIFIED && issuerConstraints.invalid) return TESSERA_X509_BAD_BASIC_CONSTRAINTS;
  return TESSERA_X509_SUBJ_ISSUER_MISMATCH;
}

// `cert` is valid at this moment: 0, 108, 109, 106 or 21.
tessera_rc validNow(X509* cert) {
  const int from = X509_cmp_current_time(X509_get0_notBefore(cert));
  if (from == 0) return tessera_libFailure(TESSERA_X509_DECODE_ERROR);
  if (from > 0) return TESSERA_X509_NOT_YET_VALID;
  const int until = X509_cmp_current_time(X509_get0_notAfter(cert));
  if (until == 0) return tessera_libFailure(TESSERA_X509_DECODE_ERROR);
  return until < 0 ? TESSERA_X509_CERT_EXPIRED : TESSERA_OK;
}

// Certificate `i` under its issuer (none for the top of an unrooted chain).
tessera_rc checkIssued(X509* cert, int i, X509* issuer, const Constraints& issuerConstraints) {
  if (const tessera_rc rc = issuedBy(issuer, cert, issuerConstraints); rc != TESSERA_OK) return rc;
  if (!versionOne(issuer)) {
    if (!issuerConstraints.present || issuerConstraints.invalid || !issuerConstraints.ca)
      return TESSERA_X509_BAD_BASIC_CONSTRAINTS;
    // Below the issuer stand i certificates other than the leaf.
    if (issuer != cert && issuerConstraints.pathlen >= 0 && issuerConstraints.pathlen < i)
      return TESSERA_X509_PATHLEN_EXCEEDED;
  }
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  if (!key) return tessera_libFailure(TESSERA_X509_DECODE_ERROR);
  return X509_verify(cert, key) == 1 ? TESSERA_OK : tessera_libFailure(TESSERA_X509_BAD_SIGNATURE);
}

// Each certificate's extensions decode and no self-signed one stands before
// the end: 0, 100, 106 or 21, with whether the chain is rooted and each
// certificate's basicConstraints.
tessera_rc scanChain(const tessera_X509s& certs, int n, bool* rooted, Constraints* constraints) {
  for (int i = 0; i < n; ++i) {
    X509* cert = certs.slot[i];
    if (const tessera_rc rc = decodeExtensions(cert); rc != TESSERA_OK) return rc;
    if (selfSigned(cert)) {
      if (i + 1 < n) return TESSERA_X509_SS_MIDCHAIN;
      *rooted = true;
    }
    constraints[i] = constraintsOf(cert);
  }
  return TESSERA_OK;
}

tessera_rc verifyChain(const tessera_X509s& certs, bool allowNoRoot) {
  const int n = certs.count();
  Constraints constraints[kTesseraChainSlots];
  bool rooted = false;
  if (const tessera_rc rc = scanChain(certs, n, &rooted, constraints); rc != TESSERA_OK) return rc;
  if (!rooted && !allowNoRoot) return TESSERA_X509_NO_SS;
  for (int i = 1; i < n; ++i)
    if (versionOne(certs.slot[i]) && !(rooted && i == n - 1)) return TESSERA_X509_V1_MIDCHAIN;
  for (int i = 0; i < n; ++i) {
    const int by = i + 1 < n ? i + 1 : i;
    X509* issuer = i + 1 < n || rooted ? certs.slot[by] : nullptr;
    if (issuer)
      if (const tessera_rc rc = checkIssued(certs.slot[i], i, issuer, constraints[by]); rc != TESSERA_OK) return rc;
    if (const tessera_rc rc = validNow(certs.slot[i]); rc != TESSERA_OK) return rc;
  }
  return TESSERA_OK;
}

}  // namespace

void tessera_X509s::release() {
  for (x509_st*& cert : slot) {
    X509_free(cert);
    cert = nullptr;
  }
}

int tessera_X509s::count() const {
  int n = 0;
  while (n < kTesseraChainSlots && slot[n]) ++n;
  return n;
}

tessera_rc tessera_verifyCertChain(const tessera_X509s& certs, bool allowNoRoot) {
  const tessera_rc rc = verifyChain(certs, allowNoRoot);
  ERR_clear_error();
  return rc;
}

}  // namespace tessera
