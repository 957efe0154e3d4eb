// The client's side of a connection, written straight over OpenSSL (not over
// the kit's own crypto), so that a fault the kit makes on both sides of a
// packet still shows.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/ssh2/crypto.h"
#include "ose/bytes.h"
#include "kit/ssh2/transport.h"

namespace ssh2::test {

inline std::vector<uint8_t> counting_bytes(size_t size, uint8_t first) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(first + i);
  return bytes;
}

// Keys for `cipher` and `mac` (empty: none) of the table's lengths.
inline DirectionKeys keys_for(const std::string& cipher, const std::string& mac, uint8_t seed) {
  DirectionKeys keys;
  keys.cipher = cipher;
  const CipherInfo* info = find_cipher(cipher);
  keys.key = counting_bytes(info->key, seed);
  keys.iv = counting_bytes(info->iv, uint8_t(seed + 64));
  keys.mac = mac;
  if (!mac.empty()) keys.mac_key = counting_bytes(find_mac(mac)->key, uint8_t(seed + 128));
  return keys;
}

// How a packet the peer sends may be spoilt.
struct Spoil {
  std::optional<uint32_t> length;        // the length field written in place of the true one
  std::optional<uint8_t> padding_field;  // the padding count written in place of the true one
  bool bad_mac = false;                  // one MAC byte flipped
};

// One direction of the peer.
class PeerDirection {
 public:
  PeerDirection() = default;
  PeerDirection(const DirectionKeys& keys, bool encrypt) {
    const CipherInfo* info = find_cipher(keys.cipher);
    block_ = info->block;
    if (!info->openssl.empty()) {
      if (info->legacy) {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
      }
      ctx_ = EVP_CIPHER_CTX_new();
      EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, std::string(info->openssl).c_str(), nullptr);
      EVP_CipherInit_ex2(ctx_, cipher, keys.key.data(), keys.iv.data(), encrypt, nullptr);
      EVP_CIPHER_CTX_set_padding(ctx_, 0);
      EVP_CIPHER_free(cipher);
    }
    if (!keys.mac.empty()) {
      const MacInfo* mac = find_mac(keys.mac);
      digest_ = EVP_get_digestbyname(std::string(mac->digest).c_str());
      mac_key_ = keys.mac_key;
      mac_length_ = mac->length;
    }
  }
  ~PeerDirection() { EVP_CIPHER_CTX_free(ctx_); }
  PeerDirection& operator=(PeerDirection&& other) noexcept {
    std::swap(ctx_, other.ctx_);
    block_ = other.block_;
    digest_ = other.digest_;
    mac_key_ = other.mac_key_;
    mac_length_ = other.mac_length_;
    return *this;
  }

  size_t block() const { return block_; }
  size_t mac_length() const { return mac_length_; }

  void crypt(uint8_t* data, size_t size) {
    int out = 0;
    if (ctx_) EVP_CipherUpdate(ctx_, data, &out, data, int(size));
  }

  std::vector<uint8_t> mac(uint32_t sequence, const uint8_t* data, size_t size) const {
    if (!digest_) return {};
    std::vector<uint8_t> input(4);
    ose::put32(input.data(), 0, sequence);
    input.insert(input.end(), data, data + size);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(digest_, mac_key_.data(), int(mac_key_.size()), input.data(), input.size(), out, &length);
    return {out, out + mac_length_};
  }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
  size_t block_ = 8;
  const EVP_MD* digest_ = nullptr;
  std::vector<uint8_t> mac_key_;
  size_t mac_length_ = 0;
};

// A decoded packet of the server's.
struct Received {
  std::vector<uint8_t> payload;
  std::vector<uint8_t> padding;
  bool mac_ok = false;
  bool whole_blocks = false;
};

class Peer {
 public:
  void set_output(const DirectionKeys& keys) { out_ = PeerDirection(keys, true); }
  void set_input(const DirectionKeys& keys) { in_ = PeerDirection(keys, false); }

  // One packet, padded to whole blocks with at least 4 bytes unless spoilt.
  std::vector<uint8_t> packet(const std::vector<uint8_t>& payload, const Spoil& spoil = {}) {
    const size_t block = out_.block();
    size_t padding = block - (5 + payload.size()) % block;
    if (padding < 4) padding += block;
    std::vector<uint8_t> bytes;
    const uint32_t length = spoil.length.value_or(uint32_t(1 + payload.size() + padding));
    bytes.resize(4);
    ose::put32(bytes.data(), 0, length);
    bytes.push_back(spoil.padding_field.value_or(uint8_t(padding)));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.resize(bytes.size() + padding, 0xA5);
    std::vector<uint8_t> mac = out_.mac(sequence_++, bytes.data(), bytes.size());
    if (spoil.bad_mac && !mac.empty()) mac[0] ^= 1;
    out_.crypt(bytes.data(), bytes.size());
    bytes.insert(bytes.end(), mac.begin(), mac.end());
    return bytes;
  }

  // Decodes the server's packets from `bytes` (the server's line already
  // taken off); stops at a truncated one.
  std::vector<Received> read(std::string_view bytes) {
    std::vector<Received> packets;
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    size_t at = 0;
    const size_t block = in_.block();
    while (data.size() - at >= block) {
      in_.crypt(data.data() + at, block);
      const uint32_t length = ose::get32(data.data(), at);
      const size_t total = 4 + size_t(length);
      if (length > kMaxPacketLength || data.size() - at < total + in_.mac_length()) break;
      in_.crypt(data.data() + at + block, total - block);
      Received packet;
      const size_t padding = data[at + 4];
      packet.whole_blocks = total % block == 0;
      packet.payload.assign(data.begin() + at + 5, data.begin() + at + total - padding);
      packet.padding.assign(data.begin() + at + total - padding, data.begin() + at + total);
      const std::vector<uint8_t> mac = in_.mac(in_sequence_++, data.data() + at, total);
      packet.mac_ok = std::equal(mac.begin(), mac.end(), data.begin() + at + total);
      packets.push_back(std::move(packet));
      at += total + in_.mac_length();
    }
    return packets;
  }

 private:
  PeerDirection out_, in_;
  uint32_t sequence_ = 0, in_sequence_ = 0;
};

// The server's output after its own version line.
inline std::string_view after_version_line(const Transport& transport) {
  std::string_view output = transport.pending_output();
  const size_t end = output.find("\r\n");
  return end == std::string_view::npos ? std::string_view() : output.substr(end + 2);
}

}  // namespace ssh2::test
