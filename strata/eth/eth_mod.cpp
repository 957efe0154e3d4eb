// The Ethernet module: its ports, its agents, its control dispatch.

#include "strata/eth/eth_mod.h"

#include <cstdarg>
#include <cstring>

#include "cairn/embmgt/em.h"
#include "strata/eth/eth.h"
#include "strata/eth/eth_evt.h"
#include "strata/eth/eth_signals.h"
#include "strata/eth/eth_tables.h"
#include "hal/api/hal_eth_api.h"
#include "hal/agent/hal_signals.h"
#include "strata/layer/lcm.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/fmt.h"
#include "utils/platinfo.h"

namespace strata {
namespace {

using hal::HalHeader;

// The modules of the process by the handle their callbacks carry (a 32-bit
// user value cannot hold a pointer).
std::map<uint32_t, EthMod*>& modulesByHandle() {
  static std::map<uint32_t, EthMod*> modules;
  return modules;
}
uint32_t gLastHandle = 0;

EthMod* moduleOf(uint32_t handle) {
  auto it = modulesByHandle().find(handle);
  return it == modulesByHandle().end() ? nullptr : it->second;
}

void subscribeCallBack(const char* subscribed, const char* published, uint32_t handle) {
  if (EthMod* module = moduleOf(handle)) module->ethSubscribeHal(subscribed, published);
}
void removeCallBack(const char*, const char*, uint32_t) {}

int ethMod_lcmLinkStateHandler(ose::SIGNAL* sig, uint32_t handle) {
  EthMod* module = moduleOf(handle);
  return module && module->l_rxCtl(&sig) == Layer::kHandled ? 1 : 0;
}

const LayerDescr* ethDescr() { return LayerDescr::ld_find(kEth); }

// The boards' ports: gigabit first, then 10/100, ascending.
constexpr uint16_t kTrelisGig[] = {1, 2, 3, 4};
constexpr uint16_t kSimGig[] = {2};
// Where entry k of an agent's port list goes.
constexpr uint16_t kTrelisNp0[] = {1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
constexpr uint16_t kTrelisNp1[] = {3,  4,  25, 26, 27, 28, 29, 30, 31, 32, 33,
                                   34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44};
constexpr uint16_t kSimEntries[] = {2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// The offset of the port's ifIndex in each agent reply and notice a port
// takes; 0 for the numbers that are none of them.
size_t portIfIndexAt(ose::SIGSELECT number) {
  switch (number) {
    case 0x1183:
    case 0x1185:
    case 0x1187:
    case 0x1189:
    case 0x118b:
    case hal::HalEthLinkNoticeSig::kNumber: return 24;
    case 0x118d:
    case 0x118f:
    case 0x1193:
    case hal::HalViprQueryIpIntfStatsSig::kNumber: return 28;
    case 0x1265:
    case 0x1267: return 32;
    case 0x126b: return 36;
    default: return 0;
  }
}

}  // namespace

EthMod::EthMod(uint8_t slot, uint8_t vSwitch, uint8_t vRouter)
    : Layer(ethDescr(), uint16_t(slot << 8 & 0xF00), vSwitch, vRouter),
      m_slot(uint8_t(slot & 0xF)),
      m_handle(++gLastHandle) {
  modulesByHandle()[m_handle] = this;
  static const utils::dispatch_map_s handlers[] = {{LCM_linkState::kNumber, ethMod_lcmLinkStateHandler}};
  uint32_t registration = 0;
  if (utils::dispatch_Register(l_dispatcher, handlers, 1, &registration, m_handle) != utils::DISPATCH_DONE)
    ose::stop(ose::current_process());
  static const ose::SIGSELECT userSignals[] = {1, LCM_linkState::kNumber};
  l_em = cairn::em_InitWithEzns(l_dispatcher, l_ezns, uint32_t(vSwitch) << 8 | vRouter, userSignals);
  l_ownAgent = l_em != 0;

  const uint8_t* platform = utils::platGetInfo();
  m_platType = utils::platGetPlatType(platform);
  const uint8_t* mac = utils::platGetMacAddress(platform);
  static const uint8_t kZero[6] = {};
  if (mac && std::memcmp(mac, kZero, 6) != 0) {
    m_baseMac.assign(mac);
    m_baseMac.incr(1);
  } else {
    if (l_printLevel >= 4) loadmod::genevent(&eth_evt_no_base_mac);
    const uint8_t tick = uint8_t(ose::get_ticks());
    const uint8_t fallback[6] = {0x02, 0x1B, 0x1C, 0x00, tick, uint8_t(~tick)};
    m_baseMac.assign(fallback);
  }
  m_numNps = uint8_t(utils::platGetNumNps(platform));
  switch (board()) {
    case EthBoard::kTrelis:
      m_numPorts = 44;
      ethHuntHal();
      break;
    case EthBoard::kVorn:
      m_numPorts = 12;
      ethHuntHal();
      break;
    case EthBoard::kDulvex:
      m_numPorts = 18;
      ethHuntHal();
      break;
    case EthBoard::kSimulator:
      m_numPorts = 21;
      ethHuntSimHal();
      break;
    case EthBoard::kUnknown: break;
  }
  LOGEVT(6, "%s created for %d nps", l_nameStr(), m_numNps);
}

EthMod::~EthMod() {
  LOGEVT(7, "%s deleting", l_nameStr());
  for (auto& [number, port] : m_ports) port->l_updateState(kDown);
  m_ports.clear();
  modulesByHandle().erase(m_handle);
}

void EthMod::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(kEthTextEvents, priority, l_printLevel, l_pktTrace != 0, format, args);
  va_end(args);
}

EthBoard EthMod::board() const {
  switch (m_platType) {
    case 1:
    case 7: return EthBoard::kTrelis;
    case 5: return EthBoard::kVorn;
    case 10: return EthBoard::kDulvex;
    case 3: return EthBoard::kSimulator;
    default: return EthBoard::kUnknown;
  }
}

// ---------------------------------------------------------------------------
// Tables and ports

namespace {

// A table object of the module, its rows registered; a failure is logged
// with `what` (the message names the table, and the agent's handle).
template <class T, class... Args>
std::unique_ptr<T> registered(EthMod& module, const char* what, Args&&... args) {
  auto table = std::make_unique<T>(std::forward<Args>(args)...);
  if (table->registerRows() != cairn::CAIRN_SUCCESS && what)
    module.LOGEVT(7, "%s registering with CAIRN for %s, handle 0x%x ", module.l_nameStr(), what, module.l_emHandle());
  return table;
}

}  // namespace

void EthMod::l_initMgt() {
  cairn::em_Lib* agent = l_agent();
  m_systemPortBandwidthDynamic =
      registered<systemPortBandwidthDynamicTable>(*this, "systemPortBandwidthDynamic", agent, *this);
  m_subscriberConfig = registered<subscriberConfigTable>(*this, "subscriberConfig", agent, *this);
  m_systemVlan = registered<systemVlanTable>(*this, "systemVlan", agent, *this);
  if (board() != EthBoard::kSimulator) {
    m_portMirrorAvailable = registered<PortMirrorAvailableTable>(*this, nullptr, agent, *this);
    m_portCopyConfig = registered<PortCopyConfigTable>(*this, nullptr, agent, *this);
    m_dataSourceCaps = registered<dataSourceCapsTable>(*this, nullptr, agent, *this);
    m_portMirrorConfig = registered<PortMirrorConfigTable>(*this, "portMirrorConfig", agent, *this);
    m_portMirrorStatus = registered<PortMirrorStatusTable>(*this, nullptr, agent, *this);
    ose::SIGNAL* done = LCM_cairnInited::make(l_index, m_portMirrorConfig->tableIndex());
    m_portMirrorConfig->replay(&done);
  } else {
    // The simulator keeps no mirrors: nothing is replayed, so there is
    // nothing for its ports to wait for.
    m_mirrorReplayed = true;
  }
  createEthPorts();
}

int EthMod::l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) {
  const uint32_t handle = ose::get32(sig, LCM_cairnInited::kHandle);
  if (LCM_SIGNAL::dest(sig).word != l_index.word || !m_portMirrorConfig || handle != m_portMirrorConfig->tableIndex())
    return Layer::l_cairnInited(sig, sender);
  LOGEVT(7, "%s CAIRN portMirrorConfig inited table 0x%x", l_nameStr(), handle);
  m_mirrorReplayed = true;
  // A port whose own replay ended first waited for this one.
  for (auto& [number, port] : m_ports) port->l_updateState(port->l_selfTest());
  return 0;
}

int EthMod::l_hunt(ose::SIGNAL* sig, ose::PROCESS sender) {
  if (ose::get32(sig, LCM_hunt::kWho) != LCM_hunt::kLayerMgr) return Layer::l_hunt(sig, sender);
  l_layerMgrPid = sender;
  LOGEVT(7, "%s found LayerMgr, pid %x", l_nameStr(), sender);
  for (auto& [number, port] : m_ports) port->setLayerMgr(sender);
  return 0;
}

void EthMod::createPorts(const uint16_t* numbers, size_t count, uint32_t portType) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t number = numbers[i];
    const LayerId id = makeLayerId(kEth, uint16_t(m_slot << 8 | number));
    const ose::PROCESS agent = board() == EthBoard::kSimulator ? 0 : m_hal[ethPortToNP(number)].pid;
    m_ports[number] = std::make_unique<Eth>(id, portType, 0, *this, agent, l_dispatcher, l_ezns);
  }
}

