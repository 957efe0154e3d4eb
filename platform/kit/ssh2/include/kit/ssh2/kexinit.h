// The KEXINIT message: the ten name-lists each side proposes, and the
// algorithms both agree on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ssh2 {

inline constexpr uint8_t kMsgKexInit = 20;

// The entries of a proposal, in the message's order.
enum ProposalEntry : size_t {
  kKex,
  kHostKey,
  kCipherToServer,
  kCipherToClient,
  kMacToServer,
  kMacToClient,
  kCompressionToServer,
  kCompressionToClient,
  kLanguageToServer,
  kLanguageToClient,
  kProposalEntries,
};

struct KexInit {
  std::array<uint8_t, 16> cookie{};
  std::array<std::string, kProposalEntries> lists;
  bool first_kex_packet_follows = false;
};

// The payload of SSH_MSG_KEXINIT for `message` (its cookie as given).
std::vector<uint8_t> encode_kexinit(const KexInit& message);

// Reads SSH_MSG_KEXINIT; nullopt when the payload is not one: another
// message number, a string running past the payload, or a byte left over
// after the reserved word.
std::optional<KexInit> parse_kexinit(std::span<const uint8_t> payload);

// The first name of `client` that `server` also holds (both comma-separated
// name-lists); nullopt when they share none.
std::optional<std::string> agree(std::string_view client, std::string_view server);

// The names of `configured` that `supported` holds, in the configured order:
// what the server offers of a configured list.
std::string offered(std::string_view configured, std::string_view supported);

// What a key exchange agreed on.
struct Agreement {
  std::string kex, host_key;
  std::string cipher_to_server, cipher_to_client;
  std::string mac_to_server, mac_to_client;
  std::string compression_to_server, compression_to_client;
};

// Agrees on each entry but the languages, the client's choice first. On
// failure returns nullopt and names the entry in `failure` ("no matching
// cipher found: client aes128-ctr server 3des-cbc").
std::optional<Agreement> agree_all(const KexInit& client, const KexInit& server, std::string& failure);

}  // namespace ssh2
