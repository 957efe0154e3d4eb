// The certificate verifier: each request's chain checked by OpenSSL against
// the trust data the request carries, the server's key given back.
#include "appmgr/cert_verifier.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/name_publishing.h"
#include "appmgr/signals/name_signals.h"
#include "appmgr/signals/process_signals.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

// Answers requests to check a TLS server's certificate chain, with a verdict and, when the chain
// holds, the leaf's RSA key. One process runs the signal loop: it vets a request's sender and
// lengths first, then parses the chain and the trust list out of the signal, lets OpenSSL judge
// them and sends the reply. Trust data live only as long as their request, so nothing carries over
// from one client to the next. The deleters here let the checking code return early at a failure
// without leaking OpenSSL objects.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
// Frees the stack and drops one reference on each certificate in it, so whatever is pushed must
// bring a reference of its own.
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509Stack = std::unique_ptr<STACK_OF(X509), StackFree>;
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Big-endian: 01 02 03 gives 0x010203. The caller makes sure that three bytes can be read.
uint32_t get24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

// The certificates of a certificate_list vector (a 3-byte length, then each
// DER certificate behind its 3-byte length); empty when the bytes do not keep
// to the form.
std::vector<X509Ptr> certificates(const uint8_t* bytes, uint32_t length) {
  std::vector<X509Ptr> out;
  // The outer length must cover the rest exactly: 503 bytes must start with 500, and a single
  // certificate then has 497 after its own length.
  if (length < 3 || get24(bytes) != length - 3) return {};
  for (uint32_t at = 3; at < length;) {
    if (length - at < 3) return {};
    const uint32_t n = get24(bytes + at);
    at += 3;
    // Compared with what is left rather than added to `at`, so a large length cannot carry the sum
    // past the end.
    if (n == 0 || n > length - at) return {};
    const unsigned char* p = bytes + at;
    X509Ptr cert(d2i_X509(nullptr, &p, long(n)));
    // d2i_X509 moves `p` behind what it parsed. A DER object that ends before its stated length is
    // refused, and with it the whole list.
    if (!cert || p != bytes + at + n) return {};
    out.push_back(std::move(cert));
    at += n;
  }
  return out;
}

// Starts as a refusal with no key, so the early `return {}` in `verify` refuses.
struct Verdict {
  uint32_t result = kCvResultRefused;
  std::vector<uint8_t> key;  // modulus, then exponent of the same width
};

// Only the two date errors are told apart; a bad signature, an unknown issuer or a wrong purpose
// all come out as refused.
uint32_t resultOfVerifyError(int error) {
  if (error == X509_V_ERR_CERT_HAS_EXPIRED) return kCvResultExpired;
  if (error == X509_V_ERR_CERT_NOT_YET_VALID) return kCvResultNotYetValid;
  return kCvResultRefused;
}

// The RSA modulus and exponent of `cert`, each as wide as the modulus;
// empty for another kind of key or one too wide for the answer.
std::vector<uint8_t> rsaKey(X509* cert) {
  // Borrowed from the certificate, so it is not freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return {};
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
  // OpenSSL allocated both numbers. They are owned before the test below, so if only one was read
  // it is still freed.
  const BnPtr modulus(n), exponent(e);
  if (!modulus || !exponent) return {};
  const int width = BN_num_bytes(modulus.get());
  // The exponent is padded to the modulus's width, so it must not be wider. A 2048-bit modulus is
  // 256 bytes wide and the answer's key takes 512.
  if (width <= 0 || BN_num_bytes(exponent.get()) > width || uint32_t(2 * width) > kCvMaxKeyBytes) return {};
  std::vector<uint8_t> out(size_t(2 * width));
  BN_bn2binpad(modulus.get(), out.data(), width);
  // Padded with leading zeros: 65537 in a width of 256 becomes 253 zero bytes, then 01 00 01. The
  // reader can split the key in the middle.
  BN_bn2binpad(exponent.get(), out.data() + width, width);
  return out;
}

// The first certificate of `chain` is the one judged; the others only help to build a path to
// `trust`. An empty or malformed list on either side refuses.
Verdict verify(const uint8_t* chain, uint32_t chainLength, const uint8_t* trust, uint32_t trustLength) {
  std::vector<X509Ptr> presented = certificates(chain, chainLength);
  std::vector<X509Ptr> trusted = certificates(trust, trustLength);
  if (presented.empty() || trusted.empty()) return {};
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  for (const X509Ptr& ca : trusted) X509_STORE_add_cert(store.get(), ca.get());
  X509Stack intermediates(sk_X509_new_null());
  // From 1, as the leaf at 0 is given to the context by itself.
  for (size_t i = 1; i < presented.size(); ++i) {
    // `presented` and the stack both free the certificate, so the stack needs its own reference;
    // without it the certificate would be freed twice.
    X509_up_ref(presented[i].get());
    sk_X509_push(intermediates.get(), presented[i].get());
  }
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!store || !intermediates || !ctx ||
      X509_STORE_CTX_init(ctx.get(), store.get(), presented[0].get(), intermediates.get()) != 1)
    return {};
  // A certificate for a TLS server: one its issuer restricted to other uses
  // (extended key usage) is refused.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  // Valid now by the card's calendar, which the system's clock sets, not the
  // host's.
  ose::TimePair now{};
  ose::rtc_get_time(&now);
  // Must come before X509_verify_cert, which otherwise takes the host's time.
  X509_STORE_CTX_set_time(ctx.get(), 0, time_t(now.seconds));
  if (X509_verify_cert(ctx.get()) != 1) return {resultOfVerifyError(X509_STORE_CTX_get_error(ctx.get())), {}};
  Verdict verdict;
  verdict.key = rsaKey(presented[0].get());
  // A chain that holds is still refused when its leaf has no RSA key that fits, so an OK result
  // comes with a key.
  verdict.result = verdict.key.empty() ? kCvResultRefused : kCvResultOk;
  return verdict;
}

