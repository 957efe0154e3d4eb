// The port service module: its life with the agent, the ifIndex table, the
// driver's upcalls, the link poller and the port state between agents.
// The port requests are in svcmod_eth_np_requests.cpp.

#include "hal/agent/svcmod/np4gsx/svcmod_eth_np.h"

#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hw/np4gsx/npport/npport.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/npdd_ts.h"
#include "ose/bytes.h"
#include "utils/ezns.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

constexpr char kModuleVariable[] = "pGMod";

// The driver's upcall types of the interface and mirroring completions.
constexpr uint16_t kImsConfigure = 2, kImsEnable = 3, kImsDisable = 4, kImsCounterBlock = 96;
constexpr uint16_t kPmObservingOn = 2, kPmObservingOff = 3, kPmMirroringOn = 4, kPmMirroringOff = 5;
// Redirection components and their consumers.
constexpr uint8_t kCompIpv4Up = 3, kCompL4 = 5, kCompL2 = 6, kCompIpv4Down = 19;

#define ETH_TRACE(level, ...) HALTRACE(HAL_COMP_SM_ETH, level, __VA_ARGS__)

uint32_t svcmod_eth_ims_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return static_cast<SvcMod_ETH_NP*>(user)->ims_upcall(upcall);
}

uint32_t svcmod_eth_pm_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return static_cast<SvcMod_ETH_NP*>(user)->pm_upcall(upcall);
}

void npEth_poller_timeout(_np_timer_s* timer, void* context) {
  if (!context) {
    ETH_TRACE(HAL_LVL_ERR, "invalid context");
    return;
  }
  static_cast<SvcMod_ETH_NP*>(context)->pollerTimeout(timer);
}

template <bool (SvcMod_ETH_NP::*handler)(ose::SIGNAL**)>
constexpr utils::dispatch_map_s entry(ose::SIGSELECT number) {
  return {number, svcmod_dispatch<SvcMod_ETH_NP, handler>};
}

using M = SvcMod_ETH_NP;
const utils::dispatch_map_s svcmod_eth_dispatch_map[SvcMod_ETH_NP::kDispatchEntries] = {
    entry<&M::handleIfQuerySig>(HalEthIfQueryReq::kNumber),
    entry<&M::handleIfRegSig>(HalEthIfRegReq::kNumber),
    entry<&M::handleIfDeregSig>(HalEthIfDeregReq::kNumber),
    entry<&M::handleIfConfigSig>(HalEthIfConfigReq::kNumber),
    entry<&M::handleIfEnableSig>(HalEthIfEnableReq::kEnable),
    entry<&M::handleIfDisableSig>(HalEthIfEnableReq::kDisable),
    entry<&M::handleIfMediaChangeSig>(HalEthIfMediaChangeReq::kNumber),
    entry<&M::handleIfQueryRxStatsSig>(HalEthIfQueryRxStatsReq::kNumber),
    entry<&M::handleIfQueryTxStatsSig>(HalEthIfQueryTxStatsReq::kNumber),
    entry<&M::handleIfQueryPortStateSig>(HalEthIfQueryPortStateReq::kNumber),
    entry<&M::handleIfDebugQuerySig>(HalEthIfDebugQueryReq::kNumber),
    entry<&M::handlePortAdvertSig>(HalEthPortAdvertSig::kNumber),
    entry<&M::handlePortConfigIPSig>(HalEthPortConfigIPSig::kNumber),
    entry<&M::handlePortConfigTrunkIdSig>(HalEthPortConfigTrunkIdSig::kNumber),
};

}  // namespace

// The driver's receive releases the buffer after the upcall.
uint32_t svcmod_eth_if_data_upcall(void*, uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                                   uint8_t reason, const uint8_t* redirection) {
  SvcMod_ETH_NP* module = pGMod();
  return module ? module->ifDataUpcall(ifIndex, rbuf, headerType, component, reason, redirection) : 0;
}

uint32_t svcmod_eth_no_if_data_upcall(void* user, uint32_t, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                                      uint8_t reason, const uint8_t* redirection) {
  return svcmod_eth_if_data_upcall(user, 0, rbuf, headerType, component, reason, redirection);
}

SvcMod_ETH_NP* pGMod() {
  auto* module = reinterpret_cast<SvcMod_ETH_NP*>(ose::get_envp(ose::current_process(), kModuleVariable));
  // A process that copied the agent's variables has no module of its own.
  return module && module->creator == ose::current_process() ? module : nullptr;
}

