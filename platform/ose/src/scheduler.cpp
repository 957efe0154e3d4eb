// The processor: fiber switches, ready queues, the idle wait on epoll,
// descriptors and worker threads.

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>

#include "kernel_impl.h"
#include "link.h"
#include "switch.h"

namespace ose::detail {
namespace {

// The first code of every fiber.
void fiber_main(bctx::transfer_t t) {
  g_kernel->land(t);
  g_kernel->fiber_start();
}

constexpr uint32_t kInputEvents = EPOLLIN | EPOLLPRI | EPOLLRDHUP;
constexpr uint32_t kAlwaysReported = EPOLLERR | EPOLLHUP;

}  // namespace

bctx::fcontext_t make_fiber_context(const Stack& s) { return bctx::make_fcontext(s.top(), s.usable(), fiber_main); }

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
  end_current();
}

// ---------------------------------------------------------------------------
// Ready queues

void Kernel::preempt() {
  if (stopping_) return;
  queue_front(current_);
  pass();
}

void Kernel::yield() {
  Process* me = current_;
  poll_sometimes();
  queue_back(me);
  pass();
}

void Kernel::set_priority(Process* p, OSPRIORITY priority) {
  bool was_queued = p->queued;
  unready(p);
  p->priority = priority & 31;
  p->level = level_of(p->type, p->priority);
  if (was_queued) ready(p);
}

// Events and time-outs are looked at now and then even while processes are
// always ready, so that a busy module still hears the outside: at most every
// 50 us of real time, since a poll costs a system call and processes that
// trade signals switch every few nanoseconds.
void Kernel::poll_if_due() {
  constexpr uint64_t kPollEveryNs = 50'000;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t now = uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
  if (now - last_poll_ns_ < kPollEveryNs) return;
  last_poll_ns_ = now;
  poll_now();
}

void Kernel::poll_now() {
  poll_events(0);
  if (link_) link_->poll_rings();
  fire_due_timers();
}

// ---------------------------------------------------------------------------
// Idle: nothing is ready

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the idle path's steps, in their order
bool Kernel::idle_wait() {
  fire_due_timers();
  complete_jobs();
  if (link_) link_->poll();
  if (ready_mask_) return true;
  bool jobs = jobs_running_ > 0;
  bool timers = !timer_heap_.empty();
  bool descriptors = fd_waiters_ > 0 || link_;  // the box may always send something
  if (!jobs && !timers && !descriptors) return false;
  if (link_ && !link_->may_sleep()) return true;  // it came meanwhile
  // Records that did not fit a peer's ring are tried again every millisecond.
  int longest = link_ && link_->backlogged() ? 1 : -1;

  if (!timers) {
    poll_events(longest);
  } else if (virtual_clock_) {
    // Virtual time waits for work in progress, and gives real input a
    // moment, but never waits for a deadline.
    if (jobs) {
      poll_events(-1);
    } else {
      poll_events(descriptors ? 20 : 0);
      if (!ready_mask_) advance(timer_heap_.front()->due - virtual_now_);
    }
  } else {
    uint64_t now = now_us();
    uint64_t due = timer_heap_.front()->due;
    uint64_t ms = due > now ? (due - now + 999) / 1000 : 0;
    if (longest >= 0) ms = std::min<uint64_t>(ms, uint64_t(longest));
    poll_events(ms > INT_MAX ? INT_MAX : int(ms));
  }
  if (link_) link_->woke();
  fire_due_timers();
  return true;
}

void Kernel::poll_events(int timeout_ms) {
  epoll_event events[64];
  int n = epoll_wait(epoll_fd_, events, 64, timeout_ms);
  for (int i = 0; i < n; ++i) static_cast<EventSource*>(events[i].data.ptr)->on_events(events[i].events);
}

void Kernel::watch(int fd, EventSource* source) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = source;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
}

void Kernel::JobEvents::on_events(uint32_t) { g_kernel->complete_jobs(); }

// ---------------------------------------------------------------------------
// Descriptors

void FdWatch::on_events(uint32_t events) { g_kernel->fd_ready(*this, events); }

