// The kinds of a link aggregate (LAG), both keyed {LAG ifIndex, 0}: its
// interface object (up to 16 weighted member ports, their hash thresholds,
// the flood port and the IP settings every member carries), which
// configures the trunk in the NPs and keeps the port, VLAN, IP and
// multicast-id modules in step with the membership; and its state object,
// which enables or disables the LAG's interface. Traces go to SM_LAG.
#pragma once

#include <cstdint>

#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

class SvcMod_ETH_NP;
class SvcMod_MID_NP;
class SvcMod_VLAN_NP;
class SvcMod_VIPR_NP;

class SvcMod_ASO_LagInterface_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_LagInterface_Object";
  static constexpr uint32_t kMembers = 16;
  // The driver's trunk descriptor, and the LAG query's records.
  static constexpr uint32_t kDescriptorBytes = 84, kLagInfoBytes = 32, kLagPortInfoBytes = 8;
  static constexpr uint32_t kUnexpectedError = 10;

  // A freed slot keeps its old values.
  struct Member {
    uint8_t valid = 0;
    uint16_t weight = 0;
    uint8_t threshold = 0;
    uint32_t ifIndex = 0;
    uint32_t portHandle = 0;
  };

  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  // Recomputes the thresholds and configures the trunk; with no member,
  // nothing is sent.
  bool asoAdd(np_mask_t npMask) override;

  // One member entry of an add-member or remove-member request (the
  // 8 bytes of hal_lag_if_member_s): 0 done, 1 refused.
  uint32_t addIf(const uint8_t* member);
  uint32_t rmIf(const uint8_t* member);
  uint32_t rmAllIfs();
  // Puts the trunk id and the IP settings on every member (all) or on the
  // member ifIndex.
  uint32_t configIfs(uint8_t all, uint32_t ifIndex);
  // The next member ifIndex above *ifIndex (0); at the end *ifIndex = 0
  // and 10.
  uint32_t getNextLagMember(uint32_t* ifIndex) const;
  // The LAG query's LAG record, member count and one record per member.
  void getLagInfo(uint8_t* info, uint16_t* count, uint8_t* ports) const;
  // The members' cumulative shares of the hash space 0 to 255, by weight.
  void calculateThresholds();

  uint32_t lagIfIndex() const { return key.first; }

  uint32_t interfaceHandle = 0;
  uint8_t trunkId = 0;
  Member members[kMembers];
  uint32_t floodPort = 0;
  // The IP settings, at the values IP disabled resets them to.
  uint8_t ipEnable = 0;
  uint32_t realm = 0;
  uint8_t subscriber = 0;
  uint32_t mtu = 1514;
  uint16_t ingressContext = 0;
  uint8_t encapsulation = 0;
  uint32_t vrrpActiveMask = 0;

 private:
  Member* findMember(uint32_t ifIndex);
  void changeFloodPort(uint32_t newPort);
};

class SvcMod_ASO_LagInterface_Object_Table : public SvcMod_ASO_Kind_Table<SvcMod_ASO_LagInterface_Object> {
 public:
  SvcMod_ASO_LagInterface_Object_Table(SvcMod_ETH_NP* eth, SvcMod_MID_NP* mid, SvcMod_VLAN_NP* vlan,
                                       SvcMod_VIPR_NP* vipr)
      : eth(eth), mid(mid), vlan(vlan), vipr(vipr) {}
  // The first LAG in key order with the trunk id, or null.
  SvcMod_ASO_LagInterface_Object* getLagByTrunkId(uint8_t trunkId);

  SvcMod_ETH_NP* eth;
  SvcMod_MID_NP* mid;
  SvcMod_VLAN_NP* vlan;
  SvcMod_VIPR_NP* vipr;
};

// The LAG interface's administrative state.
class SvcMod_ASO_LagState_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_LagState_Object";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;

  uint8_t enabled = 0;
  uint32_t interfaceHandle = 0;
};

using SvcMod_ASO_LagState_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_LagState_Object>;

}  // namespace hal
