/*
 * Starts each test body with the library's module state reset, writes the key file under the
 * test's root directory, and waits at most a second for a process to end or a signal to come.
 */
#include "hal_fixture.h"

#include <filesystem>
#include <fstream>

#include "hal/api/halapi.h"

namespace hal::test {

void HalTest::run(const std::function<void()>& body) {
  LayerTest::run([&] {
    halapi_reset_module_state();
    body();
  });
}

void HalTest::keys(const std::string& text) {
  std::filesystem::create_directories(root.path() + "/ftl0");
  std::ofstream(root.path() + "/ftl0/cfgUtil", std::ios::binary) << text;
}

bool ended(ose::PROCESS pid) {
  constexpr ose::SIGSELECT kEnded = 0x7E20;
  ose::SIGNAL* watch = ose::alloc(4, kEnded);
  ose::attach(&watch, pid);
  ose::SIGNAL* got = ose::receive_w_tmo(1000, Sel{kEnded});
  // After a timeout the watch stays attached, so its signal can still reach this process later.
  if (!got) return false;
  ose::free_buf(&got);
  return true;
}

ose::SIGNAL* next(ose::SIGSELECT number, ose::PROCESS from) { return ose::receive_from(1000, Sel{number}, from); }

}  // namespace hal::test
