// The box's process ids, in ranges: what the hub hands each module, and what
// a kernel that runs alone hands itself.
//
// The 32-bit space (smaller in tests) is cut into ranges of 2^range_bits
// ids. A range is handed out whole to one module; while the space lasts each
// range is handed out once. After that a range comes back only when every id
// of it has been dead for 10 minutes, the one dead longest first. A range
// that holds an id of the fixed variable sets (0, 0x10001, 0x10008) is never
// handed out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "ose/ose.h"

namespace ose {

class IdRanges {
 public:
  static constexpr uint64_t kQuarantineUs = 600ull * 1000 * 1000;

  explicit IdRanges(uint32_t range_bits, uint32_t space_bits = 32);

  uint32_t range_of(PROCESS id) const { return uint32_t(uint64_t(id) >> bits_); }
  PROCESS first_id(uint32_t range) const { return PROCESS(uint64_t(range) << bits_); }
  uint32_t ranges() const { return count_; }

  // A range for a module at time `now_us` (microseconds of a monotonic
  // clock); none when every range is held or dead for less than 10 minutes.
  std::optional<uint32_t> take(uint64_t now_us);

  // Takes the range of `id` (a kernel's first, given by its configuration)
  // as it stands, outside the order take() follows.
  void claim(PROCESS id);

  // Every id of `range` is dead from `now_us` on. A range not held is left
  // as it is.
  void release(uint32_t range, uint64_t now_us);

  // Ranges held, and ranges dead and not handed out again: the allocator
  // keeps at most ranges() records.
  size_t held() const { return held_count_; }
  size_t waiting() const { return dead_.size(); }

 private:
  bool reserved(uint32_t range) const;

  uint32_t bits_;
  uint32_t count_;
  uint32_t next_fresh_ = 0;  // ranges below it were handed out or skipped
  std::vector<bool> held_;   // by range
  size_t held_count_ = 0;
  struct Dead {
    uint32_t range;
    uint64_t since_us;
  };
  std::deque<Dead> dead_;  // oldest first
};

}  // namespace ose
