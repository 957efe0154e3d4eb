// The link-aggregation service module (LAG): the part of each agent that
// keeps the link aggregates (trunks) the protocol layer defines under its
// own ifIndex. A LAG gets a trunk id (1 to 254) and an NP interface of kind
// trunk; its members, their weights and hash thresholds are installed as
// the trunk on every NP, and the port, VLAN, IP routing and multicast-id
// modules are kept in step with the membership (the LAG objects do that).
// Clients reach it through seven requests (4672 to 4684); the other modules
// ask it for a LAG's handle, members, flood port, trunk id and ifIndex.
//
// Everything runs in the agent process, one event at a time. Traces go to
// SM_LAG.
#pragma once

#include <cstdint>
#include <memory>

#include "hal/agent/svcmod.h"
#include "hal/agent/utils/np4gsx/aso_lag_objects.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

class SvcMod_LAG_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kDispatchEntries = 7;
  // Trunk ids 1 to 254: 0 is none, 255 the NPs' own.
  static constexpr uint32_t kFirstTrunkId = 1, kTrunkIds = 254;

  // Built after the modules it works with are given their places: it asks
  // the agent for the ETH, MID, VLAN and VIPR modules; without one of them
  // it has no interface table and refuses every LAG.
  explicit SvcMod_LAG_NP(AnvilNP* agent);

  int init() override;
  int cleanup() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }
  void addNp(np_mask_t npMask) override;
  void removeNp(np_mask_t npMask) override;

  // The requests, each taking the signal over.
  bool handleLagAddSig(ose::SIGNAL** sig);
  bool handleLagRmSig(ose::SIGNAL** sig);
  bool handleLagEnableSig(ose::SIGNAL** sig) { return setEnabled(sig, 1); }
  bool handleLagDisableSig(ose::SIGNAL** sig) { return setEnabled(sig, 0); }
  bool handleLagAddIfSig(ose::SIGNAL** sig) { return changeMembers(sig, true); }
  bool handleLagRmIfSig(ose::SIGNAL** sig) { return changeMembers(sig, false); }
  bool handleLagQuerySig(ose::SIGNAL** sig);

  // The look-ups of the other modules: 0, or UNEXPECTED_ERROR for a LAG not
  // there, one without a flood port, and after the last member (*member 0;
  // 0 asks for the first).
  uint32_t ifIndexToIfHandle(uint32_t lagIfIndex, uint32_t* handle);
  uint32_t getNextLagMember(uint32_t lagIfIndex, uint32_t* member);
  uint32_t getLagFloodPort(uint32_t lagIfIndex, uint32_t* floodPort);
  uint32_t getLagTrunkId(uint32_t lagIfIndex, uint8_t* trunkId);
  uint32_t getLagIfIndex(uint8_t trunkId, uint32_t* lagIfIndex);
  // The LAG's IP settings (enable 0 resets them), pushed to every member
  // with the trunk id. 0, or UNEXPECTED_ERROR for a LAG not there.
  uint32_t configIP(uint32_t lagIfIndex, uint8_t enable, uint32_t mtu, uint8_t encapsulation, uint32_t realm,
                    uint8_t subscriber, uint16_t ingressContext, uint32_t vrrpActiveMask);

  // The driver's completions of the trunk and state objects' requests. 0.
  uint32_t ims_upcall(const hw::np4gs3::np_upcall_s& upcall);

  // Null when a module it works with was missing at construction.
  std::unique_ptr<SvcMod_ASO_LagInterface_Object_Table> interfaces;
  SvcMod_ASO_LagState_Object_Table states;
  SvcMod_Index_Pool trunkIds{kFirstTrunkId};
  uint32_t imsHandle = 0;  // of the IMS upcall registration

 private:
  // The LAG of the key {ifIndex, 0}, or null (the miss not traced).
  SvcMod_ASO_LagInterface_Object* lagOf(uint32_t lagIfIndex);
  SvcMod_ASO_LagState_Object* stateOf(uint32_t lagIfIndex);
  // Answers the request: status 0, or status 1 with return code 0.
  bool answer(ose::SIGNAL** sig, bool ok);
  bool setEnabled(ose::SIGNAL** sig, uint8_t enabled);
  bool changeMembers(ose::SIGNAL** sig, bool add);
  // The trunk interface of a new LAG, created and registered; on failure
  // the interface and the trunk id are given back. True when it stands.
  bool createTrunkInterface(SvcMod_ASO_LagInterface_Object* lag, SvcMod_ASO_LagState_Object* state);
  void deleteTrunkInterface(SvcMod_ASO_LagInterface_Object* lag);
};

}  // namespace hal
