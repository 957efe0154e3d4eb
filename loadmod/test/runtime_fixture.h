// Running the runtime in a test: a fresh kernel on the virtual clock, a card
// (its "main" and, when asked for, its platform process), the module's
// configuration text as variables of the test's block, and a process that
// stands in for the event manager.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "dispatch_loop.h"
#include "ose/test_kernel.h"

namespace loadmod::test {

using namespace ose::test;

// The slot the test kernel takes as the application manager's: a phantom
// placed there (ose::set_phantom_slot) stands for one of its processes.
inline constexpr uint32_t kManagerSlot = 3;

// Runs `body` as the first process of a fresh kernel (`config`, by default
// on the virtual clock) of the system "sys", after the runtime and the
// utility library have forgotten their module. The volumes lie under
// config.root or, when it names none, under a fresh directory; `body` is
// given the root. Returns the run's status.
int in_fresh_kernel(const std::function<void(const std::string& root)>& body,
                    ose::KernelConfig config = virtual_config());

// As in_fresh_kernel, and the test fails when `body`'s process ends before
// `body` returned (a fatal action killed it, say): the run ends as quietly
// as one that returned, and the test would pass on whatever it checked
// before.
int in_fresh_kernel_to_the_end(const std::function<void(const std::string& root)>& body,
                               ose::KernelConfig config = virtual_config());

// Runs `body` as the first process of a fresh kernel (in_fresh_kernel_to_the_end) on
// card 0 of the system "sys". With `platproc`, the card has its platform
// process (platform type `platform`), so the platform information exists.
// `modules`: the box's modules by slot (ose::module_name); the kernel's own
// is slot 0.
int in_module(const std::function<void()>& body, bool platproc = false, uint32_t platform = 5,
              const std::map<uint32_t, std::string>& modules = {});

// Makes `pid` the module's event manager, the filter tables and the default
// filters counted as ready: every event raised goes straight to it.
void open_events_to(ose::PROCESS pid);

// The caller is the event manager: what the module raises comes to itself.
inline void be_the_event_manager() { open_events_to(ose::current_process()); }

// From now on the signal allocator (utils::kalloc) refuses `pid` every
// buffer of `size` bytes, as an exhausted pool does, through the kernel's
// pool service entry "kos_pool_info"; every other buffer is given.
// refuse_kalloc(0, 0) refuses none again.
void refuse_kalloc(ose::PROCESS pid, uint32_t size);

// Sets every KEY=VALUE line of `text` as a variable of the caller's block.
void set_config(const std::string& text);

// The event signals the sink process received, by id, in arrival order.
struct SeenEvent {
  uint32_t id;
  ose::PROCESS sender;
  ose::PROCESS raiser;     // the word at 0x30
  std::string first_text;  // the text at 0x50
  uint64_t mask;
};

// A process that takes event signals and hands each to the test on request:
// opens the direct path of the event state towards it (the flags set, the
// sink known).
class EventSink {
 public:
  EventSink();
  // The next event the sink received (waiting at most a second), or id 0.
  SeenEvent next();
  ose::PROCESS pid() const { return pid_; }

 private:
  ose::PROCESS pid_;
};

// A load module in the test's kernel: its block with the configuration
// text, and its main; the test's processes play the application manager.
struct TestModule {
  ose::PROCESS block = 0;
  ose::PROCESS main = 0;
  ose::PROCESS control = 0;

  // Its main is "DEDIDO:" and the text's OSE_LM_IDENTITY.
  explicit TestModule(const std::string& text);
  static std::string main_name(const std::string& text);

  // 0x1800 to main; the control process runs under `name` once it replies
  // and has started (without a platform process and a logger: 2 seconds).
  void load(const char* name = "vazi");
};

// The text at offset `off` of a signal.
std::string text_at(ose::SIGNAL* sig, size_t off, size_t n = 64);

}  // namespace loadmod::test
