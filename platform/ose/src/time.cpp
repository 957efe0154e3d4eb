// Time: the kernel's clock (real or virtual), its heap of deadlines, the
// time-out server, real-time-clock alarms, the cards' calendars and the time
// base.

#include <time.h>

#include <cstring>

#include "kernel_impl.h"
#include "switch.h"

namespace ose::detail {

// ---------------------------------------------------------------------------
// The calendars

namespace {

// How often an alarm looks at a calendar that other modules may change: it
// falls due at most this long after the calendar reaches its time.
constexpr uint64_t kSharedCalendarLookUs = 100'000;

int64_t realtime_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

// The kernel's own card: the box's record for it (a real clock's only, as
// the record's source is Linux's monotonic clock), else one of its own that
// starts at Linux's calendar, or at the configured one on a virtual clock.
void Kernel::start_calendar() {
  if (config_.calendar && !clock_.is_virtual()) {
    calendars_.emplace(config_.card_slot, Calendar(arena::fromWord32<CalendarRecord>(config_.calendar), true));
    return;
  }
  auto* record = static_cast<CalendarRecord*>(arena::alloc(sizeof(CalendarRecord)));
  const int64_t start = clock_.is_virtual() ? int64_t(config_.calendar_start) * 1'000'000'000 : realtime_ns();
  Calendar::format(record, clock_.source_ns(), start);
  calendars_.emplace(config_.card_slot, Calendar(record, false));
}

Calendar& Kernel::calendar_of(const Process* p) {
  auto it = calendars_.find(p ? p->card : config_.card_slot);
  return it != calendars_.end() ? it->second : calendars_.at(config_.card_slot);
}

void Kernel::use_card_calendar(uint32_t card, CalendarRecord* record) {
  calendars_.insert_or_assign(card, Calendar(record, true));
}

// The calendar moves; alarms keep their calendar time, so their deadlines
// on the kernel's clock move with it.
void Kernel::set_calendar(Calendar& c, uint64_t us) {
  c.set(clock_.source_ns(), us * 1000);
  rearm_alarms(c);
}

void Kernel::set_calendar_rate(Calendar& c, uint32_t rate) {
  c.set_rate(clock_.source_ns(), rate);
  rearm_alarms(c);
}

// An alarm that fired and whose signal still waits is done with the calendar.
void Kernel::rearm_alarms(const Calendar& c) {
  for (auto& [ref, r] : timeouts_)
    if (r->calendar == &c && !r->fired) arm_alarm(r.get());
}

// An alarm's deadline: when its calendar reaches its time as the calendar
// runs now; on a calendar that other modules change, it looks again sooner.
void Kernel::arm_alarm(TimeoutRequest* r) {
  uint64_t due = clock_.at_source(r->calendar->source_at(r->calendar_due * 1000));
  if (r->calendar->shared()) due = std::min(due, now_us() + kSharedCalendarLookUs);
  arm(r->timer, due);
}

// ---------------------------------------------------------------------------
// The heap of deadlines

namespace {
bool earlier(const Timer* a, const Timer* b) { return a->due != b->due ? a->due < b->due : a->seq < b->seq; }
}  // namespace

void TimerHeap::up(size_t i) {
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!earlier(heap_[i], heap_[parent])) break;
    std::swap(heap_[i], heap_[parent]);
    heap_[i]->index = int32_t(i);
    heap_[parent]->index = int32_t(parent);
    i = parent;
  }
}

void TimerHeap::down(size_t i) {
  for (;;) {
    size_t best = i, l = 2 * i + 1, r = l + 1;
    if (l < heap_.size() && earlier(heap_[l], heap_[best])) best = l;
    if (r < heap_.size() && earlier(heap_[r], heap_[best])) best = r;
    if (best == i) return;
    std::swap(heap_[i], heap_[best]);
    heap_[i]->index = int32_t(i);
    heap_[best]->index = int32_t(best);
    i = best;
  }
}

void TimerHeap::arm(Timer& t, uint64_t due) {
  disarm(t);
  t.due = due;
  t.seq = ++seq_;
  t.index = int32_t(heap_.size());
  heap_.push_back(&t);
  up(heap_.size() - 1);
}

void TimerHeap::disarm(Timer& t) {
  if (!t.armed()) return;
  size_t i = size_t(t.index);
  Timer* last = heap_.back();
  heap_.pop_back();
  t.index = -1;
  if (last == &t) return;
  heap_[i] = last;
  last->index = int32_t(i);
  up(i);
  down(size_t(last->index));
}

// ---------------------------------------------------------------------------
// Deadlines falling due

