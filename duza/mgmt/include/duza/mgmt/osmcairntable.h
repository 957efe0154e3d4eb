// The subscriber's entity tables: one ordered map per kind from the 32-bit
// entity id to its entry, in this order: virtual services, request
// policies, response policies, service groups, real services, proxy-IP
// pools. The table layer creates, finds and erases the entries; the entries
// find their parents and children here, by id, at the moment of use.
//
// A map keeps its entries sorted by id in one array (a lookup is a binary
// search, a walk goes in ascending id order) and owns each entry on the
// heap, so that an entry keeps its address while others come and go. The
// kinds whose entries a parent reaches only through the common operations
// are held through their common base; an entry is created as its own class
// and deleted as that class.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace duza {

template <class K>
class osmcairntable_BaseTableEntry;
class osmcairntable_VirtualServiceEntry;
class osmcairntable_proxyIpPoolEntry;

template <class T>
class osmcairntable_Map {
 public:
  using Owner = std::unique_ptr<T, void (*)(T*)>;
  struct Slot {
    uint32_t id;
    Owner entry;
  };
  using const_iterator = typename std::vector<Slot>::const_iterator;

  // The entry of `id`; null when there is none.
  T* find(uint32_t id) const {
    const auto at = lower(id);
    return at != slots_.end() && at->id == id ? at->entry.get() : nullptr;
  }

  // A new default entry of class E for `id`; null (and nothing made) when
  // the id has one.
  template <class E = T>
  E* add(uint32_t id) {
    const auto at = lower(id);
    if (at != slots_.end() && at->id == id) return nullptr;
    E* entry = new E();
    slots_.insert(at, Slot{id, Owner(entry, [](T* e) { delete static_cast<E*>(e); })});
    return entry;
  }

  // Deletes the entry of `id`; false when there is none.
  bool erase(uint32_t id) {
    const auto at = lower(id);
    if (at == slots_.end() || at->id != id) return false;
    slots_.erase(at);
    return true;
  }
  const_iterator erase(const_iterator at) { return slots_.erase(at); }
  void clear() { slots_.clear(); }

  const_iterator begin() const { return slots_.begin(); }
  const_iterator end() const { return slots_.end(); }
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }

 private:
  typename std::vector<Slot>::const_iterator lower(uint32_t id) const {
    return std::lower_bound(slots_.begin(), slots_.end(), id, [](const Slot& s, uint32_t v) { return s.id < v; });
  }
  typename std::vector<Slot>::iterator lower(uint32_t id) {
    return std::lower_bound(slots_.begin(), slots_.end(), id, [](const Slot& s, uint32_t v) { return s.id < v; });
  }

  std::vector<Slot> slots_;
};

struct osmcairntable_t {
  osmcairntable_Map<osmcairntable_VirtualServiceEntry> virtualServices;
  osmcairntable_Map<osmcairntable_BaseTableEntry<unsigned int>> requestPolicies;
  osmcairntable_Map<osmcairntable_BaseTableEntry<unsigned int>> responsePolicies;
  osmcairntable_Map<osmcairntable_BaseTableEntry<unsigned int>> serviceGroups;
  osmcairntable_Map<osmcairntable_BaseTableEntry<unsigned int>> realServices;
  osmcairntable_Map<osmcairntable_proxyIpPoolEntry> proxyIpPools;
};

}  // namespace duza
