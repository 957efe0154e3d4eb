// The IP layer's counters: the software counters the packet path counts,
// the totals of the last ipCtrs read (the software counters plus the
// agent's figures) and the denial-of-service counters of the last
// ipDosAttackCtrs read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace strata {

// The indexes of the software and total counters.
struct ViprCtr {
  enum : size_t {
    inReceives,
    inHdrErrors,
    inAddrErrors,
    forwDatagrams,
    unknownProts,
    inDiscards,
    inDelivers,
    optionsSet,
    outRequests,
    outDiscards,
    outNoRoutes,
    reasmTimeout,
    reasmReqds,
    reasmOKs,
    reasmFails,
    fragOKs,
    fragFails,
    fragCreates,
    arpTotalQue,
    arpTotalQueOverflow,
    kCount,
  };
};

// The indexes of the denial-of-service counters.
struct ViprDosCtr {
  enum : size_t {
    badHdrChecksum,
    martianAddrs,
    droppedFrags,
    completedPktsBad,
    completedPktsDropped,
    incompletePktsTimeout,
    fragLenBelowIphl,
    fragLenExceedsIphl,
    tinyFrag,
    pingOfDeath,
    fragNoMemory,
    kCount,
  };
};

struct ViprCounters {
  std::array<uint64_t, ViprCtr::kCount> software{};
  std::array<uint64_t, ViprCtr::kCount> total{};
  std::array<uint64_t, ViprDosCtr::kCount> dos{};
};

// A read of ipCtrs (kind 1) or ipDosAttackCtrs (any other kind) that waits
// for the agent's statistics, with the management request.
struct ViprHalRequest {
  static constexpr uint8_t kIpCtrs = 1, kIpDosAttackCtrs = 2;
  uint8_t kind = kIpCtrs;
  ose::SIGNAL* request = nullptr;
};

}  // namespace strata
