// The request- and response-policy tables: their records, the checks of a
// request policy against the services that list it (sharing across
// virtual-service groups, the group's selection method, the persistence
// method and its companions, first-object switching for RTSPLB), the
// groups a policy leaves, and the two status tables.

#include "strata/corral/corral_policies.h"

#include <algorithm>

#include "duza/osmapi/osmapi.h"
#include "strata/corral/corral_objrules.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"

namespace strata {

namespace {

// The schema's messages of the request-policy table.
constexpr uint8_t kLbMustBeWeightedHash = 1, kLbCannotBeWeightedHash = 2, kDuplicateServiceGroup = 3,
                  kConfirmDelete = 4, kDuplicateQpWithSg = 5, kDuplicateRealService = 6, kDuplicateCookiePath = 8,
                  kFieldPrefixRequired = 9, kCookiePersistRequired = 10, kInvalidRsWeight = 11,
                  kCantDisableForRtsp = 12, kInvalidAppServiceType = 13, kFirstObjectSwitchingEnabled = 14;

constexpr uint32_t kAppRtsplb = 11;

// Every service of the vSwitch in index order.
template <class Fn>
void for_each_service(const Corral& corral, Fn&& fn) {
  for (VirtServiceTableStruct* vs = corral.findNextVirtService(0); vs; vs = corral.findNextVirtService(vs->index))
    fn(*vs);
}

const char* text_of(const cairn::cairn_NamedIndex_t& value) { return value.name() ? value.name() : ""; }

}  // namespace

// ---------------------------------------------------------------------------
// The queries over policies and the services that list them

bool Corral::vsUsesRequestPolicy(const VirtServiceTableStruct& vs, const std::string& policy) const {
  for (const std::string& listed : vs.reqPolicies)
    if (listed == policy) return true;
  return false;
}

ReqPolicyTableStruct* Corral::findRequestPolicy(const std::string& name) const {
  return requestPolicies ? requestPolicies->entities.findEntity(name.c_str()) : nullptr;
}

bool Corral::vsUsesRespPolicy(const VirtServiceTableStruct& vs, const std::string& policy) const {
  if (vsIsLayer4(vs.appServiceType) || !serviceGroups) return false;
  for (const std::string& listed : vs.reqPolicies) {
    const ReqPolicyTableStruct* qp = findRequestPolicy(listed);
    const ServiceGroupTableStruct* group = qp ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr;
    if (group && findNameInList(policy.c_str(), group->ppList)) return true;
  }
  return false;
}

bool Corral::qpInMultipleActiveVs(const VirtServiceTableStruct& vs, const ReqPolicyTableStruct& qp) const {
  bool found = false;
  for_each_service(*this, [&](const VirtServiceTableStruct& other) {
    found |= &other != &vs && (other.flags & kEntityActive) && vsUsesRequestPolicy(other, qp.name);
  });
  return found;
}

bool Corral::sgInAnotherQpInVs(const VirtServiceTableStruct& vs, const ReqPolicyTableStruct& qp,
                               const std::string& group) {
  if (vsIsLayer4(vs.appServiceType) || !(vs.flags & kEntityActive)) return false;
  for (const std::string& listed : vs.reqPolicies) {
    const ReqPolicyTableStruct* other = findRequestPolicy(listed);
    if (other && other != &qp && other->serviceGroup == group && qpConfigComplete(vs, *other)) return true;
  }
  return false;
}

bool Corral::ppConfigComplete(const RespPolicyTableStruct& pp) {
  if (pp.flags & kEntityDisableRequested) return false;
  if (pp.objectRule.empty() || !objectRuleExists(pp.objectRule)) {
    LOGEVT(7, "ResponsePolicy %s missing objectRule", pp.name.c_str());
    return false;
  }
  if (pp.action == kPpSorry && (pp.sorryData.empty() || !sorryDataExists(pp.sorryData))) {
    LOGEVT(7, "ResponsePolicy %s missing sorryData", pp.name.c_str());
    return false;
  }
  if (pp.compileState & kCompileRejected) {
    LOGEVT(7, "ResponsePolicy %s has babel compilation error", pp.name.c_str());
    return false;
  }
  return true;
}

bool Corral::ppInMultipleActiveVs(const VirtServiceTableStruct& vs, const RespPolicyTableStruct& pp) const {
  bool found = false;
  for_each_service(*this, [&](const VirtServiceTableStruct& other) {
    found |= &other != &vs && (other.flags & kEntityActive) && vsUsesRespPolicy(other, pp.name);
  });
  return found;
}

bool Corral::ppInMultipleActiveSg(const ServiceGroupTableStruct& group, const RespPolicyTableStruct& pp) const {
  if (!serviceGroups) return false;
  for (const auto& [index, other] : serviceGroups->entities.records())
    if (other != &group && (other->flags & kEntityActive) && findNameInList(pp.name.c_str(), other->ppList))
      return true;
  return false;
}

bool Corral::ppInActiveSg(const RespPolicyTableStruct& pp) const {
  if (!serviceGroups) return false;
  for (const auto& [index, group] : serviceGroups->entities.records())
    if ((group->flags & kEntityActive) && findNameInList(pp.name.c_str(), group->ppList)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The usable policies and the compiler's lists

namespace {

// A real service of the group with a dynamic weight (0).
bool has_dynamic_weight(const Corral& corral, const ServiceGroupTableStruct& group) {
  for (const _corralNameList* node = group.allRs; node && corral.realServices; node = node->next) {
    const RealServiceTableStruct* rs = corral.realServices->entities.findEntity(node->name.c_str());
    if (rs && rs->weight == 0) return true;
  }
  return false;
}

}  // namespace

bool Corral::qpPersistTypeValid(const ReqPolicyTableStruct& qp, const ServiceGroupTableStruct* group) {
  switch (qp.persistType) {
    case kPersistFieldHash:
    case kPersistFieldMatchName: return !qp.fieldPrefix.empty();
    case kPersistSrcAddress: return !group || !has_dynamic_weight(*this, *group);
    case kPersistSwitchCookie: {
      const CookiePersistenceTableStruct* profile = cookieProfiles && !qp.cookiePersist.empty()
                                                        ? cookieProfiles->entities.findEntity(qp.cookiePersist.c_str())
                                                        : nullptr;
      return profile && !(profile->flags & kEntityDeleting);
    }
    default: return true;
  }
}

bool Corral::qpConfigComplete(const VirtServiceTableStruct&, const ReqPolicyTableStruct& qp) {
  if ((qp.flags & kEntityDisableRequested) || !objectRuleExists(qp.objectRule)) return false;
  const ServiceGroupTableStruct* group =
      serviceGroups ? serviceGroups->entities.findEntity(qp.serviceGroup.c_str()) : nullptr;
  if (!qpPersistTypeValid(qp, group)) return false;
  if (qp.compileState & kCompileRejected) {
    LOGEVT(7, "RequestPolicy %s has babel compilation error", qp.name.c_str());
    return false;
  }
  if (qp.action == kQpSorry) return sorryDataExists(qp.sorryData);
  if (qp.action != kQpForward) return false;
  return group && (group->flags & kEntityEnabled) && !(group->flags & kEntityDisableRequested) &&
         countRSinList(group, true) >= 1 && shcProfileIsValid(group->healthName.c_str()) &&
         !(group->faultBits & kFaultCompile);
}

void Corral::sortPpListByPrecedence(ServiceGroupTableStruct& group) {
  freeSortedList(group.sortedPp);
  group.sortedPp = nullptr;
  for (const _corralNameList* node = group.ppList; node && responsePolicies; node = node->next) {
    RespPolicyTableStruct* pp = responsePolicies->entities.findEntity(node->name.c_str());
    if (!pp || !ppConfigComplete(*pp)) continue;
    LOGEVT(7, "Including PP %s in compiler policy", pp->name.c_str());
    addToSortedList(group.sortedPp, pp, pp->precedence);
  }
}

void Corral::sortQPListByPrecedence(VirtServiceTableStruct& vs) {
  vs.sortedQp.clear();
  for (const std::string& listed : vs.reqPolicies) {
    const ReqPolicyTableStruct* qp = findRequestPolicy(listed);
    if (!qp || !qpConfigComplete(vs, *qp)) continue;
    LOGEVT(7, "Including QP %s in compiler policy", qp->name.c_str());
    vs.sortedQp.push_back(qp);
    if (ServiceGroupTableStruct* group =
            serviceGroups ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr)
      sortPpListByPrecedence(*group);
  }
  std::stable_sort(
      vs.sortedQp.begin(), vs.sortedQp.end(),
      [](const ReqPolicyTableStruct* a, const ReqPolicyTableStruct* b) { return a->precedence < b->precedence; });
}

// ---------------------------------------------------------------------------
// The sharing checks that start from a request policy

bool Corral::checkDuplicateQP(const ReqPolicyTableStruct& qp, bool apply) {
  bool refused = false;
  for_each_service(*this, [&](VirtServiceTableStruct& a) {
    if (refused || !vsUsesRequestPolicy(a, qp.name)) return;
    for_each_service(*this, [&](VirtServiceTableStruct& b) {
      if (refused || &b == &a || !vsUsesRequestPolicy(b, qp.name) || b.groupId == a.groupId) return;
      LOGEVT(7, "Found duplicate QP with SG in VS %s and %s", a.name.c_str(), b.name.c_str());
      if (apply)
        addToCommonVsGroup(a, b);
      else
        refused = checkCommonVsGroup(a, b, a.appServiceType);
    });
  });
  return refused;
}

bool Corral::checkDuplicateSG(const ReqPolicyTableStruct& qp, const std::string& group, bool apply) {
  bool refused = false;
  for_each_service(*this, [&](VirtServiceTableStruct& a) {
    if (refused || !vsUsesRequestPolicy(a, qp.name)) return;
    for_each_service(*this, [&](VirtServiceTableStruct& b) {
      if (refused || &b == &a || b.groupId == a.groupId) return;
      if (!vsUsesServiceGroup(b, group) && !(vsUsesRequestPolicy(b, qp.name) && qp.serviceGroup == group)) return;
      LOGEVT(7, "Found duplicate SG in VS %s and %s", a.name.c_str(), b.name.c_str());
      if (apply) {
        addToCommonVsGroup(a, b);
      } else if (vsIsLayer4(b.appServiceType) && b.serviceGroup == group) {
        LOGEVT(7, "Cannot set vs %s and %s to default group, SG %s in L4 and L7 VSs", a.name.c_str(), b.name.c_str(),
               group.c_str());
        refused = true;
      } else {
        refused = checkCommonVsGroup(a, b, a.appServiceType);
      }
    });
  });
  return refused;
}

bool Corral::checkDuplicateRS(const ReqPolicyTableStruct& qp, const std::string& group, bool apply) {
  bool refused = false;
  for_each_service(*this, [&](VirtServiceTableStruct& a) {
    if (!refused && vsUsesRequestPolicy(a, qp.name)) refused = checkDuplicateRS(a, group, a.appServiceType, apply);
  });
  return refused;
}

bool Corral::checkFirstObjectSwitching(ReqPolicyTableStruct& qp, bool enabled, bool apply) {
  if (enabled || !requestPolicies) return false;
  bool refused = false;
  for_each_service(*this, [&](const VirtServiceTableStruct& vs) {
    if (refused || vs.appServiceType != kAppRtsplb || !vsUsesRequestPolicy(vs, qp.name)) return;
    if (!apply) {
      requestPolicies->message(kCantDisableForRtsp);
      refused = true;
      return;
    }
    requestPolicies->enableFirstObjectSwitching(qp, vs);
    qp.pendingMsg = kFirstObjectSwitchingEnabled;
  });
  return refused;
}

// ---------------------------------------------------------------------------
// The request-policy table

RequestPolicyTableTable::RequestPolicyTableTable(Corral& corral)
    : RequestPolicyTableBaseTable(corral.l_agent()), entities(&corral, this, kKindRequestPolicy), corral_(corral) {
  corral_.requestPolicies = this;
}

RequestPolicyTableTable::~RequestPolicyTableTable() { corral_.requestPolicies = nullptr; }

ReqPolicyTableStruct* RequestPolicyTableTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new ReqPolicyTableStruct;
  record->index = index;
  record->name = text;
  return record;
}

cairn::cairn_err RequestPolicyTableTable::refuse(cairn::cairn_err result, unsigned field, const char* text,
                                                 uint8_t answerMessage) {
  if (text) loadmod::genevent(&corral_evt_reqp_config_failed, text);
  if (answerMessage) message(answerMessage);
  if (field < kFieldCount) flagField(field);
  return result;
}

cairn::cairn_err RequestPolicyTableTable::checkConfirmation(ReqPolicyTableStruct* record, bool removing) {
  if (!removing) return cairn::CAIRN_SUCCESS;
  const ServiceGroupTableStruct* group =
      corral_.serviceGroups ? corral_.serviceGroups->entities.findEntity(record->serviceGroup.c_str()) : nullptr;
  // A forwarding policy without a usable group carries no traffic to lose.
  if (record->action == kQpForward && (!group || !(group->flags & kEntityActive))) return cairn::CAIRN_SUCCESS;
  if (confirm(kConfirmDelete)) return cairn::CAIRN_SUCCESS;
  corral_.LOGEVT(7, "expecting confirm");
  return cairn::CAIRN_CONFIRM_NEEDED;
}

cairn::cairn_err RequestPolicyTableTable::checkLoadBalanceType(const ReqPolicyTableStruct* record,
                                                               const std::string& groupName) {
  const ServiceGroupTableStruct* group =
      corral_.serviceGroups ? corral_.serviceGroups->entities.findEntity(groupName.c_str()) : nullptr;
  if (!group) return cairn::CAIRN_SUCCESS;
  const VirtServiceTableStruct* first = nullptr;
  for_each_service(corral_, [&](const VirtServiceTableStruct& vs) {
    if (!first && corral_.vsUsesRequestPolicy(vs, record->name)) first = &vs;
  });
  if (!first) return cairn::CAIRN_SUCCESS;
  const bool weighted = group->lbType == kLbWeightedHash;
  if (!vsIsTerminatedType(first->appServiceType) && !weighted)
    return refuse(cairn::CAIRN_CMD_FAILED, kFieldCount, "lbType must be weighted Hash", kLbMustBeWeightedHash);
  if (vsIsTerminatedType(first->appServiceType) && weighted)
    return refuse(cairn::CAIRN_CMD_FAILED, kFieldCount, "lbType cannot be weighted Hash", kLbCannotBeWeightedHash);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err RequestPolicyTableTable::checkServiceGroup(ReqPolicyTableStruct* record) {
  if (corral_.checkDuplicateQP(*record, false))
    return refuse(cairn::CAIRN_INVALID_FIELD, serviceGroupName_fx, "QP contains SG and is in another VirtualService",
                  kDuplicateQpWithSg);
  if (!isPresent(serviceGroupName_fx)) return cairn::CAIRN_SUCCESS;
  const std::string group = text_of(serviceGroupName);
  if (corral_.checkDuplicateSG(*record, group, false))
    return refuse(cairn::CAIRN_INVALID_FIELD, serviceGroupName_fx, "SG defined in another QP in another VS",
                  kDuplicateServiceGroup);
  if (corral_.checkDuplicateRS(*record, group, false))
    return refuse(cairn::CAIRN_INVALID_FIELD, serviceGroupName_fx, "RS in SG defined in another VS",
                  kDuplicateRealService);
  return checkLoadBalanceType(record, group);
}

const char* RequestPolicyTableTable::persistTypeMismatch(const ReqPolicyTableStruct* record, uint8_t type) {
  const char* mismatch = nullptr;
  for_each_service(corral_, [&](const VirtServiceTableStruct& vs) {
    if (mismatch || !corral_.vsUsesRequestPolicy(vs, record->name)) return;
    if (!vsIsTerminatedType(vs.appServiceType))
      mismatch = "persistType can't be used with nonTerminated services";
    else if (vsIsLayer4(vs.appServiceType) && type != kPersistSrcAddress)
      mismatch = "persistType can't be used for L4FULCRUM";
  });
  return mismatch;
}

cairn::cairn_err RequestPolicyTableTable::checkCfgPersistType(const ReqPolicyTableStruct* record) {
  const uint8_t type = isPresent(persistType_fx) ? uint8_t(persistType) : record->persistType;
  const std::string group = isPresent(serviceGroupName_fx) ? text_of(serviceGroupName) : record->serviceGroup;
  const std::string cookie = isPresent(cookiePersist_fx) ? text_of(cookiePersist) : record->cookiePersist;
  const std::string prefix = isPresent(fieldPrefix_fx) ? fieldPrefix : record->fieldPrefix;
  if (type == kPersistNone) return cairn::CAIRN_SUCCESS;
  if ((type == kPersistFieldHash || type == kPersistFieldMatchName) && prefix.empty())
    return refuse(cairn::CAIRN_CMD_FAILED, kFieldCount, "Field Prefix required", kFieldPrefixRequired);
  const ServiceGroupTableStruct* sg =
      corral_.serviceGroups ? corral_.serviceGroups->entities.findEntity(group.c_str()) : nullptr;
  // Source-address persistence over a group needs every real service's
  // weight fixed; nothing else is asked of it.
  if (type == kPersistSrcAddress && sg)
    return has_dynamic_weight(corral_, *sg)
               ? refuse(cairn::CAIRN_CMD_FAILED, kFieldCount, "RS weight is dynamic for persistType of srcAddress",
                        kInvalidRsWeight)
               : cairn::CAIRN_SUCCESS;
  if (type == kPersistSwitchCookie && cookie.empty())
    return refuse(cairn::CAIRN_CMD_FAILED, kFieldCount, "CookiePersistence required", kCookiePersistRequired);
  if (const char* mismatch = persistTypeMismatch(record, type))
    return refuse(cairn::CAIRN_CMD_FAILED, kFieldCount, mismatch, kInvalidAppServiceType);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err RequestPolicyTableTable::checkEntity(ReqPolicyTableStruct* record, bool) {
  if (cairn::cairn_err rc = checkServiceGroup(record)) return rc;
  if (isPresent(cookiePersist_fx) && corral_.cookieProfiles &&
      corral_.cookieProfiles->entities.findEntity(text_of(cookiePersist)) &&
      corral_.checkDupCookieQPChanged(*record, text_of(cookiePersist)))
    return refuse(cairn::CAIRN_INVALID_FIELD, cookiePersist_fx, "cookie path and name is in another QP",
                  kDuplicateCookiePath);
  if (isPresent(fieldPrefix_fx) && fieldPrefix.size() > kMaxFieldPrefix)
    return refuse(cairn::CAIRN_INVALID_FIELD, fieldPrefix_fx, "fieldPrefix too long");
  const bool companions = isPresent(serviceGroupName_fx) || !record->serviceGroup.empty() ||
                          isPresent(cookiePersist_fx) || !record->cookiePersist.empty() || isPresent(fieldPrefix_fx) ||
                          !record->fieldPrefix.empty();
  if (companions || isPresent(persistType_fx))
    if (cairn::cairn_err rc = checkCfgPersistType(record)) return rc;
  if (isPresent(firstObjectSwitching_fx) && corral_.checkFirstObjectSwitching(*record, firstObjectSwitching, false))
    return cairn::CAIRN_CMD_FAILED;
  return cairn::CAIRN_SUCCESS;
}

void RequestPolicyTableTable::enableFirstObjectSwitching(ReqPolicyTableStruct& record,
                                                         const VirtServiceTableStruct& vs) {
  record.firstObjectSwitching = 1;
  if (entities.findEntity(record.index) != &record) {
    // Being created: the row the broker stores is the answer to this
    // request, which says so.
    set_firstObjectSwitching(true);
  } else if (corral_.qpClient) {
    auto& row = static_cast<RequestPolicyTableBaseTable&>(*corral_.qpClient);
    for (unsigned fx = 0; fx < kFieldCount; ++fx) row.clearPresent(fx);
    row.set_name(cairn::cairn_NamedIndex_t(record.index, record.name.c_str()));
    row.set_firstObjectSwitching(true);
    // The record holds the setting whatever the store answers; the next
    // replay brings the store's row in line again.
    if (cairn::cairn_err rc = row.modify())
      corral_.LOGEVT(7, "RequestPolicy %s firstObjectSwitching not stored: %d", record.name.c_str(), int(rc));
  }
  loadmod::genevent(&corral_evt_firstObj_changed, vs.name.c_str());
}

void RequestPolicyTableTable::updateServiceGroup(ReqPolicyTableStruct* record, const std::string& newGroup) {
  SG_TableTable* groups = corral_.serviceGroups;
  if (!groups || newGroup == record->serviceGroup) return;
  const VirtServiceTableStruct* first = nullptr;
  for_each_service(corral_, [&](const VirtServiceTableStruct& vs) {
    if (!first && corral_.vsUsesRequestPolicy(vs, record->name)) first = &vs;
  });
  ServiceGroupTableStruct* old = groups->entities.findEntity(record->serviceGroup.c_str());
  if (first && old && (old->flags & kEntityActive) && !corral_.sgInMultipleVs(*first, *old) &&
      !corral_.sgInAnotherQpInVs(*first, *record, old->name)) {
    old->flags |= kEntityDisableRequested;
    old->disablingVs = first->index;
  }
  if (ServiceGroupTableStruct* now = groups->entities.findEntity(newGroup.c_str()))
    now->flags &= ~kEntityDisableRequested;
}

cairn::cairn_err RequestPolicyTableTable::updateEntity(ReqPolicyTableStruct* record, bool* changed) {
  // The sharing services go into one virtual-service group before anything
  // else changes.
  corral_.checkDuplicateQP(*record, true);
  if (!record->serviceGroup.empty()) {
    corral_.checkDuplicateSG(*record, record->serviceGroup, true);
    corral_.checkDuplicateRS(*record, record->serviceGroup, true);
  }
  bool differs = false;
  if (isPresent(action_fx)) differs |= updateField(record->action, action);
  if (isPresent(precedence_fx)) differs |= updateField(record->precedence, precedence);
  if (isPresent(persistType_fx)) differs |= updateField(record->persistType, persistType);
  if (isPresent(srcAddressMask_fx)) differs |= updateField(record->srcAddressMask, srcAddressMask);
  if (isPresent(optimizeLastResponse_fx)) differs |= updateField(record->optimizeLastResponse, optimizeLastResponse);
  if (isPresent(usePooledConnections_fx)) differs |= updateField(record->usePooledConnections, usePooledConnections);
  if (isPresent(objectRule_fx)) updateString(record->objectRule, text_of(objectRule), &differs);
  if (isPresent(sorryData_fx)) updateString(record->sorryData, text_of(sorryData), &differs);
  if (isPresent(cookiePersist_fx)) updateString(record->cookiePersist, text_of(cookiePersist), &differs);
  if (isPresent(fieldPrefix_fx)) updateString(record->fieldPrefix, fieldPrefix, &differs);
  if (isPresent(serviceGroupName_fx)) {
    const std::string group = text_of(serviceGroupName);
    updateServiceGroup(record, group);
    updateString(record->serviceGroup, group, &differs);
  }
  // A policy an RTSPLB service lists switches objects at the first request
  // only: a policy made without the setting gets it.
  const bool fos = isPresent(firstObjectSwitching_fx) ? firstObjectSwitching : bool(record->firstObjectSwitching);
  if (isPresent(firstObjectSwitching_fx) || !changed) corral_.checkFirstObjectSwitching(*record, fos, true);
  if (isPresent(firstObjectSwitching_fx) && !record->firstObjectSwitching)
    differs |= updateField(record->firstObjectSwitching, firstObjectSwitching);
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err RequestPolicyTableTable::handleEntityChanges(const ReqPolicyTableStruct* old,
                                                              ReqPolicyTableStruct* record) {
  const auto exists = [&](const std::string& group) {
    return corral_.serviceGroups && corral_.serviceGroups->entities.findEntity(group.c_str());
  };
  if (exists(old->serviceGroup) && !exists(record->serviceGroup))
    disableEntity(record);
  else
    configureEntity(record);
  return cairn::CAIRN_SUCCESS;
}

bool RequestPolicyTableTable::checkForEntityAcksPending(const char* text) {
  if (const ReqPolicyTableStruct* record = entities.findEntity(text); record && (record->flags & kEntityWaitOsm)) {
    corral_.LOGEVT(7, "RequestPolicy %s waiting for OSM ACK", text);
    return true;
  }
  const std::string name = text ? text : "";
  return corral_users_have_acks_pending(corral_, [&](const auto& vs) { return corral_.vsUsesRequestPolicy(vs, name); });
}

void RequestPolicyTableTable::configureEntity(ReqPolicyTableStruct* record) {
  corral_for_each_user(
      corral_,
      [&](const auto& vs) { return corral_.vsUsesRequestPolicy(vs, record->name) && !(vs.flags & kEntityWaiting); },
      [&](auto& vs) { corral_.virtualServices->configureEntity(&vs); });
}

bool RequestPolicyTableTable::disableEntity(ReqPolicyTableStruct* record) {
  return corral_drop_from_users(corral_, *record,
                                [&](const auto& vs) { return corral_.vsUsesRequestPolicy(vs, record->name); });
}

bool RequestPolicyTableTable::sendOsmDelete(ReqPolicyTableStruct* record) {
  return corral_.osmData && duza::osmapi_DeleteQP(corral_.osmData, record->index) != 0;
}

void RequestPolicyTableTable::handleOsmDeleteComplete(ReqPolicyTableStruct* record) {
  corral_.LOGEVT(7, "OSM Delete QP %d ACK", int(record->index));
  entities.unmapAndFreeEntity(record);
}

// ---------------------------------------------------------------------------
// The response-policy table

ResponsePolicyTableTable::ResponsePolicyTableTable(Corral& corral)
    : ResponsePolicyTableBaseTable(corral.l_agent()), entities(&corral, this, kKindResponsePolicy), corral_(corral) {
  corral_.responsePolicies = this;
}

ResponsePolicyTableTable::~ResponsePolicyTableTable() { corral_.responsePolicies = nullptr; }

RespPolicyTableStruct* ResponsePolicyTableTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new RespPolicyTableStruct;
  record->index = index;
  record->name = text;
  return record;
}

cairn::cairn_err ResponsePolicyTableTable::updateEntity(RespPolicyTableStruct* record, bool* changed) {
  bool differs = false;
  if (isPresent(action_fx)) differs |= updateField(record->action, action);
  if (isPresent(objectRule_fx)) updateString(record->objectRule, text_of(objectRule), &differs);
  if (isPresent(precedence_fx)) differs |= updateField(record->precedence, precedence);
  if (isPresent(sorryData_fx)) updateString(record->sorryData, text_of(sorryData), &differs);
  if (isPresent(overrideCookieInsert_fx)) differs |= updateField(record->overrideCookieInsert, overrideCookieInsert);
  if (isPresent(inlineHealthCheckFailure_fx))
    differs |= updateField(record->inlineHealthCheckFailure, inlineHealthCheckFailure);
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

bool ResponsePolicyTableTable::checkForEntityAcksPending(const char* text) {
  if (const RespPolicyTableStruct* record = entities.findEntity(text); record && (record->flags & kEntityWaitOsm)) {
    corral_.LOGEVT(7, "ResponsePolicy %s waiting for OSM ACK", text);
    return true;
  }
  const std::string name = text ? text : "";
  return corral_users_have_acks_pending(corral_, [&](const auto& vs) { return corral_.vsUsesRespPolicy(vs, name); });
}

void ResponsePolicyTableTable::configureEntity(RespPolicyTableStruct* record) {
  corral_for_each_user(
      corral_, [&](const auto& vs) { return corral_.vsUsesRespPolicy(vs, record->name); },
      [&](auto& vs) { corral_.virtualServices->configureEntity(&vs); });
}

bool ResponsePolicyTableTable::disableEntity(RespPolicyTableStruct* record) {
  return corral_drop_from_users(corral_, *record,
                                [&](const auto& vs) { return corral_.vsUsesRespPolicy(vs, record->name); });
}

bool ResponsePolicyTableTable::sendOsmDelete(RespPolicyTableStruct* record) {
  return corral_.osmData && duza::osmapi_DeletePP(corral_.osmData, record->index) != 0;
}

void ResponsePolicyTableTable::handleOsmDeleteComplete(RespPolicyTableStruct* record) {
  corral_.LOGEVT(7, "OSM Delete PP %d ACK", int(record->index));
  entities.unmapAndFreeEntity(record);
}

// ---------------------------------------------------------------------------
// The status tables

template <>
cairn::cairn_err QP_operTable::get_imp() {
  const ReqPolicyTableStruct* record =
      corral_.requestPolicies ? corral_.requestPolicies->entities.findEntity(uint16_t(name.index)) : nullptr;
  if (!record) return cairn::CAIRN_NO_ENTRY;
  // Active: an active layer-7 service lists the policy and finds it
  // complete.
  bool active = false;
  for_each_service(corral_, [&](const VirtServiceTableStruct& vs) {
    active = active || ((vs.flags & kEntityActive) && !vsIsLayer4(vs.appServiceType) &&
                        corral_.vsUsesRequestPolicy(vs, record->name) && corral_.qpConfigComplete(vs, *record));
  });
  const bool waiting = corral_.requestPolicies->checkForEntityAcksPending(record->name.c_str());
  if (active && !waiting && record->action == kQpForward) {
    // Whether any real service of its group is up: the results database
    // answers, and QP_ShcDbQueryComplete finishes the get.
    const ServiceGroupTableStruct* group =
        corral_.serviceGroups ? corral_.serviceGroups->entities.findEntity(record->serviceGroup.c_str()) : nullptr;
    if (!corral_.sendShcDatabaseSGQuery(group, record->index)) return cairn::CAIRN_NO_ENTRY;
    ose::SIGNAL* request = takeRequest();
    const cairn::cairn_err rc = corral_.addToWtdQueue(request, kWtdQpShcState, record->index);
    if (rc != cairn::CAIRN_SUCCESS) {
      cairn::em_sendResponse(corral_.l_emHandle(), &request, rc);
      return cairn::CAIRN_PENDING_RESPONSE;
    }
    set_operStatus(kQpPending);
    return cairn::CAIRN_PENDING_RESPONSE;
  }
  set_operStatus(active && waiting ? kQpPending : active ? kQpActive : kQpInactive);
  return cairn::CAIRN_SUCCESS;
}

void QP_ShcDbQueryComplete(Corral& corral, wtdQueueStruct& parked, uint32_t upCount) {
  const ReqPolicyTableStruct* record =
      corral.requestPolicies ? corral.requestPolicies->entities.findEntity(uint16_t(parked.index)) : nullptr;
  if (!record || !corral.qpOperTable) {
    QP_ShcDbQueryFree(corral, &parked.request);
    return;
  }
  auto& status = static_cast<QP_operBaseTable&>(*corral.qpOperTable);
  status.clearValues();
  status.set_name(cairn::cairn_NamedIndex_t(record->index, nullptr));
  status.set_operStatus(upCount > 0 ? kQpActive : kQpUnavailable);
  status.sendResponse(&parked.request, cairn::CAIRN_SUCCESS);
  parked.request = nullptr;
}

void QP_ShcDbQueryFree(Corral& corral, ose::SIGNAL** request) {
  if (*request) cairn::em_sendResponse(corral.l_emHandle(), request, cairn::CAIRN_NO_ENTRY);
  *request = nullptr;
}

template <>
cairn::cairn_err PP_operTable::get_imp() {
  const RespPolicyTableStruct* record =
      corral_.responsePolicies ? corral_.responsePolicies->entities.findEntity(uint16_t(name.index)) : nullptr;
  if (!record) return cairn::CAIRN_NO_ENTRY;
  set_operStatus(corral_.ppConfigComplete(*record) && corral_.ppInActiveSg(*record) ? 1 : 0);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
