// The load records and their statistics.

#include "roster/load_records.h"

#include <memory>
#include <vector>

#include "roster/rae.h"
#include "roster/roster_events.h"

namespace roster {
namespace {

using namespace cairn;

const char* const applicationLMPOC[kApplications] = {"",     "ip",  "sock",  "corral", "fulcrum", "OSM",    "SCP",
                                                     "vlan", "lag", "gated", "babel",  "cv",      "vlanMod"};

void trace(const char* what) { loadmod::genevent(&rosterevt_state_mgmt, "loadRecordsTable", what); }

void setKeys(loadRecordsBaseTable& row, const loadRecordKeyStruct& key) {
  row.set_subscriberID(key.subscriber);
  row.set_realmID(key.realm);
  row.set_application(uint32_t(key.application));
  row.set_rowId(key.rowId);
}

loadRecordKeyStruct keyOf(const loadRecordsBaseTable& row) {
  return {uint8_t(row.subscriberID), uint8_t(row.realmID), int32_t(row.application), row.rowId};
}

std::vector<loadRecordKeyStruct> recordsOf(RosterData& data, uint8_t subscriber, int realm) {
  std::vector<loadRecordKeyStruct> keys;
  for (loadRecordsStruct* lr = data.findLoadRecordSubscriber(subscriber); lr && lr->subscriber == subscriber;
       lr = data.findLoadRecordNext(lr->key()))
    if (realm == LoadRecordCalculator::kAllRealms || lr->realm == realm) keys.push_back(lr->key());
  return keys;
}

}  // namespace

const char* applicationNameToLMPOC(uint32_t application) {
  return application < kApplications ? applicationLMPOC[application] : "";
}

loadRecordsRow::loadRecordsRow(em_Lib* agent, const loadRecordKeyStruct& key) : RowWriter(agent) {
  setKeys(*this, key);
}

loadRecordsTable::loadRecordsTable(em_Lib* agent, Roster& r) : RosterTable(agent, OWNER, kDefaultSubRealm, r) {}

// ---------------------------------------------------------------------------
// Calculations

cairn_err loadRecordsTable::writeRow(RowChange change, const loadRecordKeyStruct& key, const RowFill& fill) {
  // The write leaves the row's values cleared: a second copy is applied.
  loadRecordsRow sent(agent(), key), kept(agent(), key);
  fill(sent);
  fill(kept);
  const cairn_err result = !sent.reachesBroker() ? CAIRN_SUCCESS : change == ROW_CREATE ? sent.create() : sent.modify();
  if (!ownRowWritten(result)) return result;
  if (change == ROW_CREATE)
    applyCreate(kept);
  else
    applyModify(kept);
  return CAIRN_SUCCESS;
}

uint32_t loadRecordsTable::writeRecord(const loadRecordKeyStruct& key, uint32_t requestId, uint32_t adminState,
                                       const std::list<std::string>& args, const cairn_NamedIndex_t& subscriberName,
                                       const cairn_NamedIndex_t* realmName, cairn_err* refusal) {
  loadRecordsStruct* existing = data_.findLoadRecord(key);
  uint16_t id = 0;
  if (existing) {
    id = uint16_t(existing->index);
  } else if (data_.findNewLoadRecordID(&id) != ROSTER_ERR_SUCCESS) {
    loadmod::genevent(&rosterevt_no_lr_index);
    if (refusal) *refusal = CAIRN_RESOURCE_LIMIT;
    return 7;
  }
  const auto fill = [&](loadRecordsBaseTable& row) {
    row.set_subscriberName(subscriberName);
    row.set_restart(true);
    row.set_memory(0);
    row.set_adminState(adminState);
    if (!realmName) row.set_stopping(false);
    row.set_outstandingRequestId(requestId);
    row.set_applicationLMPOC(applicationNameToLMPOC(uint32_t(key.application)));
    row.set_args(args);
    if (realmName) row.set_realmName(*realmName);
    row.set_index(id);
  };
  const cairn_err result = writeRow(existing ? ROW_MODIFY : ROW_CREATE, key, fill);
  if (refusal) *refusal = result;
  if (result == CAIRN_SUCCESS) return 0;
  if (existing) {
    loadmod::genevent(&rosterevt_modify_lr, uint32_t(result));
    return 8;
  }
  loadmod::genevent(&rosterevt_create_lr, uint32_t(result), uint32_t(key.subscriber), uint32_t(key.application),
                    uint32_t(id));
  return 7;
}

cairn_err loadRecordsTable::calculateSubscriberLoadRecords(subscriberConfigStruct& subscriber, uint32_t requestId) {
  trace("calculateLoadRecords(sub)");
  if (subscriber.id == 0 || subscriber.operState == OPER_NOT_LOADED) return CAIRN_SUCCESS;
  const cairn_NamedIndex_t owner(subscriber.id, subscriber.name);
  for (Application app : subscriber_applications) {
    loadmod::genevent(&rosterevt_calc_loadrecord, "vSwitch", applicationNameToLMPOC(app));
    const uint32_t state = subscriber.adminState == ADMIN_ENABLED ? ADMIN_ENABLED : ADMIN_DISABLED;
    cairn_err refusal = CAIRN_SUCCESS;
    if (writeRecord({subscriber.id, 0, int32_t(app), 0}, requestId, state, {}, owner, nullptr, &refusal) != 0)
      return refusal;
  }
  return CAIRN_SUCCESS;
}

cairn_err loadRecordsTable::calculateRealmLoadRecords(realmConfigStruct& realm, uint32_t requestId) {
  trace("calculateLoadRecords(realm)");
  if (realm.realmId == 0 || realm.operState == OPER_NOT_LOADED) return CAIRN_SUCCESS;
  const subscriberConfigStruct* subscriber = data_.findSubscriber(realm.subscriberId);
  if (!subscriber) return CAIRN_SUCCESS;
  const bool enabled = subscriber->adminState == ADMIN_ENABLED && realm.adminState == ADMIN_ENABLED;
  const cairn_NamedIndex_t owner(subscriber->id, subscriber->name), realmName(realm.realmId, realm.name);
  for (Application app : realm_applications) {
    loadmod::genevent(&rosterevt_calc_loadrecord, "vRouter", applicationNameToLMPOC(app));
    cairn_err refusal = CAIRN_SUCCESS;
    if (writeRecord({realm.subscriberId, realm.realmId, int32_t(app), 0}, requestId,
                    enabled ? ADMIN_ENABLED : ADMIN_DISABLED, {}, owner, &realmName, &refusal) != 0)
      return refusal;
  }
  return CAIRN_SUCCESS;
}

uint32_t loadRecordsTable::calculateElagLoadRecords(uint32_t lagIndex, const std::string& lagName, bool stop,
                                                    uint32_t requestId) {
  trace("calculateLoadRecords(elag)");
  const subscriberConfigStruct* system = data_.findSubscriber(uint8_t(0));
  if (!system) return 10;
  const realmConfigStruct* management = data_.findRealm(0, uint8_t(0));
  if (!management) return 11;
  const loadRecordKeyStruct key{0, 0, APP_ELAG, lagIndex};
  if (stop) {
    loadRecordsStruct* record = data_.findLoadRecord(key);
    return record ? stopLoadRecord(*record, requestId) : 0;
  }
  loadmod::genevent(&rosterevt_calc_loadrecord, "elag", applicationNameToLMPOC(APP_ELAG));
  const cairn_NamedIndex_t owner(0, system->name), realmName(0, management->name);
  return writeRecord(key, requestId, system->adminState, {std::to_string(lagIndex), lagName}, owner, &realmName);
}

uint32_t loadRecordsTable::calculateServiceLoadRecords(const bandwidthResourceStruct* created,
                                                       const bandwidthResourceStruct* old, uint32_t requestId) {
  trace("calculateLoadRecords(service)");
  if (!created) {
    loadRecordsStruct* record =
        old ? data_.findLoadRecord({old->subscriber, 0, APP_DUZA_FWD, old->slot * 100u + old->port}) : nullptr;
    return record ? stopLoadRecord(*record, requestId) : 0;
  }
  if (created->subscriber == 0) return 0;
  const subscriberConfigStruct* subscriber = data_.findSubscriber(created->subscriber);
  if (!subscriber) return 10;
  loadmod::genevent(&rosterevt_calc_loadrecord, "service", applicationNameToLMPOC(APP_DUZA_FWD));
  const cairn_NamedIndex_t owner(subscriber->id, subscriber->name);
  return writeRecord({subscriber->id, 0, APP_DUZA_FWD, created->slot * 100u + created->port}, requestId,
                     subscriber->adminState == ADMIN_ENABLED ? ADMIN_ENABLED : ADMIN_DISABLED,
                     {std::to_string(created->slot), std::to_string(created->port)}, owner, nullptr);
}

uint32_t loadRecordsTable::stopLoadRecord(loadRecordsStruct& record, uint32_t requestId) {
  trace("stopLoadRecord");
  record.outstandingRequestId = requestId;
  const cairn_err result = writeRow(ROW_MODIFY, record.key(), [requestId](loadRecordsBaseTable& row) {
    row.set_outstandingRequestId(requestId);
    row.set_stopping(true);
  });
  if (result == CAIRN_SUCCESS) return 0;
  loadmod::genevent(&rosterevt_modify_lr, uint32_t(result));
  return 1;
}

void loadRecordsTable::preShutdownNotificationSubscriber(uint8_t subscriber) {
  trace("preShutdownNotificationSubscriber");
  for (const loadRecordKeyStruct& key : recordsOf(data_, subscriber, kAllRealms)) {
    if (RAE* rae = data_.findRae(RosterData::raeKey(key)))
      rae->notifyProcessOfPreShutdown();
    else
      trace("notifyProcessOfPreShutdown-NoRAE");
  }
}

void loadRecordsTable::preShutdownNotificationServiceBandwidth(const bandwidthResourceStruct& resource) {
  trace("preShutdownNotificationServiceBandwidth");
  const loadRecordKeyStruct key{resource.subscriber, 0, APP_DUZA_FWD, resource.slot * 100u + resource.port};
  if (RAE* rae = data_.findRae(RosterData::raeKey(key))) rae->notifyProcessOfPreShutdown();
}

void loadRecordsTable::clean(uint8_t subscriber, int realm, uint32_t requestId) {
  trace("clean");
  for (const loadRecordKeyStruct& key : recordsOf(data_, subscriber, realm))
    if (loadRecordsStruct* record = data_.findLoadRecord(key)) stopLoadRecord(*record, requestId);
}

// ---------------------------------------------------------------------------
// The rows

cairn_err loadRecordsTable::applyCreate(const loadRecordsBaseTable& row) {
  trace("create_imp");
  const loadRecordKeyStruct key = keyOf(row);
  if (data_.findLoadRecord(key)) return CAIRN_SUCCESS;
  auto rae = std::make_unique<ApplicationRAE>(row);
  auto record = std::make_unique<loadRecordsStruct>();
  record->subscriber = key.subscriber;
  record->realm = key.realm;
  record->application = key.application;
  record->rowId = key.rowId;
  record->restart = row.isPresent(restart_fx) && row.restart;
  record->processor = row.processor;
  record->memory = row.memory;
  record->adminState = row.isPresent(adminState_fx) ? row.adminState : ADMIN_ENABLED;
  record->operState = row.operationalStatus;
  record->outstandingRequestId = row.isPresent(outstandingRequestId_fx) ? row.outstandingRequestId : 0;
  if (row.isPresent(index_fx)) {
    record->index = row.index;
  } else {
    uint16_t id = 0;
    if (data_.findNewLoadRecordID(&id) != ROSTER_ERR_SUCCESS) return CAIRN_RESOURCE_LIMIT;
    record->index = id;
  }
  loadRecordsStruct* added = record.get();
  const uint32_t index = added->index;
  if (data_.addLoadRecord(std::move(record)) != ROSTER_ERR_SUCCESS) return CAIRN_DUPLICATE_ENTRY;
  loadmod::genevent(&rosterevt_add_loadrecord, uint32_t(key.subscriber), uint32_t(key.application), index);
  ApplicationRAE* element = rae.release();
  data_.addRae(element->key(), element);
  loadmod::genevent(&rosterevt_add_rae);
  const uint32_t requestId = added->outstandingRequestId;
  if (row.isPresent(stopping_fx) && row.stopping)
    element->stopProcess();
  else
    element->startProcess();
  if (loadRecordsStruct* now = data_.findLoadRecord(key)) settle(*now, requestId);
  checkForAndSendPendingResponses(requestId, key.subscriber, key.realm);
  return CAIRN_SUCCESS;
}

cairn_err loadRecordsTable::applyModify(const loadRecordsBaseTable& row) {
  trace("modify_imp");
  const loadRecordKeyStruct key = keyOf(row);
  loadRecordsStruct* record = data_.findLoadRecord(key);
  if (!record) {
    loadmod::genevent(&rosterevt_lr_not_found, uint32_t(key.subscriber), uint32_t(key.realm), uint32_t(key.application),
                      key.rowId);
    return CAIRN_NO_ENTRY;
  }
  if (row.isPresent(restart_fx)) record->restart = row.restart;
  if (row.isPresent(memory_fx)) record->memory = row.memory;
  if (row.isPresent(adminState_fx)) record->adminState = row.adminState;
  if (row.isPresent(operationalStatus_fx)) record->operState = row.operationalStatus;
  if (row.isPresent(outstandingRequestId_fx)) record->outstandingRequestId = row.outstandingRequestId;
  RAE* rae = data_.findRae(RosterData::raeKey(key));
  if (!rae) return CAIRN_NO_ENTRY;
  const uint32_t requestId = record->outstandingRequestId;
  if (row.isPresent(stopping_fx) && row.stopping) rae->stopProcess();
  if (loadRecordsStruct* now = data_.findLoadRecord(key)) settle(*now, requestId);
  checkForAndSendPendingResponses(requestId, key.subscriber, key.realm);
  return CAIRN_SUCCESS;
}

void loadRecordsTable::settle(loadRecordsStruct& record, uint32_t requestId) {
  if (record.operState != LR_RUNNING && record.operState != LR_ERROR) return;
  record.outstandingRequestId = 0;
  if (record.operState != LR_ERROR) return;
  if (PendingRequestData* pending = requestId ? data_.findPendingRequest(requestId) : nullptr) pending->failed = 1;
}

// The row carries no process entry name a client could give, and the
// element of a record roster did not calculate would have no process to
// start.
cairn_err loadRecordsTable::create_imp() {
  trace("create_imp");
  const loadRecordKeyStruct key = keyOf(*this);
  loadmod::genevent(&rosterevt_create_lr, uint32_t(CAIRN_CMD_FAILED), uint32_t(key.subscriber),
                    uint32_t(key.application), isPresent(index_fx) ? uint32_t(index) : 0u);
  return CAIRN_CMD_FAILED;
}

// A row removed from outside: its process is stopped, and the record goes
// with its element (recordGone).
cairn_err loadRecordsTable::remove_imp() {
  trace("remove_imp");
  RAE* rae = data_.findRae(RosterData::raeKey(keyOf(*this)));
  if (!rae) return CAIRN_NO_ENTRY;
  rae->stopProcess();
  return CAIRN_SUCCESS;
}

void loadRecordsTable::recordGone(const loadRecordKeyStruct& key) {
  trace("remove_imp");
  loadRecordsStruct* record = data_.findLoadRecord(key);
  if (!record) {
    loadmod::genevent(&rosterevt_rosterdata_remove_failure, "loadRecordsTable - no key");
    return;
  }
  const uint32_t requestId = record->outstandingRequestId;
  data_.rmLoadRecord(key);
  // A vRouter or vSwitch that is going goes on once its last record went.
  realmConfigStruct* realm = key.realm ? data_.findRealm(key.subscriber, key.realm) : nullptr;
  if (realm && realm->operState == OPER_STOPPING && !data_.findLoadRecordRealm(key.realm))
    roster_.tables.realmConfig->clean(key.subscriber, key.realm);
  subscriberConfigStruct* subscriber = key.subscriber ? data_.findSubscriber(key.subscriber) : nullptr;
  if (subscriber && subscriber->operState == OPER_STOPPING && !data_.findLoadRecordSubscriber(key.subscriber))
    roster_.tables.subscriberConfig->subscriberRemove(REMOVE_PHASE2, *subscriber);
  if (PendingRequestData* pending = requestId ? data_.findPendingRequest(requestId) : nullptr) pending->failed = 0;
  checkForAndSendPendingResponses(requestId, key.subscriber, key.realm);
}

cairn_err loadRecordsTable::answer(const loadRecordsStruct* record) {
  if (!record) return CAIRN_NO_ENTRY;
  setKeys(*this, record->key());
  set_restart(record->restart != 0);
  set_realmID(record->realm);
  set_memory(record->memory);
  set_processor(record->processor);
  set_adminState(record->adminState);
  set_operationalStatus(record->operState);
  return CAIRN_SUCCESS;
}

cairn_err loadRecordsTable::get_imp() { return answer(data_.findLoadRecord(keyOf(*this))); }

cairn_err loadRecordsTable::next_imp() {
  if (!isPresent(subscriberID_fx) || isPresent(application_fx)) return CAIRN_NO_ENTRY;
  return answer(data_.findLoadRecordNext(keyOf(*this)));
}

// ---------------------------------------------------------------------------
// loadRecordsStats

loadRecordsStatsTable::loadRecordsStatsTable(em_Lib* agent, Roster& r)
    : RosterTable(agent, OWNER, kDefaultSubRealm, r) {}

cairn_err loadRecordsStatsTable::get_imp() {
  const loadRecordKeyStruct key{uint8_t(subscriberID), uint8_t(realmID), int32_t(application), rowId};
  RAE* rae = data_.findRae(RosterData::raeKey(key));
  if (!rae) {
    loadmod::genevent(&raevt_cannot_find_rae, applicationNameToLMPOC(application), subscriberID, realmID);
    return CAIRN_SUCCESS;
  }
  set_currentMemory(rae->memory());
  return CAIRN_SUCCESS;
}

}  // namespace roster
