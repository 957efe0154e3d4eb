// The subscriber manager's proxy-IP pool requests on a slice: ranges added
// (OS_VRAD) and deleted (OS_VRDL, one pool or all), each applied to the
// slice's pool manager and answered with its status.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace duza {

inline constexpr ose::SIGSELECT OS_VRAD = 0x1912;
inline constexpr ose::SIGSELECT OS_VRDL = 0x1913;
inline constexpr ose::SIGSELECT kFpDeleteRangesDone = 0x915;

// The states of the proxy-IP pools' request context.
enum : uint32_t { SCPIPIPP_IDLE = 0, SCPIPIPP_ADDING = 1, SCPIPIPP_DELETING = 2 };

// Dispatch handlers (user: the global data's word). A request from another
// process than the known subscriber manager is dropped unanswered.
int scpipipp_processOsmAddRangesSignal(ose::SIGNAL* sig, uint32_t user);     // 0x1912
int scpipipp_processOsmDeleteRangesSignal(ose::SIGNAL* sig, uint32_t user);  // 0x1913
// 0x915: an error line, nothing changed; the dispatcher frees it.
int scpipipp_processFpDeleteRangesDoneSignal(ose::SIGNAL* sig, uint32_t user);

}  // namespace duza
