/*
 * Answers SNMP reads and writes by splitting an object identifier into the group's prefix, a
 * column and what follows, then working on that column's field in a management row. The scalar
 * group keeps a single row, while the table group finds rows by their keys in rowCache, so
 * variables of one request that name the same row share it. In a SET, TestSet prepares the row,
 * CommitSet fills its fields and CommitRow writes it to the table. The commit calls rely on the
 * row that TestSet left behind.
 */
#include "cairn/snmp/snmpgroup/groups.h"

#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"
#include "cairn/snmp/snmpgroup/field_bytes.h"
#include "cairn/util/message.h"

namespace cairn {

namespace {

smdb_table& tableOf(const snmpGroupProperties* p) { return **p->table; }

// Whether the framework's type holds text: the named-index type (the
// object, or one of its name), text, softwareVersion or kciFile.
bool holdsText(const smdb_type* type) {
  // The pointer test settles the common object at once; the name test also accepts another type
  // object that bears the same name.
  const smdb_type& named = smdb_type_NamedIndex_instance;
  if (type == &named || std::string(type->name()) == named.name()) return true;
  return *type == smdb_type_text_instance || *type == smdb_type_softwareVersion_instance ||
         *type == smdb_type_kciFile_instance;
}

}  // namespace

// ---------------------------------------------------------------------------
// snmpGroup

unsigned snmpGroup::columnOf(const asnObjId& oid) const {
  // Sub-identifiers count from 0, so with a prefix of 9 the column is subId(9) and the identifier
  // needs at least 10 parts.
  return oid.length() > properties->oidLength ? oid.subId(properties->oidLength) : 0;
}

bool snmpGroup::GetNextLeaf(asnObjId& next) const {
  // An identifier without a column yields 0, so the search then starts at column 1. next is
  // changed only once a leaf is found: from column 2, with 3 not a leaf and 4 a leaf, it becomes
  // prefix.4.
  for (unsigned c = columnOf(next) + 1; c <= properties->maxColumn; ++c) {
    if (!isLeaf(c)) continue;
    next.seek(properties->oidLength, asnObjId::writeop);
    return next.wrtSubId(c) != 0;
  }
  return false;
}

uint32_t snmpGroup::checkValue(const asnObjId& oid, const asnObj& value) const {
  const unsigned column = columnOf(oid);
  // This test comes first because the column indexes the property arrays below. The first failed
  // check decides the status.
  if (!isLeaf(column) || !properties->writable(column)) return snmpError::notWritable;
  if (value.type() != properties->asnTypes[column]) return snmpError::wrongType;
  if (!VerifySize(column, value)) return snmpError::wrongLength;
  if (!VerifySyntax(column, value)) return snmpError::wrongValue;
  return snmpError::noError;
}

bool snmpGroup::VerifySize(unsigned int column, const asnObj& value) const {
  const snmpLengthConstraint* const* list = properties->verifyLength ? properties->verifyLength[column] : nullptr;
  if (!list) return false;
  for (; *list; ++list) {
    const snmpLengthConstraint& c = **list;
    const uint32_t n = value.length();
    // Kind 0 asks for exactly the length first; other kinds accept first to second, both included.
    // One matching constraint is enough.
    if (c.kind == 0 ? n == c.first : n >= c.first && n <= c.second) return true;
  }
  return false;
}

bool snmpGroup::VerifySyntax(unsigned int column, const asnObj& value) const {
  // The status column of a group with a status state machine is exempt from the text rules.
  if (properties->statusFSM && column == properties->statusColumn) return true;
  if (!holdsText(tableOf(properties).getFieldType(properties->appId[column]))) return true;
  const unsigned char* bytes = value.data();
  const unsigned n = value.length();
  for (unsigned i = 0; i < n; ++i) {
    if (bytes[i] > 0x7F) return false;
    // 41 0D 0A passes, while 0D 41 and a final 0D fail. Testing for the last byte first keeps
    // bytes[i + 1] inside the value.
    if (bytes[i] == 0x0D && (i + 1 == n || (bytes[i + 1] != 0 && bytes[i + 1] != 0x0A))) return false;
  }
  return true;
}

uint32_t commitModifiedRow(rowEntry& row, const snmpGroupProperties* p, unsigned column) {
  if (row.Modify()) return snmpError::noError;
  // A refusal of another column's field is not this variable's error. If a SET stored columns 3
  // and 5 and the field of 5 is refused, column 3 gets noError and column 5 the row's error.
  if (row.it().result() == CAIRN_INVALID_FIELD && row.it().getInvalidField() != p->appId[column])
    return snmpError::noError;
  return row.snmpErrorCode();
}

// ---------------------------------------------------------------------------
// snmpVariableGroup

snmpGroup* snmpVariableGroup::mkGroup(const snmpGroupProperties* p, const void* cookie, const void*) {
  return new snmpVariableGroup(p, cookie);
}

bool snmpVariableGroup::isVariable(const asnObjId& oid) const {
  return oid.length() == properties->oidLength + 2 && oid.subId(properties->oidLength + 1) == 0;
}

void snmpVariableGroup::makeRow(snmpContext* context) {
  // The row is made once, so the context of the first call is the one it keeps.
  if (!row) row = new rowEntry(properties, cookie, context);
}

void snmpVariableGroup::GetValue(asnObjId& oid, asnObj& value, snmpContext* context) {
  makeRow(context);
  if (!isLeaf(columnOf(oid))) return;
  if (!isVariable(oid)) {
    value.newValue(nullptr, 0, NOSUCHINSTANCE);
    return;
  }
  if (!rowRead) {
    // Set before the read, so a failed read is not repeated for the next variable; row->valid
    // remembers the outcome.
    rowRead = true;
    row->valid = row->it().get();
  }
  row->getValue(columnOf(oid), value);
}

bool snmpVariableGroup::GetNextValue(asnObjId& next, asnObj& value, snmpContext* context) {
  GetValue(next, value, context);
  return true;
}

uint32_t snmpVariableGroup::TestSet(asnObjId& oid, asnObj& value, snmpContext* context) {
  // Makes the row that CommitSet and CommitRow use without a null test, so TestSet has to run
  // before them.
  makeRow(context);
  return checkValue(oid, value);
}

uint32_t snmpVariableGroup::CommitSet(asnObjId& oid, asnObj& value) {
  return row->row().fromBytes(properties->appId[columnOf(oid)], fieldBytesOf(value)) ? snmpError::noError
                                                                                     : snmpError::wrongValue;
}

uint32_t snmpVariableGroup::CommitRow(asnObjId& oid) { return commitModifiedRow(*row, properties, columnOf(oid)); }

// Appends the instance 0 to the column found, which gives the form that isVariable accepts.
bool snmpVariableGroup::GetNextLeaf(asnObjId& next) const { return snmpGroup::GetNextLeaf(next) && next.wrtSubId(0); }

// ---------------------------------------------------------------------------
// snmpTableGroup

snmpGroup* snmpTableGroup::mkGroup(const snmpGroupProperties* p, const void* cookie, const void*) {
  return new snmpTableGroup(p, cookie);
}

refp<tableRowEntry> snmpTableGroup::cacheLookup(tableOidManip& keys) {
  for (const refp<tableRowEntry>& row : rowCache) {
    if (row->comparator_innards(keys) != 0) continue;
    // The cookie is read as the requester's cairn_env. When it is null, the row's environment
    // stays as it is.
    if (const auto* requester = static_cast<const cairn_env*>(cookie))
      row->env->set_profile(requester->user.c_str(), requester->application, requester->authMethod, requester->device,
                            requester->profile);
    return row;
  }
  return {};
}

void snmpTableGroup::GetValue(asnObjId& oid, asnObj& value, snmpContext* context) {
  const unsigned column = columnOf(oid);
  if (!isLeaf(column)) return;
  tableOidManip keys(properties, &oid);
  refp<tableRowEntry> row = cacheLookup(keys);
  if (!row) {
    row = new tableRowEntry(keys, properties, cookie, context);
    // Keys that did not parse skip the read. The row is cached even when the read fails, so
    // further variables with these keys do not read the table again.
    row->valid = row->keysOK && row->it().get();
    rowCache.push_back(row);
  }
  if (!row->getValue(column, value)) value.newValue(nullptr, 0, NOSUCHINSTANCE);
}

bool snmpTableGroup::GetNextValue(asnObjId& next, asnObj& value, snmpContext* context) {
  const unsigned column = columnOf(next);
  if (!isLeaf(column)) return true;
  tableOidManip keys(properties, &next);
  // A fresh row is used instead of a cached one, because next() moves it along the table.
  refp<tableRowEntry> row = new tableRowEntry(keys, properties, cookie, context);
  row->valid = row->it().next();
  if (!row->valid) return false;
  // Rows without a value in this column are passed over. If they run out here the result is still
  // true, with next not rewritten, so the caller can go on to the next column; false is kept for
  // the case where the first step finds no row.
  while (!row->getValue(column, value)) {
    row->valid = row->it().next();
    if (!row->valid) return true;
  }
  // keys was built on next, so this writes the found row's keys into the caller's identifier.
  row->getKeys(keys);
  return true;
}

uint32_t snmpTableGroup::TestSet(asnObjId& oid, asnObj& value, snmpContext* context) {
  if (const uint32_t error = checkValue(oid, value)) return error;
  tableOidManip keys(properties, &oid);
  // A row already cached for these keys is reused, so that all fields set in it go into one
  // modification.
  if (!cacheLookup(keys)) rowCache.push_back(new tableRowEntry(keys, properties, cookie, context));
  return snmpError::noError;
}

uint32_t snmpTableGroup::CommitSet(asnObjId& oid, asnObj& value) {
  tableOidManip keys(properties, &oid);
  refp<tableRowEntry> row = cacheLookup(keys);
  if (!row) {
    message_log(3, "commitset: cache lookup failed row not found.");
    return snmpError::genErr;
  }
  // Changes only the cached row; the table itself is modified in CommitRow.
  return row->row().fromBytes(properties->appId[columnOf(oid)], fieldBytesOf(value)) ? snmpError::noError
                                                                                     : snmpError::wrongValue;
}

uint32_t snmpTableGroup::CommitRow(asnObjId& oid) {
  tableOidManip keys(properties, &oid);
  refp<tableRowEntry> row = cacheLookup(keys);
  if (!row) {
    message_log(3, "commitrow: cache lookup failed row not found.");
    return snmpError::genErr;
  }
  return commitModifiedRow(*row, properties, columnOf(oid));
}

}  // namespace cairn
