// The VLAN bridge layer: its rows, its agent requests, its statistics, its
// static and learned addresses and its attachments to peer processes.

#include "strata/vlan/vlan.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/api/hal_l2am_api.h"
#include "hal/api/hal_vlan_api.h"
#include "strata/layer/lcm.h"
#include "strata/vlan/stp_bridge.h"
#include "strata/vlan/stp_port.h"
#include "strata/vlan/vlan_evt.h"
#include "strata/vlan/vlan_mod.h"
#include "strata/vlan/vlan_signals.h"
#include "strata/vlan/vlan_tables.h"

namespace strata {

// Keeps one bridged VLAN in step between its management rows, the hardware agent and its member
// interfaces. The VLAN leaves the uninitialized state once its configuration row has been replayed
// and, where an agent is needed, that agent has registered and accepted the add; members then
// follow. The table objects belong to the module and are shared by its VLANs, so keys are set
// again before a row is used. Statistics and address queries park the broker's request under its
// id, which the agent's reply brings back as its tag. Static address changes and purges wait for
// the agent instead and learn of its end through an abort flag.
uint32_t glbNumOfIntfs = 0;

namespace {

using hal::hal_l2am_mac_entry_s;
using hal::HalHeader;
using MacEntry = hal_l2am_mac_entry_s;

// The abort signal of the waited agent requests: the agent's detach notice.
constexpr ose::SIGSELECT kHalAbort = LCM_detach::kHalNumber;

// Serves twice: as an address refused for a static entry, and as the key from which a walk over
// learned addresses starts.
constexpr uint8_t kZeroMac[6] = {};
// The broadcast address is no static entry; as a group address it is looked
// up in the multicast table.
constexpr uint8_t kReservedMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The lowest bit of the first octet marks a group address: 01:00:5e:00:00:01 gives true,
// 00:00:00:00:00:00 gives false. A walk that starts from the zero address therefore begins with
// the unicast addresses.
bool isGroup(const uint8_t* mac) { return (mac[0] & 1) != 0; }

// A missing request counts as id 0, so callers can form a tag without checking for null first.
uint32_t requestIdOf(const cairn::cairn_Signal_t* request) {
  return request ? ose::get32(request, cairn::kRequestId) : 0;
}

// Address queries pass interface index 0, because the port is part of what they ask for; static
// entries pass the index of their port.
MacEntry macEntry(const uint8_t* mac, uint32_t vlanId, uint32_t ifIndex) {
  MacEntry e;
  std::memcpy(e.bytes + MacEntry::kMac, mac, MacEntry::kMacBytes);
  ose::put32(e.bytes, MacEntry::kVlanId, vlanId);
  ose::put32(e.bytes, MacEntry::kIfIndex, ifIndex);
  return e;
}

}  // namespace

// The last two octets fill the upper half of the second word and its lower half stays zero, so
// equal addresses give equal keys. A value of 0x1234 read from them becomes 0x12340000.
VlanMac VlanMac::of(const uint8_t* mac) { return {ose::get32(mac, 0), uint32_t(ose::get16(mac, 4)) << 16}; }

Vlan::Vlan(const cairn::cairn_NamedIndex_t& name, uint16_t id, uint8_t vSwitch, uint8_t vRouter, VlanMod& module)
    : Layer(LayerDescr::ld_find(kVlan), id, vSwitch, vRouter, module.dispatcher(), module.ezns()),
      m_vlanId(id),
      m_vlanName(name),
      m_module(module),
      m_halNeeded(module.halWanted()) {
  // Slot 1 is where uplink() looks, and its cast relies on the object there being a VlanUplink.
  l_ups[1] = std::make_unique<VlanUplink>(*this);
  // What the module already knows is copied here, because a VLAN may be created after the agent
  // and the broker were found and would otherwise miss those notices.
  l_realmUp = module.realmUp();
  l_halPid = module.halPid();
  l_halRegistered = module.halRegistered();
  l_em = module.emHandle();
  l_layerMgrPid = module.layerMgrPid();  // the VLAN's status goes where the module's goes
}

Vlan::~Vlan() {
  hal::halapi_vlan_rm_req(l_index.word, l_halPid);
  m_staticMacs.clear();
  pendingStackRqsts.clear();
  // Parked requests are answered before the maps are cleared, so the broker is not left waiting
  // for replies that can no longer be matched.
  for (auto& [id, req] : m_pendingStats) cairn::em_sendResponse(l_em, &req.request, cairn::CAIRN_NO_ENTRY);
  for (auto& [id, req] : m_pendingAddrs) cairn::em_sendResponse(l_em, &req.request, cairn::CAIRN_NO_ENTRY);
  m_pendingStats.clear();
  m_pendingAddrs.clear();
  if (m_mgtInited) registerRows(false);
  // Members go while the spanning tree bridge still exists, since a member's destructor still
  // disables its spanning tree port.
  removeDownlinks();
  m_stpBridge.reset();
}

void Vlan::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(kVlanTextEvents, priority, l_printLevel, l_pktTrace != 0, format, args);
  va_end(args);
}

