/*
 * Stores the test configuration through the broker and fills the rows that the two table owners
 * show. The load methods run when an owner answers a get or next: they copy one kept row into the
 * table object, key fields included. The add functions and setAuthTraps open an iterator on a
 * named table, fill its row by field number and create, modify or replace it. They return false as
 * soon as one step fails, and rows written before that step stay.
 */
#include "security_tables.h"

#include <functional>
#include <memory>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/table_rows.h"

namespace cairn::test {

namespace {

// RFC 3414's usmNoAuthProtocol and usmNoPrivProtocol.
const std::vector<uint32_t> kNoAuth = {1, 3, 6, 1, 6, 3, 10, 1, 1, 1};
const std::vector<uint32_t> kNoPriv = {1, 3, 6, 1, 6, 3, 10, 1, 2, 1};
constexpr uint32_t kPermanentStorage = 4;

smdb_bytes octetsOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), int(s.size()), false};
}

constexpr unsigned kAuthTraps = 2;  // trapPersistent

// The row `fill` writes stored through the broker, in place of the row of
// its keys.
bool replaced(const char* table, const std::function<bool(smdb_row&)>& fill) {
  // The first fill supplies the keys for the lookup, so a refused value returns before the stored
  // row is touched. A get that finds nothing is no error.
  std::unique_ptr<smdb_iterator> old = snmpTableIterator(table);
  if (!old || !fill(old->row())) return false;
  if (old->get() && !old->remove()) return false;
  // `fill` runs a second time, on a new iterator, so it must give the same result twice. An
  // address stored earlier is not carried into a user now given without one.
  std::unique_ptr<smdb_iterator> it = snmpTableIterator(table);
  return fill(it->row()) && it->create();
}

}  // namespace

void CommunityRow::load(snmpCommunityBaseTable& t) const {
  // The agent's own engine ID, as its engineConf shows it.
  const asnStrObj<unsigned char, 4> engine = configuredEngineId();
  t.set_index(index);
  t.set_communityname(community);
  t.set_securityname(community);
  t.set_contextengineid(std::vector<uint8_t>(engine.data(), engine.data() + engine.length()));
  t.set_contextname("");
  t.set_transporttag(tag);
  t.set_storagetype(kPermanentStorage);
}

void UsmUserRow::load(usmUserBaseTable& t) const {
  t.set_engineid(engineId);
  t.set_username(name);
  t.set_securityname(name);
  t.set_clonefrom({});
  // An empty protocol would be no valid identifier to show, so the no-protocol one takes its
  // place; the keys below are passed on even when empty.
  t.set_authprotocol(auth.empty() ? kNoAuth : auth);
  t.set_privprotocol(priv.empty() ? kNoPriv : priv);
  for (void (usmUserBaseTable::*change)(const std::vector<uint8_t>&) :
       {&usmUserBaseTable::set_authkeychange, &usmUserBaseTable::set_ownauthkeychange,
        &usmUserBaseTable::set_privkeychange, &usmUserBaseTable::set_ownprivkeychange, &usmUserBaseTable::set_public})
    (t.*change)({});
  t.set_storagetype(kPermanentStorage);
  t.set_authkey(authKey);
  t.set_newauthkey(authKey);
  t.set_privkey(privKey);
  t.set_newprivkey(privKey);
}

bool SecurityTables::addUser(const UserRow& user) {
  return replaced("snmpusers", [&](smdb_row& row) {
    bool filled = row.fromString(kUserName, user.name) && row.fromBytes(kUserMethod, smdb_bytes::number(user.method)) &&
                  row.fromBytes(kUserProfile, smdb_bytes::number(user.profile)) &&
                  row.fromString(kUserVRouter, user.vrouter);
    // Absent optionals are left unset rather than written as 0. The `filled &&` keeps an earlier
    // failure from being overwritten by a later success.
    if (user.address) filled = filled && row.fromBytes(kUserAddress, smdb_bytes::number(*user.address));
    if (user.mask) filled = filled && row.fromBytes(kUserMask, smdb_bytes::number(*user.mask));
    return filled;
  });
}

// Only creates: unlike addUser, it does not look up or remove a row of the same name first.
bool SecurityTables::addTarget(const std::string& name, const std::string& address, const std::string& tags) {
  std::unique_ptr<smdb_iterator> it = snmpTableIterator("snmpTargetAddr");
  return it && it->row().fromString(0, name) && it->row().fromString(2, address) && it->row().fromString(3, tags) &&
         it->create();
}

bool SecurityTables::addTargetExt(const std::string& name, const std::vector<uint8_t>& mask) {
  std::unique_ptr<smdb_iterator> it = snmpTableIterator("snmpTargetAddrExt");
  return it && it->row().fromBytes(0, octetsOf(name)) &&
         it->row().fromBytes(1, smdb_bytes(mask.data(), int(mask.size()), false)) && it->create();
}

bool SecurityTables::setAuthTraps(bool enabled) {
  // The one row, made by the first change and never removed.
  std::unique_ptr<smdb_iterator> it = snmpTableIterator("trapPersistent");
  // The lookup comes before the new value is set, so reading the stored row cannot overwrite it;
  // its result then picks modify or create.
  const bool exists = it && it->get();
  return it && it->row().fromString(kAuthTraps, enabled ? "enabled" : "disabled") &&
         (exists ? it->modify() : it->create());
}

bool SecurityTables::addVSwitch(const std::string& vSwitch, uint32_t number, const std::string& vRouter,
                                uint32_t vRouterNumber) {
  std::unique_ptr<smdb_iterator> s = snmpTableIterator("subscriberConfig");
  if (!s || !s->row().fromString(0, vSwitch) || !s->row().fromString(1, std::to_string(number)) || !s->create())
    return false;
  refp<cairn_env> inVSwitch = new cairn_env(false, CAIRN_APP_INTERNAL);
  // The vRouter's row is made inside the vSwitch, whose number sits above the low 8 bits: vSwitch
  // 3 gives 768, and its vRouter 5 has index 773.
  inVSwitch->subRealm = number << 8;
  std::unique_ptr<smdb_iterator> r = snmpTableIterator("realmConfig", inVSwitch.get());
  return r && r->row().fromString(0, vRouter) && r->row().fromString(1, std::to_string(vRouterNumber)) && r->create();
}

}  // namespace cairn::test
