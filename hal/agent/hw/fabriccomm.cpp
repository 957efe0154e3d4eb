// The agent's side of the switch-fabric driver.

#include "hal/agent/hw/fabriccomm.h"

#include <cstring>

#include "appmgr/signals/swfab_signals.h"
#include "hal/agent/anvil.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hunt_path.h"
#include "hw/np4gs3/cab.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace hal {
namespace {

using namespace appmgr;

// The CAB register whose bit 21 a switchover pulses.
constexpr uint32_t kSwitchover = 0xA0000110, kSwitchoverBit = 0x00200000;
constexpr size_t kNamePrefix = 12;  // "swFabService", further characters allowed

template <bool (FabricComm::*handler)(ose::SIGNAL**)>
int dispatch_to(ose::SIGNAL* sig, uint32_t user) {
  FabricComm* link = FabricComm::ofHandle(user);
  return link ? (link->*handler)(&sig) : 0;
}

const utils::dispatch_map_s fabric_comm_dispatch_map[] = {
    {FabricComm::kHuntSig, dispatch_to<&FabricComm::handle_swfab_driver_hunt_sig>},
    {FabricComm::kAttachSig, dispatch_to<&FabricComm::handle_swfab_driver_attach_sig>},
    {SWFAB_PORT_DEV_STATUS_REPLY, dispatch_to<&FabricComm::handle_swfab_driver_port_dev_status_resp_sig>},
    {SWFAB_SWITCHOVER_REQUEST, dispatch_to<&FabricComm::handle_swfab_driver_switchOvr_request_sig>},
};

void raise(Event_FabricDriverState& event, fabric_driver_state_t state) {
  FabricDriverStateData data{state};
  event.trigger(&data);
}
void raise(Event_FabricPortState& event, fabric_port_state_t state) {
  FabricPortStateData data{state};
  event.trigger(&data);
}

}  // namespace

FabricComm::FabricComm(Anvil& agent, AgentEventObserver& device) : agent_(agent), device_(device) {}

FabricComm::~FabricComm() = default;

bool FabricComm::onHardware() const {
  const uint32_t type = uint32_t(agent_.platType);
  return type >= 2 && type <= 5;
}

void FabricComm::init() {
  fabricPortEvent.addObserver(&device_);
  fabricDriverEvent.addObserver(&device_);
  if (agent_.platType == agent_plat_type_t::SimTrelis) {
    raise(fabricDriverEvent, fabric_driver_state_t::Up);
    return;
  }
  if (!onHardware()) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "FabricComm::init, unrecognized platform type: %u", uint32_t(agent_.platType));
    return;
  }
  utils::dispatch_Register(agent_.getDispHandle(), fabric_comm_dispatch_map, std::size(fabric_comm_dispatch_map),
                           &dispatchRegistration_, handle());
  utils::ezns_SubscribeName(agent_.getEZNSHandle(), kSwFabServiceName, fabric_comm_ezns_addcb, fabric_comm_ezns_rmcb,
                            handle());
}

void FabricComm::cleanup() {
  if (onHardware()) {
    utils::ezns_UnsubscribeName(agent_.getEZNSHandle(), kSwFabServiceName);
    utils::dispatch_Deregister(agent_.getDispHandle(), dispatchRegistration_);
    dispatchRegistration_ = 0;
    if (attachRef_) ose::detach(&attachRef_);
    attachRef_ = 0;
  } else if (agent_.platType != agent_plat_type_t::SimTrelis) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "FabricComm::cleanup, unrecognized platform type: %u",
             uint32_t(agent_.platType));
  }
  fabricPortEvent.remObserver(&device_);
  fabricDriverEvent.remObserver(&device_);
}

void FabricComm::fabric_comm_ezns_addcb(const char* name, const char* path, uint32_t user) {
  if (name && path) HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "fabric_comm_ezns_addcb: name(%s), path(%s)", name, path);
  if (!ofHandle(user) || !name || !path || std::strncmp(name, kSwFabServiceName, kNamePrefix) != 0) return;
  ose::SIGNAL* hunt = hunt_path_signal(kHuntSig, path);
  if (hunt) ose::hunt(path, 0, nullptr, &hunt);
}

