// The row operations of the interface and stack tables.

#include "strata/layer/if_tables.h"

#include <list>

#include "strata/layer/ifTableMib.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"

namespace strata {
namespace {

using cairn::cairn_err;
using cairn::CAIRN_INVALID_FIELD;
using cairn::CAIRN_NO_ENTRY;
using cairn::CAIRN_PENDING_RESPONSE;
using cairn::CAIRN_SUCCESS;

constexpr int kNoField = -1;

// How a stacking result answers a management request: the result, a
// message of the table's list (0: none) and the field named as offending.
struct StackAnswer {
  cairn_err code;
  uint8_t message;
  int field;
};

cairn_err answerWith(cairn::em_Table& table, StackAnswer answer) {
  if (answer.message) table.message(answer.message);
  if (answer.field != kNoField) table.flagField(unsigned(answer.field));
  return answer.code;
}

bool notStackedHere(uint32_t result) { return stackClass(result) == 2 && stackReason(result) == 0; }

// A stacked if_stack_cfg row (the messages are the connect action's).
StackAnswer cfgAnswer(uint32_t result) {
  constexpr int hi = if_stack_cfgBaseTable::IfHigherLayer_fx, lo = if_stack_cfgBaseTable::IfLowerLayer_fx;
  if (result == kStackDone || stackClass(result) == 1) return {CAIRN_SUCCESS, 0, kNoField};
  if (notStackedHere(result)) return {CAIRN_NO_ENTRY, 0, kNoField};
  switch (stackReason(result)) {
    case 2:
    case 4: return {CAIRN_INVALID_FIELD, 0, lo};
    case 5: return {CAIRN_INVALID_FIELD, 2, hi};
    case 7: return {CAIRN_INVALID_FIELD, 3, hi};
    case 9: return {CAIRN_INVALID_FIELD, 4, hi};
    case 10: return {CAIRN_INVALID_FIELD, 8, lo};
    case 11: return {CAIRN_INVALID_FIELD, 5, lo};
    case 12: return {CAIRN_INVALID_FIELD, 6, lo};
    case 13: return {CAIRN_INVALID_FIELD, 7, lo};
    case 14: return {CAIRN_INVALID_FIELD, 10, kNoField};
    default: return {CAIRN_INVALID_FIELD, 10, hi};
  }
}

// The connect action.
StackAnswer connectAnswer(uint32_t result) {
  constexpr int hi = if_stack_connectBaseTable::HigherIfName_fx, lo = if_stack_connectBaseTable::LowerIfName_fx;
  if (result == kStackDone) return {CAIRN_SUCCESS, 0, kNoField};
  if (stackClass(result) == 1) return {CAIRN_SUCCESS, 9, kNoField};  // "Warning, connection still pending."
  if (notStackedHere(result)) return {CAIRN_NO_ENTRY, 0, kNoField};
  switch (stackReason(result)) {
    case 2:
    case 4: return {CAIRN_INVALID_FIELD, 0, lo};
    case 5: return {CAIRN_INVALID_FIELD, 2, hi};
    case 7: return {CAIRN_INVALID_FIELD, 3, hi};
    case 9: return {CAIRN_INVALID_FIELD, 4, hi};
    case 10: return {CAIRN_INVALID_FIELD, 8, lo};
    default: return {CAIRN_INVALID_FIELD, 0, hi};
  }
}

// The disconnect action.
StackAnswer disconnectAnswer(uint32_t result) {
  constexpr int hi = if_stack_disconnectBaseTable::HigherIfName_fx, lo = if_stack_disconnectBaseTable::LowerIfName_fx;
  if (result == kStackDone) return {CAIRN_SUCCESS, 0, kNoField};
  if (notStackedHere(result)) return {CAIRN_NO_ENTRY, 0, kNoField};
  switch (stackReason(result)) {
    case 2:
    case 4: return {CAIRN_INVALID_FIELD, 2, lo};  // "Interfaces are not connected."
    case 8: return {CAIRN_INVALID_FIELD, 2, hi};
    default: return {CAIRN_INVALID_FIELD, 0, hi};
  }
}

// The completions of stackings that went on: the held request is answered
// through the interface's table object of the kind that asked.
template <class Table>
void answerLater(Table* table, uint32_t result, ose::SIGNAL* request, StackAnswer (*map)(uint32_t)) {
  if (!table) {
    ose::free_buf(&request);
    return;
  }
  table->sendResponse(&request, answerWith(*table, map(result)));
}

void stackCfgDone(LayerIf* lif, uint32_t result, ose::SIGNAL* request) {
  answerLater(lif->lif_stackCfgTable(), result, request, cfgAnswer);
}

void stackConnectDone(LayerIf* lif, uint32_t result, ose::SIGNAL* request) {
  answerLater(lif->lif_stackConnectTable(), result, request, connectAnswer);
}

}  // namespace

// ---------------------------------------------------------------------------
// if_stat

cairn_err if_statTable::get_imp() {
  LayerIf* lif = nullptr;
  if (!layer_.l_findIf(LayerIfIndex{ifIndex}, lif)) return CAIRN_NO_ENTRY;
  return lif ? lif->lif_getIfStats(*this) : layer_.l_getIfStats(*this);
}

cairn_err if_statTable::next_imp() {
  LayerIf* lif = nullptr;
  if (!layer_.l_nextIf(LayerIfIndex{ifIndex}, lif)) return CAIRN_NO_ENTRY;
  return lif ? lif->lif_getIfStats(*this) : layer_.l_getIfStats(*this);
}

// ---------------------------------------------------------------------------
// if_cfg

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one case per field of the interface's configuration
cairn_err if_cfgTable::modify_imp() {
  LayerIf* lif = nullptr;
  if (!layer_.l_findIf(LayerIfIndex{ifIndex}, lif)) return CAIRN_NO_ENTRY;
  const auto given = [this](unsigned fx, int value) { return isPresent(fx) ? value : Layer::kKeep; };
  const int mode = given(adminStatus_fx, adminStatus ? 1 : 0);
  const int linkTrap = given(linkUpDownTrap_fx, linkUpDownTrap != 2);
  const int promisc = given(promiscMode_fx, promiscMode != 2);
  const char* aliasText = isPresent(alias_fx) ? alias.c_str() : nullptr;
  const int evtFilt = given(eventFilter_fx, int(eventFilter));
  const int pktTrace = given(packetTrace_fx, packetTrace ? 1 : 0);
  int mtuValue = Layer::kKeep;
  if (isPresent(mtu_fx)) {
    const LayerType type = layer_.l_descr()->ld_type;
    const auto refuse = [this](uint8_t message) {
      this->message(message);
      flagField(mtu_fx);
      return CAIRN_INVALID_FIELD;
    };
    const bool changed = lif && lif->lif_getMtu() != mtu;
    if (type == kIp && changed) {
      const LayerDescr* peer = lif->lif_peerDescr();
      if (peer && peer->ld_type == kEthMgmt) return refuse(2);  // "Cannot set MTU on management interface."
      if (mtu < 576) return refuse(3);                          // "Cannot set MTU below 576."
    }
    const bool port = type == kEth || type == kEthMgmt;
    // A layer's own row carries 1500, which only a port's keeps.
    const bool dropped = !lif && mtu == 1500 && !port;
    if (!dropped) {
      if ((!lif && mtu != 1500) || (type != kIp && changed)) return refuse(1);  // "Can only set MTU on IP interfaces."
      mtuValue = int(mtu);
    }
  }
  layer_.l_setIfCfg(lif, mode, linkTrap, promisc, aliasText, evtFilt, pktTrace, Layer::kKeep, false, mtuValue);
  return CAIRN_SUCCESS;
}

cairn_err if_cfgTable::remove_imp() {
  LayerIf* lif = nullptr;
  if (!layer_.l_findIf(LayerIfIndex{ifIndex}, lif)) return CAIRN_NO_ENTRY;
  layer_.l_setIfCfg(lif, 1, 1, 0, "", 6, 1, 1, false, 1500);
  return CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// ifRcvAddress

cairn_err ifRcvAddressTable::get_imp() {
  LayerIf* lif = layer_.l_findIf(LayerIfIndex{ifIndex});
  return lif ? lif->lif_getIfRcv(*this) : CAIRN_NO_ENTRY;
}

cairn_err ifRcvAddressTable::next_imp() {
  LayerIf* lif = layer_.l_nextIf(LayerIfIndex{ifIndex});
  return lif ? lif->lif_getIfRcv(*this) : CAIRN_NO_ENTRY;
}

// ---------------------------------------------------------------------------
// if_conn_map

LayerIf* if_conn_mapTable::carrier(uint32_t peer) const {
  const LayerIfIndex c{peer};
  if (layer_.l_descr()->ld_type == kIp && c.layerType() == kIp) {
    LayerIf* first = layer_.l_nextIfConn(c);
    return first && first->lif_remIfIndex().layerId() == c.layerId() ? first : nullptr;
  }
  return layer_.l_findIfConn(c);
}

cairn_err if_conn_mapTable::get_imp() {
  if (connIndex.second == 0) {
    set_downLink(connIndex.first);
    return CAIRN_SUCCESS;
  }
  LayerIf* lif = carrier(connIndex.second);
  if (!lif) return CAIRN_NO_ENTRY;
  set_downLink(lif->lif_ifIndex().word);
  return CAIRN_SUCCESS;
}

cairn_err if_conn_mapTable::next_imp() {
  const uint32_t own = layer_.l_ifIndex().word;
  if (connIndex.first < own) {
    set_connIndex({own, 0});
    set_downLink(own);
    return CAIRN_SUCCESS;
  }
  const LayerIfIndex c{connIndex.second};
  const LayerIf* from = nullptr;
  if (c.word != 0) {
    from = carrier(c.word);
    if (!from) return CAIRN_NO_ENTRY;
  }
  const Layer::Interfaces& dns = layer_.l_dnlinks();
  auto it = from ? dns.upper_bound(idOf(from->lif_id())) : dns.begin();
  for (; it != dns.end(); ++it) {
    const LayerIf& dn = *it->second;
    LayerIfIndex r = dn.lif_remIfIndex();
    // One row per connected peer layer, the corral's left out.
    if (dn.lif_connState() == kDisconnected || r.layerType() == kCorral || r.layerId() == c.layerId() ||
        layer_.l_viprIntMatch(r))
      continue;
    if (r.layerType() == kIp) r = makeIfIndex(r.layerId());
    set_connIndex({own, r.word});
    set_downLink(dn.lif_ifIndex().word);
    return CAIRN_SUCCESS;
  }
  return CAIRN_NO_ENTRY;
}

// ---------------------------------------------------------------------------
// if_stack_cfg

cairn_err if_stack_cfgTable::create_imp() {
  ose::SIGNAL* request = currentRequest_;
  LayerIfIndex hi{IfHigherLayer}, lo{IfLowerLayer};
  const uint32_t result = layer_.l_stack(hi, lo, false, false, stackCfgDone, request);
  if (result == kStackPending) {
    takeRequest();
    return CAIRN_PENDING_RESPONSE;
  }
  return answerWith(*this, cfgAnswer(result));
}

cairn_err if_stack_cfgTable::remove_imp() {
  LayerIfIndex hi{IfHigherLayer}, lo{IfLowerLayer};
  return layer_.l_unstack(hi, lo, false, true) == kStackDone ? CAIRN_SUCCESS : CAIRN_NO_ENTRY;
}

// ---------------------------------------------------------------------------
// if_stack_status

void if_stack_statusTable::fill(LayerIf* lif) {
  if (LayerIfIndex{IfHigherLayer}.ifId() != 0) {
    set_IfHigherLayerName(lif->lif_nameStr());
    set_IfLowerLayerName(lif->lif_connState() != kDisconnected ? lif->lif_peerName() : " ");
    set_IfAdminStatus(lif->lif_admin() != 0);
    set_IfOperStatus(ifStateToMib(lif->lif_getState()));
    set_IfConnStatus(ifConnStateToMib(lif->lif_connState()));
    return;
  }
  set_IfHigherLayerName(layer_.l_nameStr());
  set_IfLowerLayerName(lif ? lif->lif_nameStr() : " ");
  set_IfAdminStatus(layer_.l_admin() != 0);
  set_IfOperStatus(layerStateToMib(layer_.l_getState()));
  if (lif) set_IfConnStatus(ifConnStateToMib(kConnected));
}

cairn_err if_stack_statusTable::get_imp() {
  LayerIf* lif = nullptr;
  if (!layer_.l_stacked(LayerIfIndex{IfHigherLayer}, LayerIfIndex{IfLowerLayer}, lif)) return CAIRN_NO_ENTRY;
  fill(lif);
  return CAIRN_SUCCESS;
}

cairn_err if_stack_statusTable::next_imp() {
  LayerIfIndex hi{IfHigherLayer}, lo{IfLowerLayer};
  LayerIf* lif = nullptr;
  if (!layer_.l_nextStacked(hi, lo, lif)) return CAIRN_NO_ENTRY;
  set_IfHigherLayer(hi.word);
  set_IfLowerLayer(lo.word);
  fill(lif);
  return CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// if_stack_map

void if_stack_mapTable::fill(const LayerIf& lif) {
  set_interface(lif.lif_ifIndex().word);
  set_layer(layer_.l_ifIndex().word);
  set_layerId(instanceOf(layer_.l_layerId()));
  set_connIf(lif.lif_remIfIndex().word);
}

cairn_err if_stack_mapTable::get_imp() {
  LayerIf* lif = layer_.l_findIf(LayerIfIndex{interface});
  if (!lif || lif->lif_connState() != kConnected) return CAIRN_NO_ENTRY;
  fill(*lif);
  return CAIRN_SUCCESS;
}

cairn_err if_stack_mapTable::next_imp() {
  LayerIfIndex at{interface};
  for (;;) {
    LayerIf* lif = nullptr;
    if (!layer_.l_nextIf(at, lif)) return CAIRN_NO_ENTRY;
    if (lif && lif->lif_connState() == kConnected) {
      fill(*lif);
      return CAIRN_SUCCESS;
    }
    at = lif ? lif->lif_ifIndex() : layer_.l_ifIndex();
  }
}

// ---------------------------------------------------------------------------
// if_stack_dnlinks

cairn_err if_stack_dnlinksTable::get_imp() {
  if (layer != layer_.l_ifIndex().word) return CAIRN_NO_ENTRY;
  std::list<uint32_t> peers;
  for (const LayerIf* lif = layer_.l_nextIfConn({}); lif; lif = layer_.l_nextIfConn(lif->lif_remIfIndex()))
    peers.push_back(lif->lif_remIfIndex().word);
  set_downlinks(peers);
  return CAIRN_SUCCESS;
}

cairn_err if_stack_dnlinksTable::next_imp() {
  if (layer >= layer_.l_ifIndex().word) return CAIRN_NO_ENTRY;
  set_layer(layer_.l_ifIndex().word);
  return get_imp();
}

// ---------------------------------------------------------------------------
// The actions

cairn_err if_stack_connectTable::create_imp() {
  ose::SIGNAL* request = currentRequest_;
  const char* hi = isPresent(HigherIfName_fx) ? HigherIfName.c_str() : nullptr;
  const char* lo = isPresent(LowerIfName_fx) ? LowerIfName.c_str() : nullptr;
  const uint32_t result = layer_.l_stack(hi, lo, false, true, stackConnectDone, request);
  if (result == kStackPending) {
    takeRequest();
    return CAIRN_PENDING_RESPONSE;
  }
  return answerWith(*this, connectAnswer(result));
}

cairn_err if_stack_disconnectTable::create_imp() {
  const char* hi = isPresent(HigherIfName_fx) ? HigherIfName.c_str() : nullptr;
  const char* lo = isPresent(LowerIfName_fx) ? LowerIfName.c_str() : nullptr;
  return answerWith(*this, disconnectAnswer(layer_.l_unstack(hi, lo, true)));
}

}  // namespace strata
