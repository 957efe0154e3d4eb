// The VLAN kinds: qvlan records, LAG membership, frames, the VLAN
// interface and its counter queries.

#include "hal/agent/utils/np4gsx/aso_vms_objects.h"

#include <cstring>
#include <new>

#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_eth_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_l2am_np.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/utils/np4gsx/aso_ims_objects.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

// Programs VLAN membership and VLAN interfaces into the NPs, sends frames on a VLAN's behalf and
// gathers interface counters. A VLAN object keeps port bitmaps for each NP, which asoAdd writes as
// one record per NP; a LAG change edits those bitmaps and then adds the VLAN again. The table also
// indexes its VLANs by id and by flood mid, so these values must be changed through the table's
// setters. Counter queries may share one reply, which holds the number still running, and the last
// to finish answers it.
#define VLAN_TRACE(level, ...) HALTRACE(HAL_COMP_SM_VLAN, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

using Vlan = SvcMod_ASO_Vlan_Object;

bool succeeded(uint32_t rc, const char* failedText) {
  if (rc == npdd::NP_RC_SUCCESS) return true;
  VLAN_TRACE(HAL_LVL_ERR, failedText, rc, asoRcToText(rc));
  return false;
}

// The request header of NP i alone.
npdd::np_req_header_s np_header(const SvcMod_ASO_Object& o, uint32_t np) {
  // Addresses a single NP by number, where asoRequestHeader takes a mask; needed because the VLAN
  // records differ from NP to NP.
  return npdd::np_req_header(o.table->userHandle, o.correlator, npdd::NP_DEST_ONE_NP, uint16_t(np));
}

void copy_bytes(uint8_t* to, const uint8_t* from, uint32_t n) { std::memcpy(to, from, n); }

}  // namespace

// ---------------------------------------------------------------------------
// VLANs

void Vlan::setBit(uint8_t* bitmap, uint32_t bit, uint8_t on) {
  // Bit 0 is the top bit of byte 0: bit 10 lies in byte 1 under the mask 0x20.
  const auto mask = uint8_t(0x80 >> (bit % 8));
  if (on)
    bitmap[bit / 8] |= mask;
  else
    bitmap[bit / 8] &= uint8_t(~mask);
}

uint8_t Vlan::getBit(const uint8_t* bitmap, uint32_t bit) { return (bitmap[bit / 8] & 0x80 >> (bit % 8)) ? 1 : 0; }

// Four ports share a byte, two bits each, with the lowest port on top. Port 5 lies in byte 1 at
// shift 4, so value 2 sets 0x20 there and leaves the other three ports alone.
void Vlan::setGroupFilter(uint16_t tb, uint32_t tp, uint8_t value) {
  const uint32_t shift = 6 - 2 * (tp % 4);
  uint8_t& byte = groupFilters[tb][tp / 4];
  byte = uint8_t((byte & ~(3u << shift)) | (value & 3u) << shift);
}

// Writes the whole state, so it serves for changes as well as for a first add. It stops at the
// first NP that fails; the NPs before it keep the new record.
bool Vlan::asoAdd(np_mask_t npMask) {
  for (uint32_t np = 0; np < kNps; ++np) {
    if (!(npMask & np_bit(uint16_t(np)))) continue;
    const uint8_t *m = member[np], *l = learning[np], *f = forwarding[np];
    VLAN_TRACE(HAL_LVL_DEBUG,
               "asoAdd vlan: %u, np: %u members: %02x %02x %02x %02x %02x %02x, lrn set: %02x %02x %02x %02x %02x "
               "%02x, fwd set: %02x %02x %02x %02x %02x %02x",
               vlanId_, np, m[0], m[1], m[2], m[3], m[4], m[5], l[0], l[1], l[2], l[3], l[4], l[5], f[0], f[1], f[2],
               f[3], f[4], f[5]);
    // Rebuilt and zeroed for each NP, so bytes not set below are 0 and nothing carries over from
    // the NP before.
    uint8_t record[kQvlanBytes] = {};
    ose::put8(record, 0, firstQvlanByte);
    ose::put16(record, 2, uint16_t(vlanId_));
    // The four port bitmaps start 6 bytes apart, at 4, 10, 16 and 22, so kPortBitmapBytes may not
    // exceed 6 without moving the fields behind them.
    copy_bytes(record + 4, member[np], kPortBitmapBytes);
    copy_bytes(record + 10, learning[np], kPortBitmapBytes);
    copy_bytes(record + 16, forwarding[np], kPortBitmapBytes);
    copy_bytes(record + 22, untagged[np], kPortBitmapBytes);
    copy_bytes(record + 28, groupFilters[np], kGroupFilterBytes);
    ose::put32(record, 40, floodMid_);
    ose::put32(record, 44, cpFloodMid_);
    ose::put8(record, 48, 1);
    // The flag at byte 51 and the base at 52 go together: without a base both stay 0.
    if (counterBase != kNoCounterBase) {
      ose::put8(record, 51, 1);
      ose::put32(record, 52, counterBase);
    }
    ose::put8(record, 56, learningDisabled);
    if (!succeeded(npdd::np_vms_add_qvlan(np_header(*this, np), 1, record), "np_vms_add_qvlan rc: 0x%0X (%s)"))
      return false;
  }
  return true;
}

