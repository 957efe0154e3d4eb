// The service-group table: its records with their lists of real services,
// response policies and transforms, the checks of a row (list sizes, a
// real service in both lists, the weights of the listed real services) and
// the real services a group stops listing.

#include "strata/corral/corral_sg.h"

#include <utility>

#include "duza/osmapi/osmapi.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"

namespace strata {

namespace {

// The schema's messages of the service-group table.
constexpr uint8_t kLbMustBeWeightedHash = 1, kLbCannotBeWeightedHash = 2, kDuplicateRsInSg = 3,
                  kDynamicWeightWithPersistType = 4, kDynamicWeightWithoutHealthCheck = 5, kConfirmDelete = 6,
                  kWeightsExceedLimit = 11, kRsProtocolMismatch = 12, kRsEncryptionMismatch = 13,
                  kInvalidStandbyRs = 15;

constexpr uint8_t kPersistSrcAddress = 3;

constexpr size_t kMaxHealthName = 64;

_corralNameList* copy_list(const _corralNameList* list) {
  _corralNameList* copy = nullptr;
  return list ? createJoinedList(copy, list, nullptr) : nullptr;
}

}  // namespace

ServiceGroupTableStruct::ServiceGroupTableStruct(const ServiceGroupTableStruct& other)
    : index(other.index),
      name(other.name),
      flags(other.flags),
      pendingMsg(other.pendingMsg),
      disablingVs(other.disablingVs),
      lbType(other.lbType),
      healthName(other.healthName),
      inlineHealthCheck(other.inlineHealthCheck),
      rsCount(other.rsCount),
      allRs(copy_list(other.allRs)),
      cfgCount(other.cfgCount),
      cfgRs(copy_list(other.cfgRs)),
      standbyCount(other.standbyCount),
      standbyRs(copy_list(other.standbyRs)),
      ppCount(other.ppCount),
      ppList(copy_list(other.ppList)),
      ptCount(other.ptCount),
      ptList(copy_list(other.ptList)),
      retryCount(other.retryCount) {
  for (const _corralSortedList* node = other.sortedPp; node; node = node->next)
    addToSortedList(sortedPp, node->element, node->key);
}

ServiceGroupTableStruct& ServiceGroupTableStruct::operator=(ServiceGroupTableStruct&& other) noexcept {
  if (this == &other) return *this;
  release();
  index = other.index;
  name = std::move(other.name);
  flags = other.flags;
  pendingMsg = other.pendingMsg;
  disablingVs = other.disablingVs;
  lbType = other.lbType;
  healthName = std::move(other.healthName);
  inlineHealthCheck = other.inlineHealthCheck;
  rsCount = other.rsCount;
  allRs = std::exchange(other.allRs, nullptr);
  cfgCount = other.cfgCount;
  cfgRs = std::exchange(other.cfgRs, nullptr);
  standbyCount = other.standbyCount;
  standbyRs = std::exchange(other.standbyRs, nullptr);
  ppCount = other.ppCount;
  ppList = std::exchange(other.ppList, nullptr);
  sortedPp = std::exchange(other.sortedPp, nullptr);
  ptCount = other.ptCount;
  ptList = std::exchange(other.ptList, nullptr);
  retryCount = other.retryCount;
  return *this;
}

ServiceGroupTableStruct::~ServiceGroupTableStruct() { release(); }

void ServiceGroupTableStruct::release() {
  for (_corralNameList** list : {&allRs, &cfgRs, &standbyRs, &ppList, &ptList}) {
    freeNameList(*list);
    *list = nullptr;
  }
  freeSortedList(sortedPp);
  sortedPp = nullptr;
}

SG_TableTable::SG_TableTable(Corral& corral)
    : SG_TableBaseTable(corral.l_agent()), entities(&corral, this, kKindServiceGroup), corral_(corral) {
  corral_.serviceGroups = this;
}

SG_TableTable::~SG_TableTable() { corral_.serviceGroups = nullptr; }

ServiceGroupTableStruct* SG_TableTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new ServiceGroupTableStruct;
  record->index = index;
  record->name = text;
  return record;
}

cairn::cairn_err SG_TableTable::refuse(unsigned field, const char* text, uint8_t answerMessage) {
  if (text) loadmod::genevent(&corral_evt_sg_config_failed, text);
  if (answerMessage) message(answerMessage);
  flagField(field);
  return cairn::CAIRN_INVALID_FIELD;
}

