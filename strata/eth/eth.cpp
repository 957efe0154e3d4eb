// The Ethernet port layer: its configuration, state, link and agent replies.

#include "strata/eth/eth.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "cairn/embmgt/em.h"
#include "strata/eth/eth_evt.h"
#include "strata/eth/eth_mod.h"
#include "strata/eth/eth_tables.h"
#include "hal/api/hal_eth_api.h"
#include "hal/agent/hal_signals.h"
#include "hal/api/hal_tm_api.h"
#include "strata/layer/ifTableMib.h"
#include "strata/layer/lcm.h"
#include "cairn/snmp/rfc_traps.h"

namespace strata {
namespace {

using hal::HalHeader;

// The names of the settings of the change mask, in its bit order, as a
// failed configuration reports them.
struct Setting {
  uint32_t bit;
  const char* name;
};
// logConfigFails stops at the first entry that failed, so the order here decides which setting a
// log line names.
constexpr Setting kSettings[] = {
    {EthConfig::kDuplexBit, "Duplex Setting"},
    {EthConfig::kPortMacBit, "Port MAC address Setting"},
    {EthConfig::kRouterMacBit, "Router MAC address Setting"},
    {EthConfig::kPauseBit, "Pause Honoring Setting"},
    {EthConfig::kJumboBit, "Jumbo Frame Setting"},
    {EthConfig::kAutoNegBit, "Auto Negotiate Setting"},
    {EthConfig::kSpeedBit, "Speed Setting"},
    {EthConfig::kModeBit, "Mode Setting"},
    {EthConfig::kBrouterBit, "Brouter Setting"},
    {EthConfig::kDefVlanBit, "Default VLAN Setting"},
};

// A port's table object, keyed (`key`) by the port's ifIndex and
// registered; a failure is logged with `what`.
template <class T>
std::unique_ptr<T> portTable(Eth& port, const char* what, uint32_t subRealm, uint32_t T::*key) {
  auto table = std::make_unique<T>(port.l_agent(), cairn::OWNER, subRealm, port);
  // The keys are cleared before the port's ifIndex is set, and the row is registered last, when
  // its key is complete.
  table->clearKeys();
  (*table).*key = port.l_ifIndex().word;
  table->setPresent(0);
  // A failed registration is logged and the object still returned, so the port's table pointers
  // are set either way.
  if (table->registerRows() != cairn::CAIRN_SUCCESS)
    port.LOGEVT(7, "%s registering with CAIRN for %s, handle 0x%x ", port.l_nameStr(), what, port.l_emHandle());
  return table;
}

const uint8_t* raw(ose::SIGNAL* sig) { return reinterpret_cast<const uint8_t*>(sig); }

// Writes the address straight into the record's bytes, so `off` must be the offset of one of its
// MAC fields.
void putMac(EthConfig& record, size_t off, const EthMac& mac) { mac.toBytes(record.bytes + off); }

// The speed in Mbps of a speed code.
uint32_t mbps(uint8_t code) { return code == EthConfig::kSpeed10 ? 10 : code == EthConfig::kSpeed100 ? 100 : 1000; }

}  // namespace

Eth::Eth(LayerId id, uint32_t portType, uint32_t halPortId, EthMod& module, ose::PROCESS halPid,
         utils::Dispatcher* dispatcher, utils::EZNS* ezns)
    : Layer(LayerDescr::ld_find(kEth), instanceOf(id), module.l_vSwitch(), module.l_vRouter(), dispatcher, ezns),
      e_module(module),
      e_portType(portType ? kFast : kGigabit),
      e_halPortId(halPortId) {
  l_halPid = halPid;
  // The defaults must stand before l_initMgt starts the replays, because the port's configuration
  // row is later written from e_config.
  ether_default_config();
  // The LAG copy starts equal to the port's own configuration, so eth_setCfg has something to
  // compare its first message with.
  e_lagConfig = e_config;
  l_em = module.l_emHandle();
  l_initMgt();
}

Eth::~Eth() {
  // Requests still waiting for the agent are answered with "no entry", so that their askers do not
  // wait for ever. A buffer that the response did not take is freed here.
  for (auto& [id, req] : e_pending) {
    req.table->sendResponse(&req.request, cairn::CAIRN_NO_ENTRY);
    if (req.request) ose::free_buf(&req.request);
  }
  e_pending.clear();
  // These are plain pointers to interfaces held in l_ups, so they are dropped and not deleted.
  e_vlanUplinks.clear();
  e_ipUplink = e_lagUplink = nullptr;
  e_resources.clear();
}

void Eth::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(kEthTextEvents, priority, l_printLevel, l_pktTrace != 0, format, args);
  va_end(args);
}

void Eth::ether_default_config() {
  e_config = EthConfig{};
  e_defaultMac = e_module.baseMac();
  // The port number is added to the module's base address, which gives each port its own default:
  // a base ending in 00:10 makes port 3 end in 00:13.
  e_defaultMac.incr(portNumber());
  // Both addresses are zeroed first so that update_operMac sees a change. With the old operating
  // address still in place it would return early and leave the new, empty record without its MACs.
  e_adminMac = e_operMac = EthMac{};
  update_operMac(nullptr, false);
  if (e_portType == kFast) {
    e_config.set8(EthConfig::kAutoNeg, 1);
    e_config.set8(EthConfig::kSpeed, EthConfig::kSpeed100);
    e_config.set8(EthConfig::kDuplex, EthConfig::kHalf);
    e_config.set8(EthConfig::kAdvSpeed, EthConfig::kBothSpeeds);
    e_config.set8(EthConfig::kAdvDuplex, EthConfig::kBothDuplex);
    // These values stand in for negotiated ones until the first link-up notice brings the real
    // duplex and speed.
    e_operDuplex = EthConfig::kHalf;
    e_operSpeed = EthConfig::kSpeed100;
  } else {
    e_config.set8(EthConfig::kAutoNeg, 0);
    e_config.set8(EthConfig::kSpeed, EthConfig::kSpeed1000);
    e_config.set8(EthConfig::kDuplex, EthConfig::kFull);
    e_config.set8(EthConfig::kAdvSpeed, EthConfig::kSpeed1000);
    e_config.set8(EthConfig::kAdvDuplex, EthConfig::kFull);
    e_operDuplex = EthConfig::kFull;
    e_operSpeed = EthConfig::kSpeed1000;
  }
  e_config.set32(EthConfig::kDefVlan, EthConfig::kNoVlan);
  e_config.set32(EthConfig::kChangeMask, EthConfig::kUserFields);
  // The name goes with kNoVlan; eth_changeDefVlan pairs the two in the same way.
  e_defVlanName = "discard";
}

