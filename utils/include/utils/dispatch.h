// The signal dispatcher: every process's map from signal numbers to the
// handlers of the components it carries, and its receive policy.
//
// Each component registers a static table of {number, handler} rows with a
// user argument of its own; the receive loop hands every signal it does not
// handle itself to dispatch_DispatchSignal, which offers it to the handlers of
// its number in registration order until one takes it, and frees the signal
// when none did. The same map serves event signals (0x505) by their event id.
//
// A dispatcher belongs to the process that created it: only that process
// registers, dispatches and receives on it. Dispatching allocates nothing.
//
// Results of every call: DISPATCH_DONE (0), or the failure codes below.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace utils {

inline constexpr uint32_t DISPATCH_DONE = 0;
inline constexpr uint32_t DISPATCH_NO_HANDLER = 1;    // dispatch_DispatchSignal: none registered for the number
inline constexpr uint32_t DISPATCH_BAD_ARGUMENT = 2;  // a required pointer is null, or a value is out of range
inline constexpr uint32_t DISPATCH_INVALID = 3;       // the dispatcher is null or its guard words are not intact
inline constexpr uint32_t DISPATCH_NO_MEMORY = 4;

// The pointer-valued process variable that holds the process's dispatcher,
// for code that must dispatch the process's signals while it waits.
inline constexpr char DISPATCH_HANDLE[] = "DISPATCH_HANDLE";

// The event signal: dispatched by the event id at +12 before its number.
inline constexpr ose::SIGSELECT DISPATCH_EVENT_SIGNAL = 0x505;

// A handler returns 1 when it has taken the buffer (kept, forwarded or freed
// it); any other value passes the signal on, and the handler must then leave
// the buffer alone.
using dispatch_handler = int (*)(ose::SIGNAL* sig, uint32_t user);

// One row of a component's table. Event ids may stand in for signal numbers.
struct dispatch_map_s {
  uint32_t number;
  dispatch_handler handler;
};

class Dispatcher;

// Creates a dispatcher into *out. DISPATCH_BAD_ARGUMENT when out is null;
// DISPATCH_NO_MEMORY when the module heap is exhausted.
uint32_t dispatch_Init(Dispatcher** out);

// Adds one handler per row, each with `user`, under a new registration id
// stored in *id. Ids start at 1 and every call takes the next one, also a
// call with no rows or one that fails. A number registered twice is offered
// twice. Results: DISPATCH_BAD_ARGUMENT (id null, or rows without a table),
// DISPATCH_INVALID, DISPATCH_NO_MEMORY (nothing stays registered: the rows
// before the failing one are removed again, their numbers staying known as
// after dispatch_Deregister; the id is not stored).
uint32_t dispatch_Register(Dispatcher* d, const dispatch_map_s* table, uint32_t rows, uint32_t* id, uint32_t user);

// Removes every handler of registration `id` (DISPATCH_DONE also when there
// is none). Its numbers stay known: they keep appearing in generated receive
// lists, and dispatching them gives DISPATCH_NO_HANDLER. A handler may
// deregister during a dispatch: the entries it removes are not offered the
// current signal any more.
uint32_t dispatch_Deregister(Dispatcher* d, uint32_t id);

// Offers `sig` to the handlers of its number; an event signal goes first to
// the handlers of its event id and, only when that id has none, to those of
// 0x505. *consumed is set to 0 first, then to 1 when a handler took the
// signal. Results: DISPATCH_DONE (handlers were found, whether one took it),
// DISPATCH_NO_HANDLER, DISPATCH_BAD_ARGUMENT (sig or consumed null),
// DISPATCH_INVALID.
uint32_t dispatch_DispatchSignal(Dispatcher* d, ose::SIGNAL* sig, uint8_t* consumed);

// A serving loop's step: offers *sig to the handlers of its number. True when
// some are registered (*sig is then null: taken by one, or freed when none
// took it); false when none is, and the caller keeps the signal.
bool dispatch_Offer(Dispatcher* d, ose::SIGNAL** sig);

// A receive list of every number known to the dispatcher, ascending, into
// *list: {count, numbers...} on the module heap, which the caller frees with
// loadmod::free. With no numbers known, *list is null (receive any signal).
// Results: DISPATCH_BAD_ARGUMENT (list null), DISPATCH_INVALID,
// DISPATCH_NO_MEMORY (*list is then null).
uint32_t dispatch_GenerateSigSelectList(Dispatcher* d, ose::SIGSELECT** list);

// Sets the receive policy: the process yields to its peers of equal priority
// once more than `yield_period` receives followed each other, and takes at most
// `priority_quota` signals of the priority list in a row before it polls the
// normal list first again (0: no quota). Both counters restart.
// Results: DISPATCH_BAD_ARGUMENT for a null dispatcher, DISPATCH_INVALID.
uint32_t dispatch_InitReceive(Dispatcher* d, int32_t yield_period, int32_t priority_quota);

// Receives the next signal under the receive policy into *sig, waiting as
// long as needed: first from `priority` (null: none) unless the quota is spent,
// then from `normal` (null: any signal). Results: DISPATCH_BAD_ARGUMENT (sig
// null), DISPATCH_INVALID.
uint32_t dispatch_receive(Dispatcher* d, ose::SIGNAL** sig, const ose::SIGSELECT* priority,
                          const ose::SIGSELECT* normal);

// As dispatch_receive, waiting at most `timeout` ms (0 polls); *sig is null
// when it expires. DISPATCH_BAD_ARGUMENT also for the time-out 0xFFFFFFFF.
uint32_t dispatch_receive_w_tmo(Dispatcher* d, ose::SIGNAL** sig, uint32_t timeout, const ose::SIGSELECT* priority,
                                const ose::SIGSELECT* normal);

// Destroys the dispatcher (not from inside one of its handlers). Afterwards
// its guard words read 0xDEADBEEF, so a stale pointer is refused with
// DISPATCH_INVALID while the memory is not reused.
uint32_t dispatch_Cleanup(Dispatcher* d);

}  // namespace utils
