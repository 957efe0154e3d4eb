// The menu tables the top menu leads to, each defined with its leaves.
#pragma once

#include "hal/agent/shell/hal_shell.h"

namespace hal {

extern const menu_entry_s agentMenu[];
extern const menu_entry_s corralMenu[];
extern const menu_entry_s diagMenu[];
extern const menu_entry_s dnatMenu[];
extern const menu_entry_s flowMenu[];
extern const menu_entry_s halEthMenu[];
extern const menu_entry_s halDbgMenu[];
extern const menu_entry_s picoMenu[];
extern const menu_entry_s pipMenu[];
extern const menu_entry_s platMenu[];
extern const menu_entry_s rgMenu[];
extern const menu_entry_s snatMenu[];
extern const menu_entry_s svcmodL2amMenu[];
extern const menu_entry_s svcmodLagMenu[];
extern const menu_entry_s svcmodMidMenu[];
extern const menu_entry_s svcmodPolicyMenu[];
extern const menu_entry_s svcmodTmMenu[];
extern const menu_entry_s svcmodViprMenu[];
extern const menu_entry_s svcmodViprPduMenu[];
extern const menu_entry_s svcmodVlanMenu[];
extern const menu_entry_s wrapMenu[];

// Sets the platform configuration record to its defaults (platform not
// set, autorun on, every trace on).
void init_plat_config();

}  // namespace hal
