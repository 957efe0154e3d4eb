// The device server "ddal" of a card: answers queries about the card's
// devices (board/devices.h) and their opens, closes, information and control
// requests (appmgr/signals/ddal_signals.h). It keeps no state per client: an open
// names a device, and every later request carries the device's id.
#pragma once

#include "ose/ose.h"

namespace appmgr {

// Creates and starts "ddal" in the caller's block (on its card). Returns its
// id.
ose::PROCESS start_ddal();

}  // namespace appmgr
