// The agent module's debug shell: the OS-shell command "hal" and its tree of
// menus, run in a shell process inside the agent's module. Each menu is a
// static table; a leaf parses its words, usually sends one HAL request to the
// selected agent, waits for the reply and prints it.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace hal {

struct menu_entry_s;
// A leaf: called with its own entry and the words after its own word; 0 or
// 1. With 0 an entry that also has a submenu prints it (the leaf's help).
using menu_handler_t = int (*)(const menu_entry_s* entry, int count, char** words);

// One row of a menu table; a table ends with an all-empty row.
struct menu_entry_s {
  const char* name;
  const menu_entry_s* submenu;
  const char* help;
  menu_handler_t handler;
};

// The agent the leaves address: the agent process that started the shell,
// until "hal agent select" chooses another (0 when that found none).
extern ose::PROCESS hal_pid;

// Called first by every agent process: the caller becomes the selected
// agent; the first call of the module also sets the platform record's
// defaults and registers the command. The registration's result.
int hal_shell_init();
// Registers "hal" with the card's shell daemon (without one, in the
// module's shell registry only).
int hal_shell_init_subsystems();
// The command: the words after "hal" walk the top menu; always 0.
int cmd_hal_subsystem_commands(int argc, char** argv);

// One level of the walk: the table without words, the entry of the first
// word (its leaf, or its submenu walked with the rest), else
// "Invalid argument %s:" and the table. Always 1.
int handle_submenu(const menu_entry_s* table, int count, char** words);
// The first entry named `word` exactly, or null.
const menu_entry_s* get_menu_item(const menu_entry_s* table, const char* word);
// The 48-dash line and a "name<TAB><TAB>help" line per entry. 1.
int display_menu(const menu_entry_s* table);

// The menus' number parsing. An address of exactly four decimal parts of
// at most 255, first part most significant; anything else 0xFFFFFFFF.
uint32_t char_to_ipaddr(const char* text);
// Hex digits shift into the current byte, ':' stores it into the next of
// six, anything else is skipped; missing bytes stay 0.
void char_to_macaddr(const char* text, uint8_t mac[6]);
// The leading hex digits (no "0x" prefix: "0x10" is 0).
uint32_t hal_atohex(const char* text);

// The exchange every talking leaf follows.
// How long a leaf waits for its reply (the CPU profile leaves: kProfileWait).
inline constexpr ose::OSTIME kReplyWait = 700000, kProfileWait = 70000;
// A zero-filled request (version 0, flags 0, tag 0) numbered in the
// header's unused bytes; null when the pool has none.
ose::SIGNAL* hal_request(ose::SIGSELECT number, ose::OSBUFSIZE size);
// Sends the request to the selected agent and waits for its own reply (the
// request number + 1, from that agent, with the request's number); a reply
// from another process or to an earlier request is freed with a log line.
// Null when none comes within `wait`; the request is the agent's then.
ose::SIGNAL* hal_exchange(ose::SIGNAL** request, ose::OSTIME wait = kReplyWait);
// The same with the agent `agent` (the tests that address another NP's).
ose::SIGNAL* hal_exchange_with(ose::PROCESS agent, ose::SIGNAL** request, ose::OSTIME wait = kReplyWait);

}  // namespace hal
