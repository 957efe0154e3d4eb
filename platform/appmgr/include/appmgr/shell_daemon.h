// The shell daemon "ose_shelld" of a card: the registry of the modules'
// shell commands, which it runs through each module's command proxy, and
// the users of the card's terminals. Its signals: appmgr/signals/shell_signals.h.
#pragma once

#include "ose/ose.h"

namespace appmgr {

// Creates and starts "ose_shelld" in the caller's block.
ose::PROCESS start_shell_daemon();

}  // namespace appmgr
