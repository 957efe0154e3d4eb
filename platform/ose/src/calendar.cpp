// A card's calendar.

#include "calendar.h"

#include <cerrno>
#include <cstdint>
#include <limits>

#include "ose/robust_lock.h"

namespace ose::detail {
namespace {

// Holds the record's lock. The lock of a module that died holding it is
// taken over: the state in force is always complete (see calendar.h).
class Locked : public RobustLocked {
 public:
  explicit Locked(CalendarRecord* r) : RobustLocked(&r->lock) {}
};

int64_t calendar_at(const CalendarState& s, uint64_t source_ns) {
  const __int128 elapsed = __int128(int64_t(source_ns)) - __int128(int64_t(s.base_source_ns));
  return s.base_calendar_ns + int64_t(elapsed * s.rate / kNominalRate);
}

// Makes `next` the state in force; called with the lock held.
void install(CalendarRecord* r, const CalendarState& next) {
  const uint32_t other = r->current ^ 1;
  r->state[other] = next;
  __atomic_store_n(&r->current, other, __ATOMIC_RELEASE);
  ++r->generation;
}

}  // namespace

void Calendar::format(CalendarRecord* r, uint64_t source_ns, int64_t calendar_ns) {
  init_robust_lock(&r->lock);
  r->current = 0;
  r->generation = 0;
  r->state[0] = {source_ns, calendar_ns, kNominalRate, 0};
  r->state[1] = r->state[0];
}

uint64_t Calendar::read_ns(uint64_t source_ns) const {
  Locked held(record_);
  const int64_t ns = calendar_at(record_->state[record_->current], source_ns);
  return ns > 0 ? uint64_t(ns) : 0;
}

void Calendar::set(uint64_t source_ns, uint64_t calendar_ns) {
  Locked held(record_);
  install(record_, {source_ns, int64_t(calendar_ns), record_->state[record_->current].rate, 0});
}

void Calendar::set_rate(uint64_t source_ns, uint32_t rate) {
  Locked held(record_);
  const CalendarState& now = record_->state[record_->current];
  install(record_, {source_ns, calendar_at(now, source_ns), rate, 0});
}

uint32_t Calendar::rate() const {
  Locked held(record_);
  return record_->state[record_->current].rate;
}

uint64_t Calendar::source_at(uint64_t calendar_ns) const {
  Locked held(record_);
  const CalendarState& s = record_->state[record_->current];
  const __int128 scaled = (__int128(int64_t(calendar_ns)) - s.base_calendar_ns) * kNominalRate;
  // Rounded up, so that the calendar has reached calendar_ns at the result.
  const __int128 elapsed = scaled >= 0 ? (scaled + s.rate - 1) / s.rate : scaled / s.rate;
  const __int128 at = __int128(s.base_source_ns) + elapsed;
  if (at < 0) return 0;
  constexpr auto kLatest = __int128(std::numeric_limits<int64_t>::max());
  return uint64_t(at > kLatest ? kLatest : at);
}

}  // namespace ose::detail