SvcMod_ETH_NP::SvcMod_ETH_NP(AnvilNP* agent)
    : SvcMod_NP(svcmod_id_t::ETH, agent),
      observing_(new ASO_PM_Observing_Port_Object_Table()),
      mirrored_(new ASO_PM_Mirrored_Port_Object_Table()) {
  ose::set_envp(creator, kModuleVariable, reinterpret_cast<ose::OSADDRESS>(this));
}

SvcMod_ETH_NP::~SvcMod_ETH_NP() {
  deregisterService();
  delete observing_;
  delete mirrored_;
  if (ose::get_envp(creator, kModuleVariable) == reinterpret_cast<ose::OSADDRESS>(this))
    ose::set_envp(creator, kModuleVariable, 0);
  for (auto& [handle, waiting] : waitingStats_) {
    np_ss_delete_timer(waiting.timer);
    ose::free_buf(&waiting.request);
  }
  for (auto& [ifIndex, entry] : ifIndexTable_) delete entry;
  if (linkPollTimer_) np_ss_delete_timer(linkPollTimer_);
}

const utils::dispatch_map_s* SvcMod_ETH_NP::getDispatchMap() const { return svcmod_eth_dispatch_map; }

int SvcMod_ETH_NP::init() {
  if (const uint32_t rc = npdd::np_ims_rcvCtrl_register(this, svcmod_eth_ims_upcall, &imsHandle_)) {
    ETH_TRACE(HAL_LVL_ERR, "np_ims_rcvCtrl_register error: 0x%08X (%s)", rc, asoRcToText(rc));
    return IMS_RCV_CTRL_REG_FAIL;
  }
  if (const uint32_t rc = npdd::np_pm_rcvCtrl_register(this, svcmod_eth_pm_upcall, &pmHandle_)) {
    ETH_TRACE(HAL_LVL_ERR, "np_pm_rcvCtrl_register error: 0x%08X (%s)", rc, asoRcToText(rc));
    return IMS_RCV_CTRL_REG_FAIL;
  }
  observing_->userHandle = mirrored_->userHandle = pmHandle_;
  NP& np = npAgent->np;
  for (NPDMU* dmu = np.getNextDMU(nullptr); dmu; dmu = np.getNextDMU(dmu))
    for (NPPort* port = dmu->getNextPort(nullptr); port; port = dmu->getNextPort(port)) port->setIMSHandle(imsHandle_);
  if (const uint32_t rc = npdd::np_ts_rcvData_no_itf_register(this, svcmod_eth_no_if_data_upcall, &noIfDataHandle_)) {
    ETH_TRACE(HAL_LVL_ERR, "np_ts_rcvData_no_itf_register error: 0x%08X (%s)", rc, asoRcToText(rc));
    return IMS_RCV_CTRL_REG_FAIL;
  }
  if (const uint32_t rc = np_ss_create_timer(&linkPollTimer_))
    ETH_TRACE(HAL_LVL_ERR, "create poll timer error: 0x%08X (%s)", rc, asoRcToText(rc));
  return SvcMod_NP::init();
}

int SvcMod_ETH_NP::cleanup() {
  ETH_TRACE(HAL_LVL_DEBUG, "deregistering IMS and TS");
  if (const uint32_t rc = npdd::np_ts_rcvData_no_itf_deregister(noIfDataHandle_)) {
    ETH_TRACE(HAL_LVL_ERR, "np_ts_rcvData_no_itf_deregister error: 0x%08X (%s)", rc, asoRcToText(rc));
    return IMS_RCV_CTRL_REG_FAIL;
  }
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(pmHandle_)) {
    ETH_TRACE(HAL_LVL_ERR, "np_pm_rcvCtrl_deregister error: 0x%08X (%s)", rc, asoRcToText(rc));
    return IMS_RCV_CTRL_DEREG_FAIL;
  }
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(imsHandle_)) {
    ETH_TRACE(HAL_LVL_ERR, "np_ims_rcvCtrl_deregister error: 0x%08X (%s)", rc, asoRcToText(rc));
    return IMS_RCV_CTRL_DEREG_FAIL;
  }
  return SvcMod_NP::cleanup();
}

void SvcMod_ETH_NP::localDeviceUp(uint32_t np) {
  SvcMod_NP::localDeviceUp(np);
  observing_->addNp(np_bit(np));
  mirrored_->addNp(np_bit(np));
  registerService();
}

void SvcMod_ETH_NP::localDeviceDown(uint32_t np) {
  SvcMod_NP::localDeviceDown(np);
  deregisterService();
  observing_->removeNp(np_bit(np));
  mirrored_->removeNp(np_bit(np));
}

