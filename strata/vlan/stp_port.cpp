// The spanning-tree port of a VLAN member.

#include "strata/vlan/stp_port.h"

#include <cstring>

#include "cairn/snmp/rfc_traps.h"
#include "hal/api/hal_vlan_api.h"
#include "ose/bytes.h"
#include "strata/eth/eth_signals.h"
#include "strata/layer/lcm.h"
#include "strata/vlan/stp_evt.h"
#include "strata/vlan/stp_tables.h"
#include "strata/vlan/vlan.h"

namespace strata {
namespace {

// What each state puts into the network processor.
struct StateFlags {
  uint8_t learn, forward;
};
StateFlags flagsOf(uint32_t state) {
  switch (state) {
    case SpanningTreePort::kLearning: return {1, 0};
    case SpanningTreePort::kForwarding: return {1, 1};
    default: return {0, 0};
  }
}

constexpr uint32_t kLagLayerType = 6;
constexpr uint16_t kVlanTag = 0x8100;
constexpr uint16_t kMaxLength = 1500;

uint8_t* bytesOf(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

}  // namespace

size_t stpHeaderLength(const uint8_t* frame, size_t length) {
  if (length < 14) return 0;
  const uint16_t type = ose::get16(frame, 12);
  if (type == kVlanTag) {
    if (length < 18) return 0;
    if (ose::get16(frame, 16) > kMaxLength) return 18;
    if (length < 20) return 0;
    return frame[18] != 0xAA && frame[19] != 0xAA ? 21 : 0;
  }
  if (type > kMaxLength) return 14;
  if (length < 17) return 0;
  if (frame[14] == 0xAA && frame[15] == 0xAA && frame[16] == 0x03) return 22;
  return frame[14] != 0xAA && frame[15] != 0xAA ? 17 : 0;
}

uint32_t stpDefaultPathCost(uint32_t mbps, bool halfDuplex, bool lagPeer) {
  if (halfDuplex) return mbps == 10 ? 100 : 19;
  switch (mbps) {
    case 10: return lagPeer ? 90 : 95;
    case 100: return lagPeer ? 15 : 18;
    case 1000: return lagPeer ? 3 : 4;
    default: return lagPeer ? 90 : 18;
  }
}

// ---------------------------------------------------------------------------
// Construction

SpanningTreePort::SpanningTreePort(VlanDnlink& member)
    : forwardDelayTimer(member.vlan().stpBridge()->forwardDelay, kStpForwardDelay, member, false),
      holdTimer(member.vlan().stpBridge()->holdTime, kStpHold, member, false),
      messageAgeTimer(member.vlan().stpBridge()->maxAge, kStpMessageAge, member, true),
      m_member(member),
      m_bridge(*member.vlan().stpBridge()) {
  portNumber = uint16_t(member.lif_ifIndex().word & 0xFFF);
  portId = uint16_t(portPriority << 8 | (portNumber & 0xFF));
  designatedPort = portId;
  m_bridge.updateBridgeId(member.mac().octets);
  designatedRoot = m_bridge.designatedRoot;
  designatedBridge = m_bridge.bridgeId;
}

SpanningTreePort::~SpanningTreePort() {
  if (m_bridge.bridgeId.hasMac(m_member.mac().octets)) m_bridge.recalculateBridgeId();
}

int32_t SpanningTreePort::level() const { return m_member.lif_getPrintLevel(); }

void SpanningTreePort::initMgt() {
  m_configTable = std::make_unique<VLANStpInterfaceConfigTable>(m_member.vlan().l_agent(), *this);
  m_configTable->setKeys();
  m_configTable->registerRows();
  ose::SIGNAL* done = LCM_cairnInited::make(m_member.lif_ifIndex(), m_configTable->tableIndex());
  if (!done) {
    stpEvent(level(), 4, vlan_evt_stp_if_no_resource, m_member.lif_nameStr());
    return;
  }
  stpEvent(level(), 7, vlan_evt_cairn_stp_port_replay, m_member.lif_nameStr(), m_member.lif_ifIndex().word);
  m_configTable->replay(&done);
  m_operTable = std::make_unique<VLANStpInterfaceOperTable>(m_member.vlan().l_agent(), *this);
  m_operTable->set_vlanId(m_bridge.getVlanId());
  m_operTable->set_port(m_member.port().word);
  m_operTable->registerRows();
}

void SpanningTreePort::cairnInited(uint32_t handle) {
  if (!m_configTable || handle != m_configTable->tableIndex()) return;
  m_configTable->clearKeys();
  m_configTable->clearValues();
  m_configTable->setKeys();
  // A cost of 0 (no link yet) is none: the field's values start at 1.
  if (!configRowSeen && pathCost) m_configTable->set_pathcost(pathCost);
  m_configTable->create(0xFF00);
}

uint32_t SpanningTreePort::removeConfigRow() {
  if (!m_configTable) return cairn::CAIRN_NO_ENTRY;
  m_configTable->clearKeys();
  m_configTable->clearValues();
  m_configTable->setKeys();
  return m_configTable->remove(0xFF00);
}

void SpanningTreePort::storePathCost() {
  if (!m_configTable) return;
  m_configTable->clearKeys();
  m_configTable->clearValues();
  m_configTable->setKeys();
  m_configTable->set_pathcost(pathCost);
  m_configTable->modify(0xFF00);
}

// ---------------------------------------------------------------------------
// Link state, enable and disable

void SpanningTreePort::lif_rxLinkState(ose::SIGNAL* notice) {
  const LcmMac mac = LCM_linkState::mac(notice, LCM_linkState::kMac1);
  // A port tells its duplex at +44; a LAG's link state leaves it 0, full.
  if (!pathCostConfigured) {
    const bool halfDuplex = ose::get32(notice, kLinkStateHalfDuplex) != 0;
    const uint32_t cost = stpDefaultPathCost(ose::get32(notice, LCM_linkState::kSpeed), halfDuplex,
                                             m_member.port().word >> 28 == kLagLayerType);
    if (cost != pathCost) {
      pathCost = cost;
      storePathCost();
    }
  }
  m_bridge.updateBridgeId(mac.octets);
  if (ose::get32(notice, LCM_linkState::kState) == kUp)
    enableInterface();
  else
    disableInterface();
}

void SpanningTreePort::enableInterface() {
  if (m_bridge.adminState == 1 && m_member.isUp()) {
    stpEvent(level(), 7, vlan_evt_stp_port_enabled, m_member.lif_nameStr());
    initializePort();
    m_bridge.portStateSelection();
  } else if (m_member.isUp()) {
    setPortState(kForwarding);
  } else {
    disableInterface();
  }
}

void SpanningTreePort::initializePort() {
  if (m_member.port().word >> 28 == kLagLayerType) {
    lagPeerBridge.clear();
    lagPeerPort = 0;
    lagMember = true;
  }
  becomeDesignatedPort();
  setPortState(kBlocking);
  topologyChangeAcknowledge = false;
  configPending = false;
  messageAgeTimer.stop();
  forwardDelayTimer.stop();
  holdTimer.stop();
}

void SpanningTreePort::disableInterface() {
  stpEvent(level(), 7, vlan_evt_stp_port_disabled, m_member.lif_nameStr());
  const bool wasRoot = m_bridge.isRootBridge();
  becomeDesignatedPort();
  setPortState(kDisabled);
  topologyChangeAcknowledge = false;
  configPending = false;
  messageAgeTimer.stop();
  forwardDelayTimer.stop();
  m_bridge.configurationUpdate();
  m_bridge.portStateSelection();
  if (m_bridge.isRootBridge() && !wasRoot) m_bridge.becameRoot();
}

void SpanningTreePort::forwardForDisabledBridge() {
  if (m_bridge.adminState == 0 && m_member.isUp()) setPortState(kForwarding);
}

void SpanningTreePort::becomeDesignatedPort() {
  designatedRoot = m_bridge.designatedRoot;
  designatedCost = m_bridge.rootPathCost;
  designatedBridge = m_bridge.bridgeId;
  designatedPort = portId;
}

bool SpanningTreePort::isDesignatedPort() const {
  return designatedBridge == m_bridge.bridgeId && designatedPort == portId;
}

bool SpanningTreePort::isRootPort() const { return m_bridge.rootPort && m_bridge.rootPort == portNumber; }

// ---------------------------------------------------------------------------
// Port states

const char* SpanningTreePort::portStateName(uint32_t state) {
  switch (state) {
    case kDisabled: return "disabled";
    case kBlocking: return "blocking";
    case kListening: return "listening";
    case kLearning: return "learning";
    case kForwarding: return "forwarding";
    case kRootInconsistent: return "root-inconsistent";
    case kErrDisable: return "err-disable";
    default: return "unknown";
  }
}

void SpanningTreePort::setPortState(uint32_t state) {
  if (state == kForwarding && (m_portState == kLearning || (portFast && m_portState != kForwarding)))
    ++forwardTransitions;
  if (state == m_portState) return;
  stpEvent(level(), 7, vlan_evt_stp_state_change, m_member.lif_nameStr(), portStateName(m_portState),
           portStateName(state));
  m_portState = state;
  const StateFlags flags = flagsOf(state);
  // A state that turns both off matters only to a member the network
  // processor has.
  if (!flags.learn && !flags.forward && !m_member.halAdded()) return;
  const Vlan& vlan = m_member.vlan();
  hal::halapi_vlan_set_if_req(vlan.l_ifIndex().word, m_member.port().word & 0xFFFF0000, flags.learn, flags.forward,
                              vlan.halPid());
}

void SpanningTreePort::makeForwarding() {
  if (m_portState != kBlocking) return;
  stpEvent(level(), 7, vlan_evt_stp_fwd, isRootPort() ? "root" : "designated", uint32_t(portNumber),
           m_member.lif_nameStr());
  if (portFast) {
    stpStateForwarding();
    return;
  }
  setPortState(kListening);
  forwardDelayTimer.start(m_bridge.forwardDelay, 0);
}

void SpanningTreePort::stpStateForwarding() {
  if (m_portState != kForwarding) loadmod::genevent(&cairn::rfc_trap_topology_change);
  setPortState(kForwarding);
  if (m_bridge.designatedForSomePort()) m_bridge.topologyChangeDetection();
}

void SpanningTreePort::makeBlocking() {
  if (!adminState || m_portState == kBlocking) return;
  if (m_portState == kForwarding || m_portState == kLearning) {
    m_bridge.topologyChangeDetection();
    loadmod::genevent(&cairn::rfc_trap_topology_change);
  }
  setPortState(kBlocking);
  forwardDelayTimer.stop();
}

void SpanningTreePort::makeRootInconsistent() {
  if (!adminState || m_portState == kRootInconsistent) return;
  setPortState(kRootInconsistent);
  forwardDelayTimer.stop();
}

// ---------------------------------------------------------------------------
// Timers

void SpanningTreePort::timerExpired(uint8_t type) {
  switch (type) {
    case kStpHold: holdTimerExpired(); break;
    case kStpForwardDelay: forwardDelayTimerExpired(); break;
    case kStpMessageAge: messageAgeTimerExpired(); break;
    default: break;
  }
}

void SpanningTreePort::holdTimerExpired() {
  stpEvent(level(), 7, vlan_evt_stp_hold_timer_expired, m_member.lif_nameStr());
  holdTimer.stop();
  if (configPending && m_portState != kDisabled) sendConfOrWarn();
}

void SpanningTreePort::forwardDelayTimerExpired() {
  stpEvent(level(), 7, vlan_evt_stp_fwd_delay_timer_expired, m_member.lif_nameStr());
  forwardDelayTimer.stop();
  if (m_portState == kListening) {
    setPortState(kLearning);
    forwardDelayTimer.start(m_bridge.forwardDelay, 0);
  } else if (m_portState == kLearning) {
    stpStateForwarding();
  }
}

void SpanningTreePort::messageAgeTimerExpired() {
  if (m_portState == kRootInconsistent) {
    stpEvent(level(), 6, vlan_evt_stp_root_consistent, m_member.lif_nameStr());
    m_portState = kBlocking;
  } else if (m_portState == kErrDisable) {
    m_portState = kBlocking;
  }
  stpEvent(level(), 7, vlan_evt_stp_msg_age_timer_expired, m_member.lif_nameStr());
  messageAgeTimer.stop();
  const bool wasRoot = m_bridge.isRootBridge();
  becomeDesignatedPort();
  m_bridge.configurationUpdate();
  m_bridge.portStateSelection();
  if (m_bridge.isRootBridge() && !wasRoot) m_bridge.becameRoot();
}

void SpanningTreePort::startMessageAge(uint32_t maxAge, uint32_t messageAge) {
  // An age not below the max age has run out already.
  messageAgeTimer.start(maxAge, messageAge < maxAge ? messageAge : maxAge);
}

// ---------------------------------------------------------------------------
// Sending

ose::SIGNAL* SpanningTreePort::newFrame(size_t bpduBytes, uint8_t** bpdu) {
  const bool tagged = m_member.tagging();
  const size_t header = tagged ? StpBpdu::kTaggedHeader : StpBpdu::kHeader;
  ose::SIGNAL* pdu = m_member.lif_allocPdu(uint16_t(StpBpdu::kFrameBytes - header), uint16_t(header));
  if (!pdu) return nullptr;
  uint8_t* frame = bytesOf(pdu) + PduSig::kData;
  std::memset(frame, 0, StpBpdu::kFrameBytes);
  std::memcpy(frame, StpBpdu::kGroupAddress, 6);
  std::memcpy(frame + 6, m_member.mac().octets, 6);
  uint8_t* llc = frame + 12;
  if (tagged) {
    ose::put16(frame, 12, kVlanTag);
    ose::put16(frame, 14, m_bridge.getVlanId() & 0x0FFF);
    llc = frame + 16;
  }
  ose::put16(llc, 0, uint16_t(bpduBytes + 3));
  llc[2] = llc[3] = 0x42;
  llc[4] = 0x03;
  ose::put8(pdu, PduSig::kLinkLength, uint8_t(header));
  *bpdu = frame + header;
  return pdu;
}

int SpanningTreePort::sendConfBpdu() {
  if (holdTimer.isActive()) {
    configPending = true;
    return 0;
  }
  uint8_t* bpdu = nullptr;
  ose::SIGNAL* pdu = newFrame(StpBpdu::kConfigBytes, &bpdu);
  if (!pdu) return 1;
  uint32_t messageAge = 0;
  if (!m_bridge.isRootBridge()) {
    SpanningTreePort* root = m_bridge.getRootPort();
    if (!root) {
      ose::free_buf(&pdu);
      return 1;
    }
    messageAge = (root->messageAgeTimer.value() + 1) * 256;
  }
  if (messageAge >= m_bridge.maxAge * 256) {
    ose::free_buf(&pdu);
    return 1;
  }
  bpdu[StpBpdu::kType] = StpBpdu::kConfig;
  bpdu[StpBpdu::kFlags] = uint8_t((m_bridge.topologyChange ? StpBpdu::kTopologyChange : 0) |
                                  (topologyChangeAcknowledge ? StpBpdu::kTopologyChangeAck : 0));
  std::memcpy(bpdu + StpBpdu::kRootId, m_bridge.designatedRoot.bytes(), 8);
  ose::put32(bpdu, StpBpdu::kRootCost, m_bridge.rootPathCost);
  std::memcpy(bpdu + StpBpdu::kBridgeId, m_bridge.bridgeId.bytes(), 8);
  ose::put16(bpdu, StpBpdu::kPortId, portId);
  ose::put16(bpdu, StpBpdu::kMessageAge, uint16_t(messageAge));
  ose::put16(bpdu, StpBpdu::kMaxAge, uint16_t(m_bridge.maxAge * 256));
  ose::put16(bpdu, StpBpdu::kHelloTime, uint16_t(m_bridge.helloTime * 256));
  ose::put16(bpdu, StpBpdu::kForwardDelay, uint16_t(m_bridge.forwardDelay * 256));
  topologyChangeAcknowledge = false;
  if (level() >= 7) {
    const uint8_t* r = m_bridge.designatedRoot.bytes();
    loadmod::genevent(&vlan_evt_stp_send_config_bpdu, m_member.lif_nameStr(), r[0], r[1], r[2], r[3], r[4], r[5], r[6],
                      r[7]);
  }
  if (!m_member.lif_txPdu(&pdu)) {
    if (pdu) ose::free_buf(&pdu);
    return 1;
  }
  configPending = false;
  holdTimer.start(m_bridge.holdTime, 0);
  return 0;
}

int SpanningTreePort::sendTcnBpdu() {
  stpEvent(level(), 7, vlan_evt_stp_send_tcn_bpdu, m_member.lif_nameStr());
  uint8_t* bpdu = nullptr;
  ose::SIGNAL* pdu = newFrame(StpBpdu::kTcnBytes, &bpdu);
  if (!pdu) return 1;
  bpdu[StpBpdu::kType] = StpBpdu::kTcn;
  if (!m_member.lif_txPdu(&pdu)) {
    if (pdu) ose::free_buf(&pdu);
    return 1;
  }
  return 0;
}

void SpanningTreePort::sendConfOrWarn() {
  if (sendConfBpdu() != 0) stpEvent(level(), 4, vlan_evt_stp_cbpdu_no_send, m_member.lif_nameStr());
}

void SpanningTreePort::acknowledgeTopologyChange() {
  topologyChangeAcknowledge = true;
  if (m_portState != kDisabled) sendConfOrWarn();
}

// ---------------------------------------------------------------------------
// Receiving

void SpanningTreePort::stp_rxPdu(ose::SIGNAL** pdu) {
  if (PduSig::wellFormed(*pdu)) rxFrame(bytesOf(*pdu) + PduSig::kData, PduSig::end(*pdu));
  ose::free_buf(pdu);
}

void SpanningTreePort::rxFrame(const uint8_t* frame, size_t length) {
  const size_t header = stpHeaderLength(frame, length);
  if (!header || length < header + StpBpdu::kTcnBytes) return;
  const uint8_t* bpdu = frame + header;
  const uint8_t type = bpdu[StpBpdu::kType];
  if (type == StpBpdu::kConfig && length < header + StpBpdu::kConfigBytes) return;
  const char* name = m_member.lif_nameStr();
  if (const uint16_t protocol = ose::get16(bpdu, StpBpdu::kProtocol)) {
    stpEvent(level(), 7, vlan_evt_stp_bad_prot_id, name, uint32_t(protocol));
    return;
  }
  if (bpdu[StpBpdu::kVersion]) {
    stpEvent(level(), 7, vlan_evt_stp_bad_ver, name, uint32_t(bpdu[StpBpdu::kVersion]));
    return;
  }
  if (portFast && bpduGuard) {
    if (m_portState != kErrDisable) {
      disableInterface();
      stpEvent(level(), 6, vlan_evt_stp_bpdu_guard, name);
      m_portState = kErrDisable;
    } else {
      messageAgeTimer.stop();
    }
    // A TCN carries no times: the max age in use, nothing elapsed.
    if (type == StpBpdu::kConfig)
      startMessageAge(bpdu[StpBpdu::kMaxAge], bpdu[StpBpdu::kMessageAge]);
    else
      startMessageAge(m_bridge.maxAge, 0);
    return;
  }
  if (type == StpBpdu::kConfig) {
    const uint8_t flags = bpdu[StpBpdu::kFlags];
    if (flags & 0x7e) {
      stpEvent(level(), 7, vlan_evt_stp_bad_cbpdu_flags, name, uint32_t(flags));
      return;
    }
    receiveConfBpdu(bpdu);
  } else if (type == StpBpdu::kTcn) {
    receiveTcnBpdu();
  } else {
    stpEvent(level(), 7, vlan_evt_stp_bad_bpdu_type, name, uint32_t(type));
  }
}

bool SpanningTreePort::lagCheckFails(const uint8_t* bpdu) {
  const uint8_t senderPort = bpdu[StpBpdu::kPortId + 1];
  if (lagPeerBridge.unset()) {
    lagPeerBridge = bpdu + StpBpdu::kBridgeId;
    lagPeerPort = senderPort;
  }
  const loadmod::EventRecord* fault = nullptr;
  if (lagPeerBridge == m_bridge.bridgeId && lagPeerPort == portNumber)
    fault = &vlan_evt_stp_lag_loopback;
  else if (lagPeerBridge != bpdu + StpBpdu::kBridgeId || lagPeerPort != senderPort)
    fault = &vlan_evt_stp_lag_bad_config;
  if (!fault) return false;
  if (m_portState != kBlocking) {
    loadmod::genevent(fault, m_member.lif_nameStr());
    makeBlocking();
  }
  return true;
}

void SpanningTreePort::receiveConfBpdu(const uint8_t* bpdu) {
  const bool wasRoot = m_bridge.isRootBridge();
  if (!adminState) return;
  if (lagMember && lagCheckFails(bpdu)) return;
  const char* name = m_member.lif_nameStr();
  if (!supersedesPortInfo(bpdu)) {
    if (m_portState == kRootInconsistent) {
      stpEvent(level(), 6, vlan_evt_stp_root_consistent, name);
      m_portState = kBlocking;
      m_bridge.portStateSelection();
    }
    if (isDesignatedPort() && m_portState != kDisabled) sendConfOrWarn();
    return;
  }
  if (rootGuard) {
    if (m_portState != kRootInconsistent) {
      stpEvent(level(), 6, vlan_evt_stp_root_inconsistent, name);
      makeRootInconsistent();
    }
    startMessageAge(bpdu[StpBpdu::kMaxAge], bpdu[StpBpdu::kMessageAge]);
    return;
  }
  stpEvent(level(), 7, vlan_evt_stp_better_bpdu, name);
  recordConfigInformation(bpdu);
  m_bridge.configurationUpdate();
  m_bridge.portStateSelection();
  if (wasRoot && !m_bridge.isRootBridge()) {
    stpEvent(level(), 7, vlan_evt_stp_better_root_bridge, name);
    m_bridge.helloTimer.stop();
    if (m_bridge.topologyChangeDetected) {
      m_bridge.topologyChangeTimer.stop();
      if (m_portState != kDisabled && sendTcnBpdu() != 0) stpEvent(level(), 4, vlan_evt_stp_tbpdu_no_send);
      m_bridge.tcnTimer.start(m_bridge.bridgeHelloTime, 0);
    }
  }
  if (isRootPort()) {
    m_bridge.recordConfigTimeoutValues(bpdu);
    m_bridge.configBPDUgeneration();
    if (bpdu[StpBpdu::kFlags] & StpBpdu::kTopologyChangeAck) m_bridge.topologyChangeAcknowledged();
  }
}

void SpanningTreePort::recordConfigInformation(const uint8_t* bpdu) {
  designatedRoot = bpdu + StpBpdu::kRootId;
  designatedCost = ose::get32(bpdu, StpBpdu::kRootCost);
  designatedBridge = bpdu + StpBpdu::kBridgeId;
  designatedPort = ose::get16(bpdu, StpBpdu::kPortId);
  startMessageAge(bpdu[StpBpdu::kMaxAge], bpdu[StpBpdu::kMessageAge]);
}

bool SpanningTreePort::supersedesPortInfo(const uint8_t* bpdu) const {
  const uint8_t* root = bpdu + StpBpdu::kRootId;
  const uint8_t* bridge = bpdu + StpBpdu::kBridgeId;
  const uint32_t cost = ose::get32(bpdu, StpBpdu::kRootCost);
  const uint16_t port = ose::get16(bpdu, StpBpdu::kPortId);
  if (level() >= 7) traceComparison(root, cost, bridge, port);
  if (designatedRoot > root) return true;
  if (designatedRoot != root) return false;
  if (cost < designatedCost) return true;
  if (cost != designatedCost) return false;
  if (designatedBridge > bridge) return true;
  if (designatedBridge != bridge) return false;
  return m_bridge.bridgeId != bridge || port <= designatedPort;
}

void SpanningTreePort::traceComparison(const uint8_t* root, uint32_t cost, const uint8_t* bridge, uint16_t port) const {
  const char* name = m_member.lif_nameStr();
  auto pair = [&](const loadmod::EventRecord& record, const uint8_t* a, const uint8_t* b) {
    loadmod::genevent(&record, name, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], b[0], b[1], b[2], b[3], b[4], b[5],
                      b[6], b[7]);
  };
  pair(vlan_evt_stp_rcv_config_bpdu_rootid, root, designatedRoot.bytes());
  loadmod::genevent(&vlan_evt_stp_rcv_config_bpdu_cost, name, cost, designatedCost);
  pair(vlan_evt_stp_rcv_config_bpdu_bridgeid1, bridge, designatedBridge.bytes());
  pair(vlan_evt_stp_rcv_config_bpdu_bridgeid2, bridge, m_bridge.bridgeId.bytes());
  loadmod::genevent(&vlan_evt_stp_rcv_config_bpdu_port, name, uint32_t(port >> 8), uint32_t(port & 0xFF),
                    uint32_t(designatedPort >> 8), uint32_t(designatedPort & 0xFF));
}

void SpanningTreePort::receiveTcnBpdu() {
  stpEvent(level(), 7, vlan_evt_stp_rcv_tcn_bpdu, m_member.lif_nameStr());
  if (!adminState || !isDesignatedPort()) return;
  m_bridge.topologyChangeDetection();
  acknowledgeTopologyChange();
}

// ---------------------------------------------------------------------------
// Configuration changes

void SpanningTreePort::setPortPriority() {
  const uint16_t newId = uint16_t(portPriority << 8 | (portNumber & 0xFF));
  if (isDesignatedPort()) designatedPort = newId;
  portId = newId;
  if (m_bridge.bridgeId == designatedBridge && portId < designatedPort) {
    becomeDesignatedPort();
    m_bridge.portStateSelection();
  }
}

void SpanningTreePort::setPathCost() {
  pathCostConfigured = true;
  m_bridge.configurationUpdate();
  m_bridge.portStateSelection();
}

void SpanningTreePort::setPortFast() {
  if (portFast) {
    if (bpduGuard) {
      setBpduGuard();
    } else if (m_portState == kListening || m_portState == kLearning) {
      forwardDelayTimer.stop();
      stpStateForwarding();
    }
  } else if (bpduGuard && m_portState == kErrDisable) {
    enableInterface();
  }
}

void SpanningTreePort::setRootGuard() {
  if (!rootGuard) {
    if (m_portState == kRootInconsistent) enableInterface();
    return;
  }
  if (!isRootPort()) return;
  stpEvent(level(), 6, vlan_evt_stp_root_inconsistent, m_member.lif_nameStr());
  m_bridge.designatedRoot = m_bridge.bridgeId;
  m_bridge.rootPathCost = 0;
  m_bridge.rootPort = 0;
  makeRootInconsistent();
  becomeDesignatedPort();
  messageAgeTimer.stop();
  m_bridge.configurationUpdate();
  m_bridge.portStateSelection();
  m_bridge.becameRoot();
}

void SpanningTreePort::setBpduGuard() {
  if (!bpduGuard) {
    if (m_portState == kErrDisable) enableInterface();
    return;
  }
  if (!portFast || !isRootPort()) return;
  stpEvent(level(), 6, vlan_evt_stp_bpdu_guard, m_member.lif_nameStr());
  disableInterface();
  m_portState = kErrDisable;
}

}  // namespace strata
