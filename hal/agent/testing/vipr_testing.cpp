// The IP routing module's test agent and requests.

#include "hal/agent/testing/vipr_testing.h"

#include <cstring>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "utils/ezns.h"

namespace hal::testing {

// Builds an agent whose device is held back, brings its IP routing module up around a test's
// dispatcher, and composes the route signals to feed it. ViprModule sets up in order: dispatcher
// and ezns first, then the port table, then the module with its NPs; its destructor goes the other
// way. routes_request stands apart and hands its caller a filled signal.
HeldAnvil::HeldAnvil(uint32_t fabricAddr, agent_plat_type_t platType)
    : AnvilNP_Board(fabricAddr, platType, anvil_plat_config_s{}, 4, "/pci.0/np4gs3.0") {}

ViprModule::ViprModule(utils::Dispatcher* dispatcher, uint32_t np, agent_plat_type_t platform) : agent(np, platform) {
  agent.dispatcher_ = dispatcher;
  utils::ezns_Init(&ezns, dispatcher);
  agent.ezns_ = ezns;
  *agent.eth.ifIndexTableAdd(kPort1) = {kHandle1, 2, 1};
  *agent.eth.ifIndexTableAdd(kPort2) = {kHandle2, 2, 2};
  *agent.eth.ifIndexTableAdd(kPort3) = {kHandle3, 3, 5};
  agent.vipr.init();
  agent.vipr.addNp(np_bit(np) | 0x2000 | 0x1000);
}

ViprModule::~ViprModule() {
  // The module goes down while its ezns still exists. The agent outlives this body, so its pointer
  // is nulled once that ezns is gone.
  agent.vipr.cleanup();
  utils::ezns_Cleanup(ezns);
  agent.ezns_ = nullptr;
}

ose::SIGNAL* routes_request(bool add, uint32_t realmNo, const std::vector<RouteOf>& routes) {
  using A = hal_vipr_fwd_entry_add_s;
  using R = hal_vipr_fwd_entry_rm_s;
  const size_t entry = add ? A::kSize : R::kSize;
  const auto size = ose::OSBUFSIZE(HalViprFwdAddReq::kEntry + entry * routes.size());
  ose::SIGNAL* sig = ose::alloc(size, add ? HalViprFwdAddReq::kNumber : HalViprFwdRmReq::kNumber);
  // Zeroing starts at byte 4 to keep the signal number that alloc was given.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put32(sig, HalViprFwdAddReq::kRealm, realmNo);
  ose::put16(sig, HalViprFwdAddReq::kCount, uint16_t(routes.size()));
  for (size_t i = 0; i < routes.size(); ++i) {
    const size_t at = HalViprFwdAddReq::kEntry + i * entry;
    ose::put32(sig, at + A::kDestination, routes[i].address);
    ose::put32(sig, at + A::kPrefixLength, routes[i].length);
    if (!add) continue;
    ose::put32(sig, at + A::kNextHop, routes[i].nextHop);
    ose::put32(sig, at + A::kIpIfIndex, routes[i].ifIndex);
    ose::put8(sig, at + A::kFlag, routes[i].broadcast);
  }
  return sig;
}

}  // namespace hal::testing