void SvcMod_ETH_NP::registerService() {
  if (serviceRegistered_) return;
  char name[sizeof serviceName_];
  utils::snprintf(name, sizeof name, kHalPortServiceNp, int(npAgent->np.getMyTB()));
  if (const uint32_t status = utils::ezns_RegisterName(npAgent->getEZNSHandle(), name)) {
    ETH_TRACE(HAL_LVL_ERR, "Unable to register %s service on Name Server, estatus: 0x%08X", name, status);
    return;
  }
  ETH_TRACE(HAL_LVL_DEBUG, "Registered %s service on Name Server", name);
  std::memcpy(serviceName_, name, sizeof name);
  serviceRegistered_ = 1;
}

void SvcMod_ETH_NP::deregisterService() {
  if (!serviceRegistered_) return;
  serviceRegistered_ = 0;
  if (const uint32_t status = utils::ezns_DeregisterName(npAgent->getEZNSHandle(), serviceName_))
    ETH_TRACE(HAL_LVL_ERR, "Unable to deregister %s service on Name Server, estatus: 0x%08X", serviceName_, status);
  else
    ETH_TRACE(HAL_LVL_DEBUG, "Deregistered %s service on Name Server", serviceName_);
}

// ---------------------------------------------------------------------------
// The ifIndex table

IfIndexTableEntry* SvcMod_ETH_NP::ifIndexTableGet(uint32_t ifIndex) {
  auto it = ifIndexTable_.find(ifIndex);
  return it == ifIndexTable_.end() ? nullptr : it->second;
}

IfIndexTableEntry* SvcMod_ETH_NP::ifIndexTableAdd(uint32_t ifIndex) {
  if (IfIndexTableEntry* entry = ifIndexTableGet(ifIndex)) return entry;
  auto* entry = new (std::nothrow) IfIndexTableEntry();
  if (entry) ifIndexTable_[ifIndex] = entry;
  return entry;
}

uint32_t SvcMod_ETH_NP::ifIndexTableRem(uint32_t ifIndex) {
  auto it = ifIndexTable_.find(ifIndex);
  if (it == ifIndexTable_.end()) return IFINDEX_TABLE_ENTRY_NOT_FOUND;
  delete it->second;
  ifIndexTable_.erase(it);
  return 0;
}

uint32_t SvcMod_ETH_NP::ifIndexTableGetNext(uint32_t* ifIndex, IfIndexTableEntry** entry) {
  auto next = ifIndexTable_.begin();
  if (*ifIndex) {
    auto it = ifIndexTable_.find(*ifIndex);
    if (it == ifIndexTable_.end()) return IFINDEX_TABLE_ENTRY_NOT_FOUND;
    next = std::next(it);
  }
  if (next == ifIndexTable_.end()) {
    *ifIndex = 0;
    return 0;
  }
  *ifIndex = next->first;
  *entry = next->second;
  return 0;
}

NPPort* SvcMod_ETH_NP::portOf(const IfIndexTableEntry& entry) {
  NPPort* port = npAgent->np.getPort(entry.targetPort);
  if (!port) ETH_TRACE(HAL_LVL_ERR, "invalid port id %u", entry.targetPort);
  return port;
}

uint32_t SvcMod_ETH_NP::ifIndexToNPPort(uint32_t ifIndex, NPPort** port) {
  *port = nullptr;
  const IfIndexTableEntry* entry = ifIndexTableGet(ifIndex);
  if (!entry) {
    ETH_TRACE(HAL_LVL_ERR, "ifIndex not found 0x%08X", ifIndex);
    return PORT_INVALID_ID;
  }
  if (!ownEntry(*entry)) {
    ETH_TRACE(HAL_LVL_ERR, "ifIndex is not local (ifindex: 0x%08X agent: 0x%08X)", ifIndex, entry->owner);
    return IFINDEX_NOT_LOCAL;
  }
  *port = portOf(*entry);
  return *port ? 0u : uint32_t(PORT_INVALID_ID);
}

uint32_t SvcMod_ETH_NP::ifIndexToIfHandle(uint32_t ifIndex, uint32_t* handle) {
  const IfIndexTableEntry* entry = ifIndexTableGet(ifIndex);
  *handle = entry ? entry->ifHandle : 0;
  if (entry) return 0;
  ETH_TRACE(HAL_LVL_ERR, "ifIndex not found 0x%08X", ifIndex);
  return PORT_INVALID_ID;
}

uint32_t SvcMod_ETH_NP::ifIndexToTbTp(uint32_t ifIndex, uint16_t* targetBlade, uint32_t* targetPort) {
  const IfIndexTableEntry* entry = ifIndexTableGet(ifIndex);
  if (!entry) {
    ETH_TRACE(HAL_LVL_ERR, "ifIndex not found 0x%08X", ifIndex);
    return PORT_INVALID_ID;
  }
  *targetBlade = entry->targetBlade;
  *targetPort = entry->targetPort;
  return 0;
}

