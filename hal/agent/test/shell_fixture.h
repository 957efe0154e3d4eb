// Running the debug shell in a test: the command registered in the test's
// kernel (no shell daemon: the module's registry), each command line run in
// a shell process of its own whose standard output is a file, and scripted
// agents that answer its requests.
#pragma once

#include <functional>
#include <string>

#include "anvil_fixture.h"
#include "hal/agent/shell/hal_shell.h"

namespace hal::test {

class ShellTest : public AnvilTest {
 protected:
  // Runs `body` with the command registered by the body's process, which is
  // the selected agent until a test selects another.
  void runShell(const std::function<void()>& body, uint32_t platform = 5);
  // Runs `body` with the shell on the agent of NP 2 up on the NP model
  // (the agent selected; `np` its NP).
  void runShellOnAgent(const std::function<void()>& body);
  // What "hal <line>" prints.
  std::string hal(const std::string& line);
  // What `what` prints, run in a shell process.
  std::string printed(const std::function<void()>& what);

  hw::np4gs3::NpDevice* np = nullptr;
};

// The top menu as the shell prints it.
std::string topMenuText();

}  // namespace hal::test