bool Vlan::asoRemove(np_mask_t npMask) {
  for (uint32_t np = 0; np < kNps; ++np) {
    if (!(npMask & np_bit(uint16_t(np)))) continue;
    VLAN_TRACE(HAL_LVL_DEBUG, "vlan asoRm vlan: %u, np: %u", vlanId_, np);
    // A delete needs only the fields that identify the VLAN, the first byte and the id, and both
    // must match those used in the add.
    uint8_t record[kQvlanDeleteBytes] = {};
    ose::put8(record, 0, firstQvlanByte);
    ose::put16(record, 2, uint16_t(vlanId_));
    if (!succeeded(npdd::np_vms_delete_qvlan(np_header(*this, np), 1, record), "np_vms_delete_qvlan rc: 0x%0X (%s)"))
      return false;
  }
  return true;
}

// Copies the bitmaps of all NPs in one piece each. The size of the reply is not checked, so the
// caller must provide room for the full query layout.
void Vlan::vlanQuery(uint8_t* reply) const {
  using Q = hal_vlan_query_s;
  ose::put32(reply, Q::kVlanId, vlanId_);
  ose::put8(reply, Q::kLearningDisabled, learningDisabled);
  ose::put8(reply, Q::kFirstQvlanByte, firstQvlanByte);
  copy_bytes(reply + Q::kMember, &member[0][0], sizeof member);
  copy_bytes(reply + Q::kLearning, &learning[0][0], sizeof learning);
  copy_bytes(reply + Q::kForwarding, &forwarding[0][0], sizeof forwarding);
  copy_bytes(reply + Q::kUntagged, &untagged[0][0], sizeof untagged);
  copy_bytes(reply + Q::kGroupFilters, &groupFilters[0][0], sizeof groupFilters);
  copy_bytes(reply + Q::kLagMember, lagMember, kLagBitmapBytes);
  copy_bytes(reply + Q::kLagLearning, lagLearning, kLagBitmapBytes);
  copy_bytes(reply + Q::kLagForwarding, lagForwarding, kLagBitmapBytes);
  copy_bytes(reply + Q::kLagUntagged, lagUntagged, kLagBitmapBytes);
}

