// The stand-in of the network-processor device.

#include "hal/agent/hw/np4gsx/np.h"

#include <cstring>

#include "hal/agent/anvil.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "kos/ddal.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "ose/bytes.h"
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

void on_devinfo(kos::DdalHandle*, uint32_t user, const uint8_t* info, uint32_t status) {
  if (NP* device = NP::ofHandle(user)) device->ddalDevInfoCallback(info, status);
}

void on_open(kos::DdalHandle* handle, uint32_t user, uint32_t status) {
  NP* device = NP::ofHandle(user);
  if (!device || status != kos::DDAL_STATUS_OK) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP: ddal_open produced errors: 0x%08X", status);
    return;
  }
  if (const int32_t rc = kos::ddal_devinfo(device->ddalClient(), handle, on_devinfo, user); rc != kos::DDAL_SUCCESS)
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP: ddal_devinfo failed: %s", kos::ddal_err(rc));
}

constexpr uint32_t kMailboxOffset = 0x10000;  // from the CAB base

}  // namespace

NpStandIn& np_stand_in() { return g_stand_in; }

std::string np_device_name(const char* name) { return std::string(name, strnlen(name, kNpDeviceNameBytes - 1)); }

NP::NP(uint16_t np, Anvil& agent, const anvil_plat_config_s& config, const PicocodeImage& bootPicocode,
       const PicocodeImage& daslHex, const PicocodeImage& operational, const PicocodeImage& np3cBootPicocode,
       const PicocodeImage& np3cOperational, uint32_t board, const char* devicePath)
    : np_(np),
      agent_(agent),
      config_(config),
      images_{bootPicocode, daslHex, operational, np3cBootPicocode, np3cOperational},
      board_(board),
      devicePath_(np_device_name(devicePath)) {}

void NP::devInit() {
  setState(device_state_t::Initialized);
  if (utils::dispatch_Register(agent_.getDispHandle(), kBootedMap, 1, &registration_, handle()) !=
      utils::DISPATCH_DONE) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP %u: boot handler not registered", np_);
    return;
  }
  if (kos::ddal_init(agent_.getDispHandle(), nullptr, 0, &ddal_) != kos::DDAL_SUCCESS ||
      kos::ddal_open(ddal_, devicePath_.c_str(), "x", on_open, handle(), &ddalDevice_) != kos::DDAL_SUCCESS)
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP %u: no DDAL device %s: the transport stays down", np_, devicePath_.c_str());
  if (np_stand_in().bootMs == NpStandIn::kHeld) return;
  ose::SIGNAL* booted = ose::alloc(4, kBooted);
  boot_ = ose::request_tmo(np_stand_in().bootMs, &booted);
}

void NP::ddalDevInfoCallback(const uint8_t* info, uint32_t status) {
  if (status != kos::DDAL_STATUS_OK) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP: ddal_devinfo produced errors: 0x%08X", status);
    return;
  }
  const uint32_t d6 = ose::get32(info, 0), cab = ose::get32(info, 4);
  uint8_t config[np_pts_config_s::kBytes] = {};
  ose::put32(config, np_pts_config_s::kTransport, NP_PTS_TRANSPORT_PCI);
  ose::put32(config, np_pts_config_s::kDispatcher, ose::toWord32(agent_.getDispHandle()));
  ose::put32(config, np_pts_config_s::kDdalClient, ose::toWord32(ddal_));
  ose::put32(config, np_pts_config_s::kDdalDevice, ose::toWord32(ddalDevice_));
  ose::put32(config, np_pts_config_s::kD6Base, d6);
  ose::put32(config, np_pts_config_s::kMailboxBase, cab + kMailboxOffset);
  ose::put32(config, np_pts_config_s::kCabBase, cab);
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "PTS Init: base addrs are: D6(0x%08X), Cab(0x%08X), MBX(0x%08X)", d6, cab,
           cab + kMailboxOffset);
  if (const uint32_t rc = pts_init(config)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::initASO(): pts_init error: rc = 0x%08X", rc);
    return;
  }
  if (const int32_t rc = kos::ddal_sync_ioctl(&ddal_, &ddalDevice_, NP_RESET, nullptr, 0, nullptr, 0);
      rc != kos::DDAL_SUCCESS) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP %u: ddal_sync_ioctl (NP_RESET): %d", np_, rc);
    return;
  }
  if (const uint32_t rc = pts_open()) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::open(): pts_open() failed: 0x%08X", rc);
    return;
  }
  transportUp_ = true;
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP %u: transport open on %s", np_, devicePath_.c_str());
}

void NP::devCleanup() {
  if (boot_) {
    ose::SIGNAL* pending = ose::cancel_tmo(&boot_);
    if (pending) ose::free_buf(&pending);
  }
  if (registration_) utils::dispatch_Deregister(agent_.getDispHandle(), registration_);
  registration_ = 0;
  if (transportUp_) pts_close();
  transportUp_ = false;
  if (ddal_) kos::ddal_finalize(&ddal_);
  ddalDevice_ = nullptr;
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
