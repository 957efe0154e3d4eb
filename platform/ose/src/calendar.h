// A card's calendar: the time of day that every module of the card reads,
// one record in the arena. Private to platform/ose.
//
// The calendar runs on a source clock: Linux's monotonic clock, the same in
// every process of the host, or a kernel's virtual clock for a kernel that
// keeps its calendar to itself. It is a base pair (a source reading and the
// calendar at that reading) and a rate, so that
//
//   calendar(s) = base_calendar + (s - base_source) x rate / 10^9
//
// Setting the time or the rate starts a new base at the current reading, so
// the calendar never jumps when its rate changes. The host's own clock is
// never set.
//
// The record is shared by the modules of a card: a robust, process-shared
// mutex orders its readers and writers, and a module that dies holding it
// leaves it usable. A writer fills the state that is not current and then
// makes it current with one store, so a writer that dies halfway leaves the
// last complete state in force.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace ose::detail {

inline constexpr uint32_t kNominalRate = 1'000'000'000;  // calendar ns per source second

struct CalendarState {
  uint64_t base_source_ns;   // the source clock when the state was made
  int64_t base_calendar_ns;  // the calendar then, ns since 1970
  uint32_t rate;             // calendar ns per second of the source
  uint32_t spare;
};

// The record in the arena (host order: every reader is this box's code).
struct CalendarRecord {
  pthread_mutex_t lock;  // robust and process-shared; guards the rest
  uint32_t current;      // the index of the state in force
  uint32_t generation;   // counts the changes
  CalendarState state[2];
};

// A kernel's view of one calendar record. Every operation takes the source
// clock's reading `source_ns` from the caller.
class Calendar {
 public:
  // `shared`: other kernels may change the record (its alarms must look at
  // it now and then); false when only this kernel ever writes it.
  Calendar(CalendarRecord* record, bool shared) : record_(record), shared_(shared) {}

  // Makes `record` a calendar that shows `calendar_ns` at `source_ns`, at
  // the nominal rate.
  static void format(CalendarRecord* record, uint64_t source_ns, int64_t calendar_ns);

  bool shared() const { return shared_; }
  CalendarRecord* record() const { return record_; }

  // The calendar at `source_ns`, ns since 1970 (0 for a time before 1970).
  uint64_t read_ns(uint64_t source_ns) const;
  // The calendar shows `calendar_ns` from `source_ns` on.
  void set(uint64_t source_ns, uint64_t calendar_ns);
  // The calendar runs at `rate` ns per source second from `source_ns` on;
  // the rate must not be 0.
  void set_rate(uint64_t source_ns, uint32_t rate);
  uint32_t rate() const;
  // The first source reading at which the calendar shows at least
  // `calendar_ns` (0 when it did so before the source's start).
  uint64_t source_at(uint64_t calendar_ns) const;

 private:
  CalendarRecord* record_;
  bool shared_;
};

}  // namespace ose::detail
