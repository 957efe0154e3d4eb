// The traffic-manager (policer) requests of the HAL client (halapi.h tells
// their common shape). None waits.
#pragma once

#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "ose/ose.h"

namespace hal {

// 0x1264: a policer of the subscriber on the port, its parameters copied
// (tag: the port ifIndex). Null parameters give 1 and send nothing.
uint32_t halapi_tm_policer_add(uint8_t subscriber, uint32_t portIfIndex, const hal_tm_policer_parms_s* parms,
                               ose::PROCESS pid);
// 0x1266 (tag: the port ifIndex).
uint32_t halapi_tm_policer_rm(uint8_t subscriber, uint32_t portIfIndex, ose::PROCESS pid);
// 0x126a: the policer's counters, selected by subscriber and port (tag: the
// caller's).
uint32_t halapi_tm_policer_stats(uint8_t subscriber, uint32_t portIfIndex, uint8_t queryFlag, ose::PROCESS pid,
                                 uint32_t tag);

}  // namespace hal