// ---------------------------------------------------------------------------
// Management rows

void Eth::l_initMgt() {
  Layer::l_initMgt();
  e_dot3Stats = portTable<dot3StatsTable>(*this, "Dot3Stats", 0xFF00, &dot3StatsTable::ifindex);
  e_dot3PortConfig = portTable<dot3PortConfigTable>(*this, "Dot3Config", 0xFF00, &dot3PortConfigTable::ifIndex);
  e_rtrMacConfig = portTable<PortRtrMACConfigTable>(*this, "rtr MAC Config", 0xFF00, &PortRtrMACConfigTable::ifIndex);
  e_rxStats = portTable<etherRXStatsTable>(*this, "etherRXStats", 0xFF00, &etherRXStatsTable::ifindex);
  e_txStats = portTable<etherTXStatsTable>(*this, "etherTXStats", 0xFF00, &etherTXStatsTable::ifindex);
  e_configOper = portTable<portConfigOperTable>(*this, "portConfigOper,", 0xFF00, &portConfigOperTable::ifindex);
  e_bandwidthResource = portTable<portBandwidthResourceTable>(*this, "portBandwidthResource", 0xFE00,
                                                              &portBandwidthResourceTable::ifIndex);
  e_bandwidthDynamic =
      portTable<portBandwidthDynamicTable>(*this, "portBandwidthDynamic", 0xFE00, &portBandwidthDynamicTable::ifIndex);
  // The signal comes back when the replay is over and carries the table's index, by which
  // l_cairnInited tells the two replays apart.
  ose::SIGNAL* done = LCM_cairnInited::make(l_index, e_dot3PortConfig->tableIndex());
  e_dot3PortConfig->replay(&done);
  done = LCM_cairnInited::make(l_index, e_bandwidthResource->tableIndex());
  e_bandwidthResource->replay(&done);
  // The router MAC rows are replayed without a closing signal, so no state of the port waits for
  // them.
  ose::SIGNAL* none = nullptr;
  e_rtrMacConfig->replay(&none);
}

int Eth::l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) {
  const uint32_t handle = ose::get32(sig, LCM_cairnInited::kHandle);
  // A signal meant for another index goes to the base class, as does one for a table that is not
  // handled here.
  if (LCM_SIGNAL::dest(sig).word != l_index.word) return Layer::l_cairnInited(sig, sender);
  if (handle == e_bandwidthResource->tableIndex()) {
    LOGEVT(7, "%s CAIRN portBandwidthResource inited table 0x%x", l_nameStr(), handle);
    e_bandwidthReplayed = true;
  } else if (handle == e_dot3PortConfig->tableIndex()) {
    LOGEVT(7, "%s CAIRN EthConfig inited table 0x%x", l_nameStr(), handle);
    // The row is written after the first replay only; a later one leaves it as it is.
    if (!e_configReplayed) {
      e_configReplayed = true;
      writeEthConfig();
    }
  } else {
    return Layer::l_cairnInited(sig, sender);
  }
  // The end of the configuration replay can be what the self-test was waiting for, so the state is
  // worked out again.
  l_updateState(l_selfTest());
  return 0;
}

void Eth::writeEthConfig() {
  auto& row = *e_dot3PortConfig;
  row.clearKeys();
  row.clearValues();
  row.set_ifIndex(l_index.word);
  // Reads the row only to learn whether it exists, which decides between modify and create at the
  // end.
  const bool found = row.get(0xFF00) == cairn::CAIRN_SUCCESS;
  // Drops the values that the get brought in, so that what is written comes from the port's
  // present configuration.
  row.clearValues();
  row.set_ifIndex(l_index.word);
  row.set_phymode(e_config.u8(EthConfig::kMode));
  const uint8_t speed = e_config.u8(EthConfig::kSpeed);
  // Auto-negotiation is stored as speed 3 and hides the configured speed. Otherwise a gigabit port
  // stores the 1000 code, and a fast port the 100 code unless it is set to 10.
  row.set_physpeed(e_config.u8(EthConfig::kAutoNeg) ? 3
                   : e_portType == kGigabit         ? EthConfig::kSpeed1000
                   : speed == EthConfig::kSpeed10   ? EthConfig::kSpeed10
                                                    : EthConfig::kSpeed100);
  row.set_phyduplex(e_config.u8(EthConfig::kDuplex) == EthConfig::kFull ? 1 : 0);
  row.set_advspeed(e_config.u8(EthConfig::kAdvSpeed));
  row.set_advduplex(e_config.u8(EthConfig::kAdvDuplex));
  row.set_jumboframes(e_config.u8(EthConfig::kJumbo) == 1);
  // The VLAN is written by name without an index, since e_defVlanName is what the port keeps.
  row.set_defVlan(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, e_defVlanName.c_str()));
  if (found)
    row.modify(0xFF00);
  else
    row.create(0xFF00);
  // The object serves the registered row as well, so it is left holding just its key.
  row.clearValues();
  row.set_ifIndex(l_index.word);
}

// ---------------------------------------------------------------------------
// State

void Eth::l_main() { ose::assertion_failed("a port runs no loop of its own", __FILE__, __LINE__); }

// Works out the state gate by gate: both replays done, the port started with the agent, the base
// layer up, the port enabled, the link up. The first gate that fails gives the result, and passing
// through has effects, as it may start the port or ask the agent to enable it.
LayerState Eth::l_selfTest() {
  if (!e_configReplayed || !e_module.mirrorReplayed()) {
    LOGEVT(7, "%s State Uninitialized: EtherCfg not inited", l_nameStr());
    return kUninitialized;
  }
  if (!started()) startEthPort();
  // startEthPort may have returned without doing anything because the agent has not yet answered
  // the registration; the reply 0x1183 runs this test again.
  if (!started()) return kUninitialized;
  const LayerState base = Layer::l_selfTest();
  if (base != kUp) return base;
  if (!e_enabled) {
    // A port with nothing stacked on it stays down and is not enabled.
    if (!hasUplinks()) return kDown;
    if (!canBeEnabled()) return kDown;
    // Enabled at once only on the simulator; elsewhere the agent's reply
    // enables it.
    hal::halapi_eth_enable(l_index.word, l_halPid);
    if (e_module.board() == EthBoard::kSimulator) e_enabled = true;
    // The agent's answer is still to come, so the port counts as down; the reply 0x1189 sets
    // e_enabled and tests again.
    if (!e_enabled) return kDown;
  }
  return e_linkUp ? kUp : kDown;
}

