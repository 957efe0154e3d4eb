/*
 * Turns the client's bytes into checked messages and the server's messages into protected packets,
 * without touching a socket: the caller passes input to feed() and drains the pending output.
 * Input first completes the identification line, then gathers packet by packet, each one verified
 * and dispatched to a handler or a built-in answer before the next is begun. This order lets a
 * handler change the input keys for the very next packet. Outgoing payloads are padded, MACed and
 * encrypted into one output buffer. Closing ends reading and sending but leaves queued output to
 * be drained.
 */
#include "kit/ssh2/transport.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "ose/bytes.h"

namespace ssh2 {
namespace {

// Bounds the server's line at 8 + 100 + 2 = 110 bytes with its prefix and line end; a longer name
// is cut.
constexpr size_t kMaxSoftwareVersion = 100;

// Appends `value` big-endian.
void append32(std::vector<uint8_t>& out, uint32_t value) {
  out.resize(out.size() + 4);
  ose::put32(out.data(), out.size() - 4, value);
}

void put_string(std::vector<uint8_t>& out, std::string_view text) {
  append32(out, uint32_t(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

Transport::Transport(std::string_view software_version)
    : server_version_("SSH-2.0-" + std::string(software_version.substr(0, kMaxSoftwareVersion))) {
  output_ = server_version_ + "\r\n";
}

// Returns how many bytes were taken, which is fewer than size once the connection closes. Bytes
// after the identification line go on to the packet loop in the same call.
size_t Transport::feed(const uint8_t* data, size_t size) {
  size_t used = 0;
  if (phase_ == Phase::identification) {
    used = identification_.feed(data, size);
    if (!identification_.complete()) return used;
    if (!accepts_protocol_2(identification_.line(), server_version_)) {
      // The phase is still identification here, so disconnect() sends the refusal as plain text
      // and not as a packet.
      disconnect(kProtocolVersionNotSupported, kVersionRefusal);
      return used;
    }
    phase_ = Phase::packets;
  }
  while (phase_ == Phase::packets && used < size) used += feed_packet_bytes(data + used, size - used);
  return used;
}

// Collects what the packet being read still lacks; a whole packet is
// checked and dispatched before any further byte is looked at.
size_t Transport::feed_packet_bytes(const uint8_t* data, size_t size) {
  // The length can be read only after decrypting one block, so no more is asked for at first. The
  // block size is fetched anew for each packet, since the previous one's handler may have changed
  // the keys.
  if (input_needed_ == 0) input_needed_ = input_crypto_.block();
  const size_t take = std::min(size, input_needed_ - input_.size());
  input_.insert(input_.end(), data, data + take);
  if (input_.size() < input_needed_) return take;
  if (!length_known_) {
    // Without a MAC a packet can end with its first block, such as a length of 12 with blocks of
    // 16. It must be finished now, or it would wait for a byte that may not come.
    if (start_packet() && input_.size() == input_needed_) finish_packet();
  } else {
    finish_packet();
  }
  return take;
}

// The first block is here: decrypts it and checks the length it gives.
bool Transport::start_packet() {
  if (!input_crypto_.crypt(input_.data(), input_.size())) {
    close("cannot decrypt a packet");
    return false;
  }
  const uint32_t length = ose::get32(input_.data(), 0);
  // Checked before anything more is collected, so a forged or garbled length cannot make the input
  // buffer grow beyond the limit.
  if (length < kMinPacketLength || length > kMaxPacketLength) {
    disconnect(kProtocolError, "Bad packet length " + std::to_string(length) + ".");
    return false;
  }
  if ((size_t(length) + 4) % input_crypto_.block() != 0) {
    disconnect(kProtocolError, "Packet length " + std::to_string(length) + " is not a multiple of the cipher's block.");
    return false;
  }
  length_known_ = true;
  input_needed_ = size_t(length) + 4 + input_crypto_.mac_length();
  return true;
}

// The whole packet and its MAC are here: decrypts the rest, checks the MAC
// and the padding, and hands the payload on.
void Transport::finish_packet() {
  const size_t block = input_crypto_.block();
  const size_t packet_end = input_needed_ - input_crypto_.mac_length();
  // The first block was decrypted in start_packet(), and the cipher's state has moved on;
  // decrypting it again would garble the packet.
  if (!input_crypto_.crypt(input_.data() + block, packet_end - block)) {
    close("cannot decrypt a packet");
    return;
  }
  // Room for the longest MAC, the 64 bytes of hmac-sha2-512. With no MAC the comparison covers
  // zero bytes and succeeds.
  std::array<uint8_t, 64> expected{};
  // The MAC covers the sequence number and the decrypted packet, and is checked before the padding
  // count is used. CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (!input_crypto_.mac(input_sequence_, input_.data(), packet_end, expected.data()) ||
      CRYPTO_memcmp(expected.data(), input_.data() + packet_end, input_crypto_.mac_length()) != 0) {
    disconnect(kMacError, "Corrupted MAC on input.");
    return;
  }
  const uint32_t length = ose::get32(input_.data(), 0);
  const size_t padding = input_[4];
  if (padding < kMinPadding) {
    disconnect(kProtocolError, "Padding of " + std::to_string(padding) + " bytes is too short.");
    return;
  }
  // The length counts the padding count byte, the payload and the padding. Length 20 with padding
  // 19 leaves 20 - 19 - 1 = 0 bytes, and dispatch() needs at least the type byte.
  if (padding + 1 >= length) {
    disconnect(kProtocolError, "Padding of " + std::to_string(padding) + " bytes leaves no message in the packet.");
    return;
  }
  // The reading state is reset before the handler runs: the handler may set keys or close the
  // connection, which wipes input_, while its payload stays valid in this local buffer.
  std::vector<uint8_t> packet;
  packet.swap(input_);
  input_needed_ = 0;
  length_known_ = false;
  ++input_sequence_;
  dispatch(std::span<const uint8_t>(packet.data() + 5, length - padding - 1));
  // A packet may hold a password.
  OPENSSL_cleanse(packet.data(), packet.size());
}

void Transport::dispatch(std::span<const uint8_t> payload) {
  const uint8_t type = payload[0];
  // Handlers sit at type - 1, so type 0 has no slot and is answered as unimplemented. A registered
  // handler goes before the built-in treatment, even for a disconnect.
  if (type != 0 && handlers_[type - 1]) {
    handlers_[type - 1](*this, payload);
    return;
  }
  switch (type) {
    case kMsgDisconnect: {
      // reason (4 bytes), then the description string; what does not parse
      // still closes.
      std::string description;
      if (payload.size() >= 9) {
        const uint32_t text = ose::get32(payload.data(), 5);
        // The text's length is compared with what is left after the 9 leading bytes, so a huge
        // value cannot overflow a sum.
        if (text <= payload.size() - 9) description.assign(reinterpret_cast<const char*>(payload.data()) + 9, text);
      }
      close("disconnected by the client: " + description);
      return;
    }
    case kMsgIgnore:
    case kMsgUnimplemented:
    case kMsgDebug: return;
    default: {
      std::vector<uint8_t> answer{kMsgUnimplemented};
      // The counter was already advanced for this packet, hence the 1 taken off.
      append32(answer, input_sequence_ - 1);
      send(answer);
      return;
    }
  }
}

void Transport::set_handler(uint8_t type, Handler handler) {
  if (type != 0) handlers_[type - 1] = std::move(handler);
}

void Transport::consume_output(size_t size) { output_.erase(0, std::min(size, output_.size())); }

bool Transport::send(std::span<const uint8_t> payload) {
  if (phase_ != Phase::packets || payload.empty() || payload.size() > kMaxOutgoingPayload) return false;
  // 255 is the most a one-byte padding count can hold and 64 the longest MAC, so the size check
  // holds under any keys.
  constexpr size_t kWorstOverhead = 4 + 1 + 255 + 64;  // length, padding, MAC
  if (output_.size() + payload.size() + kWorstOverhead > kMaxPendingOutput) return false;
  queue_packet(payload);
  return true;
}

// Pads the payload to a whole number of blocks (at least kMinPadding bytes
// of the library's random bytes), MACs, encrypts and queues it.
void Transport::queue_packet(std::span<const uint8_t> payload) {
  const size_t block = output_crypto_.block();
  // A payload of 9 with blocks of 16 gives 16 - 14 = 2, too short, so 18: 5 + 9 + 18 = 32 bytes.
  size_t padding = block - (5 + payload.size()) % block;
  if (padding < kMinPadding) padding += block;
  std::vector<uint8_t> packet;
  packet.reserve(5 + payload.size() + padding + output_crypto_.mac_length());
  append32(packet, uint32_t(1 + payload.size() + padding));
  packet.push_back(uint8_t(padding));
  packet.insert(packet.end(), payload.begin(), payload.end());
  packet.resize(packet.size() + padding);
  const size_t plain = packet.size();
  packet.resize(plain + output_crypto_.mac_length());
  // The order matters: the MAC covers the random padding and must be made from the plain bytes,
  // before they are encrypted in place. The MAC itself stays unencrypted behind them.
  if (RAND_bytes(packet.data() + plain - padding, int(padding)) != 1 ||
      !output_crypto_.mac(output_sequence_, packet.data(), plain, packet.data() + plain) ||
      !output_crypto_.crypt(packet.data(), plain)) {
    close("cannot protect an outgoing packet");
    return;
  }
  ++output_sequence_;
  output_.append(reinterpret_cast<const char*>(packet.data()), packet.size());
}

// Goes to queue_packet() directly, so a full output queue does not hold back the disconnect. If
// protecting it fails, that failure has closed the connection already and its reason is the one
// kept.
void Transport::disconnect(uint32_t reason, std::string_view description) {
  if (closed()) return;
  if (phase_ == Phase::identification) {
    output_.append(description);
  } else {
    std::vector<uint8_t> payload{kMsgDisconnect};
    append32(payload, reason);
    // A reason may quote what the client sent (its name-lists); the packet
    // stays within what the server sends.
    put_string(payload, description.substr(0, kMaxDisconnectText));
    put_string(payload, "");
    queue_packet(payload);
  }
  close(std::string(description));
}

// The first reason stands, as later calls do nothing. Output is left alone so that a queued
// disconnect can still go out.
void Transport::close(std::string reason) {
  if (closed()) return;
  phase_ = Phase::closed;
  close_reason_ = std::move(reason);
  OPENSSL_cleanse(input_.data(), input_.size());
  input_.clear();
}

}  // namespace ssh2
