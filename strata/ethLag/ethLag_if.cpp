// The interfaces of a LAG: its uplinks toward an IP layer or VLANs, and its
// member ports.

#include <cstdarg>
#include <cstring>

#include "cairn/embmgt/em.h"
#include "hal/api/hal_lag_api.h"
#include "strata/eth/eth_signals.h"
#include "strata/ethLag/ethLag.h"
#include "strata/ethLag/ethLag_evt.h"
#include "strata/ethLag/ethLag_tables.h"
#include "strata/layer/if_tables.h"
#include "strata/layer/layer_util.h"

namespace strata {

// ---------------------------------------------------------------------------
// EthLagUplink

EthLagUplink::EthLagUplink(EthLag& lag, uint16_t id, const LcmMac& routerMac) : LayerIf(lag, kUplink, id), lag_(lag) {
  lif_mac1 = lag.groupMac();
  lif_mac3 = routerMac;
  lif_mtu = 1500;
}

void EthLagUplink::lif_connRqst(ose::SIGNAL* req, ose::PROCESS sender) {
  // If the base call reports a new connection through lif_connStateChanged, this flag keeps that
  // method from updating the LAG's state before the call has returned.
  answering_ = true;
  LayerIf::lif_connRqst(req, sender);
  answering_ = false;
  // The peer learns the group's state once it has the answer.
  if (lif_conn == kConnected) lag_.l_updateState(lag_.l_selfTest());
}

void EthLagUplink::lif_connStateChanged() {
  if (lif_conn == kConnected) {
    // The type is stored because the disconnect branch needs it later. A non-zero value also marks
    // that uplinkConnected was called, so an uplink that never connected does not cause an
    // uplinkDisconnected.
    peerType_ = typeOf(lif_remIndex.layerId());
    lag_.uplinkConnected(*this);
  } else if (lif_conn == kDisconnected && peerType_ != LayerType(0)) {
    // The type is cleared only after this call, so peerType() still tells the LAG which kind of
    // peer is leaving.
    lag_.uplinkDisconnected(*this);
    peerType_ = LayerType(0);
  }
  if (!answering_) lag_.l_updateState(lag_.l_selfTest());
  LayerIf::lif_connStateChanged();
}

void EthLagUplink::lif_sendLinkState() {
  if (lif_conn != kConnected) return;
  LOGEVT(7, "LayerIf %s sending linkState <%s> msg to %s", lif_nameStr(), layerStateStr(lif_state),
         lif_remName.c_str());
  // The speed sent is that of the group, computed from its members, not one of the uplink's own.
  ose::SIGNAL* sig = LCM_linkState::make(lif_remIndex, lif_index, lif_state, lag_.groupMac(), LcmMac{},
                                         lag_.routerMac(), lag_.lag_portSpeed());
  if (sig) lif_owner.l_sendCtl(&sig, LCM_linkState::kSize, lif_remPid);
}

// ---------------------------------------------------------------------------
// EthLagDnlink

EthLagDnlink::EthLagDnlink(EthLag& lag, uint16_t id) : LayerIf(lag, kDownlink, id), lag_(lag) {}

EthLagDnlink::~EthLagDnlink() {
  // What depends on the member is settled while it is one: a connection
  // still pending, its state, its rows.
  lif_complete(kStackNotHere);
  // Virtual calls still reach this class's overrides here, but no longer in the base destructor,
  // so the HAL removal done in lif_stateChanged has to be set off now. It also comes before the
  // group forgets the member, while floodPortIf() can still name it.
  lif_updateState(kDown);
  lag_.forget(*this);
  // A held lagAddPort create is answered with an error, because this member will no longer
  // register the rows it waits for.
  if (pendingAddResponse) cairn::em_sendResponse(lag_.l_emHandle(), &pendingAddResponse, cairn::CAIRN_NO_ENTRY);
  edl_deRegMgt();
}

void EthLagDnlink::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(kEthLagTextEvents, priority, lif_printLevel, lif_pktTrace != 0, format, args);
  va_end(args);
}

