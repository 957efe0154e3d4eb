// IpRtMaskIndex: the active routes of a route table grouped by mask value,
// the greatest mask first, each group a hash of its destinations. A lookup
// tries the groups in that order and answers the first hit, which is the
// match with the greatest mask value: the answer of a walk over every
// route, for any masks, contiguous or not (one key per destination and
// mask, so at most one route of a group holds a destination). It costs at
// most one hash probe per distinct mask in use (33 with contiguous masks)
// instead of one comparison per route.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace strata {

template <class Route>
class IpRtMaskIndex {
 public:
  // Files `route` under its key; a key already filed is replaced.
  void add(uint32_t destination, uint32_t mask, Route* route) {
    auto group =
        std::lower_bound(groups_.begin(), groups_.end(), mask, [](const Group& g, uint32_t m) { return g.mask > m; });
    if (group == groups_.end() || group->mask != mask) group = groups_.insert(group, Group{mask});
    if (group->routes.insert_or_assign(destination, route).second) group->count(destination, +1);
  }

  // Forgets the route filed under the key, when there is one.
  void remove(uint32_t destination, uint32_t mask) {
    auto group =
        std::lower_bound(groups_.begin(), groups_.end(), mask, [](const Group& g, uint32_t m) { return g.mask > m; });
    if (group == groups_.end() || group->mask != mask) return;
    if (!group->routes.erase(destination)) return;
    if (group->routes.empty())
      groups_.erase(group);
    else
      group->count(destination, -1);
  }

  // The route with the greatest mask whose destination is (address AND
  // mask), or null.
  Route* best(uint32_t address) const {
    for (const Group& g : groups_) {
      const uint32_t masked = address & g.mask;
      if (!g.mayHold(masked)) continue;
      auto it = g.routes.find(masked);
      if (it != g.routes.end()) return it->second;
    }
    return nullptr;
  }

  size_t masks() const { return groups_.size(); }

 private:
  // A group of many routes also keeps which upper halves its destinations
  // have (a bit each, and how many destinations have it): most probes of a
  // miss then end on a bit in a few cached kilobytes instead of a cache
  // miss in the hash.
  static constexpr size_t kFilterFrom = 16;  // routes
  struct Group {
    explicit Group(uint32_t m) : mask(m) {}
    uint32_t mask;
    std::unordered_map<uint32_t, Route*> routes;  // by destination
    std::vector<uint64_t> halves;                 // 65536 bits; empty below kFilterFrom routes
    std::unordered_map<uint16_t, uint32_t> uses;  // destinations by upper half, with the bits

    bool mayHold(uint32_t destination) const {
      return halves.empty() || (halves[destination >> 22] >> (destination >> 16 & 63) & 1);
    }
    void count(uint32_t destination, int by) {
      if (halves.empty()) {
        if (routes.size() < kFilterFrom) return;
        halves.assign(65536 / 64, 0);
        for (auto& [d, r] : routes) mark(d, +1);
        return;
      }
      mark(destination, by);
    }
    void mark(uint32_t destination, int by) {
      const uint16_t half = uint16_t(destination >> 16);
      const uint32_t n = uses[half] += by;
      const uint64_t bit = uint64_t(1) << (half & 63);
      if (n) {
        halves[half >> 6] |= bit;
      } else {
        halves[half >> 6] &= ~bit;
        uses.erase(half);
      }
    }
  };
  std::vector<Group> groups_;  // greatest mask first
};

}  // namespace strata
