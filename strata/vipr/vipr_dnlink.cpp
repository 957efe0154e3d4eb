// The IP layer's interface toward a lower layer: its rows and state, its
// registration and redirect rules in the agent, its addresses, the
// addresses the virtual-services layer pushes, the platform's address, its
// virtual routers, the ARP answer decision and its access lists.

#include "strata/vipr/vipr_dnlink.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/api/hal_policy_api.h"
#include "hal/api/hal_vipr_api.h"
#include "strata/layer/if_tables.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_acl.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_lcm.h"
#include "strata/vipr/vipr_tables.h"
#include "utils/platinfo.h"

namespace strata {
namespace {

constexpr uint32_t kPlatformNoAgent = 3;

// The redirect rule's fields (the agent's policy-rule record).
constexpr size_t kRuleSrcLow = 0, kRuleSrcHigh = 4, kRuleDstLow = 8, kRuleDstHigh = 12, kRulePriority = 28,
                 kRuleAction = 32, kRuleParam = 36, kRuleParam2 = 40, kRuleParam3 = 44, kRuleSelLow = 52,
                 kRuleSelHigh = 53;
constexpr uint32_t kActionRedirect = 3;

uint64_t policyId(ose::SIGNAL* sig, size_t off) {
  return uint64_t(ose::get32(sig, off)) << 32 | ose::get32(sig, off + 4);
}

}  // namespace

ViprDnlink::ViprDnlink(Vipr& layer, uint16_t id) : LayerIf(layer, kDownlink, id), v_ipLayer(layer) {
  v_arp = layer.share().makeArpCache(*this);
  if (!v_arp) ose::assertion_failed("arpCache != NULL", __FILE__, __LINE__);
}

void ViprDnlink::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(kViprTextEvents, priority, lif_printLevel, lif_pktTrace != 0, format, args);
  va_end(args);
}

ViprDnlink::~ViprDnlink() {
  if (v_rowKey) {
    for (cairn::em_Table* rows :
         {static_cast<cairn::em_Table*>(v_ipLayer.ipIfCfg()), static_cast<cairn::em_Table*>(v_ipLayer.ipIfStatus())}) {
      if (!rows) continue;
      rows->clearKeys();
      rows->clearValues();
      if (rows == v_ipLayer.ipIfCfg())
        v_ipLayer.ipIfCfg()->set_loLayer(v_rowKey);
      else
        v_ipLayer.ipIfStatus()->set_loLayer(v_rowKey);
      rows->deregisterRows();
    }
  }
  v_arp.reset();
  // The routes of the interface's addresses leave with them; the others
  // stay, detached.
  std::list<IpIfAddr> addresses;
  addresses.swap(v_addrs);
  if (ViprRtTbl* routes = v_ipLayer.rtTbl()) {
    for (const IpIfAddr& a : addresses) routes->rmIntRt(a);
    routes->rtIfDown(*this);
  }
  // The lists forget the interface; the agent drops its rules with it.
  for (bool inbound : {true, false})
    if (Acl* acl = vdl_aclSlot(inbound)) acl->dropIf(*this);
  v_ipLayer.policyDownload().forgetIf(*this);
  if (v_handle && v_ipLayer.halPid()) hal::halapi_vipr_rm_if(v_ipLayer.l_vRouter(), v_handle, v_ipLayer.halPid());
  v_policies.clear();
  if (if_cfgBaseTable* client = v_ipLayer.ifCfgClient(LayerType(v_rowKey >> 28))) {
    client->clearKeys();
    client->set_ifIndex(v_rowKey);
    client->deregisterRows();
  }
  v_vrrp.clear();
  if (v_pending) {
    v_ipLayer.pendingRequests().erase(ose::get32(v_pending, cairn::kRequestId));
    ose::free_buf(&v_pending);
  }
  // The layer recounts its interfaces without this one.
  v_ipLayer.vipr_checkIntfTypes();
}

uint32_t ViprDnlink::vdl_rowKey() const {
  const LayerIfIndex remote = lif_remIfIndex();
  return remote.layerType() == kIp ? remote.word & 0xFFFF0000 : remote.word;
}

// ---------------------------------------------------------------------------
// Management rows

