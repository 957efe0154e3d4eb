// The target and notification tables' hooks.

#include "cairn/snmp/agent/target_tables.h"

#include <iterator>
#include <memory>
#include <new>

#include "cairn/snmp/agent/snmpd.h"
#include "row_fields.h"
#include "snmp_agent_tables.h"

namespace cairn {
namespace {

constexpr unsigned kUdpDomainSubids[] = {1, 3, 6, 1, 6, 1, 1};

// snmpTargetAddr's fields.
constexpr unsigned kTargetDomain = 1, kTargetStorage = 5;
// snmpTargetObjects' fields; the stored group's spin lock.
constexpr unsigned kSpinLock = 0, kUnavailableContexts = 1, kUnknownContexts = 2;
constexpr unsigned kStoredSpinLock = 0;
// The engine's statistics counters of the two.
constexpr unsigned kUnavailableContextsCounter = 11, kUnknownContextsCounter = 10;

std::unique_ptr<smdb_iterator> stored_target_objects(cairn_env* env) {
  if (!smdb_table::defaultMakeIterator) return nullptr;
  return std::unique_ptr<smdb_iterator>(smdb_table::defaultMakeIterator(env, smdb_table__snmpTargetObjects_persistent));
}

}  // namespace

const Oid snmpUDPDomainOid(kUdpDomainSubids, unsigned(std::size(kUdpDomainSubids)));

void permanent_rows_iterator::default_imp() {
  sig_iterator::default_imp();
  default_permanent(row(), storageField_);
}

cairn_err permanent_rows_iterator::notify_imp(op_t) {
  return refuses_storage(*this, storageField_) ? CAIRN_INVALID_FIELD : CAIRN_SUCCESS;
}

snmpTargetAddr_iterator::snmpTargetAddr_iterator(smdb_table& table, cairn_env* env)
    : permanent_rows_iterator(table, env, kTargetStorage) {}

void snmpTargetAddr_iterator::default_imp() {
  permanent_rows_iterator::default_imp();
  if (!row().haveField(kTargetDomain)) put(row(), kTargetDomain, snmpUDPDomainOid);
}

cairn_err snmpTargetAddr_iterator::notify_imp(op_t op) {
  if (cairn_err r = permanent_rows_iterator::notify_imp(op)) return r;
  if (row().haveField(kTargetDomain) && field<Oid>(row(), kTargetDomain) != snmpUDPDomainOid) {
    setInvalidField(kTargetDomain);
    return CAIRN_INVALID_FIELD;
  }
  if (op == op_create && count_stored_rows(table(), MaximumNumberOfTargets) > MaximumNumberOfTargets)
    return CAIRN_RESOURCE_LIMIT;
  return CAIRN_SUCCESS;
}

cairn_err snmpTargetObjects_persistent_iterator::notify_imp(op_t op) {
  return op == op_remove ? CAIRN_CMD_FAILED : CAIRN_SUCCESS;
}

cairn_err snmpTargetObjects_iterator::get_imp() {
  uint32_t lock = 0;
  if (std::unique_ptr<smdb_iterator> stored = stored_target_objects(env()))
    stored_number(*stored, kStoredSpinLock, lock);
  put(row(), kSpinLock, lock);
  snmpStats& stats = getSnmpUdpEngine().stats;
  put<uint32_t>(row(), kUnavailableContexts, *stats.counter(kUnavailableContextsCounter));
  put<uint32_t>(row(), kUnknownContexts, *stats.counter(kUnknownContextsCounter));
  return CAIRN_SUCCESS;
}

cairn_err snmpTargetObjects_iterator::next_imp() { return CAIRN_NO_ENTRY; }

cairn_err snmpTargetObjects_iterator::modify_imp() {
  std::unique_ptr<smdb_iterator> stored = stored_target_objects(env());
  if (!stored) return CAIRN_RESOURCE_LIMIT;
  uint32_t held = 0, requested = 0, next = 0;
  stored_number(*stored, kStoredSpinLock, held);
  if (!given(row(), kSpinLock, requested) || !test_and_increment(held, requested, next)) {
    setInvalidField(kSpinLock);
    return CAIRN_INVALID_FIELD;
  }
  put(stored->row(), kStoredSpinLock, next);
  return stored->modify() ? CAIRN_SUCCESS : stored->result();
}

smdb_iterator* makeSnmpTargetAddrIterator(cairn_env* env) {
  return new (std::nothrow) snmpTargetAddr_iterator(smdb_table__snmpTargetAddr, env);
}
smdb_iterator* makeSnmpTargetParamsIterator(cairn_env* env) {
  return new (std::nothrow) permanent_rows_iterator(smdb_table__snmpTargetParams, env, 5);
}
smdb_iterator* makeSnmpNotifyIterator(cairn_env* env) {
  return new (std::nothrow) permanent_rows_iterator(smdb_table__snmpNotify, env, 3);
}
smdb_iterator* makeSnmpNotifyFilterProfileIterator(cairn_env* env) {
  return new (std::nothrow) permanent_rows_iterator(smdb_table__snmpNotifyFilterProfile, env, 2);
}
smdb_iterator* makeSnmpNotifyFilterIterator(cairn_env* env) {
  return new (std::nothrow) permanent_rows_iterator(smdb_table__snmpNotifyFilter, env, 4);
}
smdb_iterator* makeSnmpTargetObjectsPersistentIterator(cairn_env* env) {
  return new (std::nothrow) snmpTargetObjects_persistent_iterator(smdb_table__snmpTargetObjects_persistent, env);
}
smdb_iterator* makeSnmpTargetObjectsIterator(cairn_env* env) {
  return new (std::nothrow) snmpTargetObjects_iterator(smdb_table__snmpTargetObjects, env);
}

}  // namespace cairn
