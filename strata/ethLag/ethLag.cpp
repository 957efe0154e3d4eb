// The link-aggregation layer: the group, its state, its flood port and
// weights, its configuration and the process.

#include "strata/ethLag/ethLag.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/api/hal_lag_api.h"
#include "hal/api/halapi.h"
#include "loadmod/runtime.h"
#include "strata/eth/eth_signals.h"
#include "strata/ethLag/ethLag_evt.h"
#include "strata/ethLag/ethLag_tables.h"
#include "strata/layer/if_tables.h"
#include "utils/platinfo.h"

namespace strata {
namespace {

// The platform on which the HAL is expected only when the client finds it.
constexpr uint32_t kFindsItsAgent = 3;
// Replaces a missing index in lag_setCfg and is also the greatest index accepted there: 4095
// passes, 4096 is refused.
constexpr uint32_t kNoVlan = 4095;

// The cast is unchecked, so only entries of l_dns may be passed; l_newIf makes those EthLagDnlink
// objects.
EthLagDnlink& member(const std::unique_ptr<LayerIf>& lif) { return static_cast<EthLagDnlink&>(*lif); }

cairn::cairn_MacAddress_t rowMac(const LcmMac& mac) {
  cairn::cairn_MacAddress_t value;
  std::memcpy(value.octets, mac.octets, sizeof mac.octets);
  return value;
}

// The Ethernet control signal `number` of `size` bytes to `to`'s port, its
// header filled; none without a buffer.
ose::SIGNAL* portSignal(ose::SIGSELECT number, ose::OSBUFSIZE size, const EthLagDnlink& to) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  if (!sig) return nullptr;
  // The clearing starts at byte 4 because the first four bytes already hold the signal number;
  // size must therefore be at least 4.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put32(sig, LCM_SIGNAL::kDest, to.lif_peerIndex().word);
  ose::put32(sig, LCM_SIGNAL::kSource, to.lif_ifIndex().word);
  return sig;
}

// The name of a named index, the empty text for none.
const char* nameOf(const cairn::cairn_NamedIndex_t& value) { return value.name() ? value.name() : ""; }

}  // namespace

EthLag::EthLag(const cairn::cairn_NamedIndex_t& name, uint16_t instance, uint8_t vSwitch, uint8_t vRouter)
    : Layer(LayerDescr::ld_find(kLag), instance, vSwitch, vRouter), lagName(name) {
  defVlan.setName("discard");
  // A real HAL is expected by default. The two branches below clear this where there is none to
  // wait for, and set l_halRegistered instead so that l_selfTest does not stay at kUninitialized.
  l_halWanted = 1;
  if (hal::halapi_test_fake()) {
    ose::PROCESS agent = 0;
    hal::halapi_init(&agent);
    l_halWanted = 0;
    if (agent) {
      // l_initHal passes l_halPid to the HAL, so the pid has to be stored first.
      l_halPid = agent;
      l_initHal();
    } else {
      l_halRegistered = true;
    }
  } else if (utils::platGetPlatType(utils::platGetInfo()) == kFindsItsAgent) {
    ose::PROCESS agent = 0;
    if (hal::halapi_init(&agent) != 0 || !agent) {
      l_halWanted = 0;
      l_halRegistered = true;
    }
  }
}

EthLag::~EthLag() {
  // The interfaces go while the group they report to still exists.
  Interfaces dns, ups;
  // Swapping into a local empties l_dns before the first member is destroyed, so code reached from
  // a member's destructor finds an empty map and not one half torn down.
  dns.swap(l_dns);
  dns.clear();
  ups.swap(l_ups);
  ups.clear();
  // These are plain pointers to the uplinks just destroyed and own nothing.
  vlanUplinks.clear();
  ipUplink = nullptr;
  hal::halapi_lag_rm(l_index.word, l_halPid);
  // Each table was built with a reference to this group, so they are released here while the
  // group's fields are still intact.
  cfg_.reset();
  id_.reset();
  status_.reset();
  ifCfg_.reset();
  ifStatus_.reset();
  addPort_.reset();
  systemVlan_.reset();
}