void Vlan::l_main() { ose::assertion_failed("a VLAN runs in its module's process", __FILE__, __LINE__); }

// Gives the nullname text for a name without a string, so event formats and the parked address
// requests do not receive a null pointer.
const char* Vlan::nameText() const {
  return m_vlanName.name() ? m_vlanName.name() : cairn::cairn_NamedIndex_t::nullname;
}

VlanUplink* Vlan::uplink() const {
  auto it = l_ups.find(1);
  return it == l_ups.end() ? nullptr : static_cast<VlanUplink*>(it->second.get());
}

// Walks the members in ascending id; null starts the walk and null ends it. With ids 2, 5 and 9,
// the member after 5 is 9 and after 9 there is none. The argument is read, so a loop that removes
// members must fetch the next one first.
VlanDnlink* Vlan::nextIf(const VlanDnlink* member) const {
  auto it = member ? l_dns.upper_bound(idOf(member->lif_id())) : l_dns.begin();
  return it == l_dns.end() ? nullptr : static_cast<VlanDnlink*>(it->second.get());
}

// Index 0 means no port and finds no member, instead of being looked up as if it were a
// connection.
VlanDnlink* Vlan::memberOn(LayerIfIndex port) const {
  return port.word ? static_cast<VlanDnlink*>(l_findIfConn(port)) : nullptr;
}

// Both fields are set before the self test, which reads them and, once the configuration is in,
// sends the add to this process.
void Vlan::halFound(ose::PROCESS pid) {
  l_halPid = pid;
  l_halRegistered = true;
  l_updateState(l_selfTest());
}

// ---------------------------------------------------------------------------
// Management

void Vlan::registerRows(bool registered) {
  // Registration and withdrawal share one path, so the keys used to withdraw the rows are built
  // just as they were for registering them. Only registration is logged.
  const auto apply = [registered](cairn::em_Table& table, const loadmod::EventRecord* event, int32_t level) {
    if (registered && event) vlanEvent(level, *event);
    if (registered)
      table.registerRows();
    else
      table.deregisterRows();
  };
  // The configuration and status rows are keyed by VLAN number, the other five by VLAN name.
  const auto byId = [this](auto& table) {
    table.clearKeys();
    table.set_vlanId(m_vlanId);
  };
  const auto byName = [this](auto& table) {
    table.clearKeys();
    table.set_vlanName(m_vlanName);
  };
  // The key is set right before the table is used, because the shared table object may still hold
  // the key of another VLAN.
  byId(*m_module.cfgTable());
  apply(*m_module.cfgTable(), &vlan_evt_cairn_vlan_cfg_reg, l_printLevel);
  byId(*m_module.statusTable());
  apply(*m_module.statusTable(), &vlan_evt_cairn_vlan_status_reg, l_printLevel);
  byName(*m_module.statsTable());
  apply(*m_module.statsTable(), &vlan_evt_cairn_vlan_stats_reg, l_printLevel);
  byName(*m_module.staticAddrsTable());
  apply(*m_module.staticAddrsTable(), &vlan_evt_cairn_vlan_staticmacs_reg, l_printLevel);
  byName(*m_module.addrsTable());
  apply(*m_module.addrsTable(), &vlan_evt_cairn_vlan_addrs_reg, l_printLevel);
  byName(*m_module.ifAddTable());
  apply(*m_module.ifAddTable(), &vlan_evt_cairn_vlan_ifadd_reg, l_printLevel);
  byName(*m_module.addressFlushTable());
  apply(*m_module.addressFlushTable(), &vlan_evt_cairn_vlan_addrflush_reg, l_printLevel);
}

