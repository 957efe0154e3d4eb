// The scheduler's event loop on epoll, and the worker threads.

#include "event_loop.h"

#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clock.h"

namespace ose::detail {

EventLoop::EventLoop() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {}

EventLoop::~EventLoop() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

void EventLoop::watch(int fd, EventSource* source, bool each_write) {
  epoll_event ev{};
  ev.events = EPOLLIN | (each_write ? uint32_t(EPOLLET) : 0);
  ev.data.ptr = source;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
}

bool EventLoop::watch_once(FdWatch& w, uint32_t events, PROCESS keeper) {
  if (keeper && w.keeper == keeper && w.registered && w.armed == events) return true;
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT;
  ev.data.ptr = static_cast<EventSource*>(&w);
  int op = w.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  int rc = epoll_ctl(epoll_fd_, op, w.fd, &ev);
  if (rc < 0 && errno == ENOENT) rc = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, w.fd, &ev);
  if (rc < 0 && errno == EEXIST) rc = epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, w.fd, &ev);
  w.registered = rc == 0;
  w.armed = w.registered ? events : 0;
  w.keeper = keeper;
  return w.registered;
}

// epoll_wait counts whole milliseconds: a timer due in 300 us would wait
// a millisecond. The wait is to the microsecond.
void EventLoop::poll(int64_t timeout_us) {
  epoll_event events[64];
  timespec timeout{.tv_sec = timeout_us / 1'000'000, .tv_nsec = long(timeout_us % 1'000'000) * 1000};
  int n = epoll_pwait2(epoll_fd_, events, 64, timeout_us < 0 ? nullptr : &timeout, nullptr);
  for (int i = 0; i < n; ++i) static_cast<EventSource*>(events[i].data.ptr)->on_events(events[i].events);
}

// ---------------------------------------------------------------------------
// The deadline alarm

DeadlineAlarm::DeadlineAlarm() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

DeadlineAlarm::~DeadlineAlarm() {
  if (fd_ >= 0) ::close(fd_);
}

// An absolute time: the alarm rings when the clock reaches it, however late
// the call comes.
bool DeadlineAlarm::ring_by(uint64_t monotonic_ns) {
  if (set_ns_ != 0 && set_ns_ <= monotonic_ns) return true;
  itimerspec when{};
  when.it_value.tv_sec = time_t(monotonic_ns / 1'000'000'000);
  when.it_value.tv_nsec = long(monotonic_ns % 1'000'000'000);
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;  // zero would disarm
  if (fd_ < 0 || timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr) != 0) return false;
  set_ns_ = monotonic_ns;
  return true;
}

void DeadlineAlarm::on_events(uint32_t) {
  uint64_t expirations;
  ssize_t ignored = ::read(fd_, &expirations, sizeof expirations);
  (void)ignored;
  set_ns_ = 0;
}

// Events and time-outs are looked at now and then even while processes are
// always ready, so that a busy module still hears the outside: at most every
// 50 us of real time, since a poll costs a system call and processes that
// trade signals switch every few nanoseconds.
bool EventLoop::poll_due() {
  constexpr uint64_t kPollEveryNs = 50'000;
  uint64_t now = monotonic_ns();
  if (now - last_poll_ns_ < kPollEveryNs) return false;
  last_poll_ns_ = now;
  return true;
}

// ---------------------------------------------------------------------------
// Workers

// The processors and policy the module's thread has, read before it may
// come to stay on one processor with a peer (cpu_pairing.h): the workers,
// started later by that thread, use them all, as an ordinary thread.
Workers::Workers() : done_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Workers::~Workers() {
  stop();
  if (done_fd_ >= 0) ::close(done_fd_);
}

void Workers::start() {
  if (!threads_.empty()) return;
  unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { loop(); });
}

void Workers::loop() {
  placement_.apply();
  for (;;) {
    Job* job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
    }
    try {
      (*job->work)();
    } catch (...) {
      job->failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      done_.push_back(job);
    }
    uint64_t one = 1;
    ssize_t ignored = ::write(done_fd_, &one, sizeof one);
    (void)ignored;
  }
}

void Workers::submit(Job* job) {
  start();
  parked_[job->pid] = job;
  ++running_;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
  }
  wake_.notify_one();
}

std::vector<Job*> Workers::take_done() {
  uint64_t count;
  ssize_t ignored = ::read(done_fd_, &count, sizeof count);
  (void)ignored;
  std::vector<Job*> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(done_);
  }
  running_ -= uint32_t(done.size());
  return done;
}

void Workers::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace ose::detail
