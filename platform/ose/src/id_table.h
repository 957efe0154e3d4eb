// The ids of the module: what each id that the kernel handed out names.
// Private to platform/ose.
#pragma once

#include <cstdint>
#include <vector>

#include "invariant.h"
#include "ose/ose.h"

namespace ose::detail {

// What the ids of the module name.
enum class Kind : uint8_t { none, process, block, pool, dead };

struct IdEntry {
  Kind kind = Kind::none;
  void* object = nullptr;  // the Process, Block or Pool; null for a dead id
};

// Ids are handed out in order from the module's first id and never reused:
// entry i names id first + i, so the entries of [first, next) are exactly
// the ids handed out. A retired id stays dead. With a limit, at most that
// many ids are handed out.
class IdTable {
 public:
  IdTable(PROCESS first, uint32_t limit) : first_(first), next_(first), limit_(limit) {}

  bool full() const { return limit_ && entries_.size() == limit_; }

  // The next id, naming `object`; the table must not be full.
  PROCESS add(Kind kind, void* object) {
    OSE_INVARIANT(!full());
    entries_.push_back({kind, object});
    return next_++;
  }

  // The entry of `id`, null for an id this module never handed out.
  IdEntry* entry(PROCESS id) {
    if (id < first_ || id >= next_) return nullptr;
    return &entries_[id - first_];
  }

  // The object of `id` when it names one of `kind`, else null.
  template <class T>
  T* find(PROCESS id, Kind kind) {
    IdEntry* e = entry(id);
    return e && e->kind == kind ? static_cast<T*>(e->object) : nullptr;
  }

  void retire(PROCESS id) {
    if (IdEntry* e = entry(id)) *e = {Kind::dead, nullptr};
  }

  // Every entry handed out, oldest first.
  std::vector<IdEntry>& entries() { return entries_; }

 private:
  std::vector<IdEntry> entries_;
  PROCESS first_;
  PROCESS next_;
  uint32_t limit_;  // 0: none
};

}  // namespace ose::detail