void Eth::l_stateChanged() {
  // Going down also ends the enabled state. When the link returns, linkUp's self-test therefore
  // asks the agent to enable the port again, and off the simulator the port comes up with the
  // agent's reply.
  if (l_state == kDown) e_enabled = false;
  Layer::l_stateChanged();
}

bool Eth::canBeEnabled() const {
  if (e_enabled) return false;
  // With an agent present the port must have been started first; without one this condition does
  // not hold it back.
  if (l_halPid && !started()) return false;
  return e_configReplayed;
}

// The change mask tells the agent which fields of the record to take. The applied mask is zeroed
// because configReply reads the agent's result from it. Both are written into the caller's record
// and stay there.
void Eth::sendConfig(EthConfig& record, uint32_t mask) {
  record.set32(EthConfig::kChangeMask, mask);
  record.set32(EthConfig::kAppliedMask, 0);
  hal::halapi_eth_configure(l_index.word, record.bytes, l_halPid);
}

void Eth::startEthPort() {
  if (e_module.board() == EthBoard::kSimulator) {
    // On the simulator no configuration is sent here; the port just counts as started.
    l_halRegistered = true;
    return;
  }
  // e_halRegistered says that the agent accepted the registration, l_halRegistered that the start
  // below was carried out. The second must not be set before the first.
  if (!e_halRegistered) return;
  uint32_t mask = EthConfig::kUserFields;
  bool gigObserver = false;
  // Mirror sessions may have been replayed before the port started, so their bits are added to the
  // first configuration. Empty entries in the list are skipped.
  for (const auto& mirror : e_module.mirrors()) {
    if (!mirror) continue;
    if (mirror->observer == l_index.word) {
      mask |= EthConfig::kObserverBit;
      gigObserver = e_portType == kGigabit;
    }
    if (mirror->mirrored == l_index.word) mask |= EthConfig::kMirrorBit;
  }
  // The port is disabled before it is configured; enabling is left to the self-test, except for
  // the observer below.
  disablePort();
  // A LAG's settings that arrived before the start were kept by eth_setCfg and go out now.
  if (e_lagUplink && e_lagConfigPending) {
    // These fields remain the port's own inside a LAG, so they are refreshed from e_config; the
    // other fields keep what the LAG set.
    for (size_t off : {EthConfig::kPause, EthConfig::kAutoNeg, EthConfig::kSpeed, EthConfig::kDuplex, EthConfig::kMode,
                       EthConfig::kLookup, EthConfig::kLookupFilter, EthConfig::kAutoNeg2})
      e_lagConfig.set8(off, e_config.u8(off));
    sendConfig(e_lagConfig, mask);
    e_lagConfigPending = false;
  } else {
    sendConfig(e_config, mask);
  }
  // An observer refuses uplinks, and without uplinks the self-test would not enable it, so a
  // gigabit observer is enabled here.
  if (gigObserver) hal::halapi_eth_enable(l_index.word, l_halPid);
  l_halRegistered = true;
}

void Eth::enablePort() {
  hal::halapi_eth_enable(l_index.word, l_halPid);
  // Elsewhere the port counts as enabled only once the reply 0x1189 arrives.
  if (e_module.board() != EthBoard::kSimulator) return;
  e_enabled = true;
  l_updateState(l_selfTest());
}

// Only asks the agent. e_enabled keeps its value until the reply 0x118b, so callers that need it
// cleared at once, such as noUplinks, do that themselves.
void Eth::disablePort() { hal::halapi_eth_disable(l_index.word, l_halPid); }

void Eth::linkUp() {
  e_linkUp = true;
  // The state is updated before the trap is raised, so the trap reports the state that follows
  // from the new link.
  l_updateState(l_selfTest());
  if (l_linkTrap)
    loadmod::genevent(&cairn::rfc_trap_link_up, l_index.word, uint32_t(l_adminMode), layerStateToMib(l_state));
  if (l_printLevel >= 6) loadmod::genevent(&eth_evt_link_up, l_nameStr(), l_index.word);
}

void Eth::linkDown() {
  e_linkUp = false;
  l_updateState(l_selfTest());
  if (l_linkTrap)
    loadmod::genevent(&cairn::rfc_trap_link_down, l_index.word, uint32_t(l_adminMode), layerStateToMib(l_state));
  if (l_printLevel >= 6) loadmod::genevent(&eth_evt_link_down, l_nameStr(), l_index.word);
}

// Returns true when it took the port down and false when an uplink remains and nothing was done.
bool Eth::noUplinks() {
  if (hasUplinks()) return false;
  disablePort();
  e_enabled = false;
  l_updateState(l_selfTest());
  return true;
}

// Only notes the agent; halRegister sends the registration and must come after it.
void Eth::setHal(uint32_t portId, ose::PROCESS pid) {
  e_halPortId = portId;
  l_halPid = pid;
}

void Eth::halRegister() { hal::halapi_eth_reg(e_halPortId, l_index.word, l_halPid); }

// Forgets all that the lost agent had confirmed, so that with a new agent the port goes through
// registration, configuration and enabling again. e_linkUp is left as it was.
void Eth::halLost() {
  l_halPid = 0;
  e_halRegistered = false;
  l_halRegistered = false;
  e_enabled = false;
  l_updateState(kDown);
}

bool Eth::isObserver() const {
  for (const auto& mirror : e_module.mirrors())
    if (mirror && mirror->observer == l_index.word) return true;
  return false;
}