void Kernel::fire_due_timers() {
  uint64_t now = now_us();
  while (Timer* t = timers_.pop_due(now)) timer_fired(t);
}

// The virtual clock moves forward, firing what falls due at its own time.
void Kernel::advance(uint64_t us) {
  uint64_t target = now_us() + us;
  while (Timer* t = timers_.pop_due(target)) {
    if (t->due > now_us()) clock_.move_to(t->due);
    timer_fired(t);
  }
  clock_.move_to(target);
}

void Kernel::timer_fired(Timer* t) {
  if (t->request) {
    timeout_fired(t->request);
    return;
  }
  Process* p = t->process;
  if (p->wait == Wait::descriptor) p->fd_events = 0;
  wake(p);
}

// ---------------------------------------------------------------------------
// The time-out server and alarms

OSTMOREF Kernel::add_request(std::unique_ptr<TimeoutRequest> r) {
  r->ref = next_timeout_++;
  r->timer.request = r.get();
  OSTMOREF ref = r->ref;
  timeouts_.emplace(ref, std::move(r));
  return ref;
}

OSTMOREF Kernel::request_timeout(SigHeader* sig, Process* p, uint64_t due) {
  auto r = std::make_unique<TimeoutRequest>();
  r->requester = p->id;
  r->sig = sig;
  arm(r->timer, due);
  return add_request(std::move(r));
}

OSTMOREF Kernel::request_alarm(SigHeader* sig, Process* p, uint64_t calendar_due, uint64_t repeat_us) {
  auto r = std::make_unique<TimeoutRequest>();
  r->requester = p->id;
  r->sig = sig;
  r->calendar = &calendar_of(p);
  r->calendar_due = calendar_due;
  r->repeat_us = repeat_us;
  arm_alarm(r.get());
  return add_request(std::move(r));
}

void Kernel::timeout_fired(TimeoutRequest* r) {
  // An alarm whose calendar was set back, or slowed, since it was armed.
  if (r->calendar && calendar_us(*r->calendar) < r->calendar_due) {
    arm_alarm(r);
    return;
  }
  Process* to = process(r->requester);
  if (!r->repeat_us) {
    r->sig->sender = r->sig->addressee = r->requester;
    r->sig->flags |= kSigTimeout;
    r->sig->tag = r->ref;
    r->fired = true;
    deliver(r->sig, to);
    return;
  }
  // A repeating alarm sends a copy and keeps its own signal for the next time.
  OSERRCODE why;
  if (SigHeader* copy = pool_alloc(pool_at(r->sig->pool), r->sig->size, &why)) {
    std::memcpy(data_of(copy), data_of(r->sig), r->sig->size);
    copy->sender = copy->addressee = r->requester;
    deliver(copy, to);
  } else {
    log("alarm 0x%x: no buffer for its signal (error 0x%x)", r->ref, why);
  }
  r->calendar_due += r->repeat_us;
  arm_alarm(r);
}

void Kernel::timeout_received(SigHeader* h) {
  h->flags &= ~kSigTimeout;
  auto it = timeouts_.find(h->tag);
  if (it != timeouts_.end() && it->second->sig == h) timeouts_.erase(it);
}

// A time-out that has not fired is disarmed; one that fired and whose signal
// still waits in the requester's queue gives it back from there.
SigHeader* Kernel::cancel_timeout(OSTMOREF ref, Process* p, bool alarm) {
  auto it = timeouts_.find(ref);
  if (it == timeouts_.end() || it->second->requester != p->id || (it->second->calendar != nullptr) != alarm)
    return nullptr;
  SigHeader* h = it->second->sig;
  if (it->second->fired) {
    // Gone from the queue by other means (a restore), the buffer may be
    // another signal by now: it is no longer the kernel's to give.
    const uint8_t waiting = kSigQueued | kSigTimeout;
    if (h->magic != kSigLive || (h->flags & waiting) != waiting || h->tag != ref) {
      timeouts_.erase(it);
      return nullptr;
    }
    p->queue.unlink(h);
    h->flags &= ~(kSigQueued | kSigTimeout);
  } else {
    disarm(it->second->timer);
  }
  timeouts_.erase(it);
  h->owner = p->id;
  return h;
}

// The requester dies: a signal of its that fired goes with its queue.
void Kernel::drop_timeouts(Process* p) {
  for (auto it = timeouts_.begin(); it != timeouts_.end();) {
    if (it->second->requester != p->id) {
      ++it;
      continue;
    }
    if (!it->second->fired) {
      disarm(it->second->timer);
      pool_free(it->second->sig);
    }
    it = timeouts_.erase(it);
  }
}

}  // namespace ose::detail

