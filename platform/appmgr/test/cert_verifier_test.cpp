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
#include <ctime>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/name_server.h"
#include "appmgr/signals/name_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace appmgr::test {
namespace {

using namespace ose::test;
using Bytes = std::vector<uint8_t>;

// Key passes this deleter to the shared_ptr at construction, while Cert carries its own in the
// pointer's type.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::shared_ptr<EVP_PKEY>;
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, CertFree>;

// Keys are shared pointers, so one key can sign several certificates and be the subject of others.
Key rsaKey(unsigned bits) { return Key(EVP_RSA_gen(bits), KeyFree{}); }

// The calendar of the test's kernel as it starts.
const time_t kCalendarStart = time_t(virtual_config().calendar_start);
// Multiplied by a signed 64-bit day count this stays signed, so -2 days gives -172800 seconds and
// not a huge positive number.
constexpr uint32_t kDay = 86400;

// A certificate of `subject` for `key`, signed by `issuerKey` under
// `issuer` (itself when null), valid from `from` to `to` days after the
// kernel's calendar starts.
Cert certificate(const char* subject, const Key& key, const char* issuer, const Key& issuerKey, long from, long to) {
  Cert c(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, the version that may carry the
  // extensions added below.
  X509_set_version(c.get(), 2);
  // The serial follows from the subject, masked to 31 bits so that it is never negative. Two
  // certificates with the same subject get the same serial.
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), long(std::hash<std::string>{}(subject)&0x7FFFFFFF));
  time_t start = kCalendarStart;
  // Both limits are offsets from the start time passed in, not from the host's clock, so the
  // verdicts don't depend on the day the test runs.
  X509_time_adj_ex(X509_getm_notBefore(c.get()), int(from), 0, &start);
  X509_time_adj_ex(X509_getm_notAfter(c.get()), int(to), 0, &start);
  X509_set_pubkey(c.get(), key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
  X509_NAME_add_entry_by_txt(X509_get_issuer_name(c.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(issuer ? issuer : subject), -1, -1, 0);
  // Only a self-signed certificate is marked as a CA, in a critical basic constraints extension.
  // OpenSSL's chain check wants that mark on a version 3 issuer.
  if (issuer == nullptr) {
    BASIC_CONSTRAINTS* bc = BASIC_CONSTRAINTS_new();
    bc->ca = 1;
    X509_add1_ext_i2d(c.get(), NID_basic_constraints, bc, 1, 0);
    BASIC_CONSTRAINTS_free(bc);
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above.
  X509_sign(c.get(), issuerKey.get(), EVP_sha256());
  return c;
}

// The same, restricted by its issuer to `usage` (extended key usage).
Cert certificateFor(const char* usage, const char* subject, const Key& key, const char* issuer, const Key& issuerKey) {
  Cert c = certificate(subject, key, issuer, issuerKey, -1, 365);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, usage);
  // OpenSSL adds a copy of the extension, so the one made here is still ours to free.
  X509_add_ext(c.get(), ext, -1);
  X509_EXTENSION_free(ext);
  // The first signature, made in certificate(), doesn't cover the new extension. Without signing
  // again, the certificate would be refused for its signature and not for its usage.
  X509_sign(c.get(), issuerKey.get(), EVP_sha256());
  return c;
}

// With a null output pointer i2d_X509 allocates the buffer itself, hence the OPENSSL_free once the
// bytes are copied.
Bytes der(X509* c) {
  unsigned char* out = nullptr;
  const int n = i2d_X509(c, &out);
  Bytes b(out, out + n);
  OPENSSL_free(out);
  return b;
}

// Three bytes, highest first: 700 becomes 00 02 BC.
void put24(Bytes& b, size_t n) {
  b.push_back(uint8_t(n >> 16));
  b.push_back(uint8_t(n >> 8));
  b.push_back(uint8_t(n));
}

// A certificate_list vector of these DER certificates, and of these
// certificates.
Bytes listOf(const std::vector<Bytes>& ders) {
  // The entries are gathered first because their total length goes in front of them. Certificates
  // of 700 and 800 bytes give 703 + 803 = 1506 bytes of entries and a list of 1509; no
  // certificates give just three zero bytes.
  Bytes entries;
  for (const Bytes& d : ders) {
    put24(entries, d.size());
    entries.insert(entries.end(), d.begin(), d.end());
  }
  Bytes out;
  put24(out, entries.size());
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}
Bytes list(std::initializer_list<X509*> certs) {
  std::vector<Bytes> ders;
  for (X509* c : certs) ders.push_back(der(c));
  return listOf(ders);
}

// The form in which the verifier's answer is expected to hold the key: the modulus, then the
// exponent padded with leading zeros to the same width. A 1024-bit key gives 128 + 128 = 256
// bytes.
Bytes modulusAndExponent(const Key& key) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  // Given a null BIGNUM the call allocates one, so both are freed at the end.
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
  const uint32_t size = cv_request_bytes(uint32_t(chain.size()), uint32_t(trust.size()));
  ose::SIGNAL* sig = ose::alloc(size, kCvVerifyRequest);
  uint8_t* p = reinterpret_cast<uint8_t*>(sig);
  // The first four bytes hold the signal number that alloc stored; the rest is cleared so that
  // fields not set below are zero.
  std::memset(p + 4, 0, size - 4);
  ose::put32(sig, kCvOffOne, 1);
  ose::put32(sig, kCvOffEngineType, 2);
  // The stamps and the context have values that differ from each other, so an answer that swaps or
  // drops one of them is noticed.
  ose::put32(sig, kCvOffStamp1, 0x11111111);
  ose::put32(sig, kCvOffStamp2, 0x22222222);
  ose::put32(sig, kCvOffContext, 0xC0C0C0C0);
  ose::put32(sig, kCvOffSeven, 7);
  ose::put16(sig, kCvOffCertCount, 1);
  ose::put32(sig, kCvOffCertLength, uint32_t(chain.size()));
  ose::put32(sig, kCvOffTrustLength, uint32_t(trust.size()));
  std::memcpy(p + kCvOffData, chain.data(), chain.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!trust.empty()) std::memcpy(p + kCvOffData + chain.size(), trust.data(), trust.size());
  // Only the signal shrinks. The lengths in the header still describe the full data, which is how
  // a request comes to claim more than it holds.
  if (trim != 0) ose::set_sigsize(&sig, size - trim);
  return sig;
}

// Members are initialised in the order they are declared, so the keys must stay above the
// certificates that use them.
struct Pki {
  Key caKey = rsaKey(2048), otherCaKey = rsaKey(1024), serverKey = rsaKey(2048), smallKey = rsaKey(1024);
  Cert ca = certificate("Test CA", caKey, nullptr, caKey, -10, 3650);
  Cert otherCa = certificate("Other CA", otherCaKey, nullptr, otherCaKey, -10, 3650);
  Cert server = certificate("origin1", serverKey, "Test CA", caKey, -1, 365);
  Cert small = certificate("origin2", smallKey, "Test CA", caKey, -1, 365);
  // Valid from 30 days before the calendar's start until one day before it, while the next one
  // only begins two days after it.
  Cert expired = certificate("old", serverKey, "Test CA", caKey, -30, -1);
  Cert future = certificate("new", serverKey, "Test CA", caKey, 2, 30);
  Cert clientOnly = certificateFor("clientAuth", "client", serverKey, "Test CA", caKey);
  Cert serverToo = certificateFor("serverAuth,clientAuth", "both", serverKey, "Test CA", caKey);
};

// Built at the first call and then shared by the tests, since generating RSA keys is slow. The
// tests call it before they enter the kernel.
const Pki& pki() {
  static const Pki p;
  return p;
}

// The callbacks given to the verifier hold `this`, so the object has to stay where it was made;
// its atomic member already rules out copying and moving.
struct Verifier {
  std::atomic<bool> open{true};
  std::vector<std::string> lines;
  ose::PROCESS pid;
  explicit Verifier(std::string nameSuffix = "") {
    CertVerifierConfig config;
    config.vSwitch = 2;
    config.vRouter = 1;
    config.nameSuffix = std::move(nameSuffix);
    // The predicate ignores which process asks and returns `open`, so a test can turn its own
    // process into a stranger and back.
    config.client = [this](ose::PROCESS) { return open.load(); };
    config.log = [this](const std::string& line) { lines.push_back(line); };
    pid = start_cert_verifier(std::move(config));
  }
  // Sends `sig` and gives the answer, or null after a second.
  ose::SIGNAL* ask(ose::SIGNAL* sig) {
    // Sending hands the signal over to the receiver, so the caller must not use or free it
    // afterwards. The answer that comes back is the caller's to free.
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
  // This is the low byte of the 24-bit length, so the list claims one byte more or one less than
  // it has.
  cut[2] ^= 1;  // the list's length no longer matches
  Bytes forged = der(p.server.get());
  // The DER structure and its lengths stay intact, so the certificate still parses and only the
  // signature check can fail.
  forged.back() ^= 1;  // the signature's last byte
  // The 1024-bit case puts the wrong CA first in the trust data, so the verifier has to look
  // beyond the first entry. A CA that arrives only in the chain must not count as trusted.
  const Case cases[] = {
      {"signed by the CA", list({p.server.get()}), list({p.ca.get()}), kCvResultOk, modulusAndExponent(p.serverKey)},
      {"a 1024-bit key", list({p.small.get()}), list({p.otherCa.get(), p.ca.get()}), kCvResultOk,
       modulusAndExponent(p.smallKey)},
      {"another CA", list({p.server.get()}), list({p.otherCa.get()}), kCvResultRefused, {}},
      {"expired", list({p.expired.get()}), list({p.ca.get()}), kCvResultExpired, {}},
      {"not yet valid", list({p.future.get()}), list({p.ca.get()}), kCvResultNotYetValid, {}},
      {"the CA itself presented, nothing trusted", list({p.server.get(), p.ca.get()}), list({}), kCvResultRefused, {}},
      {"for TLS servers among other uses", list({p.serverToo.get()}), list({p.ca.get()}), kCvResultOk,
       modulusAndExponent(p.serverKey)},
      {"for TLS clients only", list({p.clientOnly.get()}), list({p.ca.get()}), kCvResultRefused, {}},
      {"a broken signature", listOf({forged}), list({p.ca.get()}), kCvResultRefused, {}},
      {"not a certificate", listOf({Bytes(64, 0x30)}), list({p.ca.get()}), kCvResultRefused, {}},
      {"a list of a wrong length", cut, list({p.ca.get()}), kCvResultRefused, {}},
      {"no certificate", list({}), list({p.ca.get()}), kCvResultRefused, {}},
  };
  // One verifier takes all the cases in turn, so a refusal must not disturb the requests after it.
  // A bad certificate is still answered, with a result and no key.
  in_kernel([&] {
    Verifier v;
    for (const Case& c : cases) {
      ose::SIGNAL* answer = v.ask(request(c.chain, c.trust));
      ASSERT_NE(answer, nullptr) << c.name;
      EXPECT_EQ(ose::get32(answer, kCvOffEngineType), 2u) << c.name;
      EXPECT_EQ(ose::get32(answer, kCvOffStamp1), 0x11111111u) << c.name;
      EXPECT_EQ(ose::get32(answer, kCvOffStamp2), 0x22222222u) << c.name;
      EXPECT_EQ(ose::get32(answer, kCvOffContext), 0xC0C0C0C0u) << c.name;
      EXPECT_EQ(ose::get32(answer, kCvOffResult), c.result) << c.name;
      ASSERT_EQ(ose::get32(answer, kCvOffKeyLength), c.key.size()) << c.name;
      // Checked before the key is read, so that the comparison below can't run past the signal.
      // For a refusal the answer ends right at kCvOffKey.
      ASSERT_EQ(ose::sigsize(&answer), kCvOffKey + c.key.size()) << c.name;
      const uint8_t* key = reinterpret_cast<const uint8_t*>(answer) + kCvOffKey;
      EXPECT_EQ(Bytes(key, key + c.key.size()), c.key) << c.name;
      ose::free_buf(&answer);
    }
    EXPECT_EQ(modulusAndExponent(p.serverKey).size(), 512u) << "a 2048-bit modulus and its exponent";
  });
}

// "Now" is the card's calendar: the same certificate is good, then expired,
// then not yet valid as the system's clock is set.
TEST(CertVerifier, JudgesTheValidityByTheCardsCalendar) {
  const Pki& p = pki();
  // The server certificate runs from day -1 to day 365, so 366 and -2 fall just outside it. Going
  // back to 364 at the end shows that an earlier verdict isn't kept.
  const struct {
    int64_t days;  // after the calendar's start
    uint32_t result;
  } cases[] = {{0, kCvResultOk}, {366, kCvResultExpired}, {-2, kCvResultNotYetValid}, {364, kCvResultOk}};
  in_kernel([&] {
    Verifier v;
    for (const auto& c : cases) {
      const ose::TimePair at{uint32_t(kCalendarStart + c.days * kDay), 0};
      // The clock is set before the request goes out, because it is the time at verification that
      // counts.
      ose::rtc_set_time(&at);
      ose::SIGNAL* answer = v.ask(request(list({p.server.get()}), list({p.ca.get()})));
      ASSERT_NE(answer, nullptr) << c.days;
      EXPECT_EQ(ose::get32(answer, kCvOffResult), c.result) << c.days;
      ose::free_buf(&answer);
    }
  });
}

TEST(CertVerifier, AnswersOnlyItsClientsAndOnlyRequestsWithinTheirSignal) {
  const Pki& p = pki();
  const Bytes chain = list({p.server.get()}), trust = list({p.ca.get()});
  // Chosen so that kCvOffData, the chain's length and this value add up to 100 in 32-bit
  // arithmetic, which would seem to fit the signal. The true sum is 2^32 + 100.
  const uint32_t wrapping = uint32_t(uint64_t(1) << 32) + 100 - kCvOffData - uint32_t(chain.size());
  // Each case holds a function and not a signal, so that the signal is allocated inside the
  // kernel, just before it is sent.
  const struct {
    const char* name;
    std::function<ose::SIGNAL*()> make;
    bool fromClient;
    const char* logged;
  } cases[] = {
      {"the trust data run past the signal", [&] { return request(chain, trust, 5); }, true,
       "refused: its data run past the signal"},
      {"shorter than the header", [&] { return request(chain, {}, uint32_t(chain.size() + 4 + 1)); }, true,
       "refused: too short"},
      {"lengths whose sum wraps around 32 bits",
       [&] {
         ose::SIGNAL* sig = request(chain, trust);
         ose::put32(sig, kCvOffTrustLength, wrapping);
         return sig;
       },
       true, "refused: its data run past the signal"},
      {"a certificate length of 2^32 - 1",
       [&] {
         ose::SIGNAL* sig = request(chain, trust);
         // Adding the data offset to this in 32 bits wraps to one less than the offset, so a check
         // on the plain sum would let it through.
         ose::put32(sig, kCvOffCertLength, 0xFFFFFFFF);
         return sig;
       },
       true, "refused: its data run past the signal"},
      {"not a forwarding process", [&] { return request(chain, trust); }, false, "refused: not a forwarding process"},
  };
  in_kernel([&] {
    Verifier v;
    for (const auto& c : cases) {
      v.open = c.fromClient;
      // These requests get no answer at all, only a line in the log. Each case therefore waits out
      // the full second, after which the log can be read.
      EXPECT_EQ(v.ask(c.make()), nullptr) << c.name;
      EXPECT_TRUE(v.logged(c.logged)) << c.name;
      // Several cases expect the same text, so a line left from an earlier one would make a later
      // one pass.
      v.lines.clear();
    }
    // The last case left the predicate refusing, so it has to be opened again.
    v.open = true;
    ose::SIGNAL* answer = v.ask(request(chain, trust));
    ASSERT_NE(answer, nullptr) << "still serving";
    EXPECT_EQ(ose::get32(answer, kCvOffResult), kCvResultOk);
    ose::free_buf(&answer);
  });
}

// Without a predicate of its own it answers the processes of the
// forwarding module "conduit" and no other module's.
TEST(CertVerifier, ItsClientsAreTheForwardingModulesProcesses) {
  const Pki& p = pki();
  ose::KernelConfig config = virtual_config();
  config.module_names = {{0, "conduit"}, {7, "roster"}};
  in_kernel(
      [&] {
        std::vector<std::string> lines;
        // The client predicate is left unset here, which makes the verifier fall back on the
        // module names configured above.
        CertVerifierConfig cv;
        cv.log = [&](const std::string& line) { lines.push_back(line); };
        const ose::PROCESS pid = start_cert_verifier(std::move(cv));
        // A phantom runs no code; it serves only as a sender whose slot, 7, belongs to "roster".
        ose::PROCESS stranger = ose::create_process(ose::OS_PHANTOM, "stranger", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
        ose::set_phantom_slot(stranger, 7);
        ose::SIGNAL* sig = request(list({p.server.get()}), list({p.ca.get()}));
        // Queued ahead of the good request, so once that one's answer has arrived the stranger's
        // has been dealt with too and the log can be judged.
        ose::send_w_s(&sig, stranger, pid);
        sig = request(list({p.server.get()}), list({p.ca.get()}));
        ose::send(&sig, pid);
        ose::SIGNAL* answer = ose::receive_from(1000, Sel{kCvVerifyAnswer}, pid);
        ASSERT_NE(answer, nullptr) << "a process of conduit";
        ose::free_buf(&answer);
        char refused[64];
        std::snprintf(refused, sizeof refused, "request from 0x%x refused: not a forwarding process", stranger);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
          return l == std::string("cv:0.0: ") + refused;
        })) << testing::PrintToString(lines);
        // An answered request logs a result line, so exactly one such line for two requests means
        // that only the second was served.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find(": result ") != l.npos; }),
                  1)
            << "the stranger not answered";
      },
      config);
}