bool Eth::isMirrored() const {
  for (const auto& mirror : e_module.mirrors())
    if (mirror && mirror->mirrored == l_index.word) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Addresses and the configuration record

bool Eth::update_operMac(const EthMac* mac, bool reconfigure) {
  // The address given wins if it is not zero, then the administrator's, then the port's default;
  // passing null therefore returns to the port's own address.
  const EthMac candidate = mac && !mac->isZero() ? *mac : !e_adminMac.isZero() ? e_adminMac : e_defaultMac;
  // An unchanged address sends nothing to the uplinks or the agent, and false tells the caller so.
  if (candidate == e_operMac) return false;
  e_operMac = candidate;
  putMac(e_config, EthConfig::kPortMac, candidate);
  putMac(e_config, EthConfig::kRouterMac, e_module.baseMac());
  for (auto& [id, lif] : l_ups) {
    auto& up = static_cast<EthUplink&>(*lif);
    up.setMac1(candidate);
    up.lif_sendLinkState();
  }
  // Callers pass false when they configure the agent themselves afterwards, as config_noLag does,
  // or when the agent may not be ready yet.
  if (reconfigure) {
    disablePort();
    sendConfig(e_config, EthConfig::kPortMacBit | EthConfig::kRouterMacBit);
    enablePort();
  }
  return true;
}

void Eth::update_rtrMac(const EthMac* mac) {
  for (auto& [id, lif] : l_ups) {
    auto& up = static_cast<EthUplink&>(*lif);
    // A null address is passed on as all zeros, which takes the router MAC back from the uplinks.
    up.setMac3(mac ? *mac : EthMac{});
    up.lif_sendLinkState();
  }
}

void Eth::config_forVlan() {
  // The first VLAN sets the flag and configures the agent; further VLANs find it set and send
  // nothing.
  if (e_config.u8(EthConfig::kBrouter) == 1) return;
  e_config.set8(EthConfig::kBrouter, 1);
  sendConfig(e_config, EthConfig::kVlanFields);
}

void Eth::config_noVlan() {
  if (e_config.u8(EthConfig::kBrouter) != 1) return;
  e_config.set8(EthConfig::kBrouter, 0);
  sendConfig(e_config, EthConfig::kVlanFields);
}

void Eth::config_noLag() {
  // Must come before the configuration is sent, so that the record carries the port's own MAC
  // again and not the LAG's.
  update_operMac(nullptr, false);
  disablePort();
  sendConfig(e_config, EthConfig::kLagFields);
  enablePort();
  // The LAG's settings are forgotten, so the next LAG's message is compared with the port's own
  // values.
  e_lagConfig = e_config;
}

void Eth::setPortDefVlan(uint32_t vid) {
  e_config.set32(EthConfig::kDefVlan, vid);
  // While the port is in a LAG its own default VLAN is only stored, since the LAG's applies; the
  // agent is not told.
  if (started() && !e_lagUplink) sendConfig(e_config, EthConfig::kDefVlanBit);
}

void Eth::setPortLagDefVlan(uint32_t vid) {
  e_lagConfig = e_config;
  // The VLAN goes into the LAG copy alone, so e_config still holds the port's own when it leaves
  // the LAG.
  e_lagConfig.set32(EthConfig::kDefVlan, vid);
  if (started()) sendConfig(e_lagConfig, EthConfig::kDefVlanBit);
}

void Eth::configObserver(bool on) {
  e_config.set8(EthConfig::kObserver, on ? 1 : 0);
  sendConfig(e_config, EthConfig::kObserverBit);
  // A gigabit observer has no uplink that would enable or disable it, so that follows the observer
  // setting directly.
  if (e_portType != kGigabit) return;
  if (on)
    enablePort();
  else
    disablePort();
}

void Eth::configMirror(bool out, bool in, uint32_t observer) {
  e_config.set8(EthConfig::kMirrorOut, out ? 1 : 0);
  e_config.set8(EthConfig::kMirrorIn, in ? 1 : 0);
  // The observer's index is sent along with the two directions under a single mask bit, so the
  // three change together.
  e_config.set32(EthConfig::kObserverIfIndex, observer);
  sendConfig(e_config, EthConfig::kMirrorBit);
}

void Eth::changeGigMediaType() { hal::halapi_eth_gigMedia(l_index.word, uint8_t(e_mediaType), l_halPid); }

void Eth::logConfigFails(uint32_t applied, uint32_t requested) {
  const char* failed = "";
  for (const Setting& setting : kSettings) {
    // A setting failed if it was requested and not applied. With duplex and speed both refused,
    // "Duplex Setting" is reported, as it comes first in kSettings.
    if ((requested & setting.bit) && !(applied & setting.bit)) {
      failed = setting.name;
      break;
    }
  }
  LOGEVT(6, "%s HAL Port Configuration Failure for %lx trying to set %s", l_nameStr(), (unsigned long)l_index.word,
         failed);
}

// ---------------------------------------------------------------------------
// Control signals

int Eth::l_rxCtl(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (!ETH_LCM::isEth(number)) return Layer::l_rxCtl(sig);
  const ose::OSBUFSIZE size = ose::sigsize(sig);
  // A signal too short to hold the field counts as having 0 there, so nothing is read past its
  // end, even for the event that reports it.
  const uint32_t dest = size >= 12 ? ose::get32(*sig, LCM_SIGNAL::kDest) : 0;
  const uint32_t source = size >= 16 ? ose::get32(*sig, LCM_SIGNAL::kSource) : 0;
  const auto event = [&](const loadmod::EventRecord& record) {
    if (l_printLevel >= 4) loadmod::genevent(&record, l_nameStr(), number, dest, source);
  };
  // The least size for each signal known here. An unknown number keeps 0, passes the size check
  // and is reported in the second switch.
  ose::OSBUFSIZE needed = 0;
  switch (number) {
    case ETH_LCM_setCfg::kNumber: needed = ETH_LCM_setCfg::kSize; break;
    case ETH_LCM_setPBW::kNumber: needed = ETH_LCM_setPBW::kSize; break;
    case ETH_LCM_enablePort::kNumber: needed = ETH_LCM_enablePort::kSize; break;
    case ETH_LCM_disablePort::kNumber: needed = ETH_LCM_disablePort::kSize; break;
    case ETH_LCM_changeDefVlan::kNumber: needed = ETH_LCM_changeDefVlan::kSize; break;
    default: break;
  }
  // A name must end inside the signal.
  const bool named =
      number != ETH_LCM_setCfg::kNumber ||
      (size >= needed && std::memchr(raw(*sig) + ETH_LCM_setCfg::kName, 0, size - ETH_LCM_setCfg::kName) != nullptr);
  // A signal that is too short, is addressed to another layer or has an unterminated name is
  // reported and freed before any handler reads its fields.
  if (size < LCM_SIGNAL::kSize || LayerIfIndex{dest}.layerId() != l_id || size < needed || !named) {
    event(eth_evt_bad_lcm);
    ose::free_buf(sig);
    return kHandled;
  }
  // A handler that returns non-zero keeps the signal; the five here return 0, so it is freed
  // below.
  int kept = 0;
  switch (number) {
    case ETH_LCM_setCfg::kNumber: kept = eth_setCfg(*sig, ose::sender(sig)); break;
    case ETH_LCM_setPBW::kNumber: kept = eth_setPBW(*sig); break;
    case ETH_LCM_enablePort::kNumber: kept = eth_enablePort(*sig); break;
    case ETH_LCM_disablePort::kNumber: kept = eth_disablePort(*sig); break;
    case ETH_LCM_changeDefVlan::kNumber: kept = eth_changeDefVlan(*sig); break;
    default: event(eth_evt_unknown_lcm); break;
  }
  if (!kept) ose::free_buf(sig);
  return kHandled;
}

int Eth::eth_setCfg(ose::SIGNAL* sig, ose::PROCESS sender) {
  const EthMac mac(raw(sig) + ETH_LCM_setCfg::kMac);
  const uint8_t jumbo = ose::get8(sig, ETH_LCM_setCfg::kJumbo);
  // Reduced to 0 or 1 so that the comparison with the stored flag below is not upset by other
  // non-zero values.
  const uint8_t broute = ose::get8(sig, ETH_LCM_setCfg::kBroute) ? 1 : 0;
  const uint8_t enable = ose::get8(sig, ETH_LCM_setCfg::kEnable);
  const uint16_t defVlan = ose::get16(sig, ETH_LCM_setCfg::kDefVlan);
  // Reads up to the terminating zero that l_rxCtl has made sure of, and keeps at most 64
  // characters.
  const std::string name = std::string(reinterpret_cast<const char*>(raw(sig) + ETH_LCM_setCfg::kName)).substr(0, 64);
  uint8_t octets[6];
  mac.toBytes(octets);
  LOGEVT(7, "%s rxd set_cfg from 0x%0x: jumbo:%d broute:%d defVlan:%s mac %02x%02x%02x%02x%02x%02x", l_nameStr(),
         LCM_SIGNAL::source(sig).word, jumbo, broute, name.c_str(), octets[0], octets[1], octets[2], octets[3],
         octets[4], octets[5]);
  // Only a real change rebuilds the LAG copy, so a repeated message does not take the port down. A
  // zero MAC counts as no change, and the VLAN is compared by name.
  if (broute != e_lagConfig.u8(EthConfig::kBrouter) || jumbo != e_lagConfig.u8(EthConfig::kJumbo) ||
      (!mac.isZero() && mac != e_operMac) || name != e_lagDefVlanName) {
    e_lagConfig = e_config;
    update_operMac(&mac, false);
    // update_operMac writes the chosen address into e_config, and the LAG copy was taken before
    // that, so it has to be written here as well.
    putMac(e_lagConfig, EthConfig::kPortMac, e_operMac);
    putMac(e_lagConfig, EthConfig::kRouterMac, e_module.baseMac());
    e_lagConfig.set8(EthConfig::kBrouter, broute);
    e_lagConfig.set8(EthConfig::kJumbo, jumbo);
    e_lagConfig.set32(EthConfig::kDefVlan, defVlan);
    e_lagDefVlanName = name;
    e_lagConfigPending = true;
  }
  // Before the start the copy stays pending and startEthPort sends it.
  if (!started()) return 0;
  bool reconfigured = false;
  if (e_lagConfigPending) {
    disablePort();
    sendConfig(e_lagConfig, EthConfig::kLagFields);
    e_lagConfigPending = false;
    reconfigured = true;
  }
  // After disablePort e_enabled is still true until the agent answers, so a port that was just
  // reconfigured must be enabled whatever that flag says.
  if (l_adminMode && enable && (!e_enabled || reconfigured)) enablePort();
  if (enable) {
    // The link state goes only to the interfaces connected to the process that sent this message.
    for (auto& [id, lif] : l_ups)
      if (lif->lif_connState() == kConnected && lif->lif_peerPid() == sender) lif->lif_sendLinkState();
  }
  return 0;
}

int Eth::eth_setPBW(ose::SIGNAL* sig) {
  return eth_setPBW(ose::get8(sig, ETH_LCM_setPBW::kAction), ose::get8(sig, ETH_LCM_setPBW::kVSwitch),
                    LCM_SIGNAL::source(sig));
}

int Eth::eth_setPBW(uint8_t action, uint8_t vSwitch, LayerIfIndex from) {
  LOGEVT(7, "%s rxd set_PBW from 0x%0x: ", l_nameStr(), from.word);
  // Everything but the two adding actions is a removal, and the action is passed on because
  // removeSubPortBandwidth treats kRemoveAlways differently.
  if (action != ETH_LCM_setPBW::kAddLag && action != ETH_LCM_setPBW::kAdd) {
    if (findBandwidthResource(vSwitch)) removeSubPortBandwidth(vSwitch, action);
    return 0;
  }
  // A vSwitch that already has an entry keeps it, with whatever values it has, and no second row
  // is created.
  if (!findBandwidthResource(vSwitch)) {
    bandwidthResource_t resource = kOwnResource;
    resource.vSwitch = vSwitch;
    addBandwidthResource(resource);
    writeBandwidthResource(resource, true);
  }
  // Remembered for uplinkDisconnected, which has to remove this vSwitch's bandwidth when the LAG
  // leaves.
  if (action == ETH_LCM_setPBW::kAddLag) e_lagVSwitch = vSwitch;
  return 0;
}

int Eth::eth_enablePort(ose::SIGNAL* sig) {
  LOGEVT(7, "%s rxd enablePort from 0x%0x: ", l_nameStr(), LCM_SIGNAL::source(sig).word);
  enablePort();
  return 0;
}

int Eth::eth_disablePort(ose::SIGNAL* sig) {
  LOGEVT(7, "%s rxd disablePort from 0x%0x: ", l_nameStr(), LCM_SIGNAL::source(sig).word);
  disablePort();
  return 0;
}

int Eth::eth_changeDefVlan(ose::SIGNAL* sig) {
  LOGEVT(7, "%s rxd changeDefVlan from 0x%0x: ", l_nameStr(), LCM_SIGNAL::source(sig).word);
  const uint32_t vid = ose::get32(sig, ETH_LCM_changeDefVlan::kVlanId);
  if (vid == e_config.u32(EthConfig::kDefVlan)) return 0;
  LOGEVT(7, "Changing default Vlan to %d", vid);
  e_config.set32(EthConfig::kDefVlan, vid);
  auto& row = *e_dot3PortConfig;
  row.clearKeys();
  row.clearValues();
  row.set_ifIndex(l_index.word);
  // Without a stored row only the record changes, and the agent is still told below.
  if (row.get(0xFF00) == cairn::CAIRN_SUCCESS) {
    // No VLAN is stored as the name "discard"; any other is given by its index, and the name is
    // read back from the row after the modify.
    row.set_defVlan(vid == EthConfig::kNoVlan
                        ? cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, "discard")
                        : cairn::cairn_NamedIndex_t(vid, nullptr));
    if (row.modify(0xFF00) != cairn::CAIRN_SUCCESS) {
      LOGEVT(4, "%s failed modifying dot3PortConfig table with a new default Vlan %d", l_nameStr(), vid);
      e_defVlanName.clear();
    } else {
      const char* name = row.defVlan.name();
      e_defVlanName = name ? std::string(name).substr(0, 64) : "";
    }
  }
  row.clearValues();
  row.set_ifIndex(l_index.word);
  if (l_halPid && started()) sendConfig(e_config, EthConfig::kDefVlanBit);
  return 0;
}

