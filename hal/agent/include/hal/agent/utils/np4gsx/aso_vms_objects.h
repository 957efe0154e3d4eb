// The VLAN kinds over the driver's VLAN management (VMS), all keyed {VLAN
// interface ifIndex, 0}: a VLAN's per-NP port and LAG flags, kept in each NP
// as a "qvlan" record of its own, with the frames the control point sends
// out of one of its ports; the VLAN's NP interface with its IP settings;
// and one counter query of a VLAN interface on one port. Traces go to
// SM_VLAN.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>

#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

class SvcMod_L2AM_NP;
class SvcMod_ASO_Vlan_Object_Table;
struct IfIndexTableEntry;

// The fields of the packet-send request that a VLAN frame is built from:
// the VLAN's ifIndex, the link header's length and offset in the data, the
// payload's start and end offsets, the priority byte (the realm) and the
// data.
struct hal_vlan_packet_s {
  static constexpr uint32_t kVlanIfIndex = 8, kPriority = 24, kLinkLength = 26, kLinkOffset = 27, kPayloadStart = 36,
                            kPayloadEnd = 48, kData = 52;
};

// The VLAN query's reply record.
struct hal_vlan_query_s {
  static constexpr uint32_t kVlanId = 0, kLearningDisabled = 4, kFirstQvlanByte = 5, kMember = 6, kLearning = 102,
                            kForwarding = 198, kUntagged = 294, kGroupFilters = 390, kLagMember = 582,
                            kLagLearning = 614, kLagForwarding = 646, kLagUntagged = 678, kSize = 710;
};

// The VLAN interface query's reply record.
struct hal_vlanIf_query_s {
  static constexpr uint32_t kVlanId = 0, kInterfaceHandle = 4, kIpEnable = 8, kRealm = 12, kSubscriber = 16, kMtu = 20,
                            kIngressContext = 24, kEncapsulation = 26, kBridgeMode = 27, kSize = 28;
};

class SvcMod_ASO_Vlan_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_Vlan_Object";
  static constexpr uint32_t kNps = 16, kPortBitmapBytes = 6, kGroupFilterBytes = 12, kLagBitmapBytes = 32;
  static constexpr uint32_t kQvlanBytes = 60, kQvlanDeleteBytes = 4;
  static constexpr uint32_t kNoCounterBase = 0xFFFFFFFF, kNoVlanId = 4095;
  static constexpr uint32_t kMinFrameBytes = 60;

  using PortBitmap = uint8_t[kPortBitmapBytes];
  using LagBitmap = uint8_t[kLagBitmapBytes];

  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  // One qvlan record per NP of the mask, all with the object's correlator.
  bool asoAdd(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

  // The flags of port tp (below 48) of NP tb (below 16).
  void setMember(uint16_t tb, uint32_t tp, uint8_t on) { setBit(member[tb], tp, on); }
  uint8_t isMember(uint16_t tb, uint32_t tp) const { return getBit(member[tb], tp); }
  void setForwarding(uint16_t tb, uint32_t tp, uint8_t on) { setBit(forwarding[tb], tp, on); }
  uint8_t getForwarding(uint16_t tb, uint32_t tp) const { return getBit(forwarding[tb], tp); }
  void setLearning(uint16_t tb, uint32_t tp, uint8_t on) { setBit(learning[tb], tp, on); }
  uint8_t getLearning(uint16_t tb, uint32_t tp) const { return getBit(learning[tb], tp); }
  void setUntagged(uint16_t tb, uint32_t tp, uint8_t on) { setBit(untagged[tb], tp, on); }
  uint8_t getUntagged(uint16_t tb, uint32_t tp) const { return getBit(untagged[tb], tp); }
  // The port's 2-bit group filter.
  void setGroupFilter(uint16_t tb, uint32_t tp, uint8_t value);

  // The flags of a LAG, by trunk id.
  void setLagMember(uint8_t trunkId, uint8_t on) { setBit(lagMember, trunkId, on); }
  uint8_t isLagMember(uint8_t trunkId) const { return getBit(lagMember, trunkId); }
  void setLagForwarding(uint8_t trunkId, uint8_t on) { setBit(lagForwarding, trunkId, on); }
  uint8_t getLagForwarding(uint8_t trunkId) const { return getBit(lagForwarding, trunkId); }
  void setLagLearning(uint8_t trunkId, uint8_t on) { setBit(lagLearning, trunkId, on); }
  uint8_t getLagLearning(uint8_t trunkId) const { return getBit(lagLearning, trunkId); }
  void setLagUntagged(uint8_t trunkId, uint8_t on) { setBit(lagUntagged, trunkId, on); }
  uint8_t getLagUntagged(uint8_t trunkId) const { return getBit(lagUntagged, trunkId); }

  // Fills a hal_vlan_query_s record.
  void vlanQuery(uint8_t* reply) const;
  // Sends the packet-send request's frame out of the port, tagged or not
  // as the port is in this VLAN. Nothing is sent for a link header or
  // payload that does not lie inside the request.
  void sendVlanPktInRbuf(ose::SIGNAL* packet, const IfIndexTableEntry& port, uint8_t frameType) const;

  // The VLAN id and its two flood MIDs (0: none yet) are set through the
  // table, which finds VLANs by them.
  uint32_t vlanId() const { return vlanId_; }
  uint32_t floodMid() const { return floodMid_; }
  uint32_t cpFloodMid() const { return cpFloodMid_; }

  uint32_t counterBase = kNoCounterBase;
  std::map<uint32_t, uint32_t> interfaceMap;  // the VLAN module's
  uint8_t learningDisabled = 0;
  uint8_t firstQvlanByte = 0;
  PortBitmap member[kNps] = {};
  PortBitmap learning[kNps] = {};
  PortBitmap forwarding[kNps] = {};
  PortBitmap untagged[kNps] = {};
  uint8_t groupFilters[kNps][kGroupFilterBytes] = {};
  LagBitmap lagMember = {};
  LagBitmap lagLearning = {};
  LagBitmap lagForwarding = {};
  LagBitmap lagUntagged = {};

 private:
  friend class SvcMod_ASO_Vlan_Object_Table;
  static void setBit(uint8_t* bitmap, uint32_t bit, uint8_t on);
  static uint8_t getBit(const uint8_t* bitmap, uint32_t bit);

  uint32_t vlanId_ = kNoVlanId;
  uint32_t floodMid_ = 0;
  uint32_t cpFloodMid_ = 0;
};

