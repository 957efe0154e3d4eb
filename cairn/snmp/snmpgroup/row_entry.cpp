#include "cairn/snmp/snmpgroup/row_entry.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cairn/embmgt/em_types.h"
#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/snmp/snmpgroup/field_bytes.h"
#include "cairn/snmp/snmpgroup/row_creation.h"
#include "cairn/util/message.h"
#include "ose/bytes.h"

namespace cairn {

namespace {

// Level 8: raised as a notice.
constexpr int kRowLog = 8;

smdb_table& tableOf(const snmpGroupProperties* p) { return **p->table; }

bool isStringOrId(uint8_t type) { return type == STRING || type == OBJID; }

}  // namespace

// ---------------------------------------------------------------------------
// rowEntry

rowEntry::rowEntry(const snmpGroupProperties* p, const void* cookie, snmpContext*)
    : properties(p), env(new cairn_env(false, CAIRN_APP_SNMP)) {
  if (const auto* requester = static_cast<const cairn_env*>(cookie)) {
    env->set_profile(requester->user.c_str(), requester->application, requester->authMethod, requester->device,
                     requester->profile);
    env->subRealm = requester->subRealm;
  } else {
    // The system's own request: a new environment's profile and the
    // system's vSwitch (the framework's environment starts without them).
    env->set_profile("", "", "", "", "systemAdmin");
    env->subRealm = kDefaultSubRealm;
  }
  iterator.reset(tableOf(p).makeIterator(env.get()));
  CAIRN_ASSERT(iterator != nullptr);
}

rowEntry::~rowEntry() = default;

bool rowEntry::Modify() {
  if (!modifyDone) {
    modifyDone = true;
    modifyOK = iterator->modify();
    if (!modifyOK) message::log(kRowLog, " modify failed: " + iterator->getErrorText(false));
  }
  return modifyOK;
}

bool rowEntry::getValue(unsigned int column, asnObj& value) {
  const unsigned fx = properties->appId[column];
  if (!valid || !row().haveField(fx)) return false;
  valueOfField(row().toBytes(fx), properties->asnTypes[column], value);
  return true;
}

uint32_t rowEntry::snmpErrorCode() const {
  switch (iterator->result()) {
    case 0: return 0;
    case 1: return 16;
    case 35: return 12;
    case 36: return 17;
    case 37: return 2;
    case 38: return 12;
    case 39: return 2;
    case 40: return 16;
    case 41:
    case 42: return 13;
    default: return 5;
  }
}

// ---------------------------------------------------------------------------
// tableRowEntry

tableRowEntry::tableRowEntry(tableOidManip& keys, const snmpGroupProperties* p, const void* cookie,
                             snmpContext* context)
    : rowEntry(p, cookie, context) {
  keys.seek(p->oidLength + 1, tableOidManip::Read);
  keys.ParseKeys();
  for (unsigned i = 0; i < p->keyCount; ++i) {
    const tableOidManip::Key k = keys.takeKey();
    const uint8_t type = p->keyMap[i].type;
    // Every key must be complete: a key left invalid (a cut one, or one of
    // bytes above 255) names no row, also when the keys after it are whole.
    keysOK = keysOK && k.valid;
    if (k.valid || ((isStringOrId(type) || type == IPADDRESS) && k.length > 0)) {
      if (!row().fromBytes(i, smdb_bytes(k.value, int(k.length), false))) keysOK = false;
    } else if (isStringOrId(type)) {
      if (!row().fromBytes(i, smdb_bytes())) keysOK = false;
    }
  }
  if (keysOK) {
    keys.readSubId();
    if (!(keys.oid->flags() & asnObjId::endofdata)) keysOK = false;  // sub-identifiers left over
  }
}

tableRowEntry::tableRowEntry(const tableRowEntry* source, const void* cookie, snmpContext* context)
    : rowEntry(source->properties, cookie, context) {
  for (unsigned i = 0; i < properties->keyCount; ++i) row().copy(source->row(), i);
}

void tableRowEntry::getKeys(tableOidManip& keys) const {
  keys.seek(properties->oidLength + 1, tableOidManip::Write);
  for (unsigned i = 0; i < properties->keyCount; ++i) {
    const smdb_bytes b = row().haveField(i) ? row().toBytes(i) : smdb_bytes();
    if (!keys.WriteKey(b.data, b.length)) message_log(3, "snmp: unable to translate cairn keys to snmp oid.");
  }
}

int tableRowEntry::comparator_innards(const tableRowEntry& other) const {
  for (unsigned i = 0; i < properties->keyCount; ++i) {
    const bool mine = row().haveField(i);
    const bool theirs = other.row().haveField(i);
    if (!mine && !theirs) continue;
    if (!mine) return -1;
    if (!theirs) return 1;
    const smdb_type* type = tableOf(properties).getFieldType(i);
    if (type->less(row().value(i), other.row().value(i))) return -1;
    if (!type->equal(row().value(i), other.row().value(i))) return 1;
  }
  return 0;
}

namespace {

int signOf(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// A key field's image against a key taken from an identifier: numbers by
// value (INTEGER signed), strings and identifiers byte by byte, the shorter
// first on a tie.
int compareKey(uint8_t type, const smdb_bytes& mine, const tableOidManip::Key& k) {
  if (type == INTEGER || type == GAUGE32 || type == TIMETICKS) {
    const uint32_t a = mine.length >= 4 ? ose::get32(mine.data, 0) : 0;
    const uint32_t b = k.length >= 4 ? ose::get32(k.value, 0) : 0;
    if (type == INTEGER) return int32_t(a) < int32_t(b) ? -1 : int32_t(a) > int32_t(b) ? 1 : 0;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  const uint32_t n = std::min(mine.length, k.length);
  const int c = n ? std::memcmp(mine.data, k.value, n) : 0;
  if (c != 0) return signOf(c);
  return mine.length < k.length ? -1 : mine.length > k.length ? 1 : 0;
}

}  // namespace

int tableRowEntry::comparator_innards(tableOidManip& keys) const {
  keys.seek(properties->oidLength + 1, tableOidManip::Read);
  keys.ParseKeys();
  for (unsigned i = 0; i < properties->keyCount; ++i) {
    const tableOidManip::Key k = keys.takeKey();
    const uint8_t type = properties->keyMap[i].type;
    if (!row().haveField(i)) {
      if (k.valid) return -1;
      continue;
    }
    if (!k.valid && !(isStringOrId(type) && k.length == 0)) return 1;
    if (const int r = compareKey(type, row().toBytes(i), k); r != 0) return r;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// rowCreatTableRowEntry

rowCreatTableRowEntry::rowCreatTableRowEntry(tableOidManip& keys, const snmpGroupProperties* p, const void* cookie,
                                             snmpContext* context)
    : tableRowEntry(keys, p, cookie, context), statusColumn(p->statusColumn) {
  setUp(cookie);
}

rowCreatTableRowEntry::rowCreatTableRowEntry(const tableRowEntry* source, const void* cookie, snmpContext* context)
    : tableRowEntry(source, cookie, context), statusColumn(source->properties->statusColumn) {
  setUp(cookie);
}

void rowCreatTableRowEntry::setUp(const void* cookie) {
  state = properties->statusFSM->NonExistant();
  requested = properties->statusFSM->Noop();
  computeAccess(cookie);
}

void rowCreatTableRowEntry::computeAccess(const void* cookie) {
  const auto* requester = static_cast<const cairn_env*>(cookie);
  if (!requester) {
    access = smdb_iterator::all;
    return;
  }
  smdb_iterator::cairn_access_mode mode = smdb_iterator::none;
  smdb_iterator::cairn_access_mode queryMode = smdb_iterator::none;
  refp<smdb_query> query;
  profile::access(requester->profile, tableOf(properties).getName(), mode, query, queryMode);
  access = (query && queryMode > mode) ? queryMode : mode;
}

bool rowCreatTableRowEntry::allowed(int32_t least, const char* refusal) {
  if (access >= least) return true;
  message::log(kRowLog, refusal);
  return false;
}

bool rowCreatTableRowEntry::Get() {
  if (!allowed(smdb_iterator::readonly, "get failed: not authorized for that command")) return false;
  valid = keysOK && iterator->get();
  if (valid) state = properties->statusFSM->Active();
  return valid;
}

bool rowCreatTableRowEntry::Next() {
  if (!allowed(smdb_iterator::readonly, "next failed: not authorized for that command")) return false;
  valid = iterator->next();
  if (valid) state = properties->statusFSM->Active();
  return valid;
}

bool rowCreatTableRowEntry::Modify() {
  if (!allowed(smdb_iterator::all, "modify failed: not authorized for that command")) return false;
  // The row-creation modify asks every present non-key field to be
  // modifiable (0x40000000).
  smdb_table& table = tableOf(properties);
  for (unsigned fx = table.nKeys(); fx < table.nFields(); ++fx) {
    if (!row().haveField(fx) || (table.field(fx).flags & FIELD_MODIFIABLE)) continue;
    iterator->setInvalidField(fx);
    iterator->setResult(CAIRN_INVALID_FIELD);
    return false;
  }
  return rowEntry::Modify();
}

bool rowCreatTableRowEntry::Remove() {
  if (!allowed(smdb_iterator::all, "remove failed: not authorized for that command")) return false;
  if (iterator->remove()) return true;
  message::log(kRowLog, " row delete failed: " + iterator->getErrorText(false));
  return false;
}

bool rowCreatTableRowEntry::Create() {
  if (!allowed(smdb_iterator::all, "create failed: not authorized for that command")) return false;
  if (iterator->create()) return true;
  message::log(kRowLog, " row create failed: " + iterator->getErrorText(false));
  return false;
}

bool rowCreatTableRowEntry::transition(smdb_iterator::transition_t t) {
  if (!allowed(smdb_iterator::all, "action failed: not authorized for that command")) return false;
  if (iterator->inactive_transition(t)) return true;
  message::log(kRowLog, " row action failed: " + iterator->getErrorText(false));
  return false;
}

bool rowCreatTableRowEntry::Create2Inactive() { return transition(smdb_iterator::create2inactive); }
bool rowCreatTableRowEntry::Delete2Inactive() { return transition(smdb_iterator::delete2inactive); }
bool rowCreatTableRowEntry::Inactive2Create() { return transition(smdb_iterator::inactive2create); }
bool rowCreatTableRowEntry::Inactive2Delete() { return transition(smdb_iterator::inactive2delete); }

bool rowCreatTableRowEntry::getValue(unsigned int column, asnObj& value) {
  if (!valid) return false;
  if (access == smdb_iterator::none) {
    message::log(kRowLog, "get failed: not authorized for that command");
    return false;
  }
  if (column == statusColumn) {
    value.setUnsigned(state, properties->asnTypes[column]);
    return true;
  }
  if (rowEntry::getValue(column, value)) return true;
  if (state != properties->statusFSM->NotReady()) return false;
  getBogusDefaultValue(column, value);
  return true;
}

void rowCreatTableRowEntry::getBogusDefaultValue(unsigned int column, asnObj& value) const {
  const uint8_t tag = properties->asnTypes[column];
  switch (tag) {
    case INTEGER: value.setInt(-1); break;
    case COUNTER32:
    case GAUGE32:
    case TIMETICKS: value.setUnsigned(0, tag); break;
    case COUNTER64: value.setCounter64(0); break;
    case STRING:
    case OBJID:
    case IPADDRESS:
    case OPAQUE: value.newValue(nullptr, 0, tag); break;
    default: value.newValue(nullptr, 0, NULLTYPE);
  }
}

bool rowCreatTableRowEntry::putValue(unsigned int column, const asnObj& value) {
  if (!allowed(smdb_iterator::all, "modify failed: not authorized for that command")) return false;
  if (column == statusColumn) {
    if (value.word(0) == properties->statusFSM->Noop()) return false;
    requested = value.word(0);
    return true;
  }
  valuesPut = 1;
  return row().fromBytes(properties->appId[column], fieldBytesOf(value));
}

}  // namespace cairn
