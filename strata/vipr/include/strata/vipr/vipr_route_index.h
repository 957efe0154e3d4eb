// IpRtMaskIndex: the active routes of a route table grouped by mask value,
// the greatest mask first, each group a hash of its destinations. A lookup
// tries the groups in that order and answers the first hit, which is the
// match with the greatest mask value: the answer of a walk over every
// route, for any masks, contiguous or not (one key per destination and
// mask, so at most one route of a group holds a destination). It costs one
// hash probe per distinct mask in use (at most 33 with contiguous masks)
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
    if (group == groups_.end() || group->mask != mask) group = groups_.insert(group, Group{mask, {}});
    group->routes[destination] = route;
  }

  // Forgets the route filed under the key, when there is one.
  void remove(uint32_t destination, uint32_t mask) {
    auto group =
        std::lower_bound(groups_.begin(), groups_.end(), mask, [](const Group& g, uint32_t m) { return g.mask > m; });
    if (group == groups_.end() || group->mask != mask) return;
    group->routes.erase(destination);
    if (group->routes.empty()) groups_.erase(group);
  }

  // The route with the greatest mask whose destination is (address AND
  // mask), or null.
  Route* best(uint32_t address) const {
    for (const Group& g : groups_) {
      auto it = g.routes.find(address & g.mask);
      if (it != g.routes.end()) return it->second;
    }
    return nullptr;
  }

  size_t masks() const { return groups_.size(); }

 private:
  struct Group {
    uint32_t mask;
    std::unordered_map<uint32_t, Route*> routes;  // by destination
  };
  std::vector<Group> groups_;  // greatest mask first
};

}  // namespace strata
