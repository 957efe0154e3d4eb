// The agent object.

#include "hal/agent/anvil.h"

#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_mgmt.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hw/haldevice.h"
#include "hal/agent/svcmod.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace hal {
namespace {

constexpr ose::OSADDRESS kHalMgmtStack = 4096;
constexpr ose::OSPRIORITY kHalMgmtPriority = 20;
// The receive policy: yield after 20 receives, no quota of the priority list.
constexpr int32_t kYieldPeriod = 20;

}  // namespace

Anvil::Anvil(uint32_t fabricAddr, agent_hw_type_t hwType, agent_plat_type_t platType, const anvil_plat_config_s& config,
             HALDevice& device)
    : platType(platType), platConfig(config), agentNet(*this), device(device), fabricAddr(fabricAddr), hwType(hwType) {}

Anvil::~Anvil() = default;

uint32_t Anvil::masterFabricAddr(agent_plat_type_t platType) {
  switch (platType) {
    case agent_plat_type_t::SimTrelis: return 0;
    case agent_plat_type_t::Dulvex: return 3;
    default: return 2;
  }
}

// A state report from any service module reaches this method, but only one that goes Up matters
// here. The test on the agent's own state means that the second and later modules to come up cause
// no further event: with twelve modules, the first Up calls setState(Enabled) and the rest return
// quietly while the agent stays Enabled.
void Anvil::observeEvent(AgentEvent* event, void* data) {
  if (event->id() != kEventSvcModState) return;
  const auto& d = *static_cast<const SvcModStateData*>(data);
  if (d.newState == svcmod_state_t::Up && state != agent_state_t::Enabled) setState(agent_state_t::Enabled);
}

// The order carries dependencies. initSystemLibs makes the dispatcher that initSupport then hands
// out, and agentNet is initialised before it is added as an observer. It is added before setState
// runs at the end, so it hears of the change to Initialized.
void Anvil::init() {
  createMgmtProcess();
  initSystemLibs();
  initSupport();
  agentNet.init();
  stateEvent.addObserver(&agentNet);
  device.devInit();
  initSvcMods();
  setState(agent_state_t::Initialized);
}

// Undoes init in reverse, apart from the management process. agentNet leaves stateEvent before it
// is cleaned up, so the final change to Genesis is not reported to it.
void Anvil::cleanup() {
  cleanupSvcMods();
  device.devCleanup();
  stateEvent.remObserver(&agentNet);
  agentNet.cleanup();
  cleanupSupport();
  cleanupSystemLibs();
  setState(agent_state_t::Genesis);
}

void Anvil::initSystemLibs() {
  if (utils::dispatch_Init(&dispatcher_) != utils::DISPATCH_DONE) {
    HALTRACE(HAL_COMP_AGENT, HAL_LVL_ERR, "dispatch_Init() failed");
    throwException(exception_level_t::Fatal, DISPATCH_INIT_FAIL, nullptr);
  }
  utils::dispatch_InitReceive(dispatcher_, kYieldPeriod, 0);
  // The name service is built on the dispatcher, so the dispatcher has to exist first;
  // initSystemLibs and cleanupSystemLibs therefore work in opposite orders.
  if (utils::ezns_Init(&ezns_, dispatcher_) != utils::EZNS_DONE) {
    HALTRACE(HAL_COMP_AGENT, HAL_LVL_ERR, "ezns_Init() failed");
    throwException(exception_level_t::Fatal, EZNS_INIT_FAIL, nullptr);
  }
}

void Anvil::cleanupSystemLibs() {
  if (utils::ezns_Cleanup(ezns_) != utils::EZNS_DONE) {
    HALTRACE(HAL_COMP_AGENT, HAL_LVL_ERR, "ezns_Cleanup() failed");
    throwException(exception_level_t::Fatal, EZNS_CLEANUP_FAIL, nullptr);
  }
  ezns_ = nullptr;
  if (utils::dispatch_Cleanup(dispatcher_) != utils::DISPATCH_DONE) {
    HALTRACE(HAL_COMP_AGENT, HAL_LVL_ERR, "dispatch_Cleanup() failed");
    throwException(exception_level_t::Fatal, DISPATCH_CLEANUP_FAIL, nullptr);
  }
  dispatcher_ = nullptr;
}

