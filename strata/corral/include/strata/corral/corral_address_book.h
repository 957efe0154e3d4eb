// The IP address database as one virtual-services process sees it. Every
// process of the module observes the rows of every vSwitch, and would hold
// the same records: the module keeps one database, which its processes
// share (they are fibers of one scheduler and never race), so that memory
// grows with the vSwitches' rows, not with their square.
//
// Each process's observers still take every row and answer as before; the
// records of a vSwitch are written by the observers of that vSwitch's own
// process, which takes that vSwitch's changes in the broker's order, so a
// process that lags behind never writes an older state over a newer one.
// The records of a vSwitch without its process in the module are written by
// every process's observers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "strata/corral/corral_ipaddr_db.h"

namespace strata {

class CorralAddressBook {
 public:
  // The book of the process of `vSwitch`, which writes its vSwitch's records
  // from now on (in place of a process of that vSwitch before it).
  explicit CorralAddressBook(uint8_t vSwitch);
  ~CorralAddressBook();
  CorralAddressBook(const CorralAddressBook&) = delete;
  CorralAddressBook& operator=(const CorralAddressBook&) = delete;

  // The database's writes, made when this process writes the records of
  // `subscriber` (see above); the add answers true either way.
  bool addToIpAddressDatabase(uint8_t subscriber, uint8_t kind, uint16_t index, uint32_t address, uint16_t port,
                              uint8_t protocol, const char* vrouter, std::vector<corralAddrRange> ranges,
                              const char* hostName);
  void removeIpAddressDbEntry(uint8_t subscriber, uint8_t kind, uint16_t index);

  // The database's reads (corral_ipaddr_db.h).
  const corralIpAddrMgmtStruct* getIpAddressDbEntry(uint8_t subscriber, uint8_t kind, uint16_t index) const {
    return db().getIpAddressDbEntry(subscriber, kind, index);
  }
  const corralIpAddrMgmtStruct* getNextIpAddressDbEntryFromHostName(const corralIpAddrMgmtStruct* after,
                                                                    uint8_t subscriber, uint8_t kind,
                                                                    const char* hostName) const {
    return db().getNextIpAddressDbEntryFromHostName(after, subscriber, kind, hostName);
  }
  bool ipAddressInUse(uint8_t subscriber, uint16_t index, uint32_t address, uint8_t kind, uint16_t port,
                      const char* vrouter, uint8_t protocol, uint8_t* outKind) const {
    return db().ipAddressInUse(subscriber, index, address, kind, port, vrouter, protocol, outKind);
  }
  bool ipAddressRangeInUse(uint8_t subscriber, uint16_t index, uint8_t kind, const corralAddrRange* ranges,
                           uint32_t count, const char* vrouter, uint8_t* outKind) const {
    return db().ipAddressRangeInUse(subscriber, index, kind, ranges, count, vrouter, outKind);
  }
  size_t size() const { return db().size(); }

  // Whether this process writes the records of `subscriber`.
  bool writes(uint8_t subscriber) const;

 private:
  // The module's database and, per vSwitch, the book of its process.
  struct Shared {
    CorralIpAddressDb db;
    std::map<uint8_t, const CorralAddressBook*> writers;
  };
  static std::shared_ptr<Shared> moduleShare();
  const CorralIpAddressDb& db() const { return shared_->db; }

  uint8_t vSwitch_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace strata
