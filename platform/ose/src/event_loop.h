// The scheduler's event loop on epoll, and the worker threads for calls that
// cannot wait on a descriptor. Private to platform/ose.
#pragma once

#include <sched.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cpu_pairing.h"
#include "records.h"

namespace ose::detail {

// Something the scheduler's epoll watches: a descriptor a process waits on,
// the workers' completions, the box link. epoll's data names the source.
struct EventSource {
  virtual void on_events(uint32_t events) = 0;

 protected:
  ~EventSource() = default;
};

// A descriptor watched for a process.
struct FdWatch final : EventSource {
  void on_events(uint32_t events) override;
  int fd = -1;
  Process* reader = nullptr;
  Process* writer = nullptr;
  bool registered = false;
  // The events epoll's one report is armed for, 0 once it came; and the
  // process that keeps the descriptor open between its waits (0: none),
  // whose next wait for the same events finds the report still armed.
  uint32_t armed = 0;
  PROCESS keeper = 0;
};

// What wakes the idle scheduler at the earliest deadline: a timerfd that
// epoll watches, so that the scheduler sleeps in epoll without a time-out of
// its own. A sleep with a time-out makes Linux start and cancel a timer each
// time (a wait with a deadline between two modules cost some 0.3 to 0.6 us
// more than one without); the alarm is set again only for an earlier
// deadline. It may stay set for a deadline whose wait has ended since: it
// then wakes the scheduler once, at that time, and is set again for the
// deadline then earliest, if any.
class DeadlineAlarm final : public EventSource {
 public:
  DeadlineAlarm();
  ~DeadlineAlarm();
  DeadlineAlarm(const DeadlineAlarm&) = delete;
  DeadlineAlarm& operator=(const DeadlineAlarm&) = delete;

  int fd() const { return fd_; }
  // Makes the alarm ring no later than `monotonic_ns` (Linux's monotonic
  // clock), never earlier than the deadline it is set for; false when Linux
  // gave no timerfd or refused it (the sleep then needs its own time-out).
  bool ring_by(uint64_t monotonic_ns);
  void on_events(uint32_t events) override;
  // The time it is set for; 0 once it rang, or before it was first set.
  uint64_t set_for_ns() const { return set_ns_; }

 private:
  int fd_;
  uint64_t set_ns_ = 0;
};

// The scheduler's epoll. The kernel's own descriptors are watched for good;
// a descriptor that processes wait on is watched once per wait through its
// FdWatch, which stays in the loop for the descriptor's next waiter.
// `registered` says whether epoll holds the descriptor. Only the scheduler
// thread uses the loop.
class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches `fd` for input for as long as it is open; `source` hears of it.
  // With `each_write`, it hears of every write to the descriptor (an
  // eventfd, a pipe) instead of its readiness, so what was written needs no
  // read.
  void watch(int fd, EventSource* source, bool each_write = false);
  // Watches w.fd for one report of `events`: false, with errno set, when
  // epoll cannot watch it (EPERM: a regular file, always ready). For the
  // descriptor's keeper (`keeper`, not 0), a report still armed for the same
  // events since its last wait is left as it is.
  bool watch_once(FdWatch& w, uint32_t events, PROCESS keeper = 0);
  // Waits up to `timeout_us` microseconds (-1: without end, 0: not at all)
  // and hands what came to the sources.
  void poll(int64_t timeout_us);

  // The watch of `fd`, made at its first wait.
  FdWatch& watch_of(int fd) {
    FdWatch& w = watches_[fd];
    w.fd = fd;
    return w;
  }
  FdWatch* find_watch(int fd) {
    auto it = watches_.find(fd);
    return it != watches_.end() ? &it->second : nullptr;
  }

  // The processes waiting on a descriptor: while there are some, the idle
  // scheduler sleeps in epoll rather than ending the run.
  void add_waiter() { ++waiters_; }
  void remove_waiter() { --waiters_; }
  bool has_waiters() const { return waiters_ > 0; }

  // Whether a processor that is never idle should look at the outside now:
  // counted at every switch, it asks the clock on every 64th.
  bool count_switch() { return (++switches_ & 63) == 0; }
  bool poll_due();

 private:
  int epoll_fd_;
  std::unordered_map<int, FdWatch> watches_;
  uint32_t waiters_ = 0;
  uint32_t switches_ = 0;
  uint64_t last_poll_ns_ = 0;  // monotonic, real even under a virtual clock
};

// Work handed to a worker thread; it lives on the parked process's stack.
struct Job {
  const std::function<void()>* work = nullptr;
  PROCESS pid = 0;
  std::exception_ptr failure;  // what the work threw, rethrown in the process
  Stack orphan;                // the stack of a process killed while parked: freed when the work ends
};

// The worker threads, started at the first job. The scheduler thread submits
// a job and parks its process; a worker runs it and hands it back under the
// mutex, ringing `done_fd`, which the event loop watches. A job is `parked`
// under its process from its submission until it is taken back or its
// process dies; `running` counts the jobs submitted and not yet taken back.
class Workers {
 public:
  Workers();
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  int done_fd() const { return done_fd_; }
  void submit(Job* job);
  // The jobs that came back since the last call.
  std::vector<Job*> take_done();
  // Joins the threads; jobs not yet started stay unrun.
  void stop();

  uint32_t running() const { return running_; }
  // The parked job of `pid`, forgotten; null when it has none.
  Job* unpark(PROCESS pid) {
    auto it = parked_.find(pid);
    if (it == parked_.end()) return nullptr;
    Job* job = it->second;
    parked_.erase(it);
    return job;
  }

 private:
  void start();
  void loop();

  int done_fd_;
  ThreadPlacement placement_;  // the module's thread's before any pairing
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;  // under mutex_
  std::vector<Job*> done_;  // under mutex_
  bool stopping_ = false;   // under mutex_
  std::unordered_map<PROCESS, Job*> parked_;
  uint32_t running_ = 0;
};

}  // namespace ose::detail
