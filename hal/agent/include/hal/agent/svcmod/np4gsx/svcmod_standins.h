// The twelve service modules of an NP4GS3 agent.
//
// Stand-ins until each module is built: a stand-in registers every request
// number of its module (hal_signals.h) and answers each, after the version
// check, with status 1 and NOT_IMPLEMENTED, so that no client waits for
// ever; what is never answered (packets, credits, notices, what agents send
// each other) it frees. Its state follows its NP like any module's. The
// modules whose clients find them by a service name publish it once their
// NP is up, as the modules will: ETH its port service "ANVIL_PORT_NP:<NP>",
// VIPR "ANVIL_L2L3" and POLICY "ANVIL_POLICY" in the master agent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/agent/svcmod.h"

namespace hal {

// The service name a stand-in publishes: none, one of every agent (a format
// of the NP number), or one of the master agent.
struct StandInService {
  const char* name = nullptr;
  bool masterOnly = false;
};

class SvcMod_StandIn : public SvcMod_NP {
 public:
  SvcMod_StandIn(svcmod_id_t id, AnvilNP* agent, uint32_t traceComponent, const utils::dispatch_map_s* map,
                 uint32_t mapSize, StandInService service = {});

  const utils::dispatch_map_s* getDispatchMap() const override { return map_; }
  uint32_t getDispatchMapSize() const override { return mapSize_; }
  // The first NP brought up publishes the service; cleanup withdraws it.
  void addNp(np_mask_t mask) override;
  int cleanup() override;

  // Every request of the module.
  bool serve(ose::SIGNAL** sig);

 private:
  uint32_t traceComponent_;
  const utils::dispatch_map_s* map_;
  uint32_t mapSize_;
  StandInService service_;
  char serviceName_[32] = {};  // while published
};

class SvcMod_DBG_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_DBG_NP(AnvilNP* agent);
};
class SvcMod_DIAG_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_DIAG_NP(AnvilNP* agent);
};
class SvcMod_ETH_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_ETH_NP(AnvilNP* agent);
};
class SvcMod_L2AM_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_L2AM_NP(AnvilNP* agent);
};
// Built after the modules it works with are given their places: it looks
// for the ETH, MID, VLAN and VIPR modules when constructed.
class SvcMod_LAG_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_LAG_NP(AnvilNP* agent);
};
class SvcMod_MID_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_MID_NP(AnvilNP* agent);
};
class SvcMod_POLICY_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_POLICY_NP(AnvilNP* agent);
};
class SvcMod_TM_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_TM_NP(AnvilNP* agent);
};
class SvcMod_TS_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_TS_NP(AnvilNP* agent);
};
class SvcMod_VIPR_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_VIPR_NP(AnvilNP* agent);
};
class SvcMod_VLAN_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_VLAN_NP(AnvilNP* agent);
};
class SvcMod_CORRAL_NP : public SvcMod_StandIn {
 public:
  explicit SvcMod_CORRAL_NP(AnvilNP* agent);
};

}  // namespace hal