uint32_t SvcMod_ETH_NP::tbTpToIfIndex(uint16_t targetBlade, uint32_t targetPort, uint32_t* ifIndex) {
  for (const auto& [key, entry] : ifIndexTable_)
    if (entry->targetBlade == targetBlade && entry->targetPort == targetPort) {
      *ifIndex = key;
      return 0;
    }
  *ifIndex = 0;
  return PORT_INVALID_ID;
}

uint32_t SvcMod_ETH_NP::getTrunkId(uint32_t ifIndex, uint8_t* trunkFlag, uint8_t* trunkId) {
  const IfIndexTableEntry* entry = ifIndexTableGet(ifIndex);
  if (!entry) {
    ETH_TRACE(HAL_LVL_ERR, "ifIndex 0x%08X not found", ifIndex);
    return PORT_INVALID_ID;
  }
  *trunkFlag = entry->trunkFlag;
  *trunkId = entry->trunkId;
  return 0;
}

// ---------------------------------------------------------------------------
// The driver's upcalls

uint32_t SvcMod_ETH_NP::ims_upcall(const npdd::np_upcall_s& upcall) {
  ETH_TRACE(HAL_LVL_DEBUG, "ims_upcall: sourceNp: %u (mask 0x%0X)", upcall.sourceNp, np_bit(upcall.sourceNp));
  if (upcall.type == kImsCounterBlock) {
    answerStats(upcall.correlator, upcall.bytes ? upcall.data[0] : upcall.completion, upcall.data, upcall.bytes);
    return 0;
  }
  if (upcall.type != kImsConfigure && upcall.type != kImsEnable && upcall.type != kImsDisable) {
    ETH_TRACE(HAL_LVL_ERR, "unexpected upcall, type = %d", int(upcall.type));
    return 0;
  }
  // {u8 completion code, 3 bytes, u32 ifIndex}, not necessarily aligned.
  if (upcall.bytes < 8) {
    ETH_TRACE(HAL_LVL_ERR, "ims_upcall: short completion of %u bytes", upcall.bytes);
    return 0;
  }
  const uint8_t code = upcall.data[0];
  NPPort* port = nullptr;
  if (ifIndexToNPPort(ose::get32(upcall.data, 4), &port)) return 0;
  if (upcall.type == kImsConfigure) return port->ifConfigComplete(upcall.correlator, code);
  if (upcall.type == kImsEnable) return port->ifEnableComplete(upcall.correlator, code);
  return port->ifDisableComplete(upcall.correlator, code);
}

uint32_t SvcMod_ETH_NP::pm_upcall(const npdd::np_upcall_s& upcall) {
  ETH_TRACE(HAL_LVL_DEBUG, "pm_upcall: sourceNp: %u (mask 0x%0X)", upcall.sourceNp, np_bit(upcall.sourceNp));
  const uint8_t code = upcall.bytes ? upcall.data[0] : upcall.completion;
  const np_mask_t bit = np_bit(upcall.sourceNp);
  aso_object_key_t key;
  setKey(key, upcall.sourceNp, 0);
  switch (upcall.type) {
    case kPmObservingOn:
    case kPmObservingOff:
      if (ASO_PM_Observing_Port_Object* o = observing_->find(key, 1)) {
        if (upcall.type == kPmObservingOn)
          o->addUpcall(bit, upcall.correlator, code);
        else
          o->removeUpcall(bit, upcall.correlator, code);
      }
      return 0;
    case kPmMirroringOn:
      if (ASO_PM_Mirrored_Port_Object* o = mirrored_->find(key, 1)) o->addUpcall(bit, upcall.correlator, code);
      return 0;
    case kPmMirroringOff:
      // A stop is taken whatever correlator it carries.
      if (ASO_PM_Mirrored_Port_Object* o = mirrored_->find(key, 1)) o->removeUpcall(bit, o->correlator, code);
      return 0;
    default: ETH_TRACE(HAL_LVL_ERR, "unexpected upcall, type = %d", int(upcall.type)); return 0;
  }
}

