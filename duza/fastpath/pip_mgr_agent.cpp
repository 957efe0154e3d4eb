// The proxy-IP pools. Addresses are held as ranges, so that adding and
// removing whole ranges costs a few map operations however many addresses
// they span; only an address that has handed out a port carries a queue.
#include "duza/fastpath/pip_mgr_agent.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "ose/bytes.h"

namespace duza {
namespace {

using Ranges = std::map<uint32_t, uint32_t>;

// The dump of a pool names at most this many addresses: a pool may hold
// millions.
constexpr uint32_t kDumpAddresses = 1024;

uint32_t saturated(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value); }

// Adds [lowest, highest] to disjoint ranges; the number of addresses added.
uint64_t mergeRange(Ranges& r, uint32_t lowest, uint32_t highest) {
  // The first range that could touch [lowest, highest]: the one before it
  // when that one reaches up to lowest - 1.
  auto it = r.lower_bound(lowest);
  if (it != r.begin()) {
    auto before = std::prev(it);
    if (uint64_t{before->second} + 1 >= lowest) it = before;
  }
  uint64_t low = lowest;
  uint64_t high = highest;
  uint64_t held = 0;
  while (it != r.end() && uint64_t{it->first} <= high + 1) {
    low = std::min<uint64_t>(low, it->first);
    high = std::max<uint64_t>(high, it->second);
    held += uint64_t{it->second} - it->first + 1;
    it = r.erase(it);
  }
  r.emplace(uint32_t(low), uint32_t(high));
  return high - low + 1 - held;
}

// Removes [lowest, highest] from disjoint ranges; the number removed.
uint64_t cutRange(Ranges& r, uint32_t lowest, uint32_t highest) {
  uint64_t removed = 0;
  auto it = r.upper_bound(lowest);
  if (it != r.begin()) it = std::prev(it);
  while (it != r.end() && it->first <= highest) {
    const uint32_t first = it->first;
    const uint32_t last = it->second;
    if (last < lowest) {
      ++it;
      continue;
    }
    removed += uint64_t{std::min(last, highest)} - std::max(first, lowest) + 1;
    it = r.erase(it);
    if (first < lowest) r.emplace(first, lowest - 1);
    if (last > highest) it = std::next(r.emplace(highest + 1, last).first);
  }
  return removed;
}

bool within(const Ranges& r, uint32_t address) {
  auto it = r.upper_bound(address);
  return it != r.begin() && std::prev(it)->second >= address;
}

template <typename Fn>
void eachRange(const osmProxyIpPoolRanges_t& ranges, Fn fn) {
  for (uint32_t i = 0; i < std::min(ranges.count, osmProxyIpPoolRanges_t::kMaxRanges); ++i) {
    const osmProxyIpPoolRange_t& range = ranges.ranges[i];
    if (range.lower <= range.upper) fn(range.lower, range.upper);
  }
}

}  // namespace

bool osm_readProxyIpPoolRanges(const uint8_t* value, uint32_t length, osmProxyIpPoolRanges_t& out) {
  if (value == nullptr || length < 4) return false;
  const uint32_t count = ose::get32(value, 0);
  if (count > osmProxyIpPoolRanges_t::kMaxRanges || 4 + 8 * count > length) return false;
  out.count = count;
  for (uint32_t i = 0; i < count; ++i) out.ranges[i] = {ose::get32(value, 4 + 8 * i), ose::get32(value, 8 + 8 * i)};
  return true;
}

// --- one pool ---

uint32_t PIPMgr_Node::compute_hash(uint32_t address) {
  const uint32_t a = address >> 24, b = (address >> 16) & 0xFF, c = (address >> 8) & 0xFF, d = address & 0xFF;
  return (a * 0x5C + b * 0xC5 + c * 0x6D + d * 0xB6) & (kBuckets - 1);
}

void PIPMgr_Node::add(uint32_t lowest, uint32_t highest) {
  addresses_ += mergeRange(ranges_, lowest, highest);
  cutRange(quiesced_, lowest, highest);  // added again: active again
}