void ViprDnlink::vdl_initMgt() {
  ipIfCfgTable* cfg = v_ipLayer.ipIfCfg();
  ipIfStatusTable* status = v_ipLayer.ipIfStatus();
  if (!cfg || !status) return;
  v_rowKey = vdl_rowKey();
  status->clearKeys();
  status->set_loLayer(v_rowKey);
  status->registerRows();
  cfg->clearKeys();
  cfg->set_loLayer(v_rowKey);
  cfg->registerRows();
  cfg->set_loLayer(v_rowKey);
  ose::SIGNAL* done = LCM_cairnInited::make(lif_index, cfg->tableIndex());
  cfg->replay(&done);
  ++lif_replaysOutstanding;
  if (lif_printLevel >= 7) loadmod::genevent(&vipr_evt_cairn_cfg_replay, lif_nameStr());
}

void ViprDnlink::lif_cairnInited(uint32_t handle) {
  ipIfCfgTable* cfg = v_ipLayer.ipIfCfg();
  if (v_rowsInited && cfg && handle == cfg->tableIndex()) {
    if (lif_replaysOutstanding) --lif_replaysOutstanding;
    if (lif_printLevel >= 7) loadmod::genevent(&vipr_evt_cairn_cfg_init_tbl, lif_nameStr(), handle);
    v_configured = true;
    lif_updateState(kUp);
    // Its access-list bindings, when their replay came before it was there.
    v_ipLayer.vipr_replayIfAcl(v_rowKey);
    return;
  }
  LayerIf::lif_cairnInited(handle);
  if (v_rowsInited || !lif_ifCfgInited || !lif_ifStackCfgInited) return;
  v_rowsInited = true;
  vdl_initMgt();
  vdl_answerPending();
}

void ViprDnlink::vdl_answerPending() {
  if (!v_pending) return;
  auto& requests = v_ipLayer.pendingRequests();
  auto it = requests.find(ose::get32(v_pending, cairn::kRequestId));
  if (it == requests.end() || !it->second.address) {
    if (it != requests.end()) requests.erase(it);
    v_ipLayer.ipIfAdd()->sendResponse(&v_pending, cairn::CAIRN_SUCCESS);
    return;
  }
  const IpIfAddr address = *it->second.address;
  requests.erase(it);
  ipIfAddTable& interfaces = *v_ipLayer.ipIfAdd();
  interfaces.clearKeys();
  interfaces.clearValues();
  interfaces.set_loLayer(vdl_rowKey());
  interfaces.create(cairn::kDefaultSubRealm);
  v_ipLayer.vipr_finalizeIfAddr(address, *this);
  ipIfAddrTable& addresses = *v_ipLayer.ipIfAddr();
  addresses.clearKeys();
  addresses.clearValues();
  addresses.set_loLayer(vdl_rowKey());
  addresses.set_ipAddr(address.address);
  addresses.set_netMask(address.mask);
  addresses.sendResponse(&v_pending, cairn::CAIRN_SUCCESS);
}

uint32_t ViprDnlink::vdl_getStatus(ipIfStatusBaseTable& row) const {
  row.set_loLayer(vdl_rowKey());
  row.set_ipIfIndex(lif_index.word);
  return cairn::CAIRN_SUCCESS;
}

uint32_t ViprDnlink::lif_getIfStats(if_statTable& row) {
  LayerIf::lif_getIfStats(row);
  row.set_type(126);
  row.set_connPresent(2);
  for (auto set : {&if_statTable::set_inOctets, &if_statTable::set_inUcastPkts, &if_statTable::set_inNucastPkts,
                   &if_statTable::set_inDiscards, &if_statTable::set_inErrors, &if_statTable::set_inUnknownProtos,
                   &if_statTable::set_outOctets, &if_statTable::set_outUcastPkts, &if_statTable::set_outNucastPkts,
                   &if_statTable::set_outDiscards, &if_statTable::set_outErrors, &if_statTable::set_outQueLen,
                   &if_statTable::set_inMcastPkts, &if_statTable::set_inBcastPkts, &if_statTable::set_outMcastPkts,
                   &if_statTable::set_outBcastPkts})
    (row.*set)(0);
  for (auto set : {&if_statTable::set_inOctets64, &if_statTable::set_inUcastPkts64, &if_statTable::set_inMcastPkts64,
                   &if_statTable::set_inBcastPkts64, &if_statTable::set_outOctets64, &if_statTable::set_outUcastPkts64,
                   &if_statTable::set_outMcastPkts64, &if_statTable::set_outBcastPkts64})
    (row.*set)(0);
  return 0;
}

// ---------------------------------------------------------------------------
// State and connection