// Only the layer part of the remote index is kept, so every interface of one port layer gives the
// same port value.
uint32_t EthLagDnlink::port() const { return lif_remIndex.word ? makeIfIndex(lif_remIndex.layerId()).word : 0; }

// The member stays uninitialized until the replay of its lagIfCfg row has ended; only then does
// the base test decide.
LayerIfState EthLagDnlink::lif_selfTest() {
  if (!ifCfgInited) {
    LOGEVT(7, "%s State Uninitialized: LAG if cfg not inited", lif_nameStr());
    return kUninitialized;
  }
  return LayerIf::lif_selfTest();
}

void EthLagDnlink::lif_stateChanged() {
  LayerIf::lif_stateChanged();
  const bool lagUp = lag_.l_getState() == kUp;
  if (lif_state == kUp && lagUp) {
    lag_.lag_sendCfg(*this, true);
    // The choice comes before the registration, because both the test below and the flood flag in
    // edl_halRegIf read its result.
    lag_.lag_selFloodPort();
    if (lag_.floodPortIf() != this) edl_halRegIf();
  } else if (lif_state == kDown) {
    // A lost flood port is replaced before this member leaves the HAL. Its state is already down,
    // so it cannot be chosen again.
    if (lagUp && lag_.floodPortIf() == this) lag_.lag_selFloodPort();
    edl_halUnregIf();
  }
}

uint32_t EthLagDnlink::lif_getIfStats(if_statTable& row) {
  LayerIf::lif_getIfStats(row);
  // The base call fills the row first; these lines then replace what does not hold for a member,
  // and would be overwritten if they ran earlier.
  row.clearPresent(if_statTable::physAddress_fx);
  row.set_type(EthLag::kIfTypeLag);
  row.set_connPresent(EthLag::kNoConnector);
  EthLag::zeroCounters(row);
  return 0;
}

// Handles the end of a replay. The handle of the lagIfCfg table completes the member's own
// configuration; any other handle goes to the base, and once both base tables are in, the member's
// rows are registered.
void EthLagDnlink::lif_cairnInited(uint32_t handle) {
  lagIfCfgTable* cfg = lag_.ifCfgTable();
  if (cfg && handle == cfg->tableIndex()) {
    if (lif_replaysOutstanding) --lif_replaysOutstanding;
    if (!lif_ifCfgInited || !lif_ifStackCfgInited) return;
    LOGEVT(7, "%s CAIRN LAG ifConfig inited table 0x%x", lif_nameStr(), handle);
    // Set before the state update, since lif_selfTest reports uninitialized without it. From here
    // on lif_rxLinkState also saves the defaults it changes.
    ifCfgInited = true;
    edl_saveCfg();
    lif_updateState(kUp);
    return;
  }
  LayerIf::lif_cairnInited(handle);
  // A non-zero rowsPort_ means the rows are registered already, so later replays do not repeat it.
  // The port must be known because it is a key of those rows.
  if (lif_ifCfgInited && lif_ifStackCfgInited && !rowsPort_ && port()) edl_initMgt();
}

void EthLagDnlink::lif_connStateChanged() {
  if (lif_conn == kConnected) {
    // A newly connected member is told of each uplink that is already connected, one message per
    // uplink, carrying that uplink's virtual switch.
    for (auto& [id, up] : lag_.l_uplinks()) {
      if (up->lif_connState() != kConnected) continue;
      ose::SIGNAL* sig = ose::alloc(ETH_LCM_setPBW::kSize, ETH_LCM_setPBW::kNumber);
      if (!sig) continue;
      // The first four bytes hold the signal number and must survive the clearing.
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, ETH_LCM_setPBW::kSize - 4);
      ose::put32(sig, LCM_SIGNAL::kDest, lif_remIndex.word);
      ose::put32(sig, LCM_SIGNAL::kSource, lif_index.word);
      ose::put8(sig, ETH_LCM_setPBW::kAction, ETH_LCM_setPBW::kAddLag);
      ose::put8(sig, ETH_LCM_setPBW::kVSwitch, static_cast<EthLagUplink&>(*up).peerVSwitch());
      lif_owner.l_sendCtl(&sig, ETH_LCM_setPBW::kSize, lif_remPid);
    }
  }
  LayerIf::lif_connStateChanged();
}

