// The box's process ids, in ranges.

#include "ose/id_ranges.h"

namespace ose {

IdRanges::IdRanges(uint32_t range_bits, uint32_t space_bits)
    : bits_(range_bits), count_(uint32_t(uint64_t(1) << (space_bits - range_bits))), held_(count_, false) {}

bool IdRanges::reserved(uint32_t range) const {
  // With 16 range bits, 0x10001 and 0x10008 both shift down to 1, so take passes over ranges 0 and
  // 1.
  for (uint64_t fixed : {0x0ull, 0x10001ull, 0x10008ull})
    if ((fixed >> bits_) == range) return true;
  return false;
}

// Unused ranges go first. next_fresh_ only moves forward, so a released range comes back through
// dead_ alone, in order of release.
std::optional<uint32_t> IdRanges::take(uint64_t now_us) {
  while (next_fresh_ < count_ && (held_[next_fresh_] || reserved(next_fresh_))) ++next_fresh_;
  uint32_t range;
  if (next_fresh_ < count_) {
    range = next_fresh_++;
  } else if (!dead_.empty() && now_us - dead_.front().since_us >= kQuarantineUs) {
    range = dead_.front().range;
    dead_.pop_front();
  } else {
    return std::nullopt;
  }
  held_[range] = true;
  ++held_count_;
  return range;
}

// take skips a range marked here when it looks for a fresh one.
void IdRanges::claim(PROCESS id) {
  uint32_t range = range_of(id);
  if (range >= count_ || held_[range]) return;
  held_[range] = true;
  ++held_count_;
}

void IdRanges::release(uint32_t range, uint64_t now_us) {
  // Releasing twice in a row queues the range once.
  if (range >= count_ || !held_[range]) return;
  held_[range] = false;
  --held_count_;
  dead_.push_back({range, now_us});
}

}  // namespace ose
