// The HAL menus' box tests' line runner: once the card's shell daemon runs
// the agents' "hal" command, it runs the test's lines through the daemon,
// as a session's shell would, one a step: the line of step n (the file
// "/ftl0/step.<n>" the test leaves), its status appended to
// "/ftl0/hal_lines.log" as "<n> <status>". What a line prints goes to the
// box log, as the daemon runs it in the agents' module.

#include <string>

#include "box_calls.h"
#include "client_log.h"
#include "loadmod/lmdef.h"

namespace anvil_box {
namespace {

constexpr const char* kLog = "/ftl0/hal_lines.log";

void halLinesClient_main(int, char**) {
  // The agents register the command as they start.
  for (int tries = 0; tries < 600 && cairn::box_test::run_shell_command("hal agent show") != 0; ++tries)
    ose::delay(100);
  appendLine(kLog, "0 ready");
  for (int step = 1;; ++step) {
    const std::string line = awaitStep(step);
    appendLine(kLog, std::to_string(step) + " " + std::to_string(cairn::box_test::run_shell_command(line.c_str())));
  }
}

}  // namespace

VAZI_POCDEF(halLinesClient_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "halLinesClient", "1.0", 0, halLinesClient_main,
            32768, 20, 0, 262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace anvil_box
