// The "hal" command: its registration, the walk of its menus and the agent
// menu.

#include "hal/agent/shell/hal_shell.h"

#include <cstdlib>
#include <cstring>

#include "hw/np4gs3/gp.h"
#include "loadmod/runtime.h"
#include "ose/services.h"
#include "shell_menus.h"
#include "utils/fmt.h"
#include "utils/platinfo.h"
#include "utils/shell.h"

namespace hal {

ose::PROCESS hal_pid = 0;

namespace {

bool g_registered = false;
const loadmod::ModuleStateForgetter forget_shell([] {
  hal_pid = 0;
  g_registered = false;
});

constexpr const char* kCommand = "hal";
constexpr uint32_t kHighestNp = 16;

// The NP whose agent owns the shared services of the platform.
uint32_t shared_services_np() {
  switch (utils::platGetPlatType(utils::platGetInfoWait())) {
    case 3: return 0;   // the simulator
    case 10: return 3;  // Dulvex
    default: return 2;
  }
}

int agentSelectCmd(const menu_entry_s*, int count, char** words) {
  const uint32_t chosen = count > 0 ? uint32_t(std::strtoul(words[0], nullptr, 16)) : shared_services_np();
  if (chosen <= kHighestNp) {
    char name[32];
    utils::snprintf(name, sizeof name, "anvil:255.%u", chosen);
    utils::fdprintf(1, "hunting for %s ...\n", name);
    hal_pid = 0;
    ose::hunt(name, 0, &hal_pid, nullptr);
    if (hal_pid == 0) {
      utils::fdprintf(1, "unable to select %s\n", name);
      return 0;
    }
  } else {
    hal_pid = ose::PROCESS(chosen);
  }
  utils::fdprintf(1, "agent selected to be: 0x%08X\n", unsigned(hal_pid));
  return 0;
}

int agentShowCmd(const menu_entry_s*, int, char**) {
  utils::fdprintf(1, "current agent is: 0x%08X\n", unsigned(hal_pid));
  utils::fdprintf(1, "%s", hw::np4gs3::gp_dump().c_str());
  return 0;
}

// The menus of the words whose tables are not built have none: the word
// does nothing, as dmucfg.
const menu_entry_s subsystemMenu[] = {
    {"agent", agentMenu, "Agent commands", nullptr},
    {"dbg", halDbgMenu, "Debug commands", nullptr},
    {"diag", diagMenu, "Diagnostics commands", nullptr},
    {"dmucfg", nullptr, "DMU configuration command", nullptr},
    {"eth", halEthMenu, "Ethernet If commands", nullptr},
    {"l2am", svcmodL2amMenu, "L2 Addr Mgr commands", nullptr},
    {"lag", svcmodLagMenu, "LAG commands", nullptr},
    {"mid", svcmodMidMenu, "Multicast ID commands", nullptr},
    {"plat", platMenu, "Platform config commands", nullptr},
    {"policy", svcmodPolicyMenu, "Policy commands", nullptr},
    {"tm", svcmodTmMenu, "Traffic Mgmt commands", nullptr},
    {"vipr", svcmodViprMenu, "VIPR SVCMOD commands", nullptr},
    {"vlan", svcmodVlanMenu, "VLAN SVCMOD commands", nullptr},
    {"corral", corralMenu, "CORRAL commands", nullptr},
    {"wrap", wrapMenu, "Wrap test commands", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const menu_entry_s agentMenu[] = {
    {"select", nullptr, "Select an Agent to communicate with", agentSelectCmd},
    {"show", nullptr, "Show the currently selected Agent pid", agentShowCmd},
    {nullptr, nullptr, nullptr, nullptr},
};

int hal_shell_init() {
  hal_pid = ose::current_process();
  if (g_registered) return 1;
  g_registered = true;
  init_plat_config();
  return hal_shell_init_subsystems();
}

int hal_shell_init_subsystems() {
  constexpr const char* kHelp = "Hal subsystem commands.";
  if (!utils::shell_daemon_present())
    return int(ose::shell_add_cmd(kCommand, kCommand, kHelp, cmd_hal_subsystem_commands, 0, 0, 0) != 0);
  return utils::shell_add_cmd_bindProxy(kCommand, kCommand, kHelp, cmd_hal_subsystem_commands, "bid", 0, 0, 0);
}

int cmd_hal_subsystem_commands(int argc, char** argv) {
  if (argc > 0) handle_submenu(subsystemMenu, argc - 1, argv + 1);
  return 0;
}

int handle_submenu(const menu_entry_s* table, int count, char** words) {
  for (;;) {
    if (count <= 0) return display_menu(table);
    const menu_entry_s* entry = get_menu_item(table, words[0]);
    if (!entry) {
      utils::fdprintf(1, "Invalid argument %s:\n", words[0]);
      return display_menu(table);
    }
    if (entry->handler) {
      if (entry->handler(entry, count - 1, words + 1) == 0 && entry->submenu) display_menu(entry->submenu);
      return 1;
    }
    if (!entry->submenu) return 1;
    table = entry->submenu;
    --count;
    ++words;
  }
}

const menu_entry_s* get_menu_item(const menu_entry_s* table, const char* word) {
  for (const menu_entry_s* entry = table; entry->name; ++entry)
    if (std::strcmp(entry->name, word) == 0) return entry;
  return nullptr;
}

int display_menu(const menu_entry_s* table) {
  utils::fdprintf(1, "------------------------------------------------\n");
  for (const menu_entry_s* entry = table; entry->name; ++entry)
    utils::fdprintf(1, "%s\t\t%s\n", entry->name, entry->help);
  return 1;
}

}  // namespace hal
