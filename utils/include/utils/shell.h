// Debug commands of the OS shell, run in a proxy process of their module:
// a module registers a command with the card's shell daemon "ose_shelld",
// and each time a shell runs it the module's proxy makes a process that
// calls it.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace utils {

using ShellCommandFunction = int (*)(int argc, char** argv);

// The card's shell daemon, found by a hunt that waits up to 5 s; 0 when it
// does not appear.
ose::PROCESS find_shell_daemon();

// Registers the command `name` with its usage and help texts: `function`
// goes into this module's OS shell registry (ose/services.h), and the
// daemon learns the command with the handle and the proxy that runs it, one
// per calling process (bind "pid") or calling block ("bid"), named
// "ose_cmd_proxy:%08x" after it and made when missing. A command prints
// where the process that registered it does: the proxy made gets that
// process's standard descriptors, and each command process the proxy's (a
// registrant made without descriptors, by a create that cloned none of its
// maker's, prints nowhere).
// Option words 0 give 242 and 255 for the first two. Results:
//   1  : the registration was sent
//   0  : there is no shell daemon, or the OS heap had no room for the proxy's
//        stack (an error the caller's handler must live with; the command
//        stays in the module's registry)
//   -1 : a text or the function is missing, or the bind mode is another
int shell_add_cmd_bindProxy(const char* name, const char* usage, const char* help, ShellCommandFunction function,
                            const char* bind, uint32_t option1, uint32_t option2, uint32_t option3);

// Whether the caller's card has its shell daemon, through which operators
// run a module's commands (a card without one, as under test, keeps them in
// the module), asked without waiting.
bool shell_daemon_present();

// As shell_add_cmd_bindProxy, after setting the caller's process variable
// SHELLS_CALLER_ATTACH_PID to the caller: its proxy then ends when the caller
// dies.
int shell_add_cmd_bindProxyWithAttach(const char* name, const char* usage, const char* help,
                                      ShellCommandFunction function, const char* bind, uint32_t option1,
                                      uint32_t option2, uint32_t option3);

}  // namespace utils
