// The slice's proxy-IP pools: the source addresses and ports the connection
// engines take server-side connections from. 257 pool slots (ids 0 to 256);
// each pool hands out its addresses round robin, every address its ports
// first in, first out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "duza/osmapi/osmapi.h"

namespace duza {

// Reads a range list of `length` bytes; false for a count above 128 or
// ranges beyond the value.
bool osm_readProxyIpPoolRanges(const uint8_t* value, uint32_t length, osmProxyIpPoolRanges_t& out);

using PIPMgr_PrintFn = int (*)(const char* format, ...);

// One proxy address's free source ports, created when the address first
// hands out a port: until then every port is free. Whether it is quiesced
// the pool keeps as ranges, so that quiescing a range creates nothing.
struct dbEntry {
  uint32_t address = 0;
  uint32_t allocSuccesses = 0;
  uint32_t allocFailures = 0;
  uint32_t releases = 0;
  uint32_t head = 0;     // queue index of the next port to hand out
  uint32_t tail = 0;     // queue index for the next port given back
  uint32_t entries = 0;  // free ports in the queue
  std::unique_ptr<uint16_t[]> portQueue;
  std::unique_ptr<dbEntry> hashNext;
};

class PIPMgr_Agent;

// One pool: its addresses as disjoint ranges (a range of millions costs a
// few map operations), the addresses whose ports moved in 128 hash buckets,
// and the statistics it reports.
class PIPMgr_Node {
 public:
  static constexpr uint32_t kBuckets = 128;
  explicit PIPMgr_Node(const PIPMgr_Agent& agent) : agent_(agent) {}

  void addAddr(const osmProxyIpPoolRanges_t& ranges);
  void remAddr(const osmProxyIpPoolRanges_t& ranges);
  void quiesceAddr(const osmProxyIpPoolRanges_t& ranges);
  // Round robin over the addresses from the one after the last used.
  bool allocPort(uint32_t& address, uint16_t& port);
  void freePort(uint32_t address, uint16_t port);
  bool isEmpty() const { return ranges_.empty(); }
  bool holds(uint32_t address) const;
  void fill(uint32_t poolId, osmPippStats_t& record) const;
  void dumpNode(PIPMgr_PrintFn print, int verbose) const;

  static uint32_t compute_hash(uint32_t address);

 private:
  void add(uint32_t lowest, uint32_t highest);
  void remove(uint32_t lowest, uint32_t highest);
  void removeHash(uint32_t lowest, uint32_t highest);
  dbEntry* findAddr(uint32_t address) const;
  dbEntry* hashAddr(uint32_t address);  // finds or creates; null when memory is short
  bool initPortQ(dbEntry& entry) const;
  bool findFreePort(uint32_t address, uint16_t& port);
  void giveBackPort(dbEntry& entry, uint16_t port);
  // The first held address at or after `from` that is not quiesced.
  std::optional<uint32_t> nextAddr(uint64_t from) const;
  std::optional<uint32_t> firstActive() const { return nextAddr(0); }

  const PIPMgr_Agent& agent_;
  std::map<uint32_t, uint32_t> ranges_;    // lowest -> highest, disjoint and not adjacent
  std::map<uint32_t, uint32_t> quiesced_;  // the same, within ranges_
  uint64_t addresses_ = 0;
  uint32_t portsAllocated_ = 0;
  uint32_t portsReleased_ = 0;
  uint32_t portsInUse_ = 0;
  uint32_t portAllocFailures_ = 0;
  std::optional<uint32_t> cursor_;  // the address the last port came from
  std::unique_ptr<dbEntry> buckets_[kBuckets];
};

class PIPMgr_Agent {
 public:
  static constexpr uint32_t kDefaultPortCount = 32255;
  static constexpr uint32_t kMaxPortCount = 32256;  // an address's port queue
  static constexpr uint32_t kFirstPort = 1024;
  static constexpr uint32_t kPools = 257;
  static constexpr uint32_t kNoPool = kPools;  // getNextPoolStats: no used pool follows

  PIPMgr_Agent();
  ~PIPMgr_Agent();
  PIPMgr_Agent(const PIPMgr_Agent&) = delete;
  PIPMgr_Agent& operator=(const PIPMgr_Agent&) = delete;

  // `portCount` ports per address; 0 gives the default, and no more than
  // an address's queue holds.
  void init(uint32_t slot, uint32_t portCount);
  uint32_t slot() const { return slot_; }
  // The two processes of a card take alternate ports: agentId + 1024, + 1026, ...
  uint8_t agentId() const { return uint8_t(slot_ - 1); }
  uint32_t portCount() const { return portCount_; }

  // Creates the pool on first use and adds every address of the ranges it
  // does not hold yet, reactivating quiesced ones; false (nothing changed)
  // for an id above 256.
  bool addAddr(uint32_t poolId, const osmProxyIpPoolRanges_t& ranges);
  // Removes every address of the ranges the pool holds; a pool left empty
  // is freed. False (nothing changed) when the pool does not exist.
  bool remAddr(uint32_t poolId, const osmProxyIpPoolRanges_t& ranges);
  bool quiesceAddr(uint32_t poolId, const osmProxyIpPoolRanges_t& ranges);
  void remAll(uint32_t poolId);
  void remAllPools();

  // A source address and port from the pool; false (both 0) when the pool
  // does not exist or has no free port.
  bool allocPort(uint32_t poolId, uint32_t& address, uint16_t& port);
  void freePort(uint32_t poolId, uint32_t address, uint16_t port);

  bool hasPool(uint32_t poolId) const { return poolId < kPools && pools_[poolId] != nullptr; }
  // Whether pool `poolId` holds `address`.
  bool holds(uint32_t poolId, uint32_t address) const;

  // Non-zero when at least one pool is used.
  int statsToGather() const;
  // The next used pool after `cursor` (from pool 0 when the cursor is 256
  // or more) into `record`; its first word 257 when none follows.
  void getNextPoolStats(uint32_t cursor, osmPippStats_t& record) const;
  // Every pool with its counters and addresses.
  void dumpAgent(PIPMgr_PrintFn print, int verbose) const;

 private:
  uint32_t slot_ = 1;
  uint32_t portCount_ = kDefaultPortCount;
  std::unique_ptr<PIPMgr_Node> pools_[kPools];
};

}  // namespace duza
