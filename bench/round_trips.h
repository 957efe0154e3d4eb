// What the processes of the box benchmarks' modules share: finding a
// process by name, timing round trips, and writing the figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace bench {

inline constexpr int kRounds = 2000;
inline constexpr int kRepetitions = 9;

// The process named `name`, waiting until it exists (the hunt signal
// `found`, 4 bytes).
inline ose::PROCESS find(const char* name, ose::SIGSELECT found) {
  ose::SIGNAL* hunt = ose::alloc(4, found);
  ose::hunt(name, 0, nullptr, &hunt);
  const ose::SIGSELECT selection[] = {1, found};
  hunt = ose::receive(selection);
  const ose::PROCESS pid = ose::sender(&hunt);
  ose::free_buf(&hunt);
  return pid;
}

// Sends every signal back to its sender.
[[noreturn]] inline void echo() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::send(&sig, ose::sender(&sig));
  }
}

// Frees whatever comes: a process whose figures are written stays to answer
// nothing while the box is stopped.
[[noreturn]] inline void idle() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

// The broker's road without its work: a signal from anyone but `echo` goes
// to `echo` with its sender in its second word; what `echo` sends back goes
// to that sender as a new signal of the size the third word asks for (a
// broker's answer carries the row, a request only its keys).
[[noreturn]] inline void relay(ose::PROCESS echo) {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (ose::sender(&sig) != echo) {
      ose::put32(sig, 4, ose::sender(&sig));
      ose::send(&sig, echo);
      continue;
    }
    const ose::PROCESS to = ose::get32(sig, 4);
    ose::SIGNAL* answer = ose::alloc(ose::get32(sig, 8), ose::get32(sig, 0));
    std::memcpy(reinterpret_cast<uint8_t*>(answer) + 4, reinterpret_cast<uint8_t*>(sig) + 4, 8);
    ose::free_buf(&sig);
    ose::send(&answer, to);
  }
}

// Microseconds per round trip of `once`, over one repetition.
template <class F>
double round_trip_us(F once) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) once();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kRounds;
}

inline double median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// The medians of two round trips over kRepetitions repetitions that
// alternate, so that both see the same machine (a first one warms up).
template <class F, class G>
std::pair<double, double> interleaved_medians(F first, G second) {
  std::vector<double> a, b;
  for (int r = 0; r <= kRepetitions; ++r) {
    const double x = round_trip_us(first), y = round_trip_us(second);
    if (r == 0) continue;
    a.push_back(x);
    b.push_back(y);
  }
  return {median(a), median(b)};
}

// Writes `text` to the volume file `path`, replacing it.
inline void write_figures(const char* path, const std::string& text) {
  const int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

}  // namespace bench