LayerIfState ViprDnlink::lif_selfTest() {
  if (!v_configured) {
    if (lif_printLevel >= 7) loadmod::genevent(&vipr_evt_ipifcfg_uninit, lif_nameStr());
    return kUninitialized;
  }
  if (v_halRetry) {
    v_halRetry = false;
    if (!vdl_halRegIf()) {
      loadmod::genevent(&vipr_evt_halregif_failed, lif_nameStr());
      return kDown;
    }
  }
  if (lif_conn == kConnected && lif_peerIsUplink()) {
    if (v_addrs.empty()) {
      if (vdl_isMgmtPort() && v_ipLayer.platformType() != kPlatformNoAgent && !v_eepromUsed)
        return vdl_useEEpromIpAddr() ? LayerIf::lif_selfTest() : kUninitialized;
      if (lif_printLevel >= 7) loadmod::genevent(&vipr_evt_down_no_addr, lif_nameStr());
      return kDown;
    }
    if (vdl_lowerType() == kLoopback) return kUp;
  }
  return LayerIf::lif_selfTest();
}

void ViprDnlink::lif_stateChanged() {
  v_ipLayer.vipr_checkIntfTypes();
  LayerIf::lif_stateChanged();
  const uint32_t remote = lif_remIfIndex().word;
  if (lif_state == kUp) {
    vdl_halRegIf();
    v_ipLayer.rtTbl()->rtIfUp(*this);
    v_ipLayer.vipr_vrrpIfUp(remote);
  } else if (lif_state == kDown) {
    v_ipLayer.rtTbl()->rtIfDown(*this);
    v_ipLayer.vipr_vrrpIfDown(remote);
    v_arp->arp_flush(0);
    vdl_halDeregIf();
  }
  if (vdl_lowerType() == kLoopback) lif_sendLinkState();
  vdl_addressesChanged();
}

void ViprDnlink::vdl_addressesChanged() {
  v_ipLayer.vipr_gatedWakeUp();
  v_ipLayer.vipr_updateRedirectTraffic();
  v_ipLayer.vipr_sendGratuitousArpVIP();
  v_ipLayer.vipr_updateAppArpEntry();
}

void ViprDnlink::lif_connRqst(ose::SIGNAL* req, ose::PROCESS sender) {
  const LayerIfIndex asked{ose::get32(req, LCM_connRqst::kAsked)};
  LayerIf::lif_connRqst(req, sender);
  if (lif_conn != kConnected) return;
  const LayerType type = vdl_lowerType();
  if (type == kIp || type == kCorral) vdl_halRegIf();
  // Before the IP tables exist there is no ipIfAdd object to write the row
  // with.
  if (type != kIp || !v_ipLayer.ipIfAdd()) return;
  ipIfAddTable& interfaces = *v_ipLayer.ipIfAdd();
  interfaces.clearKeys();
  interfaces.clearValues();
  interfaces.set_loLayer(vdl_rowKey());
  interfaces.create(cairn::kDefaultSubRealm);
  if (idOf(asked.ifId()) == 0) {
    lif_owner.l_saveIfStack(lif_index, false);
    lif_saveIfStack(lif_remIfIndex(), false);
  }
}

bool ViprDnlink::lif_disconnect(ose::SIGNAL* notice, ose::PROCESS sender) {
  if (vdl_lowerType() == kIp && v_ipLayer.ipIfAdd()) {
    ipIfAddTable& interfaces = *v_ipLayer.ipIfAdd();
    interfaces.clearKeys();
    interfaces.clearValues();
    interfaces.set_loLayer(vdl_rowKey());
    interfaces.remove(cairn::kDefaultSubRealm);
  }
  return LayerIf::lif_disconnect(notice, sender);
}

void ViprDnlink::lif_hunt(ose::SIGNAL* hunt, ose::PROCESS sender) {
  if (lif_remIndex.layerType() == kEthMgmt) v_ipLayer.setMgmtPortPid(sender);
  LayerIf::lif_hunt(hunt, sender);
}

void ViprDnlink::lif_setIfCfg(int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace,
                              bool save, int mtu) {
  const uint32_t before = lif_mtu;
  LayerIf::lif_setIfCfg(mode, linkTrap, promisc, alias, evtFilt, pktTrace, save, mtu);
  if (!v_handle || lif_mtu == before) return;
  if (hal::halapi_vipr_add_if(v_ipLayer.l_vRouter(), v_handle, 1, lif_mtu, 0, lif_index.word, v_ipLayer.halPid()) != 0)
    vdl_raiseBadAddIf();
}

// ---------------------------------------------------------------------------
// The agent

void ViprDnlink::vdl_raiseBadAddIf() {
  if (lif_printLevel < 4) return;
  loadmod::genevent(lif_remotePidPresent() ? &vipr_evt_bad_add_if : &vipr_evt_bad_add_if_debug, lif_nameStr(),
                    lif_remIfIndex().word);
}

