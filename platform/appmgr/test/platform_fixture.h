// Running the platform's processes on a standalone kernel for their tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace appmgr::test {

inline constexpr size_t kArenaBytes = 256u << 20;

inline ose::KernelConfig virtual_config() {
  ose::KernelConfig config;
  config.name = "test";
  config.virtual_clock = true;
  config.calendar_start = 1700000000;
  config.arena_bytes = kArenaBytes;
  return config;
}

inline int in_kernel(std::function<void()> body, ose::KernelConfig config = virtual_config()) {
  return ose::run(config, "test", std::move(body));
}

// Sends a new signal of `size` bytes, filled by `fill`, and returns the
// answer numbered `reply` from `to`, or null after a second.
inline ose::SIGNAL* ask(ose::PROCESS to, ose::SIGSELECT number, ose::OSBUFSIZE size, ose::SIGSELECT reply,
                        const std::function<void(ose::SIGNAL*)>& fill = {}) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  if (size > 4) std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  if (fill) fill(sig);
  ose::send(&sig, to);
  const ose::SIGSELECT selection[] = {1, reply};
  return ose::receive_from(1000, selection, to);
}

// A fresh directory for a box root, removed with the fixture.
class RootDir {
 public:
  RootDir();
  ~RootDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace appmgr::test
