// The kernel's tables of names, pending hunts and attaches. Private to
// platform/ose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records.h"

namespace ose::detail {

// Names are visible within their card: the name table keys a name by its card.
inline std::string name_key(uint32_t card, const std::string& name) { return std::to_string(card) + '/' + name; }

// The names of this module's live processes, by name_key. Several processes
// may bear one name; a lookup finds the oldest, whose id is the lowest.
class NameTable {
 public:
  void add(uint32_t card, const std::string& name, PROCESS pid) { by_key_.emplace(name_key(card, name), pid); }
  void remove(uint32_t card, const std::string& name, PROCESS pid);
  // The oldest process of that key, 0 when there is none.
  PROCESS find(const std::string& key) const;

 private:
  std::unordered_multimap<std::string, PROCESS> by_key_;
};

struct Hunt {
  std::string name;  // as the name table keys it: see name_key
  PROCESS hunter = 0;
  SigHeader* sig = nullptr;
  uint32_t token = 0;  // in a box: the hub watches for the name too
};

// The hunts that wait for a name to appear, oldest first. Each holds its
// signal, in no queue, until the hunt fires or its hunter dies.
class HuntTable {
 public:
  void add(Hunt hunt) { hunts_.push_back(std::move(hunt)); }

  // The hunt that the hub watches under `token`, taken out; none when it
  // fired here first.
  std::optional<Hunt> take(uint32_t token) {
    auto it = std::find_if(hunts_.begin(), hunts_.end(), [&](const Hunt& h) { return h.token == token; });
    if (it == hunts_.end()) return std::nullopt;
    Hunt hunt = std::move(*it);
    hunts_.erase(it);
    return hunt;
  }

  // Offers each hunt, oldest first, to `done`, and takes out those it
  // finished with (true).
  template <class Done>
  void finish(Done done) {
    hunts_.erase(std::remove_if(hunts_.begin(), hunts_.end(), done), hunts_.end());
  }

 private:
  std::vector<Hunt> hunts_;
};

struct Attach {
  PROCESS watcher = 0;
  PROCESS target = 0;
  SigHeader* sig = nullptr;
  bool queued = false;  // delivered to the watcher's queue, not yet received
};

// The attaches of this module's processes, by reference. References count
// up from 1 and are never reused, so they sort in the order the attaches
// were made. An attach holds its signal until the watcher receives it, or
// detaches, or dies.
class AttachTable {
 public:
  OSATTREF add(PROCESS watcher, PROCESS target, SigHeader* sig) {
    OSATTREF ref = next_++;
    by_ref_[ref] = {watcher, target, sig, false};
    return ref;
  }
  Attach* find(OSATTREF ref) {
    auto it = by_ref_.find(ref);
    return it != by_ref_.end() ? &it->second : nullptr;
  }
  void erase(OSATTREF ref) { by_ref_.erase(ref); }

  // The attaches not yet delivered whose target lies in [first, first + ids),
  // as (reference, target), oldest first.
  std::vector<std::pair<OSATTREF, PROCESS>> on_range(PROCESS first, uint32_t ids) const;

 private:
  std::unordered_map<OSATTREF, Attach> by_ref_;
  OSATTREF next_ = 1;
};

}  // namespace ose::detail