uint32_t SvcMod_ETH_NP::ifDataUpcall(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                                     uint8_t reason, const uint8_t* redirection) {
  svcmod_id_t consumer;
  switch (component) {
    case kCompIpv4Up:
    case kCompL4:
    case kCompIpv4Down: consumer = svcmod_id_t::VIPR; break;
    case kCompL2: consumer = svcmod_id_t::L2AM; break;
    default:
      ETH_TRACE(HAL_LVL_ERR, "Unrecognized redirection component: %u (%s)", component, asoComponentToText(component));
      return 0;
  }
  SvcMod* module = npAgent->getSvcMod(consumer);
  if (!module) return 0;
  if (consumer == svcmod_id_t::VIPR)
    return static_cast<SvcMod_VIPR_NP*>(module)->if_data_upcall(ifIndex, rbuf, headerType, component, reason,
                                                                redirection);
  return static_cast<SvcMod_L2AM_NP*>(module)->if_data_upcall(ifIndex, rbuf, headerType, component, reason,
                                                              redirection);
}

// ---------------------------------------------------------------------------
// The link poller

uint32_t SvcMod_ETH_NP::startLinkPoller() {
  const uint32_t rc = np_ss_start_timer(linkPollTimer_, kPollMs, npEth_poller_timeout, this);
  if (rc) ETH_TRACE(HAL_LVL_ERR, "np_ss_start_timer rc: 0x%0X (%s)", rc, asoRcToText(rc));
  return rc;
}

bool SvcMod_ETH_NP::linkPollerRunning() const { return linkPollTimer_ && np_ss_timer_is_active(linkPollTimer_); }

void SvcMod_ETH_NP::pollerTimeout(_np_timer_s* timer) {
  // Only the master agent kicks, one Gigabit port per tick.
  bool kick = creator && npAgent->agentNet.masterProcess() == creator;
  NP& np = npAgent->np;
  for (NPDMU* dmu = np.getNextDMU(nullptr); dmu; dmu = np.getNextDMU(dmu))
    for (NPPort* port = dmu->getNextPort(nullptr); port; port = dmu->getNextPort(port)) {
      if (port->getIfState() == npport_if_state_t::Down || port->getIfState() == npport_if_state_t::Unregistered)
        continue;
      port->pollerTimeout(uint32_t(reinterpret_cast<uintptr_t>(timer)));
      if (kick && port->getPortType() == kNpPortTypeGE) {
        port->kickPoller();
        kick = false;
      }
    }
  startLinkPoller();
}

// ---------------------------------------------------------------------------
// Port state between agents

void SvcMod_ETH_NP::sendPortAddAdvert(NPPort* port) {
  using A = HalEthPortAdvertSig;
  ose::SIGNAL* sig = utils::bkalloc(A::kSize, A::kNumber);
  if (!sig) return;
  uint8_t trunkFlag = 0, trunkId = 0;
  port->getTrunkId(trunkFlag, trunkId);
  hal_mac_addr_s portMac, routerMac;
  port->getPortMacAddress(portMac);
  port->getRouterMacAddress(routerMac);
  ose::put8(sig, A::kOperation, A::kAdd);
  ose::put32(sig, A::kIfIndex, port->getIfIndex());
  ose::put32(sig, A::kTargetBlade, port->getTB());
  ose::put32(sig, A::kTargetPort, port->getPortId());
  ose::put8(sig, A::kTrunkFlag, trunkFlag);
  ose::put8(sig, A::kTrunkId, trunkId);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + A::kPortMac, portMac.addr, 6);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + A::kRouterMac, routerMac.addr, 6);
  const uint8_t* p = portMac.addr;
  const uint8_t* r = routerMac.addr;
  ETH_TRACE(HAL_LVL_DEBUG,
            "sendPortAddAdvert, ifIndex: 0x%08X, tb: %u, tp: %u, Port: %02x:%02x:%02x:%02x:%02x:%02x, Rtr: "
            "%02x:%02x:%02x:%02x:%02x:%02x, trEna %u, trId: %u",
            port->getIfIndex(), port->getTB(), port->getPortId(), p[0], p[1], p[2], p[3], p[4], p[5], r[0], r[1], r[2],
            r[3], r[4], r[5], trunkFlag, trunkId);
  npAgent->agentNet.broadcast(&sig);
}

void SvcMod_ETH_NP::sendPortRmAdvert(uint32_t ifIndex) {
  using A = HalEthPortAdvertSig;
  ose::SIGNAL* sig = utils::bkalloc(A::kSize, A::kNumber);
  if (!sig) return;
  ETH_TRACE(HAL_LVL_DEBUG, "sendPortRmAdvert, ifIndex: 0x%08X", ifIndex);
  ose::put8(sig, A::kOperation, A::kRemove);
  ose::put32(sig, A::kIfIndex, ifIndex);
  npAgent->agentNet.broadcast(&sig);
}

