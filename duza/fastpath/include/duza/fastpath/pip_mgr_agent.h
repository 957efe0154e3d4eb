// The slice's proxy-IP pools: the source addresses the connection engines
// take server-side connections from. 257 pool slots (ids 0 to 256); each
// pool holds its addresses as disjoint ranges, every address with the full
// port set, and the counters its statistics report.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "duza/osmapi/osmapi.h"

namespace duza {

// A range list as the subscriber manager sends it (TLVs 57 and 58), read
// into host order: `count` of at most 128 ranges used.
struct osmProxyIpPoolRanges_t {
  static constexpr uint32_t kMaxRanges = 128;
  static constexpr uint32_t kBytes = 4 + 8 * kMaxRanges;
  uint32_t count = 0;
  osmProxyIpPoolRange_t ranges[kMaxRanges] = {};
};

// Reads a range list of `length` bytes; false for a count above 128 or
// ranges beyond the value.
bool osm_readProxyIpPoolRanges(const uint8_t* value, uint32_t length, osmProxyIpPoolRanges_t& out);

// A pool's statistics, the words in the report's order.
struct osmPippStats_t {
  uint32_t poolId;
  uint32_t addrsInPool;
  uint32_t portsInPool;
  uint32_t portsAllocated;
  uint32_t portsReleased;
  uint32_t portsInUse;
  uint32_t portsAvailable;
  uint32_t portAllocFailures;
};

using PIPMgr_PrintFn = int (*)(const char* format, ...);

class PIPMgr_Agent {
 public:
  static constexpr uint32_t kDefaultPortCount = 32255;
  static constexpr uint32_t kPools = 257;
  static constexpr uint32_t kNoPool = kPools;  // getNextPoolStats: no used pool follows

  PIPMgr_Agent();
  ~PIPMgr_Agent();
  PIPMgr_Agent(const PIPMgr_Agent&) = delete;
  PIPMgr_Agent& operator=(const PIPMgr_Agent&) = delete;

  // `portCount` ports per address; 0 gives the default.
  void init(uint32_t slot, uint32_t portCount);
  uint32_t slot() const { return slot_; }
  uint32_t portCount() const { return portCount_; }

  // Creates the pool on first use and adds every address of the ranges it
  // does not hold yet; false (nothing changed) for an id above 256.
  bool addAddr(uint32_t poolId, const osmProxyIpPoolRanges_t& ranges);
  // Removes every address of the ranges the pool holds; a pool left empty
  // is freed. False (nothing changed) when the pool does not exist.
  bool remAddr(uint32_t poolId, const osmProxyIpPoolRanges_t& ranges);
  void remAllPools();

  bool hasPool(uint32_t poolId) const { return poolId < kPools && pools_[poolId] != nullptr; }
  // Whether pool `poolId` holds `address`.
  bool holds(uint32_t poolId, uint32_t address) const;

  // Non-zero when at least one pool is used.
  int statsToGather() const;
  // The next used pool after `cursor` (from pool 0 when the cursor is 256
  // or more) into `record`; its first word 257 when none follows.
  void getNextPoolStats(uint32_t cursor, osmPippStats_t& record) const;
  // Every pool with its counters; with `flag` also its ranges.
  void dumpAgent(PIPMgr_PrintFn print, int flag) const;

 private:
  struct Pool {
    std::map<uint32_t, uint32_t> ranges;  // lowest -> highest, disjoint and not adjacent
    uint64_t addresses = 0;
    uint32_t portsAllocated = 0;
    uint32_t portsReleased = 0;
    uint32_t portsInUse = 0;
    uint32_t portAllocFailures = 0;
  };
  static void add(Pool& pool, uint32_t lowest, uint32_t highest);
  static void remove(Pool& pool, uint32_t lowest, uint32_t highest);
  void fill(uint32_t poolId, osmPippStats_t& record) const;

  uint32_t slot_ = 0;
  uint32_t portCount_ = 0;
  std::unique_ptr<Pool> pools_[kPools];
};

}  // namespace duza