void EthMod::createTrelisEthPorts() {
  createPorts(kTrelisGig, 4, Eth::kGigabit);
  for (uint16_t p = 5; p <= 44; ++p) createPorts(&p, 1, Eth::kFast);
}

void EthMod::createVornEthPorts() {
  for (uint16_t p = 1; p <= 12; ++p) createPorts(&p, 1, Eth::kGigabit);
}

void EthMod::createDulvexEthPorts() {
  createPorts(kTrelisGig, 2, Eth::kGigabit);
  for (uint16_t p = 3; p <= 18; ++p) createPorts(&p, 1, Eth::kFast);
}

void EthMod::createSimPorts() {
  LOGEVT(6, "%s HAL Port Simulation of %d ports", l_nameStr(), m_numPorts);
  createPorts(kSimGig, 1, Eth::kGigabit);
  for (uint16_t p = 5; p <= 24; ++p) createPorts(&p, 1, Eth::kFast);
}

void EthMod::createEthPorts() {
  switch (board()) {
    case EthBoard::kSimulator: createSimPorts(); break;
    case EthBoard::kVorn: createVornEthPorts(); break;
    case EthBoard::kDulvex: createDulvexEthPorts(); break;
    default: createTrelisEthPorts(); break;
  }
}

Eth* EthMod::findEthPort(uint16_t port) const {
  auto it = m_ports.find(port);
  return it == m_ports.end() ? nullptr : it->second.get();
}