void Kernel::rearm_fd(FdWatch& w) {
  uint32_t want = (w.reader ? w.reader->fd_wanted & kInputEvents : 0) | (w.writer ? uint32_t(EPOLLOUT) : 0);
  if (!want) return;
  epoll_event ev{};
  ev.events = want | EPOLLONESHOT;
  ev.data.ptr = static_cast<EventSource*>(&w);
  int op = w.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  int rc = epoll_ctl(epoll_fd_, op, w.fd, &ev);
  if (rc < 0 && errno == ENOENT) rc = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, w.fd, &ev);
  if (rc < 0 && errno == EEXIST) rc = epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, w.fd, &ev);
  if (rc == 0) {
    w.registered = true;
    return;
  }
  // Not pollable (a regular file is always ready) or not open: report at once.
  w.registered = false;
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
  answer(w.reader, w.reader ? w.reader->fd_wanted & kInputEvents : 0);
  answer(w.writer, EPOLLOUT);
  rearm_fd(w);
}

uint32_t Kernel::wait_fd(int fd, uint32_t events, OSTIME timeout) {
  Process* me = self("wait_fd");
  FdWatch& w = fd_watches_[fd];
  w.fd = fd;
  if (events & kInputEvents) w.reader = me;
  if (events & EPOLLOUT) w.writer = me;
  me->fd_wanted = events;
  me->fd_events = 0;
  me->fd_waiting = fd;
  me->wait = Wait::descriptor;
  ++fd_waiters_;
  rearm_fd(w);
  if (me->wait == Wait::descriptor) {
    if (timeout != OS_NO_TIMEOUT) arm(me->timer, now_us() + uint64_t(timeout) * 1000);
    block_current();
  }
  forget_fd_wait(me);
  return me->fd_events;
}

void Kernel::forget_fd_wait(Process* p) {
  if (p->fd_waiting < 0) return;
  auto it = fd_watches_.find(p->fd_waiting);
  if (it != fd_watches_.end()) {
    if (it->second.reader == p) it->second.reader = nullptr;
    if (it->second.writer == p) it->second.writer = nullptr;
  }
  p->fd_waiting = -1;
  --fd_waiters_;
}

// ---------------------------------------------------------------------------
// Workers

void Kernel::start_workers() {
  if (!workers_.empty()) return;
  unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { worker_loop(); });
}

void Kernel::worker_loop() {
  for (;;) {
    Job* job;
    {
      std::unique_lock lock(job_mutex_);
      job_cv_.wait(lock, [&] { return workers_stop_ || !job_queue_.empty(); });
      if (job_queue_.empty()) return;
      job = job_queue_.front();
      job_queue_.pop_front();
    }
    try {
      (*job->work)();
    } catch (...) {
      job->failure = std::current_exception();
    }
    {
      std::lock_guard lock(job_mutex_);
      completions_.push_back(job);
    }
    uint64_t one = 1;
    ssize_t ignored = ::write(job_event_fd_, &one, sizeof one);
    (void)ignored;
  }
}

void Kernel::blocking_call(const std::function<void()>& work) {
  Process* me = self("blocking");
  start_workers();
  Job job;
  job.work = &work;
  job.pid = me->id;
  jobs_[me->id] = &job;
  ++jobs_running_;
  {
    std::lock_guard lock(job_mutex_);
    job_queue_.push_back(&job);
  }
  job_cv_.notify_one();
  me->wait = Wait::worker;
  block_current();
  if (job.failure) std::rethrow_exception(job.failure);
}

void Kernel::complete_jobs() {
  uint64_t count;
  ssize_t ignored = ::read(job_event_fd_, &count, sizeof count);
  (void)ignored;
  std::vector<Job*> done;
  {
    std::lock_guard lock(job_mutex_);
    done.swap(completions_);
  }
  for (Job* job : done) {
    --jobs_running_;
    if (job->orphan) {
      Stack orphan = job->orphan;  // the job lies on that stack
      free_stack(orphan);
      continue;
    }
    jobs_.erase(job->pid);
    if (Process* p = process(job->pid)) wake(p);
  }
}

// A process killed while parked: its stack stays until the work ends.
void Kernel::forget_job(Process* p) {
  auto it = jobs_.find(p->id);
  if (it == jobs_.end()) return;
  it->second->orphan = p->stack;
  p->stack = Stack{};
  jobs_.erase(it);
}

}  // namespace ose::detail

namespace ose {

uint32_t wait_fd(int fd, uint32_t events, OSTIME timeout) {
  return detail::kernel("wait_fd").wait_fd(fd, events, timeout);
}

void blocking_call(const std::function<void()>& work) { detail::kernel("blocking").blocking_call(work); }

}  // namespace ose
