// Waiting for one's own answer among the signals of others.
//
// A library that waits inside its caller's process (a synchronous client)
// must not take what belongs to another component of the process: an answer
// to another client of the same server, a hunt or attach signal handed to
// the OS by someone else.
#pragma once

#include <functional>

#include "ose/ose.h"

namespace utils {

// Receives signals of `selection` (sent by `from`, or by anyone when `from`
// is 0) until `accept` takes one, waiting at most `timeout` ms in all
// (ose::OS_NO_TIMEOUT: without limit; 0: only over what is queued). The
// signals it passes over go back to the end of the caller's queue afterwards,
// in their order and in their senders' names (behind what is still queued).
// Returns the accepted signal, or null when the time ran out.
ose::SIGNAL* receive_own(const ose::SIGSELECT* selection, ose::PROCESS from, ose::OSTIME timeout,
                         const std::function<bool(ose::SIGNAL*)>& accept);

}  // namespace utils
