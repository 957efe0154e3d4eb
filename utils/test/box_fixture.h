// A box for the library's module tests: a fresh box root, the board layer's
// BIOS entries with a debug ring, and cards with their "main" and "platProc".
#pragma once

#include <functional>
#include <string>

#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "ose/test_kernel.h"

namespace utils::test {

using namespace ose::test;

// The profile of the test box: cards 0 (management), 2, 3 and 5 (function).
const appmgr::Profile& test_profile();

struct TestCard {
  uint32_t slot;
  ose::PROCESS block;     // every process of the card's modules runs here
  ose::PROCESS platproc;  // 0 when not started
};

class BoxTest : public ::testing::Test {
 protected:
  BoxTest();
  ~BoxTest() override;

  // Runs `body` as the first process of a fresh kernel on the root, after the
  // library has forgotten its module and the board's BIOS entries, with a
  // debug ring, are installed. The body runs on card 0, which has its "main"
  // (but no platform process unless the body starts one).
  void run(const std::function<void()>& body);

  // Starts card `slot` of `profile` (in run only): a block on the slot, its
  // "main" with "SystemName" "<system>_<slot>", and its platform process.
  TestCard start_card(uint32_t slot, bool with_platproc = true, appmgr::PlatProcHooks hooks = {});
  TestCard start_card(const appmgr::Profile& profile, uint32_t slot, bool with_platproc = true,
                      appmgr::PlatProcHooks hooks = {});

  // Runs `body` in a process of the card's block and waits for it to end.
  void run_on(const TestCard& card, const std::function<void()>& body);

  // The debug ring's text.
  std::string ring_text() const;

  std::string root_;
  ose::KernelConfig config_;
  bool board_bios_ = true;  // run installs the board's BIOS entries
  uint32_t ring_ = 0;
  TestCard card0_{};
};

// Starts a process of the caller's priority in the caller's block.
ose::PROCESS spawn_here(const char* name, std::function<void()> body);

}  // namespace utils::test