void EthLag::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(kEthLagTextEvents, priority, l_printLevel, l_pktTrace != 0, format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// HAL and management start

void EthLag::l_initHal() {
  // The group must be known to the HAL before the base layer continues. If the add fails, the base
  // step is skipped and the failure is only reported as an event.
  if (hal::halapi_lag_add(l_index.word, l_halPid) != 0) {
    if (l_printLevel >= 4) loadmod::genevent(&ethlag_evt_halapi_add_failed, l_nameStr());
    return;
  }
  LOGEVT(7, "%s halapi lag_add succeeded", l_nameStr());
  Layer::l_initHal();
}

namespace {

// A table object of the LAG keyed by its name and registered.
template <class T>
std::unique_ptr<T> keyed(EthLag& lag, cairn::em_RegType_t type) {
  auto table = std::make_unique<T>(lag.l_agent(), type, lag);
  // The key is set before the registration so that the registration covers this group's name and
  // not whatever key the new object held.
  table->clearKeys();
  table->set_lagName(lag.name());
  table->registerRows();
  return table;
}

}  // namespace

void EthLag::l_initMgt() {
  Layer::l_initMgt();
  const char* name = l_nameStr();
  cfg_ = keyed<lagCfgTable>(*this, cairn::OWNER);
  LOGEVT(7, "%s registering with CAIRN for LAG Config", name);
  id_ = keyed<lagIdTable>(*this, cairn::OWNER);
  LOGEVT(7, "%s registering with CAIRN for LAG Id", name);
  status_ = keyed<lagStatusTable>(*this, cairn::OWNER);
  LOGEVT(7, "%s registering with CAIRN for LAG Status", name);
  LOGEVT(7, "%s registering with CAIRN for LAG Add Port Action", name);
  addPort_ = keyed<lagAddPortTable>(*this, cairn::OWNER);
  LOGEVT(7, "%s registering with CAIRN for LAG Add Port Action", name);
  // The VLAN table is an observer and gets no lagName key, since it follows VLAN rows and not rows
  // of this group.
  systemVlan_ = std::make_unique<lagSystemVlanTable>(l_agent(), cairn::OBSERVER, *this);
  systemVlan_->registerRows();
  ifCfg_ = std::make_unique<lagIfCfgTable>(l_agent(), cairn::OWNER, *this);
  ifStatus_ = std::make_unique<lagIfStatusTable>(l_agent(), cairn::OWNER, *this);
  LOGEVT(7, "%s querying CAIRN for LAG Config", name);
  // The replay's end is marked by this signal carrying the table index of cfg_, by which
  // l_cairnInited tells it from the ends of other replays. addPort_ is not replayed here but
  // later, from replayAddPort.
  ose::SIGNAL* done = LCM_cairnInited::make(l_index, cfg_->tableIndex());
  cfg_->replay(&done);
}

int EthLag::l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) {
  const bool own = LCM_SIGNAL::dest(sig) == l_index;
  if (own && cfg_ && ose::get32(sig, LCM_cairnInited::kHandle) == cfg_->tableIndex()) {
    LOGEVT(7, "%s CAIRN INITED LAG Config", l_nameStr());
    // l_selfTest answers kUninitialized while this flag is false, so it is set before the state is
    // brought up. The configuration is saved last, once the replayed values are in place.
    cfgInited = true;
    l_updateState(kUp);
    lag_saveCfg();
    return 0;
  }
  const int kept = Layer::l_cairnInited(sig, sender);
  // Without saved members no downlink's replay ends: the layer's own ends
  // the stacking replay then.
  if (own && l_ifStackCfgInited) {
    // Starts true, so a group without downlinks goes straight on to the add-port replay; a single
    // downlink still waiting for its stacking replay holds it back.
    bool all = true;
    for (auto& [id, dn] : l_dns) all = all && dn->lif_ifStackCfgDone();
    if (all) replayAddPort();
  }
  return kept;
}

// The other way into the replay, for a group with saved members; addPortReplayed keeps the two
// ways from running it twice.
void EthLag::l_postDnlinksStackCfg() { replayAddPort(); }

void EthLag::replayAddPort() {
  // A call before l_initMgt has made the table leaves the flag false, so a later call can still do
  // the replay.
  if (addPortReplayed || !addPort_) return;
  addPortReplayed = true;
  ose::SIGNAL* none = nullptr;
  addPort_->clearKeys();
  addPort_->set_lagName(lagName);
  addPort_->replay(&none);
}

std::unique_ptr<LayerIf> EthLag::l_newIf(LayerIfId id) {
  // The direction coded in the id decides the class. The static casts on l_ups and l_dns elsewhere
  // rely on this choice.
  if (dirOf(id) == kUplink) return std::make_unique<EthLagUplink>(*this, idOf(id), rtrMac);
  return std::make_unique<EthLagDnlink>(*this, idOf(id));
}

