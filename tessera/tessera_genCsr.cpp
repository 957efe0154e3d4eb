// Certificate requests and test certificates.

#include "tessera/tessera_genCsr.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "tessera/tessera_keyRep.h"
#include "tessera_ossl.h"

namespace tessera {
namespace {

using ossl::Bio;
using ossl::cleared;
using ossl::Key;

constexpr uint16_t kMostTestCertDays = 730;
// No BMPString or UTF8String: PrintableString where the characters allow,
// T61String otherwise.
constexpr char kStringMask[] = "nombstr";

struct ReqFree {
  void operator()(X509_REQ* req) const { X509_REQ_free(req); }
};
struct NameFree {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
struct ExtsFree {
  void operator()(STACK_OF(X509_EXTENSION) * exts) const { sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using Req = std::unique_ptr<X509_REQ, ReqFree>;
using Name = std::unique_ptr<X509_NAME, NameFree>;
using Exts = std::unique_ptr<STACK_OF(X509_EXTENSION), ExtsFree>;
using Names = std::unique_ptr<GENERAL_NAMES, NamesFree>;

// The request's attributes, in their order.
struct CsrAttribs {
  const char* challengePassword;
  const char* email;
};

bool empty(const char* text) { return !text || !*text; }

// A library call that failed: 21 or 200.
tessera_rc libraryFailed() { return tessera_libFailure(TESSERA_LIB_FAILED); }

bool tessera_checkLength(const char* text, size_t least, size_t most) {
  if (!text) return false;
  const size_t n = strnlen(text, most + 1);
  return n >= least && n <= most;
}

bool tessera_checkDnFields(const tessera_DnFields& dn) {
  return (tessera_checkLength(dn.country, 0, 0) || tessera_checkLength(dn.country, 2, 2)) &&
         tessera_checkLength(dn.state, 0, 128) && tessera_checkLength(dn.locality, 0, 128) &&
         tessera_checkLength(dn.orgName, 0, 60) && tessera_checkLength(dn.orgUnitName, 0, 32) &&
         tessera_checkLength(dn.fqdn, 3, 64);
}

bool tessera_checkCsrAttribs(const CsrAttribs& attribs) {
  return tessera_checkLength(attribs.challengePassword, 0, 255) && tessera_checkLength(attribs.email, 0, 128);
}

// The fields that are not empty, in position order, appended to `name`, or
// to a new name when none is given (freed again on a failure): the name,
// or null with 19, 21 or 200.
X509_NAME* tessera_makeDn(X509_NAME* name, const tessera_DnFields& dn, tessera_rc* rc) {
  if (!tessera_checkDnFields(dn)) {
    *rc = TESSERA_BAD_CSR_FIELD;
    return nullptr;
  }
  Name made(name ? nullptr : X509_NAME_new());
  X509_NAME* target = name ? name : made.get();
  if (!target) {
    *rc = libraryFailed();
    return nullptr;
  }
  const std::pair<int, const char*> fields[] = {
      {NID_countryName, dn.country},      {NID_stateOrProvinceName, dn.state},          {NID_localityName, dn.locality},
      {NID_organizationName, dn.orgName}, {NID_organizationalUnitName, dn.orgUnitName}, {NID_commonName, dn.fqdn}};
  for (const auto& [nid, text] : fields) {
    if (empty(text)) continue;
    if (X509_NAME_add_entry_by_NID(target, nid, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(text), -1, -1,
                                   0) != 1) {
      *rc = libraryFailed();
      return nullptr;
    }
  }
  if (X509_NAME_entry_count(target) == 0) {
    *rc = TESSERA_BAD_CSR_FIELD;
    return nullptr;
  }
  *rc = TESSERA_OK;
  return name ? name : made.release();
}

// An unsigned request of the key: version 0, the subject, the attributes
// that are not empty. The attribute set is encoded even when empty.
X509_REQ* tessera_makeCsr(EVP_PKEY* key, const tessera_DnFields& dn, const CsrAttribs& attribs, tessera_rc* rc) {
  Req req(X509_REQ_new());
  if (!req || X509_REQ_set_version(req.get(), X509_REQ_VERSION_1) != 1) {
    *rc = libraryFailed();
    return nullptr;
  }
  if (!tessera_makeDn(X509_REQ_get_subject_name(req.get()), dn, rc)) return nullptr;
  if (!tessera_checkCsrAttribs(attribs)) {
    *rc = TESSERA_BAD_CSR_FIELD;
    return nullptr;
  }
  const std::pair<int, const char*> attributes[] = {{NID_pkcs9_challengePassword, attribs.challengePassword},
                                                    {NID_pkcs9_emailAddress, attribs.email}};
  for (const auto& [nid, text] : attributes) {
    if (empty(text)) continue;
    if (X509_REQ_add1_attr_by_NID(req.get(), nid, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(text), -1) !=
        1) {
      *rc = libraryFailed();
      return nullptr;
    }
  }
  if (X509_REQ_set_pubkey(req.get(), key) != 1) {
    *rc = libraryFailed();
    return nullptr;
  }
  *rc = TESSERA_OK;
  return req.release();
}

// `item` pushed onto the list while nothing failed, else released; a null
// item or a refused push is a failure.
template <typename Item, typename Push>
void append(Item* item, Push push, void (*release)(Item*), bool* failed) {
  if (!*failed && item && push(item) > 0) return;
  release(item);
  *failed = true;
}

// One name of the subjectAltName, or null. The names are built as values,
// not in the library's configuration syntax, so that no text of the
// operator's is read as further names or options.
GENERAL_NAME* nameOf(int type, ASN1_STRING* value) {
  GENERAL_NAME* name = value ? GENERAL_NAME_new() : nullptr;
  if (name)
    GENERAL_NAME_set0_value(name, type, value);
  else
    ASN1_STRING_free(value);
  return name;
}

ASN1_STRING* ia5Of(const char* text) {
  ASN1_IA5STRING* value = ASN1_IA5STRING_new();
  if (value && ASN1_STRING_set(value, text, -1) == 1) return value;
  ASN1_IA5STRING_free(value);
  return nullptr;
}

GENERAL_NAME* tessera_makeEmailName(const char* email) { return nameOf(GEN_EMAIL, ia5Of(email)); }

GENERAL_NAME* tessera_makeFqdnName(const char* fqdn) { return nameOf(GEN_DNS, ia5Of(fqdn)); }

GENERAL_NAME* tessera_makeIpaddrName(uint32_t address) {
  char dotted[16];
  std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", int(address >> 24), int(address >> 16 & 0xff),
                int(address >> 8 & 0xff), int(address & 0xff));
  return nameOf(GEN_IPADD, a2i_IPADDRESS(dotted));
}

// The subjectAltName of the names that apply, in the order IP address, DNS
// name, e-mail, critical when the address must be: one extension, as a
// certificate may hold each extension once (RFC 5280, 4.2), or the library
// finds it invalid. Null when no name applies, and on a failure (*failed).
X509_EXTENSION* tessera_makeAltNames(const char* fqdn, const char* email, const tessera_IpAltName& ip, bool* failed) {
  Names names(GENERAL_NAMES_new());
  *failed = !names;
  const auto add = [&](GENERAL_NAME* name) {
    append(
        name, [&](GENERAL_NAME* n) { return sk_GENERAL_NAME_push(names.get(), n); }, GENERAL_NAME_free, failed);
  };
  if (ip.critical || ip.ipAltName) add(tessera_makeIpaddrName(ip.ipAddress));
  if (!empty(fqdn)) add(tessera_makeFqdnName(fqdn));
  if (!empty(email)) add(tessera_makeEmailName(email));
  if (*failed || sk_GENERAL_NAME_num(names.get()) == 0) return nullptr;
  X509_EXTENSION* ext = X509V3_EXT_i2d(NID_subject_alt_name, ip.critical ? 1 : 0, names.get());
  *failed = !ext;
  return ext;
}

// The DER of `inner` as the contents of a new OCTET STRING.
ASN1_OCTET_STRING* tessera_makeOctetString(const ASN1_OCTET_STRING* inner) {
  unsigned char* der = nullptr;
  const int n = i2d_ASN1_OCTET_STRING(inner, &der);
  ASN1_OCTET_STRING* outer = n > 0 ? ASN1_OCTET_STRING_new() : nullptr;
  if (outer && ASN1_OCTET_STRING_set(outer, der, n) != 1) {
    ASN1_OCTET_STRING_free(outer);
    outer = nullptr;
  }
  OPENSSL_free(der);
  return outer;
}

// subjectKeyIdentifier: the SHA-1 of the subjectPublicKey BIT STRING's
// contents, without its unused-bits byte.
X509_EXTENSION* tessera_makeSubjectKeyIdentifier(X509* cert) {
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestBytes = 0;
  if (!bits || EVP_Digest(bits->data, size_t(bits->length), digest, &digestBytes, EVP_sha1(), nullptr) != 1)
    return nullptr;
  ASN1_OCTET_STRING* identifier = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING* wrapped = nullptr;
  if (identifier && ASN1_OCTET_STRING_set(identifier, digest, int(digestBytes)) == 1)
    wrapped = tessera_makeOctetString(identifier);
  ASN1_OCTET_STRING_free(identifier);
  X509_EXTENSION* ext =
      wrapped ? X509_EXTENSION_create_by_NID(nullptr, NID_subject_key_identifier, 0, wrapped) : nullptr;
  ASN1_OCTET_STRING_free(wrapped);
  return ext;
}

// An extension of a fixed value in the library's configuration syntax.
X509_EXTENSION* fixedExt(int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  return X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
}

const char* keyUsageOf(int keyType, bool isCa) {
  if (keyType == EVP_PKEY_DSA) return isCa ? "digitalSignature, keyCertSign, cRLSign" : "digitalSignature";
  return isCa ? "digitalSignature, keyEncipherment, dataEncipherment, keyCertSign, cRLSign"
              : "digitalSignature, keyEncipherment, dataEncipherment";
}

// The extensions of a request, or of a test certificate when `cert` is
// given (it counts as a CA's, with a subject key identifier): the list, or
// null with 19, 21 or 200.
STACK_OF(X509_EXTENSION) * tessera_genX509v3Exts(int keyType, const char* fqdn, const char* email, bool isCa,
                                                 const tessera_IpAltName& ip, X509* cert, tessera_rc* rc) {
  *rc = TESSERA_BAD_CSR_FIELD;
  if (!tessera_checkLength(fqdn, 0, 64) || !tessera_checkLength(email, 0, 128) || std::strcmp(email, "copy") == 0)
    return nullptr;
  if (!ip.critical && empty(fqdn)) return nullptr;
  if (cert) isCa = true;
  Exts exts(sk_X509_EXTENSION_new_null());
  bool failed = !exts;
  const auto add = [&](X509_EXTENSION* ext) {
    append(
        ext, [&](X509_EXTENSION* e) { return sk_X509_EXTENSION_push(exts.get(), e); }, X509_EXTENSION_free, &failed);
  };
  bool namesFailed = false;
  if (X509_EXTENSION* names = tessera_makeAltNames(fqdn, email, ip, &namesFailed)) add(names);
  failed = failed || namesFailed;
  if (isCa) add(fixedExt(NID_basic_constraints, "critical, CA:TRUE"));
  add(fixedExt(NID_key_usage, keyUsageOf(keyType, isCa)));
  if (cert) add(tessera_makeSubjectKeyIdentifier(cert));
  *rc = failed ? libraryFailed() : TESSERA_OK;
  return failed ? nullptr : exts.release();
}

// The record's private key with the string mask set: 0, or its code.
tessera_rc keyOfRecord(const tessera_row_t& row, Key* key) {
  EVP_PKEY* decoded = nullptr;
  const tessera_rc rc = tessera_pkey2Evp(&decoded, row.algo, row.privkey, row.privkey_len);
  key->reset(decoded);
  if (rc != TESSERA_OK) return rc;
  return ASN1_STRING_set_default_mask_asc(kStringMask) == 1 ? TESSERA_OK : libraryFailed();
}

// Requests and test certificates are signed with SHA-256, which
// certification authorities and browsers take; SHA-1 they no longer do.
const EVP_MD* signingDigest() { return EVP_sha256(); }

BUF_MEM* makeRequest(const tessera_row_t& row, const tessera_DnFields& dn, const char* email, bool isCa,
                     const char* challengePassword, const tessera_IpAltName& ip, tessera_rc* rc) {
  Key key;
  if ((*rc = keyOfRecord(row, &key)) != TESSERA_OK) return nullptr;
  const Req req(tessera_makeCsr(key.get(), dn, CsrAttribs{challengePassword, email}, rc));
  if (!req) return nullptr;
  const Exts exts(tessera_genX509v3Exts(EVP_PKEY_get_base_id(key.get()), dn.fqdn, email, isCa, ip, nullptr, rc));
  if (!exts) return nullptr;
  const Bio out(BIO_new(BIO_s_mem()));
  BUF_MEM* text = nullptr;
  if (X509_REQ_add_extensions(req.get(), exts.get()) != 1 ||
      X509_REQ_sign(req.get(), key.get(), signingDigest()) <= 0 || !out ||
      PEM_write_bio_X509_REQ(out.get(), req.get()) != 1 || BIO_get_mem_ptr(out.get(), &text) != 1 ||
      BIO_set_close(out.get(), BIO_NOCLOSE) != 1) {
    *rc = libraryFailed();
    return nullptr;
  }
  return text;
}

tessera_rc makeTestCert(tessera_row_t* row, const tessera_DnFields& dn, const char* email, uint16_t days, bool isCa,
                        const tessera_IpAltName& ip) {
  Key key;
  tessera_rc rc = keyOfRecord(*row, &key);
  if (rc != TESSERA_OK) return rc;
  const Name name(tessera_makeDn(nullptr, dn, &rc));
  if (!name) return rc;
  const ossl::Cert cert(X509_new());
  // Both times from one reading of the clock: 0 days gives notAfter = notBefore.
  time_t now = std::time(nullptr);
  const int validDays = std::min(days, kMostTestCertDays);
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) != 1 ||
      X509_set_issuer_name(cert.get(), name.get()) != 1 || X509_set_subject_name(cert.get(), name.get()) != 1 ||
      !X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &now) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), validDays, 0, &now) ||
      X509_set_pubkey(cert.get(), key.get()) != 1)
    return libraryFailed();
  const Exts exts(tessera_genX509v3Exts(EVP_PKEY_get_base_id(key.get()), dn.fqdn, email, isCa, ip, cert.get(), &rc));
  if (!exts) return rc;
  for (int i = 0; i < sk_X509_EXTENSION_num(exts.get()); ++i)
    if (X509_add_ext(cert.get(), sk_X509_EXTENSION_value(exts.get(), i), -1) != 1) return libraryFailed();
  if (X509_sign(cert.get(), key.get(), signingDigest()) <= 0) return libraryFailed();
  uint8_t* blob = nullptr;
  uint32_t length = 0;
  if ((rc = tessera_X5092Pubkey(&blob, &length, cert.get())) != TESSERA_OK) return rc;
  // The record may be a working copy: its public half is replaced, not freed.
  row->pubkey = blob;
  row->pubkey_len = length;
  row->pubkey_type = TESSERA_PKTYPE_X509;
  return TESSERA_OK;
}

}  // namespace

BUF_MEM* tessera_genCsr(const tessera_row_t& row, const tessera_DnFields& dn, const char* email, bool isCa,
                        const char* challengePassword, const tessera_IpAltName& ip, tessera_rc* rc) {
  BUF_MEM* text = makeRequest(row, dn, email, isCa, challengePassword, ip, rc);
  ERR_clear_error();
  return text;
}

tessera_rc tessera_genTestCert(tessera_row_t* row, const tessera_DnFields& dn, const char* email, uint16_t days,
                               bool isCa, const tessera_IpAltName& ip) {
  return cleared(makeTestCert(row, dn, email, days, isCa, ip));
}

}  // namespace tessera
