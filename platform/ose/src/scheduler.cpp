// The processor: fiber switches, ready queues, the idle wait on epoll,
// descriptors and worker threads.

#include <sys/epoll.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>

#include "kernel_impl.h"
#include "link.h"
#include "switch.h"

namespace ose::detail {
namespace {

constexpr uint32_t kInputEvents = EPOLLIN | EPOLLPRI | EPOLLRDHUP;
constexpr uint32_t kAlwaysReported = EPOLLERR | EPOLLHUP;

}  // namespace

// ---------------------------------------------------------------------------
// Switching

void Kernel::fiber_start() {
  Process* me = current_;
  bool threw = false;
  try {
    me->entry();
  } catch (...) {
    threw = true;
  }
  if (threw) report_error(false, OSE_EUNCAUGHT_EXCEPTION, 0);
  me->returned = !threw;
  me->faulted = threw;
  end_current();
}

// ---------------------------------------------------------------------------
// Ready queues

void Kernel::yield() {
  Process* me = current_;
  // A process that works long yields now and then: whenever that finds the
  // outside due, it is looked at (the hub's request for a sign of life
  // among it). Counted like the switches, a process yielding every few
  // milliseconds was seen to answer only every few hundred.
  if (events_.poll_due()) poll_now();
  // With no peer ready the caller would only be queued and picked again:
  // busy loops that yield on every pass pay nothing for it.
  if (!ready_.more_urgent_than(me->level + 1) && !stopping_) return;
  ready_.queue_back(me);
  pass();
}

void Kernel::set_priority(Process* p, OSPRIORITY priority) {
  bool was_queued = p->queued;
  ready_.remove(p);
  p->priority = priority & 31;
  p->level = level_of(p->type, p->priority);
  if (was_queued) ready(p);
}

void Kernel::poll_now() {
  if (link_) link_->ring_held_doorbells();  // a busy module's peer beside it gets its turn
  events_.poll(0);
  if (link_) link_->poll_rings();
  fire_due_timers();
}

// ---------------------------------------------------------------------------
// Idle: nothing is ready

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the idle path's steps, in their order
bool Kernel::idle_wait() {
  fire_due_timers();
  if (link_) link_->take_in();  // the workers' completions and the hub channel wake epoll
  if (!ready_.empty()) return true;
  bool jobs = workers_.running() > 0;
  bool timers = !timers_.empty();
  bool descriptors = events_.has_waiters() || link_;  // the box may always send something
  if (!jobs && !timers && !descriptors) return false;
  if (link_ && link_->answer_soon()) return true;
  if (link_) link_->ring_held_doorbells();
  if (link_ && !link_->may_sleep()) return true;  // it came meanwhile
  // Records that did not fit a peer's ring are tried again every millisecond.
  int64_t longest = link_ && link_->backlogged() ? 1000 : -1;

  if (!timers) {
    events_.poll(longest);
  } else if (virtual_clock()) {
    // Virtual time waits for work in progress, and gives real input a
    // moment, but never waits for a deadline.
    if (jobs) {
      events_.poll(-1);
    } else {
      events_.poll(descriptors ? 20'000 : 0);
      if (ready_.empty()) advance(timers_.next_due() - now_us());
    }
  } else {
    const uint64_t now = now_us(), due = timers_.next_due();
    if (due > now && deadline_alarm_.ring_by(clock_.source_at(due))) {
      events_.poll(longest);
    } else {
      uint64_t us = due > now ? due - now : 0;
      if (longest >= 0) us = std::min<uint64_t>(us, uint64_t(longest));
      events_.poll(int64_t(std::min<uint64_t>(us, INT64_MAX)));
    }
  }
  if (link_) link_->woke();
  fire_due_timers();
  return true;
}

void Kernel::JobEvents::on_events(uint32_t) { g_kernel->complete_jobs(); }

// ---------------------------------------------------------------------------
// Descriptors

void FdWatch::on_events(uint32_t events) {
  armed = 0;  // a one-shot report: epoll holds the descriptor disarmed now
  g_kernel->fd_ready(*this, events);
}

void Kernel::rearm_fd(FdWatch& w, PROCESS keeper) {
  uint32_t want = (w.reader ? w.reader->fd_wanted & kInputEvents : 0) | (w.writer ? uint32_t(EPOLLOUT) : 0);
  if (!want || events_.watch_once(w, want, keeper)) return;
  // Not pollable (a regular file is always ready) or not open: report at once.
  fd_ready(w, errno == EPERM ? want : uint32_t(EPOLLERR));
}

void Kernel::fd_ready(FdWatch& w, uint32_t events) {
  auto answer = [&](Process*& waiter, uint32_t wanted) {
    if (!waiter) return;
    uint32_t seen = events & (wanted | kAlwaysReported);
    if (!seen) return;
    waiter->fd_events = seen;
    Process* p = waiter;
    waiter = nullptr;
    wake(p);
  };
  if (w.reader && (events & kInputEvents)) last_outside_input_ns_ = monotonic_ns();
  answer(w.reader, w.reader ? w.reader->fd_wanted & kInputEvents : 0);
  answer(w.writer, EPOLLOUT);
  rearm_fd(w);
}

uint32_t Kernel::wait_fd(int fd, uint32_t events, OSTIME timeout, const SIGSELECT* sel, bool kept) {
  Process* me = self("wait_fd");
  if (sel)
    for (SigHeader* h = me->queue.head; h; h = h->next)
      if (admits(sel, 0, h)) return OS_FD_SIGNAL;
  FdWatch& w = events_.watch_of(fd);
  if (events & kInputEvents) w.reader = me;
  if (events & EPOLLOUT) w.writer = me;
  me->fd_wanted = events;
  me->fd_events = 0;
  me->fd_waiting = fd;
  me->wait = Wait::descriptor;
  me->selection = sel;
  events_.add_waiter();
  rearm_fd(w, kept ? me->id : 0);
  if (me->wait == Wait::descriptor) {
    if (timeout != OS_NO_TIMEOUT) arm(me->timer, now_us() + uint64_t(timeout) * 1000);
    block_current();
  }
  forget_fd_wait(me);
  me->selection = nullptr;
  return me->fd_events;
}

// The descriptor's watch forgets the process at once: an event that comes
// before it runs again must not wake it a second time.
void Kernel::signal_ends_fd_wait(Process* p) {
  forget_fd_wait(p);
  p->fd_events |= OS_FD_SIGNAL;
  wake(p);
}

void Kernel::forget_fd_wait(Process* p) {
  if (p->fd_waiting < 0) return;
  if (FdWatch* w = events_.find_watch(p->fd_waiting)) {
    if (w->reader == p) w->reader = nullptr;
    if (w->writer == p) w->writer = nullptr;
  }
  p->fd_waiting = -1;
  events_.remove_waiter();
}

// ---------------------------------------------------------------------------
// Workers

void Kernel::blocking_call(const std::function<void()>& work) {
  Process* me = self("blocking");
  Job job;
  job.work = &work;
  job.pid = me->id;
  workers_.submit(&job);
  me->wait = Wait::worker;
  block_current();
  if (job.failure) std::rethrow_exception(job.failure);
}

void Kernel::complete_jobs() {
  for (Job* job : workers_.take_done()) {
    if (job->orphan) {
      Stack orphan = job->orphan;  // the job lies on that stack
      free_stack(orphan);
      continue;
    }
    workers_.unpark(job->pid);
    if (Process* p = process(job->pid)) wake(p);
  }
}

// A process killed while parked: its stack stays until the work ends.
void Kernel::forget_job(Process* p) {
  Job* job = workers_.unpark(p->id);
  if (!job) return;
  job->orphan = p->stack;
  p->stack = Stack{};
}

}  // namespace ose::detail

void* ose_fiber_entry(void* kernel) {
  auto& k = *static_cast<ose::detail::Kernel*>(kernel);
  k.land();
  k.fiber_start();
}

namespace ose {

uint32_t wait_fd(int fd, uint32_t events, OSTIME timeout) {
  return detail::kernel("wait_fd").wait_fd(fd, events, timeout, nullptr);
}

uint32_t wait_fd(int fd, uint32_t events, const SIGSELECT* sel, OSTIME timeout) {
  return detail::kernel("wait_fd").wait_fd(fd, events, timeout, sel);
}

uint32_t wait_kept_fd(int fd, uint32_t events, const SIGSELECT* sel, OSTIME timeout) {
  return detail::kernel("wait_kept_fd").wait_fd(fd, events, timeout, sel, true);
}

void blocking_call(const std::function<void()>& work) { detail::kernel("blocking").blocking_call(work); }

}  // namespace ose
