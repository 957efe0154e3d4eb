// The device server "ddal" of a card: answers queries about the card's
// devices (board/devices.h) and their opens, closes, information and control
// requests (appmgr/signals/ddal_signals.h). It keeps no state per client: an open
// names a device, and every later request carries the device's id.
#pragma once

#include "ose/ose.h"

namespace board {
class NpInterrupts;
}

namespace appmgr {

// Creates and starts "ddal" in the caller's block (on its card). Returns its
// id. With `interrupts` (the card's NPs', which outlive it) it also sends
// each NP interrupt that becomes due to the process registered for it
// (board/np_devices.h): the interrupts' signals come from "ddal".
ose::PROCESS start_ddal(board::NpInterrupts* interrupts = nullptr);

}  // namespace appmgr
