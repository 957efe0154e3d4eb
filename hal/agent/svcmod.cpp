// The service-module framework.

#include "hal/agent/svcmod.h"

#include "hal/agent/anvil.h"
#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "ose/bytes.h"

namespace hal {

SvcMod::SvcMod(svcmod_id_t id, Anvil* agent) : id(id), agent(agent) {}

void SvcMod::observeEvent(AgentEvent* event, void* data) {
  switch (event->id()) {
    case kEventDeviceState: handleEventDeviceState(*static_cast<DeviceStateData*>(data)); break;
    case kEventAgentNetAdvert: handleEventAgentNetAdvert(*static_cast<AgentNetAdvertData*>(data)); break;
    default: break;
  }
}

int SvcMod::init() {
  agent->registerSvcMod(this);
  stateEvent.addObserver(agent);
  registerDispatch(getDispatchMap(), getDispatchMapSize());
  return 0;
}

int SvcMod::cleanup() {
  stateEvent.remObserver(agent);
  agent->deregisterSvcMod(this);
  deregisterDispatch();
  return 0;
}

void SvcMod::registerDispatch(const utils::dispatch_map_s* map, uint32_t count) {
  if (!map || count == 0) throwException(exception_level_t::Fatal, INVALID_ARG, "no dispatch map");
  if (utils::dispatch_Register(agent->getDispHandle(), map, count, &dispatchRegistration, handle()) !=
      utils::DISPATCH_DONE)
    throwException(exception_level_t::Fatal, DISPATCH_REG_FAIL, str_svcmod_id(id));
}

void SvcMod::deregisterDispatch() {
  if (!dispatchRegistration ||
      utils::dispatch_Deregister(agent->getDispHandle(), dispatchRegistration) != utils::DISPATCH_DONE)
    throwException(exception_level_t::Fatal, DISPATCH_DEREG_FAIL, str_svcmod_id(id));
  dispatchRegistration = 0;
}

void SvcMod::setState(svcmod_state_t newState) {
  SvcModStateData data{state, newState, id};
  state = newState;
  stateEvent.trigger(&data);
}

bool SvcMod::assertSigVersion(ose::SIGNAL** sig, uint32_t expected) {
  if (ose::sigsize(sig) < HalHeader::kSize) {
    HALTRACE(HAL_COMP_SM, HAL_LVL_ERR, "[%s] request 0x%X of %u bytes dropped", str_svcmod_id(id), ose::get32(*sig, 0),
             ose::sigsize(sig));
    ose::free_buf(sig);
    return false;
  }
  if (ose::get32(*sig, HalHeader::kVersion) == expected) return true;
  returnToSender(sig, HalHeader::kStatusFailed, SIG_VERSION_MISMATCH, expected);
  return false;
}

bool SvcMod::fromOwnModule(ose::SIGNAL** sig, uint32_t component, const char* what) {
  if (ose::get_ptype(ose::sender(sig)) != ose::OS_PHANTOM) return true;
  HALTRACE(component, HAL_LVL_ERR, "%s from 0x%08X of another module refused", what, unsigned(ose::sender(sig)));
  ose::free_buf(sig);
  return false;
}

bool SvcMod::acceptRequest(ose::SIGNAL** sig, ose::OSBUFSIZE size, uint32_t component, bool reply, bool checkVersion) {
  if (ose::sigsize(sig) < HalHeader::kSize) {
    HALTRACE(component, HAL_LVL_ERR, "request of %u bytes from 0x%08X dropped", ose::sigsize(sig), ose::sender(sig));
    ose::free_buf(sig);
    return false;
  }
  if (reply) ose::put32(*sig, HalHeader::kNumber, ose::get32(*sig, HalHeader::kNumber) + 1);
  if (checkVersion && !assertSigVersion(sig, 0)) return false;
  if (ose::sigsize(sig) >= size) return true;
  HALTRACE(component, HAL_LVL_ERR, "request %u of %u bytes, %u needed", ose::get32(*sig, 0), ose::sigsize(sig), size);
  // A notice is never answered: its number back would be a notice too.
  if (reply)
    returnToSender(sig, HalHeader::kStatusFailed, INVALID_ARG, 0);
  else
    ose::free_buf(sig);
  return false;
}

void SvcMod::returnToSender(ose::SIGNAL** sig, uint8_t status, uint32_t rc, uint32_t detail, ose::PROCESS to) {
  if (ose::get8(*sig, HalHeader::kFlags) & HalHeader::kFlagNoReply) {
    ose::free_buf(sig);
    return;
  }
  ose::put8(*sig, HalHeader::kStatus, status);
  ose::put32(*sig, HalHeader::kReturnCode, rc);
  ose::put32(*sig, HalHeader::kDetail, detail);
  ose::send(sig, to ? to : ose::sender(sig));
}

void SvcMod::throwException(exception_level_t level, uint32_t rc, const char* text) {
  exceptionEvent.toss(level, rc, text);
}

void SvcMod::handleEventDeviceState(const DeviceStateData& data) {
  if (data.newState == device_state_t::Enabled) {
    localDeviceUp(agent->fabricAddr);
    setState(svcmod_state_t::Up);
  } else if (data.newState == device_state_t::Disabled) {
    localDeviceDown(agent->fabricAddr);
    setState(svcmod_state_t::Down);
  }
}

void SvcMod::handleEventAgentNetAdvert(const AgentNetAdvertData& data) {
  if (data.available)
    remoteDeviceUp(data.pid, data.fabricAddr, data.hwType);
  else
    remoteDeviceDown(data.pid, data.fabricAddr, data.hwType);
}

SvcMod_NP::SvcMod_NP(svcmod_id_t id, AnvilNP* agent)
    : SvcMod(id, agent), npAgent(agent), creator(ose::current_process()) {}

void SvcMod_NP::localDeviceUp(uint32_t np) {
  HALTRACE(HAL_COMP_SM, HAL_LVL_DEBUG, "Local NP %u is active", np);
  activeNps |= np_bit(np);
  localNpUp = 1;
  addNp(activeNps);
}

void SvcMod_NP::localDeviceDown(uint32_t np) {
  HALTRACE(HAL_COMP_SM, HAL_LVL_DEBUG, "Local NP %u is inactive", np);
  removeNp(activeNps);
  localNpUp = 0;
  activeNps &= np_mask_t(~np_bit(np));
}

void SvcMod_NP::remoteDeviceUp(ose::PROCESS, uint32_t np, agent_hw_type_t hwType) {
  HALTRACE(HAL_COMP_SM, HAL_LVL_DEBUG, "Remote NP %u is active", np);
  if (hwType != agent_hw_type_t::NP4GS3) return;
  activeNps |= np_bit(np);
  if (localNpUp) addNp(np_bit(np));
}

void SvcMod_NP::remoteDeviceDown(ose::PROCESS, uint32_t np, agent_hw_type_t hwType) {
  HALTRACE(HAL_COMP_SM, HAL_LVL_DEBUG, "Remote NP %u is inactive", np);
  if (hwType != agent_hw_type_t::NP4GS3) return;
  if (localNpUp) removeNp(np_bit(np));
  activeNps &= np_mask_t(~np_bit(np));
}

}  // namespace hal
