// The BIOS entries and the OS shell's commands: code registered by name and
// called by handle.

#include "kernel_impl.h"

namespace ose {

using detail::kernel;

// A handle is the table index plus one, which leaves 0 to mean "not found". Installing a known
// name again swaps the code in its slot, so handles already given out reach the new entry.
uint32_t bios_install(const char* name, BiosEntry entry) {
  auto& bios = kernel("bios_install").services().bios;
  for (size_t i = 0; i < bios.size(); ++i)
    if (bios[i].first == name) {
      bios[i].second = std::move(entry);
      return uint32_t(i + 1);
    }
  bios.emplace_back(name, std::move(entry));
  return uint32_t(bios.size());
}

uint32_t bios_open(const char* name) {
  auto& bios = kernel("bios_open").services().bios;
  for (size_t i = 0; i < bios.size(); ++i)
    if (bios[i].first == name) return uint32_t(i + 1);
  return 0;
}

OSADDRESS bios_call(uint32_t handle, OSADDRESS a, OSADDRESS b, OSADDRESS c, OSADDRESS d) {
  auto& k = kernel("bios_call");
  auto& bios = k.services().bios;
  // Zero must be caught first, since handle - 1 would wrap. With three entries, 1 to 3 pass.
  if (handle == 0 || handle > bios.size()) {
    k.report_error(true, OSE_EBAD_BIOS_HANDLE, handle);
    return 0;
  }
  // The copy keeps the running code alive even if the call replaces its own entry or makes the
  // table grow.
  BiosEntry entry = bios[handle - 1].second;  // a call may install entries
  return entry(a, b, c, d);
}

uint32_t shell_add_cmd(const char* name, const char* usage, const char* description, ShellFunction function,
                       uint32_t option1, uint32_t option2, uint32_t option3) {
  auto& commands = kernel("shell_add_cmd").services().commands;
  // Null usage and description become empty strings; name has no such fallback and must not be
  // null.
  ShellCommand cmd{
      name, usage ? usage : "", description ? description : "", std::move(function), {option1, option2, option3}};
  for (size_t i = 0; i < commands.size(); ++i)
    if (commands[i].name == name) {
      // The whole record is replaced, usage and options included, while the handle stays the same.
      commands[i] = std::move(cmd);
      return uint32_t(i + 1);
    }
  commands.push_back(std::move(cmd));
  return uint32_t(commands.size());
}

uint32_t shell_add_cmd_attrs(const char* name, const char* usage, const char* description, ShellFunction function,
                             uint32_t type, uint32_t priority, const void* attrs) {
  // Attributes are not supported: nothing is registered, and 0 is a handle no command has.
  if (attrs) return 0;
  return shell_add_cmd(name, usage, description, std::move(function), type, priority, 0);
}

uint32_t shell_find_cmd(const char* name) {
  auto& commands = kernel("shell_find_cmd").services().commands;
  for (size_t i = 0; i < commands.size(); ++i)
    if (commands[i].name == name) return uint32_t(i + 1);
  return 0;
}

const ShellCommand* shell_cmd(uint32_t handle) {
  auto& commands = kernel("shell_cmd").services().commands;
  // The pointer leads into the table itself, so a later shell_add_cmd may move or overwrite what
  // it shows.
  return handle && handle <= commands.size() ? &commands[handle - 1] : nullptr;
}

int shell_run_cmd(uint32_t handle, int argc, char** argv) {
  const ShellCommand* cmd = shell_cmd(handle);
  // A command may return -1 too, so the result alone does not prove a bad handle.
  if (!cmd) return -1;
  ShellFunction function = cmd->function;  // a command may register others
  return function(argc, argv);
}

std::vector<std::string> shell_cmd_names() {
  std::vector<std::string> names;
  // Names come in handle order: names[0] belongs to handle 1.
  for (auto& c : kernel("shell_cmd_names").services().commands) names.push_back(c.name);
  return names;
}

}  // namespace ose
