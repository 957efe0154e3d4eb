// Running bedrock's processes in a test (or a benchmark): a fresh kernel
// with a card of the test box (its "main", name server, memory services,
// platform process and debug ring), and a load module of the test's process
// descriptions whose control process starts them as the application manager
// asks. The test's own processes play the rest of the system.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/memory_service.h"
#include "appmgr/name_server.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace evtMgr::test {

using namespace ose::test;

// 2025-12-27 01:32:00 UTC: the calendar when a test starts.
inline constexpr uint32_t kCalendar = 1766799120;

// One process description of the test module: LMPOC_<entry>, the address
// its descriptor is registered at, the process name, version and heap.
struct Description {
  std::string entry;
  uint32_t address;
  std::string process;
  std::string version;
  uint32_t heap;
};

// The rig; ModuleTest below is the tests' fixture on it.
class BedrockRig {
 public:
  // Runs `body` as the first process of the kernel, on the virtual clock
  // unless told otherwise; the platform process reports platform type
  // `platform`. The kernel's status.
  int run(const std::function<void()>& body, uint32_t platform = 5, bool virtual_clock = true);

  // Loads the module of the descriptions (identity "bedrock"): its control
  // process runs once this returns.
  void load(const std::vector<Description>& descriptions);

  // Asks the control process to start a process of a description for
  // (subscriber, realm), started again whenever it dies unless `once`, with
  // the start request's `options`: its id, 0 when refused.
  ose::PROCESS start(const char* process, uint8_t subscriber = 255, uint8_t realm = 0, uint32_t options = 0,
                     bool once = false);

  // Writes the card's configuration file "/ftl0/cfgUtil" (before run).
  void configure(const std::string& text);

  // The text the card's debug ring holds.
  std::string ring() const;

  // Runs the OS shell command of `words` (the first its name) as a shell of
  // the module runs it: in a new process of the block of the module's
  // process `beside` (whose heap it allocates from), its standard output and
  // error going to one file. What it printed, and its result into *result.
  std::string run_command(const std::vector<std::string>& words, ose::PROCESS beside, int* result = nullptr);

  TempDir root;
  // The box's modules by slot (ose::module_name): the kernel is bedrock's,
  // on slot 0, unless a test places others.
  std::map<uint32_t, std::string> modules = {{0, "bedrock"}};
  appmgr::NameRegistry registry{"sys"};
  appmgr::RegionTable regions;
  std::unique_ptr<loadmod::test::TestModule> module;
  uint32_t ring_ = 0;
};

class ModuleTest : public ::testing::Test, public BedrockRig {
 protected:
  void run(const std::function<void()>& body, uint32_t platform = 5) { EXPECT_EQ(BedrockRig::run(body, platform), 0); }
};

// Waits on the real clock, in steps of 10 ms, up to `seconds` for `done`;
// the virtual clock stands still meanwhile. Whether it came.
bool real_wait(const std::function<bool()>& done, double seconds = 10);

}  // namespace evtMgr::test
