// The security models' configuration as the engine's tests serve it, in the
// agent's own tables (its documents, as a module other than the agent
// reaches them). The SNMP users "snmpusers", the target addresses
// "snmpTargetAddr" and their extension "snmpTargetAddrExt" and the
// notifications' switches "trapPersistent" are stored through the broker,
// which keeps them, as the agent's hooks leave them. The communities
// "snmpCommunity" and the users of the user-based model "usmUser", which
// the agent shows from their saved forms, are each served by an owner in a
// process of its own beside the broker, from rows kept in a map in key
// order, with the fields the agent's iterators fill.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "broker_fixture.h"
#include "cairn/snmp/security/agent_services.h"
#include "snmp_agent_remote_schema.h"

namespace cairn::test {

// The owner of one table: get by the request's keys, next after them (or
// the first row); every write refused, as only the agent's own operations
// change these rows.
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
  cairn_err create_imp() override { return CAIRN_CMD_FAILED; }
  cairn_err modify_imp() override { return CAIRN_CMD_FAILED; }
  cairn_err remove_imp() override { return CAIRN_CMD_FAILED; }
};

// The system's shared vRouter, the vRouter of the box's users; its index is
// unknown until the test stores it (SecurityTables::addSharedVRouter).
inline constexpr char kSharedVRouter[] = "system:shared";

// An SNMP user as the agent stores it (the community or USM user of that
// name), stored by SecurityTables::addUser.
struct UserRow {
  UserRow() = default;
  UserRow(std::string n) : name(std::move(n)) {}  // NOLINT(google-explicit-constructor): rows by name

  std::string name;
  uint32_t method = kCommunityMethod;
  uint32_t profile = 1;  // systemAdmin
  // "vSwitch:vRouter"; its index is known when the test stored both
  // (SecurityTables::addVSwitch).
  std::string vrouter = kSharedVRouter;
  std::optional<uint32_t> address, mask;
};

// A community as the agent shows it: the saved name, security name and tag,
// the engine's own ID (engineConf's), the empty context and permanent
// storage.
struct CommunityRow {
  std::string index;
  std::string community;
  std::string tag;

  static std::string keyOf(const snmpCommunityBaseTable& t) { return t.index; }
  std::string key() const { return index; }
  void load(snmpCommunityBaseTable& t) const;
};

// A user of the user-based model as the agent shows it from its saved form:
// its protocols as sub-identifiers (empty: none, shown as the no-protocol
// identifiers), its localized keys, current and pending alike.
struct UsmUserRow {
  std::vector<uint8_t> engineId;
  std::string name;
  std::vector<uint32_t> auth, priv;
  std::vector<uint8_t> authKey, privKey;

  static std::string keyOf(const usmUserBaseTable& t) {
    return std::string(t.engineid.begin(), t.engineid.end()) + '\0' + t.username;
  }
  std::string key() const { return std::string(engineId.begin(), engineId.end()) + '\0' + name; }
  void load(usmUserBaseTable& t) const;
};

using CommunityOwner = ConfigOwner<snmpCommunityBaseTable, CommunityRow>;
using UsmUserOwner = ConfigOwner<usmUserBaseTable, UsmUserRow>;

// The two owners, started with the broker running, and the rows the broker
// keeps, stored through it. Each store is false when the broker refused it.
struct SecurityTables {
  SecurityTables() : communities("communityOwner"), usmUsers("usmUserOwner") {}
  // The user stored, in place of a stored one of its name and method.
  static bool addUser(const UserRow& user);
  // A target address: `address` as text ("10.0.0.5:162"), `tags`
  // blank-separated.
  static bool addTarget(const std::string& name, const std::string& address, const std::string& tags);
  // The target address extension of the target `name`: its mask's octets.
  static bool addTargetExt(const std::string& name, const std::vector<uint8_t>& mask);
  // The notifications' switch of authenticationFailure traps.
  static bool setAuthTraps(bool enabled);
  // The vSwitch `vSwitch` numbered `number` and its vRouter `vRouter`
  // numbered `vRouterNumber`, so that "vSwitch:vRouter" has the index
  // number << 8 | vRouterNumber, and context names name them.
  static bool addVSwitch(const std::string& vSwitch, uint32_t number, const std::string& vRouter,
                         uint32_t vRouterNumber);
  // The vSwitch "system" and its vRouter "shared", as the box numbers them:
  // kSharedVRouter's index is 0.
  static bool addSharedVRouter() { return addVSwitch("system", 0, "shared", 0); }

  OwnerOf<CommunityOwner> communities;
  OwnerOf<UsmUserOwner> usmUsers;
};

}  // namespace cairn::test
