// For the tests and benchmarks of the IP routing module: an agent whose
// device never starts, the module of such an agent with three ports in its
// port module, and the route requests of the IP layer.
#pragma once

#include <cstdint>
#include <vector>

#include "hal/agent/anvil_np.h"
#include "hal/agent/hw/np4gsx/np.h"
#include "ose/ose.h"

namespace utils {
class EZNS;
}

namespace hal::testing {

// A Vorn device that never starts: it stays in Genesis until a test sets
// its state.
class HeldNp : public NP_Vorn {
 public:
  using NP_Vorn::NP_Vorn;
  void devInit() override {}
  void devCleanup() override {}
};

// A Vorn agent (or of another platform) over a held device, whose system
// handles a step may change.
class HeldAnvil : public AnvilNP_Board<HeldNp> {
 public:
  HeldAnvil(uint32_t fabricAddr, agent_plat_type_t platType);
  using Anvil::dispatcher_;
  using Anvil::ezns_;
};

// The ports the port module knows: two of NP 2, one of NP 3.
inline constexpr uint32_t kPort1 = 0x80000001, kPort2 = 0x80000002, kPort3 = 0x80000103;
inline constexpr uint32_t kHandle1 = 0x9001, kHandle2 = 0x9002, kHandle3 = 0x9103;

// The agent (of NP 2 on Vorn unless told), built in the process that
// serves it on `dispatcher`: its port module's table holding the three
// ports, its IP module initialised with NPs 2 and 3 present.
struct ViprModule {
  ViprModule(utils::Dispatcher* dispatcher, uint32_t np = 2, agent_plat_type_t platform = agent_plat_type_t::Vorn);
  ~ViprModule();
  ViprModule(const ViprModule&) = delete;
  ViprModule& operator=(const ViprModule&) = delete;

  HeldAnvil agent;
  utils::EZNS* ezns = nullptr;
};

// A route of a request: destination, prefix length, next hop, ifIndex.
struct RouteOf {
  uint32_t address, length, nextHop = 0, ifIndex = kPort1;
  uint8_t broadcast = 0;
};

// The IP layer's request that adds (4420) or removes (4422) the routes of
// a realm, the prefix length written as a 32-bit word.
ose::SIGNAL* routes_request(bool add, uint32_t realmNo, const std::vector<RouteOf>& routes);

}  // namespace hal::testing
