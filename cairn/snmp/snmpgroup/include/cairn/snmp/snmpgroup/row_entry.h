// Row entries: the agent's handle on one row of a management table while a
// request works on it. An entry owns an iterator of the table in a request
// environment of its own that carries the SNMP requester's identity to the
// broker: every SNMP read becomes a get or next of the iterator, every
// write a modify, create, remove or inactive transition, and the broker
// applies the requester's profile.
//
// The iterator comes from the table's factory (smdb_table::makeIterator):
// in the snmp load module that is the broker client's signal iterator.
// Entries are counted (refp) and belong to the agent process.
#pragma once

#include <cstdint>
#include <memory>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/snmpgroup/mib_records.h"
#include "cairn/snmp/snmpgroup/oid_manip.h"
#include "cairn/util/refp.h"

namespace cairn {

class snmpContext;

class rowEntry : public refcount {
 public:
  // An entry over the properties' table in a new environment that takes
  // the cookie's (the requester's cairn_env, may be null) identity, vSwitch
  // and vRouter.
  rowEntry(const snmpGroupProperties* p, const void* cookie, snmpContext* context);
  virtual ~rowEntry();
  rowEntry(const rowEntry&) = delete;
  rowEntry& operator=(const rowEntry&) = delete;

  // Runs the iterator's modify at most once per entry (" modify failed: "
  // and the error text logged at level 8 when refused); its result.
  virtual bool Modify();
  // The column's field as a value of the column's tag; false when the row
  // was not read or lacks the field.
  virtual bool getValue(unsigned int column, asnObj& value);
  // The SNMP error status of the iterator's last error code.
  uint32_t snmpErrorCode() const;

  smdb_iterator& it() const { return *iterator; }
  smdb_row& row() const { return iterator->row(); }

  std::unique_ptr<smdb_iterator> iterator;
  const snmpGroupProperties* properties;
  bool modifyDone = false;
  bool modifyOK = false;
  bool valid = false;
  refp<cairn_env> env;
};

class tableRowEntry : public rowEntry {
 public:
  // The keys of the identifier (after its column) into the row's key
  // fields; keysOK when they are complete, valid and nothing is left over.
  // A partial string or identifier key still reaches the row (a GETNEXT's
  // starting point).
  tableRowEntry(tableOidManip& keys, const snmpGroupProperties* p, const void* cookie, snmpContext* context);
  // A fresh entry of the same group whose key fields are the source's.
  tableRowEntry(const tableRowEntry* source, const void* cookie, snmpContext* context);

  // Writes the row's key fields into the key map's identifier after the
  // column (a refused key logs "snmp: unable to translate cairn keys to
  // snmp oid." and the next goes on).
  void getKeys(tableOidManip& keys) const;
  // -1, 0, 1 of the key fields against another row's (a missing field
  // first), and against the identifier's parsed keys.
  int comparator_innards(const tableRowEntry& other) const;
  int comparator_innards(tableOidManip& keys) const;

  bool keysOK = true;
};

class rowCreatTableRowEntry : public tableRowEntry {
 public:
  rowCreatTableRowEntry(tableOidManip& keys, const snmpGroupProperties* p, const void* cookie, snmpContext* context);
  rowCreatTableRowEntry(const tableRowEntry* source, const void* cookie, snmpContext* context);

  // The requester's access to the table again, for `cookie` (a shared row
  // of a create list serves whoever reads it).
  void computeAccess(const void* cookie);

  // Each needs read (Get, Next) or full access ("... failed: not authorized
  // for that command" logged at level 8 without it).
  bool Get();
  bool Next();
  bool Modify() override;
  bool Remove();
  bool Create();
  bool Create2Inactive();
  bool Delete2Inactive();
  bool Inactive2Create();
  bool Inactive2Delete();
  // The status column reads the state; a column absent while the row is
  // not ready reads a stand-by value.
  bool getValue(unsigned int column, asnObj& value) override;
  // The status column takes the requested state (its no-change code is
  // refused); another column stores into the row.
  bool putValue(unsigned int column, const asnObj& value);
  // The stand-by value of an absent column, by its tag.
  void getBogusDefaultValue(unsigned int column, asnObj& value) const;

  static refp<tableRowEntry> castToBase(const refp<rowCreatTableRowEntry>& row) {
    return refp<tableRowEntry>(row.get());
  }
  static refp<rowCreatTableRowEntry> castToDerived(const refp<tableRowEntry>& row) {
    return refp<rowCreatTableRowEntry>(static_cast<rowCreatTableRowEntry*>(row.get()));
  }

  uint32_t statusColumn;
  uint32_t state;
  uint32_t requested;
  int32_t valuesPut = 0;
  int32_t access = smdb_iterator::all;

 private:
  void setUp(const void* cookie);
  bool allowed(int32_t least, const char* refusal);
  bool transition(smdb_iterator::transition_t t);
};

}  // namespace cairn
