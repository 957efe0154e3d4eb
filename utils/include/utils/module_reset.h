// The library's knowledge of its load module.
#pragma once

namespace utils {

// Forgets what the library learnt about its load module on first use (the
// BIOS entries, the debug ring, the platform identity and records, the key
// cache), as in a load module that has just started. A load module's Linux
// process runs one kernel, so it never needs this; a test that runs kernels
// one after the other in one Linux process calls it at the start of each.
void reset_module_state();

}  // namespace utils
