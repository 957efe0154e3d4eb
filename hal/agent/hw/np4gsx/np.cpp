// The stand-in of the network-processor device.

#include "hal/agent/hw/np4gsx/np.h"

#include "hal/agent/anvil.h"
#include "hal/agent/haltrace.h"
#include "loadmod/runtime.h"
#include "utils/dispatch.h"

namespace hal {
namespace {

NpStandIn g_stand_in;
const loadmod::ModuleStateForgetter forget_stand_in([] { g_stand_in = NpStandIn{}; });

int on_booted(ose::SIGNAL* sig, uint32_t user) {
  NP* device = NP::ofHandle(user);
  return device && device->handleBooted(&sig) ? 1 : 0;
}

const utils::dispatch_map_s kBootedMap[] = {{NP::kBooted, on_booted}};

}  // namespace

NpStandIn& np_stand_in() { return g_stand_in; }

NP::NP(uint16_t np, Anvil& agent, const anvil_plat_config_s& config, const PicocodeImage& bootPicocode,
       const PicocodeImage& daslHex, const PicocodeImage& operational, const PicocodeImage& np3cBootPicocode,
       const PicocodeImage& np3cOperational, uint32_t board, const char* devicePath)
    : np_(np),
      agent_(agent),
      config_(config),
      images_{bootPicocode, daslHex, operational, np3cBootPicocode, np3cOperational},
      board_(board),
      devicePath_(devicePath) {}

void NP::devInit() {
  setState(device_state_t::Initialized);
  if (utils::dispatch_Register(agent_.getDispHandle(), kBootedMap, 1, &registration_, handle()) !=
      utils::DISPATCH_DONE) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP %u: boot handler not registered", np_);
    return;
  }
  if (np_stand_in().bootMs == NpStandIn::kHeld) return;
  ose::SIGNAL* booted = ose::alloc(4, kBooted);
  boot_ = ose::request_tmo(np_stand_in().bootMs, &booted);
}

void NP::devCleanup() {
  if (boot_) {
    ose::SIGNAL* pending = ose::cancel_tmo(&boot_);
    if (pending) ose::free_buf(&pending);
  }
  if (registration_) utils::dispatch_Deregister(agent_.getDispHandle(), registration_);
  registration_ = 0;
  if (state() != device_state_t::Genesis) setState(device_state_t::Genesis);
}

bool NP::handleBooted(ose::SIGNAL** sig) {
  // Only the agent's own time-out, once.
  if (ose::sender(sig) != ose::current_process() || !boot_) return false;
  boot_ = 0;
  ose::free_buf(sig);
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP %u booted (%s, board %u)", np_, devicePath_.c_str(), board_);
  setState(device_state_t::Enabled);
  return true;
}

}  // namespace hal
