// The platform process "platProc" of a card: the card's platform information
// record, its hardware configuration, NVRAM (a file per area under the box
// root), the time base, statistics, CPU load, the software watchdog, the B/A
// switch, and the reset and shutdown requests that the card in slot 0 takes
// for the whole box.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "appmgr/profile.h"
#include "ose/ose.h"

namespace appmgr {

struct PlatProcHooks {
  // A line for the box's log (default: standard error).
  std::function<void(const std::string& line)> log;
  // A shutdown of the card at `address` (slot in bits 16-23, slice 8-15,
  // unit 0-7) was asked for; the box acts on it. Without a hook the request
  // is only logged.
  std::function<void(uint32_t address)> shutdown;
  // A reset of the card at `address` was asked for: the box starts every
  // module of the card again. Without a hook the request is only logged.
  std::function<void(uint32_t address)> reset;
};

// NVRAM: areas 0-15 of 4096 bytes each, kept in <root>/nvram/slot<S>-area<A>
// (the directory mode 0700, the files 0600). Bytes never written read as
// nothing: a read returns the bytes written so far from the offset on.
inline constexpr uint32_t kNvramAreas = 16;
inline constexpr uint32_t kNvramAreaBytes = 4096;

// Creates and starts "platProc" for `card` of `profile` in the caller's block
// (which the box has put on the card's slot). Returns its id.
// The platform type a card reports: a function card's own board type,
// which its part number names (510002400 board 8, 510002900 board 11),
// else the system's.
uint32_t platform_type_of(const Profile& profile, const Card& card);

ose::PROCESS start_platproc(const Profile& profile, const Card& card, const std::string& root,
                            PlatProcHooks hooks = {});

}  // namespace appmgr
