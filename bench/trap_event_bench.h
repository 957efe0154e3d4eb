// What the modules of trap_event_bench and snmp_trap_bench share: the events
// the raiser sends (standard-trap link down to the notification process, an
// event of the bench's own to the bare side, both of the same layout and
// size), the mark on the last event of a batch, the answer a counting side
// sends the raiser for each batch, and the bare side's observer loop.
#pragma once

#include <cstdint>
#include <cstring>

#include "evtMgr/evtmgr_signals.h"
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

// The event manager, once it runs.
inline ose::PROCESS event_manager() {
  ose::PROCESS pid = 0;
  while (!ose::hunt(evtMgr::kEvtMgrProcess, 0, &pid, nullptr)) ose::delay(100);
  return pid;
}

// Observes the event manager for `eventId` with the notification process's
// window, returns each flow-control probe at once, hands each event to
// `take` and counts it; never returns.
template <class Take>
[[noreturn]] void observe(uint32_t eventId, Take take) {
  evtMgr::register_observer(event_manager(), eventId, kWindow);
  EventTally tally;
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (number == evtMgr::EVT_MGR_FC) {
      ose::send(&sig, ose::sender(&sig));
      continue;
    }
    if (number == evtMgr::EVT_MGR_EVENT && ose::sigsize(&sig) >= kMarkAt + 4) {
      take(sig);
      tally.take(ose::get32(sig, kMarkAt), ose::get32(sig, loadmod::EVT_OFF_PID));
    }
    ose::free_buf(&sig);
  }
}

}  // namespace bench::trap_events