void EthLag::zeroCounters(if_statTable& row) {
  // Walks a list of pointers to setters. One list can only hold setters of a single type, hence
  // the second loop for the 64-bit counters.
  for (auto set : {&if_statTable::set_inOctets, &if_statTable::set_inUcastPkts, &if_statTable::set_inNucastPkts,
                   &if_statTable::set_inDiscards, &if_statTable::set_inErrors, &if_statTable::set_inUnknownProtos,
                   &if_statTable::set_outOctets, &if_statTable::set_outUcastPkts, &if_statTable::set_outNucastPkts,
                   &if_statTable::set_outDiscards, &if_statTable::set_outErrors, &if_statTable::set_outQueLen,
                   &if_statTable::set_inMcastPkts, &if_statTable::set_inBcastPkts})
    (row.*set)(0);
  for (auto set : {&if_statTable::set_inOctets64, &if_statTable::set_inUcastPkts64, &if_statTable::set_inMcastPkts64,
                   &if_statTable::set_inBcastPkts64, &if_statTable::set_outOctets64, &if_statTable::set_outUcastPkts64,
                   &if_statTable::set_outMcastPkts64, &if_statTable::set_outBcastPkts64})
    (row.*set)(0);
}

uint32_t EthLag::l_getIfStats(if_statTable& row) {
  // The base fills the row first; the lines after it then replace its address, type, connector and
  // counters, so the order matters. The group's own counters read zero and are not summed from the
  // members.
  Layer::l_getIfStats(row);
  row.set_physAddress(rowMac(portMac));
  row.set_type(kIfTypeLag);
  row.set_connPresent(kNoConnector);
  zeroCounters(row);
  return 0;
}

// ---------------------------------------------------------------------------
// State

bool EthLag::hasConnectedUplink() const { return l_numIfs(kUplink, kConnected) != 0; }

// Goes through the conditions in order and returns at the first that fails. It is not a pure
// query: it takes members down when no uplink is connected and sends configuration to members that
// are down when one is.
LayerState EthLag::l_selfTest() {
  if (!l_halRegistered) {
    LOGEVT(7, "%s State Uninitialized: HAL not inited", l_nameStr());
    return kUninitialized;
  }
  if (!cfgInited) {
    LOGEVT(7, "%s State Uninitialized: LAG cfg not inited", l_nameStr());
    return kUninitialized;
  }
  if (!hasConnectedUplink()) {
    LOGEVT(7, "%s State Down: No uplinks connected", l_nameStr());
    for (auto& [id, dn] : l_dns)
      if (dn->lif_getState() == kUp) dn->lif_updateState(kDown);
    return kDown;
  }
  for (auto& [id, dn] : l_dns)
    if (dn->lif_getState() == kDown) lag_sendCfg(member(dn), true);
  // Counted after the members were sent their configuration. An uplink alone is not enough: with
  // three members all down the group stays down.
  if (l_numIfs(kDownlink, kUp) == 0) {
    LOGEVT(7, "%s State Down: No interfaces up", l_nameStr());
    return kDown;
  }
  return Layer::l_selfTest();
}

void EthLag::l_stateChanged() {
  // When activation fails the group is taken down again and the base is not told of this kUp, so
  // nothing above is notified of a state that did not hold.
  if (l_state == kUp && !lag_activate()) {
    l_updateState(kDown);
    return;
  }
  if (l_state == kDown) lag_deactivate();
  Layer::l_stateChanged();
}

// Picks the flood port, takes its MAC as the group's, hands that to uplinks and members and
// enables the group in the HAL last. Any failure returns false, on which l_stateChanged takes the
// group down.
bool EthLag::lag_activate() {
  lag_selFloodPort();
  if (!floodPort) {
    if (l_printLevel >= 4) loadmod::genevent(&ethlag_evt_activate_failed_no_flood_port, l_nameStr());
    return false;
  }
  portMac = floodPortMac;
  // Kept apart from floodPort because the flood port may move to another member while the group is
  // up, whereas portMac stays that of the member chosen here. l_connStateChanged restarts the
  // group when this member disconnects.
  macOwner = floodPort;
  if (portMac.isZero()) {
    if (l_printLevel >= 4) loadmod::genevent(&ethlag_evt_activate_failed_no_mac, l_nameStr());
    return false;
  }
  for (auto& [id, up] : l_ups) static_cast<EthLagUplink&>(*up).setMacs(portMac, rtrMac);
  for (auto& [id, dn] : l_dns) {
    lag_sendCfg(member(dn), true);
    // The states are checked again at each member, as sending configuration or registering an
    // earlier one must not lead to registering a port in a group that is no longer up.
    if (dn->lif_getState() == kUp && l_state == kUp) member(dn).edl_halRegIf();
  }
  if (hal::halapi_lag_ena(l_index.word, l_halPid) != 0) {
    if (l_printLevel >= 4) loadmod::genevent(&ethlag_evt_halapi_lag_ena_failed, l_nameStr());
    return false;
  }
  LOGEVT(7, "%s halapi SUCCEEDED lag_ena", l_nameStr());
  return true;
}

