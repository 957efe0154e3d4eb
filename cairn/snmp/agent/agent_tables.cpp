// The SNMP agent's own tables.

#include "cairn/snmp/agent/agent_tables.h"

#include <new>

#include "cairn/cairn/cairnaudit.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/agent/snmp_persistent_data.h"
#include "cairn/snmp/agent/snmpd.h"
#include "cairn/system/sysuptime.h"
#include "cairn/types/hexstring.h"
#include "snmp_agent_tables.h"

namespace cairn {
namespace {

// snmpConfGroup's fields and its message.
constexpr unsigned kAdminState = 0, kSnmpPort = 1, kAuditLogging = 2;
constexpr unsigned kDisableMessage = 1;
// "enable" and "OnOff" store 2 for enabled and on.
constexpr uint32_t kStoredOn = 2;
constexpr uint32_t kLastPort = 65535;

template <class T>
void put(smdb_row& row, unsigned fx, const T& value) {
  *static_cast<T*>(row.value(fx)) = value;
  row.markField(fx);
}

}  // namespace

bool snmpConfGroup_iterator::number(unsigned fx, uint32_t& out) const {
  if (!row().haveField(fx)) return false;
  out = *static_cast<const uint32_t*>(row().value(fx));
  return true;
}

cairn_err snmpConfGroup_iterator::notify_imp(op_t op) {
  if (op != op_create && op != op_modify) return CAIRN_SUCCESS;
  uint32_t port = 0;
  if (number(kSnmpPort, port) && (port == 0 || port > kLastPort)) {
    setInvalidField(kSnmpPort);
    return CAIRN_INVALID_FIELD;
  }
  uint32_t admin = 0;
  if (number(kAdminState, admin)) {
    const uint32_t state = admin == kStoredOn ? snmpd::kEnabled : snmpd::kDisabled;
    if (state == snmpd::kDisabled && snmpMod.adminState() == snmpd::kEnabled && !confirm(kDisableMessage))
      return CAIRN_CONFIRM_NEEDED;
    snmpMod.setAdminState(state);
  }
  if (row().haveField(kSnmpPort)) snmpMod.setPort(uint16_t(port));
  uint32_t audit = 0;
  if (number(kAuditLogging, audit)) snmpset_audit = audit == kStoredOn;
  return CAIRN_SUCCESS;
}

cairn_err engineBoots_iterator::get_imp() {
  put<uint32_t>(row(), 0, SnmpPersistentData::getEngineBoots());
  return CAIRN_SUCCESS;
}

cairn_err engineBoots_iterator::next_imp() { return CAIRN_NO_ENTRY; }

cairn_err engineConf_iterator::get_imp() {
  const asnStrObj<unsigned char, 4>& id = getMyEngineId();
  put(row(), 0, HexString(id.data(), id.length()));
  put<uint32_t>(row(), 1, SnmpSysUpTime::getInSeconds());
  put<uint32_t>(row(), 2, kSnmpMaxMessageSize);
  return CAIRN_SUCCESS;
}

cairn_err engineConf_iterator::next_imp() { return CAIRN_NO_ENTRY; }

void engineID_CDB_iterator::default_imp() {
  if (!row().haveField(0)) put(row(), 0, HexString());
}

smdb_iterator* makeSnmpConfGroupIterator(cairn_env* env) {
  return new (std::nothrow) snmpConfGroup_iterator(smdb_table__snmpConfGroup, env);
}
smdb_iterator* makeEngineBootsIterator(cairn_env* env) {
  return new (std::nothrow) engineBoots_iterator(smdb_table__engineBoots, env);
}
smdb_iterator* makeEngineConfIterator(cairn_env* env) {
  return new (std::nothrow) engineConf_iterator(smdb_table__engineConf, env);
}
smdb_iterator* makeEngineIdCdbIterator(cairn_env* env) {
  return new (std::nothrow) engineID_CDB_iterator(smdb_table__engineID_CDB, env);
}

}  // namespace cairn
