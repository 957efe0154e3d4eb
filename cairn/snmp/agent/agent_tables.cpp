// The SNMP agent's own tables.

#include "cairn/snmp/agent/agent_tables.h"

#include <cctype>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

#include "cairn/broker/broker_client.h"
#include "cairn/cairn/cairnaudit.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/snmp_glue.h"
#include "cairn/snmp/snmp/table_rows.h"
#include "cairn/snmp/agent/snmp_persistent_data.h"
#include "cairn/snmp/agent/snmpd.h"
#include "cairn/system/sysuptime.h"
#include "cairn/types/hexstring.h"
#include "cairn/types/oid.h"
#include "row_fields.h"
#include "snmp_agent_tables.h"
#include "utils/platinfo.h"

namespace cairn {
namespace {

// snmpConfGroup's fields and its message.
constexpr unsigned kAdminState = 0, kSnmpPort = 1, kAuditLogging = 2;
constexpr unsigned kDisableMessage = 1;
// "enable" and "OnOff" store 2 for enabled and on.
constexpr uint32_t kStoredOn = 2;
constexpr uint32_t kLastPort = 65535;
// system's fields, and system_persistent's.
constexpr unsigned kDescr = 0, kObjectId = 1, kUpTime = 2, kContact = 3, kName = 4, kLocation = 5, kServices = 6;
constexpr unsigned kStoredContact = 0, kStoredName = 1, kStoredLocation = 2;
constexpr unsigned kProductArc[] = {2, 165};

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

namespace {

// snmpCommunity's fields and snmpCommunityCDB's.
constexpr unsigned kIndex = 0, kCommunityName = 1, kSecurityName = 2, kContextEngineId = 3, kContextName = 4,
                   kTransportTag = 5, kStorageType = 6;
constexpr unsigned kStoredIndex = 0, kStoredCommunityName = 1, kStoredSecurityName = 2, kStoredTransportTag = 3;
constexpr uint32_t kPermanent = 4;
// The fields both tables hold, and where.
constexpr unsigned kCommunityFields[][2] = {{kIndex, kStoredIndex},
                                            {kCommunityName, kStoredCommunityName},
                                            {kSecurityName, kStoredSecurityName},
                                            {kTransportTag, kStoredTransportTag}};

HexString own_engine_id() {
  const asnStrObj<unsigned char, 4>& id = getMyEngineId();
  return HexString(id.data(), id.length());
}

const std::string& text_at(const smdb_row& row, unsigned fx) { return *static_cast<const std::string*>(row.value(fx)); }

}  // namespace

void snmpCommunity_iterator::default_imp() {
  if (!row().haveField(kTransportTag)) put(row(), kTransportTag, std::string());
}

cairn_err snmpCommunity_iterator::sanity_check() {
  const smdb_row& r = row();
  const auto refuse = [this](unsigned fx) {
    setInvalidField(fx);
    return CAIRN_INVALID_FIELD;
  };
  if (r.haveField(kStorageType) && *static_cast<const uint32_t*>(r.value(kStorageType)) != kPermanent)
    return refuse(kStorageType);
  if (r.haveField(kContextName) && !text_at(r, kContextName).empty()) return refuse(kContextName);
  if (r.haveField(kContextEngineId) && *static_cast<const HexString*>(r.value(kContextEngineId)) != own_engine_id())
    return refuse(kContextEngineId);
  return CAIRN_SUCCESS;
}

void snmpCommunity_iterator::copy_values_from(const smdb_row& stored) {
  for (const auto& [shown, kept] : kCommunityFields)
    put(row(), shown, stored.haveField(kept) ? text_at(stored, kept) : std::string());
  put(row(), kContextEngineId, own_engine_id());
  put(row(), kContextName, std::string());
  put<uint32_t>(row(), kStorageType, kPermanent);
}

void snmpCommunity_iterator::copy_values_to(smdb_row& stored) const {
  for (const auto& [shown, kept] : kCommunityFields)
    if (row().haveField(shown)) put(stored, kept, text_at(row(), shown));
}

std::unique_ptr<smdb_iterator> snmpCommunity_iterator::stored_row() {
  // Under the requester's environment: the stored rows' access is the
  // requester's own.
  std::unique_ptr<smdb_iterator> stored(defaultMakeIterator(env(), smdb_table__snmpCommunityCDB));
  if (stored && row().haveField(kIndex)) put(stored->row(), kStoredIndex, text_at(row(), kIndex));
  return stored;
}

cairn_err snmpCommunity_iterator::read(bool (smdb_iterator::*step)()) {
  std::unique_ptr<smdb_iterator> stored = stored_row();
  if (!stored) return CAIRN_RESOURCE_LIMIT;
  if (!((*stored).*step)()) return stored->result();
  copy_values_from(stored->row());
  return CAIRN_SUCCESS;
}

cairn_err snmpCommunity_iterator::write(bool (smdb_iterator::*step)()) {
  if (cairn_err r = sanity_check()) return r;
  std::unique_ptr<smdb_iterator> stored = stored_row();
  if (!stored) return CAIRN_RESOURCE_LIMIT;
  copy_values_to(stored->row());
  return ((*stored).*step)() ? CAIRN_SUCCESS : stored->result();
}

cairn_err snmpCommunity_iterator::get_imp() { return read(&smdb_iterator::get); }

cairn_err snmpCommunity_iterator::next_imp() { return read(&smdb_iterator::next); }

cairn_err snmpCommunity_iterator::create_imp() {
  if (!row().haveField(kTransportTag)) put(row(), kTransportTag, std::string());
  return write(&smdb_iterator::create);
}

cairn_err snmpCommunity_iterator::modify_imp() { return write(&smdb_iterator::modify); }

cairn_err snmpCommunity_iterator::remove_imp() {
  std::unique_ptr<smdb_iterator> stored = stored_row();
  if (!stored) return CAIRN_RESOURCE_LIMIT;
  if (!stored->get()) return stored->result();
  return stored->remove() ? CAIRN_SUCCESS : stored->result();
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

cairn_err stored_iterator::notify_imp(op_t) { return CAIRN_SUCCESS; }

void engineID_CDB_iterator::default_imp() {
  if (!row().haveField(0)) put(row(), 0, HexString());
}

cairn_err statistics_iterator::get_imp() {
  snmpStats& stats = getSnmpUdpEngine().stats;
  for (unsigned fx = 0; fx < counters_.size(); ++fx) put<uint32_t>(row(), fx, *stats.counter(counters_[fx]));
  return CAIRN_SUCCESS;
}

cairn_err statistics_iterator::next_imp() { return CAIRN_NO_ENTRY; }

cairn_err snmpErrorGroup_iterator::get_imp() {
  put(row(), 0, snmpErrorReport::LastLogMessage);
  put(row(), 1, snmpErrorReport::LastLogObjIdentifier);
  return CAIRN_SUCCESS;
}

cairn_err snmpErrorGroup_iterator::next_imp() { return CAIRN_NO_ENTRY; }

std::vector<unsigned> versionNumbers(const std::string& version) {
  std::vector<unsigned> numbers(3, 0);
  size_t at = 1;
  for (unsigned& n : numbers) {
    if (at >= version.size() || !std::isdigit(static_cast<unsigned char>(version[at]))) break;
    char* end = nullptr;
    n = unsigned(std::strtoul(version.c_str() + at, &end, 10));
    at = size_t(end - version.c_str()) + 1;
  }
  return numbers;
}

std::vector<unsigned> systemObjectId(uint8_t revision, const std::string& version) {
  std::vector<unsigned> id = {1, 3, 6, 1, 4, 1, snmpEnterpriseNumber};
  id.insert(id.end(), std::begin(kProductArc), std::end(kProductArc));
  id.push_back(revision >= 'A' ? unsigned(revision - 64) : 0);
  for (unsigned n : versionNumbers(version)) id.push_back(n);
  return id;
}

namespace {

// The running version's text: the first field of softwareVersion's row;
// empty when it cannot be read.
std::string running_version() {
  const refp<cairn_env> env = new (std::nothrow) cairn_env(false, CAIRN_APP_INTERNAL);
  std::unique_ptr<smdb_iterator> it = env ? snmpTableIterator("softwareVersion", env.get()) : nullptr;
  return it && it->get() ? fieldText(it->row(), 0) : "";
}

// Computed at the first read and kept.
const Oid& system_object_id() {
  static const Oid id = [] {
    const uint8_t* platform = utils::platGetInfo();
    const std::vector<unsigned> subids =
        systemObjectId(platform ? utils::platGetHwRevision(platform) : 0, running_version());
    return Oid(subids.data(), unsigned(subids.size()));
  }();
  return id;
}

std::unique_ptr<smdb_iterator> stored_system(cairn_env* env) {
  return std::unique_ptr<smdb_iterator>(defaultMakeIterator(env, smdb_table__system_persistent));
}

std::string stored_text(const smdb_row& row, unsigned fx) {
  return row.haveField(fx) ? *static_cast<const std::string*>(row.value(fx)) : "";
}

}  // namespace

cairn_err system_iterator::get_imp() {
  put(row(), kDescr, std::string(kSystemDescription));
  put(row(), kObjectId, system_object_id());
  put<uint32_t>(row(), kUpTime, snmp_sysUpTime());
  put<uint32_t>(row(), kServices, kSystemServices);
  std::unique_ptr<smdb_iterator> stored = stored_system(env());
  const bool found = stored && stored->get();
  put(row(), kContact, found ? stored_text(stored->row(), kStoredContact) : "");
  put(row(), kName,
      found && stored->row().haveField(kStoredName) ? stored_text(stored->row(), kStoredName)
                                                    : std::string(kSystemDescription));
  put(row(), kLocation, found ? stored_text(stored->row(), kStoredLocation) : "");
  return CAIRN_SUCCESS;
}

cairn_err system_iterator::next_imp() { return CAIRN_NO_ENTRY; }

cairn_err system_iterator::modify_imp() {
  cairn_env* requester = env();
  // The system's own requests carry no vSwitch or vRouter.
  if (requester && (requester->subRealm & 0xFFFF) != 0) return CAIRN_CMD_FAILED;
  std::unique_ptr<smdb_iterator> stored = stored_system(requester);
  if (!stored) return CAIRN_RESOURCE_LIMIT;
  const unsigned fields[][2] = {{kContact, kStoredContact}, {kName, kStoredName}, {kLocation, kStoredLocation}};
  for (const auto& [from, to] : fields)
    if (row().haveField(from)) put(stored->row(), to, stored_text(row(), from));
  return stored->modify() ? CAIRN_SUCCESS : stored->result();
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
smdb_iterator* makeSnmpMpdStatsIterator(cairn_env* env) {
  return new (std::nothrow) statistics_iterator(smdb_table__snmpMPDStats, env, {0, 1, 2});
}
smdb_iterator* makeSnmpv2StatsIterator(cairn_env* env) {
  return new (std::nothrow) statistics_iterator(smdb_table__snmpv2Stats, env, {12, 13, 14, 15, 16, 17, 18});
}
smdb_iterator* makeUsmStatsIterator(cairn_env* env) {
  return new (std::nothrow) statistics_iterator(smdb_table__usmStats, env, {3, 5, 6, 7, 9, 8});
}
smdb_iterator* makeSnmpErrorGroupIterator(cairn_env* env) {
  return new (std::nothrow) snmpErrorGroup_iterator(smdb_table__snmpErrorGroup, env);
}
smdb_iterator* makeSystemPersistentIterator(cairn_env* env) {
  return new (std::nothrow) stored_iterator(smdb_table__system_persistent, env);
}
smdb_iterator* makeSnmpCommunityCdbIterator(cairn_env* env) {
  return new (std::nothrow) stored_iterator(smdb_table__snmpCommunityCDB, env);
}
smdb_iterator* makeSnmpTargetAddrExtIterator(cairn_env* env) {
  return new (std::nothrow) stored_iterator(smdb_table__snmpTargetAddrExt, env);
}
smdb_iterator* makeSnmpCommunityIterator(cairn_env* env) {
  return new (std::nothrow) snmpCommunity_iterator(smdb_table__snmpCommunity, env);
}
smdb_iterator* makeSystemIterator(cairn_env* env) {
  return new (std::nothrow) system_iterator(smdb_table__system, env);
}

}  // namespace cairn
