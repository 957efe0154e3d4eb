// The dump process "dumpDisk" of the system's slot-0 card: the other cards'
// modules open, write, close, clear and size the sections of the box's dump
// store (dump_store.h) through it.
#pragma once

#include <string>

#include "ose/ose.h"

namespace appmgr {

// Creates and starts "dumpDisk" in the caller's block (on the slot-0 card),
// keeping its sections under `root`. Returns its id.
ose::PROCESS start_dumpdisk(const std::string& root);

}  // namespace appmgr
