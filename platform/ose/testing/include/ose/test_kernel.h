// Test support: running test bodies as processes of a standalone kernel on
// the virtual clock, and the small helpers every module test uses.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace ose {
// The next `after` allocations from the pool succeed, the `count` after
// them fail as exhaustion (the kernel's, beside pool_inject_exhaustion).
void pool_inject_exhaustion_after(PROCESS pool, uint32_t after, uint32_t count);
}  // namespace ose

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
// returns the run's status. A body cut short by a fatal assertion or an
// exception fails the test: what it would have checked after is never seen.
inline int in_kernel(std::function<void()> body, const KernelConfig& config = virtual_config()) {
  const int status = run(config, "test", std::move(body));
  if (status == kFirstFaulted)
    ADD_FAILURE() << "the test's process ended in a fatal assertion or an exception (the kernel's line above)";
  return status;
}

// Creates and starts a prioritized process.
inline PROCESS spawn(const char* name, OSPRIORITY priority, std::function<void()> body, PROCESS block = 0,
                     uint32_t type = OS_PRI_PROC) {
  PROCESS pid = create_process(type, name, std::move(body), 0, priority, 0, block, nullptr, 0, 0);
  start(pid);
  return pid;
}

// A card of the test box: the block `name` on card `slot`, with "SystemName"
// "<system>_<slot>" and the card's idle "main" (the name-service clients take
// their suffix from them). Returns the block.
inline PROCESS start_card_block(const char* name, uint32_t slot, const std::string& system) {
  PROCESS block = create_block(name, 0, false, 0, false);
  set_block_card(block, slot);
  set_env(block, "SystemName", (system + "_" + std::to_string(slot)).c_str());
  spawn(
      "main", 16, [] { receive(kAnySignal); }, block);
  return block;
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

// Sends a new signal of `size` bytes (zeroed, then filled by `fill`) to `to`
// and returns its answer numbered `reply` from `to`, or null after a second.
inline SIGNAL* ask(PROCESS to, SIGSELECT number, OSBUFSIZE size, SIGSELECT reply,
                   const std::function<void(SIGNAL*)>& fill = {}) {
  SIGNAL* sig = alloc(size, number);
  if (size > 4) std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  if (fill) fill(sig);
  send(&sig, to);
  const SIGSELECT selection[] = {1, reply};
  return receive_from(1000, selection, to);
}

// Runs `body` in a new process of `priority` and waits until that process
// ended: true when the body returned, false when the process ended inside it
// (a broken precondition is a fatal assertion).
inline bool returns(const std::function<void()>& body, OSPRIORITY priority = 16) {
  constexpr SIGSELECT kEnded = 0x7E01;
  bool returned = false;
  PROCESS pid = spawn("body", priority, [&] {
    body();
    returned = true;
  });
  SIGNAL* watch = alloc(4, kEnded);
  attach(&watch, pid);
  take(kEnded);
  return returned;
}

// Copies `n` bytes from `from` to `to` where the sanitizer does not look:
// for a test that reads a freed buffer, or damages one past its size (its
// end mark), on purpose; sanitizer builds keep both poisoned.
__attribute__((no_sanitize_address)) inline void copy_unwatched(void* to, const void* from, size_t n) {
  auto* out = static_cast<volatile uint8_t*>(to);
  const auto* in = static_cast<const volatile uint8_t*>(from);
  for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

// A fresh directory (a box root, a volume), removed with the object.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/ose-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ose::test
