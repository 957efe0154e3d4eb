// The agent of an NP4GS3 network processor, and its four board variants.
//
// AnvilNP holds its twelve service modules (built in the order DBG, DIAG,
// ETH, L2AM, LAG, MID, POLICY, TM, TS, VIPR, VLAN, CORRAL, and initialised
// and cleaned up in that order); its initSupport starts the device driver.
// Each board class embeds, as its last member, the device of its board.
#pragma once

#include <cstdint>

#include "hal/agent/anvil.h"
#include "hal/agent/hw/np4gsx/np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_lag_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_policy_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_dbg_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_diag_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_eth_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_l2am_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_mid_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_ts_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vlan_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_tm_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np.h"

namespace hal {

class AnvilNP : public Anvil {
 public:
  AnvilNP(uint32_t fabricAddr, agent_hw_type_t hwType, agent_plat_type_t platType, const anvil_plat_config_s& config,
          NP& np);

  // Valid while the modules are built: the answer is the member's place.
  SvcMod* getSvcMod(svcmod_id_t id) override;
  // The driver's event logging, its system services and the driver itself:
  // a failure is Fatal ELS_INIT_FAIL, SS_INIT_FAIL or NPDD_INIT_FAIL with the
  // name of the driver's code.
  void initSupport() override;
  void cleanupSupport() override {}
  void initSvcMods() override;
  void cleanupSvcMods() override;
  void deliverReadyUpcalls() override;

  SvcMod_DBG_NP dbg;
  SvcMod_DIAG_NP diag;
  SvcMod_ETH_NP eth;
  SvcMod_L2AM_NP l2am;
  SvcMod_LAG_NP lag;
  SvcMod_MID_NP mid;
  SvcMod_POLICY_NP policy;
  SvcMod_TM_NP tm;
  SvcMod_TS_NP ts;
  SvcMod_VIPR_NP vipr;
  SvcMod_VLAN_NP vlan;
  SvcMod_CORRAL_NP corral;
  NP& np;

 private:
  SvcMod_NP* modules_[kSvcModCount];  // in member order
};

// A board agent: the device of its board as its last member, built with
// the agent's copy of the configuration and the program's images.
template <class Device>
class AnvilNP_Board : public AnvilNP {
 public:
  AnvilNP_Board(uint32_t fabricAddr, agent_plat_type_t platType, const anvil_plat_config_s& config, uint32_t board,
                const char* path)
      : AnvilNP(fabricAddr, agent_hw_type_t::NP4GS3, platType, config, device),
        device(uint16_t(fabricAddr), *this, platConfig, bootPicocodeElfFile, daslHexFile, operationalElfFile,
               np3c_bootPicocodeElfFile, np3c_operationalElfFile, board, path) {}

  Device device;
};

// The board agents: (fabric address, configuration, board number, device
// path), as anvil_main builds them.
class AnvilNP_Sim_Trelis : public AnvilNP_Board<NP_Sim_Trelis> {
 public:
  AnvilNP_Sim_Trelis(uint32_t fabricAddr, const anvil_plat_config_s& config, uint32_t board, const char* path)
      : AnvilNP_Board(fabricAddr, agent_plat_type_t::SimTrelis, config, board, path) {}
};

// Trelis, and Dulvex (board number 18).
class AnvilNP_Trelis : public AnvilNP_Board<NP_Trelis> {
 public:
  static constexpr uint32_t kDulvexBoard = 18;
  AnvilNP_Trelis(uint32_t fabricAddr, const anvil_plat_config_s& config, uint32_t board, const char* path)
      : AnvilNP_Board(fabricAddr, board == kDulvexBoard ? agent_plat_type_t::Dulvex : agent_plat_type_t::Trelis, config,
                      board, path) {}
};

class AnvilNP_Koval : public AnvilNP_Board<NP_Koval> {
 public:
  AnvilNP_Koval(uint32_t fabricAddr, const anvil_plat_config_s& config, uint32_t board, const char* path)
      : AnvilNP_Board(fabricAddr, agent_plat_type_t::Koval, config, board, path) {}
};

class AnvilNP_Vorn : public AnvilNP_Board<NP_Vorn> {
 public:
  AnvilNP_Vorn(uint32_t fabricAddr, const anvil_plat_config_s& config, uint32_t board, const char* path)
      : AnvilNP_Board(fabricAddr, agent_plat_type_t::Vorn, config, board, path) {}
};

}  // namespace hal
