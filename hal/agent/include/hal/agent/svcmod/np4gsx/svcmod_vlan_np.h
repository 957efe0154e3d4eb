// The VLAN service module (VLAN): the part of each agent that owns the
// VLANs of the NPs.
//
// Per VLAN it keeps the VLAN's entry of every NP (its member, learning,
// forwarding, untagged and group-filter settings per port and per LAG),
// its NP interface with the IP settings the IP module gives it, its two
// multicast ids from the MID module (flooding to the members, and to the
// members and the control point) and a block of 40 counter sets (one per
// port 0-39) from a pool of 4094. It answers the VLAN requests of the
// protocol layers (4448 to 4460), tells the address module each member
// port's MAC address, follows the LAG module's membership changes and
// translates between VLAN ids, VLAN ifIndexes and multicast ids for the
// other modules.
//
// The VLAN bitmaps hold 16 NPs of 48 ports: members beyond them are
// refused. Everything runs in the agent process, one event at a time.
// Traces go to SM_VLAN.
#pragma once

#include <cstdint>
#include <functional>

#include "hal/agent/svcmod.h"
#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hal/agent/utils/np4gsx/aso_vms_objects.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

class SvcMod_LAG_NP;
class SvcMod_MID_NP;

class SvcMod_VLAN_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kDispatchEntries = 7;
  static constexpr uint32_t kCounterBlocks = 4094, kCountersPerBlock = 40;
  static constexpr uint16_t kMaxTargetBlade = 15;
  static constexpr uint32_t kMaxTargetPort = 47;

  explicit SvcMod_VLAN_NP(AnvilNP* agent);

  int init() override;
  int cleanup() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }
  void addNp(np_mask_t npMask) override;
  void removeNp(np_mask_t npMask) override;

  // The requests, each taking the signal over.
  bool handleVlanAddReqSig(ose::SIGNAL** sig);
  bool handleVlanRmReqSig(ose::SIGNAL** sig);
  bool handleVlanAddIfReqSig(ose::SIGNAL** sig);
  bool handleVlanSetIfReqSig(ose::SIGNAL** sig);
  bool handleVlanRmIfReqSig(ose::SIGNAL** sig);
  bool handleVlanQueryIfReqSig(ose::SIGNAL** sig);
  bool handleVlanQueryReqSig(ose::SIGNAL** sig);

  // A port joined or left a LAG: every VLAN of the LAG follows.
  void addLagMember(uint32_t lagIfIndex, uint32_t portIfIndex);
  void removeLagMember(uint32_t lagIfIndex, uint32_t portIfIndex);

  // The look-ups of the other modules: 0, or UNEXPECTED_ERROR for what is
  // unknown.
  uint32_t getUntagged(uint32_t vlanIfIndex, uint16_t tb, uint32_t tp, uint8_t* untagged);
  uint32_t getVlanMids(uint32_t vlanIfIndex, uint32_t* mid, uint32_t* midPlusCp);
  uint32_t ifIndexToVlanId(uint32_t vlanIfIndex, uint32_t* vlanId);
  uint32_t vlanIdToIfIndex(uint32_t vlanId, uint32_t* vlanIfIndex);
  uint32_t midToIfIndex(uint32_t mid, uint32_t* vlanIfIndex);
  uint32_t getVlanInterfaceIfIndex(uint32_t vlanId, uint32_t memberIfIndex, uint32_t* vlanSideIfIndex);
  // The VLAN that an untagged frame on port or LAG `memberIfIndex` belongs
  // to, as the NP classifies it: the lowest id of those it is an untagged
  // member of.
  uint32_t getUntaggedVlanId(uint32_t memberIfIndex, uint32_t* vlanId);
  // An IP interface on the VLAN enabled or disabled: 0 or UNEXPECTED_ERROR.
  uint32_t configIP(uint32_t vlanIfIndex, uint8_t enable, uint32_t mtu, uint8_t encapsulation, uint32_t realm,
                    uint8_t subscriber, uint16_t ingressContext, uint32_t vrrpActiveMask);

  // A frame the control point built on a VLAN, in a packet signal that
  // stays the caller's (its MAC header is rewritten for each copy): to the
  // member port behind its destination address, else flooded to every
  // forwarding member port, a LAG only by its flood port. 1.
  uint32_t sendVlanL2Packet(ose::SIGNAL* pdu);

  // The driver's completions. 0.
  uint32_t vms_upcall(const hw::np4gs3::np_upcall_s& upcall);
  uint32_t ims_upcall(const hw::np4gs3::np_upcall_s& upcall);

  // The key of one port's counter query: {counter type << 16 | blade,
  // counter set}, the set being the one the request names and its answer
  // echoes.
  static aso_object_key_t setIfQueryKey(uint8_t counterType, uint16_t tb, uint32_t counterSet);

  uint32_t vmsHandle() const { return vmsHandle_; }
  uint32_t imsHandle() const { return imsHandle_; }

  SvcMod_ASO_Vlan_Object_Table vlanTable;
  SvcMod_ASO_VlanIf_Object_Table vlanIfTable;
  SvcMod_ASO_VlanIfQuery_Object_Table vlanIfQueryTable;
  SvcMod_Index_Pool vlanCounterPool{0};

 private:
  // The answer of a request: status 0, or 1 with return code 0. True: the
  // signal was taken over.
  bool succeeded(ose::SIGNAL** sig);
  bool failed(ose::SIGNAL** sig);
  SvcMod_ASO_Vlan_Object* vlanOf(uint32_t vlanIfIndex);
  // A member port's blade and port within the VLAN bitmaps; false (traced)
  // when the port module lacks it or it lies beyond them.
  bool memberPort(uint32_t portIfIndex, uint16_t* tb, uint32_t* tp);
  bool untaggedMember(const SvcMod_ASO_Vlan_Object& vlan, uint32_t memberIfIndex);
  // The MIDs and the counter block of a VLAN added; false with the failure
  // answered.
  bool allocateMids(ose::SIGNAL** sig, SvcMod_ASO_Vlan_Object& vlan);
  bool addLag(ose::SIGNAL** sig, SvcMod_ASO_Vlan_Object& vlan, uint32_t lagIfIndex, uint8_t untagged,
              uint8_t groupFilter);
  bool addPort(ose::SIGNAL** sig, SvcMod_ASO_Vlan_Object& vlan, uint32_t portIfIndex, uint8_t untagged,
               uint8_t groupFilter);
  bool setLag(ose::SIGNAL** sig, SvcMod_ASO_Vlan_Object& vlan, uint32_t lagIfIndex, uint8_t learn, uint8_t forward);
  bool setPort(ose::SIGNAL** sig, SvcMod_ASO_Vlan_Object& vlan, uint32_t portIfIndex, uint8_t learn, uint8_t forward);
  bool removeLag(ose::SIGNAL** sig, SvcMod_ASO_Vlan_Object& vlan, uint32_t lagIfIndex);
  bool removePort(ose::SIGNAL** sig, SvcMod_ASO_Vlan_Object& vlan, uint32_t portIfIndex);
  // One port's counter query for the request (which the query answers);
  // false (traced) when it cannot start.
  bool startVlanQueryIf(ose::SIGNAL* request, uint32_t portIfIndex, uint8_t counterType, uint32_t counterBase,
                        uint8_t readOption);
  // Applies `op` to each of the VLAN's two MIDs; false when there is no
  // MID module or either fails.
  bool onBothMids(const SvcMod_ASO_Vlan_Object& vlan, const std::function<uint32_t(SvcMod_MID_NP&, uint32_t mid)>& op);
  // Calls `change` with every member port of the LAG; false (answered)
  // when one lies beyond the port module or the bitmaps.
  bool forLagPorts(ose::SIGNAL** sig, uint32_t lagIfIndex, const std::function<void(uint16_t tb, uint32_t tp)>& change);
  // The port's MAC address leaves the VLAN's addresses; false (answered)
  // when the port module lacks the port.
  bool forgetPortMac(ose::SIGNAL** sig, const SvcMod_ASO_Vlan_Object& vlan, uint32_t portIfIndex);
  // The agent's LAG and multicast-id modules (null when it has none).
  SvcMod_LAG_NP* lagModule();
  SvcMod_MID_NP* midModule();
  // A LAG's trunk id through the LAG module; false when it has none.
  bool trunkIdOf(uint32_t lagIfIndex, uint8_t* trunkId);
  // The port MAC address of a port the port module knows; false when it
  // does not.
  bool portMacOf(uint32_t portIfIndex, hal_mac_addr_s* mac);

  // The frames of the control point (svcmod_vlan_np_tx.cpp): the copy to
  // the port behind the destination address, falling back to the flood.
  void sendVlanDest(ose::SIGNAL* pdu, const SvcMod_ASO_Vlan_Object& vlan, uint8_t subscriber);
  void sendVlanAllInterfaces(ose::SIGNAL* pdu, const SvcMod_ASO_Vlan_Object& vlan, uint8_t subscriber);
  // A flood copy leaves by the port: a forwarding member, and its LAG's
  // flood port when it is a LAG's.
  bool floodsThrough(const SvcMod_ASO_Vlan_Object& vlan, uint32_t ifIndex, const IfIndexTableEntry& port);

  uint32_t vmsHandle_ = 0;
  uint32_t imsHandle_ = 0;
};

}  // namespace hal
