// The VLAN module: its VLANs, its tables, its control dispatch, its packet
// credit and the administrative state of its vRouter and vSwitch.

#include "strata/vlan/vlan_mod.h"

#include <cstdarg>

#include "cairn/embmgt/em.h"
#include "hal/api/hal_l2am_api.h"
#include "hal/api/halapi.h"
#include "strata/layer/lcm.h"
#include "strata/vlan/vlan.h"
#include "strata/vlan/vlan_evt.h"
#include "strata/vlan/vlan_signals.h"
#include "strata/vlan/vlan_tables.h"
#include "utils/dispatch.h"
#include "utils/platinfo.h"

namespace strata {
namespace {

using hal::HalHeader;

// The receive selections while the vlanId replay runs: connect requests
// stay queued (and packets wait in the priority list as always).
constexpr ose::SIGSELECT normalList[] = {ose::SIGSELECT(-1), LCM_connRqst::kNumber};
constexpr ose::SIGSELECT priorityList[] = {ose::SIGSELECT(-2), PduSig::kNumber, LCM_connRqst::kNumber};

// Agent packets carry this identity as their source.
constexpr uint32_t kAgentSource = 255;
constexpr uint32_t kCreditBatch = 20;

// The modules of the process by the handle their dispatcher handler carries.
std::map<uint32_t, VlanMod*>& modulesByHandle() {
  static std::map<uint32_t, VlanMod*> modules;
  return modules;
}
uint32_t gLastHandle = 0;

int vlanMod_lcmLinkStateHandler(ose::SIGNAL* sig, uint32_t handle) {
  auto it = modulesByHandle().find(handle);
  return it != modulesByHandle().end() && it->second->l_rxCtl(&sig) == Layer::kHandled ? 1 : 0;
}

// Where an agent reply or a timer carries the ifIndex of its VLAN; 0 for
// the numbers that are none of them.
size_t vlanIfIndexAt(ose::SIGSELECT number) {
  switch (number) {
    case 0x1161:
    case 0x1163:
    case 0x1165:
    case 0x1167:
    case 0x1169: return HalHeader::kTag;
    case hal::HalVlanQueryIfSig::kNumber: return hal::HalVlanQueryIfSig::kVlanIfIndex;
    case hal::HalL2AmQueryReq::kUc + 1:
    case hal::HalL2AmQueryReq::kMc + 1: return hal::HalL2AmQueryReq::kContext;
    case StpBridgeTmoSig::kNumber: return StpBridgeTmoSig::kIfIndex;
    case StpPortTmoSig::kNumber: return StpPortTmoSig::kIfIndex;
    default: return 0;
  }
}

bool isTimer(ose::SIGSELECT number) { return number == StpBridgeTmoSig::kNumber || number == StpPortTmoSig::kNumber; }

// A process of this load module (the application manager's own stop is
// taken from it too).
bool ownModule(ose::PROCESS pid) {
  const uint32_t type = ose::get_ptype(pid);
  return type != ose::OS_PHANTOM && type != ose::OS_ILLEGAL && type != ose::OS_ZOOMBIE;
}
bool fromAppMgr(ose::PROCESS pid) {
  ose::PROCESS appMgr = 0;
  return ownModule(pid) || (ose::hunt("appMgr", 0, &appMgr, nullptr) && appMgr == pid);
}

std::string nameKey(const char* name) { return name ? name : ""; }

}  // namespace

VlanMod::VlanMod(uint8_t vSwitch, uint8_t vRouter)
    : Layer(LayerDescr::ld_find(kVlanMod), vRouter, vSwitch, vRouter), m_handle(++gLastHandle) {
  modulesByHandle()[m_handle] = this;
  l_normalSel = normalList;
  l_prioritySel = priorityList;
  ose::PROCESS agent = 0;
  if (hal::halapi_test_fake()) {
    hal::halapi_init(&agent);
    if (agent) {
      l_halPid = agent;
      Layer::l_initHal();
    } else {
      l_halRegistered = true;
    }
  } else if (utils::platGetPlatType(utils::platGetInfo()) == 3) {
    hal::halapi_init(&agent);
    if (agent)
      l_halWanted = 1;
    else
      l_halRegistered = true;
  } else {
    l_halWanted = 1;
  }
  LOGEVT(6, "%s created", l_nameStr());
}

VlanMod::~VlanMod() {
  LOGEVT(7, "%s deleting", l_nameStr());
  vlansByName.clear();
  for (auto& [id, vlan] : vlansById) vlan->l_updateState(kDown);
  vlansById.clear();
  m_realmConfig.reset();
  m_subscriberConfig.reset();
  modulesByHandle().erase(m_handle);
}

void VlanMod::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(kVlanTextEvents, priority, l_printLevel, l_pktTrace != 0, format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Agent and management

void VlanMod::l_initHal() {
  Layer::l_initHal();
  for (auto& [id, vlan] : vlansById) vlan->halFound(l_halPid);
}

void VlanMod::l_initMgt() {
  static const utils::dispatch_map_s handlers[] = {{LCM_linkState::kNumber, vlanMod_lcmLinkStateHandler}};
  uint32_t registration = 0;
  if (utils::dispatch_Register(l_dispatcher, handlers, 1, &registration, m_handle) != utils::DISPATCH_DONE)
    ose::stop(ose::current_process());
  if (!l_em) {
    l_em = cairn::em_InitWithEzns(l_dispatcher, l_ezns, uint32_t(l_vs) << 8 | l_vr, nullptr);
    l_ownAgent = l_em != 0;
  }
  m_vlanIdTable = std::make_unique<vlanIdTable>(l_agent(), *this);
  vlanEvent(l_printLevel, vlan_evt_cairn_vlan_cfg_reg);
  m_vlanIdTable->registerRows();
  vlan_createCairnTables();
  vlan_createCairnTablesForDnlinks();
  ose::SIGNAL* done = LCM_cairnInited::make(l_index, m_vlanIdTable->tableIndex());
  if (!done) {
    vlanEvent(l_printLevel, vlan_evt_no_resource);
    return;
  }
  m_vlanIdTable->replay(&done);
}

void VlanMod::vlan_createCairnTables() {
  cairn::em_Lib* agent = l_agent();
  m_cfg = std::make_unique<vlanCfgTable>(agent, *this);
  m_status = std::make_unique<vlanStatusTable>(agent, *this);
  m_stats = std::make_unique<vlanStatsTable>(agent, *this);
  m_staticAddrs = std::make_unique<vlanStaticAddrsTable>(agent, *this);
  m_addrs = std::make_unique<vlanAddrsTable>(agent, *this);
  m_ifAdd = std::make_unique<vlanIfAddTable>(agent, *this);
  m_addressFlush = std::make_unique<vlanAddressFlushTable>(agent, *this);
}

void VlanMod::vlan_createCairnTablesForDnlinks() {
  cairn::em_Lib* agent = l_agent();
  m_ifCfg = std::make_unique<vlanIfCfgTable>(agent, *this);
  m_ifStatus = std::make_unique<vlanIfStatusTable>(agent, *this);
  m_ifStats = std::make_unique<vlanIfStatsTable>(agent, *this);
}

int VlanMod::l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) {
  const LayerIfIndex index{ose::get32(sig, LCM_cairnInited::kIfIndex)};
  const uint32_t handle = ose::get32(sig, LCM_cairnInited::kHandle);
  if (index != l_index || !m_vlanIdTable || handle != m_vlanIdTable->tableIndex()) {
    if (Vlan* vlan = find_vlan(index)) return vlan->l_cairnInited(sig, sender) & 0xFF;
    return Layer::l_cairnInited(sig, sender);
  }
  l_normalSel = nullptr;
  l_prioritySel = kNotPackets;
  m_tablesInited = true;
  vlan_callInitMgt(nullptr);
  m_realmConfig = std::make_unique<vlanRealmConfigTable>(l_agent(), *this);
  m_subscriberConfig = std::make_unique<vlanSubscriberConfigTable>(l_agent(), *this);
  for (cairn::em_Table* listener :
       {static_cast<cairn::em_Table*>(m_realmConfig.get()), static_cast<cairn::em_Table*>(m_subscriberConfig.get())}) {
    listener->registerRows();
    cairn::cairn_Signal_t* none = nullptr;
    listener->replay(&none);
  }
  return 0;
}

void VlanMod::vlan_callInitMgt(Vlan* vlan) {
  if (vlan) {
    vlan->l_initMgt();
    return;
  }
  for (auto& [id, each] : vlansById) each->l_initMgt();
}

// ---------------------------------------------------------------------------
// The VLANs

Vlan* VlanMod::find_vlan(LayerId id) const {
  for (auto& [vid, vlan] : vlansById)
    if (vlan->l_layerId() == id) return vlan.get();
  return nullptr;
}

Vlan* VlanMod::find_vlan(LayerIfIndex index) const {
  for (auto& [vid, vlan] : vlansById)
    if (vlan->l_ifIndex() == index) return vlan.get();
  return nullptr;
}

Vlan* VlanMod::get_vlan(uint16_t id) const {
  auto it = vlansById.find(id);
  return it == vlansById.end() ? nullptr : it->second.get();
}

Vlan* VlanMod::get_nextVlan(uint16_t id) const {
  auto it = vlansById.upper_bound(id);
  return it == vlansById.end() ? nullptr : it->second.get();
}

Vlan* VlanMod::get_vlan(const char* name) const {
  auto it = vlansByName.find(nameKey(name));
  return it == vlansByName.end() ? nullptr : it->second;
}

Vlan* VlanMod::get_nextVlan(const char* name) const {
  auto it = name ? vlansByName.upper_bound(name) : vlansByName.begin();
  return it == vlansByName.end() ? nullptr : it->second;
}

cairn::cairn_err VlanMod::get_nextVlanAddr(const char* name, cairn::cairn_Signal_t* request) {
  Vlan* next = get_nextVlan(name);
  return next ? next->vlan_nextAddr(request) : cairn::CAIRN_NO_ENTRY;
}

cairn::cairn_err VlanMod::vlan_create(const cairn::cairn_NamedIndex_t& name, uint16_t id) {
  const auto refuse = [this](uint8_t message) {
    m_vlanIdTable->message(message);
    m_vlanIdTable->flagField(vlanIdBaseTable::vlanId_fx);
    return cairn::CAIRN_INVALID_FIELD;
  };
  if (vlansById.count(id)) return refuse(7);
  if (vlansById.size() >= kMaxVlans) return refuse(11);
  std::unique_ptr<Vlan> vlan(new (std::nothrow) Vlan(name, id, l_vs, l_vr, *this));
  if (!vlan) return cairn::CAIRN_RESOURCE_LIMIT;
  Vlan* created = vlan.get();
  vlansByName[nameKey(name.name())] = created;
  vlansById[id] = std::move(vlan);
  if (m_tablesInited) created->l_initMgt();
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err VlanMod::vlan_markForRm(const char* name) {
  Vlan* vlan = get_vlan(name);
  if (!vlan) return cairn::CAIRN_SUCCESS;
  if (vlan->uplink() && vlan->uplink()->lif_connState() != kDisconnected) {
    m_vlanIdTable->message(12);
    return cairn::CAIRN_CMD_FAILED;
  }
  vlan->markForRm();
  sendRemove(vlan->vlanId());
  return cairn::CAIRN_SUCCESS;
}

void VlanMod::sendRemove(uint16_t id) {
  ose::SIGNAL* sig = ose::alloc_or_null(VlanRemoveSig::kSize, VlanRemoveSig::kNumber);
  if (!sig) {
    vlanEvent(l_printLevel, vlan_evt_no_resource);
    return;
  }
  ose::put32(sig, VlanRemoveSig::kIfIndex, l_index.word);
  ose::put16(sig, VlanRemoveSig::kVlanId, id);
  ose::send(&sig, ose::current_process());
}

void VlanMod::vlan_remove(uint16_t id) {
  auto it = vlansById.find(id);
  if (it == vlansById.end() || !it->second->rmPending()) return;
  Vlan* vlan = it->second.get();
  std::erase_if(vlansByName, [vlan](const auto& entry) { return entry.second == vlan; });
  vlan->vlan_removeCfg();
  vlansById.erase(it);
}

// ---------------------------------------------------------------------------
// Administrative state

void VlanMod::setAdminState(uint32_t state) {
  if (state == 1) {
    l_realmUp = 1;
    l_updateState(kUp);
    vlan_enable();
  } else {
    l_realmUp = 0;
    l_updateState(kDown);
    vlan_disable();
  }
}

void VlanMod::vlan_enable() {
  for (auto& [id, vlan] : vlansById) {
    vlan->setRealmUp(true);
    for (auto& [lid, member] : vlan->l_dnlinks()) static_cast<VlanDnlink&>(*member).lif_updateState(kUp);
    vlan->l_updateState(vlan->l_selfTest());
  }
}

void VlanMod::vlan_disable() {
  for (auto& [id, vlan] : vlansById) {
    vlan->setRealmUp(false);
    for (auto& [lid, member] : vlan->l_dnlinks()) static_cast<VlanDnlink&>(*member).lif_updateState(kDown);
    vlan->l_updateState(kDown);
  }
}

void VlanMod::vlan_shutdown() {
  for (auto& [id, vlan] : vlansById) vlan->v_shutdown();
}

// ---------------------------------------------------------------------------
// Attachments to the peers' processes

void VlanMod::attachPeer(LayerIfIndex vlan, LayerId peer, ose::PROCESS pid) {
  if (pid == ose::current_process() || l_attachments.count(pid)) return;
  ose::SIGNAL* detach = LCM_detach::make(LCM_detach::kNumber, vlan, LCM_hunt::peer(peer), pid);
  if (!detach) return;
  ose::SIGNAL* buffer = detach;
  l_attachments[pid] = {l_attachWith(pid, &detach), buffer};
}

void VlanMod::unattachPeer(ose::PROCESS pid, bool detach) {
  auto it = l_attachments.find(pid);
  if (it == l_attachments.end()) return;
  if (detach) {
    l_tookBack(it->second.buffer);
    ose::detach(&it->second.ref);
  }
  l_attachments.erase(it);
}

// ---------------------------------------------------------------------------
// Control signals

int VlanMod::l_rxCtl(ose::SIGNAL** sig) {
  m_retired.clear();
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  const ose::PROCESS sender = ose::sender(sig);
  if (number == VlanRemoveSig::kNumber) {
    if (sender == ose::current_process() && ose::sigsize(sig) >= VlanRemoveSig::kSize &&
        ose::get32(*sig, VlanRemoveSig::kIfIndex) == l_index.word)
      vlan_remove(ose::get16(*sig, VlanRemoveSig::kVlanId));
    ose::free_buf(sig);
    return kHandled;
  }
  if (LCM_SIGNAL::isControl(number)) {
    if (number == LCM_detach::kNumber && ose::sigsize(sig) >= LCM_detach::kSize &&
        ose::get32(*sig, LCM_detach::kWho) > 3)
      return rxDetach(sig);
    return toVlanOrLayer(sig);
  }
  if (number == kAppMgrShutdown) return rxShutdown(sig, sender);
  return routeByIfIndex(sig);
}

int VlanMod::toVlanOrLayer(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  const LayerId dest = ose::sigsize(sig) >= 12 ? LayerId(ose::get32(*sig, LCM_SIGNAL::kDest) >> 16) : 0;
  if (Vlan* vlan = find_vlan(dest)) return vlan->l_rxCtl(sig);
  if (dest != l_id && number == LCM_connRqst::kNumber && ose::sigsize(sig) >= LCM_connRqst::kSize) {
    l_sendConnResp(*sig, ose::sender(sig), kStackNoDescr);
    *sig = nullptr;
    return kHandled;
  }
  if (dest != l_id && number == LCM_disconnect::kNumber) {
    ose::free_buf(sig);
    return kHandled;
  }
  return Layer::l_rxCtl(sig);
}

int VlanMod::rxDetach(ose::SIGNAL** sig) {
  // Only the notices the module armed: one per peer process, for all VLANs.
  if (!l_tookBack(*sig)) {
    ose::free_buf(sig);
    return kHandled;
  }
  const ose::PROCESS pid = ose::get32(*sig, LCM_detach::kPid);
  for (auto& [id, vlan] : vlansById) {
    if (!vlan->peers().count(pid)) continue;
    ose::put32(*sig, LCM_detach::kLayer, vlan->l_ifIndex().word);
    vlan->l_rxCtl(sig);
  }
  l_attachments.erase(pid);
  ose::free_buf(sig);
  return kHandled;
}

int VlanMod::rxShutdown(ose::SIGNAL** sig, ose::PROCESS sender) {
  if (!fromAppMgr(sender)) {
    ose::free_buf(sig);
    return kHandled;
  }
  LOGEVT(7, "received APP_MGR_SHUTDOWN");
  vlan_shutdown();
  if (ose::SIGNAL* ack = ose::alloc_or_null(kAppMgrShutdownAckSize, kAppMgrShutdownAck)) ose::send(&ack, sender);
  ose::free_buf(sig);
  return kEnd;
}

int VlanMod::routeByIfIndex(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  const size_t at = vlanIfIndexAt(number);
  if (!at) return kNotControl;
  const ose::PROCESS sender = ose::sender(sig);
  const bool agent = (l_halPid && sender == l_halPid) || (hal::fake_out_hal_agent && sender == ose::current_process());
  const bool trusted = isTimer(number) ? sender == ose::current_process() : agent;
  uint32_t index = trusted && ose::sigsize(sig) >= at + 4 ? ose::get32(*sig, at) : 0;
  if (number == StpPortTmoSig::kNumber) index &= 0xFFFF0000;
  if (Vlan* vlan = index ? find_vlan(LayerIfIndex{index}) : nullptr) return vlan->l_rxCtl(sig);
  ose::free_buf(sig);
  return kHandled;
}

// ---------------------------------------------------------------------------
// Packets and other signals

bool VlanMod::l_rxPdu(ose::SIGNAL** pdu) {
  if (ose::get32(*pdu, 0) != PduSig::kNumber || ose::sigsize(pdu) < PduSig::kData) return false;
  Vlan* vlan = find_vlan(LayerId(ose::get32(*pdu, PduSig::kDest) >> 16));
  if (ose::get32(*pdu, PduSig::kSource) >> 16 == kAgentSource) {
    if (m_l2Credit >= kCreditBatch && hal::halapi_l2am_send_credit(kCreditBatch, l_halPid) == 0)
      m_l2Credit -= kCreditBatch;
    ++m_l2Credit;
  }
  return vlan && vlan->l_rxPdu(pdu);
}

bool VlanMod::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  if (ose::get32(*sig, 0) != rosterPreShutdownNotificationSig) return false;
  for (auto& [id, vlan] : vlansById) {
    ose::SIGNAL* notice = ose::alloc_or_null(4, rosterPreShutdownNotificationSig);
    if (notice) vlan->l_rxRosterPreShutdown(&notice, sender, false);
  }
  return Layer::l_rxSig(sig, sender);
}

// ---------------------------------------------------------------------------
// The process entry

void vlanMod_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  if (!Layer::l_getEnv(standalone, vSwitch, vRouter, slot)) {
    ose::stop(ose::current_process());
    return;
  }
  // The module outlives its loop: after a stop its VLANs' rows and stackings
  // stay as they are for the process's successor.
  auto module = std::make_unique<VlanMod>(vSwitch, vRouter);
  module->l_main();
  static_cast<void>(module.release());
}

}  // namespace strata
