// The multicast-id service module (MID): the part of each agent that hands
// out the NPs' multicast ids (the driver's labels) and keeps, for every
// MID, its ingress entry on every NP (which NPs hold members) and its
// egress entry per NP (which ports of that NP are members).
//
// Members come by ifIndex: an Ethernet port directly, a LAG through its
// flood port (moved when the LAG's flood port changes), the control point's
// port of the own NP. Clients reach it through four requests (4800 to
// 4806); the VLAN module and the LAG objects call its operations directly.
// A freed MID goes back to the driver's labels once every NP has confirmed
// the deletion of its entries, so that it is never handed out while an NP
// still holds it.
//
// Everything runs in the agent process, one event at a time. Traces go to
// SM_MID.
#pragma once

#include <cstdint>
#include <set>

#include "hal/agent/svcmod.h"
#include "hal/agent/utils/np4gsx/aso_mid_objects.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

class SvcMod_MID_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kDispatchEntries = 4, kEgressTables = 16;
  // The egress tables and their port maps: blades and ports beyond them
  // are refused.
  static constexpr uint16_t kMaxTargetBlade = kEgressTables - 1;
  static constexpr uint32_t kMaxTargetPort = 95;

  explicit SvcMod_MID_NP(AnvilNP* agent);

  int init() override;
  int cleanup() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }
  // The ingress table with the whole mask, egress table n with NP n's bit.
  void addNp(np_mask_t npMask) override;
  void removeNp(np_mask_t npMask) override;

  // The requests, each taking the signal over.
  bool handleMidAllocReqSig(ose::SIGNAL** sig);
  bool handleMidFreeReqSig(ose::SIGNAL** sig);
  bool handleMidAddPortReqSig(ose::SIGNAL** sig);
  bool handleMidRmPortReqSig(ose::SIGNAL** sig);

  // The operations: 0, or UNEXPECTED_ERROR (traced).
  uint32_t midAlloc(uint32_t* mid);
  uint32_t midFree(uint32_t mid);
  // By the ifIndex's type: an Ethernet port, or a LAG (its bit in the
  // ingress entry, and its flood port when it has one).
  uint32_t midAddPort(uint32_t mid, uint32_t ifIndex) { return changePort(mid, ifIndex, true); }
  uint32_t midRmPort(uint32_t mid, uint32_t ifIndex) { return changePort(mid, ifIndex, false); }
  uint32_t midAddEthPort(uint32_t mid, uint32_t ifIndex) { return changeEthPort(mid, ifIndex, true); }
  uint32_t midRmEthPort(uint32_t mid, uint32_t ifIndex) { return changeEthPort(mid, ifIndex, false); }
  // The own NP's control-point port.
  uint32_t midAddCpPort(uint32_t mid);
  uint32_t midRmCpPort(uint32_t mid);
  uint32_t midAddTbTp(uint32_t mid, uint16_t tb, uint32_t tp);
  uint32_t midRmTbTp(uint32_t mid, uint16_t tb, uint32_t tp);
  // The LAG's flood port moved (either may be 0, none): every MID holding
  // the LAG follows it. 0.
  uint32_t newLagFloodPort(uint32_t lagIfIndex, uint32_t oldPort, uint32_t newPort);

  // The driver's completions of the entries' requests. 0.
  uint32_t mid_upcall(const hw::np4gs3::np_upcall_s& upcall);

  SvcMod_ASO_IngMid_Object_Table ingress;
  SvcMod_ASO_EgMid_Object_Table egress[kEgressTables];
  uint32_t userHandle = 0;  // of the MID upcall registration
  // Freed MIDs whose entries some NP still holds.
  const std::set<uint32_t>& freedMids() const { return freed_; }

 private:
  // Answers the request: status 0 for rc 0, else status 1 with return
  // code 0 after tracing `failedText` (when given).
  bool answer(ose::SIGNAL** sig, uint32_t rc, const char* failedText);
  uint32_t changePort(uint32_t mid, uint32_t ifIndex, bool add);
  uint32_t changeEthPort(uint32_t mid, uint32_t ifIndex, bool add);
  uint32_t changeLag(uint32_t mid, uint32_t lagIfIndex, bool add);
  // Gives the labels back of the freed MIDs whose entries are gone.
  void returnFreedLabels();

  std::set<uint32_t> freed_;
};

}  // namespace hal
