/*
 * Looks up a user's row by engine ID and name, and decides whether that row permits the security
 * level a message claims. checkUSM calls findUser and hands the row to its caller, because
 * authentication and decryption take their keys from it afterwards. Refusals there are counted and
 * reported through one helper. A separate time check compares a message's boots and time with the
 * local engine's view and needs no user row.
 */
#include "cairn/snmp/security/usm.h"

#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/table_rows.h"
#include "usm_fields.h"

namespace cairn {

namespace {

constexpr unsigned kLatchedBoots = 0x7FFFFFFF;
constexpr unsigned kTimeWindow = 150;  // seconds

using namespace usm_fields;

const unsigned kNoAuth[] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 1};
const unsigned kMD5[] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 2};
const unsigned kSHA[] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
const unsigned kNoPriv[] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 1};
const unsigned kDES[] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 2};

// Returns false so that a check can count, report and fail in one return expression.
bool refuse(snmpStats::Type counter, snmpStats::Type& outcome) {
  IncrementSnmpStat(counter);
  outcome = counter;
  return false;
}

}  // namespace

// The length 10 is passed by hand and must follow the arrays above if they change.
const Oid snmpV3SecModel::usmNoAuthProtocol(kNoAuth, 10);
const Oid snmpV3SecModel::usmHMACMD5AuthProtocol(kMD5, 10);
const Oid snmpV3SecModel::usmHMACSHAAuthProtocol(kSHA, 10);
const Oid snmpV3SecModel::usmNoPrivProtocol(kNoPriv, 10);
const Oid snmpV3SecModel::usmDESPrivProtocol(kDES, 10);

std::unique_ptr<smdb_iterator> snmpV3SecModel::findUser(const snmpSecProfile& profile) {
  std::unique_ptr<smdb_iterator> user = snmpTableIterator("usmUser");
  const bool found =
      user &&
      user->row().fromBytes(kEngineId, smdb_bytes(profile.engineId.data(), int(profile.engineId.length()), false)) &&
      user->row().fromBytes(kUserName,
                            smdb_bytes(profile.securityName.data(), int(profile.securityName.length()), false)) &&
      user->get();
  if (!found) user.reset();
  return user;
}

// On a level refusal the row stays in user; it is null only when the lookup failed.
bool snmpV3SecModel::checkUSM(const snmpSecProfile& profile, std::unique_ptr<smdb_iterator>& user,
                              snmpStats::Type& outcome) {
  user = findUser(profile);
  if (!user) return refuse(snmpStats::UnKwnUserName, outcome);
  const Oid auth = oidField(user->row(), kAuthProtocol);
  const bool authenticates = auth == usmHMACMD5AuthProtocol || auth == usmHMACSHAAuthProtocol;
  const bool encrypts = oidField(user->row(), kPrivProtocol) == usmDESPrivProtocol;
  const uint32_t level = profile.Level();
  // These comparisons rely on the level values rising from noAuthNoPriv through authNoPriv to
  // authPriv.
  if (level > snmpSecProfile::noAuthNoPriv && !authenticates) return refuse(snmpStats::UnSupSecLvl, outcome);
  if (level > snmpSecProfile::authNoPriv && !encrypts) return refuse(snmpStats::UnSupSecLvl, outcome);
  // The level must equal the strongest one the row gives: an authPriv user asking at authNoPriv
  // passes both tests above and is refused here. A row with DES but no authentication protocol
  // serves no level at all.
  const uint32_t users = encrypts        ? snmpSecProfile::authPriv
                         : authenticates ? snmpSecProfile::authNoPriv
                                         : snmpSecProfile::noAuthNoPriv;
  return users == level || refuse(snmpStats::UnSupSecLvl, outcome);
}

bool snmpV3SecModel::checkTimeliness(unsigned boots, unsigned time) {
  EngineView local;
  if (!readEngineView(local)) return false;
  // Once the local boots counter reaches its maximum, every message is refused; otherwise boots
  // must match exactly, whatever the time.
  if (local.boots == kLatchedBoots || boots != local.boots) return false;
  // Subtracting the smaller from the larger keeps the unsigned result from wrapping. With local
  // time 1150, a message time of 1000 is 150 apart and passes; 999 does not.
  const unsigned apart = time > local.time ? time - local.time : local.time - time;
  return apart <= kTimeWindow;
}

}  // namespace cairn