void EthLag::lag_deactivate() {
  // Cleared before the HAL call, so the group has no flood port or MAC even if the disable fails.
  // It also makes the next lag_selFloodPort read the MAC afresh instead of returning early on an
  // unchanged port.
  floodPort = macOwner = nullptr;
  portMac = {};
  if (hal::halapi_lag_dis(l_index.word, l_halPid) != 0) {
    if (l_printLevel >= 4) loadmod::genevent(&ethlag_evt_halapi_lag_dis_failed, l_nameStr());
    return;
  }
  LOGEVT(7, "%s halapi SUCCEEDED lag_dis", l_nameStr());
}

void EthLag::lag_selFloodPort() {
  EthLagDnlink* best = nullptr;
  for (auto& [id, dn] : l_dns) {
    EthLagDnlink& m = member(dn);
    // The lowest floodPref among the members that are up wins, and the strict comparison keeps the
    // earlier one on a tie: preferences 3, 1, 1 select the second member.
    if (m.lif_getState() == kUp && (!best || m.floodPref < best->floodPref)) best = &m;
  }
  if (best && best == floodPort) return;
  if (best) {
    EthLagDnlink* previous = floodPort;
    floodPort = best;
    // Only the candidate MAC changes here. portMac is copied from it in lag_activate, so moving
    // the flood port in a running group does not change the group's address.
    floodPortMac = best->portMac();
    if (l_state == kUp && best->lif_getState() == kUp) {
      LOGEVT(7, "%s Selected new flood port %s", l_nameStr(), best->lif_nameStr());
      best->edl_halRegIf();
      // The member that flooded so far floods no more.
      if (previous && previous->halPort && previous->lif_getState() == kUp) previous->edl_halRegIf();
    }
    return;
  }
  floodPort = nullptr;
  LOGEVT(7, "%s DOWN: no flood port", l_nameStr());
  // Cleared before the configuration goes out, because lag_sendCfg copies portMac into each
  // signal.
  portMac = {};
  lag_sendCfgAll(false);
  l_updateState(kDown);
}

void EthLag::forget(const EthLagDnlink& m) {
  // Both are plain pointers. lag_selFloodPort reads through the old flood port, so a member that
  // goes away must be dropped here first.
  if (floodPort == &m) floodPort = nullptr;
  if (macOwner == &m) macOwner = nullptr;
}

// ---------------------------------------------------------------------------
// Weights and speed

uint32_t EthLag::lag_getOperWeight(const EthLagDnlink& wanted) {
  // Returns the member's share of 100 points among the members that are up, by largest remainder.
  // Weights 1, 1, 1 give floors of 33 with one point left, so the shares are 34, 33, 33; weights
  // 2, 1 give 67 and 33.
  if (l_state != kUp || wanted.lif_getState() != kUp) return 0;
  std::vector<EthLagDnlink*> up;
  uint32_t total = 0;
  for (auto& [id, dn] : l_dns) {
    if (dn->lif_getState() != kUp) continue;
    up.push_back(&member(dn));
    total += member(dn).weight;
  }
  // Guards the division below when every member that is up has weight 0.
  if (total == 0) return 0;
  uint32_t shares = 0;
  for (EthLagDnlink* m : up) {
    m->share = uint16_t(m->weight * 100u / total);
    // The part lost to rounding down, in units of 1/total of a point: weight 2 of 3 gives 200 - 66
    // * 3 = 2.
    m->remainder = int32_t(m->weight * 100u - m->share * total);
    shares += m->share;
  }
  // The points the floors left go one each to the greatest remainders, the
  // first member winning a tie.
  for (uint32_t left = shares < 100 ? 100 - shares : 0; left > 0; --left) {
    EthLagDnlink* greatest = nullptr;
    for (EthLagDnlink* m : up)
      if (m->remainder >= 0 && (!greatest || m->remainder > greatest->remainder)) greatest = m;
    if (!greatest) continue;
    ++greatest->share;
    // Takes the member out of the later rounds, since only remainders of 0 or more compete; no
    // member gets a second extra point.
    greatest->remainder = -1;
  }
  return wanted.share;
}

