// libFuzzer over what an operator types at the CLI: each input is the keys
// of a telnet session (lines, escape sequences of the arrow and editing
// keys, Ctrl-C), read by the session's line editor and run by its shell,
// Tcl's parser and the command interpreter. No input may crash the
// session's module or hang it. Build with the fuzz preset and run by hand,
// seeded with seeds/:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 5
//   build/fuzz/cli/cli_fuzz -max_total_time=600 -timeout=60 corpus cli/fuzz/seeds
//
// An input that failed goes into seeds/ once mended: the CliFuzz test of
// the debug build replays every seed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keys_at_a_shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cli::fuzzing::type_at_a_shell({reinterpret_cast<const char*>(data), size});
  return 0;
}
