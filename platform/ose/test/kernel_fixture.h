// Running test bodies as processes of a standalone kernel.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace ose::test {

inline KernelConfig virtual_config() {
  KernelConfig config;
  config.name = "test";
  config.virtual_clock = true;
  config.calendar_start = 1700000000;
  config.arena_bytes = 512u << 20;
  return config;
}

// Runs `body` as the first process (priority 16) of a fresh kernel and
// returns the run's status.
inline int in_kernel(std::function<void()> body, KernelConfig config = virtual_config()) {
  return run(config, "test", std::move(body));
}

// Creates and starts a prioritized process.
inline PROCESS spawn(const char* name, OSPRIORITY priority, std::function<void()> body, PROCESS block = 0,
                     uint32_t type = OS_PRI_PROC) {
  PROCESS pid = create_process(type, name, std::move(body), 0, priority, 0, block, nullptr, 0, 0);
  start(pid);
  return pid;
}

// A selection list built from numbers; a negative count selects all but them.
class Sel {
 public:
  Sel(std::initializer_list<SIGSELECT> numbers, bool all_but = false) {
    list_.push_back(all_but ? SIGSELECT(-int32_t(numbers.size())) : SIGSELECT(numbers.size()));
    list_.insert(list_.end(), numbers);
  }
  operator const SIGSELECT*() const { return list_.data(); }

 private:
  std::vector<SIGSELECT> list_;
};

inline void send_new(SIGSELECT number, PROCESS to, OSBUFSIZE size = 16) {
  SIGNAL* sig = alloc(size, number);
  send(&sig, to);
}

// Receives one signal of `number` and frees it; returns its sender.
inline PROCESS take(SIGSELECT number) {
  SIGNAL* sig = receive(Sel{number});
  PROCESS from = sender(&sig);
  free_buf(&sig);
  return from;
}

inline SIGSELECT number_of(SIGNAL* sig) { return get32(sig, 0); }

}  // namespace ose::test