bool SvcMod_ETH_NP::handlePortAdvertSig(ose::SIGNAL** sig) {
  using A = HalEthPortAdvertSig;
  const ose::PROCESS from = ose::sender(sig);
  const bool add = ose::sigsize(sig) > A::kOperation && ose::get8(*sig, A::kOperation) == A::kAdd;
  if (ose::sigsize(sig) < (add ? A::kRouterMac + 6 : A::kIfIndex + 4)) {
    ETH_TRACE(HAL_LVL_ERR, "handlePortAdvertSig: %u bytes from 0x%08X too short", ose::sigsize(sig), from);
    return false;
  }
  // Only the agents of the network speak for their ports.
  if (!npAgent->agentNet.peers.count(from)) {
    ETH_TRACE(HAL_LVL_ERR, "handlePortAdvertSig: 0x%08X is no agent of the network", from);
    return false;
  }
  IfIndexTableEntry advertised;
  const uint32_t ifIndex = ose::get32(*sig, A::kIfIndex);
  advertised.owner = from;
  if (add) {
    advertised.targetBlade = ose::get16(*sig, A::kTargetBlade + 2);
    advertised.targetPort = ose::get32(*sig, A::kTargetPort);
    advertised.trunkFlag = ose::get8(*sig, A::kTrunkFlag);
    advertised.trunkId = ose::get8(*sig, A::kTrunkId);
    std::memcpy(advertised.portMac.addr, reinterpret_cast<uint8_t*>(*sig) + A::kPortMac, 6);
    std::memcpy(advertised.routerMac.addr, reinterpret_cast<uint8_t*>(*sig) + A::kRouterMac, 6);
  }
  const uint8_t* p = advertised.portMac.addr;
  const uint8_t* r = advertised.routerMac.addr;
  ETH_TRACE(HAL_LVL_DEBUG,
            "handlePortAdvertSig: PID: 0x%08X, %s, IfIndex 0x%08X, TB: %u, TP: %u, Port: "
            "%02x:%02x:%02x:%02x:%02x:%02x, Rtr: %02x:%02x:%02x:%02x:%02x:%02x, trEna %u, trId: %u",
            from, add ? "Add" : "Rem", ifIndex, advertised.targetBlade, advertised.targetPort, p[0], p[1], p[2], p[3],
            p[4], p[5], r[0], r[1], r[2], r[3], r[4], r[5], advertised.trunkFlag, advertised.trunkId);
  if (add)
    addAdvertisedPort(ifIndex, advertised);
  else
    removeAdvertisedPort(ifIndex, from);
  return false;
}

void SvcMod_ETH_NP::addAdvertisedPort(uint32_t ifIndex, const IfIndexTableEntry& advertised) {
  if (advertised.targetBlade > kMaxTargetBlade || advertised.targetPort > kMaxTargetPort) {
    ETH_TRACE(HAL_LVL_ERR, "advert of ifIndex 0x%08X refused: TB %u, TP %u out of range", ifIndex,
              advertised.targetBlade, advertised.targetPort);
    return;
  }
  IfIndexTableEntry* entry = ifIndexTableGet(ifIndex);
  if (entry && ownEntry(*entry)) {
    ETH_TRACE(HAL_LVL_ERR, "advert of own ifIndex 0x%08X from 0x%08X ignored", ifIndex, advertised.owner);
    return;
  }
  const bool known = entry != nullptr;
  if (!known && !(entry = ifIndexTableAdd(ifIndex))) {
    ETH_TRACE(HAL_LVL_ERR, "couldn't add ifEntry");
    return;
  }
  const uint32_t ifHandle = entry->ifHandle;
  *entry = advertised;
  entry->ifHandle = ifHandle;
  if (known) return;
  const uint8_t descriptor[8] = {
      1, 0, uint8_t(advertised.targetBlade >> 8), uint8_t(advertised.targetBlade), uint8_t(advertised.targetPort), 0,
      0, 0};
  if (const uint32_t rc = npdd::np_ims_interface_create(descriptor, &entry->ifHandle)) {
    ETH_TRACE(HAL_LVL_ERR, "np_ims_interface_create error: 0x%08X (%s)", rc, asoRcToText(rc));
    entry->ifHandle = 0;
    return;
  }
  if (const uint32_t rc = npdd::np_ims_interface_register(entry->ifHandle, svcmod_eth_if_data_upcall, ifIndex))
    ETH_TRACE(HAL_LVL_ERR, "np_ims_interface_register error: 0x%08X (%s)", rc, asoRcToText(rc));
}

