// A fuzzer's inputs handed, one at a time, to a process of one kernel that
// runs for the whole fuzzing session on a thread of its own: what an input
// exercises needs a kernel (traces, heaps, process variables), and
// libFuzzer calls from its own thread.
//
//   LLVMFuzzerInitialize:  ose::fuzz::start_kernel(setup, take);
//   LLVMFuzzerTestOneInput: ose::fuzz::hand_over(data, size);
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "ose/kernel.h"
#include "ose/ose.h"

#if defined(APPLIANCE_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

namespace ose::fuzz {

namespace detail {

struct Handover {
  std::mutex lock;
  std::condition_variable changed;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool pending = false;
  void (*setup)() = nullptr;
  void (*take)(const uint8_t*, size_t) = nullptr;
};

inline Handover& handover() {
  static Handover the;
  return the;
}

// The kernel's process: `setup` once, then each input (parked on a worker
// thread while it waits for one).
inline void serve() {
  Handover& h = handover();
  if (h.setup) h.setup();
  for (;;) {
    ose::blocking([&h] {
      std::unique_lock<std::mutex> lock(h.lock);
      h.changed.wait(lock, [&h] { return h.pending; });
    });
    h.take(h.data, h.size);
    std::lock_guard<std::mutex> lock(h.lock);
    h.pending = false;
    h.changed.notify_all();
  }
}

// The kernel lives on its thread's own stack. While a process runs, the
// sanitizer knows the thread by the process's stack (the fiber switches are
// annotated), so a leak check made then (libFuzzer's, after an input that
// allocated more than it freed) would not scan the thread's stack and would
// report the kernel's tables as leaked: the stack is kept as a root.
inline void keep_stack_as_leak_root() {
#if defined(APPLIANCE_SANITIZE)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attributes, &base, &size) == 0) __lsan_register_root_region(base, size);
  pthread_attr_destroy(&attributes);
#endif
}

}  // namespace detail

// Starts the kernel whose process runs `setup` (when given) and then
// `take` for each input; its volumes lie under `root` when one is given.
inline void start_kernel(void (*setup)(), void (*take)(const uint8_t*, size_t), std::string root = {}) {
  detail::handover().setup = setup;
  detail::handover().take = take;
  // The kernel's thread runs to the end: a normal exit (the fuzzer's, at the
  // end of its time) ends the program before the statics it uses go. The
  // fuzzer's failures end it with _Exit and their own status.
  std::atexit([] { std::_Exit(0); });
  std::thread([root = std::move(root)] {
    detail::keep_stack_as_leak_root();
    ose::KernelConfig config;
    config.name = "fuzz";
    config.root = root;
    ose::run(config, "fuzz", detail::serve);
  }).detach();
}

// Hands one input to the kernel's process and waits until it is taken.
inline void hand_over(const uint8_t* data, size_t size) {
  detail::Handover& h = detail::handover();
  std::unique_lock<std::mutex> lock(h.lock);
  h.data = data;
  h.size = size;
  h.pending = true;
  h.changed.notify_all();
  h.changed.wait(lock, [&h] { return !h.pending; });
}

}  // namespace ose::fuzz
