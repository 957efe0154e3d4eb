// The IP layer's software counters: what its own packet paths count, by
// the fields of the ipCtrs table (the agent's counts of the data path are
// added when the table is read).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace strata {

// The indexes of the software counters.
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

struct ViprCounters {
  std::array<uint64_t, ViprCtr::kCount> software{};
};

}  // namespace strata
