// The agent of an NP4GS3 network processor and its board variants.

#include "hal/agent/anvil_np.h"

#include <algorithm>
#include <iterator>

#include "hal/agent/anvil_rc.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hal/agent/support/np4gsx/npdd_startup.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/npdd.h"
#include "ose/bytes.h"

namespace hal {
namespace {

using Config = anvil_plat_config_s;

constexpr uint32_t kNpddComponents = 0x2FFFFE;
constexpr uint32_t kNpddTail[] = {1, 8188, 300, 140, 65234, 65394};

// The driver's transport values: the simulator's, or those of hardware,
// whose first word names the board family.
np_init_s npdd_record(const Config& config, agent_plat_type_t platType) {
  // Fills the record in three parts: the leading words that depend on the platform, the
  // simulator's file names, and the tail shared by all boards.
  np_init_s r;
  r.components = kNpddComponents;
  if (platType == agent_plat_type_t::SimTrelis) {
    const uint32_t head[] = {4, 40, 2, 4, 0, 1500};
    std::copy(std::begin(head), std::end(head), r.head);
    // These point into the configuration record instead of copying the names, so the record must
    // stay alive and unmoved for as long as the driver uses them.
    r.simOpFile = reinterpret_cast<const char*>(config.bytes + Config::kSimOpFile);
    r.simBootFile = reinterpret_cast<const char*>(config.bytes + Config::kSimBootFile);
  } else {
    // Vorn gives 5, Dulvex gives 2 and the remaining hardware boards give 4. Dulvex is told apart
    // here by its platform type, although build_agent makes it with the same class as Trelis.
    const uint32_t family = platType == agent_plat_type_t::Vorn ? 5 : platType == agent_plat_type_t::Dulvex ? 2 : 4;
    const uint32_t head[] = {family, 40, 2, 2, 4, 1500};
    std::copy(std::begin(head), std::end(head), r.head);
  }
  r.primary = 1;
  std::copy(std::begin(kNpddTail), std::end(kNpddTail), r.tail);
  r.tsTraceFormat = ose::get8(config.bytes, Config::kTsTraceFormat);
  return r;
}

}  // namespace

// Each service module receives this agent while the agent is still being constructed, so a
// module's constructor must not rely on members that come later. Real start-up work belongs in
// init, which initSvcMods calls. The list at the end fixes the order in which modules are
// initialised and cleaned up.
AnvilNP::AnvilNP(uint32_t fabricAddr, agent_hw_type_t hwType, agent_plat_type_t platType,
                 const anvil_plat_config_s& config, NP& np)
    : Anvil(fabricAddr, hwType, platType, config, np),
      dbg(this),
      diag(this),
      eth(this),
      l2am(this),
      lag(this),
      mid(this),
      policy(this),
      tm(this),
      ts(this),
      vipr(this),
      vlan(this),
      corral(this),
      np(np),
      modules_{&dbg, &diag, &eth, &l2am, &lag, &mid, &policy, &tm, &ts, &vipr, &vlan, &corral} {}

// The switch has no default, so a compiler that checks enumerations can point out an id without a
// case. A new module has to be added here and to modules_; in only one of them it would either
// never be initialised or not be found by id.
SvcMod* AnvilNP::getSvcMod(svcmod_id_t id) {
  switch (id) {
    case svcmod_id_t::DIAG: return &diag;
    case svcmod_id_t::DBG: return &dbg;
    case svcmod_id_t::ETH: return &eth;
    case svcmod_id_t::L2AM: return &l2am;
    case svcmod_id_t::LAG: return &lag;
    case svcmod_id_t::MID: return &mid;
    case svcmod_id_t::POLICY: return &policy;
    case svcmod_id_t::TM: return &tm;
    case svcmod_id_t::TS: return &ts;
    case svcmod_id_t::VIPR: return &vipr;
    case svcmod_id_t::VLAN: return &vlan;
    case svcmod_id_t::CORRAL: return &corral;
  }
  // Covers a value cast to the type that matches none of the ids.
  return nullptr;
}

// Brings up the layers below the service modules in a fixed order: np_els_init, then
// np_ss_init_primary with the agent's dispatcher, then np_init_primary. Anvil::init calls this
// after the dispatcher is made and before the device and the modules are initialised.
void AnvilNP::initSupport() {
  np_ss_init_s ss;
  ss.dispatcher = getDispHandle();
  ss.traceEnabled = 1;
  ss.compFilter = ose::get32(platConfig.bytes, Config::kSsTraceComponents);
  ss.levelFilter = ose::get16(platConfig.bytes, Config::kSsTraceLevel);
  ss.traceFormat = ose::get8(platConfig.bytes, Config::kSsTraceFlag);
  ss.timerUnit = 1;
  // Built from the agent's own record, so the trace format set by default, command or key reaches
  // the driver here.
  const np_init_s npdd = npdd_record(platConfig, platType);
  // The driver's own codes are named by the object layer's texts in the
  // fatal exception; the traces give them as numbers.
  if (uint32_t rc = np_els_init()) {
    HALTRACE(HAL_COMP_AGENT, HAL_LVL_ERR, "np_els_init error: rc = %u", rc);
    // Two codes travel in the exception: the agent's own says which step failed, and the driver's,
    // turned into text, says why. The two steps below follow the same pattern.
    throwException(exception_level_t::Fatal, ELS_INIT_FAIL, asoRcToText(rc));
  }
  if (uint32_t rc = np_ss_init_primary(&ss)) {
    HALTRACE(HAL_COMP_AGENT, HAL_LVL_ERR, "np_ss_init_primary error: rc = %u", rc);
    throwException(exception_level_t::Fatal, SS_INIT_FAIL, asoRcToText(rc));
  }
  if (uint32_t rc = np_init_primary(npdd)) {
    HALTRACE(HAL_COMP_AGENT, HAL_LVL_ERR, "np_init_primary error: rc = 0x%08X", rc);
    throwException(exception_level_t::Fatal, NPDD_INIT_FAIL, asoRcToText(rc));
  }
  // The driver's upcalls that it makes from this receive loop.
  static const utils::dispatch_map_s kDeliveries[] = {{hw::np4gs3::NPDD_DELIVERY_SIG, [](ose::SIGNAL* sig, uint32_t) {
                                                         // The dispatcher's handler returns a number, so the
                                                         // driver's answer on whether it took the signal is
                                                         // turned into 1 or 0.
                                                         return hw::np4gs3::npdd_deliver(&sig) ? 1 : 0;
                                                       }}};
  uint32_t registration = 0;
  // Registered last, once the driver has started, and static because the table is handed over by
  // pointer.
  utils::dispatch_Register(getDispHandle(), kDeliveries, 1, &registration, 0);
}

// receiveLoop calls this before each receive, so upcalls that are already waiting run without
// needing a signal to wake the loop.
void AnvilNP::deliverReadyUpcalls() { hw::np4gs3::npdd_deliver_ready(); }

void AnvilNP::initSvcMods() {
  // Follows the list set in the constructor, with dbg first and corral last.
  for (SvcMod_NP* module : modules_) module->init();
}

void AnvilNP::cleanupSvcMods() {
  // Uses the same order as initialisation, not the reverse, so a module's cleanup must not count
  // on the modules before it still being up.
  for (SvcMod_NP* module : modules_) module->cleanup();
}

}  // namespace hal
