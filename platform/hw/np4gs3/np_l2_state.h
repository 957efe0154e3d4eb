// The layer-2 tables of one NP in arena memory, shared by the model's
// driver (which writes them as the agent's calls ask) and its ports (which
// switch frames by them): zero bytes are empty tables, so that giving the
// pages back empties them.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "hw/np4gs3/np_l2.h"

namespace hw::np4gs3 {

struct NpDevice;

// One multicast id on one NP: its ingress entry (the NPs holding members)
// and its egress entry (the member ports of this NP; bit p % 32 of word p
// / 32).
struct L2Mid {
  uint8_t ingress, egress;
  uint16_t memberNps;
  uint32_t ports[3];
};

// One VLAN as the NP holds it: the record the agent wrote.
struct L2Vlan {
  uint32_t present;
  uint8_t record[NP_L2_VLAN_RECORD_BYTES];
};

// A MAC entry (open addressing, linear probing; `used` 0 is a free slot).
struct L2Mac {
  uint8_t used;
  uint8_t flags;  // kMacStatic, kMacToCp, kMacResolved, kMacTrunk
  uint16_t vlan;
  uint8_t mac[6];
  uint16_t targetNp;  // where a resolved unicast entry forwards
  uint8_t targetPort;
  uint8_t trunk;    // with kMacTrunk: the trunk it forwards to, or was learned on
  uint16_t mid;     // a multicast entry's id
  uint32_t target;  // the destination word as written
  uint32_t seenMs;  // a learned entry's last frame (the model's clock)
};
inline constexpr uint8_t kMacStatic = 0x01, kMacToCp = 0x02, kMacResolved = 0x04, kMacTrunk = 0x08;
inline constexpr uint32_t kMacSlots = 2 * NP_L2_MAC_ENTRIES;
// The ports a VLAN record's bitmaps hold.
inline constexpr uint32_t kL2BitmapPorts = 48;

struct L2MacTable {
  uint32_t count;
  L2Mac slots[kMacSlots];
};

// A trunk as an NP holds it: its members in slot order, each with the
// cumulative upper bound of its share of the frames' hashes (the last
// member's is 255).
inline constexpr uint32_t kTrunkIds = 256, kTrunkMembers = 16;
struct L2Trunk {
  uint8_t count;
  uint8_t thresholds[kTrunkMembers];
  uint8_t memberPort[kTrunkMembers];
  uint16_t memberNp[kTrunkMembers];
};

struct L2Counters {
  uint32_t in, out, discards;
};

struct NpL2 {
  pthread_mutex_t lock;  // robust; a reset empties the tables behind it, holding it
  // The tables, from the second page on. The AMS parameters' values + 1
  // by type (0: not configured).
  alignas(4096) uint32_t parms[8];
  uint32_t ageMs;  // 0: the default age time
  L2Mid mids[NP_MID_LABELS + 1];
  L2Vlan vlans[NP_L2_VLAN_IDS];
  // Per port, the VLAN an untagged frame belongs to + 1 (0: none): the
  // lowest VLAN whose untagged member the port is.
  uint16_t nativeVlan[kL2BitmapPorts];
  L2MacTable fwd, lrn, mc;
  L2Counters counters[NP_L2_COUNTER_SETS];
  L2Trunk trunks[kTrunkIds];
  // Per port of this NP, the trunk it is a member of (0: none).
  uint8_t portTrunk[kL2BitmapPorts];
};

// The NP's tables, locked for the holder's scope.
class L2Locked {
 public:
  explicit L2Locked(const NpDevice* np);
  ~L2Locked();
  L2Locked(const L2Locked&) = delete;
  L2Locked& operator=(const L2Locked&) = delete;
  NpL2* operator->() const { return l2_; }
  NpL2& operator*() const { return *l2_; }

 private:
  NpL2* l2_;
};

// Table operations on a locked NP's tables.
L2Mac* l2_find(L2MacTable& table, uint16_t vlan, const uint8_t* mac);
// The entry of (vlan, mac), made when missing; null when the table is full.
L2Mac* l2_insert(L2MacTable& table, uint16_t vlan, const uint8_t* mac);
bool l2_erase(L2MacTable& table, uint16_t vlan, const uint8_t* mac);
// Writes a VLAN's record (null: deletes it), keeping the ports' native
// VLANs.
void l2_set_vlan(NpL2& l2, uint16_t vlan, const uint8_t* record);
// Writes a trunk (count 0: none), its member ports on this NP marked.
void l2_set_trunk(NpL2& l2, uint32_t np, uint8_t trunk, const L2Trunk& members);
uint32_t l2_now_ms();

}  // namespace hw::np4gs3
