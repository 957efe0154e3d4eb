// The server side of one SSH-2 connection's transport: the identification
// exchange and the binary packet layer, driven by bytes. It owns no
// descriptor and no thread: its carrier feeds it what the socket gave
// (feed), sends what it has to say (pending_output, then consume_output)
// and closes the connection once closed() holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/ssh2/crypto.h"
#include "kit/ssh2/identification.h"

namespace ssh2 {

// Message numbers of the transport layer.
enum Message : uint8_t {
  kMsgDisconnect = 1,
  kMsgIgnore = 2,
  kMsgUnimplemented = 3,
  kMsgDebug = 4,
};

// Disconnect reason codes.
enum DisconnectReason : uint32_t {
  kProtocolError = 2,
  kMacError = 5,
  kProtocolVersionNotSupported = 8,
  kByApplication = 11,
};

// packet_length (the bytes after it, MAC not counted) outside
// [kMinPacketLength, kMaxPacketLength] is refused.
inline constexpr uint32_t kMinPacketLength = 5;
inline constexpr uint32_t kMaxPacketLength = 35000;
// The largest payload the server sends in one packet.
inline constexpr size_t kMaxOutgoingPayload = 8192;
// Output not yet taken by the carrier is bounded; send() refuses past it.
inline constexpr size_t kMaxPendingOutput = 65536;
// The description of a disconnect the server sends is cut here.
inline constexpr size_t kMaxDisconnectText = 1024;
// Padding is at least this many bytes.
inline constexpr size_t kMinPadding = 4;

class Transport {
 public:
  enum class Phase { identification, packets, closed };

  // A message handler: the payload begins with its message number.
  using Handler = std::function<void(Transport&, std::span<const uint8_t> payload)>;

  // `software_version` is what follows "SSH-2.0-" in the server's line (at
  // most 100 characters; the rest is cut). The line and its CR LF are
  // queued as the first output.
  explicit Transport(std::string_view software_version);

  // Takes bytes from the client: the version line first, then packets, each
  // handed to its message's handler once its MAC has been checked.
  // Returns the number of bytes taken: all of them, fewer once the
  // connection closed (the rest is not looked at; the carrier drops it).
  size_t feed(const uint8_t* data, size_t size);

  // The bytes to send, then how many of them went.
  std::string_view pending_output() const { return output_; }
  void consume_output(size_t size);

  // Queues one packet with `payload` (its message number first).
  // Returns false, nothing queued, when closed, when the payload is empty or
  // over kMaxOutgoingPayload, when the output would exceed
  // kMaxPendingOutput, or before the identification exchange is done.
  bool send(std::span<const uint8_t> payload);

  // Queues SSH_MSG_DISCONNECT with `reason` and `description` and closes.
  // Before the client's line is taken the description goes as plain text.
  void disconnect(uint32_t reason, std::string_view description);

  // Sets the handler of message number `type` (1..255); an empty one
  // restores the default: disconnect and debug closing or passing, ignore
  // and unimplemented passed over, any other answered with
  // SSH_MSG_UNIMPLEMENTED.
  void set_handler(uint8_t type, Handler handler);

  // Takes new keys into use for what the server sends next (after its
  // NEWKEYS) or for what it reads next (from the client's NEWKEYS handler).
  // False for keys DirectionCrypto refuses; the former keys stay.
  bool set_output_keys(const DirectionKeys& keys) { return output_crypto_.set(keys, true); }
  bool set_input_keys(const DirectionKeys& keys) { return input_crypto_.set(keys, false); }

  Phase phase() const { return phase_; }
  bool closed() const { return phase_ == Phase::closed; }
  // Why the connection closed: the text sent or the peer's own.
  const std::string& close_reason() const { return close_reason_; }

  const std::string& server_version() const { return server_version_; }
  const std::string& client_version() const { return identification_.line(); }

  // Sequence numbers of the next packet read and sent; they wrap at 2^32 and
  // run on across key exchanges.
  uint32_t input_sequence() const { return input_sequence_; }
  uint32_t output_sequence() const { return output_sequence_; }

 private:
  size_t feed_packet_bytes(const uint8_t* data, size_t size);
  bool start_packet();
  void finish_packet();
  void dispatch(std::span<const uint8_t> payload);
  void close(std::string reason);
  void queue_packet(std::span<const uint8_t> payload);

  Phase phase_ = Phase::identification;
  std::string server_version_;
  IdentificationReader identification_;
  std::string output_;
  std::string close_reason_;

  // The packet being read: its first block is decrypted on its own to learn
  // its length; the rest only once it is all here with its MAC. Keys set by
  // a handler thus apply from the next packet on.
  std::vector<uint8_t> input_;
  size_t input_needed_ = 0;
  bool length_known_ = false;

  DirectionCrypto input_crypto_, output_crypto_;
  uint32_t input_sequence_ = 0, output_sequence_ = 0;
  std::array<Handler, 255> handlers_;  // slot type - 1
};

}  // namespace ssh2