void PIPMgr_Node::remove(uint32_t lowest, uint32_t highest) {
  addresses_ -= cutRange(ranges_, lowest, highest);
  cutRange(quiesced_, lowest, highest);
  removeHash(lowest, highest);
}

// Ports of a removed address still held by sessions are forgotten: their
// release finds no address.
void PIPMgr_Node::removeHash(uint32_t lowest, uint32_t highest) {
  for (auto& bucket : buckets_) {
    for (std::unique_ptr<dbEntry>* link = &bucket; *link != nullptr;) {
      dbEntry& e = **link;
      if (e.address < lowest || e.address > highest) {
        link = &e.hashNext;
        continue;
      }
      portsInUse_ -= agent_.portCount() - e.entries;
      std::unique_ptr<dbEntry> gone = std::move(*link);
      *link = std::move(gone->hashNext);
    }
  }
}

void PIPMgr_Node::addAddr(const osmProxyIpPoolRanges_t& ranges) {
  eachRange(ranges, [&](uint32_t lowest, uint32_t highest) { add(lowest, highest); });
}

void PIPMgr_Node::remAddr(const osmProxyIpPoolRanges_t& ranges) {
  eachRange(ranges, [&](uint32_t lowest, uint32_t highest) { remove(lowest, highest); });
}

// Only the addresses the pool holds are quiesced.
void PIPMgr_Node::quiesceAddr(const osmProxyIpPoolRanges_t& ranges) {
  eachRange(ranges, [&](uint32_t lowest, uint32_t highest) {
    auto it = ranges_.upper_bound(lowest);
    if (it != ranges_.begin()) it = std::prev(it);
    for (; it != ranges_.end() && it->first <= highest; ++it) {
      if (it->second < lowest) continue;
      mergeRange(quiesced_, std::max(it->first, lowest), std::min(it->second, highest));
    }
  });
}

bool PIPMgr_Node::holds(uint32_t address) const { return within(ranges_, address); }

dbEntry* PIPMgr_Node::findAddr(uint32_t address) const {
  for (dbEntry* e = buckets_[compute_hash(address)].get(); e != nullptr; e = e->hashNext.get()) {
    if (e->address == address) return e;
  }
  return nullptr;
}

bool PIPMgr_Node::initPortQ(dbEntry& entry) const {
  const uint32_t count = agent_.portCount();
  entry.portQueue.reset(new (std::nothrow) uint16_t[count]);
  if (entry.portQueue == nullptr) return false;
  // agentId + 1024, + 1026, ...; past 65535 (an agentId above 1) the
  // series goes on from 1024 with the same parity rather than wrap to ports
  // below 1024.
  constexpr uint32_t kSpan = 65536 - PIPMgr_Agent::kFirstPort;
  for (uint32_t i = 0; i < count; ++i) {
    entry.portQueue[i] = uint16_t(PIPMgr_Agent::kFirstPort + (agent_.agentId() + 2 * i) % kSpan);
  }
  entry.head = entry.tail = 0;
  entry.entries = count;
  return true;
}

dbEntry* PIPMgr_Node::hashAddr(uint32_t address) {
  if (dbEntry* e = findAddr(address)) return e;
  std::unique_ptr<dbEntry> e(new (std::nothrow) dbEntry());
  if (e == nullptr || !initPortQ(*e)) return nullptr;
  e->address = address;
  std::unique_ptr<dbEntry>& bucket = buckets_[compute_hash(address)];
  e->hashNext = std::move(bucket);
  bucket = std::move(e);
  return bucket.get();
}

bool PIPMgr_Node::findFreePort(uint32_t address, uint16_t& port) {
  dbEntry* e = hashAddr(address);
  if (e == nullptr || e->entries == 0) {
    if (e != nullptr) ++e->allocFailures;
    ++portAllocFailures_;
    return false;
  }
  port = e->portQueue[e->head];
  e->portQueue[e->head] = 0;
  e->head = (e->head + 1) % agent_.portCount();
  --e->entries;
  ++e->allocSuccesses;
  ++portsAllocated_;
  ++portsInUse_;
  return true;
}

