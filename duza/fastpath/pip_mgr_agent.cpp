// The proxy-IP pools as sets of address ranges: adding and removing whole
// ranges costs a few map operations however many addresses they span.
#include "duza/fastpath/pip_mgr_agent.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "ose/bytes.h"

namespace duza {
namespace {

uint32_t saturated(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value); }

}  // namespace

bool osm_readProxyIpPoolRanges(const uint8_t* value, uint32_t length, osmProxyIpPoolRanges_t& out) {
  if (value == nullptr || length < 4) return false;
  const uint32_t count = ose::get32(value, 0);
  if (count > osmProxyIpPoolRanges_t::kMaxRanges || 4 + 8 * count > length) return false;
  out.count = count;
  for (uint32_t i = 0; i < count; ++i) out.ranges[i] = {ose::get32(value, 4 + 8 * i), ose::get32(value, 8 + 8 * i)};
  return true;
}

PIPMgr_Agent::PIPMgr_Agent() = default;
PIPMgr_Agent::~PIPMgr_Agent() = default;

void PIPMgr_Agent::init(uint32_t slot, uint32_t portCount) {
  slot_ = slot;
  portCount_ = portCount != 0 ? portCount : kDefaultPortCount;
}

void PIPMgr_Agent::add(Pool& pool, uint32_t lowest, uint32_t highest) {
  auto& r = pool.ranges;
  // The first range that could touch [lowest, highest]: the one before it
  // when that one reaches up to lowest - 1.
  auto it = r.lower_bound(lowest);
  if (it != r.begin()) {
    auto before = std::prev(it);
    if (uint64_t{before->second} + 1 >= lowest) it = before;
  }
  uint64_t low = lowest;
  uint64_t high = highest;
  while (it != r.end() && uint64_t{it->first} <= high + 1) {
    low = std::min<uint64_t>(low, it->first);
    high = std::max<uint64_t>(high, it->second);
    pool.addresses -= uint64_t{it->second} - it->first + 1;
    it = r.erase(it);
  }
  r.emplace(uint32_t(low), uint32_t(high));
  pool.addresses += high - low + 1;
}

void PIPMgr_Agent::remove(Pool& pool, uint32_t lowest, uint32_t highest) {
  auto& r = pool.ranges;
  auto it = r.upper_bound(lowest);
  if (it != r.begin()) it = std::prev(it);
  while (it != r.end() && it->first <= highest) {
    const uint32_t first = it->first;
    const uint32_t last = it->second;
    if (last < lowest) {
      ++it;
      continue;
    }
    pool.addresses -= uint64_t{last} - first + 1;
    it = r.erase(it);
    if (first < lowest) {
      r.emplace(first, lowest - 1);
      pool.addresses += uint64_t{lowest} - first;
    }
    if (last > highest) {
      it = r.emplace(highest + 1, last).first;
      pool.addresses += uint64_t{last} - highest;
      ++it;
    }
  }
}

bool PIPMgr_Agent::addAddr(uint32_t poolId, const osmProxyIpPoolRanges_t& ranges) {
  if (poolId >= kPools) return false;
  if (pools_[poolId] == nullptr) {
    pools_[poolId].reset(new (std::nothrow) Pool());
    if (pools_[poolId] == nullptr) return false;
  }
  for (uint32_t i = 0; i < std::min(ranges.count, osmProxyIpPoolRanges_t::kMaxRanges); ++i) {
    const osmProxyIpPoolRange_t& range = ranges.ranges[i];
    if (range.lower <= range.upper) add(*pools_[poolId], range.lower, range.upper);
  }
  return true;
}

bool PIPMgr_Agent::remAddr(uint32_t poolId, const osmProxyIpPoolRanges_t& ranges) {
  if (!hasPool(poolId)) return false;
  Pool& pool = *pools_[poolId];
  for (uint32_t i = 0; i < std::min(ranges.count, osmProxyIpPoolRanges_t::kMaxRanges); ++i) {
    const osmProxyIpPoolRange_t& range = ranges.ranges[i];
    if (range.lower <= range.upper) remove(pool, range.lower, range.upper);
  }
  if (pool.ranges.empty()) pools_[poolId].reset();
  return true;
}

void PIPMgr_Agent::remAllPools() {
  for (auto& pool : pools_) pool.reset();
}

bool PIPMgr_Agent::holds(uint32_t poolId, uint32_t address) const {
  if (!hasPool(poolId)) return false;
  const auto& r = pools_[poolId]->ranges;
  auto it = r.upper_bound(address);
  return it != r.begin() && std::prev(it)->second >= address;
}

int PIPMgr_Agent::statsToGather() const {
  return std::any_of(std::begin(pools_), std::end(pools_), [](const auto& p) { return p != nullptr; }) ? 1 : 0;
}

void PIPMgr_Agent::fill(uint32_t poolId, osmPippStats_t& record) const {
  const Pool& pool = *pools_[poolId];
  const uint32_t ports = saturated(pool.addresses * portCount_);
  record = {poolId,
            saturated(pool.addresses),
            ports,
            pool.portsAllocated,
            pool.portsReleased,
            pool.portsInUse,
            ports - std::min(ports, pool.portsInUse),
            pool.portAllocFailures};
}

void PIPMgr_Agent::getNextPoolStats(uint32_t cursor, osmPippStats_t& record) const {
  for (uint32_t id = cursor >= kPools - 1 ? 0 : cursor + 1; id < kPools; ++id) {
    if (pools_[id] != nullptr) {
      fill(id, record);
      return;
    }
  }
  record = {};
  record.poolId = kNoPool;
}

void PIPMgr_Agent::dumpAgent(PIPMgr_PrintFn print, int flag) const {
  print("Proxy IP Pool Manager: slot %u, %u ports per address\n", slot_, portCount_);
  for (uint32_t id = 0; id < kPools; ++id) {
    if (pools_[id] == nullptr) continue;
    osmPippStats_t s;
    fill(id, s);
    print("Pool %u: addresses %u ports %u allocated %u released %u in use %u available %u failures %u\n", id,
          s.addrsInPool, s.portsInPool, s.portsAllocated, s.portsReleased, s.portsInUse, s.portsAvailable,
          s.portAllocFailures);
    if (flag == 0) continue;
    for (const auto& [low, high] : pools_[id]->ranges) print("  %08x - %08x\n", low, high);
  }
}

}  // namespace duza
