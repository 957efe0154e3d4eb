// The agent's shared vocabulary: registration types, states, the table
// properties every generated codec class carries, and the sub-realm.
#pragma once

#include <cstdint>

namespace cairn {

// Who a registration is for: the process owns and serves the rows, or is
// told of operations on rows that others own.
enum em_RegType_t : uint32_t { OWNER = 0, OBSERVER = 1 };

// The agent's state: usable (it registers, replays and sends client
// requests) in ATTACHED and REATTACHED only.
enum class emlib_state : uint32_t { INITIAL = 0, ATTACHED = 1, HUNTING = 2, REATTACHED = 3 };

// The state of one registration. INITIAL, DEQUEUED and DEREG_SENT are never
// used by the agent.
enum class emlib_regstate : uint32_t {
  INITIAL = 0,
  QUEUED = 1,
  SENT = 2,
  ACKED = 3,
  NACKED = 4,
  REQUEUED = 5,
  RESENT = 6,
  REACKED = 7,
  DEQUEUED = 8,
  DEREG_SENT = 9,
};

// The state of a queued replay.
enum class emlib_replaystate : uint32_t { QUEUED = 0, READY = 1, SENT = 2, DUPE = 3, DONE = 4 };

// The sub-realm: subscriber * 256 + realm. As an argument, kDefaultSubRealm
// stands for the agent's own; subscriber 254 and realm 1 are wildcards in
// registration matching.
inline constexpr uint32_t kDefaultSubRealm = 0xFF00;
inline constexpr uint8_t kAnySubscriber = 254;
inline constexpr uint8_t kAnyRealm = 1;
inline constexpr uint32_t kWildcardSubRealm = 0xFE01;

// The constant description of a table class, generated with its codecs:
// name, version, the tags of its key fields in key order, and the capability
// word (bits 31-30 the virtualization level: 0 system, 1 per subscriber, 2 per
// realm, 3 both; bits 29-25: serves get, next, create, modify, delete).
struct em_TableProps_t {
  const char* name;
  uint32_t version;
  uint8_t numKeys;
  const uint32_t* keyTags;
  uint32_t caps;
};

inline constexpr uint32_t EM_CAP_GET = 1u << 29;
inline constexpr uint32_t EM_CAP_NEXT = 1u << 28;
inline constexpr uint32_t EM_CAP_CREATE = 1u << 27;
inline constexpr uint32_t EM_CAP_MODIFY = 1u << 26;
inline constexpr uint32_t EM_CAP_DELETE = 1u << 25;

// The sub-realm masked by a table's virtualization level.
constexpr uint32_t em_maskSubRealm(uint32_t subRealm, uint32_t caps) {
  constexpr uint32_t masks[] = {0, 0xFF00, 0x00FF, 0xFFFF};
  return subRealm & masks[caps >> 30];
}

}  // namespace cairn