// Reports the slowest of the classes 10, 100 and 1000. Members that are down count too, and speeds
// of 1000 and 100 together give 100. Without members, or with other speeds only, the answer is
// 1000.
uint32_t EthLag::lag_portSpeed() const {
  bool hundred = false;
  for (auto& [id, dn] : l_dns) {
    const uint32_t speed = static_cast<const EthLagDnlink&>(*dn).speed();
    if (speed == 10) return 10;
    hundred = hundred || speed == 100;
  }
  return hundred ? 100 : 1000;
}

// ---------------------------------------------------------------------------
// Signals to the member ports

void EthLag::lag_sendCfg(EthLagDnlink& m, bool enable) {
  // An unconnected member has no peer to send to. The signal carries portMac, jumboFrames,
  // hasVlanUplinks and defVlan as they are now, so callers change those fields first and send
  // afterwards.
  if (!m.connected()) return;
  const char* vlan = nameOf(defVlan);
  const size_t length = std::strlen(vlan);
  ose::SIGNAL* sig = portSignal(ETH_LCM_setCfg::kNumber, ose::OSBUFSIZE(ETH_LCM_setCfg::kSize + length), m);
  if (!sig) return;
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + ETH_LCM_setCfg::kMac, portMac.octets, sizeof portMac.octets);
  ose::put8(sig, ETH_LCM_setCfg::kJumbo, jumboFrames ? 1 : 0);
  ose::put8(sig, ETH_LCM_setCfg::kBroute, hasVlanUplinks ? 1 : 0);
  ose::put8(sig, ETH_LCM_setCfg::kEnable, enable ? 1 : 0);
  ose::put16(sig, ETH_LCM_setCfg::kDefVlan, uint16_t(defVlan.index & 0xFFFF));
  // One byte more than the length, so the terminator travels with the name.
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + ETH_LCM_setCfg::kName, vlan, length + 1);
  l_sendCtl(&sig, ose::sigsize(&sig), m.lif_peerPid());
}

void EthLag::lag_sendCfgAll(bool enable) {
  for (auto& [id, dn] : l_dns) lag_sendCfg(member(dn), enable);
}

void EthLag::lag_PortBandwidth(bool add, uint8_t vSwitch) {
  for (auto& [id, dn] : l_dns) {
    if (!member(dn).connected()) continue;
    ose::SIGNAL* sig = portSignal(ETH_LCM_setPBW::kNumber, ETH_LCM_setPBW::kSize, member(dn));
    // Without a buffer only this port is passed over; the others still get their signal.
    if (!sig) continue;
    ose::put8(sig, ETH_LCM_setPBW::kAction, add ? ETH_LCM_setPBW::kAddLag : ETH_LCM_setPBW::kRemove);
    ose::put8(sig, ETH_LCM_setPBW::kVSwitch, vSwitch);
    l_sendCtl(&sig, ETH_LCM_setPBW::kSize, dn->lif_peerPid());
  }
}

void EthLag::lag_enablePorts(bool enable) {
  // Enable and disable differ in the signal number alone, so both are sent with the size of the
  // enable signal.
  const ose::SIGSELECT number = enable ? ETH_LCM_enablePort::kNumber : ETH_LCM_disablePort::kNumber;
  for (auto& [id, dn] : l_dns) {
    if (!member(dn).connected()) continue;
    ose::SIGNAL* sig = portSignal(number, ETH_LCM_enablePort::kSize, member(dn));
    if (sig) l_sendCtl(&sig, ETH_LCM_enablePort::kSize, dn->lif_peerPid());
  }
}

// ---------------------------------------------------------------------------
// Control signals, admission, connections and link state