// The VLANs, found also by id and by flood MID through indexes that every
// insertion, change of id or MIDs, and removal keeps true.
class SvcMod_ASO_Vlan_Object_Table : public SvcMod_ASO_Kind_Table<SvcMod_ASO_Vlan_Object> {
 public:
  // A new VLAN enters the indexes with its unset id and MIDs, and leaves
  // them when freed.
  SvcMod_ASO_Object* allocateObject(const aso_object_key_t& key) override;
  void freeObject(SvcMod_ASO_Object* object) override;
  void setVlanId(SvcMod_ASO_Vlan_Object& vlan, uint32_t vlanId);
  void setFloodMids(SvcMod_ASO_Vlan_Object& vlan, uint32_t floodMid, uint32_t cpFloodMid);

  // Port (tb, tp) joins or leaves every VLAN the trunk is a member of, with
  // the LAG's flags; each VLAN is re-added and the address module told.
  void addLagMember(uint8_t trunkId, uint16_t tb, uint32_t tp);
  void removeLagMember(uint8_t trunkId, uint16_t tb, uint32_t tp);
  // The first VLAN in key order with the id, or with the MID as one of its
  // flood MIDs; null when none.
  SvcMod_ASO_Vlan_Object* findVlanById(uint32_t vlanId);
  SvcMod_ASO_Vlan_Object* findVlanByMid(uint32_t mid);

  SvcMod_L2AM_NP* l2am = nullptr;  // set by the VLAN module, not owned

 private:
  // The VLANs holding one value, in key order: the first one answers.
  using Vlans = std::map<aso_object_key_t, SvcMod_ASO_Vlan_Object*, ltkey>;
  using Index = std::unordered_map<uint32_t, Vlans>;

  template <class Change>
  void changeLagVlans(uint8_t trunkId, const Change& change);
  static void enter(Index& index, uint32_t value, SvcMod_ASO_Vlan_Object& vlan);
  static void leave(Index& index, uint32_t value, const SvcMod_ASO_Vlan_Object& vlan);
  static SvcMod_ASO_Vlan_Object* first(const Index& index, uint32_t value);

  Index byId_, byMid_;
};

// The VLAN's NP interface: created on the first add, deleted on removal.
class SvcMod_ASO_VlanIf_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_VlanIf_Object";
  static constexpr uint8_t kInterfaceType = 6;
  static constexpr uint32_t kBaseItems = 10, kMulticastItems = 20;

  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  // Always false: the object leaves its table at once.
  bool asoRemove(np_mask_t npMask) override;
  // Fills a hal_vlanIf_query_s record.
  void vlanIfQuery(uint8_t* reply) const;

  uint32_t vlanId = SvcMod_ASO_Vlan_Object::kNoVlanId;
  uint32_t interfaceHandle = 0;
  uint8_t ipEnable = 0;
  uint32_t realm = 0;
  uint8_t subscriber = 0;
  uint32_t mtu = 1518;
  uint16_t ingressContext = 0;
  uint8_t encapsulation = 0;
  uint32_t vrrpActiveMask = 0;
  uint8_t bridgeMode = 0;

 private:
  bool createInterface();
};

using SvcMod_ASO_VlanIf_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_VlanIf_Object>;

// One port's counters of a VLAN interface, added into the HAL reply. The
// reply word at kReplyQueries counts the port queries still to answer one
// request: only the last one answers it.
class SvcMod_ASO_VlanIfQuery_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_VlanIfQuery_Object";
  static constexpr uint32_t kCounterRequestBytes = 18, kCounterRecordBytes = 44;
  static constexpr uint32_t kReplyCounters = 40, kReplyQueries = 72, kReplyBytes = 76;

  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  bool asoQuery(np_mask_t npMask) override;
  void queryResults(uint32_t length, const uint8_t* data) override;
  void queryDone(uint8_t completionCode) override;

  // Filled by the VLAN module, passed to the driver unchanged.
  uint8_t counterRequest[kCounterRequestBytes] = {};
};

using SvcMod_ASO_VlanIfQuery_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_VlanIfQuery_Object>;

}  // namespace hal
