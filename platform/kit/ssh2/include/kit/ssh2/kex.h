// The server's side of the key exchange over a Transport: KEXINIT both
// ways, the exchange agreed on, the host key's signature over the exchange
// hash, and the new keys of each direction taken into use at its NEWKEYS.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/ssh2/kexinit.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace ssh2 {

class Transport;

inline constexpr uint8_t kMsgExtInfo = 7;
inline constexpr uint8_t kMsgNewKeys = 21;
inline constexpr uint8_t kMsgKexEcdhInit = 30;
inline constexpr uint8_t kMsgKexEcdhReply = 31;
inline constexpr uint32_t kKeyExchangeFailed = 3;

// The host key for a host-key algorithm name ("rsa-sha2-512"); nullptr when
// there is none (the exchange then fails with a disconnect). The key stays
// the caller's.
using HostKeySource = std::function<EVP_PKEY*(std::string_view algorithm)>;

// Keys derived from the shared secret K (an mpint), the exchange hash H and
// the session identifier, RFC 4253 section 7.2: `letter` 'A'..'F', `size`
// bytes, with the exchange's hash `digest` ("SHA256").
std::vector<uint8_t> derive_key(std::string_view digest, std::span<const uint8_t> k_mpint,
                                std::span<const uint8_t> exchange_hash, char letter,
                                std::span<const uint8_t> session_id, size_t size);

// An mpint of the unsigned big-endian number `magnitude` (its length first).
std::vector<uint8_t> encode_mpint(std::span<const uint8_t> magnitude);

class ServerKex {
 public:
  // Installs the KEXINIT, ECDH_INIT and NEWKEYS handlers on `transport`;
  // both must outlive each other's use. `proposal`'s cookie is replaced by
  // random bytes at each exchange.
  ServerKex(Transport& transport, KexInit proposal, HostKeySource host_keys);
  ~ServerKex();

  // Sends the server's KEXINIT (after the identification exchange), unless
  // a client KEXINIT fed already was answered with it. False when the
  // transport refused it.
  bool start();

  // Tells a client whose first KEXINIT named "ext-info-c" the signature
  // algorithms of user authentication (EXT_INFO "server-sig-algs", RFC
  // 8308), right after the first exchange.
  void offer_server_sig_algs(std::string algorithms);

  // The client's compatibility flags (kit/ssh2/compat.h) the next key
  // derivation honours: kCompatHmacKey, kCompatDeriveKey.
  void set_compat(uint32_t flags);

  // Between the server's KEXINIT and its NEWKEYS: other messages must wait
  // (RFC 4253 7.1).
  bool exchanging() const;
  // How many exchanges completed (both NEWKEYS).
  unsigned completed() const;
  // The first exchange's hash; empty before it.
  const std::vector<uint8_t>& session_id() const;
  const Agreement& agreement() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ssh2
