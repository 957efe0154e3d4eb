// The certificate verifier: chains made by OpenSSL in the test (a CA, a
// server certificate it signed, expired and future ones, another CA's)
// verified against the trust data of the request, the server's key given
// back, and the requests it must not take.
#include "appmgr/cert_verifier.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace appmgr::test {
namespace {

using namespace ose::test;
using Bytes = std::vector<uint8_t>;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::shared_ptr<EVP_PKEY>;
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, CertFree>;

Key rsaKey(unsigned bits) { return Key(EVP_RSA_gen(bits), KeyFree{}); }

// A certificate of `subject` for `key`, signed by `issuerKey` under
// `issuer` (itself when null), valid from `from` to `to` days from now.
Cert certificate(const char* subject, const Key& key, const char* issuer, const Key& issuerKey, long from, long to) {
  Cert c(X509_new());
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), long(std::hash<std::string>{}(subject)&0x7FFFFFFF));
  X509_gmtime_adj(X509_getm_notBefore(c.get()), from * 86400);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), to * 86400);
  X509_set_pubkey(c.get(), key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
  X509_NAME_add_entry_by_txt(X509_get_issuer_name(c.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(issuer ? issuer : subject), -1, -1, 0);
  if (issuer == nullptr) {
    BASIC_CONSTRAINTS* bc = BASIC_CONSTRAINTS_new();
    bc->ca = 1;
    X509_add1_ext_i2d(c.get(), NID_basic_constraints, bc, 1, 0);
    BASIC_CONSTRAINTS_free(bc);
  }
  X509_sign(c.get(), issuerKey.get(), EVP_sha256());
  return c;
}

Bytes der(X509* c) {
  unsigned char* out = nullptr;
  const int n = i2d_X509(c, &out);
  Bytes b(out, out + n);
  OPENSSL_free(out);
  return b;
}

void put24(Bytes& b, size_t n) {
  b.push_back(uint8_t(n >> 16));
  b.push_back(uint8_t(n >> 8));
  b.push_back(uint8_t(n));
}

// A certificate_list vector of these certificates.
Bytes list(std::initializer_list<X509*> certs) {
  Bytes entries;
  for (X509* c : certs) {
    const Bytes d = der(c);
    put24(entries, d.size());
    entries.insert(entries.end(), d.begin(), d.end());
  }
  Bytes out;
  put24(out, entries.size());
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

Bytes modulusAndExponent(const Key& key) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
  const int width = BN_num_bytes(n);
  Bytes out(size_t(2 * width));
  BN_bn2binpad(n, out.data(), width);
  BN_bn2binpad(e, out.data() + width, width);
  BN_free(n);
  BN_free(e);
  return out;
}

// A request as the forwarding process's TLS client lays it out; `trim`
// bytes fewer than its data need.
ose::SIGNAL* request(const Bytes& chain, const Bytes& trust, uint32_t trim = 0) {
  const uint32_t size = uint32_t(48 + chain.size() + trust.size());
  ose::SIGNAL* sig = ose::alloc(size, kCvVerifyRequest);
  uint8_t* p = reinterpret_cast<uint8_t*>(sig);
  std::memset(p + 4, 0, size - 4);
  ose::put32(sig, 4, 1);
  ose::put32(sig, 8, 2);
  ose::put32(sig, 16, 0x11111111);
  ose::put32(sig, 20, 0x22222222);
  ose::put32(sig, 24, 0xC0C0C0C0);
  ose::put32(sig, 28, 7);
  ose::put16(sig, 34, 1);
  ose::put32(sig, 36, uint32_t(chain.size()));
  ose::put32(sig, 40, uint32_t(trust.size()));
  std::memcpy(p + 44, chain.data(), chain.size());
  if (!trust.empty()) std::memcpy(p + 44 + chain.size(), trust.data(), trust.size());
  if (trim != 0) ose::set_sigsize(&sig, size - trim);
  return sig;
}

struct Pki {
  Key caKey = rsaKey(2048), otherCaKey = rsaKey(1024), serverKey = rsaKey(2048), smallKey = rsaKey(1024);
  Cert ca = certificate("Test CA", caKey, nullptr, caKey, -10, 3650);
  Cert otherCa = certificate("Other CA", otherCaKey, nullptr, otherCaKey, -10, 3650);
  Cert server = certificate("origin1", serverKey, "Test CA", caKey, -1, 365);
  Cert small = certificate("origin2", smallKey, "Test CA", caKey, -1, 365);
  Cert expired = certificate("old", serverKey, "Test CA", caKey, -30, -1);
  Cert future = certificate("new", serverKey, "Test CA", caKey, 2, 30);
};

const Pki& pki() {
  static const Pki p;
  return p;
}

struct Verifier {
  std::atomic<bool> open{true};
  std::vector<std::string> lines;
  ose::PROCESS pid;
  Verifier() {
    CertVerifierConfig config;
    config.vSwitch = 2;
    config.vRouter = 1;
    config.client = [this](ose::PROCESS) { return open.load(); };
    config.log = [this](const std::string& line) { lines.push_back(line); };
    pid = start_cert_verifier(std::move(config));
  }
  // Sends `sig` and gives the answer, or null after a second.
  ose::SIGNAL* ask(ose::SIGNAL* sig) {
    ose::send(&sig, pid);
    return ose::receive_from(1000, Sel{kCvVerifyAnswer}, pid);
  }
  bool logged(const std::string& part) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }
};

