// The ids of the module: what each id that the kernel handed out names.
// Private to platform/ose.
#pragma once

#include <cstdint>
#include <memory>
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

// The module's ids come in ranges of 2^range_bits (ose/id_ranges.h). Ids are
// handed out in order from the current range's first id; a range used up is
// followed by the next one added. Entry i of a range names id first + i, so
// its entries are exactly the ids handed out of it. A retired id stays dead.
// Once every id of a range was handed out and is dead, the range's entries
// go: the table keeps a record only of ranges with a live id, and a mark of
// each range that finished (its ids are dead, not unknown). Lookups stay one
// index into the table of ranges.
class IdTable {
 public:
  // The first range starts at `first` (which may lie inside it).
  IdTable(PROCESS first, uint32_t range_bits, uint32_t space_bits)
      : bits_(range_bits), ranges_(size_t(1) << (space_bits - range_bits)) {
    add_range(first);
  }

  PROCESS first_of_current() const { return current_->first; }

  // Whether the current range is used up: the kernel then adds one.
  bool full() const { return current_->next == current_->end; }

  // Hands ids out of another range from now on, from `first` to its end.
  // True when the range used up before finished with that: every id of it
  // is dead already, and it can go back to the box.
  bool add_range(PROCESS first) {
    Range* before = current_;
    auto range = std::make_unique<Range>();
    range->first = first;
    range->next = first;
    range->end = (uint64_t(first >> bits_) + 1) << bits_;
    current_ = range.get();
    ranges_[first >> bits_] = std::move(range);
    return before && finish_if_dead(*before);
  }

  // The next id, naming `object`; the table must not be full.
  PROCESS add(Kind kind, void* object) {
    OSE_INVARIANT(!full());
    current_->entries.push_back({kind, object});
    ++current_->live;
    return PROCESS(current_->next++);
  }

  // The entry of `id`, null for an id this module never handed out or whose
  // range finished.
  IdEntry* entry(PROCESS id) {
    Range* r = current_;
    if (__builtin_expect(id - r->first >= r->entries.size(), 0)) {
      size_t index = id >> bits_;
      r = index < ranges_.size() ? ranges_[index].get() : nullptr;
      if (!r || id - r->first >= r->entries.size()) return nullptr;
    }
    return &r->entries[id - r->first];
  }

  // The object of `id` when it names one of `kind`, else null.
  template <class T>
  T* find(PROCESS id, Kind kind) {
    IdEntry* e = entry(id);
    return e && e->kind == kind ? static_cast<T*>(e->object) : nullptr;
  }

  // Whether `id` lies in a range of this module that finished: it is dead.
  bool finished(PROCESS id) const {
    size_t index = id >> bits_;
    return index < ranges_.size() && ranges_[index] && ranges_[index]->finished;
  }

  // The id dies. True when that finished its range: every id of it was
  // handed out and is dead; the range can then go back to the box.
  bool retire(PROCESS id) {
    IdEntry* e = entry(id);
    if (!e || e->kind == Kind::dead) return false;
    *e = {Kind::dead, nullptr};
    Range& r = *ranges_[id >> bits_];
    --r.live;
    return finish_if_dead(r);
  }

  // Every entry of a live range, for the kernel's teardown.
  template <class F>
  void for_each(F&& f) {
    for (auto& r : ranges_)
      if (r)
        for (IdEntry& e : r->entries) f(e);
  }

  // What the table keeps: ranges with a record, and entries in them.
  size_t ranges_kept() const {
    size_t n = 0;
    for (const auto& r : ranges_) n += r && !r->finished;
    return n;
  }
  size_t entries_kept() const {
    size_t n = 0;
    for (const auto& r : ranges_)
      if (r) n += r->entries.size();
    return n;
  }

 private:
  struct Range;
  bool finish_if_dead(Range& r) {
    if (r.live || &r == current_ || r.next != r.end) return false;
    r.entries = {};
    r.finished = true;
    return true;
  }

  struct Range {
    PROCESS first = 0;
    uint64_t next = 0;  // the next id to hand out
    uint64_t end = 0;   // one past the range's last id
    uint32_t live = 0;  // ids handed out and not dead
    bool finished = false;
    std::vector<IdEntry> entries;
  };

  uint32_t bits_;
  std::vector<std::unique_ptr<Range>> ranges_;  // by range number
  Range* current_ = nullptr;
};

}  // namespace ose::detail
