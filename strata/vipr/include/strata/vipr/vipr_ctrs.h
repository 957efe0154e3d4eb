// The IP layer's software counters: what its own packet paths count, named
// after the fields of the ipCtrs table (the agent's counts of the data path
// are added when the table is read).
#pragma once

#include <cstdint>

namespace strata {

struct ViprCounters {
  uint64_t inReceives = 0;
  uint64_t inHdrErrors = 0;
  uint64_t inAddrErrors = 0;
  uint64_t forwDatagrams = 0;
  uint64_t unknownProts = 0;
  uint64_t inDiscards = 0;
  uint64_t inDelivers = 0;
  uint64_t optionsSet = 0;
  uint64_t outRequests = 0;
  uint64_t outDiscards = 0;
  uint64_t outNoRoutes = 0;
  uint64_t reasmTimeout = 0;
  uint64_t reasmReqds = 0;
  uint64_t reasmOKs = 0;
  uint64_t reasmFails = 0;
  uint64_t fragOKs = 0;
  uint64_t fragFails = 0;
  uint64_t fragCreates = 0;
  uint64_t arpTotalQue = 0;
  uint64_t arpTotalQueOverflow = 0;
};

}  // namespace strata