void FabricComm::fabric_comm_ezns_rmcb(const char* name, const char* path, uint32_t) {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "fabric_comm_ezns_rmcb: name(%s), path(%s)", name ? name : "", path ? path : "");
}

bool FabricComm::handle_swfab_driver_hunt_sig(ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  const char* path = hunt_path_of(sig);
  if (!path || !holds_hunted_name(from, path)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "swFabService hunt sig from 0x%X dropped", from);
    return false;
  }
  driverUp(from);
  return false;
}

void FabricComm::driverUp(ose::PROCESS pid) {
  // A driver registered again: the earlier watch goes.
  if (attachRef_) ose::detach(&attachRef_);
  attachRef_ = 0;
  driver_ = pid;
  ose::SIGNAL* watch = utils::kalloc(12, kAttachSig);
  if (!watch) return;
  attachRef_ = ose::attach(&watch, pid);
  raise(fabricDriverEvent, fabric_driver_state_t::Up);
}

bool FabricComm::handle_swfab_driver_attach_sig(ose::SIGNAL** sig) {
  const ose::PROCESS ended = ose::sender(sig);
  if (!driver_ || ended != driver_ || !loadmod::is_death_notice(ended)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "swFabService attach sig from 0x%X dropped", ended);
    return false;
  }
  attachRef_ = 0;  // delivered
  driverDown();
  return false;
}

void FabricComm::driverDown() {
  driver_ = 0;
  if (attachRef_) ose::detach(&attachRef_);
  attachRef_ = 0;
  raise(fabricDriverEvent, fabric_driver_state_t::Down);
}

void FabricComm::observeEvent(AgentEvent* event, void* data) {
  if (event->id() != kEventDeviceState) return;
  const device_state_t now = static_cast<const DeviceStateData*>(data)->newState;
  if (now == device_state_t::Booted) setPortDevStatus(1);
  if (now == device_state_t::Reset) setPortDevStatus(0);
}

void FabricComm::setPortDevStatus(uint32_t status) {
  status_ = status;
  if (agent_.platType == agent_plat_type_t::SimTrelis) {
    status == 1 ? portUp() : portDown();
  } else if (onHardware()) {
    sendPortDevStatus();
  }
}

void FabricComm::sendPortDevStatus() {
  if (!driver_) return;
  ose::SIGNAL* request = utils::kalloc(kSwFabPortDevStatusBytes, SWFAB_PORT_DEV_STATUS_REQUEST);
  if (!request) return;
  std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, kSwFabPortDevStatusBytes - 4);
  ose::put32(request, kSwFabDevStatus, status_);
  ose::put32(request, kSwFabFabricAddr, agent_.fabricAddr);
  ose::send(&request, driver_);
}

bool FabricComm::handle_swfab_driver_port_dev_status_resp_sig(ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  if (!driver_ || from != driver_ || ose::sigsize(sig) < kSwFabPortDevStatusBytes) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "swFabService status reply from 0x%X dropped", from);
    return false;
  }
  const uint32_t result = ose::get32(*sig, kSwFabResult);
  if (result != 0) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "prs driver dev status failed, rc: %u, dev_rc: %u", result,
             ose::get32(*sig, kSwFabDevResult));
    return false;
  }
  ose::get32(*sig, kSwFabPortState) == 1 ? portUp() : portDown();
  return false;
}

void FabricComm::portUp() { raise(fabricPortEvent, fabric_port_state_t::Up); }
void FabricComm::portDown() { raise(fabricPortEvent, fabric_port_state_t::Down); }

bool FabricComm::handle_swfab_driver_switchOvr_request_sig(ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  if (!driver_ || from != driver_ || ose::sigsize(sig) < kSwFabSwitchoverBytes) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "swFabService switchover request from 0x%X dropped", from);
    return false;
  }
  // Bit 21 pulsed: every write made, whatever the one before answered.
  bool failed = false;
  for (uint32_t value : {0u, kSwitchoverBit, 0u})
    failed |= hw::np4gs3::cab_masked_write(kSwitchover, value, kSwitchoverBit) != hw::np4gs3::CAB_RC_OK;
  ose::put32(*sig, 0, SWFAB_SWITCHOVER_REPLY);
  ose::put32(*sig, kSwFabSwitchoverResult, failed ? 1 : 0);
  ose::send(sig, from);
  return true;
}

}  // namespace hal
