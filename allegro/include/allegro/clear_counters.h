// Cleared-counter baselines of the web sessions.
//
// An operator who clears counters on a table page does not reset them in
// their owner: the session remembers each counter's value at the clearing
// (its baseline), and the table code shows later values relative to it. Each
// login session that carries a session id has one map (cairn::ccmap) from
// the time it starts to its end, kept in www and found by the session's
// request order. The table code runs in the request processes and reaches
// the maps through the hooks cairn::ccGetMap and cairn::ccInsertMap: it
// reads the maps directly, but hands every insertion to www by signal
// (0x3a06, answered 0x3a07) and waits for it, so that only www changes them.
//
// The session value the table code passes to ccGetMap (the word of the
// request's environment before its vSwitch/vRouter word) is the id of the
// session's request order. The signal names the map by a handle, not by a
// pointer: a handle of a session that ended while the signal was on its way
// names no map, and the insertion is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cairn/smdb/counter_offsets.h"
#include "ose/ose.h"

namespace authentication {
struct authRequestOrderV1;
}

namespace allegro {

// 0x3a06 (its handler in www is AsHandleCountersInsertMapSig), 16 bytes, a request process to www: +4 the map's handle,
// +8 the counter's key (a cairn::ckey), +12 its baseline (a u64), both arena addresses in the sender's memory, read
// while the sender waits. The answer 0x3a07 is the same buffer renumbered.
inline constexpr size_t kWwwCountersMap = 4, kWwwCountersKey = 8, kWwwCountersBaseline = 12, kWwwCountersBytes = 16;

// In www, at a session's start: installs the hooks and makes the session's
// empty map (an order that has one keeps it).
void InitClearCounters(const authentication::authRequestOrderV1* order);
// In www, at the session's end: its map and every baseline in it go.
void DeInitClearCounters(const authentication::authRequestOrderV1* order);

// One session's map as the debug page sees it.
struct ClearCountersSession {
  const authentication::authRequestOrderV1* order;
  cairn::ccmap* map;
};
// Every session's map, in ascending order of its request order's address.
std::vector<ClearCountersSession> clearCountersSessions();
// The map registered for exactly that request order, or null (the order
// is not read).
cairn::ccmap* getCCMap(const authentication::authRequestOrderV1* order);

// The map of the session whose order has the id `session`, or null.
cairn::ccmap* clearCounterGetMap(uint32_t session);
// The insertion hook of the request processes: 0x3a06 to www, then waits
// for www's 0x3a07 (in www itself: the insertion at once).
void clearCounterInsertFromThread(cairn::ccmap& map, const cairn::ckey& key, uint64_t baseline);
// The insertion in www: a second baseline of one counter replaces the first.
void clearCounterInsertFromMain(cairn::ccmap& map, const cairn::ckey& key, uint64_t baseline);

// The kit's trace output: raised as "(engine) %s" (debug), at most 100
// characters (a longer text ends in "..."), without its surrounding line
// feeds.
void tqPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace allegro
