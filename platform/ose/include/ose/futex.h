// Waiting on a word of memory that several modules share (the arena):
// Linux futexes, so that a thread of one module sleeps until a thread of
// another changes the word and wakes it, without a descriptor between them.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

namespace ose {

// Wakes every thread that waits on `word`.
inline void futex_wake_all(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// Waits while *word holds `seen`, at most until `deadline`. A wake, a
// change of the word and a signal of Linux all end the wait early: the
// caller looks at the word again. False once the deadline has passed.
inline bool futex_wait(uint32_t* word, uint32_t seen, std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return false;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
  syscall(SYS_futex, word, FUTEX_WAIT, seen, &timeout, nullptr, 0);
  return true;
}

}  // namespace ose
