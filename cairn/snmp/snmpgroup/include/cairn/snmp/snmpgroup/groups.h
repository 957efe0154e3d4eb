// MIB groups: what answers for the objects of one management table, as its
// generated properties describe it. snmpVariableGroup serves scalars (a
// table of one row), snmpTableGroup tables whose rows the manager reads and
// modifies; the row-creation group is row_creation.h.
//
// The resolvers make one group object per properties and request and drive
// it: GET calls GetValue per variable; GETNEXT GetNextValue and, while the
// value is still endOfMibView and GetNextLeaf moves on, GetNextValue again,
// until it returns false; SET TestSet then CommitSet per variable, then
// CommitRow per variable, stopping at the first error (no undo). Results
// are SNMP error statuses (RFC 3416 numbers); nothing is thrown.
#pragma once

#include <cstdint>
#include <list>

#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/snmpgroup/mib_records.h"
#include "cairn/snmp/snmpgroup/oid_manip.h"
#include "cairn/snmp/snmpgroup/row_entry.h"
#include "cairn/util/refp.h"

namespace cairn {

class snmpContext;

// SNMP error statuses.
struct snmpError {
  enum : uint32_t {
    noError = 0,
    noSuchName = 2,
    badValue = 3,
    genErr = 5,
    wrongType = 7,
    wrongLength = 8,
    wrongValue = 10,
    inconsistentValue = 12,
    resourceUnavailable = 13,
    authorizationError = 16,
    notWritable = 17,
    inconsistentName = 18,
  };
};

class snmpGroup {
 public:
  snmpGroup(const snmpGroupProperties* p, const void* c) : properties(p), cookie(c) {}
  virtual ~snmpGroup() = default;
  snmpGroup(const snmpGroup&) = delete;
  snmpGroup& operator=(const snmpGroup&) = delete;

  // The object `oid` names into `value`, or `value` as the caller preset it.
  virtual void GetValue(asnObjId& oid, asnObj& value, snmpContext* context) = 0;
  // The first object after `next` in its column (tables; `next` rewritten
  // to name it); false only when no row follows next's keys.
  virtual bool GetNextValue(asnObjId& next, asnObj& value, snmpContext* context) = 0;
  // The checks of one SET variable, its row prepared: 0 or an error status.
  virtual uint32_t TestSet(asnObjId& oid, asnObj& value, snmpContext* context) = 0;
  // Stores the value into the prepared row.
  virtual uint32_t CommitSet(asnObjId& oid, asnObj& value) = 0;
  // Makes the row's change in the table (once per row).
  virtual uint32_t CommitRow(asnObjId& oid) = 0;
  // Moves `next` to the following leaf column (group identifier . column);
  // false when none follows or next is full.
  virtual bool GetNextLeaf(asnObjId& next) const;

  // The checks every group makes of a SET variable: a leaf, writable, the
  // column's tag, its length, its syntax (0 or an error status).
  uint32_t checkValue(const asnObjId& oid, const asnObj& value) const;
  // Whether the value's byte length meets one of the column's length
  // constraints (a column without a list: false).
  bool VerifySize(unsigned int column, const asnObj& value) const;
  // Whether a text column's value is text: no byte above 0x7F, no carriage
  // return but before a line end or a NUL, none last.
  bool VerifySyntax(unsigned int column, const asnObj& value) const;

  // The column of an identifier (0 when it has none).
  unsigned columnOf(const asnObjId& oid) const;
  bool isLeaf(unsigned column) const { return properties->accessible(column); }

  const snmpGroupProperties* properties;
  const void* cookie;
};

class snmpVariableGroup : public snmpGroup {
 public:
  using snmpGroup::snmpGroup;
  static snmpGroup* mkGroup(const snmpGroupProperties* p, const void* cookie, const void* argument);

  void GetValue(asnObjId& oid, asnObj& value, snmpContext* context) override;
  bool GetNextValue(asnObjId& next, asnObj& value, snmpContext* context) override;
  uint32_t TestSet(asnObjId& oid, asnObj& value, snmpContext* context) override;
  uint32_t CommitSet(asnObjId& oid, asnObj& value) override;
  uint32_t CommitRow(asnObjId& oid) override;
  bool GetNextLeaf(asnObjId& next) const override;

  // prefix . column . 0
  bool isVariable(const asnObjId& oid) const;

  refp<rowEntry> row;
  bool rowRead = false;

 private:
  void makeRow(snmpContext* context);
};

class snmpTableGroup : public snmpGroup {
 public:
  using snmpGroup::snmpGroup;
  static snmpGroup* mkGroup(const snmpGroupProperties* p, const void* cookie, const void* argument);

  void GetValue(asnObjId& oid, asnObj& value, snmpContext* context) override;
  bool GetNextValue(asnObjId& next, asnObj& value, snmpContext* context) override;
  uint32_t TestSet(asnObjId& oid, asnObj& value, snmpContext* context) override;
  uint32_t CommitSet(asnObjId& oid, asnObj& value) override;
  uint32_t CommitRow(asnObjId& oid) override;

  // The cached row whose keys are the identifier's (the cookie's identity
  // put into it again), or null.
  refp<tableRowEntry> cacheLookup(tableOidManip& keys);

  std::list<refp<tableRowEntry>> rowCache;
};

// The CommitRow of a row whose fields the SET stored: one modify per row;
// 0 for a variable whose field the framework did not refuse.
uint32_t commitModifiedRow(rowEntry& row, const snmpGroupProperties* p, unsigned column);

}  // namespace cairn
