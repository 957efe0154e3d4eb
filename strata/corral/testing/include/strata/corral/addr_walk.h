// The IP address database's checks as they are defined: a walk over every
// record in key order that ends at the first conflict. The tests compare
// the database's indexed checks against it, and the benchmark times both.
// Also random records of the six kinds over a small address space, so that
// records meet.
#pragma once

#include <cstdint>
#include <map>
#include <random>

#include "strata/corral/corral_ipaddr_db.h"

namespace strata::test {

class AddrWalk {
 public:
  // Stores the record under its key, replacing the one there.
  void add(const corralIpAddrMgmtStruct& r);
  void remove(uint8_t subscriber, uint8_t kind, uint16_t index);
  // The same record into `db`.
  static void addTo(CorralIpAddressDb& db, const corralIpAddrMgmtStruct& r);

  bool ipAddressInUse(uint8_t subscriber, uint16_t index, uint32_t address, uint8_t kind, uint16_t port,
                      const char* vrouter, uint8_t protocol, uint8_t* outKind) const;
  bool ipAddressRangeInUse(uint8_t subscriber, uint16_t index, uint8_t kind, const corralAddrRange* ranges,
                           uint32_t count, const char* vrouter, uint8_t* outKind) const;

  const std::map<uint32_t, corralIpAddrMgmtStruct>& records() const { return records_; }

 private:
  std::map<uint32_t, corralIpAddrMgmtStruct> records_;
};

// Records of hosts, real and virtual services, static and dynamic NAT
// entries and proxy-IP pools, of 4 vSwitches, 3 vRouters (and now and then
// none), addresses in 10.0.0.0/22 and ranges of up to 24 addresses (now and
// then one holding none).
class RandomRecords {
 public:
  explicit RandomRecords(uint32_t seed) : g_(seed) {}
  uint32_t below(uint32_t n) { return uint32_t(g_() % n); }
  corralIpAddrMgmtStruct record();

 private:
  uint32_t address();
  std::mt19937 g_;
};

}  // namespace strata::test