class CertVerifier {
 public:
  // Fills in the callbacks the caller left empty, so the code below calls them without a test. By
  // default only processes of the module "conduit" are served.
  explicit CertVerifier(CertVerifierConfig config) : config_(std::move(config)) {
    if (!config_.client)
      config_.client = [](ose::PROCESS from) { return ose::module_name(ose::slot_of(from)) == "conduit"; };
    if (!config_.log) config_.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  }
  std::string name() const { return "cv:" + std::to_string(config_.vSwitch) + "." + std::to_string(config_.vRouter); }
  // The name others hunt for, unlike `name`, which labels the process and its log lines. Switch 1
  // and router 2 give "cv:1.2" there and "cv.1" plus the suffix here.
  std::string published() const { return "cv." + std::to_string(config_.vSwitch) + config_.nameSuffix; }

  void run() {
    hunt_name_server();
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const ose::PROCESS from = ose::sender(&sig);
      switch (const uint32_t number = ose::get32(sig, 0)) {
        // Continues past the free at the loop's end, as the signal was handed over by its pointer.
        case ROSTER_PRE_SHUTDOWN_NOTIFICATION: acknowledge_pre_shutdown(&sig); continue;
        case kCvVerifyRequest:
          // `answer` reads the lengths without checking them, so `taken` must pass first. A
          // refused request is logged and gets no reply.
          if (taken(sig, from)) answer(sig, from);
          break;
        case kNameServerFound: publish_at(from, published()); break;
        case kNameServerDied: hunt_name_server(); break;
        case NS_ADD_REPLY:
          // The size is tested first, so the status word is read only when it is there.
          if (ose::sigsize(&sig) < 8 || ose::get32(sig, 4) != 0) log("the name server refused %s", published().c_str());
          break;
        default: log("signal 0x%x from 0x%x ignored", number, from);
      }
      ose::free_buf(&sig);
    }
  }

 private:
  template <typename... Args>
  void log(const char* format, Args... args) {
    // Longer texts are cut to fit, not overrun.
    char line[160];
    std::snprintf(line, sizeof line, format, args...);
    config_.log(name() + ": " + line);
  }

  bool taken(ose::SIGNAL* sig, ose::PROCESS from) {
    const uint64_t size = ose::sigsize(&sig);
    const char* refusal = nullptr;
    if (!config_.client(from)) {
      refusal = "not a forwarding process";
    } else if (size < kCvOffData) {
      refusal = "too short";
    } else if (kCvOffData + uint64_t(ose::get32(sig, kCvOffCertLength)) + ose::get32(sig, kCvOffTrustLength) > size) {
      // Summed in 64 bits: lengths of 0xFFFFFFFF and 1 would add up to 0 in 32 bits and pass.
      refusal = "its data run past the signal";
    }
    if (refusal != nullptr) log("request from 0x%x refused: %s", from, refusal);
    return refusal == nullptr;
  }

  void answer(ose::SIGNAL* request, ose::PROCESS to) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(request) + kCvOffData;
    const uint32_t chainLength = ose::get32(request, kCvOffCertLength);
    // The trust list follows the chain directly, so the chain's length is also where it starts.
    const Verdict v = verify(data, chainLength, data + chainLength, ose::get32(request, kCvOffTrustLength));
    ose::SIGNAL* reply = ose::alloc(ose::OSBUFSIZE(kCvOffKey + v.key.size()), kCvVerifyAnswer);
    uint8_t* out = reinterpret_cast<uint8_t*>(reply);
    // Clears the header behind the signal number, so fields not set below go out as zero and not
    // as old buffer contents.
    std::memset(out + 4, 0, kCvOffKey - 4);
    for (const uint32_t offset : {kCvOffEngineType, kCvOffStamp1, kCvOffStamp2, kCvOffContext})
      ose::put32(reply, offset, ose::get32(request, offset));
    ose::put32(reply, kCvOffResult, v.result);
    ose::put32(reply, kCvOffKeyLength, uint32_t(v.key.size()));
    if (!v.key.empty()) std::memcpy(out + kCvOffKey, v.key.data(), v.key.size());
    log("request from 0x%x: result %u", to, v.result);
    // Gives the reply away; the request stays with `run`, which frees it.
    ose::send(&reply, to);
  }

  CertVerifierConfig config_;
};

}  // namespace

ose::PROCESS start_cert_verifier(CertVerifierConfig config) {
  // Shared with the process's function, which keeps the verifier alive after this call returns.
  auto body = std::make_shared<CertVerifier>(std::move(config));
  const ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, body->name().c_str(), [body] { body->run(); }, 0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