TEST(CertVerifier, VerifiesTheChainAgainstTheTrustDataAndGivesTheKey) {
  const Pki& p = pki();
  struct Case {
    const char* name;
    Bytes chain, trust;
    uint32_t result;
    Bytes key;
  };
  Bytes cut = list({p.server.get()});
  cut[2] ^= 1;  // the list's length no longer matches
  const Case cases[] = {
      {"signed by the CA", list({p.server.get()}), list({p.ca.get()}), kCvResultOk, modulusAndExponent(p.serverKey)},
      {"a 1024-bit key", list({p.small.get()}), list({p.otherCa.get(), p.ca.get()}), kCvResultOk,
       modulusAndExponent(p.smallKey)},
      {"another CA", list({p.server.get()}), list({p.otherCa.get()}), kCvResultRefused, {}},
      {"expired", list({p.expired.get()}), list({p.ca.get()}), kCvResultExpired, {}},
      {"not yet valid", list({p.future.get()}), list({p.ca.get()}), kCvResultNotYetValid, {}},
      {"the CA itself presented, nothing trusted", list({p.server.get(), p.ca.get()}), list({}), kCvResultRefused, {}},
      {"a list of a wrong length", cut, list({p.ca.get()}), kCvResultRefused, {}},
      {"no certificate", list({}), list({p.ca.get()}), kCvResultRefused, {}},
  };
  in_kernel([&] {
    Verifier v;
    for (const Case& c : cases) {
      ose::SIGNAL* answer = v.ask(request(c.chain, c.trust));
      ASSERT_NE(answer, nullptr) << c.name;
      EXPECT_EQ(ose::get32(answer, 8), 2u) << c.name;
      EXPECT_EQ(ose::get32(answer, 16), 0x11111111u) << c.name;
      EXPECT_EQ(ose::get32(answer, 20), 0x22222222u) << c.name;
      EXPECT_EQ(ose::get32(answer, 24), 0xC0C0C0C0u) << c.name;
      EXPECT_EQ(ose::get32(answer, 28), c.result) << c.name;
      ASSERT_EQ(ose::get32(answer, 32), c.key.size()) << c.name;
      ASSERT_EQ(ose::sigsize(&answer), 36 + c.key.size()) << c.name;
      const uint8_t* key = reinterpret_cast<const uint8_t*>(answer) + 36;
      EXPECT_EQ(Bytes(key, key + c.key.size()), c.key) << c.name;
      ose::free_buf(&answer);
    }
    EXPECT_EQ(modulusAndExponent(p.serverKey).size(), 512u) << "a 2048-bit modulus and its exponent";
  });
}

TEST(CertVerifier, AnswersOnlyItsClientsAndOnlyRequestsWithinTheirSignal) {
  const Pki& p = pki();
  in_kernel([&] {
    Verifier v;
    const Bytes chain = list({p.server.get()}), trust = list({p.ca.get()});
    EXPECT_EQ(v.ask(request(chain, trust, 5)), nullptr) << "the trust data run past the signal";
    EXPECT_TRUE(v.logged("refused: its data run past the signal"));
    EXPECT_EQ(v.ask(request(chain, {}, uint32_t(chain.size() + 4 + 1))), nullptr) << "shorter than the header";
    EXPECT_TRUE(v.logged("refused: too short"));
    v.open = false;
    EXPECT_EQ(v.ask(request(chain, trust)), nullptr);
    EXPECT_TRUE(v.logged("refused: not a forwarding process"));
    v.open = true;
    ose::SIGNAL* answer = v.ask(request(chain, trust));
    ASSERT_NE(answer, nullptr) << "still serving";
    EXPECT_EQ(ose::get32(answer, 28), kCvResultOk);
    ose::free_buf(&answer);
  });
}

}  // namespace
}  // namespace appmgr::test
