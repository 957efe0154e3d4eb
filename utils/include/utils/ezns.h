// The name-service client: how a process publishes its service names and
// follows the names it needs, through the OS name server "ose_ns".
//
// A client lives on the process's dispatcher (utils/dispatch.h), whose
// receive loop hands it the name server's signals. It remembers every name
// it published and every subscription it holds, and repeats them whenever the
// name server comes back after a restart, so callers never deal with the
// name server's life cycle: they may publish and subscribe at any time, also
// before the name server exists. Every name is taken with the process's
// namespace suffix (utils/ns_suffix.h).
//
// Several clients may share one dispatcher (the process's own and the
// management agent's): each sees every name-server signal, acts only on its
// own entries, and only on its own hunt and attach signals. No handler takes
// a signal: the receive loop frees it.
//
// A client belongs to its process; there is no locking. It prints nothing.
//
// Results of every call: EZNS_DONE (0) or one of the codes below.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace utils {

class Dispatcher;
class EZNS;

inline constexpr uint32_t EZNS_DONE = 0;
inline constexpr uint32_t EZNS_INVALID = 1;            // the client is null or its guard words are not intact
inline constexpr uint32_t EZNS_BAD_ARGUMENT = 2;       // a required argument is null
inline constexpr uint32_t EZNS_NO_MEMORY = 3;          // the client (or an entry) cannot be allocated
inline constexpr uint32_t EZNS_REGISTER_FAILED = 4;    // the handlers cannot be registered
inline constexpr uint32_t EZNS_DEREGISTER_FAILED = 5;  // the handlers cannot be removed
inline constexpr uint32_t EZNS_BAD_STATE = 6;          // the name's entry is in no known state

// The client's own signals, which it hands to the OS: the hunt for "ose_ns"
// (returned when the name server exists, from it) and the attach to it
// (returned when it dies). Each is 8 bytes: +4 the client's tag.
inline constexpr ose::SIGSELECT EZNS_HUNT_SIG = 0xB00;
inline constexpr ose::SIGSELECT EZNS_ATTACH_SIG = 0xB01;

// The pointer-valued process variable that holds the process's client.
inline constexpr char EZNS_HANDLE[] = "EZNS_HANDLE";

// Called with the full name (name and suffix), the hunt path of the process
// that holds it, and the subscriber's user argument. Both texts live only
// during the call.
using ezns_callback = void (*)(const char* name, const char* path, uint32_t user);

// Creates a client on `dispatcher` into *out and starts the hunt for the name
// server. EZNS_BAD_ARGUMENT when either is null; EZNS_NO_MEMORY;
// EZNS_REGISTER_FAILED (the client is destroyed).
uint32_t ezns_Init(EZNS** out, Dispatcher* dispatcher);

// Removes the client's handlers from its dispatcher, detaches from the name
// server and destroys the client (also when the handlers could not be
// removed: EZNS_DEREGISTER_FAILED). Published names stay published.
uint32_t ezns_Cleanup(EZNS* client);

// Publishes name + suffix for the calling process, or withdraws it. Withdrawing
// a name never published is done at once.
uint32_t ezns_RegisterName(EZNS* client, const char* name);
uint32_t ezns_DeregisterName(EZNS* client, const char* name);

// Subscribes to name + suffix: `added` is called whenever a holder of the name
// appears (also one that holds it already), `removed` when one goes. A
// subscription that exists keeps its callbacks. EZNS_BAD_ARGUMENT also when a
// callback is null.
uint32_t ezns_SubscribeName(EZNS* client, const char* name, ezns_callback added, ezns_callback removed, uint32_t user);
uint32_t ezns_UnsubscribeName(EZNS* client, const char* name);

}  // namespace utils
