// The vSwitch and vRouter tables.

#include "roster/config_tables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "loadmod/event.h"
#include "roster/resource_tables.h"
#include "roster/roster_events.h"

namespace roster {
namespace {

using namespace cairn;

// The messages of subscriberConfig and realmConfig, by their place in the
// tables' lists.
enum : uint8_t {
  SUB_ERR_COULDNOTSTART = 3,
  SUB_ERR_TOOBIGDESCR = 4,
  SUB_ERR_NOSYS = 6,
  SUB_ERR_NOSYSCREATE = 7,
  SUB_ERR_BADNAME = 8,
  SUB_ERR_TOOMANY_FOR_MEMORY = 10,
  SUB_ERR_RESOURCE = 11,
  SUB_CONFIRM_CREATE = 12,
  SUB_CONFIRM_REMOVE = 13,
  SUB_ERR_REQUEST_PENDING = 14,
};
enum : uint8_t {
  REALM_ERR_NOSYS = 2,
  REALM_ERR_NOSYSCREATE = 3,
  REALM_ERR_COULDNOTSTART = 4,
  REALM_ERR_BADNAME = 5,
  REALM_ERR_NODEFAULT = 6,
  REALM_ERR_TOOBIGDESCR = 8,
  REALM_ERR_NOSPACE = 10,
  REALM_ERR_VROUTER_LIMIT = 12,
  REALM_ERR_SHARED_VROUTER_LIMIT = 13,
  REALM_CONFIRM_CREATE = 15,
  REALM_CONFIRM_REMOVE = 16,
  REALM_ERR_REQUEST_PENDING = 17,
};

constexpr char kSystem[] = "system";
constexpr char kSystemDescription[] = "System vSwitch";
constexpr char kManagement[] = "management";
constexpr char kManagementDescription[] = "System Management vRouter";
constexpr char kDefault[] = "default";
constexpr size_t kMaxDescription = 64;
// More vRouters than this in "system" are refused.
constexpr uint32_t kSharedVRouters = 15;
constexpr uint32_t kOwnSubRealm = kDefaultSubRealm;
constexpr char kDiscard[] = "discard";
constexpr uint32_t kDiscardVlan = 4095;

// What a check answers to let the operation go on: no answer uses it.
constexpr cairn_err kGoOn = 0xFFFFFFFF;

bool hasColon(const cairn_NamedIndex_t& name) { return name.name() && std::strchr(name.name(), ':'); }
bool named(const cairn_NamedIndex_t& name, const char* text) {
  return name.name() && std::strcmp(name.name(), text) == 0;
}

// The vSwitch a request names: by its index, or by its name while the index
// is not known.
subscriberConfigStruct* subscriberNamed(RosterData& data, const cairn_NamedIndex_t& name) {
  if (name.index != cairn_NamedIndex_t::kNoIndex) return data.findSubscriber(uint8_t(name.index));
  return data.findSubscriber(storedName(name).c_str());
}

uint32_t operStateFor(uint32_t adminState) { return adminState == ADMIN_DISABLED ? OPER_DOWN : OPER_UP; }

}  // namespace

void trace(const char* table, const char* operation) { loadmod::genevent(&rosterevt_state_mgmt, table, operation); }

void endProgress(uint32_t agent, const PendingRequestData& pending) {
  if (pending.pushTo) em_appPushMessage(agent, pending.pushTo, pending.dotsPrinted ? "\n" : "", CAIRN_SUCCESS, 0);
}

int repeatedField(cairn_Signal_t* request, unsigned fields) {
  const size_t size = cairn_sigsize(&request);
  if (size < kArea) return -1;
  const size_t end = std::min<size_t>(size, kArea + size_t{ose::get32(request, kAreaLength)});
  std::vector<bool> seen(fields);
  for (size_t at = kArea; at + 8 <= end; at += 8 + ((size_t{ose::get32(request, at + 4)} + 3) & ~size_t{3})) {
    const uint32_t fx = (ose::get32(request, at) & 0xFFFFFF) - 256;
    if (fx >= fields) continue;
    if (seen[fx]) return int(fx);
    seen[fx] = true;
  }
  return -1;
}

std::string storedName(const cairn_NamedIndex_t& name) {
  std::string text = name.name() ? name.name() : "";
  if (text.size() >= kNameBytes) text.resize(kNameBytes - 1);
  return text;
}

template <class Base>
bool RosterTable<Base>::descriptionTooLong() const {
  return this->isPresent(Base::description_fx) && this->description.size() > kMaxDescription;
}

template <class Base>
cairn_err RosterTable<Base>::getCreateRemoveResponse(PendingKind kind) {
  if (!data_.initComplete) return CAIRN_SUCCESS;
  auto pending = std::make_unique<PendingRequestData>();
  cairn_Signal_t* held = this->currentRequest_;
  if (!held) return CAIRN_SUCCESS;
  if ((ose::get16(held, kFlags) & CAIRN_FLAG_PUSH) &&
      em_Lib::fromHandle(roster_.tables.agent)->initPushMessageCookie(held) == CAIRN_SUCCESS)
    pending->pushTo = mgmtAppPid();
  this->currentRequest_ = nullptr;
  pending->request = held;
  pending->kind = kind;
  const uint32_t id = ose::get32(held, kRequestId);
  std::unique_ptr<PendingRequestData> replaced = data_.addPendingRequest(id, std::move(pending));
  // A second request under a held one's id: the first is answered, never
  // dropped unanswered.
  if (replaced && replaced->request) em_sendResponse(roster_.tables.agent, &replaced->request, CAIRN_CMD_FAILED);
  return CAIRN_PENDING_RESPONSE;
}

// The resource tables hold their answers too.
template cairn_err RosterTable<serviceEngineBandwidthResourceBaseTable>::getCreateRemoveResponse(PendingKind);
template cairn_err RosterTable<lagIdBaseTable>::getCreateRemoveResponse(PendingKind);

// ---------------------------------------------------------------------------
// subscriberConfig

subscriberConfigTable::subscriberConfigTable(em_Lib* agent, Roster& r) : RosterTable(agent, OWNER, kOwnSubRealm, r) {}

cairn_err subscriberConfigTable::create_imp() {
  trace("subscriberConfigTable", "create_imp");
  bool notLoaded = false;
  if (const cairn_err refused = checkCreate(&notLoaded); refused != kGoOn) return refused;
  return addSubscriber(notLoaded);
}

cairn_err subscriberConfigTable::checkCreate(bool* notLoaded) {
  const bool isSystem = named(subscriberName, kSystem);
  if (isSystem && data_.initComplete) return refuse(SUB_ERR_NOSYSCREATE, CAIRN_NOT_AUTHORIZED);
  if (hasColon(subscriberName)) return refuse(SUB_ERR_BADNAME, CAIRN_INVALID_FIELD, subscriberName_fx);
  uint32_t users = 0;
  for (const auto& [id, s] : data_.subscribers()) users += id != 0;
  // A box with less than 1 GB runs at most five vSwitches of users.
  if (!isSystem && users >= kVSwitchesWithoutMemory && data_.sysMemSize < kMemoryForManyVSwitches) {
    if (!replayedRow()) return refuse(SUB_ERR_TOOMANY_FOR_MEMORY, CAIRN_NOT_AUTHORIZED);
    *notLoaded = true;
  }
  if (subscriberConfigStruct* existing = data_.findSubscriber(uint8_t(subscriberName.index))) {
    if (existing->pending) return refuse(SUB_ERR_REQUEST_PENDING, CAIRN_NOT_AUTHORIZED);
    if (roster_.loadRecords) roster_.loadRecords->calculateSubscriberLoadRecords(*existing, requestId());
    return CAIRN_SUCCESS;
  }
  if (descriptionTooLong()) return refuse(SUB_ERR_TOOBIGDESCR, CAIRN_INVALID_FIELD, description_fx);
  return kGoOn;
}

cairn_err subscriberConfigTable::addSubscriber(bool notLoaded) {
  const bool idFilledIn = !isPresent(subscriberID_fx);
  if (idFilledIn) set_subscriberID(subscriberName.index);
  if (data_.initComplete && !confirm(SUB_CONFIRM_CREATE)) return CAIRN_CONFIRM_NEEDED;
  auto record = std::make_unique<subscriberConfigStruct>();
  copyName(record->name, storedName(subscriberName));
  record->adminState = isPresent(adminState_fx) ? adminState : ADMIN_ENABLED;
  record->operState = notLoaded ? OPER_NOT_LOADED : record->adminState == ADMIN_ENABLED ? OPER_STARTING : OPER_DOWN;
  record->id = uint8_t(subscriberID);
  subscriberConfigStruct* added = record.get();
  if (data_.addSubscriber(std::move(record)) != ROSTER_ERR_SUCCESS) return CAIRN_DUPLICATE_ENTRY;
  loadmod::genevent(&rosterevt_add_subscriber, added->name, uint32_t(added->id));

  const uint32_t request = requestId();
  const cairn_err written = writeOwnRecords(*added, request);
  if (written == CAIRN_APP_BUSY) data_.oweRecords({added->id, 0, request, 0});
  if (idFilledIn && replayedRow()) {
    // The stored row had no id (it is not saved with the configuration):
    // it is written back with one.
    RowWriter<subscriberConfigBaseTable> row(agent());
    row.set_subscriberName(subscriberName);
    row.set_subscriberID(added->id);
    row.modify();
  }
  if (!replayedRow()) added->pending = 1;
  const cairn_err answer = getCreateRemoveResponse(PENDING_SUBSCRIBER_CONFIG);
  if (PendingRequestData* pending = data_.findPendingRequest(request);
      pending && written != CAIRN_SUCCESS && written != CAIRN_APP_BUSY)
    pending->failed = 1;
  if (answer == CAIRN_PENDING_RESPONSE) checkForAndSendPendingResponses(request, added->id, 0);
  return answer;
}

cairn_err subscriberConfigTable::writeOwnRecords(subscriberConfigStruct& record, uint32_t request) {
  realmConfigStruct* defaultRealm = data_.findRealm(record.id, kDefault);
  if (!defaultRealm && record.id != 0 && data_.initComplete) {
    cairn_err refusal = CAIRN_CMD_FAILED;
    defaultRealm = roster_.tables.realmConfig->createRealm(record.id, kDefault, "Default vRouter", request, &refusal);
    if (!defaultRealm) return refusal;
  }
  if (!roster_.loadRecords || record.operState == OPER_NOT_LOADED) return CAIRN_SUCCESS;
  const cairn_err written = roster_.loadRecords->calculateSubscriberLoadRecords(record, request);
  if (written != CAIRN_SUCCESS || !defaultRealm) return written;
  return roster_.loadRecords->calculateRealmLoadRecords(*defaultRealm, request);
}

cairn_err subscriberConfigTable::modify_imp() {
  trace("subscriberConfigTable", "modify_imp");
  subscriberConfigStruct* record = subscriberNamed(data_, subscriberName);
  if (!record) return CAIRN_NO_ENTRY;
  if (descriptionTooLong()) return refuse(SUB_ERR_TOOBIGDESCR, CAIRN_INVALID_FIELD, description_fx);
  if (record->id == 0) {
    const bool ownDescription = !isPresent(description_fx) || description == kSystemDescription;
    const bool ownState = !isPresent(adminState_fx) || adminState == record->adminState;
    if (ownDescription && ownState) return CAIRN_SUCCESS;
    message(SUB_ERR_NOSYS);
    return CAIRN_NOT_AUTHORIZED;
  }
  if (isPresent(adminState_fx)) {
    record->adminState = adminState;
    record->operState = operStateFor(adminState);
  }
  return CAIRN_SUCCESS;
}

cairn_err subscriberConfigTable::remove_imp() {
  trace("subscriberConfigTable", "remove_imp");
  if (named(subscriberName, kSystem) || subscriberName.index == 0) return refuse(SUB_ERR_NOSYS, CAIRN_CONTINUE_QUERY);
  subscriberConfigStruct* record = subscriberNamed(data_, subscriberName);
  if (!record) {
    loadmod::genevent(&rosterevt_rosterdata_remove_failure, "subscriberConfigTable");
    return CAIRN_SUCCESS;
  }
  if (!confirm(SUB_CONFIRM_REMOVE)) return CAIRN_CONFIRM_NEEDED;
  record->removeRequestId = requestId();
  // A vSwitch that was not loaded has no processes: it goes at once, and so
  // does the answer. Any other is answered when it is gone, so the request
  // is held before the removal starts (it may end at once).
  const bool wasNotLoaded = record->operState == OPER_NOT_LOADED;
  cairn_err answer = CAIRN_SUCCESS;
  if (!wasNotLoaded) {
    record->pending = 1;
    answer = getCreateRemoveResponse(PENDING_SUBSCRIBER_CONFIG);
  }
  subscriberRemove(REMOVE_PHASE0, *record);
  return answer;
}

void subscriberConfigTable::subscriberRemove(RemoveState phase, subscriberConfigStruct& record) {
  const uint8_t id = record.id;
  loadmod::genevent(&rosterevt_vswitch_remove_phase, uint32_t(phase), uint32_t(id));
  record.removePhase = phase;
  switch (phase) {
    case REMOVE_PHASE0:
      for (realmConfigStruct* realm = data_.findRealmSubscriber(id); realm;
           realm = data_.findRealmNextForSubscriberId(realm->realmId, id))
        realm->operState = OPER_STOPPING;
      record.operState = OPER_STOPPING;
      if (roster_.loadRecords) roster_.loadRecords->preShutdownNotificationSubscriber(id);
      subscriberRemove(REMOVE_PHASE1, record);
      return;
    case REMOVE_PHASE1:
      if (roster_.tables.portBandwidthResource) roster_.tables.portBandwidthResource->clean(&record);
      if (roster_.loadRecords && data_.findLoadRecordSubscriber(id)) {
        roster_.loadRecords->clean(id, LoadRecordCalculator::kAllRealms, record.removeRequestId);
        return;
      }
      // Nothing runs for it: the vSwitch and its vRouters go at once.
      clean(id);
      while (realmConfigStruct* realm = data_.findRealmSubscriber(id))
        roster_.tables.realmConfig->clean(id, realm->realmId);
      return;
    case REMOVE_PHASE2:
      if (!data_.findBandwidthResourceSubscriber(BW_SERVICE_ENGINE, id)) subscriberRemove(REMOVE_PHASE3, record);
      return;
    case REMOVE_PHASE3: clean(id); return;
  }
}

void subscriberConfigTable::clean(uint8_t id) {
  subscriberConfigStruct* record = data_.findSubscriber(id);
  if (!record) {
    loadmod::genevent(&rosterevt_rosterdata_remove_failure, "subscriberConfigTable-clean");
    return;
  }
  loadmod::genevent(&rosterevt_vswitch_purge);
  em_purge(roster_.tables.agent, uint32_t(id) << 8);
  const uint32_t request = record->removeRequestId;
  const std::string name = record->name;
  for (const OwedRecords& owed : data_.owedRecordsNow())
    if (owed.subscriber == id) data_.forgetOwedRecords(id, owed.realm);
  data_.rmSubscriber(id);
  PendingRequestData* pending = request ? data_.findPendingRequest(request) : nullptr;
  if (!pending) return;
  endProgress(roster_.tables.agent, *pending);
  resetState();
  cairn_NamedIndex_t key(id, name.c_str());
  set_subscriberName(key);
  set_subscriberID(id);
  if (pending->failed) message(SUB_ERR_COULDNOTSTART);
  sendResponse(&pending->request, CAIRN_SUCCESS);
  data_.rmPendingRequest(request);
}

void subscriberConfigTable::initComplete() {
  data_.initComplete = 1;
  trace("subscriberConfigTable", "initComplete");
  if (data_.findSubscriber(kSystem)) return;
  auto record = std::make_unique<subscriberConfigStruct>();
  copyName(record->name, kSystem);
  record->id = 0;
  record->adminState = ADMIN_ENABLED;
  record->operState = OPER_UP;
  if (data_.addSubscriber(std::move(record)) != ROSTER_ERR_SUCCESS) return;
  loadmod::genevent(&rosterevt_add_subscriber, kSystem, 0u);
  resetState();
  set_subscriberName(cairn_NamedIndex_t(0, kSystem));
  set_subscriberID(0);
  set_description(kSystemDescription);
  set_adminState(ADMIN_ENABLED);
  const cairn_err result = create(kOwnSubRealm);
  if (result != CAIRN_SUCCESS) loadmod::genevent(&rosterevt_system_subscriber, result);
}

// ---------------------------------------------------------------------------
// subscriberStatistics

subscriberStatisticsTable::subscriberStatisticsTable(em_Lib* agent, Roster& r)
    : RosterTable(agent, OWNER, kOwnSubRealm, r) {}

cairn_err subscriberStatisticsTable::get_imp() {
  const subscriberConfigStruct* record = subscriberNamed(data_, subscriberName);
  if (!record) return CAIRN_NO_ENTRY;
  set_operationalStatus(record->operState);
  return CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// realmConfig

realmConfigTable::realmConfigTable(em_Lib* agent, Roster& r) : RosterTable(agent, OWNER, kAllVSwitches, r) {}

cairn_err realmConfigTable::create_imp() {
  trace("realmConfigTable", "create_imp");
  const uint8_t subscriber = getSubscriber();
  const std::string name = storedName(realmName);
  if (const cairn_err refused = checkCreate(subscriber, name); refused != kGoOn) return refused;
  if (data_.initComplete && !confirm(REALM_CONFIRM_CREATE)) return CAIRN_CONFIRM_NEEDED;
  const bool idFilledIn = !isPresent(realmID_fx);
  set_realmID(realmName.index);
  auto record = std::make_unique<realmConfigStruct>();
  copyName(record->name, name);
  copyName(record->description, isPresent(description_fx) ? description : std::string());
  record->adminState = isPresent(adminState_fx) ? adminState : ADMIN_ENABLED;
  record->realmId = uint8_t(realmID);
  record->subscriberId = subscriber;
  const subscriberConfigStruct* owner = data_.findSubscriber(subscriber);
  const bool notLoaded = owner && owner->operState == OPER_NOT_LOADED;
  record->operState = notLoaded ? OPER_NOT_LOADED : operStateFor(record->adminState);
  realmConfigStruct* added = record.get();
  if (data_.addRealm(std::move(record)) != ROSTER_ERR_SUCCESS) return CAIRN_DUPLICATE_ENTRY;
  loadmod::genevent(&rosterevt_add_realm, added->name, uint32_t(added->realmId));
  if (idFilledIn && replayedRow()) {
    // The id is not saved with the configuration: a row restored from it
    // is written back with one, which the names of vRouters resolve by.
    RowWriter<realmConfigBaseTable> row(agent());
    row.set_realmName(realmName);
    row.set_realmID(added->realmId);
    row.modify(uint32_t(subscriber) << 8);
  }
  const uint32_t request = data_.initComplete ? requestId() : 0;
  const cairn_err written = roster_.loadRecords && !notLoaded
                                ? roster_.loadRecords->calculateRealmLoadRecords(*added, request)
                                : CAIRN_SUCCESS;
  if (written == CAIRN_APP_BUSY && request) data_.oweRecords({subscriber, added->realmId, request, 0});
  if (data_.initComplete) added->pending = 1;
  const cairn_err answer = getCreateRemoveResponse(PENDING_REALM_CONFIG);
  if (PendingRequestData* pending = request ? data_.findPendingRequest(request) : nullptr;
      pending && written != CAIRN_SUCCESS && written != CAIRN_APP_BUSY)
    pending->failed = 1;
  if (answer == CAIRN_PENDING_RESPONSE) checkForAndSendPendingResponses(request, subscriber, added->realmId);
  return answer;
}

cairn_err realmConfigTable::checkCreate(uint8_t subscriber, const std::string& name) {
  if (named(realmName, kManagement) && data_.initComplete) return refuse(REALM_ERR_NOSYSCREATE, CAIRN_NOT_AUTHORIZED);
  if (hasColon(realmName)) return refuse(REALM_ERR_BADNAME, CAIRN_INVALID_FIELD, realmName_fx);
  if (data_.initComplete && subscriber != 0 && !named(realmName, kDefault))
    return refuse(REALM_ERR_VROUTER_LIMIT, CAIRN_NOT_AUTHORIZED);
  if (realmConfigStruct* existing = data_.findRealm(subscriber, name.c_str())) {
    if (existing->pending) return refuse(REALM_ERR_REQUEST_PENDING, CAIRN_NOT_AUTHORIZED);
    if (roster_.loadRecords) roster_.loadRecords->calculateRealmLoadRecords(*existing, requestId());
    return CAIRN_SUCCESS;
  }
  if (data_.initComplete && subscriber == 0 && data_.getRealmCount(0) > kSharedVRouters)
    return refuse(REALM_ERR_SHARED_VROUTER_LIMIT, CAIRN_NOT_AUTHORIZED);
  if (descriptionTooLong()) return refuse(REALM_ERR_TOOBIGDESCR, CAIRN_INVALID_FIELD, description_fx);
  return kGoOn;
}

realmConfigStruct* realmConfigTable::createRealm(uint8_t subscriber, const char* name, const char* text,
                                                 uint32_t requestId, cairn_err* refusal) {
  const subscriberConfigStruct* owner = data_.findSubscriber(subscriber);
  if (!owner) {
    loadmod::genevent(&rosterevt_rosterdata_remove_failure, "realmConfigTable-createRealm");
    return nullptr;
  }
  (void)requestId;
  auto record = std::make_unique<realmConfigStruct>();
  copyName(record->name, name);
  copyName(record->description, text);
  record->subscriberId = subscriber;
  record->adminState = owner->adminState == ADMIN_DISABLED ? ADMIN_DISABLED : ADMIN_ENABLED;
  record->operState = owner->operState == OPER_NOT_LOADED ? OPER_NOT_LOADED : operStateFor(record->adminState);
  resetState();
  cairn_NamedIndex_t key;
  if (!key.setName(name)) {
    loadmod::genevent(&rosterevt_realm_no_resource);
    return nullptr;
  }
  set_realmName(key);
  set_description(text);
  set_adminState(record->adminState);
  const uint32_t subRealm = uint32_t(subscriber) << 8;
  cairn_err result = create(subRealm);
  if (refusal) *refusal = result;
  if (result != CAIRN_SUCCESS) {
    loadmod::genevent(&rosterevt_realm_create, result);
    return nullptr;
  }
  record->realmId = uint8_t(realmName.index);
  const cairn_NamedIndex_t assigned = realmName;
  resetState();
  set_realmName(assigned);
  set_realmID(record->realmId);
  result = modify(subRealm);
  if (refusal) *refusal = result;
  if (result != CAIRN_SUCCESS) {
    loadmod::genevent(&rosterevt_realm_modify, result);
    return nullptr;
  }
  realmConfigStruct* added = record.get();
  if (data_.addRealm(std::move(record)) != ROSTER_ERR_SUCCESS) return nullptr;
  loadmod::genevent(&rosterevt_add_realm, added->name, uint32_t(added->realmId));
  return added;
}

cairn_err realmConfigTable::modify_imp() {
  trace("realmConfigTable", "modify_imp");
  realmConfigStruct* record = data_.findRealm(getSubscriber(), storedName(realmName).c_str());
  if (!record) return CAIRN_NO_ENTRY;
  if (record->subscriberId == 0 && record->realmId == 0) {
    const bool ownDescription = !isPresent(description_fx) || description == kManagementDescription;
    const bool ownState = !isPresent(adminState_fx) || adminState == record->adminState;
    if (ownDescription && ownState) return CAIRN_SUCCESS;
    message(REALM_ERR_NOSYS);
    return CAIRN_NOT_AUTHORIZED;
  }
  if (descriptionTooLong()) return refuse(REALM_ERR_TOOBIGDESCR, CAIRN_INVALID_FIELD, description_fx);
  if (isPresent(adminState_fx)) {
    record->adminState = adminState;
    record->operState = operStateFor(adminState);
  }
  if (isPresent(description_fx)) copyName(record->description, description);
  if (roster_.loadRecords) roster_.loadRecords->calculateRealmLoadRecords(*record, requestId());
  return CAIRN_SUCCESS;
}

cairn_err realmConfigTable::remove_imp() {
  trace("realmConfigTable", "remove_imp");
  const uint8_t subscriber = getSubscriber();
  if (named(realmName, kManagement)) return refuse(REALM_ERR_NOSYS, CAIRN_CONTINUE_QUERY);
  if (named(realmName, kDefault) && subscriber != 0) return refuse(REALM_ERR_NODEFAULT, CAIRN_CONTINUE_QUERY);
  realmConfigStruct* record = data_.findRealm(subscriber, storedName(realmName).c_str());
  if (!record) {
    loadmod::genevent(&rosterevt_rosterdata_remove_failure, "realmConfigTable");
    return CAIRN_SUCCESS;
  }
  if (!confirm(REALM_CONFIRM_REMOVE)) return CAIRN_CONFIRM_NEEDED;
  const uint8_t realm = record->realmId;
  record->operState = OPER_STOPPING;
  record->pending = 1;
  const uint32_t request = requestId();
  const cairn_err answer = getCreateRemoveResponse(PENDING_REALM_CONFIG);
  if (roster_.loadRecords && data_.findLoadRecordRealm(realm)) {
    roster_.loadRecords->clean(subscriber, realm, request);
    return answer;
  }
  // Nothing runs for it: it goes at once, and so does the answer.
  clean(subscriber, realm);
  if (answer == CAIRN_PENDING_RESPONSE) checkForAndSendPendingResponses(request, subscriber, realm);
  return answer;
}

void realmConfigTable::clean(uint8_t subscriber, uint8_t realm) {
  if (!data_.findRealm(subscriber, realm)) {
    loadmod::genevent(&rosterevt_rosterdata_remove_failure, "realmConfigTable:clean");
    return;
  }
  loadmod::genevent(&rosterevt_vrouter_purge);
  em_purge(roster_.tables.agent, uint32_t(subscriber) << 8 | realm);
  if (roster_.tables.systemVlan) data_.vlanIdCleanRealm(realm, *roster_.tables.systemVlan);
  RowWriter<realmConfigBaseTable> row(agent());
  row.set_realmName(cairn_NamedIndex_t(realm, data_.findRealm(subscriber, realm)->name));
  row.remove(uint32_t(subscriber) << 8);
  data_.rmRealm(subscriber, realm);
}

void realmConfigTable::initComplete() {
  if (data_.findRealm(0, kManagement)) return;
  auto record = std::make_unique<realmConfigStruct>();
  copyName(record->name, kManagement);
  copyName(record->description, kManagementDescription);
  record->adminState = ADMIN_ENABLED;
  record->operState = OPER_UP;
  if (data_.addRealm(std::move(record)) != ROSTER_ERR_SUCCESS) return;
  loadmod::genevent(&rosterevt_add_realm, kManagement, 0u);
  resetState();
  set_realmName(cairn_NamedIndex_t(0, kManagement));
  set_realmID(0);
  set_description(kManagementDescription);
  set_adminState(ADMIN_ENABLED);
  const cairn_err result = create(0);
  if (result != CAIRN_SUCCESS) {
    loadmod::genevent(&rosterevt_system_realm, result);
    return;
  }
  realmConfigStruct* shared = createRealm(0, "shared", "Shared vRouter", 0);
  if (shared && roster_.loadRecords) roster_.loadRecords->calculateRealmLoadRecords(*shared, 0);
}

// ---------------------------------------------------------------------------
// Held answers

void subscriberConfigTable::answerPending(PendingRequestData& pending, subscriberConfigStruct& record) {
  endProgress(roster_.tables.agent, pending);
  resetState();
  set_subscriberName(cairn_NamedIndex_t(record.id, record.name));
  set_subscriberID(record.id);
  record.pending = 0;
  if (record.operState != OPER_STOPPING) record.operState = pending.failed ? OPER_DOWN : OPER_UP;
  if (pending.failed) message(SUB_ERR_COULDNOTSTART);
  sendResponse(&pending.request, CAIRN_SUCCESS);
}

void realmConfigTable::answerPending(PendingRequestData& pending, realmConfigStruct* record, uint8_t realmId) {
  resetState();
  if (record) {
    set_realmName(cairn_NamedIndex_t(realmId, record->name));
    record->pending = 0;
  }
  set_realmID(realmId);
  if (pending.failed) message(REALM_ERR_COULDNOTSTART);
  sendResponse(&pending.request, CAIRN_SUCCESS);
}

namespace {

// The state of the vSwitch `owner` (of `subscriber`, none when it is gone)
// by its load records: down without any, up once all run; whether it has
// any. A vSwitch that is going keeps its state, and so does one that was
// not loaded (it has no records to tell).
bool settleSubscriberState(RosterData& data, subscriberConfigStruct* owner, uint8_t subscriber) {
  bool hasRecords = false, allRunning = true;
  for (loadRecordsStruct* lr = data.findLoadRecordSubscriber(subscriber); lr && lr->subscriber == subscriber;
       lr = data.findLoadRecordNext(lr->key())) {
    hasRecords = true;
    allRunning = allRunning && lr->operState == kLoadRecordRunning;
  }
  const bool owed = data.owedRecords(subscriber, 0) != nullptr;
  if (owner && owner->operState != OPER_STOPPING && owner->operState != OPER_NOT_LOADED)
    owner->operState = owed ? OPER_STARTING : !hasRecords ? OPER_DOWN : allRunning ? OPER_UP : OPER_STARTING;
  return hasRecords;
}

}  // namespace

void checkForAndSendPendingResponses(uint32_t requestId, uint8_t subscriber, uint8_t realm) {
  Roster& r = roster();
  RosterData& data = r.data;
  subscriberConfigStruct* owner = data.findSubscriber(subscriber);
  const bool hasRecords = settleSubscriberState(data, owner, subscriber);
  if (!requestId || data.findLoadRecordByRequestId(requestId)) return;
  const auto owes = [&](const OwedRecords& o) { return o.requestId == requestId; };
  const std::vector<OwedRecords> owing = data.owedRecordsNow();
  if (std::any_of(owing.begin(), owing.end(), owes)) return;
  PendingRequestData* pending = data.findPendingRequest(requestId);
  if (!pending) return;
  // A resource's removal answers when the card has scrubbed it.
  if (pending->kind == PENDING_SERVICE_BANDWIDTH && data.findServiceRemoval(requestId)) return;
  // The exchange's last message ends the requester's wait for more (a
  // vSwitch's answer ends its own).
  if (pending->kind != PENDING_SUBSCRIBER_CONFIG) endProgress(r.tables.agent, *pending);
  switch (pending->kind) {
    case PENDING_SUBSCRIBER_CONFIG:
      // A vSwitch that is going is answered by its clean.
      if (!owner || (owner->operState == OPER_STOPPING && !hasRecords)) return;
      r.tables.subscriberConfig->answerPending(*pending, *owner);
      break;
    case PENDING_REALM_CONFIG:
      r.tables.realmConfig->answerPending(*pending, data.findRealm(subscriber, realm), realm);
      break;
    default:
      // The link-aggregation and service-bandwidth tables answer their own.
      em_sendResponse(r.tables.agent, &pending->request, CAIRN_SUCCESS);
  }
  data.rmPendingRequest(requestId);
}

void writeOwedRecords() {
  Roster& r = roster();
  RosterData& data = r.data;
  // A write serves the broker's other signals while it waits: each entry is
  // looked up anew.
  for (const OwedRecords& owed : data.owedRecordsNow()) {
    if (!data.owedRecords(owed.subscriber, owed.realm)) continue;
    subscriberConfigStruct* vSwitch = data.findSubscriber(owed.subscriber);
    realmConfigStruct* vRouter = owed.realm ? data.findRealm(owed.subscriber, owed.realm) : nullptr;
    cairn_err written = CAIRN_NO_ENTRY;
    if (vSwitch && !owed.realm)
      written = r.tables.subscriberConfig->writeOwnRecords(*vSwitch, owed.requestId);
    else if (vRouter && r.loadRecords)
      written = r.loadRecords->calculateRealmLoadRecords(*vRouter, owed.requestId);
    OwedRecords* now = data.owedRecords(owed.subscriber, owed.realm);
    if (!now) continue;
    if (written == CAIRN_APP_BUSY && ++now->tries < kOwedRecordTries) continue;
    data.forgetOwedRecords(owed.subscriber, owed.realm);
    if (PendingRequestData* pending = data.findPendingRequest(owed.requestId); pending && written != CAIRN_SUCCESS)
      pending->failed = 1;
    checkForAndSendPendingResponses(owed.requestId, owed.subscriber, owed.realm);
  }
}

// ---------------------------------------------------------------------------
// realmStatistics, systemRealmConfig

realmStatisticsTable::realmStatisticsTable(em_Lib* agent, Roster& r) : RosterTable(agent, OWNER, kAllVSwitches, r) {}

cairn_err realmStatisticsTable::get_imp() {
  const realmConfigStruct* record = data_.findRealm(getSubscriber(), storedName(realmName).c_str());
  if (!record) return CAIRN_NO_ENTRY;
  set_operationalStatus(record->operState);
  return CAIRN_SUCCESS;
}

systemRealmConfigTable::systemRealmConfigTable(em_Lib* agent, Roster& r)
    : RosterTable(agent, OWNER, kAllVSwitches, r) {}

cairn_err systemRealmConfigTable::get_imp() { return answer(data_.findRealm(uint8_t(0))); }

cairn_err systemRealmConfigTable::next_imp() {
  return answer(isPresent(realmID_fx) ? data_.findRealmNext(uint8_t(realmID)) : data_.findRealm(uint8_t(0)));
}

cairn_err systemRealmConfigTable::answer(realmConfigStruct* realm) {
  if (!realm) return CAIRN_NO_ENTRY;
  resetState();
  set_realmID(realm->realmId);
  set_realmName(cairn_NamedIndex_t(realm->realmId, realm->name));
  const subscriberConfigStruct* owner = data_.findSubscriber(realm->subscriberId);
  set_subscriberName(owner ? owner->name : "");
  set_description(realm->description);
  set_adminState(realm->adminState);
  set_operationalStatus(realm->operState);
  return CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// systemVlan

// The object writes the system's rows; it observes the table only to learn
// the broker's number of it, which a write needs.
systemVlanTable::systemVlanTable(em_Lib* agent, Roster& r) : RosterTable(agent, OBSERVER, kSystemSubRealm, r) {}

void systemVlanTable::initComplete() {
  resetState();
  set_vlanName(cairn_NamedIndex_t(kDiscardVlan, kDiscard));
  if (get(kOwnSubRealm) == CAIRN_SUCCESS) return;
  resetState();
  set_vlanName(cairn_NamedIndex_t(kDiscardVlan, kDiscard));
  set_vlanId(kDiscardVlan);
  set_subscriberID(0);
  set_realmID(0);
  create(kOwnSubRealm);
}

}  // namespace roster