void Vlan::l_initMgt() {
  Layer::l_initMgt();
  // The destructor withdraws the rows only when this flag is set, and l_cairnInited handles the
  // VLAN's own replay ends only from here on.
  m_mgtInited = true;
  registerRows(true);
  m_stpBridge = std::make_unique<SpanningTreeBridge>(*this, l_em, m_vlanId);
  vlanCfgTable& cfg = *m_module.cfgTable();
  // The signal that ends the replay carries the table's handle, by which l_cairnInited recognises
  // it. Without the signal no replay is started, so m_cfgInited is not set by it and the self test
  // goes on reporting uninitialized.
  ose::SIGNAL* done = LCM_cairnInited::make(l_index, cfg.tableIndex());
  if (!done) {
    vlanEvent(l_printLevel, vlan_evt_no_resource);
    return;
  }
  vlanEvent(l_printLevel, vlan_evt_cairn_vlan_replay, l_index.word);
  cfg.clearKeys();
  cfg.clearValues();
  cfg.set_vlanId(m_vlanId);
  cfg.replay(&done);
}

// Sorts the end of a replay by interface index and handle. The VLAN's own configuration table
// completes here; another handle for this VLAN is shown to the spanning tree bridge and then to
// the base class; an index other than the VLAN's goes straight to the base class.
int Vlan::l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) {
  const LayerIfIndex index{ose::get32(sig, LCM_cairnInited::kIfIndex)};
  const uint32_t handle = ose::get32(sig, LCM_cairnInited::kHandle);
  if (m_mgtInited && index == l_index) {
    if (handle == m_module.cfgTable()->tableIndex()) {
      vlanEvent(l_printLevel, vlan_evt_cairn_cfg_init_tbl, handle);
      m_cfgInited = true;
      // The add waits for the end of the replay so that it carries the replayed learning and
      // bridge mode settings rather than the initial ones.
      sendVlanAdd();
      return 0;
    }
    m_stpBridge->cairnInited(sig);
  }
  return Layer::l_cairnInited(sig, sender);
}

void Vlan::l_postDnlinksStackCfg() {
  // The flag makes later calls do nothing, so the stored members and addresses are replayed once
  // in the VLAN's life.
  if (m_replayedMembers) return;
  m_replayedMembers = true;
  for (cairn::em_Table* table : {static_cast<cairn::em_Table*>(m_module.ifAddTable()),
                                 static_cast<cairn::em_Table*>(m_module.staticAddrsTable())}) {
    table->clearKeys();
    table->clearValues();
  }
  m_module.ifAddTable()->set_vlanName(m_vlanName);
  m_module.staticAddrsTable()->set_vlanName(m_vlanName);
  cairn::cairn_Signal_t* none = nullptr;
  // Member rows are replayed ahead of the static addresses, because vlan_setStMac refuses an
  // address whose port is not yet a member.
  m_module.ifAddTable()->replay(&none);
  none = nullptr;
  m_module.staticAddrsTable()->replay(&none);
}

// ---------------------------------------------------------------------------
// State

void Vlan::sendVlanAdd() {
  // Set before the send and taken back if the send fails, so that a later self test tries again
  // while an add under way is not repeated.
  m_halAddPending = true;
  if (hal::halapi_vlan_add_req(l_vs, l_vr, l_index.word, m_vlanId, m_learning, m_bridgeMode, l_halPid) != 0)
    m_halAddPending = false;
}

// Three gates are passed in order: the agent has registered, the configuration has been replayed,
// the agent has accepted the VLAN. Without a need for an agent only the configuration gate
// remains. The base class has its say last. The test is not free of effects, as it may send the
// add itself.
LayerState Vlan::l_selfTest() {
  if (m_halNeeded && !l_halRegistered) {
    vlanEvent(l_printLevel, vlan_evt_uninit_state_hal);
    return kUninitialized;
  }
  if (!m_cfgInited) {
    vlanEvent(l_printLevel, vlan_evt_uninit_state_vlancfg);
    return kUninitialized;
  }
  if (m_halNeeded && !m_halAdded) {
    // Sent once: the reply does not clear the flag, so a refused add waits
    // for a configuration change.
    if (!m_halAddPending && l_halPid) sendVlanAdd();
    vlanEvent(l_printLevel, vlan_evt_uninit_state_hal_incomplete);
    return kUninitialized;
  }
  return Layer::l_selfTest();
}

// Coming up, the members are registered with the agent before the spanning tree starts on them;
// going down, the spanning tree stops first, while they are still registered. Other states leave
// both alone.
void Vlan::l_stateChanged() {
  if (l_state == kUp) {
    for (VlanDnlink* m = nextIf(nullptr); m; m = nextIf(m)) m->vif_halRegIf();
    if (m_stpBridge) m_stpBridge->enable();
  } else if (l_state == kDown) {
    if (m_stpBridge) m_stpBridge->disable();
    for (VlanDnlink* m = nextIf(nullptr); m; m = nextIf(m)) m->vif_halUnregIf();
  }
  Layer::l_stateChanged();
}

