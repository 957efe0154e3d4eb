// The twelve service modules of an NP4GS3 agent.
//
// Stand-ins until each module is built: a stand-in registers every request
// number of its module (hal_signals.h) and answers each, after the version
// check, with status 1 and NOT_IMPLEMENTED, so that no client waits for
// ever; what is never answered (packets, credits, notices, what agents send
// each other) it frees. Its state follows its NP like any module's. The port (ETH), IP routing (VIPR),
// multicast-id (MID), VLAN, layer-2 address (L2AM), link-aggregation (LAG),
// classifier policy (POLICY) and traffic-management (TM) modules are built
// (svcmod_eth_np.h, svcmod_vipr_np.h, svcmod_mid_np.h, svcmod_vlan_np.h,
// svcmod_l2am_np.h, svcmod_lag_np.h, svcmod_policy_np.h, svcmod_tm_np.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "hal/agent/hw/np4gsx/npdmu.h"
#include "hal/agent/svcmod.h"
#include "hal/agent/svcmod/np4gsx/svcmod_eth_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_l2am_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_mid_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vlan_np.h"

namespace hal {

class SvcMod_ASO_EPT_Object;
class SvcMod_ASO_PIP_Object;
class SvcMod_Index_Block_Pool;
class SvcMod_Index_Pool;
template <class Object>
class SvcMod_ASO_Kind_Table;

class SvcMod_StandIn : public SvcMod_NP {
 public:
  SvcMod_StandIn(svcmod_id_t id, AnvilNP* agent, uint32_t traceComponent, const utils::dispatch_map_s* map,
                 uint32_t mapSize);

  const utils::dispatch_map_s* getDispatchMap() const override { return map_; }
  uint32_t getDispatchMapSize() const override { return mapSize_; }
  // Every request of the module.
  bool serve(ose::SIGNAL** sig);

  // The operations the object kinds call on their module, one line each
  // ("findFwdObject 3 0x0A010000/16"), in order.
  std::vector<std::string> standInCalls;

 private:
  uint32_t traceComponent_;
  const utils::dispatch_map_s* map_;
  uint32_t mapSize_;
};

class SvcMod_DBG_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_DBG_NP(AnvilNP* agent);
};
class SvcMod_DIAG_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_DIAG_NP(AnvilNP* agent);
  ~SvcMod_DIAG_NP() override;
  // The diagnostic configuration of `dmu` (its three configuration words)
  // to the agent's own NP; a refusal is traced. The answers are the
  // diagnostics' own (traced here).
  void initDmuConfig(NPDMU* dmu);

 private:
  uint32_t diagHandle_ = 0;  // the module's diagnostic receive control
};
class SvcMod_TS_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_TS_NP(AnvilNP* agent);
};
class SvcMod_CORRAL_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_CORRAL_NP(AnvilNP* agent);

  // The EPT of a proxy address: an index from the stand-in's EPT pool, its
  // object added to the stand-in's EPT table (to no NP yet); null (traced)
  // without either. The counter reset of the index is the module's own
  // and left out here.
  SvcMod_ASO_EPT_Object* getEpt();
  // The index goes back to the pool and the object is removed.
  void freeEpt(SvcMod_ASO_EPT_Object* ept);
  // The proxy-IP pool of a realm from the stand-in's pools, or null.
  SvcMod_ASO_PIP_Object* findPipObject(uint32_t realm, uint32_t pipId, uint32_t queryType);
  // A pool's table block goes back to the stand-in's block pool
  // (recorded).
  void freeBlockToPool(uint32_t blockIndex, uint32_t count);

  // The IP routing module's news of an ARP entry (a zero MAC: removed),
  // recorded.
  void arpUpdate(uint32_t realm, uint32_t address, uint32_t vlanId, const hal_mac_addr_s& mac);
  // The IP routing module's ARP look-up, the MAC zeroed first (recorded).
  int ipToMacAddr(uint32_t realm, uint32_t address, uint32_t* vlanId, hal_mac_addr_s* mac);
  // A firewall route service enabled or disabled: to the IP routing module
  // (recorded).
  int addRouteService(uint32_t realm, uint32_t address, uint16_t pcbIndex);
  int removeRouteService(uint32_t realm, uint32_t address);

  SvcMod_ASO_Kind_Table<SvcMod_ASO_EPT_Object>* standInEptTable = nullptr;
  SvcMod_Index_Pool* standInEptPool = nullptr;
  SvcMod_Index_Block_Pool* standInBlockPool = nullptr;
  std::map<std::pair<uint32_t, uint32_t>, SvcMod_ASO_PIP_Object*> standInPools;  // realm, proxy-IP id
};

}  // namespace hal