// ---------------------------------------------------------------------------
// Agent replies

void Eth::el_halResponses(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  const ose::OSBUFSIZE size = ose::sigsize(sig);
  // The status is read only from a signal long enough to hold it; a shorter one counts as a
  // failure.
  const bool ok = size >= HalHeader::kSize && ose::get8(*sig, HalHeader::kStatus) == HalHeader::kStatusOk;
  switch (number) {
    case 0x1183:
      if (ok) {
        // Must be set before the self-test, which then gets past startEthPort's check and sends
        // the configuration.
        e_halRegistered = true;
        l_updateState(l_selfTest());
      }
      break;
    case 0x1187: configReply(*sig); break;
    case 0x1189:
      if (ok) {
        e_enabled = true;
        // Sends the policers of entries added while the port was not ready, which are not yet
        // marked installed.
        addBandwidthResource();
        l_updateState(l_selfTest());
      }
      break;
    case 0x118b:
      if (ok) e_enabled = false;
      break;
    case hal::HalEthLinkNoticeSig::kNumber:
      if (size >= hal::HalEthLinkNoticeSig::kSize) linkNotice(*sig);
      break;
    case 0x1265:
      if (ok && size > hal::HalTmPolicerAddReq::kSubscriber)
        if (bandwidthResource_t* resource =
                findBandwidthResource(ose::get8(*sig, hal::HalTmPolicerAddReq::kSubscriber)))
          resource->installed = 1;
      break;
    case 0x118d:
    case 0x118f:
    case 0x1193:
    case 0x126b:
    case hal::HalViprQueryIpIntfStatsSig::kNumber:
      if (size >= HalHeader::kSize) statsReply(*sig);
      break;
    default: break;
  }
  // The signal is freed here for every number, so the functions called above must neither free nor
  // keep it.
  ose::free_buf(sig);
}

