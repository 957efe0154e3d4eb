// What the IP layer keeps for the virtual-services layer and other
// applications: the NAT ranges whose addresses it owns, and the addresses
// it answers ARP for on an application's behalf.
#pragma once

#include <cstdint>
#include <tuple>

#include "ose/ose.h"

namespace strata {

using IpNatRangeId = uint32_t;

// The addresses first to last, inclusive.
struct IpNatRange {
  uint32_t first = 0;
  uint32_t last = 0;
};

// An application ARP entry's key: the address, then the application's
// process (AppArpId_ltrt).
struct AppArpId {
  uint32_t address = 0;
  ose::PROCESS process = 0;
  friend bool operator<(const AppArpId& a, const AppArpId& b) {
    return std::tie(a.address, a.process) < std::tie(b.address, b.process);
  }
};

// An address the layer answers ARP for on behalf of an application.
struct AppArpEntry {
  uint32_t address = 0;
  ose::PROCESS process = 0;
  // The lower layer's ifIndex of the interface whose ARP cache holds it (0:
  // not installed).
  uint32_t lower = 0;
  // The attach on the application's process (0: none); one per process,
  // shared by its entries.
  ose::OSATTREF attach = 0;
};

}  // namespace strata