// ---------------------------------------------------------------------------

namespace ose {

using detail::kernel;
using detail::Process;
using detail::SigHeader;

OSTICK get_ticks() { return OSTICK(kernel("get_ticks").now_us() / 1000); }

OSTICK system_tick() { return 1000; }

OSTICK get_systime(OSTICK* micros) {
  uint64_t now = kernel("get_systime").now_us();
  if (micros) *micros = OSTICK(now % 1000);
  return OSTICK(now / 1000);
}

void delay(OSTIME ms) {
  auto& k = kernel("delay");
  Process* me = k.self("delay");
  if (ms == 0) {
    k.yield();
    return;
  }
  me->wait = detail::Wait::delay;
  k.arm(me->timer, k.now_us() + uint64_t(ms) * 1000);
  k.block_current();
}

void rtc_get_time(TimePair* now) {
  auto& k = kernel("rtc_get_time");
  uint64_t us = k.calendar_us(k.calendar_of(k.current()));
  now->seconds = uint32_t(us / 1000000);
  now->micros = uint32_t(us % 1000000);
}

void rtc_set_time(const TimePair* now) {
  auto& k = kernel("rtc_set_time");
  k.set_calendar(k.calendar_of(k.current()), uint64_t(now->seconds) * 1000000 + now->micros);
  k.preempt_if_needed();
}

uint32_t rtc_get_scale() {
  auto& k = kernel("rtc_get_scale");
  return k.calendar_of(k.current()).rate();
}

void rtc_set_scale(uint32_t ns_per_second) {
  if (!ns_per_second) return;  // a calendar that stood still would never reach an alarm
  auto& k = kernel("rtc_set_scale");
  k.set_calendar_rate(k.calendar_of(k.current()), ns_per_second);
  k.preempt_if_needed();
}

static_assert(sizeof(detail::CalendarRecord) <= kCalendarBytes);

uint32_t format_calendar(void* area, size_t bytes, int64_t offset_us) {
  if (bytes < kCalendarBytes || !arena::contains(area, bytes)) return 0;
  auto* record = static_cast<detail::CalendarRecord*>(area);
  detail::Calendar::format(record, detail::monotonic_ns(), detail::realtime_ns() + offset_us * 1000);
  return toWord32(record);
}

void use_card_calendar(uint32_t card, uint32_t record) {
  kernel("use_card_calendar").use_card_calendar(card, arena::fromWord32<detail::CalendarRecord>(record));
}

int32_t get_time_zone() { return kernel("get_time_zone").time_zone(); }

void set_time_zone(int32_t seconds_east) { kernel("set_time_zone").set_time_zone(seconds_east); }

namespace {

SigHeader* take_request_signal(detail::Kernel& k, Process* me, SIGNAL** sig) {
  SigHeader* h = k.owned(*sig, me);
  if (!h) return nullptr;
  k.relinquish(h, me);
  *sig = nullptr;
  return h;
}

}  // namespace

OSTMOREF request_tmo(OSTIME timeout, SIGNAL** sig) {
  auto& k = kernel("request_tmo");
  Process* me = k.self("request_tmo");
  SigHeader* h = take_request_signal(k, me, sig);
  if (!h) return 0;
  return k.request_timeout(h, me, k.now_us() + uint64_t(timeout) * 1000);
}

SIGNAL* cancel_tmo(OSTMOREF* ref) {
  auto& k = kernel("cancel_tmo");
  SigHeader* h = k.cancel_timeout(*ref, k.self("cancel_tmo"), false);
  *ref = 0;
  return h ? detail::signal_of(h) : nullptr;
}

OSTMOREF request_rtc_alarm(const TimePair* at, OSTIME repeat, SIGNAL** sig) {
  auto& k = kernel("request_rtc_alarm");
  Process* me = k.self("request_rtc_alarm");
  SigHeader* h = take_request_signal(k, me, sig);
  if (!h) return 0;
  return k.request_alarm(h, me, uint64_t(at->seconds) * 1000000 + at->micros, uint64_t(repeat) * 1000);
}

SIGNAL* cancel_rtc_alarm(OSTMOREF* ref) {
  auto& k = kernel("cancel_rtc_alarm");
  SigHeader* h = k.cancel_timeout(*ref, k.self("cancel_rtc_alarm"), true);
  *ref = 0;
  return h ? detail::signal_of(h) : nullptr;
}

uint64_t get_time_base() {
  auto& k = kernel("get_time_base");
  return k.now_us() * k.config().time_base_rate;
}

uint32_t time_base_rate() { return kernel("time_base_rate").config().time_base_rate; }

}  // namespace ose
