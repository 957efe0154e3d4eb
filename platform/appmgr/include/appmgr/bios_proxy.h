// The BIOS proxy "bios_proxy" of a card: it takes the announcements of the
// BIOS handlers that the card's modules install (appmgr/signals/bios_signals.h) and
// answers each, refusing one that is malformed. What a handler does stays in
// its module's registry; the proxy never calls code named by a signal.
#pragma once

#include "ose/ose.h"

namespace appmgr {

// Creates and starts "bios_proxy" in the caller's block (on its card).
// Returns its id.
ose::PROCESS start_bios_proxy();

}  // namespace appmgr
