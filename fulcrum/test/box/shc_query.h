// The health checker's box test asks its build of corral for one status
// query to the results database: the request, from the test module to
// corral. corral writes what it read of each answer as its debug line
// "SHC test answer <number> index <n> servers <n> active <n> up <flag> out
// <flag> ids <id>...", and "SHC test <name> not asked" when it sent none.
#pragma once

#include <cstddef>

#include "ose/ose.h"

namespace shc_query {

// The kind of object at 4, its name at 8 (32 bytes, NUL-filled).
constexpr ose::SIGSELECT kAskNumber = 0x5c10;
constexpr size_t kKind = 4, kName = 8, kNameBytes = 32;
constexpr ose::OSBUFSIZE kAskSize = 40;
enum : uint32_t { kService = 1, kGroup = 2, kRealService = 3 };

}  // namespace shc_query
