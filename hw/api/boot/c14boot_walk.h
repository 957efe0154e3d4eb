// The session walk of a scrub that the TTE and the SRP share: one session
// command for each session id in turn, sent without returns in batches of
// 256 between yields, until the subscriber holds no buffer of a handler.
#pragma once

#include <cstdint>

#include "hw/api/c14_types.h"

namespace duza {

class C14Acc;
class C14BootBh;
class SessionCmd;

struct C14ScrubWalk {
  uint32_t used = 0;  // the subscriber's buffers at the last check
  bool sent = false;  // a command went out
};

// Sends the 12-byte `cmd` with SessionId 0 up to `limit` - 1 on the
// accessor's VI (none: the slice error "!vip"), until `handler` counts none
// of the subscriber's buffers; at level 3 a line of `unit` before each batch.
C14ScrubWalk c14ScrubWalk(C14Acc* acc, C14BootBh& handler, Subscr s, uint32_t limit, SessionCmd& cmd, const char* unit);

}  // namespace duza
