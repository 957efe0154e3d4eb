// The agent's map of local addresses to vRouters and its three observers.
//
// An entry's word is computed from the vSwitch and vRouter numbers the
// observers learnt, never taken from the notification's named index (the
// index of a vRouter name is its vRouter number alone), and stays unknown
// until both numbers are known: an address never stands for a vRouter of a
// vSwitch it does not belong to. A removed vSwitch makes its entries unknown
// like a removed vRouter, so that a later vSwitch given the same number does
// not inherit its addresses; creating it again by name restores them.

#include "cairn/snmp/agent/address_map.h"

#include <new>

#include "cairn/embmgt/em_table.h"
#include "cairn/snmp/security/agent_services.h"
#include "ip_observed_schema.h"
#include "switchProvisioning_schema.h"

namespace cairn {

cairn_err SnmpAddressMap::addAddress(uint32_t address, const char* vrouter) {
  const std::string name = vrouter ? vrouter : "";
  if (!entries_.try_emplace(address, Entry{name, wordOf(name)}).second) return CAIRN_DUPLICATE_ENTRY;
  return CAIRN_SUCCESS;
}

void SnmpAddressMap::setAddress(uint32_t address, const char* vrouter) {
  const std::string name = vrouter ? vrouter : "";
  entries_[address] = Entry{name, wordOf(name)};
}

cairn_err SnmpAddressMap::removeAddress(uint32_t address) {
  return entries_.erase(address) ? CAIRN_SUCCESS : CAIRN_NO_ENTRY;
}

void SnmpAddressMap::vswitchCreated(const std::string& name, uint8_t id) {
  vswitches_[name] = id;
  completeAll();
}

void SnmpAddressMap::vswitchRemoved(const std::string& name) {
  vswitches_.erase(name);
  completeAll();
}

void SnmpAddressMap::vrouterCreated(uint8_t vswitch, const std::string& name, uint8_t id) {
  vrouters_[{vswitch, name}] = id;
  completeAll();
}

void SnmpAddressMap::vrouterRemoved(uint8_t vswitch, const std::string& name) {
  vrouters_.erase({vswitch, name});
  completeAll();
}

const SnmpAddressMap::Entry* SnmpAddressMap::find(uint32_t address) const {
  const auto at = entries_.find(address);
  return at == entries_.end() ? nullptr : &at->second;
}

bool SnmpAddressMap::lookup(uint32_t address, uint32_t& word) const {
  const Entry* entry = find(address);
  if (!entry || entry->index == kUnknown) return false;
  word = entry->index;
  return true;
}

void SnmpAddressMap::clear() {
  entries_.clear();
  vswitches_.clear();
  vrouters_.clear();
}

// "vSwitch:vRouter" by the numbers learnt; a name without ":" names none.
uint32_t SnmpAddressMap::wordOf(const std::string& vrouter) const {
  const size_t colon = vrouter.find(':');
  if (colon == std::string::npos) return kUnknown;
  const auto vswitch = vswitches_.find(vrouter.substr(0, colon));
  if (vswitch == vswitches_.end()) return kUnknown;
  const auto realm = vrouters_.find({vswitch->second, vrouter.substr(colon + 1)});
  if (realm == vrouters_.end()) return kUnknown;
  return uint32_t(vswitch->second) << 8 | realm->second;
}

void SnmpAddressMap::completeAll() {
  for (auto& [address, entry] : entries_) entry.index = wordOf(entry.vrouter);
}

SnmpAddressMap& snmpAddressMap() {
  static SnmpAddressMap map;
  return map;
}

uint32_t SnmpAddressMap::sourceFor(uint32_t word) const {
  for (const auto& [address, entry] : entries_)
    if (entry.index == word) return address;
  for (const auto& [address, entry] : entries_)
    if (entry.vrouter.empty()) return address;
  return 0;
}

bool OverrideUserVrouter(uint32_t localAddress, uint32_t& vrouter) {
  return snmpAddressMap().lookup(localAddress, vrouter);
}

namespace {

constexpr uint32_t kManagementSubRealm = 0;

const char* name_of(const cairn_NamedIndex_t& value) { return value.name() ? value.name() : ""; }

// The number a notification carries: its own field, else its key's index.
uint8_t number_of(bool present, uint32_t field, const cairn_NamedIndex_t& key) {
  return uint8_t(present ? field : key.index);
}

class snmpIpIfAddrTable : public observed::ipIfAddrBaseTable {
 public:
  explicit snmpIpIfAddrTable(em_Lib* agent) : ipIfAddrBaseTable(agent, OBSERVER, kManagementSubRealm) {}

 protected:
  cairn_err create_imp() override {
    return snmpAddressMap().addAddress(ipAddr, isPresent(snmpVirt_fx) ? snmpVirt.name() : nullptr);
  }
  cairn_err modify_imp() override {
    if (isPresent(snmpVirt_fx)) snmpAddressMap().setAddress(ipAddr, snmpVirt.name());
    return CAIRN_SUCCESS;
  }
  cairn_err remove_imp() override { return snmpAddressMap().removeAddress(ipAddr); }
};

class snmpSubscriberConfigTable : public roster::subscriberConfigBaseTable {
 public:
  explicit snmpSubscriberConfigTable(em_Lib* agent) : subscriberConfigBaseTable(agent, OBSERVER, kWildcardSubRealm) {}

 protected:
  cairn_err create_imp() override {
    snmpAddressMap().vswitchCreated(name_of(subscriberName),
                                    number_of(isPresent(subscriberID_fx), subscriberID, subscriberName));
    return CAIRN_SUCCESS;
  }
  cairn_err modify_imp() override { return CAIRN_SUCCESS; }
  cairn_err remove_imp() override {
    snmpAddressMap().vswitchRemoved(name_of(subscriberName));
    return CAIRN_SUCCESS;
  }
};

class snmpRealmConfigTable : public roster::realmConfigBaseTable {
 public:
  explicit snmpRealmConfigTable(em_Lib* agent) : realmConfigBaseTable(agent, OBSERVER, kWildcardSubRealm) {}

 protected:
  cairn_err create_imp() override {
    snmpAddressMap().vrouterCreated(getSubscriber(), name_of(realmName),
                                    number_of(isPresent(realmID_fx), realmID, realmName));
    return CAIRN_SUCCESS;
  }
  cairn_err modify_imp() override { return CAIRN_SUCCESS; }
  cairn_err remove_imp() override {
    snmpAddressMap().vrouterRemoved(getSubscriber(), name_of(realmName));
    return CAIRN_SUCCESS;
  }
};

}  // namespace

std::vector<std::unique_ptr<em_Table>> makeAddressMapObservers(em_Lib* agent) {
  std::vector<std::unique_ptr<em_Table>> observers;
  observers.emplace_back(new (std::nothrow) snmpIpIfAddrTable(agent));
  observers.emplace_back(new (std::nothrow) snmpSubscriberConfigTable(agent));
  observers.emplace_back(new (std::nothrow) snmpRealmConfigTable(agent));
  for (const auto& observer : observers)
    if (!observer) return {};
  return observers;
}

}  // namespace cairn
