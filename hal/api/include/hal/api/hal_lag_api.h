// The link-aggregation requests of the HAL client (halapi.h tells their
// common shape; tag 0). None waits. In fake mode the destination may be 0:
// the request, numbered request + 1 with status 0, goes to the caller
// itself, which so gets a successful reply in its main loop.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace hal {

// 0x1240, 0x1242, 0x1244, 0x1246: a LAG's add, remove, enable, disable.
uint32_t halapi_lag_add(uint32_t lagIfIndex, ose::PROCESS pid);
uint32_t halapi_lag_rm(uint32_t lagIfIndex, ose::PROCESS pid);
uint32_t halapi_lag_ena(uint32_t lagIfIndex, ose::PROCESS pid);
uint32_t halapi_lag_dis(uint32_t lagIfIndex, ose::PROCESS pid);

// 0x1248: one member (count 1) with its weight and flood-port flag.
uint32_t halapi_lag_add_if(uint32_t lagIfIndex, uint32_t portIfIndex, uint16_t weight, uint8_t floodPort,
                           ose::PROCESS pid);
// 0x124a: one member (count 1), weight and flood flag 0.
uint32_t halapi_lag_rm_if(uint32_t lagIfIndex, uint32_t portIfIndex, ose::PROCESS pid);

}  // namespace hal
