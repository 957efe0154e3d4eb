// What the modules of trap_event_bench share: the events the raiser sends
// (standard-trap link down to the notification process, an event of the
// bench's own to the bare observer, both of the same layout and size), the
// mark on the last event of a batch and the answer a counting side sends the
// raiser for each batch.
#pragma once

#include <cstdint>
#include <cstring>

#include "loadmod/signals/event_signals.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace bench::trap_events {

inline constexpr uint32_t kLinkDown = 0x3b0000;
inline constexpr uint32_t kBareEvent = 0x7e0001;
// The events' first and second arguments: a sequence number and the mark.
inline constexpr uint32_t kSequenceAt = loadmod::EVT_HEADER_BYTES, kMarkAt = loadmod::EVT_HEADER_BYTES + 4;
inline constexpr uint32_t kLastOfBatch = 1;
// The window both observers take (the notification process's).
inline constexpr uint32_t kWindow = 32;
// Raiser <- a side: +4 the events it took since the batch before.
inline constexpr ose::SIGSELECT kBatchTaken = 0x7E31;
inline constexpr char kRaiser[] = "eventRaiser";

// Counts the events of one side and tells the raiser at each batch's end.
struct EventTally {
  uint32_t taken = 0;
  void take(uint32_t mark, ose::PROCESS raiser) {
    ++taken;
    if (mark != kLastOfBatch) return;
    ose::SIGNAL* answer = ose::alloc(8, kBatchTaken);
    ose::put32(answer, 4, taken);
    taken = 0;
    ose::send(&answer, raiser);
  }
};

}  // namespace bench::trap_events
