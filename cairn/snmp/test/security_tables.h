// The security models' configuration as the engine's tests serve it: owners
// of the test copies of "snmpusers", "snmpCommunity", "snmpTargetAddrExt",
// "engineGroup" and "usmUser" (test/schema), each in a process of its own beside the
// broker, rows kept in maps in key order; "snmpTargetAddr" the broker keeps.
// A fake until the agent's own tables replace it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "broker_fixture.h"
#include "cairn/snmp/security/agent_services.h"
#include "snmp_engine_test_schema.h"

namespace cairn::test {

// The owner of one table: get by the request's keys, next after them (or
// the first row), nothing else.
template <class Base, class Row>
class ConfigOwner : public Base {
 public:
  using Base::Base;
  void add(const Row& row) { rows[row.key()] = row; }
  std::map<std::string, Row> rows;
  int requests = 0;

 protected:
  cairn_err get_imp() override {
    ++requests;
    auto it = rows.find(Row::keyOf(*this));
    if (it == rows.end()) return CAIRN_NO_ENTRY;
    it->second.load(*this);
    return CAIRN_SUCCESS;
  }
  cairn_err next_imp() override {
    ++requests;
    auto it = this->isPresent(0) ? rows.upper_bound(Row::keyOf(*this)) : rows.begin();
    if (it == rows.end()) return CAIRN_NO_ENTRY;
    it->second.load(*this);
    return CAIRN_SUCCESS;
  }
};

struct UserRow {
  UserRow() = default;
  UserRow(std::string n) : name(std::move(n)) {}  // NOLINT(google-explicit-constructor): rows by name

  std::string name;
  uint32_t method = kCommunityMethod;
  uint32_t profile = 1;             // systemAdmin
  std::optional<uint32_t> vrouter;  // its index (0xFFFFFFFF: a name that did not resolve)
  std::optional<uint32_t> address, mask;

  static std::string keyOf(const snmpusersBaseTable& t) {
    return std::string(t.username.name() ? t.username.name() : "") + '\0' + char('0' + t.authmethod);
  }
  std::string key() const { return name + '\0' + char('0' + method); }
  void load(snmpusersBaseTable& t) const {
    t.set_username(cairn_NamedIndex_t(7, name.c_str()));
    t.set_authmethod(method);
    t.set_profile(profile);
    if (vrouter) t.set_vrouter(cairn_NamedIndex_t(*vrouter, "vs1:vr1"));
    if (address) t.set_address(*address);
    if (mask) t.set_mask(*mask);
  }
};

struct CommunityRow {
  std::string index;
  std::string community;
  std::string tag;

  static std::string keyOf(const snmpCommunityBaseTable& t) { return t.index; }
  std::string key() const { return index; }
  void load(snmpCommunityBaseTable& t) const {
    t.set_index(index);
    t.set_communityname(community);
    t.set_transporttag(tag);
  }
};

struct TargetExtRow {
  std::string name;
  std::vector<uint8_t> mask;

  static std::string keyOf(const snmpTargetAddrExtBaseTable& t) { return t.index; }
  std::string key() const { return name; }
  void load(snmpTargetAddrExtBaseTable& t) const {
    t.set_index(name);
    t.set_tmask(mask);
  }
};

struct EngineRow {
  std::vector<uint8_t> engineId;
  uint32_t boots = 0, time = 0;

  static std::string keyOf(const engineGroupBaseTable&) { return ""; }
  std::string key() const { return ""; }
  void load(engineGroupBaseTable& t) const {
    t.set_engineId(engineId);
    t.set_engineBoots(boots);
    t.set_engineTime(time);
  }
};

// A user of the user-based model: its protocols as sub-identifiers (empty:
// none), its localized keys.
struct UsmUserRow {
  std::vector<uint8_t> engineId;
  std::string name;
  std::vector<uint32_t> auth, priv;
  std::vector<uint8_t> authKey, privKey;

  static std::string keyOf(const usmUserBaseTable& t) {
    return std::string(t.engineid.begin(), t.engineid.end()) + '\0' + t.username;
  }
  std::string key() const { return std::string(engineId.begin(), engineId.end()) + '\0' + name; }
  void load(usmUserBaseTable& t) const {
    t.set_engineid(engineId);
    t.set_username(name);
    if (!auth.empty()) t.set_authprotocol(auth);
    if (!priv.empty()) t.set_privprotocol(priv);
    if (!authKey.empty()) t.set_authkey(authKey);
    if (!privKey.empty()) t.set_privkey(privKey);
  }
};

// The notifications' switches: authenticationFailure traps.
struct TrapSwitchesRow {
  uint32_t authTraps = 0;

  static std::string keyOf(const trapPersistentBaseTable&) { return ""; }
  std::string key() const { return ""; }
  void load(trapPersistentBaseTable& t) const { t.set_authTraps(authTraps); }
};

using UsersOwner = ConfigOwner<snmpusersBaseTable, UserRow>;
using CommunityOwner = ConfigOwner<snmpCommunityBaseTable, CommunityRow>;
using TargetExtOwner = ConfigOwner<snmpTargetAddrExtBaseTable, TargetExtRow>;
using EngineOwner = ConfigOwner<engineGroupBaseTable, EngineRow>;
using UsmUserOwner = ConfigOwner<usmUserBaseTable, UsmUserRow>;
using TrapSwitchesOwner = ConfigOwner<trapPersistentBaseTable, TrapSwitchesRow>;

// The six owners, started with the broker running, and the target
// addresses, which the broker keeps.
struct SecurityTables {
  SecurityTables()
      : users("usersOwner"),
        communities("communityOwner"),
        targetExts("targetExtOwner"),
        engine("engineOwner"),
        usmUsers("usmUserOwner"),
        trapSwitches("trapSwitchesOwner") {}
  // A target address stored through the broker: `address` as text
  // ("10.0.0.5:162"), `tags` blank-separated. False when it was refused.
  static bool addTarget(const std::string& name, const std::string& address, const std::string& tags);
  // The vSwitch `vSwitch` numbered `number` and its vRouter `vRouter`
  // numbered `vRouterNumber` (the sub-realm number << 8 | vRouterNumber)
  // stored through the broker, for context names to name. False when
  // either was refused.
  static bool addVSwitch(const std::string& vSwitch, uint32_t number, const std::string& vRouter,
                         uint32_t vRouterNumber);

  OwnerOf<UsersOwner> users;
  OwnerOf<CommunityOwner> communities;
  OwnerOf<TargetExtOwner> targetExts;
  OwnerOf<EngineOwner> engine;
  OwnerOf<UsmUserOwner> usmUsers;
  OwnerOf<TrapSwitchesOwner> trapSwitches;
};

}  // namespace cairn::test
