// The load-module frame: what the OS loader did for a load module before its
// main process ran, on Linux.
//
// A load module is one program. Its configuration text (KEY=VALUE lines) is
// linked into it. The frame reads that text, joins the box the appliance
// started it in (or runs alone when no appliance did), builds the module's
// signal pool from OSE_LM_SIGNAL_SIZES and OSE_LM_POOL_SIZE, turns every line
// into a variable of the module's block, and runs the main process under
// OSE_LM_MAIN_NAME with OSE_LM_MAIN_STACK_SIZE and OSE_LM_MAIN_PRIORITY. The
// main process gets the words of the variable "ARGV" as argc and argv, and
// descriptors 0 (/null), 1 and 2 (/log, the box's log). The module ends when
// its main process ends.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace loader {

using MainEntry = void (*)(int argc, char** argv);

// Runs the load module; returns the program's exit status.
int run_module(const char* config_text, MainEntry entry);

// The main of a load module whose runtime is not there yet: it waits for the
// request to end (0x1811) and ends the module.
void idle_main(int argc, char** argv);

// The lines of a configuration text, by key; none with the line of the first
// malformed one in *error.
std::optional<std::map<std::string, std::string>> parse_config(const std::string& text, std::string* error);

}  // namespace loader