void PIPMgr_Node::giveBackPort(dbEntry& e, uint16_t port) {
  if (e.entries == agent_.portCount()) return;  // every port is home: not one of ours
  e.portQueue[e.tail] = port;
  e.tail = (e.tail + 1) % agent_.portCount();
  ++e.entries;
  ++e.releases;
  ++portsReleased_;
  --portsInUse_;
}

std::optional<uint32_t> PIPMgr_Node::nextAddr(uint64_t from) const {
  while (from <= 0xFFFFFFFFu) {
    auto it = ranges_.upper_bound(uint32_t(from));
    uint32_t candidate = uint32_t(from);
    if (it == ranges_.begin() || std::prev(it)->second < candidate) {
      if (it == ranges_.end()) return std::nullopt;
      candidate = it->first;
    }
    auto q = quiesced_.upper_bound(candidate);
    if (q == quiesced_.begin() || std::prev(q)->second < candidate) return candidate;
    from = uint64_t{std::prev(q)->second} + 1;
  }
  return std::nullopt;
}

bool PIPMgr_Node::allocPort(uint32_t& address, uint16_t& port) {
  if (cursor_ && !holds(*cursor_)) cursor_.reset();
  std::optional<uint32_t> start = cursor_ ? nextAddr(uint64_t{*cursor_} + 1) : std::nullopt;
  if (!start) start = firstActive();
  if (!start) return false;
  uint32_t a = *start;
  do {
    if (findFreePort(a, port)) {
      cursor_ = address = a;
      return true;
    }
    std::optional<uint32_t> next = nextAddr(uint64_t{a} + 1);
    a = next ? *next : *firstActive();
  } while (a != *start);
  return false;
}

// A release for an address the pool does not hold, or one that never
// handed out a port, is not one of ours.
void PIPMgr_Node::freePort(uint32_t address, uint16_t port) {
  if (!holds(address)) return;
  if (dbEntry* e = findAddr(address)) giveBackPort(*e, port);
}

void PIPMgr_Node::fill(uint32_t poolId, osmPippStats_t& record) const {
  const uint32_t ports = saturated(addresses_ * agent_.portCount());
  record = {poolId,
            saturated(addresses_),
            ports,
            portsAllocated_,
            portsReleased_,
            portsInUse_,
            ports - std::min(ports, portsInUse_),
            portAllocFailures_};
}

void PIPMgr_Node::dumpNode(PIPMgr_PrintFn print, int verbose) const {
  osmPippStats_t s;
  fill(0, s);
  print("--== PIP Mgr Node ==--\n");
  print("poolId: \n");
  print("addresss in pool   : %8d\n", int(s.addrsInPool));
  print("ports in pool      : %8d\n", int(s.portsInPool));
  print("ports allocated    : %8d\n", int(s.portsAllocated));
  print("ports released     : %8d\n", int(s.portsReleased));
  print("ports in use       : %8d\n", int(s.portsInUse));
  print("ports available    : %8d\n", int(s.portsAvailable));
  print("port alloc failures: %8d\n", int(s.portAllocFailures));
  print("last address: %08x\n", cursor_.value_or(0));
  print("\n\n");
  uint64_t shown = 0;
  for (std::optional<uint32_t> a = ranges_.empty() ? std::nullopt : std::optional(ranges_.begin()->first); a;) {
    if (shown++ == kDumpAddresses) {
      print("... %u more addresses\n", unsigned(saturated(addresses_ - kDumpAddresses)));
      break;
    }
    const dbEntry* e = findAddr(*a);
    const dbEntry fresh{};
    const dbEntry& shownEntry = e != nullptr ? *e : fresh;
    print("--== PIP Mgr Node Entry ==--\n");
    print("Address            : %08x\n", *a);
    print("active             : %8d\n", within(quiesced_, *a) ? 0 : 1);
    print("alloc successes    : %8d\n", int(shownEntry.allocSuccesses));
    print("alloc failures     : %8d\n", int(shownEntry.allocFailures));
    print("releases           : %8d\n", int(shownEntry.releases));
    print("head               : %8d\n", int(shownEntry.head));
    print("tail               : %8d\n", int(shownEntry.tail));
    print("entries            : %8d\n", int(e != nullptr ? e->entries : agent_.portCount()));
    if (verbose != 0) print("Port Queue - NYI\n");
    if (*a == 0xFFFFFFFFu) break;
    auto it = ranges_.upper_bound(*a);
    a = within(ranges_, *a + 1) ? std::optional(*a + 1)
                                : (it == ranges_.end() ? std::nullopt : std::optional(it->first));
  }
}

