// The event manager's signals: observer registration, the events it relays,
// the acknowledgements and the per-observer flow-control probe.
//
// Every word is 32-bit big-endian. Where a request is answered "in place",
// the request buffer comes back renumbered. The event signal itself (0x505)
// is laid out in loadmod/event.h (EVT_OFF_*).
#pragma once

#include <cstdint>
#include <cstring>

#include "ose/bytes.h"
#include "ose/ose.h"

namespace evtMgr {

// Registration, observer to manager: +0x08 key (an event id or a class key),
// +0x0C the window asked for (0: no flow control), +0x10 status. Answered in
// place as EVT_MGR_REG_REPLY: on success +0x0C is 0, on failure +0x10 is 1
// and +0x0C is left as sent.
inline constexpr ose::SIGSELECT EVT_MGR_REG_OBS = 0x501;
inline constexpr ose::SIGSELECT EVT_MGR_REG_REPLY = 0x502;
inline constexpr uint32_t REG_OFF_KEY = 0x08;
inline constexpr uint32_t REG_OFF_WINDOW = 0x0C;
inline constexpr uint32_t REG_OFF_STATUS = 0x10;
inline constexpr uint32_t REG_BYTES = 20;

// Registers the caller with the manager `evtMgr` as an observer of `key`,
// with the flow-control window `window` (0: none); the reply comes to the
// caller.
inline void register_observer(ose::PROCESS evtMgr, uint32_t key, uint32_t window = 0) {
  ose::SIGNAL* reg = ose::alloc(REG_BYTES, EVT_MGR_REG_OBS);
  std::memset(reinterpret_cast<uint8_t*>(reg) + 4, 0, REG_BYTES - 4);
  ose::put32(reg, REG_OFF_KEY, key);
  ose::put32(reg, REG_OFF_WINDOW, window);
  ose::send(&reg, evtMgr);
}

// Deregistration: +0x08 key; answered in place as EVT_MGR_DEREG_REPLY with
// the result (0 or EVT_MGR_DEREG_FAILURE) at +0x0C.
inline constexpr ose::SIGSELECT EVT_MGR_DEREG_OBS = 0x503;
inline constexpr ose::SIGSELECT EVT_MGR_DEREG_REPLY = 0x504;
inline constexpr uint32_t DEREG_OFF_KEY = 0x08;
inline constexpr uint32_t DEREG_OFF_RESULT = 0x0C;
inline constexpr uint32_t DEREG_BYTES = 16;

// An event (runtime to manager, manager to observer) and its acknowledgement:
// the raiser's own buffer back, with the em_Status at +0x0C.
inline constexpr ose::SIGSELECT EVT_MGR_EVENT = 0x505;
inline constexpr ose::SIGSELECT EVT_MGR_EVENT_ACK = 0x506;

// The flow-control probe, manager to observer and back in the same buffer
// once the observer has dealt with every event sent before it. The manager
// knows a returning probe by its sender; +0x08 carries the observer's
// process id.
inline constexpr ose::SIGSELECT EVT_MGR_FC = 0x507;
inline constexpr uint32_t FC_OFF_OBSERVER = 0x08;
inline constexpr uint32_t FC_BYTES = 12;

// The numbers under which clients subscribe to "eventMgrService": its
// appearance and its disappearance.
inline constexpr ose::SIGSELECT EVT_MGR_SERVICE_UP = 0x50B;
inline constexpr ose::SIGSELECT EVT_MGR_SERVICE_DOWN = 0x50C;

// An event of the OS layer of bedrock, not yet filtered.
inline constexpr ose::SIGSELECT EVT_MGR_KOS_EVENT = 0x50D;

// The attach signal that reports an observer's death (4 bytes).
inline constexpr ose::SIGSELECT EVT_MGR_OBSERVER_DIED = 0x200;

// The attach signal that reports the death of a process that raised an
// event (4 bytes): the manager forgets the name it kept for it.
inline constexpr ose::SIGSELECT EVT_MGR_RAISER_DIED = 0x201;

// The class keys: every loggable event, every event that is not loggable.
// They are also the ids of two records of the manager's event module that
// are never raised.
inline constexpr uint32_t EVT_MGR_LOGGABLE_KEY = 0x40001;
inline constexpr uint32_t EVT_MGR_NOT_LOGGABLE_KEY = 0x40002;

// The service name every module's runtime subscribes to, and the process
// name the logger hunts.
inline constexpr char kEventMgrService[] = "eventMgrService";
inline constexpr char kEvtMgrProcess[] = "evtMgr:255.0";

// Results in replies.
enum em_Status : uint32_t {
  EVT_MGR_SUCCESS = 0,
  EVT_MGR_REG_FAILURE = 1,
  EVT_MGR_DEREG_FAILURE = 2,
  EVT_MGR_EVT_FAILURE = 3,
  EVT_MGR_DEQUEUE_FAILURE = 4,
  EVT_MGR_INIT_FAILURE = 5,
  EVT_MGR_UNHANDLED = 6,
  EVT_MGR_INVALID = 7,
};

}  // namespace evtMgr
