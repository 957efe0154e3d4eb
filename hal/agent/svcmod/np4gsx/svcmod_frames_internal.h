// What the modules that take the NPs' upward frames share: a receive
// buffer's data, the classification of a MAC header, and the relay of a
// frame from another agent to the master (the IP module's 4447, the layer-2
// address module's 4799, one layout).
#pragma once

#include <cstdint>

#include "hw/np4gs3/npdd.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace hal::frame_internal {

inline constexpr uint16_t kTagType = 0x8100;
// A type field up to 1500 is an 802.3 length.
inline constexpr uint16_t kMaxLengthField = 1500;

// The data of a receive buffer (null when its guard words are not intact)
// and its length.
inline uint8_t* rbuf_data(uint8_t* rbuf) { return hw::np4gs3::np_rbuf_payload(rbuf); }
inline const uint8_t* rbuf_data(const uint8_t* rbuf) { return rbuf_data(const_cast<uint8_t*>(rbuf)); }
inline uint32_t rbuf_length(const uint8_t* rbuf) { return ose::get32(rbuf, hw::np4gs3::np_rbuf::kLength); }

// The 16-bit field at `at` of a header of `length` bytes, 0 beyond it.
inline uint16_t field16(const uint8_t* h, uint32_t length, uint32_t at) {
  return at + 2 <= length ? ose::get16(h, at) : 0;
}
inline uint8_t field8(const uint8_t* h, uint32_t length, uint32_t at) { return at < length ? h[at] : 0; }

// The frame type of a MAC header of `length` bytes (0 when it has none),
// and the header's length (0 when unknown).
uint16_t frame_type(const uint8_t* h, uint32_t length);
uint8_t mac_header_length(const uint8_t* h, uint32_t length);
// Whether the frame carries a VLAN tag.
inline bool is_tagged(const uint8_t* h, uint32_t length) { return field16(h, length, 12) == kTagType; }

// A frame as the port module hands it on.
struct UpcallFrame {
  uint32_t ifIndex;
  uint8_t* rbuf;
  uint8_t headerType, component, reason;
  const uint8_t* redirection;
};

// Sends the frame to the master agent's process as signal `number`; the
// buffer stays the caller's. Nothing is sent when no signal can be had.
void relay_upcall(ose::SIGSELECT number, ose::PROCESS master, const UpcallFrame& frame);
// The frame of a relay signal, its buffer header pointed at the copy it
// carries: false when the signal's size and the buffer's length disagree.
bool relayed_upcall(ose::SIGNAL* relay, UpcallFrame* frame);
// The frame length a relay signal's buffer names (0 when it is shorter
// than a relay).
uint32_t relayed_length(ose::SIGNAL* relay);

}  // namespace hal::frame_internal
