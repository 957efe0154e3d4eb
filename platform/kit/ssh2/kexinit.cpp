/*
 * Writes and reads KEXINIT payloads and picks, from two proposals, the algorithms both sides will
 * use. The server's key exchange encodes its own proposal, parses the client's payload, then
 * passes both to agree_all, which settles one name per list through agree. Nothing is kept between
 * calls. List matching goes through any_name, whose callback decides whether the walk stops early.
 */
#include "kit/ssh2/kexinit.h"

#include <algorithm>

#include "ose/bytes.h"

namespace ssh2 {
namespace {

// Calls `each` with every name of a comma-separated list; stops when it
// answers true and returns that.
template <typename Each>
bool any_name(std::string_view list, Each each) {
  // An empty list yields no names, and a trailing comma adds none, but a leading or doubled comma
  // yields an empty name.
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (each(list.substr(0, comma))) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The empty name is refused so that stray commas in both lists cannot count as a match.
bool holds(std::string_view list, std::string_view name) {
  return !name.empty() && any_name(list, [name](std::string_view entry) { return entry == name; });
}

void append_string(std::vector<uint8_t>& out, std::string_view text) {
  out.resize(out.size() + 4);
  ose::put32(out.data(), out.size() - 4, uint32_t(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<uint8_t> encode_kexinit(const KexInit& message) {
  std::vector<uint8_t> payload(1 + message.cookie.size());
  payload[0] = kMsgKexInit;
  std::copy(message.cookie.begin(), message.cookie.end(), payload.begin() + 1);
  for (const std::string& list : message.lists) append_string(payload, list);
  payload.push_back(message.first_kex_packet_follows ? 1 : 0);
  payload.insert(payload.end(), 4, 0);  // reserved
  return payload;
}

std::optional<KexInit> parse_kexinit(std::span<const uint8_t> payload) {
  KexInit message;
  if (payload.size() < 1 + message.cookie.size() || payload[0] != kMsgKexInit) return std::nullopt;
  std::copy_n(payload.begin() + 1, message.cookie.size(), message.cookie.begin());
  size_t at = 1 + message.cookie.size();
  for (std::string& list : message.lists) {
    // `at` never passes the end, so the subtraction cannot wrap. The length is compared with what
    // remains rather than added to `at`: with 10 bytes left and a length of 7, only 6 follow the
    // length field and the payload is refused.
    if (payload.size() - at < 4) return std::nullopt;
    const uint32_t length = ose::get32(payload.data(), at);
    at += 4;
    if (length > payload.size() - at) return std::nullopt;
    list.assign(reinterpret_cast<const char*>(payload.data()) + at, length);
    at += length;
  }
  // Exactly the flag and the four reserved bytes must remain; the reserved values are not checked.
  if (payload.size() - at != 5) return std::nullopt;
  message.first_kex_packet_follows = payload[at] != 0;
  return message;
}

std::optional<std::string> agree(std::string_view client, std::string_view server) {
  std::optional<std::string> chosen;
  // The client's order decides: client "a,b" and server "b,a" give "a".
  any_name(client, [&](std::string_view name) {
    if (holds(server, name)) chosen = std::string(name);
    return chosen.has_value();
  });
  return chosen;
}

std::string offered(std::string_view configured, std::string_view supported) {
  std::string names;
  any_name(configured, [&](std::string_view name) {
    // Looking in `names` as well drops duplicates: configured "c,b,a,b" with supported "a,b" gives
    // "b,a".
    if (holds(supported, name) && !holds(names, name)) {
      if (!names.empty()) names += ',';
      names += name;
    }
    return false;
  });
  return names;
}

std::optional<Agreement> agree_all(const KexInit& client, const KexInit& server, std::string& failure) {
  struct Entry {
    ProposalEntry entry;
    std::string Agreement::*field;
    std::string_view what;
  };
  static constexpr Entry kEntries[] = {
      {kKex, &Agreement::kex, "key exchange method"},
      {kHostKey, &Agreement::host_key, "host key type"},
      {kCipherToServer, &Agreement::cipher_to_server, "cipher"},
      {kCipherToClient, &Agreement::cipher_to_client, "cipher"},
      {kMacToServer, &Agreement::mac_to_server, "MAC"},
      {kMacToClient, &Agreement::mac_to_client, "MAC"},
      {kCompressionToServer, &Agreement::compression_to_server, "compression method"},
      {kCompressionToClient, &Agreement::compression_to_client, "compression method"},
  };
  Agreement agreement;
  // The first list without a common name, in table order, ends the search; `failure` is written
  // only then.
  for (const Entry& entry : kEntries) {
    std::optional<std::string> name = agree(client.lists[entry.entry], server.lists[entry.entry]);
    if (!name) {
      failure = "no matching " + std::string(entry.what) + " found: client " + client.lists[entry.entry] + " server " +
                server.lists[entry.entry];
      return std::nullopt;
    }
    agreement.*entry.field = std::move(*name);
  }
  return agreement;
}

}  // namespace ssh2
