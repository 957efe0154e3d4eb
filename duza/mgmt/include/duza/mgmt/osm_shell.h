// The debug shell of the OSM process: the commands, named after the
// subscriber, that print its slices and entity tables and switch its trace.
// A program that links the library provides them.
#pragma once

#include <cstdint>

namespace duza {

// Installs the subscriber's commands; the last step of the start-up.
void osmshell_installCmds(uint32_t subscriber);

}  // namespace duza
