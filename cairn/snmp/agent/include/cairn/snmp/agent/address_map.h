// snmpAddressMap: the local IPv4 addresses through which a vRouter is
// manageable over SNMP (the `snmpVirt` field of an IP interface address),
// each with that vRouter's vSwitch/vRouter word once the vSwitch and the
// vRouter are known. The agent's three observers (ipIfAddr,
// subscriberConfig, realmConfig) build it; the security models ask it
// (OverrideUserVrouter) and the notification process reads it.
//
// The agent and the notification process are fibers of the one snmp module
// and never run at the same time (a change runs to its end between two
// kernel calls), so the map takes no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cairn/embmgt/em_types.h"
#include "cairn/embmgt/signals/cairn_err.h"

namespace cairn {

class em_Lib;
class em_Table;

class SnmpAddressMap {
 public:
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;

  // One address's vRouter: its full name "vSwitch:vRouter" (empty: none)
  // and its word (vSwitch in bits 8-15, vRouter in 0-7), kUnknown until
  // both numbers are known.
  struct Entry {
    std::string vrouter;
    uint32_t index = kUnknown;
  };

  // An address created with the vRouter `vrouter` (null or empty: none).
  // CAIRN_DUPLICATE_ENTRY when the address is in the map already, which
  // then stays as it was.
  cairn_err addAddress(uint32_t address, const char* vrouter);
  // An address's vRouter changed: replaced, or the address added.
  void setAddress(uint32_t address, const char* vrouter);
  // CAIRN_NO_ENTRY when the address is not in the map.
  cairn_err removeAddress(uint32_t address);

  // A vSwitch or vRouter came or went: the entries naming it are completed
  // or become unknown at once. A vRouter is named within its vSwitch.
  void vswitchCreated(const std::string& name, uint8_t id);
  void vswitchRemoved(const std::string& name);
  void vrouterCreated(uint8_t vswitch, const std::string& name, uint8_t id);
  void vrouterRemoved(uint8_t vswitch, const std::string& name);

  // The address's entry, null when the map does not hold it.
  const Entry* find(uint32_t address) const;
  // The word of the address's vRouter into `word` and true when it is
  // known; otherwise false and `word` untouched.
  bool lookup(uint32_t address, uint32_t& word) const;
  // The local address a notification of the vRouter `word` leaves from:
  // the first address (in address order) of that vRouter, else the first
  // that names no vRouter, else 0.
  uint32_t sourceFor(uint32_t word) const;

  // Forgets everything (the agent's start builds the map again).
  void clear();

 private:
  uint32_t wordOf(const std::string& vrouter) const;
  void completeAll();

  std::map<uint32_t, Entry> entries_;
  // What the observers learnt: vSwitch numbers by name, vRouter numbers by
  // vSwitch number and name.
  std::map<std::string, uint8_t> vswitches_;
  std::map<std::pair<uint8_t, std::string>, uint8_t> vrouters_;
};

// The module's one map.
SnmpAddressMap& snmpAddressMap();

// The agent's observers of `ipIfAddr` (the management vRouter's, sub-realm
// 0), `subscriberConfig` and `realmConfig` (every vSwitch and vRouter), in
// the order they are registered and replayed: addresses first, then the
// numbers that complete them. Empty without memory.
std::vector<std::unique_ptr<em_Table>> makeAddressMapObservers(em_Lib* agent);

}  // namespace cairn