// --- the agent ---

PIPMgr_Agent::PIPMgr_Agent() = default;
PIPMgr_Agent::~PIPMgr_Agent() = default;

void PIPMgr_Agent::init(uint32_t slot, uint32_t portCount) {
  remAllPools();
  slot_ = slot;
  portCount_ = std::min(portCount != 0 ? portCount : kDefaultPortCount, kMaxPortCount);
}

bool PIPMgr_Agent::addAddr(uint32_t poolId, const osmProxyIpPoolRanges_t& ranges) {
  if (poolId >= kPools) return false;
  if (pools_[poolId] == nullptr) {
    pools_[poolId].reset(new (std::nothrow) PIPMgr_Node(*this));
    if (pools_[poolId] == nullptr) return false;
  }
  pools_[poolId]->addAddr(ranges);
  return true;
}

bool PIPMgr_Agent::remAddr(uint32_t poolId, const osmProxyIpPoolRanges_t& ranges) {
  if (!hasPool(poolId)) return false;
  pools_[poolId]->remAddr(ranges);
  if (pools_[poolId]->isEmpty()) pools_[poolId].reset();
  return true;
}

bool PIPMgr_Agent::quiesceAddr(uint32_t poolId, const osmProxyIpPoolRanges_t& ranges) {
  if (!hasPool(poolId)) return false;
  pools_[poolId]->quiesceAddr(ranges);
  return true;
}

void PIPMgr_Agent::remAll(uint32_t poolId) {
  if (poolId < kPools) pools_[poolId].reset();
}

void PIPMgr_Agent::remAllPools() {
  for (auto& pool : pools_) pool.reset();
}

bool PIPMgr_Agent::allocPort(uint32_t poolId, uint32_t& address, uint16_t& port) {
  address = 0;
  port = 0;
  return hasPool(poolId) && pools_[poolId]->allocPort(address, port);
}

void PIPMgr_Agent::freePort(uint32_t poolId, uint32_t address, uint16_t port) {
  if (hasPool(poolId)) pools_[poolId]->freePort(address, port);
}

bool PIPMgr_Agent::holds(uint32_t poolId, uint32_t address) const {
  return hasPool(poolId) && pools_[poolId]->holds(address);
}

int PIPMgr_Agent::statsToGather() const {
  return std::any_of(std::begin(pools_), std::end(pools_), [](const auto& p) { return p != nullptr; }) ? 1 : 0;
}

void PIPMgr_Agent::getNextPoolStats(uint32_t cursor, osmPippStats_t& record) const {
  for (uint32_t id = cursor >= kPools - 1 ? 0 : cursor + 1; id < kPools; ++id) {
    if (pools_[id] != nullptr) {
      pools_[id]->fill(id, record);
      return;
    }
  }
  record = {};
  record.poolId = kNoPool;
}

void PIPMgr_Agent::dumpAgent(PIPMgr_PrintFn print, int verbose) const {
  for (uint32_t id = 0; id < kPools; ++id) {
    if (pools_[id] == nullptr) continue;
    print("--== PIP Mgr For realm (%04d) ==--\n", int(id));
    pools_[id]->dumpNode(print, verbose);
  }
}

}  // namespace duza
