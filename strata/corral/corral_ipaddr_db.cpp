// The IP address database of the virtual-services layer and its checks.

#include "strata/corral/corral_ipaddr_db.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "strata/corral/corral_types.h"

namespace strata {
namespace {

constexpr uint32_t kLastKey = std::numeric_limits<uint32_t>::max();

bool host_or_real_service(uint8_t kind) { return kind == kCorralHost || kind == kCorralRealService; }

// The first conflict found so far: the record's key, and whether the answer
// names its kind.
struct Conflict {
  uint32_t key = kLastKey;
  bool found = false;
  bool namesKind = false;
  uint8_t kind = 0;

  void offer(uint32_t k, uint8_t recordKind, bool names) {
    if (found && k >= key) return;
    key = k;
    found = true;
    namesKind = names;
    kind = recordKind;
  }
  bool answer(uint8_t* outKind) const {
    if (found && namesKind && outKind) *outKind = kind;
    return found;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Records

bool CorralIpAddressDb::addToIpAddressDatabase(uint8_t subscriber, uint8_t kind, uint16_t index, uint32_t address,
                                               uint16_t port, uint8_t protocol, const char* vrouter,
                                               std::vector<corralAddrRange> ranges, const char* hostName) {
  removeIpAddressDbEntry(subscriber, kind, index);
  corralIpAddrMgmtStruct r;
  r.subscriber = subscriber;
  r.index = index;
  r.kind = kind;
  r.address = address;
  r.port = port;
  r.protocol = protocol;
  if (vrouter) r.vrouter = vrouter;
  r.ranges = std::move(ranges);
  if (hostName) r.hostName = hostName;
  const corralIpAddrMgmtStruct& stored = records_.emplace(key(subscriber, kind, index), std::move(r)).first->second;
  this->index(stored);
  return true;
}

const corralIpAddrMgmtStruct* CorralIpAddressDb::getIpAddressDbEntry(uint8_t subscriber, uint8_t kind,
                                                                     uint16_t index) const {
  auto found = records_.find(key(subscriber, kind, index));
  return found == records_.end() ? nullptr : &found->second;
}

const corralIpAddrMgmtStruct* CorralIpAddressDb::getNextIpAddressDbEntryFromHostName(
    const corralIpAddrMgmtStruct* after, uint8_t subscriber, uint8_t kind, const char* hostName) const {
  const Key first = key(subscriber, kind, 0), last = key(subscriber, kind, 0xFFFF);
  auto at =
      after ? records_.upper_bound(key(after->subscriber, after->kind, after->index)) : records_.lower_bound(first);
  for (; at != records_.end() && at->first <= last; ++at) {
    if (at->first < first) continue;
    const std::optional<std::string>& name = at->second.hostName;
    if (hostName ? name && *name == hostName : !name) return &at->second;
  }
  return nullptr;
}

void CorralIpAddressDb::removeIpAddressDbEntry(uint8_t subscriber, uint8_t kind, uint16_t index) {
  auto found = records_.find(key(subscriber, kind, index));
  if (found == records_.end()) return;
  unindex(found->second);
  records_.erase(found);
}

// ---------------------------------------------------------------------------
// The index of each vRouter

void CorralIpAddressDb::split(std::map<uint64_t, std::set<Key>>& cover, uint64_t at) {
  auto next = cover.upper_bound(at);
  if (next != cover.begin() && std::prev(next)->first == at) return;
  cover.emplace_hint(next, at, next == cover.begin() ? std::set<Key>{} : std::prev(next)->second);
}

// Joins the stretch at `at` to the one before it when both hold the same
// records, and drops a first stretch that holds none.
void CorralIpAddressDb::merge(std::map<uint64_t, std::set<Key>>& cover, uint64_t at) {
  auto here = cover.find(at);
  if (here == cover.end()) return;
  if (here == cover.begin() ? here->second.empty() : std::prev(here)->second == here->second) cover.erase(here);
}

void CorralIpAddressDb::BlockCounts::add(uint32_t lower, uint32_t upper) {
  if (lower > upper) return;
  if ((upper >> 8) - (lower >> 8) >= kSpan) {
    ++wide_;
    return;
  }
  for (uint32_t b = lower >> 8; b <= upper >> 8; ++b) ++counts_[b];
}

void CorralIpAddressDb::BlockCounts::remove(uint32_t lower, uint32_t upper) {
  if (lower > upper) return;
  if ((upper >> 8) - (lower >> 8) >= kSpan) {
    --wide_;
    return;
  }
  for (uint32_t b = lower >> 8; b <= upper >> 8; ++b) {
    auto at = counts_.find(b);
    if (at != counts_.end() && --at->second == 0) counts_.erase(at);
  }
}

bool CorralIpAddressDb::BlockCounts::any(uint32_t lower, uint32_t upper) const {
  if (lower > upper) return false;
  if (wide_ || (upper >> 8) - (lower >> 8) >= kSpan) return true;
  for (uint32_t b = lower >> 8; b <= upper >> 8; ++b)
    if (counts_.count(b)) return true;
  return false;
}

void CorralIpAddressDb::AddressSet::insert(uint32_t address, Key k) {
  if (entries.insert({address, k}).second) blocks.add(address, address);
}

void CorralIpAddressDb::AddressSet::erase(uint32_t address, Key k) {
  if (entries.erase({address, k})) blocks.remove(address, address);
}

CorralIpAddressDb::AddressSet* CorralIpAddressDb::rangeSet(VrouterIndex& v, uint8_t kind) {
  if (host_or_real_service(kind)) return nullptr;
  return kind == kCorralVirtualService ? &v.services : &v.others;
}

void CorralIpAddressDb::index(const corralIpAddrMgmtStruct& r) {
  if (!r.vrouter) return;
  VrouterIndex& v = vrouters_[*r.vrouter];
  const Key k = key(r.subscriber, r.kind, r.index);
  if (r.ranges.empty()) {
    std::vector<Single>& here = v.byAddress[r.address];
    const auto at = std::lower_bound(here.begin(), here.end(), k, [](const Single& s, Key k) { return s.key < k; });
    here.insert(at, {k, r.subscriber, r.port, r.protocol});
    if (AddressSet* ranged = rangeSet(v, r.kind)) ranged->insert(r.address, k);
    return;
  }
  for (const corralAddrRange& range : r.ranges) {
    v.rangeEnds.insert(range.lower, k);
    v.rangeEnds.insert(range.upper, k);
    if (range.lower > range.upper) continue;  // covers nothing
    v.covered.add(range.lower, range.upper);
    const uint64_t from = range.lower, to = uint64_t(range.upper) + 1;
    split(v.cover, from);
    split(v.cover, to);
    for (auto at = v.cover.find(from); at->first < to; ++at) at->second.insert(k);
  }
}

void CorralIpAddressDb::unindex(const corralIpAddrMgmtStruct& r) {
  if (!r.vrouter) return;
  auto found = vrouters_.find(*r.vrouter);
  if (found == vrouters_.end()) return;
  VrouterIndex& v = found->second;
  const Key k = key(r.subscriber, r.kind, r.index);
  if (r.ranges.empty()) {
    auto here = v.byAddress.find(r.address);
    if (here != v.byAddress.end()) {
      std::erase_if(here->second, [k](const Single& s) { return s.key == k; });
      if (here->second.empty()) v.byAddress.erase(here);
    }
    if (AddressSet* ranged = rangeSet(v, r.kind)) ranged->erase(r.address, k);
  }
  for (const corralAddrRange& range : r.ranges) {
    v.rangeEnds.erase(range.lower, k);
    v.rangeEnds.erase(range.upper, k);
    if (range.lower > range.upper) continue;
    v.covered.remove(range.lower, range.upper);
    const uint64_t from = range.lower, to = uint64_t(range.upper) + 1;
    for (auto at = v.cover.find(from); at != v.cover.end() && at->first < to; ++at) at->second.erase(k);
    merge(v.cover, to);
    merge(v.cover, from);
  }
  if (v.byAddress.empty() && v.rangeEnds.entries.empty()) vrouters_.erase(found);
}

const CorralIpAddressDb::VrouterIndex* CorralIpAddressDb::vrouterIndex(const char* vrouter) const {
  if (!vrouter) return nullptr;
  auto found = vrouters_.find(vrouter);
  return found == vrouters_.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------------------
// The checks

bool CorralIpAddressDb::Single::meets(Key self, uint8_t kind, uint8_t subscriber, uint16_t port, uint8_t protocol,
                                      bool* namesKind) const {
  const uint8_t recordKind = uint8_t(key >> 16);
  // A host or a real service conflicts only with its own kind.
  if (key == self || ((host_or_real_service(kind) || host_or_real_service(recordKind)) && recordKind != kind))
    return false;
  if (kind == kCorralHost) {
    *namesKind = false;
    return this->subscriber == subscriber;
  }
  if (kind == kCorralRealService || (kind == kCorralVirtualService && recordKind == kCorralVirtualService)) {
    *namesKind = kind == kCorralVirtualService;
    return this->port == port && this->protocol == protocol;
  }
  return true;
}

bool CorralIpAddressDb::ipAddressInUse(uint8_t subscriber, uint16_t index, uint32_t address, uint8_t kind,
                                       uint16_t port, const char* vrouter, uint8_t protocol, uint8_t* outKind) const {
  const VrouterIndex* v = vrouterIndex(vrouter);
  if (!v) return false;
  const Key self = key(subscriber, kind, index);
  Conflict first;

  // Records of one address: only those at the same address can conflict.
  auto here = v->byAddress.find(address);
  if (here != v->byAddress.end()) {
    for (const Single& s : here->second) {
      bool namesKind = true;
      if (s.meets(self, kind, subscriber, port, protocol, &namesKind)) {
        first.offer(s.key, uint8_t(s.key >> 16), namesKind);
        break;  // the records of an address come in key order
      }
    }
  }

  // Records with ranges: those that cover the address.
  if (!host_or_real_service(kind) && v->covered.any(address, address)) {
    auto stretch = v->cover.upper_bound(address);
    if (stretch != v->cover.begin()) {
      for (Key k : std::prev(stretch)->second) {
        const uint8_t recordKind = uint8_t(k >> 16);
        if (k == self || (kind == kCorralVirtualService && recordKind == kCorralVirtualService)) continue;
        first.offer(k, recordKind, true);
        break;  // the records of a stretch come in key order
      }
    }
  }
  return first.answer(outKind);
}

bool CorralIpAddressDb::ipAddressRangeInUse(uint8_t subscriber, uint16_t index, uint8_t kind,
                                            const corralAddrRange* ranges, uint32_t count, const char* vrouter,
                                            uint8_t* outKind) const {
  const VrouterIndex* v = vrouterIndex(vrouter);
  if (!v || !ranges) return false;
  const Key self = key(subscriber, kind, index);
  Conflict first;
  for (uint32_t i = 0; i < count; ++i) {
    const corralAddrRange& asked = ranges[i];
    if (asked.lower > asked.upper) continue;  // holds no address
    const auto within = [&](const AddressSet& set) {
      if (!set.blocks.any(asked.lower, asked.upper)) return;
      const std::set<Entry>& entries = set.entries;
      for (auto at = entries.lower_bound({asked.lower, 0}); at != entries.end() && at->first <= asked.upper; ++at)
        if (at->second != self) first.offer(at->second, uint8_t(at->second >> 16), true);
    };
    within(v->rangeEnds);
    within(v->others);
    if (kind != kCorralVirtualService) within(v->services);
  }
  return first.answer(outKind);
}

}  // namespace strata
