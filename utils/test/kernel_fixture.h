// Running test bodies as processes of a standalone kernel on the virtual
// clock, for the library's module tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace utils::test {

inline ose::KernelConfig virtual_config() {
  ose::KernelConfig config;
  config.name = "test";
  config.virtual_clock = true;
  config.calendar_start = 1700000000;
  config.arena_bytes = 256u << 20;
  return config;
}

// Runs `body` as the first process (priority 16) of a fresh kernel and
// returns the run's status.
inline int in_kernel(std::function<void()> body, ose::KernelConfig config = virtual_config()) {
  return ose::run(config, "test", std::move(body));
}

// Creates and starts a prioritized process.
inline ose::PROCESS spawn(const char* name, ose::OSPRIORITY priority, std::function<void()> body,
                          ose::PROCESS block = 0) {
  ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, name, std::move(body), 0, priority, 0, block,
                                         nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

// A selection list built from numbers; a negative count selects all but them.
class Sel {
 public:
  Sel(std::initializer_list<ose::SIGSELECT> numbers, bool all_but = false) {
    list_.push_back(all_but ? ose::SIGSELECT(-int32_t(numbers.size())) : ose::SIGSELECT(numbers.size()));
    list_.insert(list_.end(), numbers);
  }
  operator const ose::SIGSELECT*() const { return list_.data(); }

 private:
  std::vector<ose::SIGSELECT> list_;
};

inline void send_new(ose::SIGSELECT number, ose::PROCESS to, ose::OSBUFSIZE size = 16) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  ose::send(&sig, to);
}

// Receives one signal of `number` and frees it; returns its sender.
inline ose::PROCESS take(ose::SIGSELECT number) {
  ose::SIGNAL* sig = ose::receive(Sel{number});
  ose::PROCESS from = ose::sender(&sig);
  ose::free_buf(&sig);
  return from;
}

inline ose::SIGSELECT number_of(ose::SIGNAL* sig) { return ose::get32(sig, 0); }

}  // namespace utils::test
