// The health checker's box test asks its build of corral for one status
// query to the results database, and corral answers with what it read:
// the request and its answer, between the test module and corral.
#pragma once

#include <cstddef>

#include "ose/ose.h"

namespace shc_query {

// The request: the kind of object at 4, its name at 8 (32 bytes, NUL-filled).
constexpr ose::SIGSELECT kAskNumber = 0x5c10;
constexpr size_t kKind = 4, kName = 8, kNameBytes = 32;
constexpr ose::OSBUFSIZE kAskSize = 40;
enum : uint32_t { kService = 1, kGroup = 2, kRealService = 3 };

// The answer: the kind at 4; at 8 1 when the database answered, 0 when the
// query was not sent (no such object, no database); then what corral read:
// the servers, the active ones, the real service's flags, and the active
// real services' ids (their count, then up to 16 of them).
constexpr ose::SIGSELECT kReplyNumber = 0x5c11;
constexpr size_t kAnswered = 8, kServers = 12, kActive = 16, kUp = 20, kOutOfService = 24, kIdCount = 28, kIds = 32;
constexpr size_t kMostIds = 16;
constexpr ose::OSBUFSIZE kReplySize = ose::OSBUFSIZE(kIds + 2 * kMostIds);

}  // namespace shc_query