// Builds an Ethernet frame from the request's link header and payload, with or without a VLAN tag
// as the port demands, and sends it. Failures are traced and drop the frame; the caller gets no
// result and still has the packet signal.
void Vlan::sendVlanPktInRbuf(ose::SIGNAL* packet, const IfIndexTableEntry& port, uint8_t frameType) const {
  using P = hal_vlan_packet_s;
  constexpr uint32_t kMacs = 12, kTag = 4, kTagType = 0x8100, kMaxLength = 1500;
  const uint64_t size = ose::sigsize(&packet);
  if (size < P::kData) {
    VLAN_TRACE(HAL_LVL_ERR, "packet send: request of %u bytes", uint32_t(size));
    return;
  }
  const uint32_t linkLength = ose::get8(packet, P::kLinkLength);
  // 14 bytes are two MAC addresses and a type; 22 leave room for two tags.
  if (linkLength < 14 || linkLength > 22) {
    VLAN_TRACE(HAL_LVL_ERR, "invalid l2HdrLen: %u", linkLength);
    return;
  }
  // The link header and the payload must lie inside the request.
  const uint64_t dataBytes = size - P::kData;
  // These come from the request, so they are tested against its real size before any pointer is
  // formed from them. The first two are single bytes, so their sum with the length cannot
  // overflow.
  const uint32_t linkOffset = ose::get8(packet, P::kLinkOffset);
  const uint32_t start = ose::get8(packet, P::kPayloadStart), end = ose::get32(packet, P::kPayloadEnd);
  if (linkOffset + linkLength > dataBytes || start > end || end > dataBytes) {
    VLAN_TRACE(HAL_LVL_ERR, "packet send: link header %u+%u or payload %u-%u outside the %u data bytes", linkOffset,
               linkLength, start, end, uint32_t(dataBytes));
    return;
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(packet) + P::kData;
  const uint8_t* header = data + linkOffset;
  // A tag needs its 4 bytes and the type behind them inside the header.
  const bool tagged =
      linkLength >= kMacs + kTag + 2 && ose::get16(header, 12) == kTagType && ose::get16(header, 16) > kMaxLength;
  // The port's untagged flag decides the form on the wire. A tag is removed only if there is one
  // and added only if there is none, so at most one of the two flags below is true.
  const bool untaggedPort = getUntagged(port.targetBlade, port.targetPort) != 0;
  const bool removeTag = untaggedPort && tagged, addTag = !untaggedPort && !tagged;

  // A 14-byte header with 100 bytes of payload gives 114, or 118 once a tag is added; an 18-byte
  // tagged header gives 118, or 114 with the tag removed.
  uint32_t length = linkLength + (end - start);
  if (addTag) length += kTag;
  if (removeTag) length -= kTag;
  if (length < kMinFrameBytes) length = kMinFrameBytes;
  uint8_t* rbuf = np_ss_get_Rbuf(length);
  uint8_t* frame = rbuf ? npdd::np_rbuf_payload(rbuf) : nullptr;
  if (!frame) {
    VLAN_TRACE(HAL_LVL_ERR, "Could not get Rbuf");
    return;
  }
  copy_bytes(frame, header, kMacs);
  // at counts in the new frame and from in the old header; a tag moves one of them by 4. Removing
  // sets from to 16, so the old tag is skipped; adding sets at to 16, behind the new tag.
  uint32_t at = kMacs, from = kMacs;
  if (removeTag) {
    VLAN_TRACE(HAL_LVL_DEBUG, "handlePacketSendSig Removed VLAN tag: 0x%08X", ose::get32(header, kMacs));
    from += kTag;
  } else if (addTag) {
    ose::put16(frame, at, kTagType);
    ose::put16(frame, at + 2, uint16_t(vlanId_));
    VLAN_TRACE(HAL_LVL_DEBUG, "handlePacketSendSig Added VLAN tag: 0x%08X", ose::get32(frame, at));
    at += kTag;
  }
  // Copies what is left of the link header: for an 18-byte header losing its tag, the 2 bytes of
  // the inner type.
  copy_bytes(frame + at, header + from, linkLength - from);
  at += linkLength - from;
  copy_bytes(frame + at, data + start, end - start);
  at += end - start;
  // Short frames are padded with zeros, so old buffer contents do not go out on the wire.
  std::memset(frame + at, 0, length - at);
  ose::put32(rbuf, npdd::np_rbuf::kLength, length);

  uint8_t itf[12] = {};
  ose::put32(itf, 0, port.ifHandle);
  ose::put8(itf, 6, 15);
  ose::put8(itf, 7, ose::get8(packet, P::kPriority));
  ose::put8(itf, 8, frameType);
  const uint32_t rc = npdd::np_ts_sndData_raw_itf(rbuf, itf);
  VLAN_TRACE(rc == npdd::NP_RC_SUCCESS ? HAL_LVL_DEBUG : HAL_LVL_ERR, "np_ts_SndData_raw_itf rc: 0x%0X (%s)", rc,
             asoRcToText(rc));
  // The buffer passes to the driver only when the send succeeds; otherwise it must go back to the
  // pool.
  if (rc != npdd::NP_RC_SUCCESS) np_ss_ret_Rbuf(rbuf);
}

// Runs change on each VLAN that has the trunk as a member and leaves the others alone. The order
// matters: the bitmaps are edited first, add then writes them to the NPs, and l2am hears of the
// change last, if it is set.
template <class Change>
void SvcMod_ASO_Vlan_Object_Table::changeLagVlans(uint8_t trunkId, const Change& change) {
  for (const auto& [key, object] : objects) {
    auto* vlan = static_cast<Vlan*>(object);
    if (!vlan->isLagMember(trunkId)) continue;
    change(*vlan);
    vlan->add(kAllNps);
    if (l2am) l2am->lagMembershipChange(vlan->vlanId(), trunkId);
  }
}

// The port takes on the trunk's own untagged, learning and forwarding flags in each VLAN, so these
// LAG flags must be set before ports join.
void SvcMod_ASO_Vlan_Object_Table::addLagMember(uint8_t trunkId, uint16_t tb, uint32_t tp) {
  changeLagVlans(trunkId, [&](Vlan& vlan) {
    vlan.setMember(tb, tp, 1);
    vlan.setUntagged(tb, tp, vlan.getLagUntagged(trunkId));
    vlan.setLearning(tb, tp, vlan.getLagLearning(trunkId));
    vlan.setForwarding(tb, tp, vlan.getLagForwarding(trunkId));
  });
}

// Clears all four flags of the port; the VLAN's LAG bitmaps stay, so a port that joins later still
// inherits from them.
void SvcMod_ASO_Vlan_Object_Table::removeLagMember(uint8_t trunkId, uint16_t tb, uint32_t tp) {
  changeLagVlans(trunkId, [&](Vlan& vlan) {
    vlan.setMember(tb, tp, 0);
    vlan.setUntagged(tb, tp, 0);
    vlan.setLearning(tb, tp, 0);
    vlan.setForwarding(tb, tp, 0);
  });
}

// A new VLAN is entered under its initial id and flood mid, so that both finds work before a
// setter is called.
SvcMod_ASO_Object* SvcMod_ASO_Vlan_Object_Table::allocateObject(const aso_object_key_t& key) {
  auto* vlan = static_cast<Vlan*>(SvcMod_ASO_Kind_Table::allocateObject(key));
  if (!vlan) return nullptr;
  try {
    enter(byId_, vlan->vlanId_, *vlan);
    enter(byMid_, vlan->floodMid_, *vlan);
  } catch (const std::bad_alloc&) {
    // May run with only some entries made: leave ignores values it does not find, and also clears
    // an empty inner map that a failed insert left behind.
    freeObject(vlan);
    return nullptr;
  }
  return vlan;
}

// The indexes hold plain pointers, so the VLAN has to leave them before its memory is freed. The
// key and the mids are read for this while the object still exists.
void SvcMod_ASO_Vlan_Object_Table::freeObject(SvcMod_ASO_Object* object) {
  const auto& vlan = *static_cast<const Vlan*>(object);
  leave(byId_, vlan.vlanId_, vlan);
  leave(byMid_, vlan.floodMid_, vlan);
  leave(byMid_, vlan.cpFloodMid_, vlan);
  SvcMod_ASO_Kind_Table::freeObject(object);
}

void SvcMod_ASO_Vlan_Object_Table::setVlanId(Vlan& vlan, uint32_t vlanId) {
  // Must come before the assignment, because the old id is what finds the entry; otherwise a stale
  // pointer would stay under it.
  leave(byId_, vlan.vlanId_, vlan);
  vlan.vlanId_ = vlanId;
  enter(byId_, vlanId, vlan);
}

void SvcMod_ASO_Vlan_Object_Table::setFloodMids(Vlan& vlan, uint32_t floodMid, uint32_t cpFloodMid) {
  // Both old mids go before either new one is entered. If the two are equal they share one entry,
  // and the second leave finds nothing to do.
  leave(byMid_, vlan.floodMid_, vlan);
  leave(byMid_, vlan.cpFloodMid_, vlan);
  vlan.floodMid_ = floodMid;
  vlan.cpFloodMid_ = cpFloodMid;
  enter(byMid_, floodMid, vlan);
  enter(byMid_, cpFloodMid, vlan);
}

// Several VLANs may share a value, so each value holds an inner map by object key; entering the
// same VLAN twice changes nothing.
void SvcMod_ASO_Vlan_Object_Table::enter(Index& index, uint32_t value, Vlan& vlan) {
  index[value].emplace(vlan.key, &vlan);
}

void SvcMod_ASO_Vlan_Object_Table::leave(Index& index, uint32_t value, const Vlan& vlan) {
  auto it = index.find(value);
  if (it == index.end()) return;
  it->second.erase(vlan.key);
  // Dropping empty inner maps keeps the rule that first relies on: a value found in the index has
  // at least one VLAN.
  if (it->second.empty()) index.erase(it);
}

// With several VLANs under one value, the one first in the inner map's order is returned; null if
// the value is unknown.
Vlan* SvcMod_ASO_Vlan_Object_Table::first(const Index& index, uint32_t value) {
  auto it = index.find(value);
  return it == index.end() ? nullptr : it->second.begin()->second;
}

SvcMod_ASO_Vlan_Object* SvcMod_ASO_Vlan_Object_Table::findVlanById(uint32_t vlanId) { return first(byId_, vlanId); }

SvcMod_ASO_Vlan_Object* SvcMod_ASO_Vlan_Object_Table::findVlanByMid(uint32_t mid) { return first(byMid_, mid); }

// ---------------------------------------------------------------------------
// VLAN interfaces

bool SvcMod_ASO_VlanIf_Object::createInterface() {
  uint8_t descriptor[8] = {};
  ose::put8(descriptor, 0, 5);
  ose::put16(descriptor, 2, uint16_t(vlanId));
  if (!succeeded(npdd::np_ims_interface_create(descriptor, &interfaceHandle), "np_ims_interface_create rc: 0x%0X (%s)"))
    return false;
  return succeeded(npdd::np_ims_interface_register(interfaceHandle, nullptr, key.first),
                   "np_ims_interface_register rc: 0x%0X (%s)");
}

bool SvcMod_ASO_VlanIf_Object::asoAdd(np_mask_t npMask) {
  // Handle 0 means not created yet, so the first add creates the interface and later ones only
  // configure it again.
  if (interfaceHandle == 0 && !createInterface()) return false;
  constexpr uint32_t kItem = 8, kMtuItem = 12;
  const uint8_t ip = ipEnable == 1 ? 1 : 0;
  // Sized for 8-byte items plus the 4 extra bytes of the one MTU item. Another item below needs
  // kBaseItems raised, as the item lambda checks no bounds.
  uint8_t list[(kBaseItems + kMulticastItems) * kItem + (kMtuItem - kItem)] = {};
  uint32_t at = 0, items = 0;
  // Starts an item with its type and length and returns where its value goes. The length includes
  // the 4-byte head: the first item lies at 0 with its value at 4, and the next starts at 8.
  const auto item = [&](uint16_t type, uint16_t length) {
    ose::put16(list, at, type);
    ose::put16(list, at + 2, length);
    uint8_t* value = list + at + 4;
    at += length;
    ++items;
    return value;
  };
  ose::put8(item(1, kItem), 0, kInterfaceType);
  ose::put8(item(14, kItem), 0, ip);
  ose::put8(item(16, kItem), 0, ip);
  ose::put8(item(26, kItem), 0, ip);
  ose::put8(item(68, kItem), 0, uint8_t(realm));
  ose::put8(item(70, kItem), 0, subscriber);
  asoImsPutMtu(item(13, kMtuItem), uint16_t(mtu));
  ose::put16(item(21, kItem), 0, ingressContext);
  ose::put16(item(56, kItem), 0, uint16_t(vrrpActiveMask));
  ose::put8(item(71, kItem), 0, bridgeMode == 1 ? 1 : 0);
  // The numbered multicast items, from 1 up, are added only with IP enabled; items counts what was
  // really written, so the driver never reads the unused tail.
  for (uint32_t k = 1; ip && k <= kMulticastItems; ++k) {
    uint8_t* value = item(10, kItem);
    ose::put8(value, 0, 1);
    ose::put8(value, 1, uint8_t(k));
  }
  return succeeded(npdd::np_ims_interface_configure(interfaceHandle, items, list, asoRequestHeader(*this, npMask)),
                   "np_ims_interface_configure rc: 0x%0X (%s)");
}

// Deregisters before it deletes and ignores the mask, as the interface goes as a whole. Driver
// failures are only traced, and the result is false in each case.
bool SvcMod_ASO_VlanIf_Object::asoRemove(np_mask_t) {
  if (interfaceHandle != 0) {
    succeeded(npdd::np_ims_interface_deregister(interfaceHandle), "np_ims_interface_deregister rc: 0x%0X (%s)");
    succeeded(npdd::np_ims_interface_delete(interfaceHandle), "np_ims_interface_delete rc: 0x%0X (%s)");
    // Lets a later add create a new interface instead of configuring the deleted one.
    interfaceHandle = 0;
  }
  return false;
}

void SvcMod_ASO_VlanIf_Object::vlanIfQuery(uint8_t* reply) const {
  using Q = hal_vlanIf_query_s;
  ose::put32(reply, Q::kVlanId, vlanId);
  ose::put32(reply, Q::kInterfaceHandle, interfaceHandle);
  ose::put8(reply, Q::kIpEnable, ipEnable);
  ose::put32(reply, Q::kRealm, realm);
  ose::put8(reply, Q::kSubscriber, subscriber);
  ose::put32(reply, Q::kMtu, mtu);
  ose::put16(reply, Q::kIngressContext, ingressContext);
  ose::put8(reply, Q::kEncapsulation, encapsulation);
  ose::put8(reply, Q::kBridgeMode, bridgeMode);
}

// ---------------------------------------------------------------------------
// VLAN interface counters

bool SvcMod_ASO_VlanIfQuery_Object::asoQuery(np_mask_t npMask) {
  return succeeded(npdd::np_vms_query_qvlan_counters(asoRequestHeader(*this, npMask), 1, counterRequest),
                   "np_vms_query_qvlan_counters rc: 0x%0X (%s)");
}

namespace {

// A reply too small for the counters is treated like a missing one, so callers need only a null
// test.
ose::SIGNAL* vlan_reply(const SvcMod_ASO_VlanIfQuery_Object& q) {
  ose::SIGNAL* reply = q.replySig ? q.replySig : q.requestSig;
  return reply && ose::sigsize(&reply) >= SvcMod_ASO_VlanIfQuery_Object::kReplyBytes ? reply : nullptr;
}

void add_counter(ose::SIGNAL* reply, uint32_t offset, uint64_t value) {
  ose::put64(reply, offset, ose::get64(reply, offset) + value);
}

}  // namespace

void SvcMod_ASO_VlanIfQuery_Object::queryResults(uint32_t length, const uint8_t* data) {
  ose::SIGNAL* reply = vlan_reply(*this);
  if (!reply) {
    VLAN_TRACE(HAL_LVL_ERR, "m_respSig is NULL???");
    return;
  }
  // Only the whole records the answer holds.
  for (uint32_t at = 0; at + kCounterRecordBytes <= length; at += kCounterRecordBytes) {
    const uint8_t* record = data + at;
    // Only records with 0 in byte 0 and 1 in byte 11 are counted; others are stepped over.
    if (record[0] != 0 || record[11] != 1) continue;
    // Byte 8 tells the record's form: 0 means four 64-bit counters from byte 12, other values
    // three 32-bit counters. The first 64-bit counter belongs in the reply's last field, at 24,
    // which the short form leaves unchanged.
    if (record[8] == 0) {
      add_counter(reply, kReplyCounters + 24, ose::get64(record, 12));
      add_counter(reply, kReplyCounters, ose::get64(record, 20));
      add_counter(reply, kReplyCounters + 8, ose::get64(record, 28));
      add_counter(reply, kReplyCounters + 16, ose::get64(record, 36));
    } else {
      add_counter(reply, kReplyCounters, ose::get32(record, 16));
      add_counter(reply, kReplyCounters + 8, ose::get32(record, 24));
      add_counter(reply, kReplyCounters + 16, ose::get32(record, 32));
    }
  }
}

// Counts down the queries that share the reply. With three running, the first two to end lower the
// count to 2 and then 1 and remove themselves; the third finds 1 and completes through the base
// class.
void SvcMod_ASO_VlanIfQuery_Object::queryDone(uint8_t completionCode) {
  ose::SIGNAL* reply = vlan_reply(*this);
  const uint32_t queries = reply ? ose::get32(reply, kReplyQueries) : 0;
  // A missing reply or a count of 0 is traced, but the query still ends through the base class
  // below, so it does not linger in the table.
  if (queries == 0) {
    VLAN_TRACE(HAL_LVL_ERR, "something bad has happened to the HalVlanQueryIfSig response");
  } else if (queries >= 2) {
    // Another port's query answers the request: leave its signals to it.
    ose::put32(reply, kReplyQueries, queries - 1);
    // Cleared before the removal, because the signals are still in use by the queries that remain.
    requestSig = replySig = nullptr;
    table->rmObject(key);
    return;
  }
  SvcMod_ASO_Query_Object::queryDone(completionCode);
}

}  // namespace hal
