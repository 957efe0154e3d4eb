// What the layer-2 address module's sources share: its trace and the
// interface types it tells apart.
#pragma once

#include <cstdint>

#include "hal/agent/haltrace.h"
#include "svcmod_vipr_np_internal.h"

#define L2AM_TRACE(level, ...) HALTRACE(HAL_COMP_SM_L2AM, level, __VA_ARGS__)

namespace hal::l2am_internal {

inline constexpr uint32_t kTypeLag = 6, kTypeEthernet = 8;
inline uint32_t if_type(uint32_t ifIndex) { return ifIndex >> 28; }

}  // namespace hal::l2am_internal