uint32_t ViprDnlink::vdl_halRegIf() {
  const auto activate = [this] {
    for (bool inbound : {true, false})
      if (Acl* acl = vdl_aclSlot(inbound)) acl->activate(*this, inbound);
  };
  if (vdl_isMgmtPort()) {
    activate();
    return 1;
  }
  if (v_handle) return 1;
  v_handle = lif_remIfIndex().word;
  if (hal::halapi_vipr_add_if(v_ipLayer.l_vRouter(), v_handle, 1, lif_mtu, 0, lif_index.word, v_ipLayer.halPid()) ==
      0) {
    if (lif_printLevel >= 7) loadmod::genevent(&vipr_evt_hal_add_if, lif_nameStr(), v_handle);
    activate();
    v_arp->arp_halInit();
    return 1;
  }
  vdl_raiseBadAddIf();
  if (v_ipLayer.platformType() != kPlatformNoAgent) {
    v_handle = 0;
    v_halRetry = true;
  }
  return 0;
}

uint32_t ViprDnlink::vdl_halDeregIf() {
  const auto deactivate = [this] {
    for (bool inbound : {true, false})
      if (Acl* acl = vdl_aclSlot(inbound)) acl->deactivate(*this, inbound);
  };
  if (!v_handle) {
    deactivate();
    return 0;
  }
  v_arp->arp_halPurge();
  deactivate();
  if (hal::halapi_vipr_rm_if(v_ipLayer.l_vRouter(), v_handle, v_ipLayer.halPid()) != 0) {
    if (lif_printLevel >= 4) loadmod::genevent(&vipr_evt_bad_rm_if, lif_nameStr(), v_handle);
    return 0;
  }
  if (lif_printLevel >= 7) loadmod::genevent(&vipr_evt_hal_rm_if, lif_nameStr(), v_handle);
  v_handle = 0;
  return 1;
}

uint32_t ViprDnlink::vdl_addHalIpRedirectRule(uint32_t address, uint8_t selector, uint16_t priority) {
  LOGEVT(7, "%s adding Hal IP redirect rule", lif_nameStr());
  hal::hal_policy_rule_s rule;
  uint8_t* r = rule.bytes;
  ose::put32(r, kRuleSrcLow, 0);
  ose::put32(r, kRuleSrcHigh, 0xFFFFFFFF);
  ose::put32(r, kRuleDstLow, address);
  ose::put32(r, kRuleDstHigh, address);
  ose::put16(r, kRulePriority, priority);
  ose::put32(r, kRuleAction, kActionRedirect);
  ose::put8(r, kRuleParam, 1);
  ose::put32(r, kRuleParam2, priority == 1 ? 0 : 1);
  ose::put8(r, kRuleParam3, 0);
  ose::put8(r, kRuleSelLow, selector);
  ose::put8(r, kRuleSelHigh, selector ? selector : 0xFF);
  const uint8_t a = uint8_t(address >> 24), b = uint8_t(address >> 16), c = uint8_t(address >> 8), d = uint8_t(address);
  if (hal::halapi_policy_add_rule(lif_owner.l_vSwitch(), v_ipLayer.l_vRouter(), &rule, v_ipLayer.policyPid(), 0, 0,
                                  0) != 0) {
    if (lif_printLevel >= 4)
      loadmod::genevent(&vipr_evt_ip_rule_hal_add_fail, lif_nameStr(), a, b, c, d, uint32_t(priority));
    return kViprRefused;
  }
  LOGEVT(7, "%s Sent IP policy add to HAL %d.%d.%d.%d priority %d", lif_nameStr(), a, b, c, d, priority);
  return kViprOk;
}

uint32_t ViprDnlink::vdl_rmHalIPRule(uint32_t handle) {
  if (hal::halapi_policy_rm_rule(lif_owner.l_vSwitch(), handle, v_ipLayer.policyPid(), 0, 0) != 0) {
    loadmod::genevent(&vipr_evt_ip_rule_hal_rm_fail, lif_nameStr(), handle);
    return kViprRefused;
  }
  LOGEVT(7, "%s sent IP policy rm to HAL- handle %d", lif_nameStr(), handle);
  return kViprOk;
}

void ViprDnlink::vdl_addPoliciesToHal() {
  for (const IpIfAddr& a : v_addrs) vdl_addHalIpRedirectRule(a.address, a.selector, 1);
}

// ---------------------------------------------------------------------------
// Addresses

