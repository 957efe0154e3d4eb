// The interfaces of a layer: their status, management rows, state and link
// state.

#include "strata/layer/layer_if.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>

#include "alike.h"
#include "strata/layer/if_tables.h"
#include "strata/layer/ifTableMib.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_evt.h"
#include "strata/layer/layer_util.h"
#include "cairn/snmp/rfc_traps.h"
#include "utils/fmt.h"

namespace strata {

LayerIf::LayerIf(Layer& owner, LayerIfDir dir, uint16_t id)
    : lif_owner(owner),
      lif_ifId(makeLayerIfId(dir, id)),
      lif_printLevel(owner.l_getPrintLevel()),
      lif_pktTrace(owner.l_packetTrace()),
      lif_index(makeIfIndex(owner.l_layerId(), lif_ifId)) {
  if (std::unique_ptr<char[]> name = LayerDescr::ld_allocIfName(lif_index)) lif_name = name.get();
  if (lif_printLevel >= 6)
    loadmod::genevent(&layer_evt_if_create, owner.l_nameStr(), ifDirStr(dir), uint32_t(id), lif_index.word);
}

LayerIf::~LayerIf() {
  lif_updateState(kDown);
  if (lif_printLevel >= 6) loadmod::genevent(&layer_evt_if_delete, lif_nameStr());
  // A held request is answered while the interface's tables still exist.
  lif_complete(kStackNotHere);
  lif_canConnTmo();
  lif_deRegMgt();
}

void LayerIf::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(priority, lif_printLevel, lif_pktTrace != 0, format, args);
  va_end(args);
}

LayerIfIndex LayerIf::lif_remIfIndex() const {
  if (lif_conn == kDisconnected) return {};
  return dirOf(lif_remIndex.ifId()) == kUplink ? makeIfIndex(lif_remIndex.layerId()) : lif_remIndex;
}

std::unique_ptr<char[]> LayerIf::lif_remProcName() const {
  if (lif_remIndex.layerType() == kVlan)
    return LayerDescr::ld_allocLayerProcName(kVlan, lif_owner.l_vSwitch(), lif_owner.l_vRouter(), 0);
  return LayerDescr::ld_allocLayerProcName(lif_remIndex);
}

bool LayerIf::lif_remotePidPresent() const {
  std::unique_ptr<char[]> name = lif_remProcName();
  return name && ose::hunt(name.get(), 0, nullptr, nullptr);
}

