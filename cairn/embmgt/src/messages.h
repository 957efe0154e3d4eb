// Helpers of the agent for building management messages.
#pragma once

#include <cstdint>

#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/embmgt/transport.h"

namespace cairn {

// A management message of 80 + `area` bytes numbered `number`: the header
// cleared, version 6, the area length `area` (its bytes are the caller's to
// write). Null without signal memory.
cairn_Signal_t* new_message(ose::SIGSELECT number, uint32_t area);

// Turns a row request (at least 80 bytes, as every sender makes them) into
// its own answer without fields: CAIRN_RESPONSE, version 6, `result`, an
// empty profile, area length 0; the rest of the header stays the request's.
void answer_in_place(cairn_Signal_t* sig, cairn_err result);

// The time since `start` (time of day), as seconds and microseconds.
void elapsed_since(const ose::TimePair& start, uint32_t* seconds, uint32_t* micros);

}  // namespace cairn