void Eth::configReply(ose::SIGNAL* sig) {
  constexpr size_t kRecord = hal::HalEthIfConfigReq::kConfig;
  if (ose::sigsize(&sig) < kRecord + 8) return;
  // The reply carries the configuration record back, with the change mask that sendConfig put into
  // it.
  const uint32_t requested = ose::get32(sig, kRecord + EthConfig::kChangeMask);
  if (ose::get8(sig, HalHeader::kStatus) != HalHeader::kStatusOk)
    logConfigFails(ose::get32(sig, kRecord + EthConfig::kAppliedMask), requested);
  // Follows any answer to an observer change, whether it succeeded or failed.
  if (requested & EthConfig::kObserverBit) e_module.reapplyMirror(*this);
}

void Eth::linkNotice(ose::SIGNAL* sig) {
  using N = hal::HalEthLinkNoticeSig;
  const bool up = ose::get8(sig, N::kLink) == N::kLinkUp;
  // In loopback the notice is only noted in e_loopLink; the link state, the uplinks and the traps
  // are left alone.
  if (loopback()) {
    e_loopLink = up;
    return;
  }
  // A notice that repeats the known state is dropped, so it raises no second trap.
  if (up == e_linkUp) return;
  if (up) {
    // Stored before linkUp, because the state change that follows tells the uplinks the negotiated
    // speed and duplex.
    e_operDuplex = ose::get8(sig, N::kDuplex);
    e_operSpeed = ose::get8(sig, N::kSpeed);
    linkUp();
  } else {
    linkDown();
  }
}

// ---------------------------------------------------------------------------
// Stacking

std::unique_ptr<LayerIf> Eth::l_newIf(LayerIfId id) {
  // Only uplinks can be made on a port; a request for another direction gets no interface.
  if (dirOf(id) != kUplink) return nullptr;
  EthMac router;
  router.assign(e_config.bytes + EthConfig::kRouterMac);
  return std::make_unique<EthUplink>(*this, idOf(id), router);
}

int Eth::l_connRqst(ose::SIGNAL* sig, ose::PROCESS sender) {
  // The requester's layer type is in the top four bits of its index: 0x30000001 gives type 3.
  const LayerType requester = LayerType(ose::get32(sig, LCM_connRqst::kRequester) >> 28);
  uint32_t refusal = 0;
  // An observer takes no uplink, and an IP or LAG uplink allows no second one. VLANs may share the
  // port, but only with other VLANs.
  if (isObserver())
    refusal = kStackMirror;
  else if (e_ipUplink)
    refusal = kStackInIp;
  else if (e_lagUplink)
    refusal = kStackInLag;
  else if (requester != kVlan && !e_vlanUplinks.empty())
    refusal = kStackInVlan;
  if (!refusal) return Layer::l_connRqst(sig, sender);
  l_sendConnResp(sig, sender, refusal);
  return 1;
}

void Eth::uplinkConnected(EthUplink& up) {
  switch (up.peerType()) {
    case kIp:
      e_ipUplink = &up;
      up.lif_createPortBandwidth();
      if (canBeEnabled()) enablePort();
      break;
    case kVlan:
      // Kept by the instance of the VLAN's layer, so one port can hold an entry for each VLAN.
      e_vlanUplinks[instanceOf(up.lif_peerIndex().layerId())] = &up;
      config_forVlan();
      up.lif_createPortBandwidth();
      if (canBeEnabled()) enablePort();
      break;
    // Bandwidth and enabling are not done here: for a LAG they come with its messages to
    // eth_setPBW and eth_setCfg.
    case kLag: e_lagUplink = &up; break;
    default: break;
  }
}

