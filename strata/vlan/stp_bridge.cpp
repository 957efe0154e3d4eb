// The spanning-tree bridge of a VLAN.

#include "strata/vlan/stp_bridge.h"

#include <cstring>

#include "cairn/snmp/rfc_traps.h"
#include "hal/api/hal_l2am_api.h"
#include "strata/layer/lcm.h"
#include "strata/vlan/stp_evt.h"
#include "strata/vlan/stp_port.h"
#include "strata/vlan/stp_tables.h"
#include "strata/vlan/vlan.h"

namespace strata {

// ---------------------------------------------------------------------------
// BridgeId

void BridgeId::setMac(const uint8_t* mac) { std::memcpy(m_bytes.data() + 2, mac, 6); }

void BridgeId::setPriority(uint16_t priority) {
  m_bytes[0] = uint8_t(priority >> 8);
  m_bytes[1] = uint8_t(priority);
}

BridgeId& BridgeId::operator=(const uint8_t* bytes) {
  std::memcpy(m_bytes.data(), bytes, 8);
  return *this;
}

bool BridgeId::operator>(const uint8_t* bytes) const { return std::memcmp(m_bytes.data(), bytes, 8) > 0; }
bool BridgeId::operator==(const uint8_t* bytes) const { return std::memcmp(m_bytes.data(), bytes, 8) == 0; }
bool BridgeId::hasMac(const uint8_t* mac) const { return std::memcmp(m_bytes.data() + 2, mac, 6) == 0; }

bool BridgeId::unset() const {
  for (uint8_t b : m_bytes)
    if (b) return false;
  return true;
}

namespace {

// The eight bytes of an identifier as event arguments.
void idEvent(int32_t level, int32_t threshold, const loadmod::EventRecord& record, const BridgeId& id) {
  const uint8_t* b = id.bytes();
  stpEvent(level, threshold, record, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

bool isZeroMac(const uint8_t* mac) {
  static const uint8_t kZero[6] = {};
  return std::memcmp(mac, kZero, 6) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

SpanningTreeBridge::SpanningTreeBridge(Vlan& vlan, uint32_t, uint16_t vlanId)
    : helloTimer(helloTime, kStpHello, vlan, false),
      tcnTimer(bridgeHelloTime, kStpTcn, vlan, false),
      topologyChangeTimer(topologyChangeTime, kStpTopChange, vlan, false),
      m_vlan(vlan),
      m_vlanId(vlanId) {
  m_configTable = std::make_unique<VLANStpConfigTable>(vlan.l_agent(), *this);
  m_configTable->set_vlanId(vlanId);
  m_configTable->registerRows();
  if (ose::SIGNAL* done = LCM_cairnInited::make(vlan.l_ifIndex(), m_configTable->tableIndex())) {
    stpEvent(level(), 7, vlan_evt_cairn_stp_replay, vlan.l_ifIndex().word);
    m_configTable->replay(&done);
  } else {
    stpEvent(level(), 4, vlan_evt_stp_no_resource);
  }
  m_operTable = std::make_unique<VLANStpOperTable>(vlan.l_agent(), *this);
  m_operTable->set_vlanId(vlanId);
  m_operTable->registerRows();
  bridgeId.setPriority(uint16_t(bridgePriority));
  designatedRoot = bridgeId;
}

SpanningTreeBridge::~SpanningTreeBridge() = default;

SpanningTreePort* SpanningTreeBridge::portOf(const VlanDnlink& member) { return member.stpPort(); }

int32_t SpanningTreeBridge::level() const { return m_vlan.l_getPrintLevel(); }

VlanDnlink* SpanningTreeBridge::nextMember(const VlanDnlink* member) const {
  for (VlanDnlink* m = m_vlan.nextIf(member); m; m = m_vlan.nextIf(m))
    if (m->stpPort()) return m;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Bridge identifier

void SpanningTreeBridge::updateBridgeId(const uint8_t* mac) {
  if (bridgeIdFromMac || isZeroMac(mac)) return;
  bridgeId.setMac(mac);
  idEvent(level(), 7, vlan_evt_stp_update_bridgeid, bridgeId);
  designatedRoot = bridgeId;
  bridgeIdFromMac = true;
}

void SpanningTreeBridge::recalculateBridgeId() {
  const uint8_t* mac = nullptr;
  // A member without a MAC yet has none to give.
  for (VlanDnlink* m = nextMember(nullptr); m && !mac; m = nextMember(m))
    if (!bridgeId.hasMac(m->mac().octets) && !isZeroMac(m->mac().octets)) mac = m->mac().octets;
  if (!mac) {
    bridgeIdFromMac = false;
    return;
  }
  bridgeIdFromMac = true;
  if (adminState == 1) stpEvent(level(), 4, vlan_evt_stp_new_bridge_id);
  const bool wasRoot = isRootBridge();
  forEachPort([&](VlanDnlink&, SpanningTreePort& port) {
    if (port.isDesignatedPort()) port.designatedBridge.setMac(mac);
  });
  bridgeId.setMac(mac);
  if (wasRoot) designatedRoot = bridgeId;
  configurationUpdate();
  portStateSelection();
  if (isRootBridge() && !wasRoot) becameRoot();
}

void SpanningTreeBridge::setBridgePriority() {
  const bool wasRoot = isRootBridge();
  forEachPort([&](VlanDnlink&, SpanningTreePort& port) {
    if (port.isDesignatedPort()) port.designatedBridge.setPriority(uint16_t(bridgePriority));
  });
  bridgeId.setPriority(uint16_t(bridgePriority));
  configurationUpdate();
  portStateSelection();
  if (isRootBridge() && !wasRoot) becameRoot();
}

void SpanningTreeBridge::becameRoot() {
  maxAge = bridgeMaxAge;
  helloTime = bridgeHelloTime;
  forwardDelay = bridgeForwardDelay;
  if (adminState != 1) return;
  topologyChangeDetection();
  tcnTimer.stop();
  configBPDUgeneration();
  helloTimer.start(helloTime, 0);
}

// ---------------------------------------------------------------------------
// Enable and disable

void SpanningTreeBridge::listen(bool add) {
  if (!m_vlan.halIsRegistered()) return;
  uint8_t abort = 0;
  const uint32_t index = m_vlan.l_ifIndex().word;
  if (add)
    hal::halapi_bridge_add_req(m_vlan.l_vRouter(), index, m_vlan.halPid(), LCM_detach::kHalNumber, &abort);
  else
    hal::halapi_bridge_remove_req(m_vlan.l_vRouter(), index, m_vlan.halPid(), LCM_detach::kHalNumber, &abort);
  if (abort) m_vlan.l_handleHalDied();
}

void SpanningTreeBridge::enable() {
  forEachPort([&](VlanDnlink&, SpanningTreePort& port) { port.enableInterface(); });
  if (adminState != 1) return;
  stpEvent(level(), 7, vlan_evt_stp_enabled);
  listen(true);
  portStateSelection();
  configBPDUgeneration();
  helloTimer.start(helloTime, 0);
}

void SpanningTreeBridge::disable() {
  stpEvent(level(), 7, vlan_evt_stp_disabled);
  listen(false);
  if (topologyChange) {
    flushAddresses();
    topologyChange = false;
  }
  forEachPort([&](VlanDnlink& m, SpanningTreePort& port) {
    port.disableInterface();
    if (m.isUp() && m_vlan.l_getState() == kUp) port.setPortState(SpanningTreePort::kForwarding);
  });
  helloTimer.stop();
}

void SpanningTreeBridge::flushAddresses() {
  stpEvent(level(), 6, vlan_evt_stp_addr_flush);
  m_vlan.vlan_flushAddrs();
}

// ---------------------------------------------------------------------------
// The standard's procedures

SpanningTreePort* SpanningTreeBridge::getRootPort() const {
  if (!rootPort) return nullptr;
  for (VlanDnlink* m = nextMember(nullptr); m; m = nextMember(m))
    if (m->stpPort()->getPortNumber() == rootPort) return m->stpPort();
  return nullptr;
}

bool SpanningTreeBridge::designatedForSomePort() const {
  for (VlanDnlink* m = nextMember(nullptr); m; m = nextMember(m))
    if (m->stpPort()->designatedBridge == bridgeId) return true;
  return false;
}

namespace {

// -1, 0, 1 as `a` is better than, ties with or is worse than `b`.
template <class T>
int rank(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Whether `a` is a better root port than `b`.
bool betterRootPort(const SpanningTreePort& a, const SpanningTreePort& b) {
  int r = rank(a.designatedRoot, b.designatedRoot);
  if (!r) r = rank(uint64_t(a.designatedCost) + a.pathCost, uint64_t(b.designatedCost) + b.pathCost);
  if (!r) r = rank(a.designatedBridge, b.designatedBridge);
  if (!r) r = rank(a.designatedPort, b.designatedPort);
  if (!r) r = rank(a.portId, b.portId);
  return r < 0;
}

}  // namespace

void SpanningTreeBridge::rootSelection() {
  SpanningTreePort* old = getRootPort();
  SpanningTreePort* best = nullptr;
  forEachPort([&](VlanDnlink&, SpanningTreePort& port) {
    if (port.isDesignatedPort() || port.portState() == SpanningTreePort::kRootInconsistent || !port.adminState ||
        !(port.designatedRoot < bridgeId))
      return;
    if (!best || betterRootPort(port, *best)) best = &port;
  });
  if (!best) {
    rootPort = 0;
    if (designatedRoot != bridgeId && rootPathCost != 0 && adminState == 1) {
      stpEvent(level(), 6, vlan_evt_stp_root);
      loadmod::genevent(&cairn::rfc_trap_new_root);
    }
    designatedRoot = bridgeId;
    rootPathCost = 0;
    return;
  }
  if (best->getPortNumber() != rootPort && level() >= 7) {
    const char* name = best->member().lif_nameStr();
    if (old)
      loadmod::genevent(&vlan_evt_stp_root_port_change, uint32_t(rootPort), old->member().lif_nameStr(),
                        uint32_t(best->getPortNumber()), name);
    else
      loadmod::genevent(&vlan_evt_stp_new_root_port, uint32_t(rootPort), uint32_t(best->getPortNumber()), name);
  }
  rootPort = best->getPortNumber();
  designatedRoot = best->designatedRoot;
  rootPathCost = best->designatedCost + best->pathCost;
}

void SpanningTreeBridge::designatedPortSelection() {
  forEachPort([&](VlanDnlink&, SpanningTreePort& port) {
    if (port.isDesignatedPort() || port.designatedRoot != designatedRoot || rootPathCost < port.designatedCost ||
        (rootPathCost == port.designatedCost &&
         (bridgeId < port.designatedBridge ||
          (bridgeId == port.designatedBridge && port.getPortId() <= port.designatedPort))))
      port.becomeDesignatedPort();
  });
}

void SpanningTreeBridge::portStateSelection() {
  forEachPort([&](VlanDnlink& m, SpanningTreePort& port) {
    if (port.getPortNumber() == rootPort && rootPort) {
      port.configPending = false;
      port.topologyChangeAcknowledge = false;
      port.makeForwarding();
    } else if (port.portState() == SpanningTreePort::kErrDisable) {
      return;
    } else if (port.isDesignatedPort()) {
      if (port.portState() == SpanningTreePort::kRootInconsistent) {
        stpEvent(m.lif_getPrintLevel(), 6, vlan_evt_stp_root_consistent, m.lif_nameStr());
        port.setStateDirectly(SpanningTreePort::kBlocking);
      }
      port.messageAgeTimer.stop();
      port.makeForwarding();
    } else {
      port.configPending = false;
      port.topologyChangeAcknowledge = false;
      if (port.portState() != SpanningTreePort::kBlocking)
        stpEvent(level(), 7, vlan_evt_stp_port_block, uint32_t(port.getPortNumber()), m.lif_nameStr());
      port.makeBlocking();
    }
  });
}

void SpanningTreeBridge::configurationUpdate() {
  rootSelection();
  designatedPortSelection();
}

void SpanningTreeBridge::configBPDUgeneration() {
  if (adminState != 1) return;
  forEachPort([&](VlanDnlink& m, SpanningTreePort& port) {
    if (port.isDesignatedPort() && port.portState() != SpanningTreePort::kDisabled && port.sendConfBpdu() != 0)
      stpEvent(m.lif_getPrintLevel(), 4, vlan_evt_stp_cbpdu_no_send, m.lif_nameStr());
  });
}

void SpanningTreeBridge::transmitTcn() {
  SpanningTreePort* root = getRootPort();
  if (root && root->portState() == SpanningTreePort::kDisabled) return;
  if (root && root->sendTcnBpdu() == 0) return;
  stpEvent(level(), 4, vlan_evt_stp_tbpdu_no_send);
}

void SpanningTreeBridge::topologyChangeDetection() {
  if (adminState != 1) return;
  if (isRootBridge()) {
    if (!topologyChange) flushAddresses();
    topologyChange = true;
    topologyChangeTimer.start(topologyChangeTime, 0);
  } else if (!topologyChangeDetected) {
    transmitTcn();
    tcnTimer.start(bridgeHelloTime, 0);
  }
  topologyChangeDetected = true;
  stpEvent(level(), 7, vlan_evt_stp_top_change);
  ++topologyChangeCount;
  lastTopologyChange = getCurrentCentiseconds();
}

void SpanningTreeBridge::topologyChangeAcknowledged() {
  topologyChangeDetected = false;
  tcnTimer.stop();
  stpEvent(level(), 7, vlan_evt_stp_top_change_ack);
}

void SpanningTreeBridge::recordConfigTimeoutValues(const uint8_t* bpdu) {
  struct Field {
    size_t offset;
    uint32_t low, high;
    uint32_t* value;
    const loadmod::EventRecord& bad;
  };
  const Field fields[] = {{StpBpdu::kMaxAge, 6, 40, &maxAge, vlan_evt_stp_bad_maxage},
                          {StpBpdu::kHelloTime, 1, 10, &helloTime, vlan_evt_stp_bad_hello_time},
                          {StpBpdu::kForwardDelay, 4, 30, &forwardDelay, vlan_evt_stp_bad_fwd_delay}};
  for (const Field& f : fields) {
    const uint32_t seconds = bpdu[f.offset];
    if (seconds >= f.low && seconds <= f.high)
      *f.value = seconds;
    else
      stpEvent(level(), 7, f.bad, uint32_t(bpdu[f.offset]) << 8 | bpdu[f.offset + 1]);
  }
  const bool flag = bpdu[StpBpdu::kFlags] & StpBpdu::kTopologyChange;
  if (flag != topologyChange) flushAddresses();
  topologyChange = flag;
}

// ---------------------------------------------------------------------------
// Timers

void SpanningTreeBridge::timerExpired(uint8_t type) {
  switch (type) {
    case kStpHello: helloTimerExpired(); break;
    case kStpTcn: tcnTimerExpired(); break;
    case kStpTopChange: topologyChangeTimerExpired(); break;
    default: break;
  }
}

void SpanningTreeBridge::helloTimerExpired() {
  stpEvent(level(), 7, vlan_evt_stp_hello_timer_expired);
  helloTimer.stop();
  configBPDUgeneration();
  helloTimer.start(helloTime, 0);
}

void SpanningTreeBridge::tcnTimerExpired() {
  stpEvent(level(), 7, vlan_evt_stp_tcn_timer_expired);
  tcnTimer.stop();
  transmitTcn();
  tcnTimer.start(bridgeHelloTime, 0);
}

void SpanningTreeBridge::topologyChangeTimerExpired() {
  stpEvent(level(), 7, vlan_evt_stp_tc_timer_expired);
  topologyChangeTimer.stop();
  topologyChangeDetected = false;
  topologyChange = false;
  flushAddresses();
}

// ---------------------------------------------------------------------------
// Management

void SpanningTreeBridge::cairnInited(ose::SIGNAL* sig) {
  if (ose::get32(sig, LCM_cairnInited::kHandle) != m_configTable->tableIndex() || configRowSeen) return;
  // The schema's defaults fill the other fields.
  m_configTable->clearKeys();
  m_configTable->clearValues();
  m_configTable->set_vlanId(m_vlanId);
  m_configTable->create(0xFF00);
}

uint32_t SpanningTreeBridge::removeConfigRow() {
  m_configTable->clearKeys();
  m_configTable->clearValues();
  m_configTable->set_vlanId(m_vlanId);
  return m_configTable->remove(0xFF00);
}

uint32_t SpanningTreeBridge::getVlanStp(uint32_t vlanId, StpBridgeStatus* status) const {
  if (vlanId != getVlanId()) return 37;
  status->timeSinceTopologyChange = getCurrentCentiseconds() - lastTopologyChange;
  status->topChanges = topologyChangeCount;
  status->designatedRoot = designatedRoot;
  status->rootCost = rootPathCost;
  const SpanningTreePort* root = getRootPort();
  status->rootPort = root ? root->member().port().word : 0;
  status->maxAge = maxAge;
  status->helloTime = helloTime;
  status->holdTime = holdTime;
  status->forwardDelay = forwardDelay;
  return 0;
}

uint32_t SpanningTreeBridge::setVlanStp(const StpBridgeConfig& row) {
  const bool root = isRootBridge();
  bool adminChanged = false, priorityChanged = false;
  auto differs = [](const std::optional<uint32_t>& v, uint32_t held) { return v && *v != held; };
  if (differs(row.adminState, adminState)) {
    adminState = *row.adminState;
    adminChanged = true;
  }
  if (differs(row.priority, bridgePriority)) {
    bridgePriority = *row.priority;
    priorityChanged = true;
  }
  if (differs(row.bridgeMaxAge, bridgeMaxAge)) {
    bridgeMaxAge = *row.bridgeMaxAge;
    topologyChangeTime = bridgeMaxAge + bridgeForwardDelay;
    if (adminState == 1) topologyChangeTimer.start(topologyChangeTime, 0);
    if (root) maxAge = bridgeMaxAge;
  }
  if (differs(row.bridgeHelloTime, bridgeHelloTime)) {
    bridgeHelloTime = *row.bridgeHelloTime;
    if (adminState == 1) helloTimer.start(bridgeHelloTime, 0);
    if (root) helloTime = bridgeHelloTime;
  }
  if (differs(row.bridgeForwardDelay, bridgeForwardDelay)) {
    bridgeForwardDelay = *row.bridgeForwardDelay;
    topologyChangeTime = bridgeMaxAge + bridgeForwardDelay;
    if (adminState == 1) topologyChangeTimer.start(topologyChangeTime, 0);
    if (root) forwardDelay = bridgeForwardDelay;
  }
  if (priorityChanged) setBridgePriority();
  if (adminChanged) {
    if (adminState == 1)
      enable();
    else
      disable();
  }
  return 0;
}

}  // namespace strata