uint32_t ViprDnlink::vdl_addIfAddr(const IpIfAddr& record, bool skip, bool notify) {
  if (skip) return kViprOk;
  v_addrs.push_back(record);
  v_ipLayer.rtTbl()->addIntRt(this, record);
  if (notify) lif_updateState(kUp);
  vdl_addressesChanged();
  if (vdl_lowerType() != kCorral) v_ipLayer.uplink().vul_addAddr(record.address);
  return kViprOk;
}

uint32_t ViprDnlink::vdl_rmIfAddr(uint32_t address, bool notify) {
  auto it = std::find_if(v_addrs.begin(), v_addrs.end(), [&](const IpIfAddr& a) { return a.address == address; });
  if (it == v_addrs.end()) return kViprNotFound;
  if (it->handle) vdl_rmHalIPRule(it->handle);
  const IpIfAddr removed = *it;
  v_addrs.erase(it);
  v_ipLayer.rtTbl()->rmIntRt(removed);
  if (notify && v_addrs.empty() && vdl_lowerType() != kCorral) lif_updateState(kDown);
  vdl_addressesChanged();
  if (vdl_lowerType() != kCorral) v_ipLayer.uplink().vul_remAddr(address);
  return kViprOk;
}

bool ViprDnlink::vdl_useEEpromIpAddr() {
  if (!v_ipLayer.halRegistered()) return false;
  const uint8_t* platform = utils::platGetInfo();
  if (!platform) return false;
  IpIfAddr record;
  record.address = ose::get32(utils::platGetIPAddress(platform), 0);
  record.mask = ose::get32(utils::platGetIPMask(platform), 0);
  if (v_ipLayer.vipr_myRtrAddr(record.address) || v_ipLayer.vipr_findIfAddr(record.address) ||
      v_ipLayer.vipr_findIfSubnet(record.address, record.mask))
    return false;
  ipIfAddrTable& rows = *v_ipLayer.ipIfAddr();
  rows.clearKeys();
  rows.clearValues();
  rows.set_loLayer(lif_remIfIndex().word);
  rows.set_ipAddr(record.address);
  rows.set_netMask(record.mask);
  rows.create(cairn::kDefaultSubRealm);
  vdl_addHalIpRedirectRule(record.address, 0, 1);
  v_eepromUsed = true;
  vdl_addIfAddr(record, false, true);
  return true;
}

const IpIfAddr* ViprDnlink::vdl_findIfAddr(uint32_t address) const {
  for (const IpIfAddr& a : v_addrs)
    if (a.address == address) return &a;
  return nullptr;
}

const IpIfAddr* ViprDnlink::vdl_findIfSubnet(uint32_t address, uint32_t mask) const {
  for (const IpIfAddr& a : v_addrs)
    if (a.mask == mask && a.inSubnet(address)) return &a;
  return nullptr;
}

uint32_t ViprDnlink::vdl_locSubnet(uint32_t address, const IpIfAddr** record) const {
  for (const IpIfAddr& a : v_addrs) {
    if (!a.inSubnet(address)) continue;
    if (record) *record = &a;
    return a.address;
  }
  if (record) *record = nullptr;
  return 0;
}

