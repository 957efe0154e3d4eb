// The layer's management rows, its state and its status.

#include "alike.h"
#include "cairn/embmgt/em.h"
#include "strata/layer/if_tables.h"
#include "strata/layer/ifTableMib.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_evt.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/layer_util.h"
#include "strata/layer/lcm.h"
#include "cairn/snmp/rfc_traps.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace strata {

void replayWithNotice(cairn::em_Table& table, LayerIfIndex index) {
  ose::SIGNAL* done = LCM_cairnInited::make(index, table.tableIndex());
  table.replay(&done);
}

void fillIfCfgRow(if_cfgTable& row, LayerIfIndex index, uint8_t admin, int32_t printLevel, uint8_t linkTrap,
                  uint8_t packetTrace, const uint32_t* mtu) {
  row.clearValues();
  row.set_ifIndex(index.word);
  row.set_adminStatus(admin != 0);
  row.set_eventFilter(uint32_t(printLevel));
  row.set_linkUpDownTrap(linkTrap ? 1 : 2);
  row.set_promiscMode(2);
  row.set_packetTrace(packetTrace != 0);
  if (mtu) row.set_mtu(*mtu);
}

void writeStackRow(if_stack_cfgTable& table, LayerIfIndex hi, LayerIfIndex lo, bool clear) {
  table.clearKeys();
  table.clearValues();
  table.set_IfHigherLayer(hi.word);
  table.set_IfLowerLayer(lo.word);
  if (clear)
    table.remove();
  else
    table.create();
  table.clearKeys();
  table.set_IfHigherLayer(hi.word);
}

void writeStackRowOnceReplayed(if_stack_cfgTable& table, LayerIfIndex hi, LayerIfIndex lo, bool clear, bool replayed,
                               std::vector<std::pair<LayerIfIndex, bool>>& held) {
  if (replayed)
    writeStackRow(table, hi, lo, clear);
  else
    held.emplace_back(lo, clear);
}

void writeHeldStackRows(if_stack_cfgTable& table, LayerIfIndex hi, std::vector<std::pair<LayerIfIndex, bool>>& held) {
  for (const auto& [lo, clear] : std::exchange(held, {})) writeStackRow(table, hi, lo, clear);
}

// ---------------------------------------------------------------------------
// Management rows

void Layer::l_initMgt() {
  if (!l_em) {
    l_em = cairn::em_InitWithEzns(l_dispatcher, l_ezns, uint32_t(l_vs) << 8 | l_vr, nullptr);
    l_ownAgent = l_em != 0;
  }
  const char* name = l_nameStr();
  const uint32_t index = l_index.word;
  l_ifStat = makeTable<if_statTable>(*this, nullptr);
  l_ifStat->set_ifIndex(index);
  l_ifStat->registerRows();
  LOGEVT(7, "%s registering with CAIRN for IfStats ifIndex 0x%x", name, index);
  l_ifCfg = makeTable<if_cfgTable>(*this, nullptr);
  l_ifCfg->set_ifIndex(index);
  l_ifCfg->registerRows();
  LOGEVT(7, "%s registering with CAIRN for IfConfig ifIndex 0x%x", name, index);
  l_ifStackCfg = makeTable<if_stack_cfgTable>(*this, nullptr);
  l_ifStackCfg->set_IfHigherLayer(index);
  l_ifStackCfg->registerRows();
  LOGEVT(7, "%s registering with CAIRN for IfStackConfig ifIndex 0x%x", name, index);
  l_ifStackStatus = makeTable<if_stack_statusTable>(*this, nullptr);
  l_ifStackStatus->set_IfHigherLayer(index);
  l_ifStackStatus->registerRows();
  LOGEVT(7, "%s registering with CAIRN for IfStackStatus ifIndex 0x%x", name, index);
  l_ifStackConnect = makeTable<if_stack_connectTable>(*this, nullptr);
  l_ifStackConnect->registerRows();
  LOGEVT(7, "%s registering with CAIRN for IfStackConnAction", name);
  l_ifStackDisconnect = makeTable<if_stack_disconnectTable>(*this, nullptr);
  l_ifStackDisconnect->registerRows();
  LOGEVT(7, "%s registering with CAIRN for IfStackDisconnAction", name);
  l_ifStackDnlinks = makeTable<if_stack_dnlinksTable>(*this, nullptr);
  l_ifStackDnlinks->set_layer(index);
  l_ifStackDnlinks->registerRows();
  LOGEVT(7, "%s registering with CAIRN for IfStackDnlinks", name);
  if (l_descriptor->ld_type != kCorral) {
    l_ifConnMap = makeTable<if_conn_mapTable>(*this, nullptr);
    l_ifConnMap->set_connIndex({index, 0});
    l_ifConnMap->registerRows();
    LOGEVT(7, "%s registering with CAIRN for IfConnMap", name);
  }
  LOGEVT(7, "%s querying CAIRN for IfConfig entry 0x%0x", name, index);
  replayWithNotice(*l_ifCfg, l_index);
  LOGEVT(7, "%s querying CAIRN for IfStack entry 0x%0x", name, index);
  replayWithNotice(*l_ifStackCfg, l_index);
}

