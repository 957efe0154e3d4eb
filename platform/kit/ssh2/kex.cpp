#include "kit/ssh2/kex.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <initializer_list>

#include "kit/ssh2/compat.h"
#include "kit/ssh2/crypto.h"
#include "kit/ssh2/transport.h"
#include "kit/ssh2/wire.h"
#include "ose/bytes.h"

namespace ssh2 {
namespace {

constexpr size_t kX25519Size = 32;

void append_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.resize(out.size() + 4);
  ose::put32(out.data(), out.size() - 4, uint32_t(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_text(std::vector<uint8_t>& out, std::string_view text) {
  append_bytes(out, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

std::vector<uint8_t> digest_of(std::string_view digest, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned size = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, std::string(digest).c_str(), nullptr);
  const bool ok = md && EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
  EVP_MD_free(md);
  out.resize(ok ? size : 0);
  return out;
}

// A public-key blob: the key type's name, then the key's `params` as
// mpints in their order; empty when one is missing.
std::vector<uint8_t> key_blob(EVP_PKEY* key, std::string_view type, std::initializer_list<const char*> params) {
  std::vector<uint8_t> blob;
  append_text(blob, type);
  for (const char* name : params) {
    BIGNUM* number = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &number)) return {};
    std::vector<uint8_t> magnitude(BN_num_bytes(number));
    BN_bn2bin(number, magnitude.data());
    BN_free(number);
    const std::vector<uint8_t> mpint = encode_mpint(magnitude);
    blob.insert(blob.end(), mpint.begin(), mpint.end());
  }
  return blob;
}

// "ssh-rsa", e, n.
std::vector<uint8_t> rsa_blob(EVP_PKEY* key) {
  return key_blob(key, "ssh-rsa", {OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_N});
}

// "ssh-dss", p, q, g, y.
std::vector<uint8_t> dss_blob(EVP_PKEY* key) {
  return key_blob(key, "ssh-dss",
                  {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY});
}

// The key's signature over `data` with `digest`, as OpenSSL gives it;
// empty on failure.
std::vector<uint8_t> digest_sign(EVP_PKEY* key, const char* digest, std::span<const uint8_t> data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t size = 0;
  std::vector<uint8_t> signature;
  if (ctx && EVP_DigestSignInit_ex(ctx, nullptr, digest, nullptr, nullptr, key, nullptr) == 1 &&
      EVP_DigestSign(ctx, nullptr, &size, data.data(), data.size()) == 1) {
    signature.resize(size);
    if (EVP_DigestSign(ctx, signature.data(), &size, data.data(), data.size()) == 1)
      signature.resize(size);
    else
      signature.clear();
  }
  EVP_MD_CTX_free(ctx);
  return signature;
}

// A signature blob: the algorithm's name and its signature bytes.
std::vector<uint8_t> signature_blob(std::string_view algorithm, std::span<const uint8_t> signature) {
  std::vector<uint8_t> blob;
  append_text(blob, algorithm);
  append_bytes(blob, signature);
  return blob;
}

// "rsa-sha2-512" or "rsa-sha2-256" over `data`; empty on failure.
std::vector<uint8_t> rsa_signature(EVP_PKEY* key, std::string_view algorithm, std::span<const uint8_t> data) {
  const std::vector<uint8_t> signature = digest_sign(key, algorithm == "rsa-sha2-512" ? "SHA512" : "SHA256", data);
  return signature.empty() ? std::vector<uint8_t>() : signature_blob(algorithm, signature);
}

// "ssh-dss" over `data`: DSA over SHA-1, r and s of 20 bytes each (RFC 4253
// 6.6); empty on failure or for a q longer than 160 bits.
std::vector<uint8_t> dss_signature(EVP_PKEY* key, std::span<const uint8_t> data) {
  const std::vector<uint8_t> der = digest_sign(key, "SHA1", data);
  const unsigned char* at = der.data();
  DSA_SIG* sig = der.empty() ? nullptr : d2i_DSA_SIG(nullptr, &at, long(der.size()));
  if (!sig) return {};
  const BIGNUM *r = nullptr, *s = nullptr;
  DSA_SIG_get0(sig, &r, &s);
  std::vector<uint8_t> rs(40);
  const bool fits = BN_bn2binpad(r, rs.data(), 20) == 20 && BN_bn2binpad(s, rs.data() + 20, 20) == 20;
  DSA_SIG_free(sig);
  return fits ? signature_blob("ssh-dss", rs) : std::vector<uint8_t>();
}

std::vector<uint8_t> host_blob(EVP_PKEY* key, std::string_view algorithm) {
  return algorithm == "ssh-dss" ? dss_blob(key) : rsa_blob(key);
}

std::vector<uint8_t> host_signature(EVP_PKEY* key, std::string_view algorithm, std::span<const uint8_t> data) {
  return algorithm == "ssh-dss" ? dss_signature(key, data) : rsa_signature(key, algorithm, data);
}

// X25519 with the client's public value: the server's public value and the
// shared secret; both empty when the client's value is refused.
struct X25519Result {
  std::vector<uint8_t> server_public, secret;
};

// OpenSSL's derive refuses a value of small order (an all-zero secret).
X25519Result x25519(std::span<const uint8_t> client_public) {
  X25519Result result;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> gen(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!gen || EVP_PKEY_keygen_init(gen.get()) != 1 || EVP_PKEY_keygen(gen.get(), &raw) != 1) return {};
  Pkey own(raw);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, client_public.data(), client_public.size()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> derive(EVP_PKEY_CTX_new(own.get(), nullptr));
  size_t size = kX25519Size;
  result.server_public.resize(kX25519Size);
  result.secret.resize(kX25519Size);
  if (!peer || !derive || EVP_PKEY_derive_init(derive.get()) != 1 ||
      EVP_PKEY_derive_set_peer(derive.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(derive.get(), result.secret.data(), &size) != 1 || size != kX25519Size ||
      EVP_PKEY_get_raw_public_key(own.get(), result.server_public.data(), &size) != 1)
    return {};
  return result;
}

// One exchange's values as the hash takes them: the client's and the
// server's (the latter also the reply's), and the shared secret K as an
// mpint. Empty `k` with `failure` when the client's value is refused.
struct Exchange {
  std::vector<uint8_t> client_part, server_part, k;
  std::string failure;
};

Exchange curve25519_exchange(std::span<const uint8_t> payload) {
  Exchange out;
  if (payload.size() != 5 + kX25519Size || ose::get32(payload.data(), 1) != kX25519Size) {
    out.failure = "bad curve25519 public value";
    return out;
  }
  X25519Result result = x25519(payload.subspan(5));
  if (result.secret.empty()) {
    out.failure = "bad curve25519 public value";
    return out;
  }
  append_bytes(out.client_part, payload.subspan(5));
  append_bytes(out.server_part, result.server_public);
  out.k = encode_mpint(result.secret);
  OPENSSL_cleanse(result.secret.data(), result.secret.size());
  return out;
}

struct BnFree {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

std::vector<uint8_t> mpint_of(const BIGNUM* number) {
  std::vector<uint8_t> magnitude(BN_num_bytes(number));
  BN_bn2bin(number, magnitude.data());
  std::vector<uint8_t> mpint = encode_mpint(magnitude);
  OPENSSL_cleanse(magnitude.data(), magnitude.size());
  return mpint;
}

// Diffie-Hellman over the group of `prime` with generator 2: the client's e
// must lie in (1, p-1); the server's exponent has 512 random bits.
Exchange dh_exchange(std::span<const uint8_t> payload, BIGNUM* (*prime)(BIGNUM*)) {
  Exchange out;
  out.failure = "bad Diffie-Hellman public value";
  if (payload.size() < 5 || ose::get32(payload.data(), 1) != payload.size() - 5 ||
      (payload.size() > 5 && payload[5] & 0x80))
    return out;
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  Bn p(prime(nullptr)), e(BN_bin2bn(payload.data() + 5, int(payload.size() - 5), nullptr)), g(BN_new()),
      y(BN_secure_new()), f(BN_new()), k(BN_secure_new()), p_minus_1(BN_new());
  if (!ctx || !p || !e || !g || !y || !f || !k || !p_minus_1 || !BN_set_word(g.get(), 2) ||
      !BN_sub(p_minus_1.get(), p.get(), BN_value_one()))
    return out;
  if (BN_cmp(e.get(), BN_value_one()) <= 0 || BN_cmp(e.get(), p_minus_1.get()) >= 0) return out;
  BN_set_flags(y.get(), BN_FLG_CONSTTIME);
  if (!BN_priv_rand_ex(y.get(), 512, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, 0, ctx.get()) ||
      !BN_mod_exp(f.get(), g.get(), y.get(), p.get(), ctx.get()) ||
      !BN_mod_exp(k.get(), e.get(), y.get(), p.get(), ctx.get()))
    return out;
  out.client_part = mpint_of(e.get());
  out.server_part = mpint_of(f.get());
  out.k = mpint_of(k.get());
  out.failure.clear();
  return out;
}

// The exchange method's hash, or nullptr for a method the kit does not have.
const char* kex_digest(std::string_view method) {
  if (method == "curve25519-sha256" || method == "curve25519-sha256@libssh.org" ||
      method == "diffie-hellman-group14-sha256")
    return "SHA256";
  if (method == "diffie-hellman-group1-sha1") return "SHA1";
  return nullptr;
}

Exchange run_exchange(std::string_view method, std::span<const uint8_t> payload) {
  if (method == "diffie-hellman-group14-sha256") return dh_exchange(payload, BN_get_rfc3526_prime_2048);
  if (method == "diffie-hellman-group1-sha1") return dh_exchange(payload, BN_get_rfc2409_prime_1024);
  return curve25519_exchange(payload);
}

}  // namespace

std::vector<uint8_t> encode_mpint(std::span<const uint8_t> magnitude) {
  size_t first = 0;
  while (first < magnitude.size() && magnitude[first] == 0) ++first;
  std::vector<uint8_t> body;
  if (first < magnitude.size() && magnitude[first] & 0x80) body.push_back(0);
  body.insert(body.end(), magnitude.begin() + first, magnitude.end());
  std::vector<uint8_t> out;
  append_bytes(out, body);
  return out;
}

std::vector<uint8_t> derive_key(std::string_view digest, std::span<const uint8_t> k_mpint,
                                std::span<const uint8_t> exchange_hash, char letter,
                                std::span<const uint8_t> session_id, size_t size) {
  std::vector<uint8_t> input(k_mpint.begin(), k_mpint.end());
  input.insert(input.end(), exchange_hash.begin(), exchange_hash.end());
  const size_t prefix = input.size();
  input.push_back(uint8_t(letter));
  input.insert(input.end(), session_id.begin(), session_id.end());
  std::vector<uint8_t> key = digest_of(digest, input);
  while (!key.empty() && key.size() < size) {
    input.resize(prefix);
    input.insert(input.end(), key.begin(), key.end());
    const std::vector<uint8_t> more = digest_of(digest, input);
    if (more.empty()) return {};
    key.insert(key.end(), more.begin(), more.end());
  }
  OPENSSL_cleanse(input.data(), input.size());
  key.resize(std::min(key.size(), size));
  return key;
}

struct ServerKex::State {
  Transport& transport;
  KexInit proposal;
  HostKeySource host_keys;
  std::vector<uint8_t> server_kexinit, client_kexinit;
  bool sent_kexinit = false;
  Agreement agreement;
  std::vector<uint8_t> session_id;
  DirectionKeys to_server;  // taken into use at the client's NEWKEYS
  bool awaiting_newkeys = false;
  // The client sent a key exchange packet on a guess that proved wrong:
  // the next one is skipped (RFC 4253 7).
  bool skip_guess = false;
  const char* digest = "SHA256";  // the agreed exchange method's hash
  unsigned completed = 0;
  std::string server_sig_algs;   // told in EXT_INFO when not empty
  uint32_t compat = 0;           // the client's compatibility flags
  bool client_ext_info = false;  // the first KEXINIT named "ext-info-c"
  // From the server's KEXINIT to its NEWKEYS only key exchange packets go.
  bool exchanging = false;

  State(Transport& t, KexInit p, HostKeySource h) : transport(t), proposal(std::move(p)), host_keys(std::move(h)) {}

  bool send_kexinit() {
    RAND_bytes(proposal.cookie.data(), int(proposal.cookie.size()));
    server_kexinit = encode_kexinit(proposal);
    sent_kexinit = transport.send(server_kexinit);
    exchanging = sent_kexinit;
    return sent_kexinit;
  }

  void on_kexinit(std::span<const uint8_t> payload) {
    const std::optional<KexInit> client = parse_kexinit(payload);
    if (!client) return transport.disconnect(kProtocolError, "malformed KEXINIT");
    if (!sent_kexinit && !send_kexinit()) return transport.disconnect(kProtocolError, "cannot send KEXINIT");
    client_kexinit.assign(payload.begin(), payload.end());
    std::string failure;
    std::optional<Agreement> agreed = agree_all(*client, proposal, failure);
    if (!agreed) return transport.disconnect(kKeyExchangeFailed, failure);
    if (!kex_digest(agreed->kex))
      return transport.disconnect(kKeyExchangeFailed, "key exchange " + agreed->kex + " is not available");
    skip_guess = client->first_kex_packet_follows && !guessed_right(*client, *agreed);
    if (completed == 0) client_ext_info = names(client->lists[kKex], "ext-info-c");
    agreement = std::move(*agreed);
  }

  // A guess is right when the client's first key exchange and host-key
  // algorithms are the agreed ones.
  static bool guessed_right(const KexInit& client, const Agreement& agreed) {
    const auto first = [](const std::string& list) { return std::string_view(list).substr(0, list.find(',')); };
    return first(client.lists[kKex]) == agreed.kex && first(client.lists[kHostKey]) == agreed.host_key;
  }

  // KEX_ECDH_INIT and KEXDH_INIT share the message number.
  void on_ecdh_init(std::span<const uint8_t> payload) {
    if (client_kexinit.empty()) return transport.disconnect(kProtocolError, "ECDH_INIT before KEXINIT");
    if (skip_guess) {
      skip_guess = false;
      return;
    }
    digest = kex_digest(agreement.kex);
    Exchange exchange = run_exchange(agreement.kex, payload);
    if (exchange.k.empty()) return transport.disconnect(kKeyExchangeFailed, exchange.failure);
    EVP_PKEY* host_key = host_keys(agreement.host_key);
    if (!host_key) return transport.disconnect(kKeyExchangeFailed, "no host key for " + agreement.host_key);
    const std::vector<uint8_t> blob = host_blob(host_key, agreement.host_key);

    std::vector<uint8_t> hashed;
    append_text(hashed, transport.client_version());
    append_text(hashed, transport.server_version());
    append_bytes(hashed, client_kexinit);
    append_bytes(hashed, server_kexinit);
    append_bytes(hashed, blob);
    hashed.insert(hashed.end(), exchange.client_part.begin(), exchange.client_part.end());
    hashed.insert(hashed.end(), exchange.server_part.begin(), exchange.server_part.end());
    hashed.insert(hashed.end(), exchange.k.begin(), exchange.k.end());
    const std::vector<uint8_t> h = digest_of(digest, hashed);
    OPENSSL_cleanse(hashed.data(), hashed.size());
    if (session_id.empty()) session_id = h;
    const std::vector<uint8_t> signature = host_signature(host_key, agreement.host_key, h);
    if (blob.empty() || signature.empty())
      return transport.disconnect(kKeyExchangeFailed, "cannot sign with the host key");

    std::vector<uint8_t> reply(1, kMsgKexEcdhReply);
    append_bytes(reply, blob);
    reply.insert(reply.end(), exchange.server_part.begin(), exchange.server_part.end());
    append_bytes(reply, signature);
    if (!transport.send(reply) || !transport.send(std::vector<uint8_t>(1, kMsgNewKeys)))
      return transport.disconnect(kProtocolError, "cannot send the key exchange reply");
    exchanging = false;
    const std::vector<uint8_t>& k = exchange.k;
    DirectionKeys to_client = keys(k, h, 'B', 'D', 'F', agreement.cipher_to_client, agreement.mac_to_client);
    to_server = keys(k, h, 'A', 'C', 'E', agreement.cipher_to_server, agreement.mac_to_server);
    OPENSSL_cleanse(exchange.k.data(), exchange.k.size());
    if (!transport.set_output_keys(to_client)) return transport.disconnect(kProtocolError, "cannot use the new keys");
    awaiting_newkeys = true;
  }

  DirectionKeys keys(std::span<const uint8_t> k, std::span<const uint8_t> h, char iv, char key, char mac,
                     const std::string& cipher, const std::string& mac_name) const {
    DirectionKeys out;
    const CipherInfo* info = find_cipher(cipher);
    const MacInfo* mac_info = find_mac(mac_name);
    // Such clients hash the exchange without the shared secret.
    if (compat & kCompatDeriveKey) k = {};
    out.cipher = cipher;
    out.iv = derive_key(digest, k, h, iv, session_id, info ? info->iv : 0);
    out.key = derive_key(digest, k, h, key, session_id, info ? info->key : 0);
    out.mac = mac_name;
    out.mac_key = derive_key(digest, k, h, mac, session_id, mac_info ? mac_info->key : 0);
    // Such clients key the MAC with 16 bytes: an HMAC key padded with
    // zeros is the same key.
    if (compat & kCompatHmacKey && out.mac_key.size() > kCompatHmacKeySize)
      std::fill(out.mac_key.begin() + kCompatHmacKeySize, out.mac_key.end(), 0);
    return out;
  }

  void on_newkeys() {
    if (!awaiting_newkeys) return transport.disconnect(kProtocolError, "NEWKEYS out of turn");
    const bool ok = transport.set_input_keys(to_server);
    OPENSSL_cleanse(to_server.key.data(), to_server.key.size());
    OPENSSL_cleanse(to_server.mac_key.data(), to_server.mac_key.size());
    if (!ok) return transport.disconnect(kProtocolError, "cannot use the new keys");
    awaiting_newkeys = false;
    sent_kexinit = false;
    client_kexinit.clear();
    if (completed++ == 0 && client_ext_info && !server_sig_algs.empty()) send_ext_info();
  }

  // EXT_INFO (RFC 8308) right after the first exchange: nothing was sent
  // since the server's NEWKEYS.
  void send_ext_info() {
    std::vector<uint8_t> info(1, kMsgExtInfo);
    put_u32(info, 1);
    put_string(info, "server-sig-algs");
    put_string(info, server_sig_algs);
    if (!transport.send(info)) transport.disconnect(kProtocolError, "cannot send EXT_INFO");
  }

  static bool names(std::string_view list, std::string_view name) {
    for (size_t at = 0; at <= list.size();) {
      const size_t end = std::min(list.find(',', at), list.size());
      if (list.substr(at, end - at) == name) return true;
      at = end + 1;
    }
    return false;
  }
};

ServerKex::ServerKex(Transport& transport, KexInit proposal, HostKeySource host_keys)
    : state_(std::make_unique<State>(transport, std::move(proposal), std::move(host_keys))) {
  State* state = state_.get();
  transport.set_handler(kMsgKexInit, [state](Transport&, std::span<const uint8_t> p) { state->on_kexinit(p); });
  transport.set_handler(kMsgKexEcdhInit, [state](Transport&, std::span<const uint8_t> p) { state->on_ecdh_init(p); });
  transport.set_handler(kMsgNewKeys, [state](Transport&, std::span<const uint8_t>) { state->on_newkeys(); });
}

ServerKex::~ServerKex() = default;

// The client's KEXINIT may have come in the read that brought its line,
// and been answered already: a second KEXINIT, with another cookie, would
// leave the client hashing the first and the server the second.
bool ServerKex::start() { return state_->sent_kexinit || state_->send_kexinit(); }
void ServerKex::offer_server_sig_algs(std::string algorithms) { state_->server_sig_algs = std::move(algorithms); }
void ServerKex::set_compat(uint32_t flags) { state_->compat = flags; }
bool ServerKex::exchanging() const { return state_->exchanging; }
unsigned ServerKex::completed() const { return state_->completed; }
const std::vector<uint8_t>& ServerKex::session_id() const { return state_->session_id; }
const Agreement& ServerKex::agreement() const { return state_->agreement; }

}  // namespace ssh2
