// A login's shell typed at as an operator would: what the fuzz target and
// the replay of its corpus share.
#pragma once

#include <string_view>

namespace cli::fuzzing {

// Types `keys` at the shell of a systemAdmin session on a terminal of a
// fresh load module, as a telnet server passes a paste on, and closes the
// terminal once the session shows nothing more; until then, code that runs
// on gets a Ctrl-C every 100 ms. Returns once the shell returned; traps when
// it has not within 30 s, a hang of the session being a fault as a crash is.
void type_at_a_shell(std::string_view keys);

}  // namespace cli::fuzzing
