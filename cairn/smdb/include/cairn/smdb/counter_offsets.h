// Per-session counter offsets: an operator "clears" the counters of a table
// in a CLI session without touching the counters that the table's owner
// keeps.
//
// The session remembers, per row and counter field, the raw value at the
// moment of clearing; every later read in that session shows the counter
// minus that value (smdb_iterator::clearCounters, mangle, toUnmangledString
// and removeMangleRow). Only tables with the counter-clearing flag take
// part, and only their counter32 and counter64 fields.
//
// The offsets live in one map per CLI session. The CLI shell installs the
// two hooks when a shell starts (getMap and insertMap below); until then,
// and in every process of a load module without a CLI, nothing of this
// happens and reads show the raw counters.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "cairn/util/refp.h"
#include "ose/ose.h"

namespace cairn {

// The row a counter belongs to: the table, the environment's vSwitch and
// vRouter, and the row's keys as text (separated by ";").
struct rkey : refcount {
  rkey(uint32_t tableId, uint8_t sharedVSwitch, uint8_t vSwitch, uint8_t vRouter, std::string id)
      : tableId(tableId), sharedVSwitch(sharedVSwitch), vSwitch(vSwitch), vRouter(vRouter), id(std::move(id)) {}

  uint32_t tableId;
  uint8_t sharedVSwitch;  // bits 31..24 of the vSwitch/vRouter word
  uint8_t vSwitch;        // bits 15..8
  uint8_t vRouter;        // bits 7..0
  std::string id;
};

// By table id, the two vSwitch bytes, the vRouter, then the identifier byte
// by byte (a prefix first).
bool operator<(const rkey& a, const rkey& b);

// One counter: its row and its field.
struct ckey {
  refp<rkey> row;
  unsigned fx;
};

// By row; within one row by field index.
bool operator<(const ckey& a, const ckey& b);

// A session's offsets: the raw value of each cleared counter.
using ccmap = std::map<ckey, uint64_t>;

// The offsets of the session behind `session` (a word of the request
// environment, which the CLI's lookup does not need), or null.
extern ccmap* (*ccGetMap)(uint32_t session);
// Stores one offset, replacing an older one.
extern void (*ccInsertMap)(ccmap& map, const ckey& key, uint64_t value);

// The CLI shell's side. getMap answers the map of the calling session
// process, made empty on first use; insertMap stores into it; forgetMap
// drops a session's map when the session ends.
ccmap* getMap(uint32_t session);
void insertMap(ccmap& map, const ckey& key, uint64_t value);
void forgetMap(ose::PROCESS session);

}  // namespace cairn
