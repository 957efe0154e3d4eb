// The bare baseline of the box benchmarks: two Linux processes that hand a
// token back and forth through two eventfds, each sleeping in epoll, as two
// modules of a box do (two kernel wake-ups per round trip).
#pragma once

#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

// Waits for `fd` with no deadline, or with `timeout` as the deadline of
// every sleep (one that passes it is a fault of the caller's choice of it).
inline void wait_readable(int epoll, int fd, const timespec* timeout = nullptr) {
  epoll_event ev;
  while (epoll_pwait2(epoll, &ev, 1, timeout, nullptr) != 1) {
  }
  uint64_t v;
  ssize_t ignored = ::read(fd, &v, sizeof v);
  (void)ignored;
}

inline void poke(int fd) {
  uint64_t one = 1;
  ssize_t ignored = ::write(fd, &one, sizeof one);
  (void)ignored;
}

inline int epoll_on(int fd) {
  int e = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  epoll_ctl(e, EPOLL_CTL_ADD, fd, &ev);
  return e;
}

// This process and a child that echoes each token.
class BarePair {
 public:
  BarePair() : there_(eventfd(0, EFD_NONBLOCK)), back_(eventfd(0, EFD_NONBLOCK)) {
    child_ = fork();
    if (child_ == 0) {
      int e = epoll_on(there_);
      for (;;) {
        wait_readable(e, there_);
        poke(back_);
      }
    }
    epoll_ = epoll_on(back_);
  }
  ~BarePair() {
    ::kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  BarePair(const BarePair&) = delete;
  BarePair& operator=(const BarePair&) = delete;

  // Microseconds per round trip over a block of `rounds` back to back, this
  // process sleeping for the answer with `timeout`, if any, as its deadline.
  double block_us(int rounds, const timespec* timeout = nullptr) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) round_trip(timeout);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / rounds;
  }

  // The microseconds of `rounds` round trips, each `gap` after the last one
  // ended (both processes asleep meanwhile, as between a ping's requests).
  std::vector<double> paced_us(int rounds, std::chrono::microseconds gap) {
    std::vector<double> times;
    const timespec pause{0, long(std::chrono::nanoseconds(gap).count())};
    for (int i = 0; i < rounds; ++i) {
      nanosleep(&pause, nullptr);
      auto t0 = std::chrono::steady_clock::now();
      round_trip();
      times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    return times;
  }

 private:
  void round_trip(const timespec* timeout = nullptr) {
    poke(there_);
    wait_readable(epoll_, back_, timeout);
  }

  int there_, back_, epoll_ = -1;
  pid_t child_ = -1;
};

}  // namespace bench
