// The remote print process "rprint" of the slot-0 card
// (appmgr/signals/rprint_signals.h): the stream of one sender at a time,
// appended to "<root>/rprint/slot<slot>.dat" (a new stream starts the file
// afresh), each acknowledgement request answered once its data is kept; a
// signal without data ends the stream and closes the file. What another
// process sends while a stream is open is freed with a line.
#pragma once

#include <string>

#include "ose/ose.h"

namespace appmgr {

// Creates and starts "rprint" in the caller's block; returns its id.
ose::PROCESS start_rprint(const std::string& root);

}  // namespace appmgr
