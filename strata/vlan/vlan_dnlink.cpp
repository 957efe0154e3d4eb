// A VLAN member: its rows, its registration with the agent, its state, its
// counters and its packets.

#include <cstring>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/api/hal_l2am_api.h"
#include "hal/api/hal_vipr_api.h"
#include "hal/api/hal_vlan_api.h"
#include "strata/eth/eth_signals.h"
#include "strata/layer/lcm.h"
#include "strata/vlan/stp_port.h"
#include "strata/vlan/vlan.h"
#include "strata/vlan/vlan_evt.h"
#include "strata/vlan/vlan_mod.h"
#include "strata/vlan/vlan_tables.h"

namespace strata {
namespace {

using hal::HalHeader;

// Sets the keys of a member's row.
template <class Table>
Table& keyed(Table& table, const Vlan& vlan, LayerIfIndex port) {
  // Clears keys and values first because the table object is shared by the module's members.
  // Values must therefore be set after this call and not before it.
  table.clearKeys();
  table.clearValues();
  table.set_vlanName(vlan.vlanName());
  table.set_port(port.word);
  return table;
}

}  // namespace

VlanDnlink::VlanDnlink(Vlan& vlan, uint16_t id)
    : LayerIf(vlan, kDownlink, id), m_vlan(vlan), m_stpPort(std::make_unique<SpanningTreePort>(*this)) {
  // Counts the member objects of all VLANs together; the destructor takes its one back.
  ++glbNumOfIntfs;
}

VlanDnlink::~VlanDnlink() {
  // A join still under way hears of the end while the member is whole.
  lif_complete(kStackNotHere);
  m_stpPort->disableInterface();
  vif_halUnregIf();
  // The rows are withdrawn under the port they were registered with, since port() may have changed
  // or be empty by now. Zero means they were never registered.
  if (m_rowPort.word) {
    VlanMod& module = m_vlan.module();
    keyed(*module.ifStatsTable(), m_vlan, m_rowPort).deregisterRows();
    keyed(*module.ifCfgTable(), m_vlan, m_rowPort).deregisterRows();
    keyed(*module.ifStatusTable(), m_vlan, m_rowPort).deregisterRows();
  }
  // An add request still held here never saw its member finish joining, so it is answered with no
  // entry rather than left open.
  if (m_pendingAddRqst) cairn::em_sendResponse(m_vlan.l_emHandle(), &m_pendingAddRqst, cairn::CAIRN_NO_ENTRY);
  m_stpPort.reset();
  if (m_lagCfgListener) m_vlan.module().retire(std::move(m_lagCfgListener));
  --glbNumOfIntfs;
}

// ---------------------------------------------------------------------------
// Management

void VlanDnlink::vif_initMgt() {  // NOLINT(bugprone-virtual-near-miss): another step than lif_initMgt
  VlanMod& module = m_vlan.module();
  const int32_t level = lif_printLevel;
  // Fixes the port used as key for the member's rows, for as long as they stay registered.
  m_rowPort = port();
  keyed(*module.ifStatsTable(), m_vlan, m_rowPort).registerRows();
  vlanEvent(level, vlan_evt_cairn_ifstats_reg, lif_nameStr());
  keyed(*module.ifCfgTable(), m_vlan, m_rowPort).registerRows();
  vlanEvent(level, vlan_evt_cairn_ifconfig_reg, lif_nameStr());
  keyed(*module.ifStatusTable(), m_vlan, m_rowPort).registerRows();
  vlanEvent(level, vlan_evt_cairn_ifstatus_reg, lif_nameStr());
  vlanIfCfgTable& cfg = keyed(*module.ifCfgTable(), m_vlan, m_rowPort);
  // The end signal carries the table's handle, which lif_cairnInited compares. Without the signal
  // no replay starts, and the self test goes on reporting uninitialized.
  ose::SIGNAL* done = LCM_cairnInited::make(lif_index, cfg.tableIndex());
  if (!done) {
    vlanEvent(level, vlan_evt_if_no_resource, lif_nameStr());
    return;
  }
  vlanEvent(level, vlan_evt_cairn_vlanif_replay, lif_nameStr(), lif_index.word);
  ++lif_replaysOutstanding;
  cfg.replay(&done);
}

// Works in two phases. Until the base class has both of its replays, handles go to it, and the
// call that completes the second one starts the member's own management. After that, a handle is
// either the member's own configuration table or one for the spanning tree port.
void VlanDnlink::lif_cairnInited(uint32_t handle) {
  VlanMod& module = m_vlan.module();
  if (lif_ifCfgInited && lif_ifStackCfgInited) {
    if (handle != module.ifCfgTable()->tableIndex()) {
      m_stpPort->cairnInited(handle);
      return;
    }
    if (lif_replaysOutstanding) --lif_replaysOutstanding;
    vlanEvent(lif_printLevel, vlan_evt_cairn_ifcfg_init_tbl, lif_nameStr(), handle);
    m_ifCfgInited = true;
    // Writes the setting back, so that the broker has a row for this member even when the replay
    // brought none.
    vif_writeCfg();
    lif_updateState(kDown);
    // The member is put down first and then offered to the agent; the agent's reply brings it up.
    vif_halRegIf();
    return;
  }
  LayerIf::lif_cairnInited(handle);
  if (!lif_ifCfgInited || !lif_ifStackCfgInited) return;
  vif_initMgt();
  m_stpPort->initMgt();
  // The add request is answered only at this point, when the member's rows have been set up and
  // can be addressed.
  if (m_pendingAddRqst) {
    vlanIfAddTable& table = keyed(*module.ifAddTable(), m_vlan, port());
    table.sendResponse(&m_pendingAddRqst, cairn::CAIRN_SUCCESS);
    m_pendingAddRqst = nullptr;
  }
}

cairn::cairn_err VlanDnlink::vif_writeCfg() {
  vlanIfCfgTable& row = keyed(*m_vlan.module().ifCfgTable(), m_vlan, m_rowPort);
  // The read only decides between modify and create. Since it may fill the row, keys and value are
  // set again before the write.
  const cairn::cairn_err read = row.get();
  keyed(row, m_vlan, m_rowPort).set_tagging(m_tagging);
  return read == cairn::CAIRN_SUCCESS ? row.modify() : row.create();
}

cairn::cairn_err VlanDnlink::vif_setCfg() {
  vlanIfCfgTable& row = *m_vlan.module().ifCfgTable();
  if (row.isPresent(vlanIfCfgBaseTable::tagging_fx) && row.tagging != m_tagging) {
    m_tagging = row.tagging;
    // With the link up, a change of tagging is sent as a new add for the same port. The agent's
    // flag has the opposite sense, so tagging off is passed as true.
    if (m_vlan.halIsRegistered() && peerLinkUp()) {
      m_halPort = port();
      hal::halapi_vlan_add_if_req(m_vlan.l_ifIndex().word, m_halPort.word, lif_index.word, !m_tagging, 0,
                                  m_vlan.halPid());
    }
  }
  // This stands outside the check for a change: an untagged member tells its peer the VLAN number
  // on every configuration request, even when tagging stays the same.
  if (!m_tagging && lif_remPid) sendDefVlan();
  return cairn::CAIRN_SUCCESS;
}

void VlanDnlink::sendDefVlan() {
  ose::SIGNAL* sig = ose::alloc_or_null(ETH_LCM_changeDefVlan::kSize, ETH_LCM_changeDefVlan::kNumber);
  if (!sig) return;
  ose::put32(sig, 4, 0);
  ose::put32(sig, LCM_SIGNAL::kDest, lif_remIndex.word);
  ose::put32(sig, LCM_SIGNAL::kSource, lif_index.word);
  ose::put32(sig, ETH_LCM_changeDefVlan::kVlanId, m_vlan.vlanId());
  m_vlan.l_sendCtl(&sig, ETH_LCM_changeDefVlan::kSize, lif_remPid);
}

cairn::cairn_err VlanDnlink::vif_getStatus() {
  m_vlan.module().ifStatusTable()->set_vlanIfIndex(lif_index.word);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err VlanDnlink::vif_removeCfg() {
  // Before the rows are registered m_rowPort is zero, and the connected port serves as key
  // instead.
  keyed(*m_vlan.module().ifCfgTable(), m_vlan, m_rowPort.word ? m_rowPort : port()).remove();
  return m_stpPort->removeConfigRow();
}

cairn::cairn_err VlanDnlink::vif_rmStMacs() {
  if (!m_vlan.halIsRegistered()) return cairn::CAIRN_SUCCESS;
  // Copies are collected first, because vlan_rmStMac erases from the very map this loop walks.
  std::vector<VlanMacEnt> gone;
  for (auto& [key, entry] : m_vlan.staticMacs())
    if (entry->port == port().layerId()) gone.push_back(*entry);
  vlanStaticAddrsTable& row = *m_vlan.module().staticAddrsTable();
  for (const VlanMacEnt& entry : gone) {
    row.clearKeys();
    row.clearValues();
    row.set_vlanName(m_vlan.vlanName());
    cairn::cairn_MacAddress_t mac;
    std::memcpy(mac.octets, entry.mac, 6);
    row.set_macAddress(mac);
    row.remove();
    m_vlan.vlan_rmStMac(entry.mac);
  }
  return cairn::CAIRN_SUCCESS;
}

void VlanDnlink::addLagListener() {
  // One listener per member is enough, so a second call changes nothing.
  if (m_lagCfgListener) return;
  m_lagCfgListener = std::make_unique<vlan_ifCfgTable>(m_vlan.l_agent(), *this);
  m_lagCfgListener->set_ifIndex(port().word);
  m_lagCfgListener->registerRows();
}

// ---------------------------------------------------------------------------
// The agent

int VlanDnlink::vif_halRegIf() {
  if (!m_vlan.halIsRegistered()) return 0;
  // A port in m_halPort means an add was already sent, perhaps still without a reply, so repeated
  // calls send no second one. The result 1 says only that the agent is registered.
  if (!m_halPort.word && peerLinkUp()) {
    m_halPort = port();
    hal::halapi_vlan_add_if_req(m_vlan.l_ifIndex().word, m_halPort.word, lif_index.word, !m_tagging, 0,
                                m_vlan.halPid());
  }
  return 1;
}

void VlanDnlink::vif_halAddIfResp(ose::SIGNAL* reply) {
  if (ose::get8(reply, HalHeader::kStatus) != HalHeader::kStatusOk) {
    // Clearing the port lets a later self test offer the member to the agent again.
    m_halPort = {};
    vlanEvent(lif_printLevel, vlan_evt_bad_hal_add_if, lif_nameStr());
    lif_updateState(kDown);
  } else if (!m_halPort.word) {
    // The member was unregistered while this reply was under way, so the reply no longer brings it
    // up; the self test decides afresh.
    lif_updateState(lif_selfTest());
  } else {
    vlanEvent(lif_printLevel, vlan_evt_addif, lif_nameStr());
    m_halAdded = true;
    lif_updateState(kUp);
    m_stpPort->enableInterface();
  }
}

void VlanDnlink::purgeAddresses() {
  // Port 0 would purge every port of the VLAN.
  if (!m_halPort.word) return;
  uint8_t abort = 0;
  hal::halapi_umac_purge_req(m_vlan.vlanId(), m_halPort.word, m_vlan.halPid(), LCM_detach::kHalNumber, &abort);
  if (abort) m_vlan.l_handleHalDied();
}

void VlanDnlink::vif_halUnregIf() {
  // Does nothing for a member that is not registered, so the VLAN's state change and the
  // destructor may both call it.
  if (!m_vlan.halIsRegistered() || !m_halPort.word) return;
  const uint32_t vlanIndex = m_vlan.l_ifIndex().word;
  // The last counters: the reply matches no request and is dropped.
  hal::halapi_vlan_query_if(1, 1, vlanIndex, m_halPort.word, 0, m_vlan.halPid());
  purgeAddresses();
  hal::halapi_vlan_rm_if_req(vlanIndex, m_halPort.word, m_vlan.halPid());
  // Cleared last, because the counter query, the purge and the removal above all need the port.
  m_halPort = {};
  m_halAdded = false;
}

// ---------------------------------------------------------------------------
// State

LayerIfState VlanDnlink::lif_selfTest() {
  if (!m_ifCfgInited) {
    vlanEvent(lif_printLevel, vlan_evt_ifcfg_not_inited, lif_nameStr());
    return kUninitialized;
  }
  if (!m_halAdded) {
    // The test also offers the member to the agent if that has not been done. It still reports
    // down, since only the reply sets m_halAdded.
    vif_halRegIf();
    vlanEvent(lif_printLevel, vlan_evt_addif_incomplete, lif_nameStr());
    return kDown;
  }
  return LayerIf::lif_selfTest();
}

void VlanDnlink::lif_stateChanged() {
  if (lif_state == kUp) {
    m_stpPort->enableInterface();
  } else if (lif_state == kDown) {
    m_stpPort->disableInterface();
    // Addresses learned on the port are dropped when it goes down, while it is still registered.
    // If it has been unregistered already, m_halPort is zero and the purge returns at once.
    purgeAddresses();
  }
  LayerIf::lif_stateChanged();
}

void VlanDnlink::lif_rxLinkState(ose::SIGNAL* notice, ose::PROCESS sender) {
  m_stpPort->lif_rxLinkState(notice);
  LayerIf::lif_rxLinkState(notice, sender);
  // An all-zero address means none is known yet and leaves the uplink's address as it is.
  if (!lif_mac3.isZero())
    if (VlanUplink* up = m_vlan.uplink()) up->setIpMac(lif_mac3);
}

// ---------------------------------------------------------------------------
// Counters

cairn::cairn_err VlanDnlink::vif_getStats(bool fromVlan, uint32_t tag) {
  vlanIfStatsTable& row = *m_vlan.module().ifStatsTable();
  // The zeros are set up front, so a member that is down, or whose query cannot be sent, is
  // answered with them as a success.
  row.set_inFrames(0);
  row.set_outFrames(0);
  row.set_inDiscards(0);
  row.set_mtuExceeded(0);
  if (!isUp()) return cairn::CAIRN_SUCCESS;
  cairn::cairn_Signal_t* request = nullptr;
  if (!fromVlan) {
    // A request for this member alone is taken from its row and its id becomes the tag. In a query
    // for the whole VLAN the request stays with the VLAN, which has already chosen the tag.
    request = row.takeRequest();
    tag = request ? ose::get32(request, cairn::kRequestId) : 0;
  }
  if (hal::halapi_vlan_query_if(1, 0, m_vlan.l_ifIndex().word, m_halPort.word, tag, m_vlan.halPid()) != 0) {
    if (!fromVlan) row.giveBack(request);
    return cairn::CAIRN_SUCCESS;
  }
  if (!fromVlan) m_vlan.holdMemberStats(tag, request);
  return cairn::CAIRN_PENDING_RESPONSE;
}

// Returns true when the request is still open because the agent was asked again under the same
// tag, and false when it has been answered, so the caller knows whether to drop its entry.
bool VlanDnlink::vif_statsResp(ose::SIGNAL* reply, cairn::cairn_Signal_t** request) {
  using S = hal::HalVlanQueryIfSig;
  vlanIfStatsTable& row = keyed(*m_vlan.module().ifStatsTable(), m_vlan, port());
  if (ose::get8(reply, HalHeader::kStatus) == HalHeader::kStatusOk) {
    row.set_inFrames(ose::get64(reply, S::kRxFrames));
    row.set_outFrames(ose::get64(reply, S::kTxFrames));
    row.set_inDiscards(ose::get64(reply, S::kRxDiscards));
    row.set_mtuExceeded(ose::get64(reply, S::kMtuExceeded));
    row.sendResponse(request, cairn::CAIRN_SUCCESS);
    return false;
  }
  if (ose::get32(reply, HalHeader::kReturnCode) == 1) {
    if (hal::halapi_vlan_query_if(1, 0, m_vlan.l_ifIndex().word, m_halPort.word, ose::get32(reply, HalHeader::kTag),
                                  m_vlan.halPid()) == 0)
      return true;
  } else {
    vlanEvent(lif_printLevel, vlan_evt_ifstats_bad_resp, lif_nameStr());
  }
  // Reached when the agent refused for good or the repeated query could not be sent.
  row.sendResponse(request, cairn::CAIRN_NO_ENTRY);
  return false;
}

// ---------------------------------------------------------------------------
// Packets

bool VlanDnlink::lif_rxPdu(ose::SIGNAL** pdu) {
  // The result is true either way: a PDU that fails the check counts as dealt with, and one that
  // passes goes to the spanning tree port.
  if (!lif_rxPduCheck(pdu)) return true;
  m_stpPort->stp_rxPdu(pdu);
  return true;
}

bool VlanDnlink::lif_txPdu(ose::SIGNAL** pdu) {
  // A PDU that cannot go out is turned down here, before its header fields are written.
  if (!isUp() || !peerLinkUp() || !lif_remPid) return false;
  ose::put32(*pdu, PduSig::kSource, lif_index.word);
  ose::put32(*pdu, PduSig::kDest, lif_remIndex.word);
  ose::put8(*pdu, PduSig::kVRouter, m_vlan.l_vRouter());
  if (lif_pktTrace)
    vlanEvent(lif_printLevel, vlan_evt_pkt_sending, lif_nameStr(), lif_remName.c_str(),
              PduSig::end(*pdu) - PduSig::room(*pdu));
  // The packet goes to the agent's process and not to the peer; the peer appears only as the
  // destination index written above.
  if (hal::halapi_vipr_send_packet(pdu, m_vlan.halPid()) != 0) return false;
  if (lif_pktTrace) vlanEvent(lif_printLevel, vlan_evt_pkt_sent, lif_nameStr(), lif_remName.c_str());
  return true;
}

}  // namespace strata
