// The load-module frame: what the OS loader did for a load module before its
// main process ran, on Linux.
//
// A load module is one program. Its configuration text (KEY=VALUE lines) is
// linked into it. The frame reads that text, joins the box the appliance
// started it in (or runs alone when no appliance did), builds the module's
// signal pool from OSE_LM_SIGNAL_SIZES and OSE_LM_POOL_SIZE, turns every line
// into a variable of the module's block, and runs the main process under
// OSE_LM_MAIN_NAME with OSE_LM_MAIN_STACK_SIZE and OSE_LM_MAIN_PRIORITY. The
// main process gets its identity and the words of the variable "ARGV" as argc
// and argv (a text without ARGV then gets the identity as its ARGV), and
// descriptors 0 (/null), 1 and 2 (/log, the box's log). The module ends when
// its main process ends.
//
// A module built on the load-module runtime runs the runtime's main
// (loadmod::main) and, before it, the runtime's start-up hook
// (loadmod::init_system_kos_heap), in the main process once the variables are
// set.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace loader {

using MainEntry = void (*)(int argc, char** argv);
using StartHook = void (*)();

// Runs the load module; returns the program's exit status.
int run_module(const char* config_text, MainEntry entry, StartHook before_main = nullptr);

// The lines of a configuration text, by key; none with the line of the first
// malformed one in *error.
std::optional<std::map<std::string, std::string>> parse_config(const std::string& text, std::string* error);

}  // namespace loader