void SvcMod_ETH_NP::removeAdvertisedPort(uint32_t ifIndex, ose::PROCESS from) {
  IfIndexTableEntry* entry = ifIndexTableGet(ifIndex);
  if (!entry) {
    ETH_TRACE(HAL_LVL_ERR, "Can't ifIndexTableGet for ifIndex 0x%08X", ifIndex);
    return;
  }
  // Only the owner takes its port away.
  if (entry->owner != from) {
    ETH_TRACE(HAL_LVL_ERR, "remove of ifIndex 0x%08X from 0x%08X ignored: owner 0x%08X", ifIndex, from, entry->owner);
    return;
  }
  dropPeerEntry(ifIndex, *entry);
}

bool SvcMod_ETH_NP::dropPeerEntry(uint32_t ifIndex, IfIndexTableEntry& entry) {
  if (entry.ifHandle) {
    if (const uint32_t rc = npdd::np_ims_interface_deregister(entry.ifHandle)) {
      ETH_TRACE(HAL_LVL_ERR, "np_ims_interface_deregister error: 0x%08X (%s)", rc, asoRcToText(rc));
      return false;
    }
    if (const uint32_t rc = npdd::np_ims_interface_delete(entry.ifHandle)) {
      ETH_TRACE(HAL_LVL_ERR, "np_ims_interface_delete error: 0x%08X (%s)", rc, asoRcToText(rc));
      return false;
    }
  }
  if (const uint32_t rc = ifIndexTableRem(ifIndex)) {
    ETH_TRACE(HAL_LVL_ERR, "error removing ifindex from table: ifindex: 0x%08X, rc: 0x%08X", ifIndex, rc);
    return false;
  }
  return true;
}

void SvcMod_ETH_NP::remoteDeviceUp(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) {
  SvcMod_NP::remoteDeviceUp(pid, np, hwType);
  ETH_TRACE(HAL_LVL_DEBUG, "Replay if config for remote anvil, pid: 0x%0X", pid);
  for (const auto& [ifIndex, entry] : ifIndexTable_) {
    if (!ownEntry(*entry)) continue;
    NPPort* port = npAgent->np.getPort(entry->targetPort);
    if (!port)
      ETH_TRACE(HAL_LVL_ERR, "invalid port id %u", entry->targetPort);
    else
      sendPortAddAdvert(port);
  }
}

void SvcMod_ETH_NP::remoteDeviceDown(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) {
  ETH_TRACE(HAL_LVL_DEBUG, "Cleanup for remote anvil, pid: 0x%0X", pid);
  for (auto it = ifIndexTable_.begin(); it != ifIndexTable_.end();) {
    const uint32_t ifIndex = it->first;
    IfIndexTableEntry* entry = it->second;
    ++it;  // the entry may go
    if (entry->owner == pid) dropPeerEntry(ifIndex, *entry);
  }
  SvcMod_NP::remoteDeviceDown(pid, np, hwType);
}

uint32_t SvcMod_ETH_NP::configIP(uint32_t ifIndex, uint8_t enable, uint32_t mtu, uint8_t encapsulation, uint32_t realm,
                                 uint8_t subscriber, uint16_t ingressContext, uint32_t vrrpActiveMask) {
  const IfIndexTableEntry* entry = ifIndexTableGet(ifIndex);
  if (!entry) {
    ETH_TRACE(HAL_LVL_ERR, "ifIndex 0x%08X not found", ifIndex);
    return PORT_INVALID_ID;
  }
  if (!ownEntry(*entry)) {
    using C = HalEthPortConfigIPSig;
    ose::SIGNAL* sig = utils::bkalloc(C::kSize, C::kNumber);
    if (!sig) {
      ETH_TRACE(HAL_LVL_ERR, "unable to allocate PortConfigIP signal");
      return ALLOC_ERR;
    }
    ose::put32(sig, C::kIfIndex, ifIndex);
    ose::put8(sig, C::kEnable, enable);
    ose::put32(sig, C::kMtu, mtu);
    ose::put8(sig, C::kEncaps, encapsulation);
    ose::put32(sig, C::kRealm, realm);
    ose::put8(sig, C::kSubscriber, subscriber);
    ose::put16(sig, C::kIngressContext, ingressContext);
    ose::put32(sig, C::kVrrpMask, vrrpActiveMask);
    ETH_TRACE(HAL_LVL_DEBUG, "sending IP Config to Agent 0x%08X", entry->owner);
    ose::send(&sig, entry->owner);
    return 0;
  }
  NPPort* port = portOf(*entry);
  if (!port) return PORT_INVALID_ID;
  // In this order; the first failure ends it.
  const std::pair<const char*, std::function<uint32_t()>> steps[] = {
      {"pPort->setIPIfMTU() failed: 0x%08X", [&] { return port->setIPIfMTU(mtu); }},
      {"pPort->setIPIfEncaps() failed: 0x%08X", [&] { return port->setIPIfEncaps(encapsulation); }},
      {"pPort->setIPIfRealm() failed: 0x%08X", [&] { return port->setIPIfRealm(realm); }},
      {"pPort->setIPIfSubscriber() failed: 0x%08X", [&] { return port->setIPIfSubscriber(subscriber); }},
      {"pPort->setIngressContext() failed: 0x%08X", [&] { return port->setIngressContext(ingressContext); }},
      {"pPort->setIPIfEnabled() failed: 0x%08X", [&] { return port->setIPIfEnable(enable); }},
      {"pPort->setVrrpActiveMask() failed: 0x%08X", [&] { return port->setIPVrrpActiveMask(vrrpActiveMask); }},
  };
  for (const auto& [failure, apply] : steps)
    if (const uint32_t rc = apply()) {
      ETH_TRACE(HAL_LVL_ERR, failure, rc);
      return rc;
    }
  port->writeTlvs();
  return 0;
}