const IpIfAddr* ViprDnlink::vdl_locDirBcast(uint32_t address) const {
  for (const IpIfAddr& a : v_addrs)
    if (a.inSubnet(address) && (address | a.mask) == 0xFFFFFFFF && a.mask < 0xFFFFFFFD) return &a;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Addresses pushed by the virtual-services layer

bool ViprDnlink::vdl_fromPeer(ose::SIGNAL* sig, ose::PROCESS sender) const {
  return ose::get32(sig, VIPR_LCM::kSource) == lif_remIfIndex().word && sender == lif_remPid && lif_conn == kConnected;
}

IpIfAddr ViprDnlink::vdl_policyRecord(ose::SIGNAL* sig, size_t off) {
  IpIfAddr record;
  record.address = ose::get32(sig, off + ViprPolicyEntry::kAddress);
  record.mask = ose::get32(sig, off + ViprPolicyEntry::kMask);
  record.selector = uint8_t(ose::get16(sig, off + ViprPolicyEntry::kSelector));
  record.flags =
      IpIfAddr::kOwnedByOther | ((ose::get16(sig, off + ViprPolicyEntry::kStandby) & 1) ? IpIfAddr::kStandby : 0);
  return record;
}

uint32_t ViprDnlink::vdl_setPolRts_addif(const IpIfAddr& record, bool notify) {
  if (vdl_findIfSubnet(record.address, record.mask)) return kViprPresent;
  return vdl_addIfAddr(record, false, notify);
}

uint32_t ViprDnlink::vdl_rmPolRts_rmif(const IpIfAddr& record, bool notify) {
  if (!vdl_findIfSubnet(record.address, record.mask)) return kViprNotFound;
  return vdl_rmIfAddr(record.address, notify);
}

namespace {

// The acknowledgement of `count` entries, its results to fill; none
// without a buffer.
ose::SIGNAL* makeAck(uint32_t to, uint32_t from, uint32_t count) {
  const ose::OSBUFSIZE size = VIPR_LCM_ackPolRtsSig::size(count);
  ose::SIGNAL* ack = ose::alloc(size, VIPR_LCM_ackPolRts);
  if (!ack) return nullptr;
  std::memset(reinterpret_cast<uint8_t*>(ack) + 4, 0, size - 4);
  ose::put32(ack, VIPR_LCM::kDest, to);
  ose::put32(ack, VIPR_LCM::kSource, from);
  ose::put16(ack, VIPR_LCM_ackPolRtsSig::kCount, uint16_t(count));
  return ack;
}

void putResult(ose::SIGNAL* ack, uint32_t i, uint64_t id, uint32_t status) {
  const size_t at = VIPR_LCM_ackPolRtsSig::kResults + VIPR_LCM_ackPolRtsSig::kResultSize * i;
  ose::put32(ack, at, uint32_t(id >> 32));
  ose::put32(ack, at + 4, uint32_t(id));
  ose::put32(ack, at + VIPR_LCM_ackPolRtsSig::kStatus, status);
}

uint32_t statusOf(uint32_t result) {
  return result == kViprOk || result == kViprPresent ? VIPR_LCM_ackPolRtsSig::kDone : VIPR_LCM_ackPolRtsSig::kFailed;
}

}  // namespace

bool ViprDnlink::vdl_pushIsSound(ose::SIGNAL* sig, ose::PROCESS sender, size_t entryBytes, bool counted,
                                 const loadmod::EventRecord& bad, uint32_t* count) {
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  const bool headed = size >= VIPR_LCM_polRts::kEntries;
  *count = counted && headed ? ose::get16(sig, VIPR_LCM_polRts::kCount) : 1;
  if (headed && vdl_fromPeer(sig, sender) && VIPR_LCM_polRts::kEntries + size_t(*count) * entryBytes <= size)
    return true;
  if (lif_printLevel >= 4) loadmod::genevent(&bad, lif_nameStr(), ose::get32(sig, VIPR_LCM::kSource));
  return false;
}

void ViprDnlink::vdl_setPolRts(ose::SIGNAL* sig, ose::PROCESS sender) {
  uint32_t n = 0;
  if (!vdl_pushIsSound(sig, sender, ViprPolicyEntry::kSize, true, vipr_evt_bad_setpolrts_msg, &n)) return;
  LOGEVT(6, "%s rxd set-policy-rts msg with %d policies from %s", lif_nameStr(), n, lif_remName.c_str());
  ose::SIGNAL* ack = makeAck(lif_remIfIndex().word, lif_index.word, n);
  if (!ack) return;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t off = VIPR_LCM_polRts::kEntries + ViprPolicyEntry::kSize * i;
    const uint64_t id = policyId(sig, off);
    const IpIfAddr record = vdl_policyRecord(sig, off);
    LOGEVT(6, "%s setting policy with id 0x%08x:%08x ip address %d.%d.%d.%d ip mask %d.%d.%d.%d, standby %d",
           lif_nameStr(), uint32_t(id >> 32), uint32_t(id), record.address >> 24, (record.address >> 16) & 0xFF,
           (record.address >> 8) & 0xFF, record.address & 0xFF, record.mask >> 24, (record.mask >> 16) & 0xFF,
           (record.mask >> 8) & 0xFF, record.mask & 0xFF, (record.flags & IpIfAddr::kStandby) ? 1 : 0);
    // An entry without an address has nothing to add: it is done.
    uint32_t result = kViprOk;
    if (record.mask != 0) {
      result = vdl_setPolRts_addif(record, true);
      if (result == kViprOk) v_policies[id] = record;
    }
    putResult(ack, i, id, statusOf(result));
  }
  vdl_sendAck(&ack, sender, n);
}

