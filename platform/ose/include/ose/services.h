// In-process services of the OS: the BIOS entries and the OS shell's commands.
//
// Both are registries of code by name, called by handle. Nothing here ever
// calls an address taken from a signal: a signal names a command, and the
// registry runs the code registered under that name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace ose {

// A BIOS entry takes up to four words and returns one.
using BiosEntry = std::function<OSADDRESS(OSADDRESS, OSADDRESS, OSADDRESS, OSADDRESS)>;

// Installs (or replaces) the entry `name`; returns its handle (never 0).
uint32_t bios_install(const char* name, BiosEntry entry);

// The handle of an entry, 0 when there is none.
uint32_t bios_open(const char* name);

// Calls an entry by handle. An unknown handle returns 0 and reports
// OSE_EBAD_BIOS_HANDLE to the error handlers.
OSADDRESS bios_call(uint32_t handle, OSADDRESS a = 0, OSADDRESS b = 0, OSADDRESS c = 0, OSADDRESS d = 0);

inline constexpr OSERRCODE OSE_EBAD_BIOS_HANDLE = 0x74;

// A shell command: called with its words (argv[0] is the command's name).
using ShellFunction = std::function<int(int argc, char** argv)>;

struct ShellCommand {
  std::string name;
  std::string usage;
  std::string description;
  ShellFunction function;
  uint32_t options[3];
};

// Registers a command with the OS shell (a later registration of the same
// name replaces it); returns its handle (never 0).
uint32_t shell_add_cmd(const char* name, const char* usage, const char* description, ShellFunction function,
                       uint32_t option1, uint32_t option2, uint32_t option3);

// As shell_add_cmd, with the command's process type, its priority and an
// attribute record. No attribute is defined: a record other than null is
// refused with 0 and registers nothing.
uint32_t shell_add_cmd_attrs(const char* name, const char* usage, const char* description, ShellFunction function,
                             uint32_t type, uint32_t priority, const void* attrs);

// The handle of a command, 0 when there is none.
uint32_t shell_find_cmd(const char* name);

// The registered command of a handle; null for an unknown handle.
const ShellCommand* shell_cmd(uint32_t handle);

// Runs a command by handle with its words: the command's result, or -1 for an
// unknown handle.
int shell_run_cmd(uint32_t handle, int argc, char** argv);

// Every registered command's name, in registration order.
std::vector<std::string> shell_cmd_names();

}  // namespace ose