bool Anvil::fromOwnModule(ose::PROCESS from) { return ose::slot_of(from) == ose::slot_of(ose::current_process()); }

void Anvil::receiveLoop() {
  for (;;) {
    deliverReadyUpcalls();
    ose::SIGNAL* sig = nullptr;
    utils::dispatch_receive(dispatcher_, &sig, nullptr, nullptr);
    // The number and sender are taken before the signal is dispatched, because the buffer may
    // belong to someone else afterwards, while the trace for an untaken signal still needs both.
    const ose::SIGSELECT number = ose::get32(sig, 0);
    const ose::PROCESS from = ose::sender(&sig);
    // A stop signal ends the loop only when it comes from this process's own module. One from
    // elsewhere falls through to the dispatcher like any other signal.
    if (number == AnvilStopSig::kNumber && fromOwnModule(from)) {
      ose::free_buf(&sig);
      return;
    }
    // The attach made in createMgmtProcess comes back as this signal when the management process
    // dies. A replacement is then created, which also updates halMgmt_, so the next death is
    // matched against the new process. Attach signals from other processes go to the dispatcher.
    if (number == ose::OS_ATTACH_SIG && from == halMgmt_) {
      ose::free_buf(&sig);
      createMgmtProcess();
      continue;
    }
    uint8_t kept = 0;
    // A signal has one owner. If the dispatcher fails or reports that nobody kept it, the loop
    // must free it; if it was kept, touching it here would be a use of another owner's buffer.
    if (utils::dispatch_DispatchSignal(dispatcher_, sig, &kept) != utils::DISPATCH_DONE || !kept) {
      HALTRACE(HAL_COMP_AGENT, HAL_LVL_DEBUG, "signal %u from 0x%X not taken", number, from);
      ose::free_buf(&sig);
    }
  }
}

void Anvil::registerSvcMod(SvcMod* module) {
  if (!module) throwException(exception_level_t::Fatal, INVALID_ARG, "no service module");
  device.registerObserver(module);
  agentNet.registerObserver(module);
}

void Anvil::deregisterSvcMod(SvcMod* module) {
  if (!module) throwException(exception_level_t::Fatal, INVALID_ARG, "no service module");
  device.deregisterObserver(module);
  agentNet.deregisterObserver(module);
}

void Anvil::setState(agent_state_t newState) {
  // The old state is saved before it is overwritten. The member is changed before the trigger, so
  // observers that look at the agent during the event already see the new state.
  AgentStateData data{state, newState};
  state = newState;
  stateEvent.trigger(&data);
}

void Anvil::throwException(exception_level_t level, uint32_t rc, const char* text) {
  exceptionEvent.toss(level, rc, text);
}

void Anvil::createMgmtProcess() {
  halMgmt_ = ose::create_process(ose::OS_PRI_PROC, kHalMgmtName, hal_mgmt_main, kHalMgmtStack, kHalMgmtPriority, 0, 0,
                                 nullptr, 0, 0);
  haltrace_share(halMgmt_);
  ose::start(halMgmt_);
  // Asks the kernel for a signal when the management process ends, which is what receiveLoop waits
  // for in order to start it again.
  ose::attach(nullptr, halMgmt_);
  ose::SIGNAL* start = utils::bkalloc(HalMgmtStartSig::kSize, HalMgmtStartSig::kNumber);
  if (!start) return;
  ose::put32(start, HalMgmtStartSig::kFabricAddr, fabricAddr);
  // Sending passes ownership of the buffer to the receiver, so it is not freed here.
  ose::send(&start, halMgmt_);
}

}  // namespace hal