int EthLag::l_rxCtl(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (number == kStopRequest) {
    // Only the application manager and the module's own processes end a
    // LAG; anyone else's request is dropped.
    const ose::PROCESS sender = ose::sender(sig);
    // The sender was read before this, as it cannot be asked of a freed buffer.
    ose::free_buf(sig);
    if (!loadmod::may_change_module(sender)) return kHandled;
    ose::SIGNAL* reply = ose::alloc(kStopReplySize, kStopReply);
    std::memset(reinterpret_cast<uint8_t*>(reply) + 4, 0, kStopReplySize - 4);
    ose::send(&reply, sender);
    return kEnd;
  }
  // The HAL's answers to the LAG requests (sent without waiting) are not
  // read: a refusal shows in the agent's own state.
  if (number >= hal::HalLagReq::kAdd + 1 && number <= hal::HalLagIfReq::kRm + 1 && (number & 1)) {
    // The odd numbers in this range are the answers; even ones fall through to the base layer.
    ose::free_buf(sig);
    return kHandled;
  }
  return Layer::l_rxCtl(sig);
}

// An IP uplink excludes any other, and a requester that is not a VLAN is refused once an uplink is
// connected. Several VLANs may thus share the group, while IP after a VLAN gets kStackInVlan. The
// requester's type is in the top four bits of its index.
int EthLag::l_connRqst(ose::SIGNAL* sig, ose::PROCESS sender) {
  const LayerType requester = LayerType(ose::get32(sig, LCM_connRqst::kRequester) >> 28);
  uint32_t refusal = 0;
  if (ipUplink)
    refusal = kStackInIp;
  else if (requester != kVlan && hasConnectedUplink())
    refusal = kStackInVlan;
  if (!refusal) return Layer::l_connRqst(sig, sender);
  l_sendConnResp(sig, sender, refusal);
  return 1;
}

// Records the uplink by the type of its peer, which l_connRqst and lag_removeCfg depend on for
// refusing. VLAN uplinks are keyed by instance, so one with the same instance replaces the earlier
// entry.
void EthLag::uplinkConnected(EthLagUplink& up) {
  if (up.peerType() == kIp) {
    ipUplink = &up;
  } else if (up.peerType() == kVlan) {
    vlanUplinks[instanceOf(up.lif_peerIndex().layerId())] = &up;
  }
  lag_PortBandwidth(true, up.peerVSwitch());
  lag_enablePorts(true);
}

void EthLag::uplinkDisconnected(EthLagUplink& up) {
  if (up.peerType() == kIp) {
    ipUplink = nullptr;
  } else if (up.peerType() == kVlan) {
    // Searched by address, so the entry is found without relying on the peer's index at this
    // point.
    for (auto it = vlanUplinks.begin(); it != vlanUplinks.end(); ++it) {
      if (it->second != &up) continue;
      vlanUplinks.erase(it);
      break;
    }
  }
  // Bandwidth and ports are given back only with the last uplink; while another VLAN remains the
  // ports stay enabled.
  if (vlanUplinks.empty() && !ipUplink) {
    lag_PortBandwidth(false, up.peerVSwitch());
    lag_enablePorts(false);
  }
}

void EthLag::l_connStateChanged(LayerIf* lif) {
  const bool connected = lif->lif_connState() == kConnected;
  if (lif->lif_dir() == kUplink) {
    const bool had = hasVlanUplinks;
    // Updated before the configuration is sent, since lag_sendCfg writes this flag into the
    // signal. It is derived from vlanUplinks, so uplinkConnected or uplinkDisconnected has to have
    // run already.
    hasVlanUplinks = !vlanUplinks.empty();
    if (had != hasVlanUplinks && l_state == kUp) lag_sendCfgAll(hasVlanUplinks || connected);
    if (!hasVlanUplinks && l_state == kUp && !connected) l_updateState(kDown);
    return;
  }
  if (!connected && l_state == kUp && lif == macOwner) {
    // The group's MAC leaves with its owner: activated again, with a new
    // flood port and MAC.
    l_updateState(kDown);
    l_updateState(kUp);
  }
}

int EthLag::l_rxLinkState(ose::SIGNAL* sig, ose::PROCESS sender) {
  Layer::l_rxLinkState(sig, sender);
  if (l_state != kUp) return 0;
  // The base has taken in the member's report by now, so the uplinks are told the state that
  // results from it. A group that is not up passes nothing on.
  for (auto& [id, up] : l_ups) up->lif_sendLinkState();
  return 0;
}

// ---------------------------------------------------------------------------
// Configuration

