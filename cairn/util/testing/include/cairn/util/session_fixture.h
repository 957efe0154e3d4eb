// A command-line session on a pseudo-terminal of the terminal server: the
// test is the terminal's master (it types and reads the screen), the session
// is a process of its own with a line editor on the terminal.
#pragma once

#include <functional>
#include <string>

#include "appmgr/terminal_server.h"
#include "cairn/platform/ppc/kos_io.h"
#include "cairn/util/rline.h"
#include "ose/files.h"
#include "ose/test_kernel.h"
#include "ose/test_terminal.h"

namespace cairn::test {

using namespace ose::test;

// The test's pseudo-terminal "/telnet/1".
class Terminal : public PseudoTerminal {
 public:
  Terminal() : PseudoTerminal(appmgr::start_terminal_server(), "/telnet/1") {}
};

// Runs `script` in a session process with its descriptors on `device` and
// a line editor with the prompt "> ".
inline ose::PROCESS start_session(const std::function<void(kos_io& io, rline& editor)>& script,
                                  unsigned long timeout = 0, bool annoy = false,
                                  const std::string& device = "/telnet/1") {
  return spawn("session", 16, [script, timeout, annoy, device] {
    ose::open(device.c_str(), ose::EFS_O_RDONLY);
    ose::open(device.c_str(), ose::EFS_O_WRONLY);
    ose::open(device.c_str(), ose::EFS_O_WRONLY);
    kos_io io;
    io.init();
    refp<rline> editor = rline::create(io, timeout, annoy);
    editor->setPrompt("> ");
    script(io, *editor);
    // What it wrote goes out, as when a session waits for its next command.
    io.flush();
    for (;;) ose::delay(1000000);  // the test looks at what is left
  });
}

}  // namespace cairn::test