void ViprDnlink::vdl_rmPolRts(ose::SIGNAL* sig, ose::PROCESS sender) {
  uint32_t n = 0;
  if (!vdl_pushIsSound(sig, sender, VIPR_LCM_polRts::kIdSize, true, vipr_evt_bad_rmpolrts_msg, &n)) return;
  LOGEVT(6, "%s rxd remove-policy-rts msg with %d policies from %s", lif_nameStr(), n, lif_remName.c_str());
  ose::SIGNAL* ack = makeAck(lif_remIfIndex().word, lif_index.word, n);
  if (!ack) return;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t id = policyId(sig, VIPR_LCM_polRts::kEntries + VIPR_LCM_polRts::kIdSize * i);
    auto it = v_policies.find(id);
    uint32_t result = kViprNotFound;
    if (it == v_policies.end()) {
      if (lif_printLevel >= 4)
        loadmod::genevent(&vipr_evt_rmpolicy_id_not_present, lif_nameStr(), uint32_t(id >> 32), uint32_t(id));
    } else {
      result = vdl_rmPolRts_rmif(it->second, true);
      v_policies.erase(it);
    }
    putResult(ack, i, id, statusOf(result));
  }
  vdl_sendAck(&ack, sender, n);
}

void ViprDnlink::vdl_changePolRts(ose::SIGNAL* sig, ose::PROCESS sender) {
  uint32_t n = 0;
  if (!vdl_pushIsSound(sig, sender, ViprPolicyEntry::kSize, false, vipr_evt_bad_change_polrts_msg, &n)) return;
  LOGEVT(6, "%s rxd change-policy-rts msg with from %s", lif_nameStr(), lif_remName.c_str());
  ose::SIGNAL* ack = makeAck(lif_remIfIndex().word, lif_index.word, 1);
  if (!ack) return;
  const uint64_t id = policyId(sig, VIPR_LCM_polRts::kEntries);
  auto it = v_policies.find(id);
  uint32_t result = kViprNotFound;
  if (it == v_policies.end()) {
    if (lif_printLevel >= 4)
      loadmod::genevent(&vipr_evt_chgpolicy_id_not_present, lif_nameStr(), uint32_t(id >> 32), uint32_t(id));
  } else {
    vdl_rmPolRts_rmif(it->second, false);
    v_policies.erase(it);
    const IpIfAddr record = vdl_policyRecord(sig, VIPR_LCM_polRts::kEntries);
    result = kViprOk;
    if (record.mask != 0) {
      result = vdl_setPolRts_addif(record, false);
      if (result == kViprOk) v_policies[id] = record;
    }
    lif_updateState(v_addrs.empty() ? kDown : kUp);
  }
  putResult(ack, 0, id, statusOf(result));
  LOGEVT(6, "%s sending ack-policy-rts msg with 1 policy to %s", lif_nameStr(), lif_remName.c_str());
  lif_owner.l_sendCtl(&ack, VIPR_LCM_ackPolRtsSig::size(1), sender);
}

void ViprDnlink::vdl_sendAck(ose::SIGNAL** ack, ose::PROCESS to, uint32_t count) {
  LOGEVT(6, "%s sending ack-policy-rts msg with %d policies to %s", lif_nameStr(), count, lif_remName.c_str());
  lif_owner.l_sendCtl(ack, VIPR_LCM_ackPolRtsSig::size(count), to);
}

// ---------------------------------------------------------------------------
// Virtual routers

IpVrrpEntry* ViprDnlink::vdl_vrrp(uint8_t id) {
  for (IpVrrpEntry& e : v_vrrp)
    if (e.id == id) return &e;
  return nullptr;
}

uint32_t ViprDnlink::vdl_updateVrrpState(uint8_t id, uint8_t state) {
  IpVrrpEntry* entry = vdl_vrrp(id);
  if (!entry) {
    if (state == IpVrrpEntry::kNone) return kViprOk;
    entry = &v_vrrp.emplace_back();
    entry->id = id;
  }
  if ((entry->state == IpVrrpEntry::kMaster) != (state == IpVrrpEntry::kMaster)) {
    uint8_t aborted = 0;
    if (hal::halapi_vrid_update_state(v_ipLayer.l_vRouter(), v_handle, id, state == IpVrrpEntry::kMaster,
                                      v_ipLayer.halPid(), LCM_detach::kHalNumber, &aborted) != 0) {
      if (aborted) v_ipLayer.vipr_halDied();
      return kViprRefused;
    }
  }
  if (state != IpVrrpEntry::kNone) {
    entry->state = state;
    return kViprOk;
  }
  std::vector<uint32_t> addresses;
  for (const IpVrrpEntry::Address& a : entry->addresses) addresses.push_back(a.address);
  for (uint32_t address : addresses) vdl_rmVrrpAddr(address, id);
  v_vrrp.remove_if([id](const IpVrrpEntry& e) { return e.id == id; });
  return kViprOk;
}

