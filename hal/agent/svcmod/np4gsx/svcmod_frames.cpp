// The upward frames' shared steps: a MAC header's classification and the
// relay between agents.

#include <cstring>

#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "ose/arena.h"
#include "svcmod_frames_internal.h"
#include "svcmod_vipr_np_internal.h"
#include "utils/kalloc.h"

namespace hal::frame_internal {
using namespace vipr_internal;

namespace {

// Looks for the bytes AA AA 03 at `at`. Bytes beyond the header read as 0, so a truncated header
// does not match.
bool snap(const uint8_t* h, uint32_t length, uint32_t at) {
  return field8(h, length, at) == 0xAA && field8(h, length, at + 1) == 0xAA && field8(h, length, at + 2) == 3;
}

}  // namespace

// An untagged 0x0800 at 12 is returned as it is. With 0x8100 at 12 and 0x0806 at 16, the result is
// 0x0806. A length of 100 followed by AA AA 03 gives the field at 20. A tagged frame with a length
// inside gives 0.
uint16_t frame_type(const uint8_t* h, uint32_t length) {
  const uint16_t type = field16(h, length, 12), inner = field16(h, length, 16);
  if (type > kMaxLengthField && type != kTagType) return type;
  if (type == kTagType && inner > kMaxLengthField) return inner;
  if (type <= kMaxLengthField && snap(h, length, 14)) return field16(h, length, 20);
  return 0;
}

// The base is 14 bytes, plus 4 for a tag, 3 for an LLC header or 8 for LLC and SNAP: 14, 18, 17,
// 21 or 22.
uint8_t mac_header_length(const uint8_t* h, uint32_t length) {
  const uint16_t type = field16(h, length, 12), inner = field16(h, length, 16);
  if (type > kMaxLengthField && type != kTagType) return 14;
  if (type == kTagType && inner > kMaxLengthField) return 18;
  if (type <= kMaxLengthField && snap(h, length, 14)) return 22;
  if (type <= kMaxLengthField && field8(h, length, 14) != 0xAA && field8(h, length, 15) != 0xAA) return 17;
  if (type == kTagType && field8(h, length, 18) != 0xAA && field8(h, length, 19) != 0xAA) return 21;
  return 0;
}

void relay_upcall(ose::SIGSELECT number, ose::PROCESS master, const UpcallFrame& frame) {
  const uint8_t* data = rbuf_data(frame.rbuf);
  const uint32_t length = rbuf_length(frame.rbuf);
  // The sum is checked in 64 bits first, since a length near the 32-bit limit would wrap to a tiny
  // buffer.
  ose::SIGNAL* relay =
      utils::kalloc_fits(uint64_t(length) + kRelayOverhead) ? utils::kalloc(length + kRelayOverhead, number) : nullptr;
  if (!relay) return;
  uint8_t* s = reinterpret_cast<uint8_t*>(relay);
  // Starts at byte 4 to keep the signal number.
  std::memset(s + 4, 0, kRelayBuffer - 4);
  ose::put32(s, kRelayIfIndex, frame.ifIndex);
  s[kRelayHeaderType] = frame.headerType;
  s[kRelayComponent] = frame.component;
  s[kRelayReason] = frame.reason;
  std::memcpy(s + kRelayBuffer, frame.rbuf, kRelayBufferBytes);
  std::memcpy(s + kRelayPacket, data, length);
  std::memcpy(s + kRelayPacket + length, frame.redirection, np_redirection_data_s::kSize);
  s[kRelayPacket + length + np_redirection_data_s::kSize] = 0;
  ose::send(&relay, master);
}

uint32_t relayed_length(ose::SIGNAL* relay) {
  return ose::sigsize(&relay) >= kRelayOverhead ? ose::get32(relay, kRelayBuffer + hw::np4gs3::np_rbuf::kLength) : 0;
}

bool relayed_upcall(ose::SIGNAL* relay, UpcallFrame* frame) {
  const ose::OSBUFSIZE size = ose::sigsize(&relay);
  // The size is tested first, so the subtraction cannot wrap.
  if (size < kRelayOverhead || relayed_length(relay) != size - kRelayOverhead) return false;
  uint8_t* s = reinterpret_cast<uint8_t*>(relay);
  uint8_t* header = s + kRelayBuffer;
  // The copied header still holds the sending agent's address. The frame points into the relay
  // signal and is valid only as long as that is.
  ose::put32(header, hw::np4gs3::np_rbuf::kPayload, ose::toWord32(s + kRelayPacket));
  *frame = {ose::get32(s, kRelayIfIndex), header,          s[kRelayHeaderType],
            s[kRelayComponent],           s[kRelayReason], s + kRelayPacket + relayed_length(relay)};
  return true;
}

}  // namespace hal::frame_internal
