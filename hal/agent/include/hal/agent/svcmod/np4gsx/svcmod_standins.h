// The twelve service modules of an NP4GS3 agent.
//
// Stand-ins until each module is built: a stand-in registers every request
// number of its module (hal_signals.h) and answers each, after the version
// check, with status 1 and NOT_IMPLEMENTED, so that no client waits for
// ever; what is never answered (packets, credits, notices, what agents send
// each other) it frees. Its state follows its NP like any module's. The port (ETH), IP routing (VIPR),
// multicast-id (MID), VLAN, layer-2 address (L2AM), link-aggregation (LAG),
// classifier policy (POLICY), traffic-management (TM), virtual-service
// (CORRAL), debug (DBG) and diagnostics (DIAG) modules are built (svcmod_eth_np.h, svcmod_vipr_np.h,
// svcmod_mid_np.h, svcmod_vlan_np.h, svcmod_l2am_np.h, svcmod_lag_np.h,
// svcmod_policy_np.h, svcmod_tm_np.h, svcmod_corral_np.h, svcmod_dbg_np.h,
// svcmod_diag_np.h).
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

class SvcMod_TS_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_TS_NP(AnvilNP* agent);
};
}  // namespace hal
