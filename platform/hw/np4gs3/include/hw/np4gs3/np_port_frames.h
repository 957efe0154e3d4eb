// The frames the NP model carries between its ports and the control point
// (README "Model ports"), in the NP's own byte layout: a frame that came in
// on a port goes up as a d204 of frame-header variant u5 with the
// component and reason of its kind; a d205 of variant uj3 from the control
// point leaves its target port as sent, without the 4 bytes behind its
// payload. The model builds and reads them itself: the host's codecs are
// the agent's.
#pragma once

#include <cstdint>
#include <vector>

namespace hw::np4gs3 {

// What the NP makes of a frame from a port: the component and reason it
// is sent up with, and the length of its MAC header (14, 18 with an 802.1Q
// tag).
struct NpPortFrameKind {
  uint8_t component, reason, layer3Stake;
  bool operator==(const NpPortFrameKind&) const = default;
};
NpPortFrameKind np_port_frame_kind(const uint8_t* frame, uint32_t length);

// How a frame goes up: its kind, and the realm and ingress context of the
// IP interface it came in on (0 for a port without one). A frame whose
// next hop the egress side could not resolve goes up in the IP unicast
// variant (u1) instead: from the NP and port it was to leave by (its
// target port as well), with that next hop and the realm; no context.
struct NpPortRedirect {
  NpPortFrameKind kind{};
  uint8_t realm = 0;
  uint16_t context = 0;
  bool egress = false;
  uint8_t egressNp = 0, egressPort = 0;
  uint32_t nextHop = 0;
  bool operator==(const NpPortRedirect&) const = default;
};

// The d204 (Ethernet header, layout, then the frame) that NP `np` sends up
// for `frame`, which came in on `port` (at most 63, as the header carries
// it); `frameId` names it in the reassembly block.
std::vector<uint8_t> np_port_d204(uint8_t np, uint8_t port, const uint8_t* frame, uint32_t length, uint16_t frameId);
// The same with the redirect the NP chose: the realm in the d204 and the
// fhe, the ingress context split between the lid (high 4 bits) and the fhe
// (variant u5); for an egress redirect the next hop as the fhe and the
// egress port as source and target (variant u1).
std::vector<uint8_t> np_port_d204(uint8_t np, uint8_t port, const uint8_t* frame, uint32_t length, uint16_t frameId,
                                  const NpPortRedirect& redirect);

// A frame the control point queued: for a d205 of variant uj3 (format 15,
// action 3), its destination NP, its target port and the frame to send (the
// payload without the 4 bytes behind it); false for any other frame.
bool np_port_of_d205(const uint8_t* frame, uint32_t length, uint8_t* np, uint8_t* port, const uint8_t** payload,
                     uint32_t* payloadLength);

// A raw frame the control point queued: for a d201 (subtype 1), the frame
// the NP's layer 2 is to send (without the 4 bytes behind it); false for
// any other frame.
bool np_port_of_d201(const uint8_t* frame, uint32_t length, const uint8_t** payload, uint32_t* payloadLength);

// An IPv4 packet the control point queued for the NP to send on: a d203,
// which the NP routes on its lookup address (`address`) in `realm`, or a
// d205 of variant u1 (format 1), out of port `port` of NP `np` toward the
// next hop `address`. `packet` is the IPv4 packet, cut to its total length
// (the control point pads short ones); `ttlKept` when the frame asks the
// NP not to decrement the TTL.
struct NpCpPacket {
  bool routed = false, ttlKept = false;
  uint8_t np = 0, port = 0, realm = 0;
  uint32_t address = 0;
  const uint8_t* packet = nullptr;
  uint32_t length = 0;
};
// False for any other frame, and for a packet shorter than its IPv4 header
// or than its total length says.
bool np_cp_packet_of(const uint8_t* frame, uint32_t length, NpCpPacket* packet);

}  // namespace hw::np4gs3
