// The agents' debug shell in the running default box: an operator's "hal"
// lines run through the card's shell daemon print their menus and the
// agent's answers into the box log, a picocode event the model's NP
// records after "hal dbg event" appears in the agent's trace, and the NP's
// trees, ropes and leaf pool are shown.
#include <gtest/gtest.h>

#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/tshark.h"
#include "rows_client_steps.h"
#include "test_modules.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

TEST(HalShellBox, AnOperatorsHalLinesReachTheAgent) {
  const uint16_t telnet = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(telnet) + hal::test::probe_module() +
             hal::test::card0_module("hal_shell_client", "32M", HAL_SHELL_CLIENT_PROGRAM));
  const auto log = [&] { return box.volume_file(0, "shell.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("hal plat type show: ") != std::string::npos; }, 120))
      << log() << box.stderr_text();
  const std::string lines = log();
  for (const char* line : {"hal: 0", "hal agent select 2: 0", "hal dbg rdmem 100 16 D0: 0",
                           "hal dbg event 1 ffffffff: 0", "hal plat type show: 0"})
    EXPECT_NE(lines.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << lines;

  // What each line printed, in the box log (the module's lines, each as it
  // comes: the daemon runs a line in a process of its own, and the next may
  // print first).
  for (const char* text : {"agent\t\tAgent commands", "wrap\t\tWrap test commands", "hunting for anvil:255.2 ...",
                           "agent selected to be: 0x", "00000100: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                           "event trace config succeeded", "Platform: Not Set", "Autorun is enabled"}) {
    const std::string line = std::string("anvil card 0: ") + text;
    EXPECT_NE(box.box_log_until(0, line).find(line), std::string::npos) << line << "\n" << box.box_log();
  }

  // The selected agent polls its NP's trace every second once its NP is
  // up, and traces the client's event.
  EXPECT_TRUE(eventually([&] { return log().find("event taken\n") != std::string::npos; }, 150)) << log();
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  EXPECT_TRUE(eventually(
      [&] { return ring().find("NpTraceEvent: event: NP_TRACE_EVENT_TTE_EGRESS_ENTER, NP: ") != std::string::npos; },
      10))
      << log() << ring();

  // The NP up: its rope queue of table 6 (the client's) shown; then its
  // learn tree walked, its leaf pool's last four leaves (never written:
  // each in use, linking nowhere) checked.
  const auto shown = [&](const char* text) {
    const std::string line = std::string("anvil card 0: ") + text;
    EXPECT_NE(box.box_log_until(0, line).find(line), std::string::npos) << line << "\n" << box.box_log();
  };
  shown("RQT for table 6: PLA: 00000100 CLA: 00000200 Num Entries: 00000003 (3) Unused (Guardword) CAFEBABE");
  shown("Rope user 3 not active for table 6 (RUT: 0x0000)");
  hal::test::RowsClientSteps steps(box, "shell.log");
  EXPECT_EQ(steps.answer("go"), "1 ran") << log();
  for (const char* line : {"hal dbg rope 6: 0", "hal dbg walk l2lrn: 0", "hal dbg mtv 4: 0"})
    EXPECT_NE(log().find(std::string(line) + "\n"), std::string::npos) << line << "\n" << log();
  for (const char* text : {"Walk found ", "leaf 024FFFFC is not referenced (orphaned? should be in rope?)",
                           "found 4 in use, 0 freed leafs (freelist says 0)"})
    shown(text);
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
