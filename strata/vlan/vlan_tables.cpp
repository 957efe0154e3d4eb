// The row operations of the VLAN tables.

#include "strata/vlan/vlan_tables.h"

#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/layer/layer_if.h"
#include "strata/vlan/vlan.h"
#include "strata/vlan/vlan_mod.h"

namespace strata {

using cairn::cairn_err;

template <class Codec>
uint32_t VlanTable<Codec>::requestId() const {
  return this->currentRequest_ ? ose::get32(this->currentRequest_, cairn::kRequestId) : 0;
}

template <class Codec>
VlanMod* VlanTable<Codec>::module() const {
  return owner_.l_descr()->ld_type == kVlanMod ? static_cast<VlanMod*>(&owner_) : nullptr;
}

Vlan* vlanNamed(const VlanMod& module, const cairn::cairn_NamedIndex_t& name) { return module.get_vlan(name.name()); }

namespace {

// The member of the row's VLAN on `port`, or none.
VlanDnlink* memberOf(const VlanMod* module, const cairn::cairn_NamedIndex_t& name, uint32_t port) {
  Vlan* vlan = module ? vlanNamed(*module, name) : nullptr;
  return vlan ? vlan->memberOn(LayerIfIndex{port}) : nullptr;
}

// The member walk: after the row's (VLAN, port), in VLAN-name order and
// port order; the row's key becomes the member found.
template <class Table>
VlanDnlink* nextMember(const VlanMod& module, Table& row) {
  Vlan* vlan = vlanNamed(module, row.vlanName);
  uint32_t after = row.port;
  if (!vlan) {
    vlan = module.get_nextVlan(row.vlanName.name());
    after = 0;
  }
  for (; vlan; vlan = module.get_nextVlan(vlan->vlanName().name()), after = 0) {
    if (LayerIf* next = vlan->l_nextIfConn(LayerIfIndex{after})) {
      auto* member = static_cast<VlanDnlink*>(next);
      cairn::cairn_NamedIndex_t key;
      key.setName(vlan->nameText());
      row.set_vlanName(key);
      row.set_port(member->port().word);
      return member;
    }
  }
  return nullptr;
}

}  // namespace

// --- vlanId

cairn_err vlanIdTable::modify_imp() {
  VlanMod* mod = module();
  return mod ? mod->vlan_create(vlanName, uint16_t(vlanId)) : cairn::CAIRN_NO_ENTRY;
}

cairn_err vlanIdTable::remove_imp() {
  VlanMod* mod = module();
  return mod ? mod->vlan_markForRm(vlanName.name()) : cairn::CAIRN_NO_ENTRY;
}

// --- vlanCfg

cairn_err vlanCfgTable::modify_imp() {
  Vlan* vlan = module() ? module()->get_vlan(uint16_t(vlanId)) : nullptr;
  return vlan ? vlan->vlan_setCfg() : cairn::CAIRN_NO_ENTRY;
}

cairn_err vlanCfgTable::remove_imp() {
  return module() && module()->get_vlan(uint16_t(vlanId)) ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY;
}

// --- vlanStatus

cairn_err vlanStatusTable::get_imp() {
  Vlan* vlan = module() ? module()->get_vlan(uint16_t(vlanId)) : nullptr;
  return vlan ? vlan->vlan_getStatus() : cairn::CAIRN_NO_ENTRY;
}

cairn_err vlanStatusTable::next_imp() {
  Vlan* vlan = module() ? module()->get_nextVlan(uint16_t(vlanId)) : nullptr;
  return vlan ? vlan->vlan_getStatus() : cairn::CAIRN_NO_ENTRY;
}

// --- vlanStats

cairn_err vlanStatsTable::get_imp() {
  Vlan* vlan = module() ? vlanNamed(*module(), vlanName) : nullptr;
  return vlan ? vlan->vlan_getStats() : cairn::CAIRN_NO_ENTRY;
}

cairn_err vlanStatsTable::next_imp() {
  Vlan* vlan = module() ? module()->get_nextVlan(vlanName.name()) : nullptr;
  return vlan ? vlan->vlan_getStats() : cairn::CAIRN_NO_ENTRY;
}

// --- vlanStaticAddrs

cairn_err vlanStaticAddrsTable::create_imp() {
  Vlan* vlan = module() ? vlanNamed(*module(), vlanName) : nullptr;
  return vlan ? vlan->vlan_setStMac() : cairn::CAIRN_NO_ENTRY;
}

cairn_err vlanStaticAddrsTable::remove_imp() {
  Vlan* vlan = module() ? vlanNamed(*module(), vlanName) : nullptr;
  return vlan ? vlan->vlan_rmStMac(macAddress.octets) : cairn::CAIRN_NO_ENTRY;
}

// --- vlanAddrs

cairn_err vlanAddrsTable::get_imp() {
  Vlan* vlan = module() ? vlanNamed(*module(), vlanName) : nullptr;
  return vlan ? vlan->vlan_getAddr() : cairn::CAIRN_NO_ENTRY;
}

cairn_err vlanAddrsTable::next_imp() {
  VlanMod* mod = module();
  if (!mod) return cairn::CAIRN_NO_ENTRY;
  // A key without a name names no VLAN either: the walk starts at the first.
  const bool unnamed = vlanName.index == cairn::cairn_NamedIndex_t::kNoIndex || !vlanName.name() || !*vlanName.name();
  Vlan* vlan = unnamed ? mod->get_nextVlan(vlanName.name()) : vlanNamed(*mod, vlanName);
  return vlan ? vlan->vlan_nextAddr(nullptr) : cairn::CAIRN_NO_ENTRY;
}

// --- vlanIfCfg

cairn_err vlanIfCfgTable::modify_imp() {
  VlanDnlink* member = memberOf(module(), vlanName, port);
  return member ? member->vif_setCfg() : cairn::CAIRN_NO_ENTRY;
}

cairn_err vlanIfCfgTable::remove_imp() {
  return memberOf(module(), vlanName, port) ? cairn::CAIRN_RESOURCE_IN_USE : cairn::CAIRN_NO_ENTRY;
}

// --- vlanIfStatus and vlanIfStats

cairn_err vlanIfStatusTable::get_imp() {
  VlanDnlink* member = memberOf(module(), vlanName, port);
  return member ? member->vif_getStatus() : cairn::CAIRN_NO_ENTRY;
}

cairn_err vlanIfStatusTable::next_imp() {
  VlanDnlink* member = module() ? nextMember(*module(), *this) : nullptr;
  return member ? member->vif_getStatus() : cairn::CAIRN_NO_ENTRY;
}

cairn_err vlanIfStatsTable::get_imp() {
  VlanDnlink* member = memberOf(module(), vlanName, port);
  return member ? member->vif_getStats(false, 0) : cairn::CAIRN_NO_ENTRY;
}

cairn_err vlanIfStatsTable::next_imp() {
  VlanDnlink* member = module() ? nextMember(*module(), *this) : nullptr;
  return member ? member->vif_getStats(false, 0) : cairn::CAIRN_NO_ENTRY;
}

// --- vlanIfAdd

namespace {

void vlan_if_cb(LayerIf* lif, uint32_t result, ose::SIGNAL* request) {
  auto* member = static_cast<VlanDnlink*>(lif);
  if (!member) {
    cairn::cairn_free_buf(&request);
    return;
  }
  const cairn_err answer = member->vlan().vlan_if_cb(result, request);
  if (answer == cairn::CAIRN_SUCCESS)
    member->keepAddRequest(request);
  else if (answer == cairn::CAIRN_NO_ENTRY && request)
    cairn::cairn_free_buf(&request);  // a completion no join waits for: nobody is answered
}

bool isLag(uint32_t port) { return LayerIfIndex{port}.layerType() == kLag; }

}  // namespace

cairn_err vlanIfAddTable::create_imp() {
  Vlan* vlan = module() ? vlanNamed(*module(), vlanName) : nullptr;
  if (!vlan) return cairn::CAIRN_NO_ENTRY;
  if (VlanDnlink* member = vlan->memberOn(LayerIfIndex{port})) {
    if (isLag(port)) member->addLagListener();
    return cairn::CAIRN_DUPLICATE_ENTRY;
  }
  const LayerIfIndex lower{port};
  if (lower.layerType() == kEth && (instanceOf(lower.layerId()) & 0xFF) == 0) {
    flagField(port_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  if (glbNumOfIntfs >= kMaxVlanIfs) {
    message(11);
    flagField(port_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  cairn::cairn_Signal_t* request = takeRequest();
  const uint32_t id = request ? ose::get32(request, cairn::kRequestId) : 0;
  // The join is pending from here: a completion may come inside the call.
  vlan->addPendingStack(id);
  LayerIfIndex hi = vlan->l_ifIndex(), lo = lower;
  const uint32_t result = vlan->l_stack(hi, lo, false, true, vlan_if_cb, request);
  if (stackClass(result) == 1) {
    if (isLag(port))
      if (VlanDnlink* member = vlan->memberOn(lower)) member->addLagListener();
    return cairn::CAIRN_PENDING_RESPONSE;
  }
  vlan->dropPendingStack(id);
  giveBack(request);
  flagField(port_fx);
  if (stackClass(result) == 2 && isLag(port)) message(10);
  return cairn::CAIRN_INVALID_FIELD;
}

cairn_err vlanIfAddTable::stackConnectResp(uint32_t result) {
  if (result == 0 || stackClass(result) == 1) return cairn::CAIRN_SUCCESS;
  if (result == kStackNotHere) return cairn::CAIRN_NO_ENTRY;
  uint8_t msg = 0;
  switch (stackReason(result)) {
    case 5: msg = 2; break;
    case 7: msg = 3; break;
    case 9: msg = 4; break;
    case 10: msg = 8; break;
    case 11: msg = 5; break;
    case 12: msg = 6; break;
    case 13: msg = 7; break;
    case 14: message(12); return cairn::CAIRN_INVALID_FIELD;
    default: break;
  }
  if (msg) message(msg);
  flagField(port_fx);
  return cairn::CAIRN_INVALID_FIELD;
}

cairn_err vlanIfAddTable::removeMember(Vlan& vlan, LayerIfIndex port) {
  VlanDnlink* member = vlan.memberOn(port);
  if (!member) return cairn::CAIRN_NO_ENTRY;
  member->vif_rmStMacs();
  LayerIfIndex hi = member->lif_ifIndex(), lo = port;
  const LayerIfIndex own = hi;
  vlan.l_unstack(hi, lo, true, true);
  LayerIfIndex self = vlan.l_ifIndex(), lower = own;
  vlan.l_unstack(self, lower, true, true);
  return cairn::CAIRN_SUCCESS;
}

cairn_err vlanIfAddTable::remove_imp() {
  Vlan* vlan = module() ? vlanNamed(*module(), vlanName) : nullptr;
  return vlan ? removeMember(*vlan, LayerIfIndex{port}) : cairn::CAIRN_NO_ENTRY;
}

// --- vlanAddressFlush

cairn_err vlanAddressFlushTable::create_imp() {
  Vlan* vlan = module() ? vlanNamed(*module(), vlanName) : nullptr;
  return vlan ? vlan->vlan_flushAddrs() : cairn::CAIRN_NO_ENTRY;
}

// --- The vRouter's and the vSwitch's administrative state

cairn_err vlanRealmConfigTable::modify_imp() {
  VlanMod* mod = module();
  if (!mod) return cairn::CAIRN_NO_ENTRY;
  if (realmName.index == mod->l_vRouter() && isPresent(adminState_fx)) mod->setAdminState(adminState);
  return cairn::CAIRN_SUCCESS;
}

cairn_err vlanSubscriberConfigTable::modify_imp() {
  VlanMod* mod = module();
  if (!mod) return cairn::CAIRN_NO_ENTRY;
  if (subscriberName.index == mod->l_vSwitch() && isPresent(adminState_fx)) mod->setAdminState(adminState);
  return cairn::CAIRN_SUCCESS;
}

// --- A LAG member's listener

vlan_ifCfgTable::vlan_ifCfgTable(cairn::em_Lib* agent, VlanDnlink& member)
    : if_cfgBaseTable(agent, cairn::OBSERVER, 0xFF00), member_(member) {}

cairn_err vlan_ifCfgTable::remove_imp() {
  const LayerIfIndex removed{ifIndex};
  const LayerIfIndex lag = member_.port();
  if (removed.layerType() != kLag || instanceOf(removed.layerId()) != instanceOf(lag.layerId()) ||
      dirOf(removed.ifId()) != 0)
    return cairn::CAIRN_NO_ENTRY;
  Vlan& vlan = member_.vlan();
  vlanIfAddTable& ifAdd = *vlan.module().ifAddTable();
  ifAdd.clearKeys();
  ifAdd.clearValues();
  ifAdd.set_vlanName(vlan.vlanName());
  ifAdd.set_port(lag.word);
  ifAdd.remove();
  deregisterRows();
  // The member and this listener go with the removal.
  ifAdd.removeMember(vlan, lag);
  return cairn::CAIRN_SUCCESS;
}

template class VlanTable<vlanIdBaseTable>;
template class VlanTable<vlanCfgBaseTable>;
template class VlanTable<vlanStatusBaseTable>;
template class VlanTable<vlanStatsBaseTable>;
template class VlanTable<vlanStaticAddrsBaseTable>;
template class VlanTable<vlanAddrsBaseTable>;
template class VlanTable<vlanIfCfgBaseTable>;
template class VlanTable<vlanIfStatusBaseTable>;
template class VlanTable<vlanIfStatsBaseTable>;
template class VlanTable<vlanIfAddBaseTable>;
template class VlanTable<vlanAddressFlushBaseTable>;
template class VlanTable<roster::realmConfigBaseTable>;
template class VlanTable<roster::subscriberConfigBaseTable>;

}  // namespace strata