void EthLagDnlink::lif_rxLinkState(ose::SIGNAL* notice, ose::PROCESS sender) {
  // A notice counts as the peer's only if the connection stands and both the sending process and
  // the interface index match; a late notice from an earlier peer changes no defaults here.
  const bool fromPeer = lif_conn == kConnected && sender == lif_remPid &&
                        LayerIfIndex{ose::get32(notice, LCM_linkState::kSender)} == lif_remIndex;
  const uint32_t speed = ose::get32(notice, LCM_linkState::kSpeed);
  if (fromPeer && speed != 0) {
    bool changed = false;
    // Unless configured, the weight follows the port speed and a port faster than 100 gets flood
    // preference 4. A member with the defaults 100 and 8 that reports 1000 ends with 1000 and 4,
    // and since the lowest preference wins, it is favoured as flood port.
    if (!weightSet && weight != uint16_t(speed)) {
      weight = uint16_t(speed);
      changed = true;
    }
    if (!floodPrefSet && speed > 100 && floodPref != 4) {
      floodPref = 4;
      changed = true;
    }
    if (changed && ifCfgInited) edl_saveCfg();
  }
  // Stored before the base handler runs, so that a state change made there finds the current port
  // MAC.
  if (fromPeer) portMac_ = LCM_linkState::mac(notice, LCM_linkState::kMac2);
  LayerIf::lif_rxLinkState(notice, sender);
  // A zero router MAC is skipped, which keeps the last one known to the LAG.
  if (fromPeer && !lif_mac3.isZero()) lag_.setRouterMac(lif_mac3);
}

// ---------------------------------------------------------------------------
// The member's rows

void EthLagDnlink::edl_initMgt() {
  const uint32_t at = port();
  lagIfCfgTable& cfg = *lag_.ifCfgTable();
  // The table object belongs to the LAG and is shared by its members, so the keys of whichever
  // member used it last are cleared first.
  cfg.clearKeys();
  cfg.set_lagName(lag_.name());
  cfg.set_port(at);
  cfg.registerRows();
  LOGEVT(7, "%s registering with CAIRN for LAG IfConfig port 0x%x", lif_nameStr(), at);
  lagIfStatusTable& status = *lag_.ifStatusTable();
  status.clearKeys();
  status.set_lagName(lag_.name());
  status.set_port(at);
  status.registerRows();
  LOGEVT(7, "%s registering with CAIRN for LAG IfStatus", lif_nameStr());
  // Remembers the key used, because port() follows the remote index and may differ by the time the
  // rows are withdrawn.
  rowsPort_ = at;
  LOGEVT(7, "%s querying CAIRN for LAG IfConfig", lif_nameStr());
  // The signal carries the table's index, by which lif_cairnInited recognises the end of this
  // replay.
  ose::SIGNAL* done = LCM_cairnInited::make(lif_index, cfg.tableIndex());
  cfg.replay(&done);
  ++lif_replaysOutstanding;
  if (pendingAddResponse) cairn::em_sendResponse(lag_.l_emHandle(), &pendingAddResponse, cairn::CAIRN_SUCCESS);
}

namespace {

// Withdraws the registration of the member's rows (lagName, port) of `table`.
template <class T>
void deregister(T* table, const cairn::cairn_NamedIndex_t& lagName, uint32_t port) {
  if (!table) return;
  table->clearKeys();
  table->set_lagName(lagName);
  table->set_port(port);
  table->deregisterRows();
}

}  // namespace

void EthLagDnlink::edl_deRegMgt() {
  if (!rowsPort_) return;
  deregister(lag_.ifCfgTable(), lag_.name(), rowsPort_);
  deregister(lag_.ifStatusTable(), lag_.name(), rowsPort_);
  rowsPort_ = 0;
}