// ---------------------------------------------------------------------------
// Control signals

int Vlan::l_rxCtl(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  // A case that breaks has its signal freed at the end. Detach returns early because the module
  // still owns that signal, and the default passes the pointer on to the base class.
  switch (number) {
    case LCM_detach::kNumber: l_detach(*sig, ose::sender(sig)); return kHandled;  // the module frees it
    case StpBridgeTmoSig::kNumber:
      if (m_stpBridge) m_stpBridge->timerExpired(ose::get8(*sig, StpBridgeTmoSig::kType));
      break;
    case StpPortTmoSig::kNumber: {
      // The timer signal names its member by index and not by pointer, since the member may be
      // gone when the signal arrives. An index that finds no downlink is only logged.
      const uint32_t index = ose::get32(*sig, StpPortTmoSig::kIfIndex);
      LayerIf* lif = l_findIf(LayerIfIndex{index});
      if (lif && lif->lif_dir() == kDownlink)
        static_cast<VlanDnlink*>(lif)->stpPort()->timerExpired(ose::get8(*sig, StpPortTmoSig::kType));
      else
        vlanEvent(l_printLevel, vlan_evt_bad_port_tmo, index);
      break;
    }
    case hal::HalVlanAddReq::kNumber + 1: vlan_halAddResp(*sig); break;
    // These replies change nothing in the VLAN; they are listed so that they are freed here and do
    // not reach the base class.
    case hal::HalVlanRmReq::kNumber + 1:
    case hal::HalVlanRmIfReq::kNumber + 1:
    case hal::HalVlanSetIfReq::kNumber + 1: break;
    case hal::HalVlanAddIfSig::kNumber: {
      // The add-interface reply is matched to its member by port index, so a port that has left
      // the VLAN meanwhile is logged and ignored.
      const uint32_t port = ose::get32(*sig, hal::HalVlanAddIfSig::kPortIfIndex);
      if (VlanDnlink* member = memberOn(LayerIfIndex{port}))
        member->vif_halAddIfResp(*sig);
      else
        vlanEvent(l_printLevel, vlan_evt_bad_add_if, port);
      break;
    }
    case hal::HalVlanQueryIfSig::kNumber: vlan_halStatResp(*sig); break;
    case hal::HalL2AmQueryReq::kUc + 1:
    case hal::HalL2AmQueryReq::kMc + 1: vlan_addrResp(*sig); break;
    default: return Layer::l_rxCtl(sig);
  }
  ose::free_buf(sig);
  return kHandled;
}

void Vlan::vlan_halAddResp(ose::SIGNAL* reply) {
  if (ose::get8(reply, HalHeader::kStatus) != HalHeader::kStatusOk) {
    vlanEvent(l_printLevel, vlan_evt_bad_hal_add);
    m_halAdded = false;
    l_updateState(kDown);
    return;
  }
  vlanEvent(l_printLevel, vlan_evt_hal_vlan_add_success);
  // Set ahead of the state change, because self tests run from now on would otherwise find the
  // agent's part incomplete.
  m_halAdded = true;
  l_updateState(kUp);
  // A member whose link came up before the agent knew the VLAN has had its link notice already, so
  // it is tested again here.
  for (VlanDnlink* m = nextIf(nullptr); m; m = nextIf(m))
    if (!m->isUp() && m->peerLinkUp()) m->lif_updateState(m->lif_selfTest());
}

// ---------------------------------------------------------------------------
// Configuration and status