void Layer::l_deRegMgt() {
  if (l_ifCfg) {
    l_ifCfg->clearValues();
    l_ifCfg->remove();
  }
  if (l_ifStackCfg) {
    l_ifStackCfg->clearValues();
    l_ifStackCfg->remove();
  }
  l_ifStat.reset();
  l_ifCfg.reset();
  l_ifStackCfg.reset();
  l_ifStackStatus.reset();
  l_ifStackConnect.reset();
  l_ifStackDisconnect.reset();
  l_ifStackDnlinks.reset();
  l_ifConnMap.reset();
  // What the layer shares with its module stays the module's.
  if (l_ownAgent) {
    cairn::em_Cleanup(l_em);
    l_em = 0;
  }
  if (l_ownEzns) utils::ezns_Cleanup(l_ezns);
  if (l_ownDispatcher) utils::dispatch_Cleanup(l_dispatcher);
  l_ownAgent = l_ownEzns = l_ownDispatcher = false;
}

void Layer::l_initIfMgt() {
  for (auto& [id, lif] : l_dns) lif->lif_initMgt();
  for (auto& [id, lif] : l_ups) lif->lif_initMgt();
}

uint32_t Layer::l_getIfStats(if_statTable& row) {
  row.set_ifIndex(l_index.word);
  row.set_ifindexNum(l_index.word);
  row.set_name(l_name);
  row.set_descr(l_descriptor->ld_descr);
  row.set_operStatus(layerStateToMib(l_state));
  row.set_lastChange(l_lastChange);
  row.set_physAddress({});
  row.set_type(1);
  return 0;
}

void Layer::l_setIfCfg(LayerIf* lif, int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace,
                       int pdusPerYield, bool save, int mtu) {
  if (lif) {
    lif->lif_setIfCfg(mode, linkTrap, promisc, alias, evtFilt, pktTrace, save, mtu);
    return;
  }
  LOGEVT(7,
         "%s received set ifConfig mode:%d linkTrap:%d promisc:%d alias:%s evtFilt:%d pktTrace:%d pdusPerYield:%d "
         "save:%d",
         l_nameStr(), mode, linkTrap, promisc, alias ? alias : "", evtFilt, pktTrace, pdusPerYield, save ? 1 : 0);
  if (mode != kKeep && uint8_t(mode != 0) != l_adminMode) {
    l_adminMode = mode != 0;
    if (l_adminMode) {
      // The downlinks test themselves against an enabled layer that is up,
      // then the layer settles from down.
      l_state = kUp;
      for (auto& [id, dn] : l_dns) dn->lif_updateState(kUp);
      l_state = kDown;
      l_updateState(kUp);
    } else {
      for (auto& [id, dn] : l_dns) dn->lif_updateState(kDown);
      l_updateState(kDown);
    }
  }
  if (linkTrap != kKeep) l_linkTrap = linkTrap != 0;
  if (pktTrace != kKeep) l_pktTrace = pktTrace != 0;
  if (evtFilt != kKeep) l_printLevel = evtFilt;
  if (pdusPerYield > 0) l_pdusPerYield = uint32_t(pdusPerYield);  // kKeep is below 0
  if (save) l_saveIfCfg();
}

void Layer::l_saveIfCfg() {
  if (!l_ifCfg) return;
  static const uint32_t kPortMtu = 1500;
  const bool port = l_descriptor->ld_type == kEth || l_descriptor->ld_type == kEthMgmt;
  fillIfCfgRow(*l_ifCfg, l_index, l_adminMode, l_printLevel, l_linkTrap, l_pktTrace, port ? &kPortMtu : nullptr);
  l_ifCfg->create();
}