uint32_t SvcMod_ETH_NP::configTrunkId(uint32_t ifIndex, uint8_t trunkFlag, uint8_t trunkId) {
  IfIndexTableEntry* entry = ifIndexTableGet(ifIndex);
  if (!entry) {
    ETH_TRACE(HAL_LVL_ERR, "ifIndex 0x%08X not found", ifIndex);
    return PORT_INVALID_ID;
  }
  if (!ownEntry(*entry)) {
    using C = HalEthPortConfigTrunkIdSig;
    ose::SIGNAL* sig = utils::bkalloc(C::kSize, C::kNumber);
    if (!sig) {
      ETH_TRACE(HAL_LVL_ERR, "unable to allocate PortConfigTrunkId signal");
      return ALLOC_ERR;
    }
    ose::put32(sig, C::kIfIndex, ifIndex);
    ose::put8(sig, C::kTrunkFlag, trunkFlag);
    ose::put8(sig, C::kTrunkId, trunkId);
    ETH_TRACE(HAL_LVL_DEBUG, "sending trunk ID Config to Agent 0x%08X", entry->owner);
    ose::send(&sig, entry->owner);
    return 0;
  }
  NPPort* port = portOf(*entry);
  if (!port) return PORT_INVALID_ID;
  if (const uint32_t rc = port->setTrunkId(trunkFlag, trunkId)) {
    ETH_TRACE(HAL_LVL_ERR, "pPort->setTrunkId() failed: 0x%08X", rc);
    return rc;
  }
  entry->trunkFlag = trunkFlag;
  entry->trunkId = trunkId;
  port->writeTlvs();
  sendPortAddAdvert(port);
  return 0;
}

bool SvcMod_ETH_NP::handlePortConfigIPSig(ose::SIGNAL** sig) {
  using C = HalEthPortConfigIPSig;
  const ose::PROCESS from = ose::sender(sig);
  if (ose::sigsize(sig) < C::kSize || !npAgent->agentNet.peers.count(from)) {
    ETH_TRACE(HAL_LVL_ERR, "IP Config of %u bytes from 0x%08X dropped", ose::sigsize(sig), from);
    return false;
  }
  ETH_TRACE(HAL_LVL_DEBUG, "Received IP Config from Agent 0x%08X", from);
  configIP(ose::get32(*sig, C::kIfIndex), ose::get8(*sig, C::kEnable), ose::get32(*sig, C::kMtu),
           ose::get8(*sig, C::kEncaps), ose::get32(*sig, C::kRealm), ose::get8(*sig, C::kSubscriber),
           ose::get16(*sig, C::kIngressContext), ose::get32(*sig, C::kVrrpMask));
  return false;
}

bool SvcMod_ETH_NP::handlePortConfigTrunkIdSig(ose::SIGNAL** sig) {
  using C = HalEthPortConfigTrunkIdSig;
  const ose::PROCESS from = ose::sender(sig);
  if (ose::sigsize(sig) < C::kTrunkId + 1 || !npAgent->agentNet.peers.count(from)) {
    ETH_TRACE(HAL_LVL_ERR, "trunk ID Config of %u bytes from 0x%08X dropped", ose::sigsize(sig), from);
    return false;
  }
  ETH_TRACE(HAL_LVL_DEBUG, "Received trunk ID Config from Agent 0x%08X", from);
  configTrunkId(ose::get32(*sig, C::kIfIndex), ose::get8(*sig, C::kTrunkFlag), ose::get8(*sig, C::kTrunkId));
  return false;
}

}  // namespace hal