cairn::cairn_err Vlan::vlan_setCfg() {
  vlanCfgTable& row = *m_module.cfgTable();
  bool changed = false;
  // A field absent from the request keeps its old value, and an equal value is no change: setting
  // a bridge mode of 1 over 1 sends nothing to the agent.
  if (row.isPresent(vlanCfgBaseTable::learning_fx) && row.learning != m_learning) {
    m_learning = row.learning;
    changed = true;
  }
  if (row.isPresent(vlanCfgBaseTable::bridgeModeLoadBalancing_fx) && row.bridgeModeLoadBalancing != m_bridgeMode) {
    m_bridgeMode = row.bridgeModeLoadBalancing;
    changed = true;
  }
  // A replayed row is sent with the add that ends the replay.
  if (changed && m_cfgInited) sendVlanAdd();
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err Vlan::vlan_removeCfg() {
  LOGEVT(7, "removeCfg started");
  vlanIfAddTable& ifAdd = *m_module.ifAddTable();
  VlanDnlink* next = nextIf(nullptr);
  while (VlanDnlink* member = next) {
    // The next member is fetched and the port copied before the removal, because both are read
    // from a member that may not survive it.
    next = nextIf(member);
    const LayerIfIndex port = member->port();
    member->vif_removeCfg();
    ifAdd.clearKeys();
    ifAdd.clearValues();
    ifAdd.set_vlanName(m_vlanName);
    ifAdd.set_port(port.word);
    // The member goes in two steps: its stored row is removed from the broker, then the member
    // itself from this VLAN.
    ifAdd.remove();
    ifAdd.removeMember(*this, port);
  }
  if (m_stpBridge) m_stpBridge->removeConfigRow();
  LOGEVT(7, "removeCfg all done");
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err Vlan::vlan_getStatus() {
  vlanStatusTable& row = *m_module.statusTable();
  row.set_vlanId(m_vlanId);
  row.set_vlanIfIndex(l_index.word);
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Statistics

namespace {

void fillStats(vlanStatsTable& row, const cairn::cairn_NamedIndex_t& name, const LayerStatsReq& sums) {
  row.set_vlanName(name);
  row.set_inFrames(sums.inFrames);
  row.set_outFrames(sums.outFrames);
  row.set_inDiscards(sums.inDiscards);
}

}  // namespace

// Asks the members for their counters and answers when the last reply is in. With three members of
// which one is down, two queries go out and count becomes 2. If no query goes out, or the VLAN is
// not up, the request is answered at once with zeros.
cairn::cairn_err Vlan::vlan_getStats() {
  vlanStatsTable& row = *m_module.statsTable();
  if (l_state == kUp) {
    cairn::cairn_Signal_t* request = row.takeRequest();
    const uint32_t id = requestIdOf(request);
    LayerStatsReq& req = m_pendingStats[id];
    req = {};
    req.request = request;
    uint32_t sent = 0;
    for (VlanDnlink* m = nextIf(nullptr); m; m = nextIf(m))
      if (m->vif_getStats(true, id) == cairn::CAIRN_PENDING_RESPONSE) ++sent;
    if (sent) {
      // Set after the loop, which is early enough because replies arrive as signals to this same
      // process. A count above 0 marks a request for the whole VLAN.
      req.count = sent;
      return cairn::CAIRN_PENDING_RESPONSE;
    }
    // The request was taken from the row, so it must go back before the caller can answer it
    // directly.
    row.giveBack(request);
    m_pendingStats.erase(id);
  }
  fillStats(row, m_vlanName, {});
  return cairn::CAIRN_SUCCESS;
}

// Parks a request for a single member. Its count stays 0, and by that vlan_halStatResp tells it
// from a request for the whole VLAN.
void Vlan::holdMemberStats(uint32_t tag, cairn::cairn_Signal_t* request) {
  LayerStatsReq& req = m_pendingStats[tag];
  req = {};
  req.request = request;
}

void Vlan::dropStats(uint32_t tag) { m_pendingStats.erase(tag); }

void Vlan::vlan_halStatResp(ose::SIGNAL* reply) {
  using S = hal::HalVlanQueryIfSig;
  // The tag is the id of the parked request; a reply whose tag is not in the map is dropped.
  auto it = m_pendingStats.find(ose::get32(reply, HalHeader::kTag));
  if (it == m_pendingStats.end()) return;
  LayerStatsReq& req = it->second;
  const LayerIfIndex port{ose::get32(reply, S::kPortIfIndex)};
  VlanDnlink* member = memberOn(port);
  if (req.count == 0) {
    // A request for one member.
    if (!member) {
      vlanEvent(l_printLevel, vlan_evt_bad_stats_resp, port.word);
      m_module.ifStatsTable()->sendResponse(&req.request, cairn::CAIRN_NO_ENTRY);
      m_pendingStats.erase(it);
    } else if (!member->vif_statsResp(reply, &req.request)) {
      // A true result means the member has asked the agent again under the same tag, so the entry
      // must stay for the next reply.
      m_pendingStats.erase(it);
    }
    return;
  }
  // Each reply lowers the count, and a repeated query raises it again. From 2, a good reply leaves
  // 1; a reply with return code 1 goes to 0 and back to 1 when the query is repeated; the next
  // good reply reaches 0 and the sum is sent.
  --req.count;
  if (ose::get8(reply, HalHeader::kStatus) == HalHeader::kStatusOk) {
    req.inFrames += ose::get64(reply, S::kRxFrames);
    req.outFrames += ose::get64(reply, S::kTxFrames);
    req.inDiscards += ose::get64(reply, S::kRxDiscards);
  } else if (ose::get32(reply, HalHeader::kReturnCode) == 1) {
    if (!member)
      vlanEvent(l_printLevel, vlan_evt_bad_stats_resp, port.word);
    else if (member->vif_getStats(true, it->first) == cairn::CAIRN_PENDING_RESPONSE)
      ++req.count;
  } else {
    // A member whose query failed adds nothing to the sum, but its reply still counts, so the
    // request does not hang on it.
    vlanEvent(l_printLevel, vlan_evt_stats_hal_bad_resp);
  }
  if (req.count) return;
  vlanStatsTable& row = *m_module.statsTable();
  row.clearValues();
  fillStats(row, m_vlanName, req);
  row.sendResponse(&req.request, cairn::CAIRN_SUCCESS);
  m_pendingStats.erase(it);
}

// ---------------------------------------------------------------------------
// Static addresses

bool Vlan::halAddrReq(bool add, const VlanMacEnt& entry) {
  // The address kind and the direction pick one of four agent calls. They wait for the reply, and
  // abort is set when the agent's detach notice comes instead.
  const MacEntry e = macEntry(entry.mac, m_vlanId, makeIfIndex(entry.port).word);
  uint8_t abort = 0;
  const bool group = isGroup(entry.mac);
  const uint32_t rc =
      add ? (group ? hal::halapi_mmac_add_req : hal::halapi_umac_add_req)(l_vr, 1, &e, l_halPid, kHalAbort, &abort)
          : (group ? hal::halapi_mmac_remove_req : hal::halapi_umac_remove_req)(l_vr, 1, &e, l_halPid, kHalAbort,
                                                                                &abort);
  if (abort) l_handleHalDied();
  return rc == 0;
}

cairn::cairn_err Vlan::vlan_setStMac() {
  vlanStaticAddrsTable& row = *m_module.staticAddrsTable();
  const LayerIfIndex port{row.port};
  if (!memberOn(port)) {
    row.flagField(vlanStaticAddrsBaseTable::port_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  const uint8_t* mac = row.macAddress.octets;
  if (std::memcmp(mac, kZeroMac, 6) == 0 || std::memcmp(mac, kReservedMac, 6) == 0) {
    row.flagField(vlanStaticAddrsBaseTable::macAddress_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  // Memory is taken before the old entry is touched, so running out of it leaves the existing
  // static address in place.
  std::unique_ptr<VlanMacEnt> entry(new (std::nothrow) VlanMacEnt);
  if (!entry) return cairn::CAIRN_RESOURCE_LIMIT;
  std::memcpy(entry->mac, mac, 6);
  entry->port = port.layerId();
  // An earlier entry for the same address is withdrawn first, from the agent too, because it may
  // name another port.
  vlan_rmStMac(mac);
  // The reference stays valid after the move, which hands over the pointer and leaves the object
  // where it is.
  const VlanMacEnt& added = *entry;
  m_staticMacs[VlanMac::of(mac)] = std::move(entry);
  if (l_halRegistered) halAddrReq(true, added);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err Vlan::vlan_rmStMac(const uint8_t* mac) {
  auto it = m_staticMacs.find(VlanMac::of(mac));
  if (it == m_staticMacs.end()) return cairn::CAIRN_NO_ENTRY;
  // The agent request reads the entry, so it has to come before the erase.
  if (l_halRegistered) halAddrReq(false, *it->second);
  m_staticMacs.erase(it);
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Learned addresses

uint32_t Vlan::queryAddr(bool multicast, uint8_t next, const uint8_t* mac, uint32_t tag) {
  // The argument next is 0 for the address itself and 1 for the one that follows it. The tag comes
  // back in the reply and finds the parked request.
  const MacEntry key = macEntry(mac, m_vlanId, 0);
  return (multicast ? hal::halapi_mmac_query_req : hal::halapi_umac_query_req)(l_vr, 0, next, &key, tag, l_halPid,
                                                                               l_index.word);
}

cairn::cairn_err Vlan::vlan_getAddr() {
  vlanAddrsTable& row = *m_module.addrsTable();
  cairn::cairn_Signal_t* request = row.takeRequest();
  const uint32_t id = requestIdOf(request);
  const uint8_t* mac = row.macAddress.octets;
  if (!request || queryAddr(isGroup(mac), 0, mac, id) != 0) {
    row.giveBack(request);
    return cairn::CAIRN_NO_ENTRY;
  }
  // The middle value is the exact flag: 1 here, so that a miss ends the request, and 0 for a walk,
  // which goes on to further addresses.
  m_pendingAddrs[id] = {request, 1, nameText()};
  return cairn::CAIRN_PENDING_RESPONSE;
}

cairn::cairn_err Vlan::vlan_nextAddr(cairn::cairn_Signal_t* request) {
  vlanAddrsTable& row = *m_module.addrsTable();
  // A walk that comes from the VLAN before starts at this VLAN's first
  // address; a request of this VLAN goes on after its key.
  const bool continued = request != nullptr;
  if (!request) request = row.takeRequest();
  if (!request) return cairn::CAIRN_NO_ENTRY;
  const uint32_t id = requestIdOf(request);
  const uint8_t* mac = continued ? kZeroMac : row.macAddress.octets;
  if (queryAddr(isGroup(mac), 1, mac, id) != 0) {
    // Only a request taken from the row here is given back. One passed in stays with the caller,
    // which still has to answer it.
    if (!continued) row.giveBack(request);
    return cairn::CAIRN_NO_ENTRY;
  }
  m_pendingAddrs[id] = {request, 0, nameText()};
  return cairn::CAIRN_PENDING_RESPONSE;
}

void Vlan::answerAddr(uint32_t tag, ose::SIGNAL* reply, bool withEntry) {
  auto it = m_pendingAddrs.find(tag);
  if (it == m_pendingAddrs.end()) return;
  vlanAddrsTable& row = *m_module.addrsTable();
  row.clearKeys();
  row.clearValues();
  row.set_vlanName(m_vlanName);
  if (withEntry) {
    using R = hal::HalL2AmQueryReq;
    cairn::cairn_MacAddress_t mac;
    std::memcpy(mac.octets, reinterpret_cast<const uint8_t*>(reply) + R::kEntry + MacEntry::kMac, 6);
    row.set_macAddress(mac);
    const uint32_t type = ose::get32(reply, R::kEntryType);
    // An entry of type kPermanent is answered without a port; for the others the port comes from
    // the agent's entry.
    if (type != MacEntry::kPermanent) row.set_port(ose::get32(reply, R::kEntry + MacEntry::kIfIndex));
    row.set_type(type);
  }
  row.sendResponse(&it->second.request, withEntry ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY);
  m_pendingAddrs.erase(it);
}

void Vlan::vlan_addrResp(ose::SIGNAL* reply) {
  using R = hal::HalL2AmQueryReq;
  const uint32_t tag = ose::get32(reply, HalHeader::kTag);
  auto it = m_pendingAddrs.find(tag);
  if (it == m_pendingAddrs.end()) return;
  const bool found = ose::get8(reply, HalHeader::kStatus) == HalHeader::kStatusOk;
  // The agent's walk can run on into another VLAN's addresses, so an entry with another VLAN
  // number means this VLAN has no more of that kind. For VLAN 10, an entry of VLAN 20 ends the
  // unicast part, and the group addresses are asked for under the same tag.
  const bool ours = found && ose::get32(reply, R::kEntry + MacEntry::kVlanId) == m_vlanId;
  const bool unicast = ose::get32(reply, HalHeader::kNumber) == R::kUc + 1;
  if (ours) return answerAddr(tag, reply, true);
  // An exact get answers only the address asked for.
  if (it->second.exact) return answerAddr(tag, reply, false);
  if (unicast) {
    // This VLAN's unicast addresses are done: its group addresses follow.
    if (queryAddr(true, 1, kZeroMac, tag) != 0) answerAddr(tag, reply, false);
    return;
  }
  cairn::cairn_Signal_t* request = it->second.request;
  // The entry leaves this VLAN's map before the next VLAN is tried, because that VLAN parks the
  // request in its own map. If none takes it, it is parked here again just so that answerAddr can
  // find it and send the final no-entry answer.
  m_pendingAddrs.erase(it);
  if (m_module.get_nextVlanAddr(m_vlanName.name(), request) == cairn::CAIRN_PENDING_RESPONSE) return;
  m_pendingAddrs[tag] = {request, 0, nameText()};
  answerAddr(tag, reply, false);
}

cairn::cairn_err Vlan::vlan_flushAddrs() {
  uint8_t abort = 0;
  // Port 0 covers the whole VLAN, and the call purges unicast addresses only.
  if (hal::halapi_umac_purge_req(m_vlanId, 0, l_halPid, kHalAbort, &abort) == 0) return cairn::CAIRN_SUCCESS;
  if (abort) l_handleHalDied();
  return cairn::CAIRN_NO_ENTRY;
}

// ---------------------------------------------------------------------------
// Members

std::unique_ptr<LayerIf> Vlan::l_newIf(LayerIfId id) {
  // Only downlinks are made on demand; the one uplink comes with the constructor.
  if (dirOf(id) != kDownlink) return nullptr;
  return std::make_unique<VlanDnlink>(*this, idOf(id));
}

cairn::cairn_err Vlan::vlan_if_cb(uint32_t result, cairn::cairn_Signal_t* request) {
  const uint32_t id = requestIdOf(request);
  // Erasing the id is also the check: 0 erased means an unknown or already completed request, so a
  // second callback for the same id ends here.
  if (!pendingStackRqsts.erase(id)) {
    vlanEvent(l_printLevel, vlan_evt_bad_rqst_id, nameText(), id);
    return cairn::CAIRN_NO_ENTRY;
  }
  vlanIfAddTable& table = *m_module.ifAddTable();
  table.clearKeys();
  table.clearValues();
  const cairn::cairn_err answer = table.stackConnectResp(result);
  // Only a failure is answered from here. After a success, a member holding the add request
  // answers it in its lif_cairnInited.
  if (answer != cairn::CAIRN_SUCCESS) {
    table.set_vlanName(m_vlanName);
    table.sendResponse(&request, answer);
  }
  return answer;
}

void Vlan::removeDownlinks() {
  VlanDnlink* next = nextIf(nullptr);
  while (VlanDnlink* member = next) {
    next = nextIf(member);
    LayerIfIndex port = member->port();
    if (!port.word) continue;
    // Two links are cut: first the member from the port below it, then the VLAN from the member. A
    // member without a port is left to the base class.
    LayerIfIndex hi = member->lif_ifIndex(), lo = port;
    l_unstack(hi, lo, true, true);
    LayerIfIndex self = l_index, own = member->lif_ifIndex();
    l_unstack(self, own, true, true);
  }
  Layer::l_removeDownlinks();
}

void Vlan::v_shutdown() { hal::halapi_vlan_rm_req(l_index.word, l_halPid); }

// ---------------------------------------------------------------------------
// Attachments: one per peer process for all VLANs of the module

bool Vlan::attachInUse(ose::PROCESS pid) const {
  for (const Interfaces* map : {&l_ups, &l_dns})
    for (auto& [id, lif] : *map)
      if (lif->lif_connState() != kDisconnected && lif->lif_peerPid() == pid) return true;
  // Other VLANs are judged by their peer sets and this one by its connected interfaces, so its own
  // set may still hold the process without counting as use.
  for (auto& [id, vlan] : m_module.vlans())
    if (vlan->vlanId() != m_vlanId && vlan->peers().count(pid)) return true;
  return false;
}

void Vlan::l_attach(LayerId peer, ose::PROCESS pid) {
  // The set holds a process once however many interfaces use it, so it is no use count; l_unattach
  // looks at the interfaces instead.
  m_peers.insert(pid);
  m_module.attachPeer(l_index, peer, pid);
}

void Vlan::l_unattach(ose::PROCESS pid, bool detach) {
  // The VLAN keeps the process while another of its interfaces uses it, so
  // that the process's end still reaches it.
  bool ownUse = false;
  for (const Interfaces* map : {&l_ups, &l_dns})
    for (auto& [id, lif] : *map)
      ownUse = ownUse || (lif->lif_connState() != kDisconnected && lif->lif_peerPid() == pid);
  if (!ownUse) m_peers.erase(pid);
  // With two members on ports of one process, disconnecting the first changes nothing.
  // Disconnecting the second drops the process from this VLAN, and the module's attachment ends
  // only if no other VLAN lists it.
  if (m_module.attachedTo(pid) && !attachInUse(pid)) m_module.unattachPeer(pid, detach);
}

// Drops the process without asking whether interfaces still use it, unlike l_unattach.
void Vlan::l_attach_erase(ose::PROCESS pid) {
  m_peers.erase(pid);
  m_module.erasePeer(pid);
}

int Vlan::l_detach(ose::SIGNAL* sig, ose::PROCESS sender) {
  Layer::l_detach(sig, sender);
  return 1;
}

}  // namespace strata