uint32_t EthLag::lag_setCfg(lagCfgBaseTable& row) {
  bool changed = false;
  if (row.isPresent(lagCfgBaseTable::defVlan_fx)) {
    const uint32_t index =
        row.defVlan.index == cairn::cairn_NamedIndex_t::kNoIndex ? kNoVlan : row.defVlan.index & 0xFFFF;
    if (index > kNoVlan) {
      row.flagField(lagCfgBaseTable::defVlan_fx);
      return cairn::CAIRN_INVALID_FIELD;
    }
    // Only a different name counts as a change that restarts the group; a new number for the same
    // VLAN is handled in updateVlanId.
    changed = std::strcmp(nameOf(row.defVlan), nameOf(defVlan)) != 0;
    defVlan = row.defVlan;
  }
  const bool jumboGiven = row.isPresent(lagCfgBaseTable::jumboFrames_fx);
  if (jumboGiven && row.jumboFrames != jumboFrames) changed = true;
  if (!changed) return cairn::CAIRN_SUCCESS;
  // The group is taken down around the change so that lag_activate runs again and gives the
  // members the new settings. A row that changes nothing has returned above and does not disturb
  // traffic.
  l_updateState(kDown);
  if (jumboGiven) jumboFrames = row.jumboFrames;
  lag_sendCfgAll(hasConnectedUplink());
  l_updateState(kUp);
  return cairn::CAIRN_SUCCESS;
}

void EthLag::lag_saveCfg() {
  lagCfgTable& row = *cfg_;
  row.clearKeys();
  row.clearValues();
  row.set_lagName(lagName);
  // The lookup only decides between modify and create. The values are cleared afterwards so that
  // just the fields set here are written.
  const bool found = row.get() == cairn::CAIRN_SUCCESS;
  row.clearValues();
  row.set_lagName(lagName);
  row.set_jumboFrames(jumboFrames);
  row.set_defVlan(defVlan);
  if (found)
    row.modify();
  else
    row.create();
  row.clearValues();
  row.set_lagName(lagName);
}

void EthLag::lag_getStatus(lagStatusBaseTable& row) const {
  row.set_lagName(lagName);
  row.set_lagIfIndex(l_index.word);
  row.set_portMac(rowMac(portMac));
  // Left unset when there is no flood port, so the row shows the field as absent.
  if (floodPort) row.set_floodPort(floodPort->port());
}

void EthLag::updateVlanId(const char* name, uint32_t vid) {
  // Ids of VLANs other than the default one are ignored, as is a null name.
  if (!name || std::strcmp(name, nameOf(defVlan)) != 0) return;
  // Stored before the restart because lag_sendCfg puts the index into the signal.
  defVlan.index = vid;
  l_updateState(kDown);
  lag_sendCfgAll(hasConnectedUplink());
  l_updateState(kUp);
}

namespace {

// Removes the stored row (lagName, port) of a member's table.
template <class T>
void removeStored(T& table, const cairn::cairn_NamedIndex_t& lagName, uint32_t port) {
  table.clearKeys();
  table.clearValues();
  table.set_lagName(lagName);
  table.set_port(port);
  table.remove(T::kSystemSubRealm);
  // The table object is shared by all members, so it must not stay keyed to the removed row.
  table.clearKeys();
}

}  // namespace

