// The NP model's layer-2 tables and the switching of frames by them.

#include "hw/np4gs3/np_l2.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "hw/np4gs3/np_model.h"
#include "np_l2_state.h"
#include "np_model_state.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/robust_lock.h"

namespace hw::np4gs3 {
namespace {

// The size is rounded up to whole 4 KiB pages: 0x12345 bytes would take 0x13000. Everything from
// `parms` on is what np_l2_reset discards, and madvise needs a page-aligned start, hence the
// assertion below.
constexpr uint32_t kL2Bytes = (sizeof(NpL2) + 0xFFF) & ~0xFFFu, kTablesOffset = offsetof(NpL2, parms);
static_assert(kTablesOffset % 4096 == 0);

// The VLAN record: VLAN id (16 at 2), the port bitmaps of the NP (6 bytes
// each: member, learning, forwarding, untagged), `mid` and `midPlusCp`,
// the counter flag and base, the no-learn flag.
constexpr uint32_t kMember = 4, kLearning = 10, kForwarding = 16, kUntagged = 22, kMid = 40, kMidPlusCp = 44,
                   kHasCounters = 51, kCounterBase = 52, kNoLearn = 56;
constexpr uint16_t kTagType = 0x8100, kControlEthertype = 0xC100;
constexpr uint32_t kMacHeader = 14, kTag = 4;
constexpr uint8_t kAmsComponent = 15;
constexpr uint32_t kMessageBody = 4;

NpL2* tables(const NpDevice* np) { return ose::fromWord32<NpL2>(state(np)->l2); }

// Lookup, insertion and erasure must all compute an entry's home slot here; a change that reached
// only one of them would lose entries. The unsigned products wrap modulo 2^32 by design.
uint32_t slot_of(uint16_t vlan, const uint8_t* mac) {
  uint32_t h = vlan * 0x9E3779B1u;
  for (int i = 0; i < 6; ++i) h = (h ^ mac[i]) * 0x01000193u;
  return h % kMacSlots;
}

bool same(const L2Mac& e, uint16_t vlan, const uint8_t* mac) {
  return e.used && e.vlan == vlan && std::memcmp(e.mac, mac, 6) == 0;
}

// The maps run from the most significant bit: port 10 is byte 1, mask 0x80 >> 2 = 0x20. A port
// beyond the bitmaps reads as not set, so callers need no range check of their own.
bool port_bit(const uint8_t* record, uint32_t map, uint32_t port) {
  return port < kL2BitmapPorts && record[map + port / 8] & 0x80 >> port % 8;
}

bool group_address(const uint8_t* mac) { return mac[0] & 1; }
bool bridge_group(const uint8_t* mac) {
  constexpr uint8_t kBridgeGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
  return std::memcmp(mac, kBridgeGroup, 6) == 0;
}
bool zero_address(const uint8_t* mac) {
  return std::all_of(mac, mac + 6, [](uint8_t b) { return b == 0; });
}

bool untagged_member(const L2Vlan& v, uint32_t port) {
  return v.present && port_bit(v.record, kMember, port) && port_bit(v.record, kUntagged, port);
}

// The VLAN of a frame on `port`: its tag's, else the port's native VLAN;
// -1 for none.
int ingress_vlan(const NpL2& l2, uint8_t port, const uint8_t* frame, uint32_t length) {
  // Only the low 12 bits are the VLAN id, so a tag word of 0xE064 gives VLAN 100.
  if (length >= kMacHeader + kTag && ose::get16(frame, 12) == kTagType) return ose::get16(frame, 14) & 0x0FFF;
  // `nativeVlan` holds the id plus one, so that 0 means none and turns into -1 here.
  return port < kL2BitmapPorts ? int(l2.nativeVlan[port]) - 1 : -1;
}

// The VLAN of a frame on `port` when the port is a member of it, else -1.
int member_vlan(const NpL2& l2, uint8_t port, const uint8_t* frame, uint32_t length) {
  const int v = ingress_vlan(l2, port, frame, length);
  if (v < 0 || v >= int(NP_L2_VLAN_IDS) || !l2.vlans[v].present) return -1;
  return port_bit(l2.vlans[v].record, kMember, port) ? v : -1;
}

// The frame as it leaves a member: tagged with `vlan`, or without a tag.
std::vector<uint8_t> egress_frame(const uint8_t* frame, uint32_t length, uint16_t vlan, bool untagged) {
  const bool tagged = length >= kMacHeader + kTag && ose::get16(frame, 12) == kTagType;
  std::vector<uint8_t> out;
  // The frame already has the wanted form and is copied as it is; a tag it came with keeps its
  // priority bits.
  if (tagged == !untagged) return {frame, frame + length};
  if (tagged) {
    out.assign(frame, frame + 12);
    out.insert(out.end(), frame + 12 + kTag, frame + length);
    return out;
  }
  // The tag goes between the two addresses and the ethertype: a 60-byte frame leaves with 64
  // bytes, its old ethertype moved from offset 12 to 16. The new tag carries priority 0 as long as
  // `vlan` is a plain 12-bit id.
  out.assign(frame, frame + 12);
  out.resize(12 + kTag);
  ose::put16(out.data(), 12, kTagType);
  ose::put16(out.data(), 14, vlan);
  out.insert(out.end(), frame + 12, frame + length);
  return out;
}

// Each VLAN owns a run of counter sets indexed by port: base 100 and port 3 count in set 103. A
// set past the table is skipped rather than written. The caller holds the lock.
void count(NpL2& l2, const uint8_t* record, uint32_t port, uint32_t L2Counters::*which) {
  if (record[kHasCounters] != 1) return;
  const uint32_t set = ose::get32(record, kCounterBase) + port;
  if (set < NP_L2_COUNTER_SETS) ++(l2.counters[set].*which);
}

// `learn` asks with type 1 and np_l2_age_at with type 2; a parameter of 0 or 1 leaves that message
// off.
bool indications(const NpL2& l2, uint32_t type) { return l2.parms[type] > 1; }

uint8_t trunk_of(const NpL2& l2, uint32_t port) { return port < kL2BitmapPorts ? l2.portTrunk[port] : 0; }

// Whether a learned source is somewhere else than (np, port) of `trunk`:
// on a trunk, any of its members is the same place.
bool moved(const L2Mac& e, uint32_t np, uint8_t port, uint8_t trunk) {
  // If either place is a trunk, only the same trunk counts as unmoved. An entry learned on a plain
  // port and now seen on trunk 2 has moved, even if the port number is the same.
  if (trunk || e.flags & kMacTrunk) return !(e.flags & kMacTrunk) || e.trunk != trunk;
  return e.targetNp != np || e.targetPort != port;
}

// The target blade of the card's NP `n`, and the card's NP of a blade (-1:
// none).
uint32_t blade_of(const std::vector<NpDevice*>& card, uint32_t n) { return np_target_blade(card[n]); }
int card_np_of(const std::vector<NpDevice*>& card, uint32_t blade) {
  for (uint32_t n = 0; n < card.size(); ++n)
    if (card[n] && blade_of(card, n) == blade) return int(n);
  return -1;
}

// Learns the frame's source on the ingress NP: a new or moved MAC raises
// a learn message when the NP sends learn indications.
void learn(NpL2& l2, uint32_t np, uint8_t port, uint16_t vlan, const uint8_t* source, NpL2Switched* out) {
  // `np` is the blade number here, not the index into the card. This writes only the learn table,
  // while `decide` reads `fwd` and `mc`, so learning a source does not by itself change where
  // frames go.
  if (group_address(source) || zero_address(source)) return;
  const uint8_t trunk = trunk_of(l2, port);
  L2Mac* e = l2_find(l2.lrn, vlan, source);
  bool raise = false;
  if (!e) {
    e = l2_insert(l2.lrn, vlan, source);
    if (!e) return;  // the learn table is full
    raise = true;
  } else if (e->flags & kMacStatic) {
    // A static entry keeps its configured place, whatever port its address shows up on.
    return;
  } else {
    raise = moved(*e, np, port, trunk);
  }
  // The place is updated before the test for indications, so the table stays current even when no
  // message is sent.
  e->targetNp = uint16_t(np);
  e->targetPort = port;
  e->trunk = trunk;
  e->flags = uint8_t(trunk ? e->flags | kMacResolved | kMacTrunk : (e->flags | kMacResolved) & ~kMacTrunk);
  // Refreshed by every frame from this source, moved or not, so that only silent addresses reach
  // the age limit.
  e->seenMs = l2_now_ms();
  if (!raise || !indications(l2, 1)) return;
  NpL2Message m{NP_L2_LEARNED, {}, vlan, uint8_t(np), port, trunk};
  std::memcpy(m.mac, source, 6);
  out->messages.push_back(m);
}

// The member of the trunk that a frame of hash `hash` leaves by: false
// when the trunk has none.
bool trunk_member(const L2Trunk& t, uint8_t hash, uint32_t* np, uint8_t* port) {
  if (t.count == 0 || t.count > kTrunkMembers) return false;
  // Each threshold is the first hash that belongs to the next member, and the last member takes
  // the rest. With three members and thresholds 85 and 170, hash 100 picks member 1 and hash 200
  // member 2.
  uint32_t i = 0;
  while (i + 1 < t.count && t.thresholds[i] <= hash) ++i;
  *np = t.memberNp[i];
  *port = t.memberPort[i];
  return true;
}

// Where the ingress NP sends the frame: a port, the control point, or a
// flood by a MID.
struct Decision {
  // With no flag set the frame goes to one port. `np` is a blade number and has to pass through
  // card_np_of before it can index the card; a nonzero `trunk` says the port was picked from that
  // trunk.
  bool drop = false, toCp = false, flood = false;
  uint32_t mid = 0, np = 0;
  uint8_t port = 0, trunk = 0;
};

// The order of the tests matters: an entry for the control point wins over its trunk flag, and
// that over a plain target. `destination` must be the start of the frame, because the trunk hash
// reads the source address behind it too.
Decision decide(NpL2& l2, const uint8_t* record, const uint8_t* destination, uint16_t vlan) {
  Decision d;
  if (group_address(destination)) {
    // A multicast entry floods by its own MID.
    const L2Mac* group = l2_find(l2.mc, vlan, destination);
    d.flood = true;
    d.mid = group ? group->mid : ose::get32(record, kMidPlusCp);
    return d;
  }
  const L2Mac* e = l2_find(l2.fwd, vlan, destination);
  if (e && e->flags & kMacToCp) {
    d.toCp = true;
  } else if (e && e->flags & kMacTrunk) {
    d.trunk = e->trunk;
    d.drop = !trunk_member(l2.trunks[e->trunk], np_l2_trunk_hash(destination), &d.np, &d.port);
  } else if (e && e->flags & kMacResolved) {
    d.np = e->targetNp;
    d.port = e->targetPort;
  } else {
    // An unknown address floods, and so does an entry that is present but not resolved yet.
    d.flood = true;
    d.mid = ose::get32(record, kMid);
  }
  return d;
}

// A copy out of (np, port) when the port forwards on the VLAN there.
void copy_out(NpDevice* device, uint32_t np, uint8_t port, uint16_t vlan, const uint8_t* frame, uint32_t length,
              NpL2Switched* out) {
  // Takes the egress NP's lock, which may be the one the caller has just used, so callers leave
  // their own locked scope first. The VLAN is checked again because forwarding and untagged bits
  // come from this NP's record, not the ingress one.
  L2Locked l2(device);
  const L2Vlan& v = l2->vlans[vlan];
  if (!v.present || !port_bit(v.record, kForwarding, port)) return;
  count(*l2, v.record, port, &L2Counters::out);
  out->copies.push_back({np, port, egress_frame(frame, length, vlan, port_bit(v.record, kUntagged, port))});
}

// Floods by the MID: never back out of the ingress port, nor out of a
// member of the ingress trunk.
void flood(const std::vector<NpDevice*>& card, uint32_t np, uint8_t port, uint8_t trunk, uint32_t mid, uint16_t vlan,
           const uint8_t* frame, uint32_t length, NpL2Switched* out) {
  if (mid == 0 || mid > NP_MID_LABELS) return;
  uint16_t members = 0;
  {
    L2Locked l2(card[np]);
    // Without an ingress half the member set stays 0 and the frame goes nowhere.
    if (l2->mids[mid].ingress) members = l2->mids[mid].memberNps;
  }
  for (uint32_t n = 0; n < card.size(); ++n) {
    // Blade 0 is the top bit: blade 3 tests 0x8000 >> 3 = 0x1000. Blades from 16 up have no bit in
    // the set.
    if (!card[n] || blade_of(card, n) >= 16 || !(members & 0x8000u >> blade_of(card, n))) continue;
    // The port map and trunk table are copied out under the lock, since copy_out below locks the
    // same NP again.
    uint32_t ports[3];
    uint8_t trunks[kL2BitmapPorts];
    {
      L2Locked l2(card[n]);
      const L2Mid& m = l2->mids[mid];
      if (!m.egress) continue;
      std::copy(m.ports, m.ports + 3, ports);
      std::copy(l2->portTrunk, l2->portTrunk + kL2BitmapPorts, trunks);
    }
    for (uint32_t p = 0; p < 96; ++p) {
      // These words count from the least significant bit, unlike the VLAN bitmaps: port 40 is bit
      // 8 of word 1.
      if (!(ports[p / 32] & 1u << p % 32) || (n == np && p == port)) continue;
      if (trunk && p < kL2BitmapPorts && trunks[p] == trunk) continue;
      if (p == NP_L2_CP_PORT)
        out->toCp = true;
      else
        copy_out(card[n], n, uint8_t(p), vlan, frame, length, out);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The tables

L2Locked::L2Locked(const NpDevice* np) : l2_(tables(np)) {
  // EOWNERDEAD means the lock was obtained although its last holder died with it. It must be
  // marked consistent before the unlock, or the mutex becomes unusable for everyone.
  if (pthread_mutex_lock(&l2_->lock) == EOWNERDEAD) pthread_mutex_consistent(&l2_->lock);
}
L2Locked::~L2Locked() { pthread_mutex_unlock(&l2_->lock); }

uint32_t l2_now_ms() {
  using namespace std::chrono;
  // The cut to 32 bits wraps about every 49.7 days, so times may be compared only by unsigned
  // difference.
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Linear probing that ends at the first free slot, so the table must never fill up; the entry
// limit in l2_insert has to stay below `kMacSlots`. The pointer is good only under the lock and
// until the next erase, which may shift entries.
L2Mac* l2_find(L2MacTable& table, uint16_t vlan, const uint8_t* mac) {
  for (uint32_t i = slot_of(vlan, mac);; i = (i + 1) % kMacSlots) {
    L2Mac& e = table.slots[i];
    if (!e.used) return nullptr;
    if (same(e, vlan, mac)) return &e;
  }
}

// An existing entry comes back untouched, even when the table is at its limit; null means a new
// one did not fit. A new entry has only its key set, and the caller fills in the rest.
L2Mac* l2_insert(L2MacTable& table, uint16_t vlan, const uint8_t* mac) {
  uint32_t i = slot_of(vlan, mac);
  for (; table.slots[i].used; i = (i + 1) % kMacSlots)
    if (same(table.slots[i], vlan, mac)) return &table.slots[i];
  if (table.count >= NP_L2_MAC_ENTRIES) return nullptr;
  L2Mac& e = table.slots[i];
  e = {};
  e.used = 1;
  e.vlan = vlan;
  std::memcpy(e.mac, mac, 6);
  ++table.count;
  return &e;
}

// Removes by shifting back the entries of the probe run behind it, so that
// a lookup never needs a marker of a removed entry.
bool l2_erase(L2MacTable& table, uint16_t vlan, const uint8_t* mac) {
  L2Mac* e = l2_find(table, vlan, mac);
  if (!e) return false;
  uint32_t hole = uint32_t(e - table.slots);
  for (uint32_t i = (hole + 1) % kMacSlots; table.slots[i].used; i = (i + 1) % kMacSlots) {
    // Moving an entry ahead of its home would hide it from lookups. With the hole at 5 and an
    // entry at 7, home 6 stays and home 4 moves. The second form of the test covers a run that
    // wraps past the table's end.
    const uint32_t home = slot_of(table.slots[i].vlan, table.slots[i].mac);
    // The entry may fill the hole when its home is not in (hole, i].
    const bool between = hole < i ? home > hole && home <= i : home > hole || home <= i;
    if (between) continue;
    table.slots[hole] = table.slots[i];
    hole = i;
  }
  table.slots[hole] = {};
  --table.count;
  return true;
}

// A null `record` removes the VLAN. `vlan` is not checked here and must be below NP_L2_VLAN_IDS.
// The loop keeps each port's native VLAN the lowest one it is an untagged member of.
void l2_set_vlan(NpL2& l2, uint16_t vlan, const uint8_t* record) {
  L2Vlan& v = l2.vlans[vlan];
  v.present = record != nullptr;
  if (record)
    std::memcpy(v.record, record, NP_L2_VLAN_RECORD_BYTES);
  else
    std::memset(v.record, 0, NP_L2_VLAN_RECORD_BYTES);
  for (uint32_t port = 0; port < kL2BitmapPorts; ++port) {
    uint16_t& native = l2.nativeVlan[port];
    if (untagged_member(v, port)) {
      // Both sides are ids plus one: with VLAN 10 native (11), adding VLAN 5 untagged makes it 6.
      if (native == 0 || vlan + 1 < native) native = uint16_t(vlan + 1);
    } else if (native == vlan + 1) {
      // The departing VLAN was the lowest, so the search for a successor can start just above it.
      native = 0;
      for (uint32_t other = vlan + 1u; other < NP_L2_VLAN_IDS && !native; ++other)
        if (untagged_member(l2.vlans[other], port)) native = uint16_t(other + 1);
    }
  }
}

void l2_set_trunk(NpL2& l2, uint32_t np, uint8_t trunk, const L2Trunk& members) {
  l2.trunks[trunk] = members;
  // Ports of the former member list are released first, so one that left the trunk does not keep
  // its number. Only members on this NP are then entered, though the trunk itself lists those of
  // all NPs.
  for (uint8_t& t : l2.portTrunk)
    if (t == trunk) t = 0;
  for (uint32_t i = 0; i < members.count && i < kTrunkMembers; ++i)
    if (members.memberNp[i] == np && members.memberPort[i] < kL2BitmapPorts)
      l2.portTrunk[members.memberPort[i]] = trunk;
}

// XOR over both MAC addresses, so a given pair of stations always hashes to the same trunk member,
// in either direction.
uint8_t np_l2_trunk_hash(const uint8_t* frame) {
  uint8_t h = 0;
  for (int i = 0; i < 12; ++i) h ^= frame[i];
  return h;
}

bool np_l2_create(NpDevice* np) {
  auto* l2 = static_cast<NpL2*>(ose::arena::alloc_pages(kL2Bytes));
  if (!l2) return false;
  // Only the lock is set up; nothing here writes the tables, whose zero state reads as empty.
  ose::init_robust_lock(&l2->lock);
  state(np)->l2 = ose::toWord32(l2);
  return true;
}

void np_l2_reset(NpDevice* np) {
  L2Locked l2(np);
  // Dropping the pages makes them read as zeros again, which is the empty state of every table.
  // The lock is held across this and released afterwards, so it must lie ahead of `parms`.
  madvise(l2->parms, kL2Bytes - kTablesOffset, MADV_REMOVE);
}

// Takes no lock, since the lock goes away with the pages; nobody else may be using the tables by
// now.
void np_l2_release(NpDevice* np) {
  NpL2* l2 = tables(np);
  madvise(l2, kL2Bytes, MADV_REMOVE);
  ose::arena::free_pages(l2, kL2Bytes);
  state(np)->l2 = 0;
}

NpL2Counts np_l2_counts(const NpDevice* np, uint32_t set) {
  if (set >= NP_L2_COUNTER_SETS) return {};
  L2Locked l2(np);
  const L2Counters& c = l2->counters[set];
  return {c.in, c.out, c.discards};
}

// The temporary lives to the end of the full expression, so the count is read under the lock.
uint32_t np_l2_learned(const NpDevice* np) { return L2Locked(np)->lrn.count; }
uint32_t np_l2_forwarding(const NpDevice* np) { return L2Locked(np)->fwd.count; }

// ---------------------------------------------------------------------------
// Frames

NpL2Switched np_l2_switch(const std::vector<NpDevice*>& card, uint32_t np, uint8_t port, const uint8_t* frame,
                          uint32_t length) {
  // `switched` stays false for a frame this layer does not take: a bad NP, a short frame, a bridge
  // PDU or a port outside the VLAN. Once it is true, an empty result means the frame was dropped.
  NpL2Switched out;
  // A bridge PDU is the control point's on every port, forwarding or not:
  // never switched, it goes up as the port's frame.
  if (np >= card.size() || !card[np] || length < kMacHeader || bridge_group(frame)) return out;
  Decision d;
  uint16_t vlan = 0;
  uint8_t trunk = 0;
  const uint32_t blade = blade_of(card, np);
  {
    L2Locked l2(card[np]);
    const int v = member_vlan(*l2, port, frame, length);
    if (v < 0) return out;
    const uint8_t* record = l2->vlans[v].record;
    // Set before the forwarding test, so a frame on a blocked port is counted as a discard and
    // still reported as handled.
    out.switched = true;
    vlan = uint16_t(v);
    if (!port_bit(record, kForwarding, port)) {
      count(*l2, record, port, &L2Counters::discards);
      return out;
    }
    count(*l2, record, port, &L2Counters::in);
    trunk = trunk_of(*l2, port);
    if (port_bit(record, kLearning, port) && !record[kNoLearn]) learn(*l2, blade, port, vlan, frame + 6, &out);
    d = decide(*l2, record, frame, vlan);
  }
  // A frame is not sent back where it came from; on a trunk, any member is the same place. This
  // matters only for a single target, as flood does its own exclusion. A target blade that is not
  // on the card drops the frame as well.
  const bool back = d.trunk ? d.trunk == trunk : d.np == blade && d.port == port;
  if (d.toCp) {
    out.toCp = true;
  } else if (d.flood) {
    flood(card, np, port, trunk, d.mid, vlan, frame, length, &out);
  } else if (const int to = card_np_of(card, d.np); !d.drop && !back && to >= 0) {
    copy_out(card[to], uint32_t(to), d.port, vlan, frame, length, &out);
  }
  return out;
}

int np_l2_member_vlan(const NpDevice* np, uint8_t port, const uint8_t* frame, uint32_t length) {
  return length < kMacHeader ? -1 : member_vlan(*L2Locked(np), port, frame, length);
}

bool np_l2_tags(const NpDevice* np, uint8_t port, uint16_t vlan) {
  if (vlan >= NP_L2_VLAN_IDS) return false;
  L2Locked l2(np);
  const L2Vlan& v = l2->vlans[vlan];
  return v.present && port_bit(v.record, kMember, port) && !port_bit(v.record, kUntagged, port);
}

void np_l2_set_age_ms(NpDevice* np, uint32_t ms) { L2Locked(np)->ageMs = ms; }

std::vector<NpL2Message> np_l2_age(NpDevice* np) { return np_l2_age_at(np, l2_now_ms()); }

// Removes the expired entries and returns one message for each, or none if aging indications are
// off.
std::vector<NpL2Message> np_l2_age_at(NpDevice* np, uint32_t nowMs) {
  std::vector<NpL2Message> aged;
  L2Locked l2(np);
  const uint32_t ageMs = l2->ageMs ? l2->ageMs : NP_L2_DEFAULT_AGE_MS;
  for (const L2Mac& e : l2->lrn.slots) {
    // The unsigned difference holds across the clock's wrap: seen at 0xFFFFFF00 and now 0x100
    // gives 512 ms.
    if (!e.used || e.flags & kMacStatic || nowMs - e.seenMs < ageMs) continue;
    NpL2Message m{NP_L2_AGED,          {},           e.vlan,
                  uint8_t(e.targetNp), e.targetPort, e.flags & kMacTrunk ? e.trunk : uint8_t(0)};
    std::memcpy(m.mac, e.mac, 6);
    aged.push_back(m);
  }
  // Erased only after the scan, because l2_erase shifts entries and would make the loop above skip
  // some.
  for (const NpL2Message& m : aged) l2_erase(l2->lrn, m.vlan, m.mac);
  if (!indications(*l2, 2)) aged.clear();
  return aged;
}

// ---------------------------------------------------------------------------
// Messages

std::vector<uint8_t> np_l2_message_record(const NpL2Message& m, uint32_t interfaceContext) {
  // np_l2_message_of reads these same offsets back, so the two must change together. Bytes not set
  // here stay zero.
  std::vector<uint8_t> r(NP_L2_MESSAGE_BYTES, 0);
  ose::put32(r.data(), 0, m.type);
  std::memcpy(r.data() + 4, m.mac, 6);
  ose::put32(r.data(), 16, interfaceContext);
  ose::put16(r.data(), 20, m.vlan);
  r[22] = m.trunk ? NP_L2_FROM_TRUNK : 0;
  r[23] = m.np;
  // One byte serves for both, and the flag in byte 22 tells which. A message from a trunk
  // therefore loses its port, and the reader returns port 0.
  r[24] = m.trunk ? m.trunk : m.port;
  return r;
}

std::vector<uint8_t> np_l2_message_frame(const NpL2Message& m) {
  // Both addresses are left zero. The component byte opens a four-byte header at offset 14, and
  // the record follows at 18.
  std::vector<uint8_t> f(kMacHeader + kMessageBody, 0);
  ose::put16(f.data(), 12, kControlEthertype);
  f[kMacHeader] = kAmsComponent;
  const std::vector<uint8_t> record = np_l2_message_record(m, 0);
  f.insert(f.end(), record.begin(), record.end());
  return f;
}

bool np_l2_message_of(const uint8_t* frame, uint32_t length, NpL2Message* m) {
  // Longer frames are accepted, so trailing padding does no harm. `*m` is written only once the
  // checks have passed.
  if (length < kMacHeader + kMessageBody + NP_L2_MESSAGE_BYTES || ose::get16(frame, 12) != kControlEthertype ||
      frame[kMacHeader] != kAmsComponent)
    return false;
  const uint8_t* r = frame + kMacHeader + kMessageBody;
  m->type = ose::get32(r, 0);
  std::memcpy(m->mac, r + 4, 6);
  m->vlan = ose::get16(r, 20);
  m->np = r[23];
  m->trunk = r[22] & NP_L2_FROM_TRUNK ? r[24] : 0;
  m->port = m->trunk ? 0 : r[24];
  return true;
}

}  // namespace hw::np4gs3
