// Row creation by RowStatus (RFC 2579) and EntryStatus (RFC 1271) columns.
//
// snmpRowCreationTableGroup keeps the rows that exist on the agent side
// only (notReady, notInService, underCreation) in a create list per table,
// which outlives requests, and turns every SET into one transition of its
// state machine: the pair (row state, requested status) selects a
// transition whose TestSet gives the check result and whose CommitRow makes
// the change in the table and the create list. Reads and walks merge the
// table's rows and the create list in key order.
//
// The create lists belong to the agent process; adding, removing and the
// exact look-up take snmpWaitListMutex.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "cairn/platform/ppc/mutex.h"
#include "cairn/snmp/snmpgroup/groups.h"
#include "cairn/snmp/snmpgroup/row_entry.h"

namespace cairn {

class snmpRowCreationTableGroup;

// One transition of a state machine (a process-wide constant each).
class rowStateTransition_element {
 public:
  using Commit = uint32_t (*)(snmpRowCreationTableGroup* group, refp<rowCreatTableRowEntry>& row);
  constexpr rowStateTransition_element(uint32_t test, Commit commit) : test_(test), commit_(commit) {}
  // The check result of a SET that asks for this transition.
  uint32_t TestSet() const { return test_; }
  // The change: 0 or an error status.
  uint32_t CommitRow(snmpRowCreationTableGroup* group, refp<rowCreatTableRowEntry>& row) const {
    return commit_(group, row);
  }

 private:
  uint32_t test_;
  Commit commit_;
};

// A row state machine: its states' codes and its transitions.
class rowStateTransition {
 public:
  virtual ~rowStateTransition() = default;
  virtual uint32_t NonExistant() const = 0;
  virtual uint32_t Active() const = 0;
  virtual uint32_t NotReady() const = 0;
  virtual uint32_t Noop() const = 0;
  // The transition from `state` for the requested value; out of range the
  // illegal one.
  virtual const rowStateTransition_element& getTransition(unsigned int state, unsigned int requested) const = 0;
};

// RowStatus: states 0 nonExistent, 1 active, 2 notInService, 3 notReady;
// requested 1 active ... 6 destroy, 7 no change.
class rowStatus : public rowStateTransition {
 public:
  uint32_t NonExistant() const override { return 0; }
  uint32_t Active() const override { return 1; }
  uint32_t NotReady() const override { return 3; }
  uint32_t Noop() const override { return 7; }
  const rowStateTransition_element& getTransition(unsigned int state, unsigned int requested) const override;
};

// EntryStatus: states 0 nonExistent, 1 valid, 2 createRequest, 3
// underCreation, 4 invalid; requested 1 valid ... 4 invalid, 5 no change.
class entryStatus : public rowStateTransition {
 public:
  uint32_t NonExistant() const override { return 0; }
  uint32_t Active() const override { return 1; }
  uint32_t NotReady() const override { return 3; }
  uint32_t Noop() const override { return 5; }
  const rowStateTransition_element& getTransition(unsigned int state, unsigned int requested) const override;
};

extern const rowStatus snmp_rowStatusFSM;
extern const entryStatus snmp_entryStatusFSM;

// Rows of a create list, by their keys; no two with equal keys.
struct snmpByKeys {
  bool operator()(const refp<rowCreatTableRowEntry>& a, const refp<rowCreatTableRowEntry>& b) const {
    return a->comparator_innards(*b) < 0;
  }
};
using snmpCreateList = std::set<refp<rowCreatTableRowEntry>, snmpByKeys>;

// The one lock of every create list of the process.
extern mutex_simple snmpWaitListMutex;

class snmpRowCreationTableGroup : public snmpTableGroup {
 public:
  // `holder`: the table's create-list holder (a static snmpCreateList*,
  // null while the list is empty).
  snmpRowCreationTableGroup(const snmpGroupProperties* p, const void* cookie, snmpCreateList** holder);
  // The group factory: the registration's argument is the holder.
  static snmpGroup* mkGroup(const snmpGroupProperties* p, const void* cookie, const void* argument);

  void GetValue(asnObjId& oid, asnObj& value, snmpContext* context) override;
  bool GetNextValue(asnObjId& next, asnObj& value, snmpContext* context) override;
  uint32_t TestSet(asnObjId& oid, asnObj& value, snmpContext* context) override;
  uint32_t CommitSet(asnObjId& oid, asnObj& value) override;
  uint32_t CommitRow(asnObjId& oid) override;

  void createListAdd(refp<rowCreatTableRowEntry>& row);
  void createListRemove(refp<rowCreatTableRowEntry>& row);
  // The create-list row with the row's keys (when its keys are complete),
  // its access computed for the requester's cookie.
  std::pair<bool, refp<rowCreatTableRowEntry>> CreateListGet(refp<rowCreatTableRowEntry>& row, const void* requester);
  // The same with its requested state reset to no change.
  std::pair<bool, refp<rowCreatTableRowEntry>> CreateListGetForSet(refp<rowCreatTableRowEntry>& row,
                                                                   const void* requester);
  // The first create-list row whose keys are above the row's.
  std::pair<bool, refp<rowCreatTableRowEntry>> CreateListNext(refp<rowCreatTableRowEntry>& row, const void* requester);
  void cacheInsert(const refp<rowCreatTableRowEntry>& row) {
    rowCache.push_back(rowCreatTableRowEntry::castToBase(row));
  }

  snmpCreateList** createList;
  const rowStateTransition* statusFSM;

 private:
  refp<rowCreatTableRowEntry> cachedRow(tableOidManip& keys);
  // The row of the table or of the create list to read, cached.
  refp<rowCreatTableRowEntry> rowToRead(tableOidManip& keys, snmpContext* context);
  // Of a table row and a create-list row after the same keys, the first.
  refp<rowCreatTableRowEntry> firstOf(refp<rowCreatTableRowEntry>& table, bool tableFound,
                                      std::pair<bool, refp<rowCreatTableRowEntry>>& listed);
};

}  // namespace cairn
