// The ciphers and MACs of one direction of a connection, by their SSH names,
// over OpenSSL 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ssh2 {

struct CipherInfo {
  std::string_view name;     // the SSH name
  std::string_view openssl;  // OpenSSL's name, empty for "none"
  size_t block;              // the packet length is a multiple of it (8 at least)
  size_t key;                // key bytes
  size_t iv;                 // IV bytes
  bool legacy;               // only in OpenSSL's legacy provider
};

struct MacInfo {
  std::string_view name;    // the SSH name
  std::string_view digest;  // OpenSSL's digest name
  size_t key;               // key bytes
  size_t length;            // MAC bytes on the wire (a prefix for the -96 forms)
};

// nullptr for a name the kit does not have.
const CipherInfo* find_cipher(std::string_view name);
const MacInfo* find_mac(std::string_view name);

// The names of each table, comma-separated, in the table's order.
std::string supported_ciphers();
std::string supported_macs();

// The keys of one direction, as the key exchange derives them.
struct DirectionKeys {
  std::string cipher = "none";
  std::vector<uint8_t> key, iv;
  std::string mac;  // empty: no MAC
  std::vector<uint8_t> mac_key;
};

// One direction's cipher and MAC in use. The default is the state before the
// first key exchange: no cipher, no MAC, blocks of 8.
class DirectionCrypto {
 public:
  DirectionCrypto();
  ~DirectionCrypto();
  DirectionCrypto(const DirectionCrypto&) = delete;
  DirectionCrypto& operator=(const DirectionCrypto&) = delete;

  // Takes `keys` into use for encrypting (`encrypt` true) or decrypting.
  // Returns false, the former state kept, for an unknown name, a key or IV of
  // another length than the algorithm's, or a cipher OpenSSL refuses.
  bool set(const DirectionKeys& keys, bool encrypt);

  size_t block() const;
  size_t mac_length() const;

  // Encrypts or decrypts `size` bytes in place (a multiple of block()).
  bool crypt(uint8_t* data, size_t size);

  // The MAC over the sequence number and `size` bytes of the plain packet,
  // written to `out` (mac_length() bytes).
  bool mac(uint32_t sequence, const uint8_t* data, size_t size, uint8_t* out) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ssh2