// It publishes "cv.<vSwitch>" with the suffix, and again with the next
// name server when the first one ends.
TEST(CertVerifier, PublishesItsNameWithEachNameServer) {
  in_kernel([&] {
    // Both name servers are started on this one registry, so it has to outlive them.
    NameRegistry registry("box");
    ose::PROCESS server = start_name_server(registry);
    Verifier v("-box");
    // Asks the current name server who holds a name. The verifier publishes in its own time, so a
    // reply of 0 is retried after a short delay, up to 100 times, before 0 is returned.
    auto holder = [&](const char* name) {
      ose::PROCESS held = 0;
      for (int tries = 0; tries < 100 && held == 0; ++tries) {
        // The signal number and a zero word take 8 bytes, then comes the name with its terminator:
        // "cv.2-box" needs 8 + 8 + 1 = 17 bytes before OSBUFSIZE is applied.
        ose::SIGNAL* lookup = ose::alloc(ose::OSBUFSIZE(8 + std::strlen(name) + 1), NS_LOOKUP_REQUEST);
        ose::put32(lookup, 4, 0);
        std::memcpy(reinterpret_cast<char*>(lookup) + 8, name, std::strlen(name) + 1);
        ose::send(&lookup, server);
        ose::SIGNAL* reply = ose::receive_from(1000, Sel{NS_LOOKUP_REPLY}, server);
        if (reply == nullptr) return ose::PROCESS(0);
        held = ose::get32(reply, 4);
        ose::free_buf(&reply);
        if (held == 0) ose::delay(10);
      }
      return held;
    };
    EXPECT_EQ(holder("cv.2-box"), v.pid);
    ose::kill_proc(server);
    // The lambda captures `server` by reference, so the next lookup goes to the new process. The
    // verifier itself isn't restarted, and the same pid must turn up again.
    server = start_name_server(registry);
    EXPECT_EQ(holder("cv.2-box"), v.pid) << "published again";
    EXPECT_FALSE(v.logged("refused cv.2-box"));
  });
}

}  // namespace
}  // namespace appmgr::test