int Layer::l_cairnInited(ose::SIGNAL* sig, ose::PROCESS) {
  const LayerIfIndex index{ose::get32(sig, LCM_cairnInited::kIfIndex)};
  const uint32_t handle = ose::get32(sig, LCM_cairnInited::kHandle);
  if (index.ifId() != 0) {
    if (LayerIf* lif = l_findIf(index.ifId())) {
      lif->lif_cairnInited(handle);
    } else if (l_staleNotices) {
      --l_staleNotices;
    } else {
      loadmod::genevent(&layer_evt_bad_if_cairninit, l_nameStr(), index.word);
    }
    return 0;
  }
  bool mine = false;
  if (l_ifCfg && handle == l_ifCfg->tableIndex()) {
    LOGEVT(7, "%s CAIRN INITED IfConfig table 0x%x ifIndex 0x%0x", l_nameStr(), handle, l_index.word);
    l_ifCfgInited = mine = true;
  } else if (l_ifStackCfg && handle == l_ifStackCfg->tableIndex()) {
    LOGEVT(7, "%s CAIRN INITED IfStack table 0x%x ifIndex 0x%0x", l_nameStr(), handle, l_index.word);
    l_ifStackCfgInited = mine = true;
    writeHeldStackRows(*l_ifStackCfg, l_index, l_heldStackRows);
  }
  if (l_ifCfgInited && l_ifStackCfgInited) {
    l_updateState(kUp);
    if (mine) l_saveIfCfg();
  }
  return 0;
}

// ---------------------------------------------------------------------------
// State

LayerState Layer::l_selfTest() {
  if (l_halWanted && !(l_halPid && l_halRegistered)) {
    LOGEVT(7, "%s State Uninitialized: HAL not inited", l_nameStr());
    return kUninitialized;
  }
  if (!l_ifCfgInited || !l_ifStackCfgInited) {
    LOGEVT(7, "%s State Uninitialized: ifTbl's not inited", l_nameStr());
    return kUninitialized;
  }
  if (!l_adminMode) {
    LOGEVT(7, "%s State Down: layer disabled", l_nameStr());
    return kDown;
  }
  if (!l_realmUp) {
    LOGEVT(7, "%s State Down: realm down", l_nameStr());
    return kDown;
  }
  if (l_descriptor->ld_class == kLinkClass) return kUp;
  for (auto& [id, dn] : l_dns)
    if (dn->lif_getState() == kUp) return kUp;
  LOGEVT(7, "%s State Down: No interfaces up", l_nameStr());
  return kDown;
}

void Layer::l_updateState(LayerState wanted) {
  const LayerState next = nextState(l_state, wanted, [this] { return l_selfTest(); });
  if (next == l_state) return;
  const bool backFromTesting = l_state == kTesting && next == l_prevState;
  l_prevState = l_state;
  l_state = next;
  if (next == kTesting)
    l_updateState(kUp);  // settled by the self test at once
  else if (!backFromTesting)
    l_stateChanged();
}

void Layer::l_stateChanged() {
  l_lastChange = ose::get_ticks();
  LOGEVT(6, "Layer %s state changed to <%s>", l_nameStr(), layerStateStr(l_state));
  if (l_linkTrap && (l_state == kUp || l_state == kDown))
    loadmod::genevent(l_state == kUp ? &cairn::rfc_trap_link_up : &cairn::rfc_trap_link_down, l_index.word,
                      uint32_t(l_adminMode), layerStateToMib(l_state));
  for (auto& [id, up] : l_ups) up->lif_updateState(l_state == kUp ? kUp : kDown);
  l_sendStatus(0xFFFF, 0);
}

void Layer::l_sendStatus(LayerIfId id, ose::PROCESS pid) {
  const ose::PROCESS to = pid ? pid : l_layerMgrPid;
  if (!to) return;
  const LayerIf* lif = l_findIf(id);
  const LayerIfStatus record = lif ? lif->lif_getStatus() : LayerIfStatus{};
  ose::SIGNAL* status =
      LCM_layerStatus::make(l_index, l_adminMode, l_state, l_lastChange, l_vs, l_vr, lif ? &record : nullptr);
  if (!status) return;
  LOGEVT(8, "Layer %s sending layerStatus to layerMgr: state %s interfaces %d", l_nameStr(), layerStateStr(l_state),
         lif ? 1 : 0);
  ose::send(&status, to);
}

}  // namespace strata
