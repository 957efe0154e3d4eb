#include "cairn/snmp/snmpgroup/row_creation.h"

#include "cairn/smdb/smdb_row.h"
#include "cairn/util/message.h"

namespace cairn {

const rowStatus snmp_rowStatusFSM;
const entryStatus snmp_entryStatusFSM;
mutex_simple snmpWaitListMutex;

namespace {

using Row = refp<rowCreatTableRowEntry>;
using G = snmpRowCreationTableGroup;

// A row goes into a create list only while the heap has more than 128 KiB.
bool memoryForARow() {
  if (smdb_iterator::heapAvailable(false) > 131072) return true;
  message_log(3, "snmp: not enough memory to store row");
  return false;
}

uint32_t nothing(G*, Row&) { return snmpError::noError; }

// --- RowStatus

uint32_t nonExist2CreatAndGo(G* g, Row& row) {
  if (row->Create()) {
    row->valid = true;
    row->state = 1;
    return snmpError::noError;
  }
  // A create refused for the requester's rights leaves no row to complete.
  if (row->snmpErrorCode() == snmpError::authorizationError) return snmpError::authorizationError;
  if (!memoryForARow()) return snmpError::resourceUnavailable;
  row->valid = true;
  row->state = 3;
  g->createListAdd(row);
  return snmpError::inconsistentValue;
}

uint32_t nonExist2CreatAndWait(G* g, Row& row) {
  if (!memoryForARow()) return snmpError::resourceUnavailable;
  if (!row->Delete2Inactive()) return snmpError::badValue;
  row->valid = true;
  g->createListAdd(row);
  row->state = 3;
  return snmpError::noError;
}

// Activates a row of the create list: it is created in the table with
// every value it holds.
bool activate(G* g, Row& row) {
  if (!row->Inactive2Create()) return false;
  row->valid = true;
  g->createListRemove(row);
  row->state = 1;
  return true;
}

uint32_t notReady2Active(G* g, Row& row) {
  return activate(g, row) ? snmpError::noError : snmpError::inconsistentValue;
}

uint32_t notInService2Active(G* g, Row& row) {
  if (activate(g, row)) return snmpError::noError;
  row->state = 3;
  return snmpError::inconsistentValue;
}

uint32_t Active2Active(G*, Row& row) { return row->Modify() ? snmpError::noError : snmpError::inconsistentValue; }

// Takes an active row out of the table into the create list, with all its
// values.
uint32_t deactivate(G* g, Row& row, uint32_t state) {
  if (!memoryForARow()) return snmpError::resourceUnavailable;
  if (!row->Get() || !row->Create2Inactive()) return snmpError::genErr;
  row->state = state;
  g->createListAdd(row);
  return snmpError::noError;
}

uint32_t Active2notInService(G* g, Row& row) { return deactivate(g, row, 2); }

// Drops a row of the create list.
uint32_t discard(G* g, Row& row, uint32_t refused) {
  if (!row->Inactive2Delete()) return refused;
  g->createListRemove(row);
  row->state = 0;
  row->valid = false;
  return snmpError::noError;
}

uint32_t inactive2destroy(G* g, Row& row) { return discard(g, row, snmpError::badValue); }

uint32_t active2destroy(G*, Row& row) {
  if (!row->Remove()) return snmpError::genErr;
  row->state = 0;
  row->valid = false;
  return snmpError::noError;
}

uint32_t active2noop(G*, Row& row) {
  if (!row->Modify()) return snmpError::wrongValue;
  row->valid = true;
  return snmpError::noError;
}

// --- EntryStatus

uint32_t nonExistant2requestCreation(G* g, Row& row) {
  if (!memoryForARow()) return snmpError::resourceUnavailable;
  if (!row->Delete2Inactive()) return snmpError::badValue;
  row->state = 3;
  row->valid = true;
  g->createListAdd(row);
  return snmpError::noError;
}

uint32_t nonExistant2Valid(G*, Row& row) {
  if (!row->Create()) return snmpError::inconsistentValue;
  row->valid = true;
  row->state = 1;
  return snmpError::noError;
}

uint32_t valid2UnderCreation(G* g, Row& row) { return deactivate(g, row, 3); }

uint32_t underCreation2Valid(G* g, Row& row) { return activate(g, row) ? snmpError::noError : snmpError::badValue; }

uint32_t valid2valid(G*, Row& row) { return row->Modify() ? snmpError::noError : snmpError::badValue; }

uint32_t valid2inValid(G* g, Row& row) { return active2destroy(g, row); }

uint32_t underCreation2inValid(G* g, Row& row) { return discard(g, row, snmpError::genErr); }

uint32_t Valid2Noop(G*, Row& row) {
  if (!row->Modify()) return snmpError::badValue;
  row->valid = true;
  return snmpError::noError;
}

template <uint32_t E>
uint32_t refuse(G*, Row&) {
  return E;
}

using T = rowStateTransition_element;
constexpr T illegalrowState{snmpError::inconsistentValue, refuse<snmpError::inconsistentValue>};
constexpr T illegalTransitionWrongValue{snmpError::wrongValue, refuse<snmpError::wrongValue>};
constexpr T illegalEntryStatus{snmpError::badValue, refuse<snmpError::badValue>};

constexpr T kNonExist2CreatAndGo{0, nonExist2CreatAndGo}, kNonExist2CreatAndWait{0, nonExist2CreatAndWait},
    kNonExistant2destroy{0, nothing}, kActive2Active{0, Active2Active}, kActive2notInService{0, Active2notInService},
    kActive2destroy{0, active2destroy}, kActive2noop{0, active2noop}, kNotInService2Active{0, notInService2Active},
    kNotInService2notInService{0, nothing}, kNotInService2destroy{0, inactive2destroy}, kNotInService2noop{0, nothing},
    kNotReady2Active{0, notReady2Active}, kNotReady2destroy{0, inactive2destroy}, kNotReady2noop{0, nothing};

constexpr T kNonExistant2Valid{0, nonExistant2Valid}, kNonExistant2requestCreation{0, nonExistant2requestCreation},
    kNonExistant2inValid{0, nothing}, kValid2valid{0, valid2valid}, kValid2UnderCreation{0, valid2UnderCreation},
    kValid2inValid{0, valid2inValid}, kValid2Noop{0, Valid2Noop}, kUnderCreation2Valid{0, underCreation2Valid},
    kUnderCreation2underCreation{0, nothing}, kUnderCreation2inValid{0, underCreation2inValid},
    kUCreate2Noop{0, nothing}, kInValid2inValid{0, nothing};

const T& I = illegalrowState;
const T& W = illegalTransitionWrongValue;
// By state (0-3) and requested value (0-7).
const T* const kRowStatus[4][8] = {
    {&I, &I, &I, &W, &kNonExist2CreatAndGo, &kNonExist2CreatAndWait, &kNonExistant2destroy, &I},
    {&I, &kActive2Active, &kActive2notInService, &I, &I, &I, &kActive2destroy, &kActive2noop},
    {&I, &kNotInService2Active, &kNotInService2notInService, &I, &I, &I, &kNotInService2destroy, &kNotInService2noop},
    {&I, &kNotReady2Active, &I, &W, &I, &I, &kNotReady2destroy, &kNotReady2noop},
};

const T& E = illegalEntryStatus;
// By state (0-4) and requested value (0-5).
const T* const kEntryStatus[5][6] = {
    {&E, &kNonExistant2Valid, &kNonExistant2requestCreation, &E, &kNonExistant2inValid, &E},
    {&E, &kValid2valid, &E, &kValid2UnderCreation, &kValid2inValid, &kValid2Noop},
    {&E, &E, &E, &E, &E, &E},
    {&E, &kUnderCreation2Valid, &E, &kUnderCreation2underCreation, &kUnderCreation2inValid, &kUCreate2Noop},
    {&E, &E, &E, &E, &kInValid2inValid, &E},
};

}  // namespace

const rowStateTransition_element& rowStatus::getTransition(unsigned int state, unsigned int requested) const {
  if (state > 3 || requested > 7) return illegalrowState;
  return *kRowStatus[state][requested];
}

const rowStateTransition_element& entryStatus::getTransition(unsigned int state, unsigned int requested) const {
  if (state > 4 || requested > 5) return illegalEntryStatus;
  return *kEntryStatus[state][requested];
}

// ---------------------------------------------------------------------------
// The group

snmpRowCreationTableGroup::snmpRowCreationTableGroup(const snmpGroupProperties* p, const void* cookie,
                                                     snmpCreateList** holder)
    : snmpTableGroup(p, cookie), createList(holder), statusFSM(p->statusFSM) {}

snmpGroup* snmpRowCreationTableGroup::mkGroup(const snmpGroupProperties* p, const void* cookie, const void* argument) {
  return new snmpRowCreationTableGroup(p, cookie, static_cast<snmpCreateList**>(const_cast<void*>(argument)));
}

void snmpRowCreationTableGroup::createListAdd(refp<rowCreatTableRowEntry>& row) {
  snmpWaitListMutex.lock();
  if (!*createList) *createList = new snmpCreateList;
  (*createList)->insert(row);
  snmpWaitListMutex.unlock();
}

void snmpRowCreationTableGroup::createListRemove(refp<rowCreatTableRowEntry>& row) {
  snmpWaitListMutex.lock();
  if (*createList) {
    (*createList)->erase(row);
    if ((*createList)->empty()) {
      delete *createList;
      *createList = nullptr;
    }
  }
  snmpWaitListMutex.unlock();
}

std::pair<bool, refp<rowCreatTableRowEntry>> snmpRowCreationTableGroup::CreateListGet(refp<rowCreatTableRowEntry>& row,
                                                                                      const void* requester) {
  std::pair<bool, refp<rowCreatTableRowEntry>> found{false, {}};
  snmpWaitListMutex.lock();
  if (*createList && row->keysOK) {
    auto at = (*createList)->lower_bound(row);
    if (at != (*createList)->end() && (*at)->comparator_innards(*row) == 0) found = {true, *at};
  }
  snmpWaitListMutex.unlock();
  if (found.first) found.second->computeAccess(requester);
  return found;
}

std::pair<bool, refp<rowCreatTableRowEntry>> snmpRowCreationTableGroup::CreateListGetForSet(
    refp<rowCreatTableRowEntry>& row, const void* requester) {
  auto found = CreateListGet(row, requester);
  if (found.first) found.second->requested = statusFSM->Noop();
  return found;
}

std::pair<bool, refp<rowCreatTableRowEntry>> snmpRowCreationTableGroup::CreateListNext(refp<rowCreatTableRowEntry>& row,
                                                                                       const void* requester) {
  if (!*createList) return {false, {}};
  auto after = (*createList)->upper_bound(row);
  if (after == (*createList)->end()) return {false, {}};
  (*after)->computeAccess(requester);
  return {true, *after};
}

refp<rowCreatTableRowEntry> snmpRowCreationTableGroup::cachedRow(tableOidManip& keys) {
  return rowCreatTableRowEntry::castToDerived(cacheLookup(keys));
}

refp<rowCreatTableRowEntry> snmpRowCreationTableGroup::rowToRead(tableOidManip& keys, snmpContext* context) {
  refp<rowCreatTableRowEntry> row = cachedRow(keys);
  if (row) return row;
  row = new rowCreatTableRowEntry(keys, properties, cookie, context);
  if (!row->Get()) {
    auto listed = CreateListGet(row, cookie);
    if (listed.first) row = listed.second;
  }
  cacheInsert(row);
  return row;
}

void snmpRowCreationTableGroup::GetValue(asnObjId& oid, asnObj& value, snmpContext* context) {
  const unsigned column = columnOf(oid);
  if (!isLeaf(column)) return;
  tableOidManip keys(properties, &oid);
  refp<rowCreatTableRowEntry> row = rowToRead(keys, context);
  if (!row->getValue(column, value)) value.newValue(nullptr, 0, NOSUCHINSTANCE);
}

refp<rowCreatTableRowEntry> snmpRowCreationTableGroup::firstOf(refp<rowCreatTableRowEntry>& table, bool tableFound,
                                                               std::pair<bool, refp<rowCreatTableRowEntry>>& listed) {
  if (tableFound && listed.first) return listed.second->comparator_innards(*table) < 0 ? listed.second : table;
  if (tableFound) return table;
  if (listed.first) return listed.second;
  return {};
}

bool snmpRowCreationTableGroup::GetNextValue(asnObjId& next, asnObj& value, snmpContext* context) {
  const unsigned column = columnOf(next);
  if (!isLeaf(column)) return true;
  tableOidManip keys(properties, &next);
  refp<rowCreatTableRowEntry> from = new rowCreatTableRowEntry(keys, properties, cookie, context);
  auto listed = CreateListNext(from, cookie);
  refp<rowCreatTableRowEntry> chosen = firstOf(from, from->Next(), listed);
  if (!chosen) return false;
  while (chosen && chosen->valid) {
    if (chosen->getValue(column, value)) {
      chosen->getKeys(keys);
      return true;
    }
    refp<rowCreatTableRowEntry> after = new rowCreatTableRowEntry(chosen.get(), cookie, context);
    listed = CreateListNext(after, cookie);
    chosen = firstOf(after, after->Next(), listed);
  }
  return true;
}

uint32_t snmpRowCreationTableGroup::TestSet(asnObjId& oid, asnObj& value, snmpContext* context) {
  if (const uint32_t error = checkValue(oid, value)) return error;
  tableOidManip keys(properties, &oid);
  refp<rowCreatTableRowEntry> row = cachedRow(keys);
  if (!row) {
    row = new rowCreatTableRowEntry(keys, properties, cookie, context);
    if (row->Get()) {
      row->row().clearAllValues();  // a later modify writes only this SET's columns
    } else if (auto listed = CreateListGetForSet(row, cookie); listed.first) {
      row = listed.second;
    }
    cacheInsert(row);
  }
  if (columnOf(oid) != properties->statusColumn) return snmpError::noError;
  if (!row->keysOK) {
    message_log(3, "snmp: row creation failed because of invalid object identifier instances.");
    return snmpError::inconsistentName;
  }
  return statusFSM->getTransition(row->state, value.word(0)).TestSet();
}

uint32_t snmpRowCreationTableGroup::CommitSet(asnObjId& oid, asnObj& value) {
  tableOidManip keys(properties, &oid);
  refp<rowCreatTableRowEntry> row = cachedRow(keys);
  if (!row) return snmpError::genErr;
  return row->putValue(columnOf(oid), value) ? snmpError::noError : snmpError::wrongValue;
}

uint32_t snmpRowCreationTableGroup::CommitRow(asnObjId& oid) {
  tableOidManip keys(properties, &oid);
  refp<rowCreatTableRowEntry> row = cachedRow(keys);
  if (!row) return snmpError::genErr;
  if (row->requested != statusFSM->Noop() && columnOf(oid) != properties->statusColumn) return snmpError::noError;
  return statusFSM->getTransition(row->state, row->requested).CommitRow(this, row);
}

}  // namespace cairn
