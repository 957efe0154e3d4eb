// The trap destinations' owner hook: the target, parameters and notify rows
// of each destination, through the broker.

#include "cairn/snmp/trap/notifications.h"

#include <memory>
#include <new>
#include <set>
#include <string>

#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/snmp/agent/snmp_users.h"
#include "cairn/snmp/agent/usm_tables.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/types/ip_types.h"
#include "cairn/types/oid.h"
#include "cairn/types/udp_address.h"
#include "snmp_agent_tables.h"
#include "stored_rows.h"
#include "snmp_trap_tables.h"

namespace cairn {
namespace {

using namespace trap_rows;

// notifications' fields.
constexpr unsigned kIndex = 0, kIpAddress = 1, kUserName = 2, kVersion = 3, kPort = 4;
// snmpTargetAddr's, snmpTargetParams' and snmpNotify's.
constexpr unsigned kTargetName = 0, kTargetAddress = 2, kTargetTags = 3, kTargetParams = 4;
constexpr unsigned kParamsName = 0, kMpModel = 1, kSecurityModel = 2, kSecurityName = 3, kSecurityLevel = 4;
constexpr unsigned kNotifyName = 0, kNotifyTag = 1, kNotifyType = 2;
constexpr uint32_t kTrapType = 1;
// snmpVersion's values.
constexpr uint32_t kSnmpV3 = 2;

// notifications' messages, in their order in the table.
enum Text : unsigned {
  kTooMany = 1,
  kTargetExists,
  kNoUser,
  kNotifyRefused,
  kParamsRefused,
  kTargetRefused,
  kNoRow,
  kTargetNotModified,
  kTargetNotRemoved,
};

// The first of "<prefix>1", "<prefix>2", ... that names no row of `table`.
std::string free_name(smdb_table& table, const char* prefix) {
  std::set<std::string> used;
  walk(table, [&](const smdb_row& row) {
    used.insert(text(row, 0));
    return true;
  });
  for (unsigned n = 1;; ++n)
    if (std::string name = prefix + std::to_string(n); !used.count(name)) return name;
}

UdpAddress target_address(const IpAddress& address, uint32_t port) { return {address, uint16_t(port)}; }

// The level the first saved USM user named `name` in key order sends at:
// 1 without authentication, 2 without privacy, else 3; 0 for none.
uint32_t usm_level(const std::string& name) {
  uint32_t level = 0;
  walk(smdb_table__usmUserCDB, [&](const smdb_row& row) {
    if (text(row, usmUserCDB_fields::kUserName) != name) return true;
    if (field<Oid>(row, usmUserCDB_fields::kAuthProtocol) == snmpV3SecModel::usmNoAuthProtocol)
      level = 1;
    else
      level = field<Oid>(row, usmUserCDB_fields::kPrivProtocol) == snmpV3SecModel::usmNoPrivProtocol ? 2 : 3;
    return false;
  });
  return level;
}

}  // namespace

cairn_err notifications_iterator::notify_imp(op_t op) {
  cairn_err result = CAIRN_CMD_FAILED;
  switch (op) {
    case op_modify: result = modify_action(); break;
    case op_create: result = create_action(); break;
    case op_remove: result = remove_action(); break;
    default: break;
  }
  setResult(result);
  return result;
}

cairn_err notifications_iterator::refused(const smdb_iterator& other, unsigned message) {
  setMessage(message);
  return translateError(other, nullptr);
}

cairn_err notifications_iterator::create_action() {
  const std::string& index = text(row(), kIndex);
  // The replay passes the stored destinations themselves: each is counted
  // already, and none may be refused at start.
  unsigned saved = 0;
  if (!replaying) walk(table(), [&](const smdb_row&) { return ++saved < MaximumNumberOfDestinations; });
  if (saved >= MaximumNumberOfDestinations) {
    setMessage(kTooMany);
    return CAIRN_RESOURCE_LIMIT;
  }
  std::unique_ptr<smdb_iterator> target = stored(smdb_table__snmpTargetAddr);
  if (!target) return CAIRN_RESOURCE_LIMIT;
  target->row().fromString(kTargetName, index);
  const bool reused = target->get();
  // 42, not 38: the broker takes an owner's 38 on a create as the row being
  // there already, and would store the destination on another's target.
  if (reused && !replaying) {
    setMessage(kTargetExists);
    return CAIRN_RESOURCE_IN_USE;
  }
  if (reused) return CAIRN_SUCCESS;
  target->reset();
  put(target->row(), kTargetName, index);
  put(target->row(), kTargetAddress, target_address(field<IpAddress>(row(), kIpAddress), number(row(), kPort)));
  if (cairn_err r = initialize_taglist(*target)) return r;
  if (cairn_err r = initialize_params(*target, text(row(), kUserName), number(row(), kVersion))) return r;
  if (!target->create()) return refused(*target, kTargetRefused);
  return CAIRN_SUCCESS;
}

cairn_err notifications_iterator::modify_action() {
  std::unique_ptr<smdb_iterator> saved = stored(table());
  if (!saved) return CAIRN_RESOURCE_LIMIT;
  put(saved->row(), kIndex, text(row(), kIndex));
  if (!saved->get()) {
    setMessage(kNoRow);
    return saved->result();
  }
  const smdb_row& now = saved->row();
  const bool userChanged = row().haveField(kUserName) || row().haveField(kVersion);
  const smdb_row& user = row().haveField(kUserName) ? row() : now;
  const smdb_row& version = row().haveField(kVersion) ? row() : now;

  std::unique_ptr<smdb_iterator> target = stored(smdb_table__snmpTargetAddr);
  if (!target) return CAIRN_RESOURCE_LIMIT;
  put(target->row(), kTargetName, text(row(), kIndex));
  if (cairn_err r = initialize_taglist(*target)) return r;
  if (cairn_err r = initialize_params(*target, text(user, kUserName), number(version, kVersion))) return r;
  if (row().haveField(kIpAddress) || row().haveField(kPort)) {
    const smdb_row& address = row().haveField(kIpAddress) ? row() : now;
    const smdb_row& port = row().haveField(kPort) ? row() : now;
    put(target->row(), kTargetAddress, target_address(field<IpAddress>(address, kIpAddress), number(port, kPort)));
  }
  if (!target->modify()) return refused(*target, kTargetNotModified);
  if (userChanged) remove_orphan_params();
  return CAIRN_SUCCESS;
}

cairn_err notifications_iterator::remove_action() {
  std::unique_ptr<smdb_iterator> target = stored(smdb_table__snmpTargetAddr);
  if (target) put(target->row(), kTargetName, text(row(), kIndex));
  if (!target || !target->remove()) setMessage(kTargetNotRemoved);
  remove_orphan_params();
  return CAIRN_SUCCESS;
}

bool notifications_iterator::get_parameters(const std::string& user, uint32_t version, Parameters& out) const {
  if (version == kSnmpV3) {
    out = {3, 3, usm_level(user)};
    return out.securityLevel != 0;
  }
  // SNMPv1 sends with model 0 and security model 1, SNMPv2c with 1 and 2.
  out = {version, version + 1, 1};
  return is_current_snmpv1v2_user(user);
}

cairn_err notifications_iterator::initialize_params(smdb_iterator& target, const std::string& user, uint32_t version) {
  Parameters p;
  if (!get_parameters(user, version, p)) {
    setMessage(kNoUser);
    setInvalidField(kUserName);
    return CAIRN_INVALID_FIELD;
  }
  std::string name;
  walk(smdb_table__snmpTargetParams, [&](const smdb_row& row) {
    if (number(row, kMpModel) == p.mpModel && number(row, kSecurityModel) == p.securityModel &&
        number(row, kSecurityLevel) == p.securityLevel && text(row, kSecurityName) == user)
      name = text(row, kParamsName);
    return name.empty();
  });
  if (name.empty()) {
    std::unique_ptr<smdb_iterator> params = stored(smdb_table__snmpTargetParams);
    if (!params) return CAIRN_RESOURCE_LIMIT;
    name = free_name(smdb_table__snmpTargetParams, "p");
    put(params->row(), kParamsName, name);
    put(params->row(), kMpModel, p.mpModel);
    put(params->row(), kSecurityModel, p.securityModel);
    put(params->row(), kSecurityLevel, p.securityLevel);
    put(params->row(), kSecurityName, user);
    if (!params->create()) return refused(*params, kParamsRefused);
  }
  put(target.row(), kTargetParams, name);
  return CAIRN_SUCCESS;
}

cairn_err notifications_iterator::initialize_taglist(smdb_iterator& target) {
  std::string tag;
  bool found = false;
  walk(smdb_table__snmpNotify, [&](const smdb_row& row) {
    found = number(row, kNotifyType) == kTrapType;
    if (found) tag = text(row, kNotifyTag);
    return !found;
  });
  if (!found) {
    std::unique_ptr<smdb_iterator> notify = stored(smdb_table__snmpNotify);
    if (!notify) return CAIRN_RESOURCE_LIMIT;
    tag = free_name(smdb_table__snmpNotify, "n");
    put(notify->row(), kNotifyName, tag);
    put(notify->row(), kNotifyTag, tag);
    put(notify->row(), kNotifyType, kTrapType);
    if (!notify->create()) return refused(*notify, kNotifyRefused);
  }
  put(target.row(), kTargetTags, tag);
  return CAIRN_SUCCESS;
}

void notifications_iterator::remove_orphan_params() {
  std::set<std::string> named;
  walk(smdb_table__snmpTargetAddr, [&](const smdb_row& row) {
    named.insert(text(row, kTargetParams));
    return true;
  });
  std::set<std::string> orphans;
  walk(smdb_table__snmpTargetParams, [&](const smdb_row& row) {
    if (!named.count(text(row, kParamsName))) orphans.insert(text(row, kParamsName));
    return true;
  });
  for (const std::string& name : orphans) {
    std::unique_ptr<smdb_iterator> params = stored(smdb_table__snmpTargetParams);
    if (!params) return;
    put(params->row(), kParamsName, name);
    params->remove();
  }
}

smdb_iterator* makeNotificationsIterator(cairn_env* env) {
  return new (std::nothrow) notifications_iterator(smdb_table__notifications, env);
}

}  // namespace cairn