LayerIfStatus LayerIf::lif_getStatus() const {
  LayerIfStatus s;
  s.id = lif_ifId;
  s.admin = lif_adminMode;
  s.state = lif_state;
  s.mtu = lif_mtu;
  s.speed = lif_speed;
  s.lastChange = lif_lastChange;
  if (lif_remPid) {
    s.peerPid = lif_remPid;
    s.peer = lif_remIndex;
    s.peerLinkState = lif_remLinkState;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Management rows

void LayerIf::lif_initMgt() {
  if (lif_dir() != kDownlink) return;
  const char* name = lif_nameStr();
  const uint32_t index = lif_index.word;
  const auto registered = [&](const loadmod::EventRecord& event, bool withIndex) {
    if (lif_printLevel < 7) return;
    if (withIndex)
      loadmod::genevent(&event, name, index);
    else
      loadmod::genevent(&event, name);
  };
  lif_ifStat = makeTable<if_statTable>(lif_owner, this);
  lif_ifStat->set_ifIndex(index);
  lif_ifStat->registerRows();
  registered(layer_evt_cairn_ifstats, true);
  lif_ifCfg = makeTable<if_cfgTable>(lif_owner, this);
  lif_ifCfg->set_ifIndex(index);
  lif_ifCfg->registerRows();
  registered(layer_evt_cairn_ifconfig, true);
  lif_ifStackCfg = makeTable<if_stack_cfgTable>(lif_owner, this);
  lif_ifStackCfg->set_IfHigherLayer(index);
  lif_ifStackCfg->registerRows();
  registered(layer_evt_cairn_ifstackconfig, true);
  lif_ifStackStatus = makeTable<if_stack_statusTable>(lif_owner, this);
  lif_ifStackStatus->set_IfHigherLayer(index);
  lif_ifStackStatus->registerRows();
  registered(layer_evt_cairn_ifstackstatus, true);
  lif_ifStackMap = makeTable<if_stack_mapTable>(lif_owner, this);
  lif_ifStackMap->set_interface(index);
  lif_ifStackMap->registerRows();
  registered(layer_evt_cairn_ifstackmap, true);
  lif_ifStackConnect = makeTable<if_stack_connectTable>(lif_owner, this);
  lif_ifStackConnect->registerRows();
  registered(layer_evt_cairn_ifstackconnect, false);
  lif_ifStackDisconnect = makeTable<if_stack_disconnectTable>(lif_owner, this);
  lif_ifStackDisconnect->registerRows();
  registered(layer_evt_cairn_ifstackdisconnect, false);
  lif_ifRcvAddress = makeTable<ifRcvAddressTable>(lif_owner, this);
  registered(layer_evt_cairn_ifconfig_replay, true);
  replayWithNotice(*lif_ifCfg, lif_index);
  ++lif_replaysOutstanding;
  registered(layer_evt_cairn_ifstack_replay, true);
  replayWithNotice(*lif_ifStackCfg, lif_index);
  ++lif_replaysOutstanding;
}

void LayerIf::lif_deRegMgt() {
  if (lif_ifCfg) {
    lif_ifCfg->clearValues();
    lif_ifCfg->remove();
  }
  lif_ifStat.reset();
  lif_ifCfg.reset();
  lif_ifStackCfg.reset();
  lif_ifStackStatus.reset();
  lif_ifStackMap.reset();
  lif_ifStackConnect.reset();
  lif_ifStackDisconnect.reset();
  lif_ifRcvAddress.reset();
}

void LayerIf::lif_cairnInited(uint32_t handle) {
  bool mine = false;
  if (lif_ifCfg && handle == lif_ifCfg->tableIndex()) {
    LOGEVT(7, "%s CAIRN INITED IfConfig table 0x%x ifIndex 0x%0x", lif_nameStr(), handle, lif_index.word);
    lif_ifCfgInited = mine = true;
  } else if (lif_ifStackCfg && handle == lif_ifStackCfg->tableIndex()) {
    LOGEVT(7, "%s CAIRN INITED IfStack table 0x%x ifIndex 0x%0x", lif_nameStr(), handle, lif_index.word);
    lif_ifStackCfgInited = mine = true;
    writeHeldStackRows(*lif_ifStackCfg, lif_index, lif_heldStackRows);
    bool all = true;
    for (auto& [id, dn] : lif_owner.l_dnlinks()) all = all && dn->lif_ifStackCfgDone();
    if (all) lif_owner.l_postDnlinksStackCfg();
  }
  if (mine && lif_replaysOutstanding) --lif_replaysOutstanding;
  if (lif_ifCfgInited && lif_ifStackCfgInited) {
    lif_updateState(kUp);
    if (mine) lif_saveIfCfg();
  }
}

uint32_t LayerIf::lif_getIfStats(if_statTable& row) {
  row.set_ifIndex(lif_index.word);
  row.set_ifindexNum(lif_index.word);
  row.set_name(lif_name);
  row.set_operStatus(ifStateToMib(lif_state));
  row.set_lastChange(lif_lastChange);
  row.set_descr(lif_owner.l_descr()->ld_descr);
  row.set_type(1);
  // The address for IP use, when the layer is an IP layer above no
  // management port; else the datalink address.
  const bool ipUse = lif_owner.l_descr()->ld_type == kIp && lif_remIndex.layerType() != kEthMgmt;
  const LcmMac& shown = ipUse && !lif_mac3.isZero() ? lif_mac3 : lif_mac1;
  row.set_physAddress(toMacAddress(shown));
  // ifSpeed reports its largest value for links faster than it can hold.
  if (lif_speed) row.set_speed(uint32_t(std::min<uint64_t>(uint64_t(lif_speed) * 1000000, UINT32_MAX)));
  return 0;
}

uint32_t LayerIf::lif_getIfRcv(ifRcvAddressTable& row) {
  row.set_ifIndex(lif_index.word);
  if (!lif_mac1.isZero()) row.set_address(toMacAddress(lif_mac1));
  row.set_type(1);
  return 0;
}

void LayerIf::lif_setIfCfg(int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace, bool save,
                           int mtu) {
  LOGEVT(7, "%s rxd set ifConfig mode:%d linkTrap:%d promisc:%d alias:%s evtFilt:%d pktTrace:%d save:%d mtu:%d",
         lif_nameStr(), mode, linkTrap, promisc, alias ? alias : "", evtFilt, pktTrace, save ? 1 : 0, mtu);
  if (mode != Layer::kKeep && uint8_t(mode != 0) != lif_adminMode) {
    lif_adminMode = mode != 0;
    lif_updateState(lif_adminMode ? kUp : kDown);
  }
  if (linkTrap != Layer::kKeep) lif_linkTrap = linkTrap != 0;
  if (evtFilt != Layer::kKeep) lif_printLevel = evtFilt;
  if (pktTrace != Layer::kKeep) lif_pktTrace = pktTrace != 0;
  if (mtu != Layer::kKeep) lif_mtu = uint32_t(mtu);
  if (save) lif_saveIfCfg();
}

void LayerIf::lif_saveIfCfg() {
  if (!lif_ifCfg) return;
  fillIfCfgRow(*lif_ifCfg, lif_index, lif_adminMode, lif_printLevel, lif_linkTrap, lif_pktTrace, &lif_mtu);
  lif_ifCfg->create();
}

// ---------------------------------------------------------------------------
// State

LayerIfState LayerIf::lif_selfTest() {
  const bool downlink = lif_dir() == kDownlink;
  if (downlink && !lif_ifCfgInited && !lif_ifStackCfgInited) {
    if (lif_printLevel >= 7) loadmod::genevent(&layer_evt_ifstate_uninited, lif_nameStr());
    return kUninitialized;
  }
  if (lif_conn != kConnected) {
    LOGEVT(7, "%s IfState Down: not connected", lif_nameStr());
    return kDown;
  }
  if (!lif_adminMode || !lif_owner.l_admin()) return kDown;
  if (!downlink) return lif_owner.l_getState() == kUp ? kUp : kDown;
  if (!lif_peerIsDownlink()) return lif_remLinkState == kUp ? kUp : kDown;
  return lif_remLinkState == kTesting || lif_remLinkState == kUp ? kUp : kTesting;
}

void LayerIf::lif_updateState(LayerIfState wanted) {
  const LayerIfState next = nextState(lif_state, wanted, [this] { return lif_selfTest(); });
  if (next == lif_state) return;
  const bool backFromTesting = lif_state == kTesting && next == lif_prevState;
  const bool askPeer = next == kTesting && lif_state != kUp && lif_dir() == kDownlink && lif_peerIsDownlink();
  lif_prevState = lif_state;
  lif_state = next;
  if (next != kTesting) {
    if (!backFromTesting) lif_stateChanged();
    return;
  }
  // A peer below which this interface lies answers with its own state.
  if (askPeer) lif_sendLinkState();
  lif_updateState(kUp);
}

void LayerIf::lif_stateChanged() {
  lif_lastChange = ose::get_ticks();
  const bool downlink = lif_dir() == kDownlink;
  LOGEVT(downlink ? 6 : 7, "LayerIf %s state <%s>", lif_nameStr(), layerStateStr(lif_state));
  if (lif_linkTrap && (lif_state == kUp || lif_state == kDown))
    loadmod::genevent(lif_state == kUp ? &cairn::rfc_trap_link_up : &cairn::rfc_trap_link_down, lif_index.word,
                      uint32_t(lif_adminMode), ifStateToMib(lif_state));
  if (downlink) lif_owner.l_updateState(lif_owner.l_selfTest());
  if (lif_peerIsDownlink()) lif_sendLinkState();
}

void LayerIf::lif_sendLinkState() {
  if (lif_conn != kConnected) return;
  LOGEVT(7, "LayerIf %s sending linkState <%s> msg to %s", lif_nameStr(), layerStateStr(lif_state),
         lif_remName.c_str());
  ose::SIGNAL* notice =
      LCM_linkState::make(lif_remIndex, lif_index, lif_state, lif_mac1, lif_mac2, lif_mac3, lif_speed);
  if (notice) lif_owner.l_sendCtl(&notice, LCM_linkState::kSize, lif_remPid);
}

void LayerIf::lif_rxLinkState(ose::SIGNAL* notice, ose::PROCESS sender) {
  const LayerIfIndex from{ose::get32(notice, LCM_linkState::kSender)};
  const LayerIfState state = LayerIfState(ose::get32(notice, LCM_linkState::kState));
  if (lif_dir() != kDownlink || lif_conn != kConnected || !(from == lif_remIndex) || sender != lif_remPid) {
    loadmod::genevent(&layer_evt_ignore_linkstate, lif_nameStr(), layerStateStr(state), from.word);
    return;
  }
  const LcmMac mac = LCM_linkState::mac(notice, LCM_linkState::kMac1);
  const uint32_t speed = ose::get32(notice, LCM_linkState::kSpeed);
  LOGEVT(7, "LayerIf %s rxd linkState <%s> from %s addr %02x:%02x:%02x:%02x:%02x:%02x  Speed %dMbps", lif_nameStr(),
         layerStateStr(state), lif_remName.c_str(), mac.octets[0], mac.octets[1], mac.octets[2], mac.octets[3],
         mac.octets[4], mac.octets[5], speed);
  lif_remLinkState = state;
  if (lif_peerIsUplink()) {
    lif_mac1 = mac;
    lif_mac3 = LCM_linkState::mac(notice, LCM_linkState::kMac3);
    lif_speed = speed;
  }
  if (!lif_mac1.isZero() && lif_remLinkState == kUp && lif_ifRcvAddress) {
    LOGEVT(7, "%s registering with CAIRN for IfRcvAddress", lif_nameStr());
    lif_ifRcvAddress->set_ifIndex(lif_index.word);
    lif_ifRcvAddress->set_address(toMacAddress(lif_mac1));
    lif_ifRcvAddress->registerRows();
  }
  lif_updateState(lif_remLinkState);
}

}  // namespace strata
