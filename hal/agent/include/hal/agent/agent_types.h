// The agent's enumerations, their texts, and the NP mask.
//
// Every text function answers "Unknown" for a value outside its type.
#pragma once

#include <cstdint>

namespace hal {

// The board family an agent runs on.
enum class agent_plat_type_t : uint32_t { SimTrelis = 1, Trelis = 2, Koval = 3, Vorn = 4, Dulvex = 5 };
const char* str_agent_plat_type(agent_plat_type_t type);

// The network processor's family: every agent of this system drives an
// NP4GS3 (0).
enum class agent_hw_type_t : uint32_t { NP4GS3 = 0 };
const char* str_agent_hw_type(agent_hw_type_t type);

// The agent's state: Genesis when built, Initialized after init, Enabled
// once a service module reports its NP up, Genesis again after cleanup.
// Disabled exists in the type but the agent never enters it.
enum class agent_state_t : uint32_t { Genesis = 0, Initialized = 1, Disabled = 2, Enabled = 3 };
const char* str_agent_state(agent_state_t state);

// An exception of level Fatal ends the agent process.
enum class exception_level_t : uint32_t { Warn = 0, Fatal = 1 };
const char* str_exception_level(exception_level_t level);

// The NP device's state; the service modules react to Disabled and Enabled.
enum class device_state_t : uint32_t {
  Genesis = 0,
  Initialized = 1,
  Reset = 2,
  Booted = 3,
  Closed = 4,
  Opened = 5,
  Disabled = 6,
  Enabled = 7,
};
const char* str_device_state(device_state_t state);

// The switch-fabric driver's and port's states.
enum class fabric_driver_state_t : uint32_t { Down = 0, Up = 1 };
enum class fabric_port_state_t : uint32_t { Down = 0, Up = 1 };
const char* str_fabric_driver_state(fabric_driver_state_t state);
const char* str_fabric_port_state(fabric_port_state_t state);

// The NP's data mover units and their states.
enum class npdmu_id_t : uint32_t { DMU_A = 0, DMU_B = 1, DMU_C = 2, DMU_D = 3 };
enum class npdmu_state_t : uint32_t { Genesis = 0, Down = 1, Up = 2 };
const char* str_npdmu_id(npdmu_id_t id);
const char* str_npdmu_state(npdmu_state_t state);

// The service modules of an NP4GS3 agent.
enum class svcmod_id_t : uint32_t {
  DIAG = 0,
  DBG = 1,
  ETH = 2,
  L2AM = 3,
  LAG = 4,
  MID = 5,
  POLICY = 6,
  TM = 7,
  TS = 8,
  VIPR = 9,
  VLAN = 10,
  CORRAL = 11,
};
inline constexpr uint32_t kSvcModCount = 12;
const char* str_svcmod_id(svcmod_id_t id);

// A service module's state: Up while its local NP is enabled.
enum class svcmod_state_t : uint32_t { Genesis = 0, Down = 1, Up = 2 };
const char* str_svcmod_state(svcmod_state_t state);

// A set of NPs: NP n is the bit 0x8000 >> n; an NP above 15 has no bit.
using np_mask_t = uint16_t;
inline constexpr np_mask_t kAllNps = 0xFFFF;
constexpr np_mask_t np_bit(uint32_t np) { return np > 15 ? 0 : np_mask_t(0x8000u >> np); }

}  // namespace hal
