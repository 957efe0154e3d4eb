// Sharing between virtual services: a service group or a real service may
// serve two services only when both are in one virtual-service group, for
// the data path hands servers and persistence across the services of a
// group only. The checks walk the other services in index order; the
// applying forms put services that share into a common group, the group 1
// "default" that the layer creates itself when none exists.

#include <algorithm>
#include <list>

#include "strata/corral/corral.h"
#include "strata/corral/corral_lists.h"
#include "strata/corral/corral_resources.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"
#include "strata/corral/corral_vsg.h"

namespace strata {

namespace {

constexpr uint16_t kDefaultGroup = 1;
constexpr const char* kDefaultGroupName = "default";
// The virtual-service table's message for a non-terminated service in a
// group.
constexpr uint8_t kNonTerminatedInGroup = 30;

bool in_group(const VirtServiceTableStruct& vs) { return vs.groupId <= kMaxVsGroupId; }
// The types that may share across services: the terminated ones and TDLB.
bool may_share(uint32_t type) { return vsIsTerminatedType(type) || type == kAppTdlb; }

}  // namespace

uint16_t Corral::getVirtualServicesGroupID(const VirtServiceTableStruct& vs) {
  uint16_t id = uint16_t(65535 - vs.index);
  if (vsGroups)
    for (const auto& [index, group] : vsGroups->entities.records())
      if (findNameInList(vs.name.c_str(), group->services)) {
        id = index;
        break;
      }
  LOGEVT(7, "Getting VirtualService %s VS Group ID %d", vs.name.c_str(), int(id));
  return id;
}

void Corral::setVirtualServicesGroup(const VsGroupTableStruct& group) {
  if (!virtualServices) return;
  for (const _corralNameList* node = group.services; node; node = node->next) {
    VirtServiceTableStruct* vs = virtualServices->entities.findEntity(node->name.c_str());
    if (!vs) continue;
    LOGEVT(7, "Setting VirtualService %s VS Group to %d", vs->name.c_str(), int(group.index));
    vs->groupId = group.index;
  }
}

bool Corral::checkCommonVsGroup(const VirtServiceTableStruct& a, const VirtServiceTableStruct& b, uint32_t type) {
  const char* refusal = nullptr;
  if (in_group(a) && in_group(b))
    refusal = "both in groups";
  else if ((in_group(a) && a.groupId != kDefaultGroup) || (in_group(b) && b.groupId != kDefaultGroup))
    refusal = "either in groups";
  else if (!may_share(type) || !may_share(b.appServiceType))
    refusal = "invalid apptype";
  if (!refusal) return false;
  LOGEVT(7, "Cannot set vs %s and %s to default group, %s", a.name.c_str(), b.name.c_str(), refusal);
  return true;
}

void Corral::addToCommonVsGroup(VirtServiceTableStruct& a, VirtServiceTableStruct& b) {
  if (!vsGroups || !vsgClient) return;
  if (!in_group(b)) b.groupId = kDefaultGroup;
  const uint16_t id = a.groupId = b.groupId;

  // The members: a first, then the others of the group in index order.
  std::list<cairn::cairn_NamedIndex_t> members{cairn::cairn_NamedIndex_t(a.index, a.name.c_str())};
  for (const auto& [index, vs] : virtualServices->entities.records())
    if (vs != &a && vs->groupId == id) members.emplace_back(vs->index, vs->name.c_str());

  VsGroupTableStruct* group = vsGroups->entities.findEntity(id);
  auto& row = static_cast<VSGroupBaseTable&>(*vsgClient);
  for (unsigned fx = 0; fx < VSGroupBaseTable::kFieldCount; ++fx) row.clearPresent(fx);
  row.set_name(cairn::cairn_NamedIndex_t(id, group ? group->name.c_str() : kDefaultGroupName));
  row.set_virtualServices(members);
  std::list<cairn::cairn_NamedIndex_t> names = members;
  if (!group) {
    LOGEVT(7, "Creating vsGroup %s for vs %s and vs %s", kDefaultGroupName, a.name.c_str(), b.name.c_str());
    group = vsGroups->allocEntity(kDefaultGroupName, id);
    if (!updateNameList(group->services, group->serviceCount, names, nullptr) || !vsGroups->entities.addEntity(group)) {
      loadmod::genevent(&corral_evt_mem_alloc_error, "addToCommonVsGroup", unsigned(__LINE__));
      vsGroups->freeEntity(group);
      return;
    }
    if (cairn::cairn_err rc = row.create()) LOGEVT(7, "vsGroup %s not stored: %d", kDefaultGroupName, int(rc));
  } else {
    LOGEVT(7, "Modifying vsGroup %s for vs %s and vs %s", group->name.c_str(), a.name.c_str(), b.name.c_str());
    if (!updateNameList(group->services, group->serviceCount, names, nullptr)) {
      loadmod::genevent(&corral_evt_mem_alloc_error, "addToCommonVsGroup", unsigned(__LINE__));
      return;
    }
    if (cairn::cairn_err rc = row.modify()) LOGEVT(7, "vsGroup %s not stored: %d", group->name.c_str(), int(rc));
  }

  assignVsGroupEngine(*group);
  // b is carried by the group's engine now: one of its own goes back.
  removeFromServiceEngine(b);
  if (b.engine != group->engine) {
    LOGEVT(7, "Reconfiguring vs %s from slot %d to slot %d", b.name.c_str(), int(b.engine.slot),
           int(group->engine.slot));
    b.engine = group->engine;
    virtualServices->configureEntity(&b);
  }
}

namespace {

// One comparison of the rule: whether `b` may not share with `a`; the
// applying form puts them into a common group instead.
bool share(Corral& corral, VirtServiceTableStruct& a, VirtServiceTableStruct& b, uint32_t type, bool apply) {
  if (apply) {
    corral.addToCommonVsGroup(a, b);
    return false;
  }
  return corral.checkCommonVsGroup(a, b, type);
}

}  // namespace

bool Corral::checkDuplicateSGLayer4(VirtServiceTableStruct& vs, uint32_t type, const std::string& group, bool apply) {
  if (!virtualServices) return false;
  for (const auto& [index, other] : virtualServices->entities.records()) {
    if (other == &vs || !vsUsesServiceGroup(*other, group)) continue;
    // The data path keeps a group either for layer-4 services or for
    // layer-7 ones, whatever their virtual-service groups.
    if (!vsIsLayer4(other->appServiceType)) {
      LOGEVT(7, "Cannot set vs %s and %s to same group, SG %s in L4 and L7 VSs", vs.name.c_str(), other->name.c_str(),
             group.c_str());
      return true;
    }
    if (other->groupId == vs.groupId) continue;
    LOGEVT(7, "Found duplicate SG in VS %s and %s", vs.name.c_str(), other->name.c_str());
    if (share(*this, vs, *other, type, apply)) return true;
  }
  return false;
}

bool Corral::checkDuplicateQP(VirtServiceTableStruct& vs, const ReqPolicyTableStruct& qp, uint32_t type, bool apply) {
  if (!virtualServices) return false;
  for (const auto& [index, other] : virtualServices->entities.records()) {
    if (other == &vs || !vsUsesRequestPolicy(*other, qp.name) || other->groupId == vs.groupId) continue;
    LOGEVT(7, "Found duplicate QP with SG in VS %s and %s", vs.name.c_str(), other->name.c_str());
    if (share(*this, vs, *other, type, apply)) return true;
  }
  return false;
}

ReqPolicyTableStruct* Corral::findNextQPFromVSandSG(const VirtServiceTableStruct& vs, const std::string& group,
                                                    const ReqPolicyTableStruct* after) const {
  ReqPolicyTableStruct* next = nullptr;
  for (const std::string& listed : vs.reqPolicies) {
    ReqPolicyTableStruct* qp = findRequestPolicy(listed);
    if (!qp || qp->serviceGroup != group || (after && qp->index <= after->index)) continue;
    if (!next || qp->index < next->index) next = qp;
  }
  return next;
}

bool Corral::checkDuplicateSGLayer7(VirtServiceTableStruct& vs, const ReqPolicyTableStruct& qp, uint32_t type,
                                    bool apply) {
  if (!virtualServices || !serviceGroups || !serviceGroups->entities.findEntity(qp.serviceGroup.c_str())) return false;
  for (const auto& [index, other] : virtualServices->entities.records()) {
    if (other == &vs || !vsUsesServiceGroup(*other, qp.serviceGroup)) continue;
    if (vsIsLayer4(other->appServiceType)) {
      LOGEVT(7, "Cannot set vs %s and %s to same group, SG %s in L4 and L7 VSs", vs.name.c_str(), other->name.c_str(),
             qp.serviceGroup.c_str());
      return true;
    }
    // A service that reaches the group first through this very policy
    // shares the policy, which its own rule decides.
    if (findNextQPFromVSandSG(*other, qp.serviceGroup, nullptr) == &qp || other->groupId == vs.groupId) continue;
    LOGEVT(7, "Found duplicate SG in VS %s and %s", vs.name.c_str(), other->name.c_str());
    if (share(*this, vs, *other, type, apply)) return true;
  }
  return false;
}

namespace {

// The rule for the real service `name` that `a` uses through `from`.
bool duplicate_rs(Corral& corral, VirtServiceTableStruct& a, const char* name, const ServiceGroupTableStruct* from,
                  uint32_t type, bool apply) {
  for (const auto& [index, b] : corral.virtualServices->entities.records()) {
    ServiceGroupTableStruct* through = nullptr;
    if (b == &a || !corral.vsUsesRealService(*b, name, &through) || through == from || b->groupId == a.groupId)
      continue;
    corral.LOGEVT(7, "Found duplicate RS in VS %s and %s", a.name.c_str(), b->name.c_str());
    if (share(corral, a, *b, type, apply)) return true;
  }
  return false;
}

// The rule for every real service of `list` that exists, as `group` lists
// them for `a`.
bool duplicate_rs_of_list(Corral& corral, const ServiceGroupTableStruct& group, const _corralNameList* list, bool apply,
                          VirtServiceTableStruct& a, uint32_t type) {
  for (const _corralNameList* node = list; node; node = node->next)
    if (corral.realServices && corral.realServices->entities.findEntity(node->name.c_str()) &&
        duplicate_rs(corral, a, node->name.c_str(), &group, type, apply))
      return true;
  return false;
}

}  // namespace

bool Corral::checkDuplicateRS(VirtServiceTableStruct& vs, const std::string& group, uint32_t type, bool apply) {
  const ServiceGroupTableStruct* sg =
      serviceGroups && virtualServices ? serviceGroups->entities.findEntity(group.c_str()) : nullptr;
  if (!sg) return false;
  return duplicate_rs_of_list(*this, *sg, sg->allRs, apply, vs, type);
}

bool Corral::checkDuplicateRS(const ServiceGroupTableStruct& group, const _corralNameList* list, bool apply) {
  if (!virtualServices) return false;
  for (const auto& [index, vs] : virtualServices->entities.records())
    if (vsUsesServiceGroup(*vs, group.name) && duplicate_rs_of_list(*this, group, list, apply, *vs, vs->appServiceType))
      return true;
  return false;
}

bool Corral::checkDuplicateRS(const RealServiceTableStruct& rs, bool apply) {
  if (!virtualServices) return false;
  for (const auto& [index, vs] : virtualServices->entities.records()) {
    ServiceGroupTableStruct* through = nullptr;
    if (vsUsesRealService(*vs, rs.name.c_str(), &through) &&
        duplicate_rs(*this, *vs, rs.name.c_str(), through, vs->appServiceType, apply))
      return true;
  }
  return false;
}

bool Corral::vsEntitiesShared(const VirtServiceTableStruct& vs) const {
  if (!virtualServices) return false;
  const auto listsOneOfItsPolicies = [&](const VirtServiceTableStruct& other) {
    return std::any_of(other.reqPolicies.begin(), other.reqPolicies.end(), [&](const std::string& listed) {
      return std::find(vs.reqPolicies.begin(), vs.reqPolicies.end(), listed) != vs.reqPolicies.end();
    });
  };
  for (const auto& [index, other] : virtualServices->entities.records())
    if (other != &vs && listsOneOfItsPolicies(*other)) return true;
  for (const ServiceGroupTableStruct* group = findNextSGInVS(vs, nullptr); group; group = findNextSGInVS(vs, group))
    for (const auto& [index, other] : virtualServices->entities.records()) {
      if (other == &vs) continue;
      if (vsUsesServiceGroup(*other, group->name)) return true;
      for (const _corralNameList* node = group->allRs; node; node = node->next)
        if (vsUsesRealService(*other, node->name.c_str())) return true;
    }
  return false;
}

cairn::cairn_err Corral::checkVsInVsGroup(uint16_t groupId, uint32_t type) {
  if (!vsGroups || !vsGroups->entities.findEntity(groupId) || vsIsTerminatedType(type)) return cairn::CAIRN_SUCCESS;
  virtualServices->message(kNonTerminatedInGroup);
  loadmod::genevent(&corral_evt_vs_config_failed, "VS of appServiceType L4FULCRUM cannot be in a group");
  virtualServices->flagField(CORRALBaseTable::appServiceType_fx);
  return cairn::CAIRN_INVALID_FIELD;
}

}  // namespace strata