cairn::cairn_err SG_TableTable::checkConfirmation(ServiceGroupTableStruct* record, bool removing) {
  if (!removing || !(record->flags & kEntityActive) || confirm(kConfirmDelete)) return cairn::CAIRN_SUCCESS;
  corral_.LOGEVT(7, "expecting confirm");
  return cairn::CAIRN_CONFIRM_NEEDED;
}

bool SG_TableTable::rsInAnotherGroup(const char* rsName, const ServiceGroupTableStruct* except) const {
  for (const auto& [index, group] : entities.records())
    if (group != except && findNameInList(rsName, group->allRs)) return true;
  return false;
}

bool SG_TableTable::isSrcAddrPersistEnabled(const std::string& group) const {
  for (VirtServiceTableStruct* vs = corral_.findNextVirtService(0); vs; vs = corral_.findNextVirtService(vs->index))
    if (vsIsLayer4(vs->appServiceType) && corral_.vsUsesServiceGroup(*vs, group) &&
        vs->persistType == kPersistSrcAddress)
      return true;
  return false;
}

cairn::cairn_err SG_TableTable::rsWeightsValid(const _corralNameList* list, const std::string& health) {
  const Real_Svc_TableTable* services = corral_.realServices;
  if (!services) return cairn::CAIRN_SUCCESS;
  const bool srcAddrPersist = isSrcAddrPersistEnabled(name.name() ? name.name() : "");
  uint64_t sum = 0;
  for (const _corralNameList* node = list; node; node = node->next) {
    const RealServiceTableStruct* rs = services->entities.findEntity(node->name.c_str());
    if (!rs) continue;
    if (rs->weight != 0) {
      sum += rs->weight;
      if (sum >= 65536) return refuse(cfgRealServices_fx, "RS weights exceed limit for SG", kWeightsExceedLimit);
    } else if (srcAddrPersist) {
      return refuse(cfgRealServices_fx, "RS weight is dynamic for QP persistType of srcAddress",
                    kDynamicWeightWithPersistType);
    } else if (health.empty()) {
      return refuse(healthName_fx, "RS weight is dynamic and no healthCheck defined", kDynamicWeightWithoutHealthCheck);
    }
  }
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err SG_TableTable::checkListSizes() {
  const bool cfgSet = isPresent(cfgRealServices_fx);
  if (cfgSet && cfgRealServices.size() > kMaxRealServices)
    return refuse(cfgRealServices_fx, "cfgRealServices list too long");
  if (cfgSet && cfgRealServices.empty()) return refuse(cfgRealServices_fx, "cfgRealServices list has no entries");
  if (isPresent(standbyRealServices_fx) && standbyRealServices.size() > kMaxRealServices)
    return refuse(standbyRealServices_fx, "standbyRealServices list too long");
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err SG_TableTable::checkLists(ServiceGroupTableStruct* record) {
  if (cairn::cairn_err rc = checkListSizes()) return rc;
  const bool cfgSet = isPresent(cfgRealServices_fx), standbySet = isPresent(standbyRealServices_fx);
  // A new selection method alone is checked against the stored lists.
  const bool listsOrHealth = cfgSet || standbySet || isPresent(healthName_fx);
  if (!listsOrHealth && !isPresent(loadBalanceType_fx)) return cairn::CAIRN_SUCCESS;
  const char* health = isPresent(healthName_fx) ? healthName.name() : record->healthName.c_str();
  const std::string healthText = health ? health : "";

  // The lists as the update would make them, to check before anything is
  // changed.
  struct Lists {
    _corralNameList *cfg = nullptr, *standby = nullptr, *joined = nullptr;
    ~Lists() {
      freeNameList(cfg);
      freeNameList(standby);
      freeNameList(joined);
    }
  } lists;
  auto build = [](bool set, std::list<cairn::cairn_NamedIndex_t>& values, const _corralNameList* stored,
                  _corralNameList*& out) {
    uint32_t count = 0;
    if (set) return updateNameList(out, count, values, nullptr);
    out = copy_list(stored);
    return out || !stored;
  };
  if (!build(cfgSet, cfgRealServices, record->cfgRs, lists.cfg) ||
      !build(standbySet, standbyRealServices, record->standbyRs, lists.standby) ||
      (!createJoinedList(lists.joined, lists.cfg, lists.standby) && (lists.cfg || lists.standby))) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "checkEntity", unsigned(__LINE__));
    return cairn::CAIRN_RESOURCE_LIMIT;
  }

  if (cfgSet || standbySet)
    for (const _corralNameList* node = lists.standby; node; node = node->next)
      if (findNameInList(node->name.c_str(), lists.cfg))
        return refuse(standbyRealServices_fx, nullptr, kInvalidStandbyRs);

  if (isPresent(healthName_fx) && healthText.size() > kMaxHealthName)
    return refuse(healthName_fx, "health name too long");
  if (listsOrHealth)
    if (cairn::cairn_err rc = rsWeightsValid(lists.joined, healthText)) return rc;
  return checkListAgainstServices(record, lists.joined, healthText);
}