Eth* EthMod::findEthPort(LayerIfIndex index) const { return findEthPort(uint16_t(index.word >> 16 & 0xFF)); }

int EthMod::ethPortToNP(uint16_t port) const {
  switch (board()) {
    case EthBoard::kVorn: return port <= 4 ? 0 : port <= 8 ? 1 : 2;
    case EthBoard::kDulvex: return 0;
    default: return port == 1 || port == 2 || (port >= 5 && port <= 24) ? 0 : 1;
  }
}

void EthMod::setPortVlan(const char* name, uint32_t vid) {
  const std::string vlan = name ? name : "";
  for (auto& [number, port] : m_ports) {
    if (vlan == port->defVlanName()) port->setPortDefVlan(vid);
    if (vlan == port->lagDefVlanName()) port->setPortLagDefVlan(vid);
  }
}

void EthMod::createSubscribersBandwidthResource(uint8_t vSwitch) {
  for (auto& [number, port] : m_ports) port->sharedSubPortBandwidth(vSwitch, true);
}

void EthMod::removeSubscribersBandwidthResource(uint8_t vSwitch) {
  for (auto& [number, port] : m_ports) port->sharedSubPortBandwidth(vSwitch, false);
}

// ---------------------------------------------------------------------------
// Port mirrors

namespace {

// A refusal of the row: message `message` of the table, field `field`.
uint32_t refuse(cairn::em_Table& row, uint8_t message, unsigned field) {
  if (message) row.message(message);
  row.flagField(field);
  return cairn::CAIRN_INVALID_FIELD;
}

constexpr uint8_t kDupNp = 1, kBothMirrorObserver = 2, kNot10Mb = 3, kObserverStacked = 4;
constexpr uint32_t kIn = 1, kOut = 2, kBoth = 3;

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the mirror's checks in their order, in one place
uint32_t EthMod::setPortMirror(PortMirrorConfigTable& row, bool create, bool force) {
  using R = PortMirrorConfigTable;
  const uint32_t mirrored = row.ifindex, observer = row.observerPort;
  const bool enabled = !row.isPresent(R::mode_fx) || row.mode;
  const uint32_t direction = row.isPresent(R::portMirrorDir_fx) ? row.portMirrorDir : kBoth;
  if (mirrored == observer) return refuse(row, kBothMirrorObserver, R::ifindex_fx);
  Mirror* entry = nullptr;
  for (auto& mirror : m_mirrors) {
    if (!mirror) continue;
    if (mirror->mirrored == mirrored) {
      if (create) return cairn::CAIRN_DUPLICATE_ENTRY;
      entry = mirror.get();
    } else if (mirror->observer == mirrored) {
      return refuse(row, kBothMirrorObserver, R::ifindex_fx);
    } else if (mirror->mirrored == observer) {
      return refuse(row, kBothMirrorObserver, R::observerPort_fx);
    }
  }
  const int np = ethPortToNP(uint16_t(mirrored >> 16 & 0xFF));
  if (create && m_mirrors[np]) return refuse(row, kDupNp, R::ifindex_fx);
  if (!create && !entry) return cairn::CAIRN_NO_ENTRY;
  if (!create && !force && entry->observer == observer && entry->direction == direction &&
      (entry->enabled != 0) == enabled)
    return cairn::CAIRN_SUCCESS;
  Eth* port = findEthPort(LayerIfIndex{mirrored});
  if (!port) return cairn::CAIRN_NO_ENTRY;
  if (enabled && port->operSpeed() == EthConfig::kSpeed10 && !force && !row.replaying())
    return refuse(row, kNot10Mb, R::ifindex_fx);
  Eth* watcher = findEthPort(LayerIfIndex{observer});
  if (!watcher) return refuse(row, 0, R::observerPort_fx);
  if (enabled && watcher->hasUplinks()) return refuse(row, kObserverStacked, R::observerPort_fx);
  if (!entry) {
    m_mirrors[np] = std::make_unique<Mirror>(Mirror{mirrored, observer, direction, 0});
    entry = m_mirrors[np].get();
  }
  entry->direction = direction;
  entry->enabled = enabled ? 1 : 0;
  if (entry->observer != observer) {
    Eth* old = findEthPort(LayerIfIndex{entry->observer});
    if (old && old->config().u8(EthConfig::kObserver)) old->configObserver(false);
    entry->observer = observer;
  }
  if (!enabled) {
    if (port->config().u8(EthConfig::kMirrorOut) || port->config().u8(EthConfig::kMirrorIn))
      port->configMirror(false, false, 0);
    if (watcher->config().u8(EthConfig::kObserver)) watcher->configObserver(false);
    return cairn::CAIRN_SUCCESS;
  }
  if (!watcher->config().u8(EthConfig::kObserver)) watcher->configObserver(true);
  port->configMirror(direction == kOut || direction == kBoth, direction == kIn || direction == kBoth, observer);
  return cairn::CAIRN_SUCCESS;
}

uint32_t EthMod::delPortMirror(PortMirrorConfigTable& row) {
  for (auto& mirror : m_mirrors) {
    if (!mirror || mirror->mirrored != row.ifindex) continue;
    const Mirror removed = *mirror;
    mirror.reset();
    if (removed.enabled) {
      if (Eth* port = findEthPort(LayerIfIndex{removed.mirrored})) port->configMirror(false, false, 0);
      if (Eth* watcher = findEthPort(LayerIfIndex{removed.observer})) watcher->configObserver(false);
    }
    m_mirrorSummary.clear();
    return cairn::CAIRN_SUCCESS;
  }
  return cairn::CAIRN_NO_ENTRY;
}

void EthMod::reapplyMirror(const Eth& port) {
  if (!m_portMirrorConfig) return;
  const uint32_t index = port.l_ifIndex().word;
  for (auto& mirror : m_mirrors) {
    if (!mirror || mirror->observer != index || mirror->mirrored >= index) continue;
    PortMirrorConfigTable& row = *m_portMirrorConfig;
    row.clearValues();
    row.set_ifindex(mirror->mirrored);
    row.set_observerPort(mirror->observer);
    row.set_portMirrorDir(mirror->direction);
    row.set_mode(mirror->enabled != 0);
    setPortMirror(row, false, true);
    row.clearValues();
    return;
  }
}

uint32_t EthMod::getPortMirror(PortMirrorStatusBaseTable& row) {
  for (auto& mirror : m_mirrors) {
    if (!mirror || mirror->mirrored != row.ifindex) continue;
    bool up = mirror->enabled != 0;
    bool mirroredSeen = false, observerSeen = false;
    for (auto& [number, port] : m_ports) {
      if (!up || (mirroredSeen && observerSeen)) break;
      const uint32_t index = port->l_ifIndex().word;
      if (index == mirror->mirrored) {
        mirroredSeen = true;
        up = port->l_getState() == kUp && port->operSpeed() != EthConfig::kSpeed10;
      } else if (index == mirror->observer) {
        observerSeen = true;
        up = port->l_admin() && port->linkIsUp() && port->operSpeed() != EthConfig::kSpeed10;
      }
    }
    row.set_operStatus(up ? 1 : 0);
    return cairn::CAIRN_SUCCESS;
  }
  return cairn::CAIRN_NO_ENTRY;
}

uint32_t EthMod::nextPortMirror(PortMirrorStatusBaseTable& row) {
  for (int np = 0; np < kMaxNps; ++np) {
    if (!m_mirrors[np] || m_mirrors[np]->mirrored != row.ifindex) continue;
    for (int later = np + 1; later < kMaxNps; ++later) {
      if (!m_mirrors[later]) continue;
      row.set_ifindex(m_mirrors[later]->mirrored);
      return cairn::CAIRN_SUCCESS;
    }
    return cairn::CAIRN_NO_ENTRY;
  }
  return cairn::CAIRN_NO_ENTRY;
}

uint32_t EthMod::getPortMirrorSummary(PortMirrorAvailableBaseTable& row) {
  const unsigned held = (m_mirrors[0] ? 1 : 0) | (m_mirrors[1] ? 2 : 0) | (m_mirrors[2] ? 4 : 0);
  static const char* const kVorn[] = {"eth.1.1-eth.1.12",
                                      "eth.1.5-eth.1.12",
                                      "eth.1.1-eth.1.4,eth.1.9-eth.1.12",
                                      "eth.1.9-eth.1.12",
                                      "eth.1.1-eth.1.8",
                                      "eth.1.5-eth.1.8",
                                      "eth.1.1-eth.1.4",
                                      "none"};
  static const char* const kTrelis[] = {"eth.1.1-eth.1.44", "eth.1.3-eth.1.4,eth.1.25-eth.1.44",
                                        "eth.1.1-eth.1.2,eth.1.5-eth.1.24", "none"};
  switch (board()) {
    case EthBoard::kVorn: m_mirrorSummary = kVorn[held]; break;
    // The Dulvex board's one processor holds at most one mirror.
    case EthBoard::kDulvex: m_mirrorSummary = held ? "none" : "eth.1.1-eth.1.18"; break;
    default: m_mirrorSummary = kTrelis[held & 3]; break;
  }
  row.set_portsAvailable(m_mirrorSummary);
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Agents

void EthMod::ethHuntHal() {
  const int base = board() == EthBoard::kDulvex ? hal::kHalPortServiceBaseDulvex : hal::kHalPortServiceBase;
  for (int np = 0; np < m_numNps && np < kMaxNps; ++np) {
    if (!m_hal[np].service.empty()) continue;
    char service[32];
    utils::snprintf(service, sizeof service, hal::kHalPortServiceNp, np + base);
    m_hal[np].service = service;
    utils::ezns_SubscribeName(l_ezns, service, subscribeCallBack, removeCallBack, m_handle);
  }
}

void EthMod::ethHuntSimHal() {
  if (m_numNps != 0 || !m_hal[0].service.empty()) return;
  m_hal[0].service = hal::kHalPortServiceSim;
  utils::ezns_SubscribeName(l_ezns, hal::kHalPortServiceSim, subscribeCallBack, removeCallBack, m_handle);
}

void EthMod::ethSubscribeHal(const char* subscribed, const char* published) {
  for (int np = 0; np < kMaxNps; ++np) {
    Hal& agent = m_hal[np];
    if (agent.service.empty() || !agent.name.empty() ||
        std::strncmp(agent.service.c_str(), subscribed, agent.service.size()) != 0)
      continue;
    agent.name = published;
    ose::SIGNAL* hunt = ose::alloc(HalEthHuntSig::kSize, HalEthHuntSig::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(hunt) + 4, 0, HalEthHuntSig::kSize - 4);
    ose::put32(hunt, HalEthHuntSig::kProcessor, uint32_t(np));
    ose::PROCESS pid = 0;
    if (l_huntWith(agent.name.c_str(), &hunt, &pid)) agent.pid = pid;
  }
}

void EthMod::halQueryRequest(ose::SIGNAL* sig, ose::PROCESS sender) {
  const uint32_t np = ose::get32(sig, HalEthHuntSig::kProcessor);
  if (np >= kMaxNps) return;
  m_hal[np].pid = sender;
  ose::SIGNAL* attach = ose::alloc(EthHalAttachSig::kSize, EthHalAttachSig::kNumber);
  ose::put32(attach, 4, 0);
  ose::put32(attach, EthHalAttachSig::kPid, sender);
  l_attachWith(sender, &attach);
  hal::halapi_eth_query(sender);
}

void EthMod::ethHalAttach(ose::SIGNAL* sig) {
  const ose::PROCESS agent = ose::get32(sig, EthHalAttachSig::kPid);
  for (auto& [number, port] : m_ports)
    if (port->halPid() == agent) port->halLost();
  for (Hal& hal : m_hal) {
    if (hal.pid != agent) continue;
    hal.pid = 0;
    hal.name.clear();
  }
}

int EthMod::npOfAgent(ose::PROCESS pid) const {
  for (int np = 0; np < kMaxNps; ++np)
    if (pid && m_hal[np].pid == pid) return np;
  return -1;
}

void EthMod::halQueryResponse(ose::SIGNAL* sig, int np) {
  using Q = hal::HalEthIfQuerySig;
  if (ose::sigsize(&sig) < Q::kEntries || ose::get8(sig, HalHeader::kStatus) != 0 || ose::get32(sig, Q::kCount) == 0)
    return;
  switch (board()) {
    case EthBoard::kSimulator: registerEntries(sig, np, kSimEntries, std::size(kSimEntries)); break;
    case EthBoard::kVorn: {
      uint16_t numbers[256];
      const uint16_t first = uint16_t(1 + 4 * np);
      for (uint16_t k = 0; k < 256; ++k) numbers[k] = uint16_t(first + k);
      registerEntries(sig, np, numbers, 256);
      break;
    }
    case EthBoard::kDulvex: {
      std::vector<uint16_t> numbers;
      for (auto& [number, port] : m_ports) numbers.push_back(number);
      registerEntries(sig, np, numbers.data(), numbers.size());
      break;
    }
    default:
      if (np == 0)
        registerEntries(sig, np, kTrelisNp0, std::size(kTrelisNp0));
      else
        registerEntries(sig, np, kTrelisNp1, std::size(kTrelisNp1));
      break;
  }
}

void EthMod::registerEntries(ose::SIGNAL* sig, int np, const uint16_t* numbers, size_t count) {
  using Q = hal::HalEthIfQuerySig;
  // Only the entries the reply counts and holds are read.
  const size_t held = (ose::sigsize(&sig) - Q::kEntries) / Q::kEntrySize;
  const size_t entries = std::min<size_t>({ose::get32(sig, Q::kCount), held, count});
  for (size_t k = 0; k < entries; ++k) {
    Eth* port = findEthPort(numbers[k]);
    if (!port) continue;
    port->setHal(ose::get32(sig, Q::kEntries + k * Q::kEntrySize + Q::kEntryPortId), m_hal[np].pid);
    port->halRegister();
  }
}

void EthMod::halRegRequest(ose::SIGNAL* sig, ose::PROCESS sender) {
  if (ose::sigsize(&sig) < hal::HalEthRegRequestSig::kSize) return;
  const uint32_t portId = ose::get32(sig, hal::HalEthRegRequestSig::kPortId);
  for (auto& [number, port] : m_ports) {
    if (port->halPortId() == portId && port->halPid() == sender) {
      port->halRegister();
      return;
    }
  }
}

void EthMod::halMediaChange(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < hal::HalEthMediaNoticeSig::kCopperMap + 2) return;
  const uint16_t copper = ose::get16(sig, hal::HalEthMediaNoticeSig::kCopperMap);
  uint16_t gigabit = 0;
  switch (m_platType) {
    case 1:
    case 7: gigabit = 4; break;
    case 5: gigabit = 12; break;
    case 10: gigabit = 2; break;
    default: break;
  }
  for (uint16_t p = 1; p <= gigabit; ++p) {
    Eth* port = findEthPort(p);
    if (!port) continue;
    port->setMediaType(copper & (1u << (p - 1)) ? Eth::kCopper : Eth::kFibre);
    port->changeGigMediaType();
  }
}

// ---------------------------------------------------------------------------
// Control dispatch

int EthMod::l_rxCtl(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (LCM_SIGNAL::isControl(number) || ETH_LCM::isEth(number)) {
    int result = kHandled;
    lcmToPort(sig, result);
    return result;
  }
  const int taken = rxHal(sig);
  if (taken != kNotControl) return taken;
  const ose::PROCESS sender = ose::sender(sig);
  switch (number) {
    case hal::HalEthIfQuerySig::kNumber: {
      const int np = npOfAgent(sender);
      if (np >= 0) halQueryResponse(*sig, np);
      break;
    }
    case HalEthHuntSig::kNumber:
      if (!l_tookBack(*sig) || ose::sigsize(sig) < HalEthHuntSig::kSize) return kNotControl;
      halQueryRequest(*sig, sender);
      break;
    case hal::HalEthRegRequestSig::kNumber:
      if (npOfAgent(sender) >= 0) halRegRequest(*sig, sender);
      break;
    case hal::HalEthMediaNoticeSig::kNumber:
      if (npOfAgent(sender) >= 0) halMediaChange(*sig);
      break;
    default: return kNotControl;
  }
  ose::free_buf(sig);
  return kHandled;
}

void EthMod::lcmToPort(ose::SIGNAL** sig, int& result) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  const ose::OSBUFSIZE size = ose::sigsize(sig);
  const uint32_t dest = size >= LCM_SIGNAL::kDest + 4 ? ose::get32(*sig, LCM_SIGNAL::kDest) : 0;
  const uint32_t source = size >= LCM_SIGNAL::kSize ? ose::get32(*sig, LCM_SIGNAL::kSource) : 0;
  const auto drop = [&] {
    if (l_printLevel >= 4) loadmod::genevent(&eth_evt_bad_lcm, l_nameStr(), number, dest, source);
    ose::free_buf(sig);
  };
  if (number == EthHalAttachSig::kNumber) {
    // Only the module's own attach signal, returned by the OS.
    if (!l_tookBack(*sig) || size < EthHalAttachSig::kSize) return drop();
    ethHalAttach(*sig);
    ose::free_buf(sig);
    return;
  }
  if (size < LCM_SIGNAL::kDest + 4) return drop();
  if (dest == l_index.word) {
    result = Layer::l_rxCtl(sig);
    return;
  }
  if (dest >> 28 != kEth && (dest >> 24 & 0xF) != m_slot) {
    ose::free_buf(sig);
    return;
  }
  if (number == LCM_detach::kNumber && size >= LCM_detach::kSize && ose::get32(*sig, LCM_detach::kWho) > 3) {
    // A peer process a port attached to ended: every port that watches it
    // hears of it; the attachment was the module's.
    if (!l_tookBack(*sig)) return drop();
    const ose::PROCESS peer = ose::get32(*sig, LCM_detach::kPid);
    const ose::PROCESS sender = ose::sender(sig);
    for (auto& [n, port] : m_ports) {
      if (!port->attachedTo(peer)) continue;
      ose::put32(*sig, LCM_SIGNAL::kDest, port->l_ifIndex().word);
      port->l_detach(*sig, sender);
    }
    ose::free_buf(sig);
    return;
  }
  if (Eth* port = findEthPort(LayerIfIndex{dest})) {
    result = port->l_rxCtl(sig);
    return;
  }
  if (number == LCM_connRqst::kNumber && size >= LCM_connRqst::kSize) {
    l_sendConnResp(*sig, ose::sender(sig), kStackNoDescr);
    return;
  }
  drop();
}

int EthMod::rxHal(ose::SIGNAL** sig) {
  const size_t at = portIfIndexAt(ose::get32(*sig, 0));
  if (!at) return kNotControl;
  // Only the agents' replies and notices reach the ports.
  if (npOfAgent(ose::sender(sig)) < 0 || ose::sigsize(sig) < at + 4) {
    ose::free_buf(sig);
    return kHandled;
  }
  const uint32_t index = ose::get32(*sig, at);
  Eth* port = index ? findEthPort(LayerIfIndex{index}) : nullptr;
  if (port)
    port->el_halResponses(sig);
  else
    ose::free_buf(sig);
  return kHandled;
}

// ---------------------------------------------------------------------------
// The process

void ethMod_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  if (!Layer::l_getEnv(standalone, vSwitch, vRouter, slot)) ose::stop(ose::current_process());
  EthMod module(slot, vSwitch, vRouter);
  module.l_main();
}

}  // namespace strata
