// The owners of the access-list tables.

#include "strata/vipr/vipr_acl_tables.h"

#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_acl.h"

namespace strata {
namespace {

using cairn::cairn_err;

// The interface over the lower layer `lower`, or none.
ViprDnlink* interfaceOver(Vipr& layer, uint32_t lower) {
  return static_cast<ViprDnlink*>(layer.l_findIfConn(LayerIfIndex{lower}));
}

// The list named by a named-index field, or none.
Acl* listNamed(AclTblImpl& lists, const cairn::cairn_NamedIndex_t& name) {
  return name.name() ? lists.getAcl(name.name()) : nullptr;
}

}  // namespace

template <class Codec>
AclTable<Codec>::AclTable(Vipr& layer, cairn::em_RegType_t type, uint32_t subRealm)
    : Codec(layer.l_agent(), type, subRealm), layer_(layer) {}

template <class Codec>
bool AclTable<Codec>::replayed() const {
  return this->currentRequest_ && (ose::get16(this->currentRequest_, cairn::kFlags) & cairn::CAIRN_FLAG_REPLAYED);
}

template <class Codec>
ose::SIGSELECT AclTable<Codec>::operation() const {
  return this->currentRequest_ ? ose::get32(this->currentRequest_, cairn::kSigNo) : 0;
}

template <class Codec>
AclTblImpl* AclTable<Codec>::lists() const {
  if (layer_.l_ifIndex().layerType() != kIp) return nullptr;
  return dynamic_cast<AclTblImpl*>(&layer_.aclTbl());
}

// ---------------------------------------------------------------------------
// Rules

cairn_err ip_acl_rule_cfgTable::create_imp() {
  AclTblImpl* t = lists();
  if (!t) return cairn::CAIRN_NO_ENTRY;
  const char* name = IpAclName.name();
  if (!name || !*name) {
    flagField(IpAclName_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  Acl* acl = t->getAcl(name);
  const bool created = !acl;
  if (created) {
    if (t->addAcl(name, nullptr, true) != 0 || !(acl = t->getAcl(name))) return cairn::CAIRN_NO_ENTRY;
    acl->nameIndex = IpAclName.index;
  }
  const std::string list = name;
  const uint32_t result = acl->addRule(*this);
  if (created) {
    if (result == cairn::CAIRN_SUCCESS || result == Acl::kPending)
      acl->save();
    else
      t->delAcl(list.c_str());
  }
  return cairn_err(result);
}

cairn_err ip_acl_rule_cfgTable::modify_imp() {
  AclTblImpl* t = lists();
  Acl* acl = t ? listNamed(*t, IpAclName) : nullptr;
  return acl ? cairn_err(acl->setRule(*this)) : cairn::CAIRN_NO_ENTRY;
}

cairn_err ip_acl_rule_cfgTable::remove_imp() {
  AclTblImpl* t = lists();
  Acl* acl = t ? listNamed(*t, IpAclName) : nullptr;
  return acl ? cairn_err(acl->delRule(*this)) : cairn::CAIRN_NO_ENTRY;
}

cairn_err ip_acl_rule_statusTable::get_imp() {
  AclTblImpl* t = lists();
  Acl* acl = t ? listNamed(*t, IpAclName) : nullptr;
  AclRule* rule = acl && IpAclRuleIndex < AclRule::kImplicitIndex ? acl->getRule(IpAclRuleIndex) : nullptr;
  return rule ? rule->getStatus(*this) : cairn::CAIRN_NO_ENTRY;
}

// The next configured rule after the key's in its list, then the first
// rules of the lists after it in name order.
cairn_err ip_acl_rule_statusTable::next_imp() {
  AclTblImpl* t = lists();
  if (!t) return cairn::CAIRN_NO_ENTRY;
  const char* name = IpAclName.name() ? IpAclName.name() : "";
  Acl* acl = t->getAcl(name);
  AclRule* rule = acl ? acl->nextRule(IpAclRuleIndex) : nullptr;
  for (Acl* list = t->nextAcl(name); !rule && list; list = t->nextAcl(list->name())) rule = list->nextRule(0);
  return rule ? rule->getStatus(*this) : cairn::CAIRN_NO_ENTRY;
}

// ---------------------------------------------------------------------------
// Lists

cairn_err ip_acl_cfgTable::create_imp() {
  AclTblImpl* t = lists();
  return t ? t->addAcl(*this) : cairn::CAIRN_NO_ENTRY;
}

cairn_err ip_acl_cfgTable::modify_imp() {
  AclTblImpl* t = lists();
  return t ? t->setAcl(*this) : cairn::CAIRN_NO_ENTRY;
}

cairn_err ip_acl_cfgTable::remove_imp() {
  AclTblImpl* t = lists();
  return t ? t->delAcl(*this) : cairn::CAIRN_NO_ENTRY;
}

cairn_err ip_acl_statusTable::get_imp() {
  AclTblImpl* t = lists();
  Acl* acl = t ? listNamed(*t, IpAclName) : nullptr;
  return acl ? acl->getStatus(*this) : cairn::CAIRN_NO_ENTRY;
}

cairn_err ip_acl_statusTable::next_imp() {
  AclTblImpl* t = lists();
  Acl* acl = t ? t->nextAcl(IpAclName.name() ? IpAclName.name() : "") : nullptr;
  if (!acl) return cairn::CAIRN_NO_ENTRY;
  if (!acl->nameValue(IpAclName)) return cairn::CAIRN_RESOURCE_LIMIT;
  setPresent(IpAclName_fx);
  return acl->getStatus(*this);
}

// ---------------------------------------------------------------------------
// Bindings

cairn_err ip_if_acl_cfgTable::create_imp() {
  if (!lists()) return cairn::CAIRN_NO_ENTRY;
  ViprDnlink* intf = interfaceOver(layer_, IpInterface);
  if (!intf) {
    message(AclBindingMsg::ERR_ACL_NO_IF);
    return cairn::CAIRN_NO_ENTRY;
  }
  return cairn_err(intf->vdl_setIfAcl(*this, true));
}

cairn_err ip_if_acl_cfgTable::modify_imp() {
  ViprDnlink* intf = lists() ? interfaceOver(layer_, IpInterface) : nullptr;
  return intf ? cairn_err(intf->vdl_setIfAcl(*this, false)) : cairn::CAIRN_NO_ENTRY;
}

cairn_err ip_if_acl_cfgTable::remove_imp() {
  ViprDnlink* intf = lists() ? interfaceOver(layer_, IpInterface) : nullptr;
  return intf ? cairn_err(intf->vdl_rmIfAcl(*this)) : cairn::CAIRN_NO_ENTRY;
}

cairn_err ip_if_acl_statusTable::get_imp() {
  ViprDnlink* intf = lists() ? interfaceOver(layer_, IpInterface) : nullptr;
  Acl* acl = intf ? intf->vdl_aclSlot(IpIfAclDir == 1) : nullptr;
  return acl ? acl->getIfAclStatus(*intf, *this) : cairn::CAIRN_NO_ENTRY;
}

// By interface in ascending lower-layer ifIndex, the inbound list before
// the outbound one.
cairn_err ip_if_acl_statusTable::next_imp() {
  if (!lists()) return cairn::CAIRN_NO_ENTRY;
  LayerIfIndex start{IpInterface};
  if (start.layerType() == kIp) {
    if (ViprDnlink* named = interfaceOver(layer_, IpInterface)) start = named->lif_remIfIndex();
  }
  uint32_t after = isPresent(IpIfAclDir_fx) ? IpIfAclDir : 0;
  auto* intf = static_cast<ViprDnlink*>(layer_.l_findIfConn(start));
  if (!intf) {
    intf = static_cast<ViprDnlink*>(layer_.l_nextIfConn(start));
    after = 0;
  }
  for (; intf; intf = static_cast<ViprDnlink*>(layer_.l_nextIfConn(intf->lif_remIfIndex())), after = 0) {
    for (uint32_t dir : {1u, 2u}) {
      Acl* acl = dir > after ? intf->vdl_aclSlot(dir == 1) : nullptr;
      if (!acl) continue;
      set_IpInterface(intf->vdl_rowKey());
      set_IpIfAclDir(dir);
      return acl->getIfAclStatus(*intf, *this);
    }
  }
  return cairn::CAIRN_NO_ENTRY;
}

cairn_err ip_if_acl_rule_statusTable::get_imp() {
  ViprDnlink* intf = lists() ? interfaceOver(layer_, IpInterface) : nullptr;
  Acl* acl = intf ? intf->vdl_aclSlot(IpIfAclDir == 1) : nullptr;
  return acl ? acl->getIfAclRuleStatus(*intf, *this) : cairn::CAIRN_NO_ENTRY;
}

// By interface, its inbound list's rules before its outbound list's.
cairn_err ip_if_acl_rule_statusTable::next_imp() {
  if (!lists()) return cairn::CAIRN_NO_ENTRY;
  auto* intf = interfaceOver(layer_, IpInterface);
  uint32_t dir = isPresent(IpIfAclDir_fx) ? IpIfAclDir : 0;
  uint32_t after = isPresent(IpIfAclRuleIndex_fx) ? IpIfAclRuleIndex : 0;
  if (!intf) {
    intf = static_cast<ViprDnlink*>(layer_.l_nextIfConn(LayerIfIndex{IpInterface}));
    dir = after = 0;
  }
  for (; intf; intf = static_cast<ViprDnlink*>(layer_.l_nextIfConn(intf->lif_remIfIndex())), dir = after = 0) {
    for (uint32_t d : {1u, 2u}) {
      if (d < dir) continue;
      Acl* acl = intf->vdl_aclSlot(d == 1);
      AclRule* rule = acl ? acl->nextRule(d == dir ? after : 0) : nullptr;
      if (!rule) continue;
      set_IpInterface(intf->vdl_rowKey());
      set_IpIfAclDir(d);
      set_IpIfAclRuleIndex(rule->index);
      return acl->getIfAclRuleStatus(*intf, *this);
    }
  }
  return cairn::CAIRN_NO_ENTRY;
}

// ---------------------------------------------------------------------------

template class AclTable<ip_acl_rule_cfgBaseTable>;
template class AclTable<ip_acl_rule_statusBaseTable>;
template class AclTable<ip_acl_cfgBaseTable>;
template class AclTable<ip_acl_statusBaseTable>;
template class AclTable<ip_if_acl_cfgBaseTable>;
template class AclTable<ip_if_acl_statusBaseTable>;
template class AclTable<ip_if_acl_rule_statusBaseTable>;

std::unique_ptr<cairn::em_Table> makeAclTable(Vipr& layer, ShareTable which, cairn::em_RegType_t type,
                                              uint32_t subRealm) {
  switch (which) {
    case ShareTable::ip_acl_cfg: return std::make_unique<ip_acl_cfgTable>(layer, type, subRealm);
    case ShareTable::ip_acl_status: return std::make_unique<ip_acl_statusTable>(layer, type, subRealm);
    case ShareTable::ip_acl_rule_cfg: return std::make_unique<ip_acl_rule_cfgTable>(layer, type, subRealm);
    case ShareTable::ip_acl_rule_status: return std::make_unique<ip_acl_rule_statusTable>(layer, type, subRealm);
    case ShareTable::ip_if_acl_cfg: return std::make_unique<ip_if_acl_cfgTable>(layer, type, subRealm);
    case ShareTable::ip_if_acl_status: return std::make_unique<ip_if_acl_statusTable>(layer, type, subRealm);
    case ShareTable::ip_if_acl_rule_status: return std::make_unique<ip_if_acl_rule_statusTable>(layer, type, subRealm);
    default: return nullptr;
  }
}

}  // namespace strata