cairn::cairn_err SG_TableTable::checkListAgainstServices(const ServiceGroupTableStruct* record,
                                                         const _corralNameList* list, const std::string& healthName) {
  if (corral_.checkDuplicateRS(*record, list, false))
    return refuse(cfgRealServices_fx, "Real Service is in another Service Group", kDuplicateRsInSg);
  // The users' persistence may have changed since the lists were taken.
  if (cairn::cairn_err rc = rsWeightsValid(list, healthName)) return rc;
  for (VirtServiceTableStruct* vs = corral_.findNextVirtService(0); vs; vs = corral_.findNextVirtService(vs->index)) {
    if (!corral_.vsUsesServiceGroup(*vs, record->name)) continue;
    if (corral_.rsProtocolMismatch(vs->protocol, list))
      return refuse(cfgRealServices_fx, "Protocol mismatch between Real Service and Virtual Service",
                    kRsProtocolMismatch);
    if (corral_.rsEncryptionMismatch(vs->appServiceType, list))
      return refuse(cfgRealServices_fx, "Encryption mismatch between Real Service and VirtualService",
                    kRsEncryptionMismatch);
  }
  return cairn::CAIRN_SUCCESS;
}
cairn::cairn_err SG_TableTable::checkLoadBalanceType(const ServiceGroupTableStruct* record) {
  if (!isPresent(loadBalanceType_fx)) return cairn::CAIRN_SUCCESS;
  for (VirtServiceTableStruct* vs = corral_.findNextVirtService(0); vs; vs = corral_.findNextVirtService(vs->index)) {
    if (!corral_.vsUsesServiceGroup(*vs, record->name)) continue;
    const bool weighted = loadBalanceType == kLbWeightedHash;
    if (!vsIsTerminatedType(vs->appServiceType) && !weighted)
      return refuse(loadBalanceType_fx, "lbType must be weighted Hash", kLbMustBeWeightedHash);
    if (vsIsTerminatedType(vs->appServiceType) && weighted)
      return refuse(loadBalanceType_fx, "lbType cannot be weighted Hash", kLbCannotBeWeightedHash);
    break;
  }
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err SG_TableTable::checkEntity(ServiceGroupTableStruct* record, bool) {
  cairn::cairn_err rc = checkLoadBalanceType(record);
  if (rc == cairn::CAIRN_SUCCESS) rc = checkLists(record);
  if (rc != cairn::CAIRN_SUCCESS) return rc;
  if (isPresent(responsePolicyList_fx) && responsePolicyList.size() > kMaxResponseLists)
    return refuse(responsePolicyList_fx, "responsePolicyList too long");
  if (isPresent(responseTransformList_fx) && responseTransformList.size() > kMaxResponseLists)
    return refuse(responseTransformList_fx, "responseTransformList too long");
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err SG_TableTable::updateRsList(ServiceGroupTableStruct* record, _corralNameList*& list, uint32_t& count,
                                             std::list<cairn::cairn_NamedIndex_t>& values, bool* changed) {
  Real_Svc_TableTable* services = corral_.realServices;
  _corralNameList* old = copy_list(list);
  bool differs = false;
  if (!updateNameList(list, count, values, &differs)) {
    freeNameList(old);
    loadmod::genevent(&corral_evt_mem_alloc_error, "updateRsList", unsigned(__LINE__));
    return cairn::CAIRN_RESOURCE_LIMIT;
  }
  if (differs && services) {
    for (const _corralNameList* node = old; node; node = node->next) {
      if (findNameInList(node->name.c_str(), list) || rsInAnotherGroup(node->name.c_str(), record)) continue;
      if (RealServiceTableStruct* rs = services->entities.findEntity(node->name.c_str())) rs->flags &= ~kEntityActive;
    }
    for (const _corralNameList* node = list; node; node = node->next)
      if (RealServiceTableStruct* rs = services->entities.findEntity(node->name.c_str()))
        rs->flags &= ~kRsDisableRequested;
  }
  freeNameList(old);
  *changed = *changed || differs;
  return cairn::CAIRN_SUCCESS;
}

bool SG_TableTable::updateSettings(ServiceGroupTableStruct* record, bool creating) {
  bool differs = false;
  // A new group is enabled unless its row says otherwise.
  const bool enabled = isPresent(adminState_fx) ? adminState : (creating || (record->flags & kEntityEnabled));
  if (enabled != bool(record->flags & kEntityEnabled)) {
    record->flags ^= kEntityEnabled;
    differs = true;
  }
  auto copy = [&differs](auto& field, auto value) {
    if (field == value) return;
    field = value;
    differs = true;
  };
  if (isPresent(loadBalanceType_fx)) copy(record->lbType, uint8_t(loadBalanceType));
  if (isPresent(healthName_fx)) copy(record->healthName, std::string(healthName.name() ? healthName.name() : ""));
  if (isPresent(inlineHealthCheck_fx)) copy(record->inlineHealthCheck, uint32_t(inlineHealthCheck));
  if (isPresent(retryCount_fx)) copy(record->retryCount, retryCount);
  return differs;
}

cairn::cairn_err SG_TableTable::updateEntity(ServiceGroupTableStruct* record, bool* changed) {
  bool differs = updateSettings(record, !changed);
  cairn::cairn_err rc = cairn::CAIRN_SUCCESS;
  if (isPresent(cfgRealServices_fx))
    rc = updateRsList(record, record->cfgRs, record->cfgCount, cfgRealServices, &differs);
  if (rc == cairn::CAIRN_SUCCESS && isPresent(standbyRealServices_fx))
    rc = updateRsList(record, record->standbyRs, record->standbyCount, standbyRealServices, &differs);
  if (rc == cairn::CAIRN_SUCCESS && isPresent(responsePolicyList_fx) &&
      !updateNameList(record->ppList, record->ppCount, responsePolicyList, &differs))
    rc = cairn::CAIRN_RESOURCE_LIMIT;
  if (rc == cairn::CAIRN_SUCCESS && isPresent(responseTransformList_fx) &&
      !updateNameList(record->ptList, record->ptCount, responseTransformList, &differs))
    rc = cairn::CAIRN_RESOURCE_LIMIT;
  if (rc == cairn::CAIRN_SUCCESS && !createJoinedList(record->allRs, record->cfgRs, record->standbyRs) &&
      (record->cfgRs || record->standbyRs))
    rc = cairn::CAIRN_RESOURCE_LIMIT;
  record->rsCount = record->cfgCount + record->standbyCount;
  // The services that now share a real service go into a common group.
  if (rc == cairn::CAIRN_SUCCESS && (isPresent(cfgRealServices_fx) || isPresent(standbyRealServices_fx)))
    corral_.checkDuplicateRS(*record, record->allRs, true);
  if (rc == cairn::CAIRN_RESOURCE_LIMIT)
    loadmod::genevent(&corral_evt_mem_alloc_error, "updateEntity", unsigned(__LINE__));
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return rc;
}

cairn::cairn_err SG_TableTable::handleEntityChanges(const ServiceGroupTableStruct*, ServiceGroupTableStruct* record) {
  // A group that is disabled now is dropped by the services that use it.
  configureEntity(record);
  return cairn::CAIRN_SUCCESS;
}

bool SG_TableTable::checkForEntityAcksPending(const char* text) {
  const ServiceGroupTableStruct* record = entities.findEntity(text);
  if (!record || !(record->flags & (kEntityWaitOsm | kEntityWaitHal | kEntityCompiling))) return false;
  corral_.LOGEVT(7, "Service Group %s waiting for ACK, %d", text, int(record->flags));
  return true;
}

void SG_TableTable::configureEntity(ServiceGroupTableStruct* record) {
  // A group reaches the data path only through the services that use it.
  corral_.reconfigureUsersOfGroup(record->name);
}

bool SG_TableTable::disableEntity(ServiceGroupTableStruct* record) {
  // A group the agent holds leaves it first; its delete answer frees it.
  if (!(record->flags & (kEntityInHal | kEntityActive | kEntityWaitHal))) return false;
  corral_.sendServiceGroupDisable(*record);
  if (record->flags & kEntityWaitHal) return true;
  // The agent cannot be told: nothing will answer for it.
  entities.unmapAndFreeEntity(record);
  return true;
}

bool SG_TableTable::sendOsmDelete(ServiceGroupTableStruct* record) {
  return corral_.osmData && duza::osmapi_DeleteSG(corral_.osmData, record->index) != 0;
}

void SG_TableTable::handleOsmDeleteComplete(ServiceGroupTableStruct* record) {
  corral_.LOGEVT(7, "OSM Delete SG %d ACK", int(record->index));
  entities.unmapAndFreeEntity(record);
}

}  // namespace strata
