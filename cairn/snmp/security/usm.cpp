#include "cairn/snmp/security/usm.h"

#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/table_rows.h"

namespace cairn {

namespace {

constexpr unsigned kLatchedBoots = 0x7FFFFFFF;
constexpr unsigned kTimeWindow = 150;  // seconds

// The fields of usmUser read here.
constexpr unsigned kUsmEngineId = 0;
constexpr unsigned kUsmUserName = 1;
constexpr unsigned kUsmAuthProtocol = 4;
constexpr unsigned kUsmPrivProtocol = 7;

const unsigned kMD5[] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 2};
const unsigned kSHA[] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
const unsigned kDES[] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 2};

Oid oidField(const smdb_row& row, unsigned fx) {
  return row.haveField(fx) ? *static_cast<const Oid*>(row.value(fx)) : Oid();
}

bool refuse(snmpStats::Type counter, snmpStats::Type& outcome) {
  IncrementSnmpStat(counter);
  outcome = counter;
  return false;
}

}  // namespace

const Oid snmpV3SecModel::usmHMACMD5AuthProtocol(kMD5, 10);
const Oid snmpV3SecModel::usmHMACSHAAuthProtocol(kSHA, 10);
const Oid snmpV3SecModel::usmDESPrivProtocol(kDES, 10);

bool snmpV3SecModel::checkUSM(const snmpSecProfile& profile, std::unique_ptr<smdb_iterator>& user,
                              snmpStats::Type& outcome) {
  user = snmpTableIterator("usmUser");
  const bool found =
      user &&
      user->row().fromBytes(kUsmEngineId, smdb_bytes(profile.engineId.data(), int(profile.engineId.length()), false)) &&
      user->row().fromBytes(kUsmUserName,
                            smdb_bytes(profile.securityName.data(), int(profile.securityName.length()), false)) &&
      user->get();
  if (!found) return refuse(snmpStats::UnKwnUserName, outcome);
  const Oid auth = oidField(user->row(), kUsmAuthProtocol);
  const bool authenticates = auth == usmHMACMD5AuthProtocol || auth == usmHMACSHAAuthProtocol;
  const bool encrypts = oidField(user->row(), kUsmPrivProtocol) == usmDESPrivProtocol;
  const uint32_t level = profile.Level();
  if (level > snmpSecProfile::noAuthNoPriv && !authenticates) return refuse(snmpStats::UnSupSecLvl, outcome);
  if (level > snmpSecProfile::authNoPriv && !encrypts) return refuse(snmpStats::UnSupSecLvl, outcome);
  const uint32_t users = encrypts        ? snmpSecProfile::authPriv
                         : authenticates ? snmpSecProfile::authNoPriv
                                         : snmpSecProfile::noAuthNoPriv;
  return users == level || refuse(snmpStats::UnSupSecLvl, outcome);
}

bool snmpV3SecModel::checkTimeliness(unsigned boots, unsigned time) {
  EngineView local;
  if (!readEngineView(local)) return false;
  if (local.boots == kLatchedBoots || boots != local.boots) return false;
  const unsigned apart = time > local.time ? time - local.time : local.time - time;
  return apart <= kTimeWindow;
}

}  // namespace cairn