uint32_t EthLag::lag_removeCfg(lagIdTable& row) {
  // Refused while a VLAN or IP is connected on top; the message says which. Nothing has been
  // removed at that point.
  for (auto& [id, lif] : l_ups) {
    const auto& up = static_cast<const EthLagUplink&>(*lif);
    if (up.lif_connState() != kConnected) continue;
    if (up.peerType() == kVlan || up.peerType() == kIp) {
      row.message(up.peerType() == kVlan ? lagIdTable::kStackedUnderVlan : lagIdTable::kStackedUnderIp);
      return cairn::CAIRN_CMD_FAILED;
    }
  }
  // The ports are copied first because lag_removePort takes members out of l_dns, which would
  // upset a loop running over that map.
  std::vector<uint32_t> ports;
  for (auto& [id, dn] : l_dns) ports.push_back(member(dn).port());
  for (uint32_t port : ports) {
    removeStored(*ifCfg_, lagName, port);
    removeStored(*addPort_, lagName, port);
    lag_removePort(port);
  }
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Members joining and leaving

EthLagDnlink* EthLag::findMember(uint32_t port) const {
  // The port's index is turned into the index its member has in this layer. The result is null
  // when the port is no member, which lag_addPort and lag_removePort test.
  return static_cast<EthLagDnlink*>(l_findIfConn(makeIfIndex(LayerIfIndex{port}.layerId())));
}

EthLagDnlink* EthLag::nextMember(uint32_t port) const {
  return static_cast<EthLagDnlink*>(l_nextIfConn(makeIfIndex(LayerIfIndex{port}.layerId(), 0xFFFF)));
}

namespace {

// A plain function because l_stack takes a callback and not a method; the group is reached again
// through the member.
void memberConnected(LayerIf* lif, uint32_t result, ose::SIGNAL* request) {
  auto* m = static_cast<EthLagDnlink*>(lif);
  m->lag().lag_if_cb(*m, result, request);
}

}  // namespace

uint32_t EthLag::lag_addPort(lagAddPortTable& row) {
  using T = lagAddPortBaseTable;
  if (findMember(row.port)) return cairn::CAIRN_DUPLICATE_ENTRY;
  if (l_dns.size() >= kMaxMembers) {
    row.message(lagAddPortTable::kTooManyPorts);
    row.flagField(T::port_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  const LayerIfIndex port{row.port};
  // An Ethernet port whose instance has a low byte of 0 is refused: 0x0100 fails, 0x0101 passes.
  if (port.layerType() == kEth && (instanceOf(port.layerId()) & 0xFF) == 0) {
    row.flagField(T::port_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  // From here the request buffer is held by this method, so each way out must hand it on: to the
  // stacking on success, back to the row on failure.
  ose::SIGNAL* request = row.takeRequest();
  LayerIfIndex hi = l_index, lo = port;
  const uint32_t result = l_stack(hi, lo, false, true, memberConnected, request);
  if (stackClass(result) != 1) {
    row.giveBack(request);
    row.flagField(T::port_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  // lag_if_cb accepts only ids found in this set. The caller gets its answer later, hence the
  // pending result.
  pendingAddRequests.insert(ose::get32(request, cairn::kRequestId));
  return cairn::CAIRN_PENDING_RESPONSE;
}

uint32_t EthLag::lag_if_cb(EthLagDnlink& m, uint32_t result, ose::SIGNAL* request) {
  const uint32_t id = request ? ose::get32(request, cairn::kRequestId) : 0;
  // The erase both checks and removes the id, so a second callback for the same request ends here
  // as unknown and its buffer is freed.
  if (!request || !pendingAddRequests.erase(id)) {
    if (l_printLevel >= 4) loadmod::genevent(&ethlag_evt_bad_rqst_id, l_nameStr(), id);
    if (request) cairn::cairn_free_buf(&request);
    return cairn::CAIRN_NO_ENTRY;
  }
  const uint32_t code = addPort_->stackConnectResp(result);
  if (code != cairn::CAIRN_SUCCESS) {
    addPort_->answer(&request, code, result);
    return code;
  }
  // The new member is first configured as disabled. The success answer is not sent here: the
  // member takes over the request and holds it.
  if (m.connected()) lag_sendCfg(m, false);
  m.holdAddResponse(request);
  return code;
}

uint32_t EthLag::lag_removePort(uint32_t port) {
  EthLagDnlink* m = findMember(port);
  if (!m) return cairn::CAIRN_NO_ENTRY;
  // Two links are undone, first the member from its port and then the group from the member. The
  // order matters, since the second step still reads the member's index; after it m must not be
  // used.
  LayerIfIndex hi = m->lif_ifIndex(), lo = m->lif_remIfIndex();
  l_unstack(hi, lo, true, true);
  LayerIfIndex layer = l_index, lif = m->lif_ifIndex();
  l_unstack(layer, lif, true, true);
  // The removed member may have been the flood port. If no other member is up, this also takes the
  // group down.
  lag_selFloodPort();
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// The process

void ethLag_main(int argc, char** argv) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  if (!Layer::l_getEnv(standalone, vSwitch, vRouter, slot) || argc < 6) ose::stop(ose::current_process());
  // Only the low 12 bits are kept, so 4097 becomes instance 1.
  const uint16_t instance = uint16_t(std::strtoul(argv[4], nullptr, 10) & 0xFFF);
  cairn::cairn_NamedIndex_t name(instance, argv[5]);
  {
    // The inner block makes the destructor run, with its HAL removal and table release, before the
    // process stops itself below.
    EthLag lag(name, instance, vSwitch, vRouter);
    lag.l_main();
  }
  ose::stop(ose::current_process());
}

}  // namespace strata