void Eth::uplinkDisconnected(EthUplink& up) {
  const uint8_t vSwitch = up.peerVSwitch();
  switch (up.peerType()) {
    case kIp:
      e_ipUplink = nullptr;
      // The leaving interface is no longer connected, so it does not count as an uplink of the
      // vSwitch; the bandwidth stays if another one there is connected.
      removeSubPortBandwidth(vSwitch, ETH_LCM_setPBW::kRemove);
      break;
    case kVlan:
      for (auto it = e_vlanUplinks.begin(); it != e_vlanUplinks.end(); ++it) {
        if (it->second != &up) continue;
        e_vlanUplinks.erase(it);
        break;
      }
      if (e_vlanUplinks.empty()) {
        config_noVlan();
        removeSubPortBandwidth(vSwitch, ETH_LCM_setPBW::kRemove);
      }
      break;
    case kLag:
      e_lagUplink = nullptr;
      // Uses the vSwitch noted by eth_setPBW and not the peer's, and must run before the note is
      // cleared.
      removeSubPortBandwidth(e_lagVSwitch, ETH_LCM_setPBW::kRemove);
      e_lagVSwitch = 0;
      config_noLag();
      break;
    default: break;
  }
  // Comes after the switch because config_noLag enables the port again; if that was the last
  // uplink, the port is disabled here.
  noUplinks();
  if (vSwitch == 0) cleanUpSharedPBW();
}

// ---------------------------------------------------------------------------
// Peer processes: the module holds one OS attachment per process for all
// its ports; each port lists the processes it needs.

void Eth::l_attach(LayerId peer, ose::PROCESS pid) {
  e_attached[pid] = true;
  auto& attachments = e_module.attachments();
  // The process is noted for this port even when the module is already attached to it, since
  // attachInUse relies on each port's own list. The module does not attach to the calling process
  // itself.
  if (pid == ose::current_process() || attachments.count(pid)) return;
  ose::SIGNAL* detach = LCM_detach::make(LCM_detach::kNumber, l_index, LCM_hunt::peer(peer), pid);
  if (!detach) return;
  // The pointer is copied beforehand because the call below gets the address of `detach` and may
  // clear it.
  ose::SIGNAL* buffer = detach;
  attachments[pid] = {e_module.l_attachWith(pid, &detach), buffer};
}

bool Eth::attachInUse(ose::PROCESS pid) const {
  for (auto& [id, lif] : l_ups)
    if (lif->lif_connState() != kDisconnected && lif->lif_peerPid() == pid) return true;
  for (auto& [number, port] : e_module.ports())
    if (port.get() != this && port->attachedTo(pid)) return true;
  return false;
}

void Eth::l_unattach(ose::PROCESS pid, bool detach) {
  // The port's own note goes first; the module's attachment is given up only when no interface
  // here and no other port needs the process.
  e_attached.erase(pid);
  if (!attachInUse(pid)) e_module.l_unattach(pid, detach);
}

void Eth::l_attach_erase(ose::PROCESS pid) {
  e_attached.erase(pid);
  e_module.attachments().erase(pid);
}

int Eth::l_detach(ose::SIGNAL* sig, ose::PROCESS sender) {
  Layer::l_detach(sig, sender);
  return 1;
}

// ---------------------------------------------------------------------------
// Bandwidth

bandwidthResource_t* Eth::findBandwidthResource(uint8_t vSwitch) {
  auto it = e_resources.find(vSwitch);
  return it == e_resources.end() ? nullptr : &it->second;
}

bandwidthResource_t* Eth::findBandwidthResourceNext(uint8_t vSwitch) {
  // The map is ordered by vSwitch, which allows stepping through it: with entries 0, 2 and 5,
  // asking for 2 gives 5, and asking for 5 gives null.
  auto it = e_resources.upper_bound(vSwitch);
  return it == e_resources.end() ? nullptr : &it->second;
}

void Eth::addPolicer(const bandwidthResource_t& resource) {
  // A gigabit port gets ten times the rates of a fast one, while the burst sizes are not scaled.
  const uint32_t scale = e_portType == kGigabit ? 10 : 1;
  hal::hal_tm_policer_parms_s parms;
  using P = hal::hal_tm_policer_parms_s;
  ose::put32(parms.bytes, P::kType, 2);
  // Multiplied before dividing, so small shares are not rounded to 0. An allocation of 10 gives
  // 7600 on a fast port and 76000 on a gigabit one.
  ose::put32(parms.bytes, P::kCir, resource.allocation * 76000 / 100 * scale);
  ose::put32(parms.bytes, P::kPir, resource.maximum * 98800 / 100 * scale);
  ose::put32(parms.bytes, P::kCbs, resource.burst);
  ose::put32(parms.bytes, P::kPbs, resource.maxBurst);
  hal::halapi_tm_policer_add(resource.vSwitch, l_index.word, &parms, l_halPid);
}

void Eth::addBandwidthResource(const bandwidthResource_t& resource) {
  e_resources[resource.vSwitch] = resource;
  // An uninitialized port keeps the entry without telling the agent; the reply that enables the
  // port sends it later.
  if (l_state >= kDown) addPolicer(resource);
}

void Eth::addBandwidthResource() {
  for (auto& [vSwitch, resource] : e_resources)
    if (!resource.installed) addPolicer(resource);
}

uint32_t Eth::rmBandwidthResource(uint8_t vSwitch, bool erase) {
  if (!findBandwidthResource(vSwitch)) return kStackNotHere;
  hal::halapi_tm_policer_rm(vSwitch, l_index.word, l_halPid);
  // With `erase` false the agent drops the policer while the port keeps the entry.
  if (erase) e_resources.erase(vSwitch);
  return 0;
}

uint32_t Eth::writeBandwidthResource(const bandwidthResource_t& resource, bool create) {
  portBandwidthResourceTable& row = *e_bandwidthResource;
  row.clearKeys();
  row.clearValues();
  row.set_ifIndex(l_index.word);
  // The row's key is the port alone, so the sub-realm separates the vSwitches' rows: vSwitch 2
  // gives 0x200.
  const uint32_t subRealm = uint32_t(resource.vSwitch) << 8;
  cairn::cairn_err result;
  if (create) {
    if (l_printLevel >= 4) loadmod::genevent(&eth_evt_create_portBandwidth, uint32_t(resource.vSwitch), l_index.word);
    row.set_bandwidthAllocation(resource.allocation);
    row.set_bandwidthMaximum(resource.maximum);
    row.set_burstSize(resource.burst);
    row.set_burstSizeMaximum(resource.maxBurst);
    row.set_autoGenerated(1);
    result = row.create(subRealm);
  } else {
    if (l_printLevel >= 4) loadmod::genevent(&eth_evt_remove_portBandwidth, uint32_t(resource.vSwitch), l_index.word);
    result = row.remove(subRealm);
  }
  row.clearValues();
  row.set_ifIndex(l_index.word);
  return result;
}

