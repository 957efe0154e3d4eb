// The redundancy protocol on the wire, between the agents of two
// appliances over TCP: big-endian messages that begin with a 6-byte header
// (length with the header, command, version 1), the HELLO (command 1) with
// the sender's election state and its redirect addresses, and the walk that
// cuts a received byte stream into messages.
//
// The protocol has no authentication: whoever reaches a node's port speaks
// for the peer. Its sessions belong on a link that only the two appliances
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace tandem {

// tandem_msg_hdr_t
struct TandemMsgHeader {
  static constexpr size_t kLength = 0, kCommand = 2, kVersion = 4;
  static constexpr size_t kSize = 6;
};
inline constexpr uint16_t kTandemMsgVersion = 1;
inline constexpr uint16_t kTandemCmdHello = 1, kTandemCmdServiceUpdate = 2, kTandemCmdStateUpdate = 3,
                          kTandemCmdConfigUpdate = 4;

// tandem_msg_hello_t: the fixed part, then S bytes of redirect-address
// entries from kArea, then 2 bytes of padding.
struct TandemHelloMsg {
  static constexpr size_t kSource = 8, kHelloTime = 12, kElectionMode = 16, kPreference = 20, kElectedState = 24,
                          kAreaLength = 28, kArea = 30;
  static constexpr size_t kFixedSize = 32;
  // The largest area a 16-bit message length carries.
  static constexpr size_t kMaxArea = 0xFFFF - kFixedSize;
};

// One entry of the area: address, 16-bit name length n, n bytes of
// "vSwitch:vRouter", a 0 byte.
inline constexpr size_t kTandemEntryOverhead = 7;

// What a HELLO says of its sender.
struct TandemHelloFields {
  uint32_t sourceId = 0;
  uint16_t helloTime = 0;
  uint32_t electionMode = 0;
  uint16_t preference = 0;    // written in mode "All-or-none" only
  uint32_t electedState = 0;  // likewise
};

// Writes the HELLO of 32 + `areaLength` bytes (at most 65535) at `out`
// but for its area, which the caller fills at kArea. The preference and the
// elected state go out only in mode 2, as 0 otherwise.
void tandem_writeHello(uint8_t* out, const TandemHelloFields& fields, uint16_t areaLength);

// The fields of the HELLO at `msg`, of at least 32 bytes.
TandemHelloFields tandem_readHello(const uint8_t* msg);

// Whether the HELLO of `length` bytes (at least 32) carries its area within
// the message, filled exactly by entries whose names end in their 0 byte.
bool tandem_helloAreaValid(const uint8_t* msg, size_t length);

// Calls `entry(address, name)` for each entry of the area of `areaLength`
// bytes, in order. False, with no entry reported, when the entries do not
// fill the area exactly or a name lacks its 0 byte.
using TandemEntryFn = std::function<void(uint32_t address, std::string_view name)>;
bool tandem_forEachEntry(const uint8_t* area, size_t areaLength, const TandemEntryFn& entry);

// The receive walk of one session: cuts received bytes into whole
// messages, keeping a partial header or message until the rest arrives.
// It holds at most one buffer, of the length its message announces.
class TANDEM_Reassembly {
 public:
  using MessageFn = std::function<void(const uint8_t* msg, size_t length)>;
  enum class Walk { Done, BadLength };

  // Walks `n` received bytes, handing each complete message to `process`.
  // BadLength, with nothing kept, when a header announces fewer than 6
  // bytes (the stream has lost its framing); the rest is then not walked.
  Walk walk(const uint8_t* bytes, size_t n, const MessageFn& process);
  // Forgets any partial message.
  void clear();

  // Bytes of the message being reassembled (or of its header).
  uint32_t collected = 0;
  // Bytes still missing of that message; kHeaderPending while its header
  // is incomplete.
  uint32_t missing = 0;
  static constexpr uint32_t kHeaderPending = 0xFFFFFFFF;

 private:
  // Takes the message whose length the header buffer holds: its buffer is
  // made and the header copied in. False when the length is below 6.
  bool begin(uint16_t length);
  // Appends to the message being reassembled; a message without a buffer
  // (it could not be allocated) is only counted.
  void append(const uint8_t* bytes, size_t n);
  void finish(const MessageFn& process);

  uint8_t header_[TandemMsgHeader::kSize] = {};
  std::unique_ptr<uint8_t[]> message_;
};

}  // namespace tandem