void EthLagDnlink::holdAddResponse(ose::SIGNAL* request) {
  // Only one create is held; a newer one replaces it, and the older buffer is freed without an
  // answer.
  if (pendingAddResponse) cairn::cairn_free_buf(&pendingAddResponse);
  pendingAddResponse = request;
  if (rowsPort_) cairn::em_sendResponse(lag_.l_emHandle(), &pendingAddResponse, cairn::CAIRN_SUCCESS);
}

void EthLagDnlink::edl_saveCfg() {
  lagIfCfgTable& row = *lag_.ifCfgTable();
  // Leaves the shared row with this member's keys and no values. It runs before the lookup, again
  // before the write so that nothing read is written back, and at the end so that no values stay
  // behind.
  const auto keys = [&] {
    row.clearKeys();
    row.clearValues();
    row.set_lagName(lag_.name());
    row.set_port(port());
  };
  keys();
  const bool found = row.get() == cairn::CAIRN_SUCCESS;
  keys();
  row.set_floodPref(floodPref);
  row.set_weight(weight);
  if (found)
    row.modify();
  else
    row.create();
  keys();
}

uint32_t EthLagDnlink::edl_setCfg(lagIfCfgBaseTable& row) {
  bool prefChanged = false, weightChanged = false;
  // Only a differing value counts as configured. A row repeating the current weight of 100 leaves
  // weightSet false, so a reported speed can still change it.
  if (row.isPresent(lagIfCfgBaseTable::floodPref_fx) && row.floodPref != floodPref) {
    floodPref = uint8_t(row.floodPref);
    floodPrefSet = prefChanged = true;
  }
  if (row.isPresent(lagIfCfgBaseTable::weight_fx) && row.weight != weight) {
    weight = uint16_t(row.weight);
    weightSet = weightChanged = true;
  }
  // With the member or the LAG down, the new values are just kept; edl_halRegIf reads the weight
  // when it next registers the member.
  if (!(prefChanged || weightChanged) || lif_state != kUp || lag_.l_getState() != kUp) return cairn::CAIRN_SUCCESS;
  if (prefChanged) {
    lag_.lag_selFloodPort();
    if (lag_.floodPortIf() != this) edl_halRegIf();
  } else {
    edl_halRegIf();
  }
  return cairn::CAIRN_SUCCESS;
}

void EthLagDnlink::edl_getStatus(lagIfStatusBaseTable& row) {
  row.set_lagName(lag_.name());
  row.set_port(port());
  row.set_lagIfIndex(lif_index.word);
  row.set_operWeight(lag_.lag_getOperWeight(*this));
}

// ---------------------------------------------------------------------------
// The member in the HAL

void EthLagDnlink::edl_halRegIf() {
  const bool flood = lag_.floodPortIf() == this;
  // The port is recorded before the call and reset on failure, so a non-zero halPort means the HAL
  // accepted the member. The event is raised before the reset because it prints the port.
  halPort = port();
  if (hal::halapi_lag_add_if(lag_.l_ifIndex().word, halPort, weight, flood ? 1 : 0, lag_.halPid()) != 0) {
    if (lag_.l_getPrintLevel() >= 4) loadmod::genevent(&ethlag_evt_halapi_add_if_failed, lif_nameStr(), halPort);
    halPort = 0;
    return;
  }
  LOGEVT(7, "%s halapi add_if 0x%x success %s", lif_nameStr(), halPort, flood ? ", Flood Port" : "");
}

void EthLagDnlink::edl_halUnregIf() {
  // Removal uses the port that was registered, not the current port(). If it fails, halPort is
  // kept and a later call tries again.
  if (!halPort) return;
  if (hal::halapi_lag_rm_if(lag_.l_ifIndex().word, halPort, lag_.halPid()) != 0) {
    if (lag_.l_getPrintLevel() >= 4) loadmod::genevent(&ethlag_evt_halapi_rm_if_failed, lif_nameStr(), halPort);
    return;
  }
  LOGEVT(7, "%s halapi rm_if 0x%x success", lif_nameStr(), halPort);
  halPort = 0;
}

}  // namespace strata