bool Eth::vSwitchHasUplink(uint8_t vSwitch) const {
  for (auto& [id, lif] : l_ups) {
    const auto& up = static_cast<const EthUplink&>(*lif);
    if (up.lif_connState() == kConnected && up.peerVSwitch() == vSwitch) return true;
  }
  return false;
}

void Eth::removeSubPortBandwidth(uint8_t vSwitch, uint8_t action) {
  // Bandwidth still used by a connected uplink of the vSwitch stays, unless the removal is forced.
  if (action != ETH_LCM_setPBW::kRemoveAlways && vSwitchHasUplink(vSwitch)) return;
  const bandwidthResource_t* resource = findBandwidthResource(vSwitch);
  if (!resource) return;
  // The row goes first: `resource` points into e_resources, and the next call erases the entry.
  writeBandwidthResource(*resource, false);
  rmBandwidthResource(vSwitch, true);
}

void Eth::createPortBandwidth(uint8_t vSwitch) {
  // A second uplink of the same vSwitch finds the entry and shares it.
  if (findBandwidthResource(vSwitch)) return;
  bandwidthResource_t resource = kOwnResource;
  resource.vSwitch = vSwitch;
  addBandwidthResource(resource);
  writeBandwidthResource(resource, true);
}

void Eth::getSubscriberConfig() {
  if (subscriberConfigTable* table = e_module.subscriberConfig()) {
    ose::SIGNAL* none = nullptr;
    table->replay(&none);
  }
}

void Eth::sharedSubPortBandwidth(uint8_t vSwitch, bool add) {
  // Concerns only ports with a connected uplink in vSwitch 0, whose bandwidth entries serve the
  // other vSwitches too.
  if (!vSwitchHasUplink(0)) return;
  eth_setPBW(add ? ETH_LCM_setPBW::kAdd : ETH_LCM_setPBW::kRemoveAlways, vSwitch, l_index);
}

void Eth::cleanUpSharedPBW() {
  if (vSwitchHasUplink(0)) return;
  // The numbers are copied out first because each removal erases from e_resources, which would
  // break a loop running over it.
  std::vector<uint8_t> vSwitches;
  for (auto& [vSwitch, resource] : e_resources) vSwitches.push_back(vSwitch);
  for (uint8_t vSwitch : vSwitches) removeSubPortBandwidth(vSwitch, ETH_LCM_setPBW::kRemove);
}

// ---------------------------------------------------------------------------
// EthUplink

EthUplink::EthUplink(Eth& port, uint16_t id, const EthMac& routerMac) : LayerIf(port, kUplink, id), e_port(port) {
  lif_mac1 = port.operMac().lcm();
  lif_mac2 = port.defaultMac().lcm();
  lif_mac3 = routerMac.lcm();
  lif_mtu = 1500;
  lif_speed = port.portType() == Eth::kFast ? 100 : 1000;
}

// A code other than those for 10 and 100 gives 1000.
void EthUplink::lif_setSpeed(uint8_t speedCode) { lif_speed = mbps(speedCode); }

void EthUplink::lif_stateChanged() {
  // The speed is brought up to date before the base class handles the change; while the port is
  // not up the last speed stays.
  if (e_port.l_getState() == kUp) {
    if (e_port.portType() == Eth::kGigabit)
      lif_speed = 1000;
    else if (e_port.config().u8(EthConfig::kAutoNeg))
      lif_setSpeed(e_port.operSpeed());
    else
      lif_speed = e_port.config().u8(EthConfig::kSpeed) == EthConfig::kSpeed10 ? 10 : 100;
  }
  LayerIf::lif_stateChanged();
}

void EthUplink::lif_connStateChanged() {
  if (lif_conn == kConnected) {
    // Type and vSwitch are noted on connecting, because uplinkDisconnected needs them to undo what
    // was set up.
    e_peerType = typeOf(lif_remIndex.layerId());
    e_peerVSwitch = lif_remVSwitch;
    e_port.uplinkConnected(*this);
  } else if (lif_conn == kDisconnected && e_peerType != LayerType(0)) {
    // The type is cleared only afterwards, as the port chooses by it what to undo. An interface
    // that never got connected has type 0 and undoes nothing.
    e_port.uplinkDisconnected(*this);
    e_peerType = LayerType(0);
  }
  LayerIf::lif_connStateChanged();
}

void EthUplink::lif_createPortBandwidth() {
  e_port.createPortBandwidth(e_peerVSwitch);
  // An uplink in the shared vSwitch 0 concerns the subscribers' bandwidth too, so their
  // configuration rows are replayed.
  if (e_peerVSwitch == 0) e_port.getSubscriberConfig();
}

void EthUplink::lif_sendLinkState() {
  // Callers may run over all interfaces without checking, since an unconnected one sends nothing.
  if (lif_conn != kConnected) return;
  static const char* const kStates[] = {"uninitialized", "down", "testing", "up"};
  const bool autoNeg = e_port.config().u8(EthConfig::kAutoNeg) != 0;
  if (autoNeg) lif_setSpeed(e_port.operSpeed());
  LOGEVT(7, "LayerIf %s sending linkState <%s> msg to %s", lif_nameStr(),
         lif_state <= kUp ? kStates[lif_state] : "<invalid>", lif_remName.c_str());
  ose::SIGNAL* sig = LCM_linkState::make(lif_remIndex, lif_index, lif_state, lif_mac1, lif_mac2, lif_mac3, lif_speed);
  if (!sig) return;
  // With auto-negotiation the duplex last reported by the agent is sent, otherwise the configured
  // one. It is put in after the signal is made, as make takes no duplex.
  const uint8_t duplex = autoNeg ? e_port.operDuplex() : e_port.config().u8(EthConfig::kDuplex);
  ose::put32(sig, kLinkStateHalfDuplex, duplex == EthConfig::kHalf ? 1 : 0);
  lif_owner.l_sendCtl(&sig, LCM_linkState::kSize, lif_remPid);
}

}  // namespace strata
