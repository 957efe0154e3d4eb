// The NP model's layer 2 (README "Layer 2"): per NP its multicast ids, its
// VLAN table, its address tables (forwarding, learn and multicast entries)
// and the VLANs' counter sets, kept in the NP's arena memory so that the
// driver of any module writes them and the ports of the card switch by
// them.
//
// Contract:
// - np_l2_switch decides what becomes of a frame that came in on a port:
//   on a member port of a VLAN it is counted, learned (a new or moved
//   source MAC on a member with learning on raises a learn message) and
//   sent to the port its destination was learned on, to the control point
//   when the destination is a permanent entry, or flooded to the ports of
//   the VLAN's `mid` (unicast) or `midPlusCp` (group addresses), each copy
//   tagged or untagged as that member is; a member without forwarding
//   drops it. A frame on no VLAN's member port is not switched, nor is a
//   bridge PDU (to 01:80:C2:00:00:00) on any port.
// - Trunks: a port may be a member of one trunk. A destination whose
//   forwarding entry names a trunk leaves by the member whose hash range
//   holds the frame's hash (np_l2_trunk_hash): the first member, in slot
//   order, whose threshold is above the hash, else the last; a trunk
//   without members drops it. A source is learned on the trunk of its
//   port (a frame on another member of the same trunk is no move), and
//   nothing leaves by a member of the trunk the frame came in on.
// - np_l2_age removes the learned entries that saw no frame for the age
//   time and raises an age message for each.
// - The messages are the NP's unsolicited AMS messages, as control frames
//   (np_l2_message_frame) that the driver turns into AMS upcalls of type 0.
// - All calls lock the NP's tables (a robust lock in the window).
#pragma once

#include <cstdint>
#include <vector>

namespace hw::np4gs3 {

struct NpDevice;

// MIDs 1 to NP_MID_LABELS; VLAN ids 0 to 4094; the learn and forwarding
// tables' room; a VLAN's 40 counter sets (one per target port) from its
// counter base, 4094 VLANs' worth; the control point's target port.
inline constexpr uint32_t NP_MID_LABELS = 8192, NP_L2_VLAN_IDS = 4095, NP_L2_MAC_ENTRIES = 16384;
inline constexpr uint32_t NP_L2_COUNTER_SETS = 4094 * 40;
inline constexpr uint8_t NP_L2_CP_PORT = 65;
inline constexpr uint32_t NP_L2_VLAN_RECORD_BYTES = 60;
// The age time until start_aging sets another.
inline constexpr uint32_t NP_L2_DEFAULT_AGE_MS = 300000;

// The unsolicited messages: learned, aged.
inline constexpr uint32_t NP_L2_LEARNED = 1, NP_L2_AGED = 2;
// A message's record as the AMS upcall carries it: type (32), MAC at 4,
// bridge at 12, interface context (32 at 16), VLAN id (16 at 20), flags at
// 22 (0x20: learned on a trunk), source NP at 23, source port (the trunk
// id, learned on a trunk) at 24, completion code at 25.
inline constexpr uint32_t NP_L2_MESSAGE_BYTES = 28;
inline constexpr uint8_t NP_L2_FROM_TRUNK = 0x20;
struct NpL2Message {
  uint32_t type = 0;
  uint8_t mac[6] = {};
  uint16_t vlan = 0;
  uint8_t np = 0, port = 0;
  uint8_t trunk = 0;  // the trunk the source was learned on (0: none)
};
// The control frame that carries a message up (ethertype 0xC100, then the
// AMS component byte 15, 3 bytes 0, the record with interface context 0),
// and the message of such a frame (false for any other frame).
std::vector<uint8_t> np_l2_message_frame(const NpL2Message& message);
bool np_l2_message_of(const uint8_t* frame, uint32_t length, NpL2Message* message);
// The record of a message with the interface context given.
std::vector<uint8_t> np_l2_message_record(const NpL2Message& message, uint32_t interfaceContext);

// What becomes of a frame from port `port` of NP `np` (the NPs of the card
// in `card`, by number).
struct NpL2Copy {
  uint32_t np;
  uint8_t port;
  std::vector<uint8_t> frame;
};
struct NpL2Switched {
  bool switched = false;  // false: not on a VLAN, the frame goes on as before
  bool toCp = false;      // a copy goes up to the control point as received
  std::vector<NpL2Copy> copies;
  std::vector<NpL2Message> messages;  // raised on the ingress NP
};
NpL2Switched np_l2_switch(const std::vector<NpDevice*>& card, uint32_t np, uint8_t port, const uint8_t* frame,
                          uint32_t length);
// Ages the NP's learned entries at the model's clock (or at `nowMs` when
// given): the age messages raised.
std::vector<NpL2Message> np_l2_age(NpDevice* np);
std::vector<NpL2Message> np_l2_age_at(NpDevice* np, uint32_t nowMs);

// The VLAN a frame from `port` of the NP is switched on: its tag's, else
// the port's native VLAN; -1 when the port is no member of that VLAN.
int np_l2_member_vlan(const NpDevice* np, uint8_t port, const uint8_t* frame, uint32_t length);
// Whether the port sends the VLAN's frames with its tag: a member that is
// not untagged.
bool np_l2_tags(const NpDevice* np, uint8_t port, uint16_t vlan);

// The hash that picks a trunk member for a frame: the exclusive or of its
// 12 address bytes.
uint8_t np_l2_trunk_hash(const uint8_t* frame);

// The age time of the NP's learned entries (0: the default).
void np_l2_set_age_ms(NpDevice* np, uint32_t ms);

// A VLAN counter set's counts (frames in, out, discarded).
struct NpL2Counts {
  uint32_t in = 0, out = 0, discards = 0;
  bool operator==(const NpL2Counts&) const = default;
};
NpL2Counts np_l2_counts(const NpDevice* np, uint32_t set);
// The NP's entries: learn table, forwarding table.
uint32_t np_l2_learned(const NpDevice* np);
uint32_t np_l2_forwarding(const NpDevice* np);

// The tables' place in the NP (NpModel): made with the NP, emptied by its
// reset, released with it.
bool np_l2_create(NpDevice* np);
void np_l2_reset(NpDevice* np);
void np_l2_release(NpDevice* np);

}  // namespace hw::np4gs3
