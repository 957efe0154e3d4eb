// Lookups in the agent's lists of nodes and the nodes' lists of peers: owned
// objects with an `id`, in no particular order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>

namespace tandem {

template <class T>
T* find_by_id(const std::list<std::unique_ptr<T>>& list, uint32_t id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e->id == id; });
  return it == list.end() ? nullptr : it->get();
}

// The element of the smallest id above `id`; none when there is none.
template <class T>
T* next_by_id(const std::list<std::unique_ptr<T>>& list, uint32_t id) {
  T* best = nullptr;
  for (const auto& e : list)
    if (e->id > id && (!best || e->id < best->id)) best = e.get();
  return best;
}

// The element of the smallest id, 0 included: an element configured with id
// 0 is the first one, not one never found.
template <class T>
T* first_by_id(const std::list<std::unique_ptr<T>>& list) {
  T* zero = find_by_id(list, 0);
  return zero ? zero : next_by_id(list, 0);
}

// Takes the element of `id` out of the list first, then destroys it, so that
// what its destruction does finds it gone.
template <class T>
void erase_by_id(std::list<std::unique_ptr<T>>& list, uint32_t id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e->id == id; });
  if (it == list.end()) return;
  std::unique_ptr<T> gone = std::move(*it);
  list.erase(it);
}

}  // namespace tandem
