// The card's debug print, kept: the process "dbgRingLog" of each card
// appends what the card's modules write into the card's debug ring
// (utils/dbg.h) to a file under the box's root, ten times a second, so that
// the operator and the tests read the debug print of every module of the
// card there (board::DebugRingTail: a line a tenth of a second after it was
// written).
#pragma once

#include <cstdint>
#include <string>

#include "ose/ose.h"

namespace appmgr {

// Creates and starts "dbgRingLog" in the caller's block for the ring at
// arena address `ring`, appending to the file `path` (made when missing).
ose::PROCESS start_debug_ring_log(uint32_t ring, const std::string& path);

}  // namespace appmgr