uint32_t ViprDnlink::vdl_addVrrpHost(uint32_t address) {
  if (vdl_findIfAddr(address)) return kViprPresent;
  IpIfAddr host;
  host.address = address;
  host.mask = 0xFFFFFFFF;
  host.flags = IpIfAddr::kOwnedByOther;
  if (vdl_addHalIpRedirectRule(address, 0, 1) != kViprOk) return kViprOk;
  return vdl_addIfAddr(host, false, true);
}

uint32_t ViprDnlink::vdl_addVrrpAddr(uint32_t address, uint8_t id, const uint8_t* mac) {
  IpVrrpEntry* entry = vdl_vrrp(id);
  if (!entry) return kViprNotFound;
  IpVrrpEntry::Address added{address, {}};
  std::memcpy(added.mac, mac, sizeof added.mac);
  entry->addresses.push_back(added);
  v_arp->arp_flush(address);
  v_arp->arp_sendGratuitous(address, mac);
  return entry->icmp ? vdl_addVrrpHost(address) : kViprOk;
}

uint32_t ViprDnlink::vdl_rmVrrpAddr(uint32_t address, uint8_t id) {
  IpVrrpEntry* entry = vdl_vrrp(id);
  if (!entry) return kViprNotFound;
  entry->addresses.remove_if([address](const IpVrrpEntry::Address& a) { return a.address == address; });
  const IpIfAddr* host = vdl_findIfAddr(address);
  if (entry->icmp && host && host->mask == 0xFFFFFFFF) vdl_rmIfAddr(address, true);
  return kViprOk;
}

uint32_t ViprDnlink::vdl_vrrpIcmpChange(uint8_t id, bool on) {
  IpVrrpEntry* entry = vdl_vrrp(id);
  if (!entry) {
    entry = &v_vrrp.emplace_back();
    entry->id = id;
  }
  if (entry->icmp == on) return kViprOk;
  entry->icmp = on;
  for (const IpVrrpEntry::Address& a : entry->addresses) {
    const bool present = vdl_findIfAddr(a.address) != nullptr;
    if (on && present) return kViprPresent;
    if (on) {
      vdl_addVrrpHost(a.address);
    } else if (present) {
      vdl_rmIfAddr(a.address, true);
      break;
    }
  }
  return kViprOk;
}

const uint8_t* ViprDnlink::vdl_myVrrpAddr(uint32_t address) const {
  for (const IpVrrpEntry& e : v_vrrp)
    for (const IpVrrpEntry::Address& a : e.addresses)
      if (a.address == address) return a.mac;
  return nullptr;
}

uint8_t ViprDnlink::vdl_getVrrpState(uint8_t id) const {
  for (const IpVrrpEntry& e : v_vrrp)
    if (e.id == id) return e.state;
  return IpVrrpEntry::kNone;
}

const uint8_t* ViprDnlink::vdl_findVrrpEntry(uint32_t address, uint32_t mask, const IpVrrpEntry** entry) const {
  for (const IpVrrpEntry& e : v_vrrp)
    for (const IpVrrpEntry::Address& a : e.addresses)
      if ((a.address & mask) == (address & mask)) {
        if (entry) *entry = &e;
        return a.mac;
      }
  if (entry) *entry = nullptr;
  return nullptr;
}

// ---------------------------------------------------------------------------
// ARP

bool ViprDnlink::vdl_arpReply(uint32_t target, uint32_t sender, const uint8_t** mac) const {
  if (const uint8_t* router = vdl_myVrrpAddr(target)) {
    if (mac) *mac = router;
    return true;
  }
  if (vdl_myIfAddr(target)) return true;
  if (!vdl_locSubnet(target)) return false;
  if (v_ipLayer.vipr_myRtrAddr(target)) return true;
  if (ViprDnlink* holder = v_ipLayer.vipr_findIfAddr(target)) {
    const IpIfAddr* senderNet = nullptr;
    if (holder->vdl_lowerType() != kCorral || !v_ipLayer.vipr_matchIfAddr(sender, &senderNet)) return true;
    const IpVrrpEntry* router = nullptr;
    const uint8_t* routerMac = vdl_findVrrpEntry(sender, senderNet->mask, &router);
    if (!router || router->state != IpVrrpEntry::kBackup) {
      if (router && router->state == IpVrrpEntry::kMaster && mac) *mac = routerMac;
      return true;
    }
  }
  return v_ipLayer.vipr_withinNatRange(target);
}

}  // namespace strata
