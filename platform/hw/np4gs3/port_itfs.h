// What the driver's interface calls tell the calling process's table of
// port interfaces (npdd_ts.h), once the driver took them.
#pragma once

#include <cstdint>

#include "hw/np4gs3/npdd.h"

namespace hw::np4gs3 {

// False when a port interface finds no room (nothing is recorded); true
// for a descriptor of any other kind, which is not kept.
bool port_itf_created(const uint8_t* descriptor, uint32_t handle);
void port_itf_registered(uint32_t handle, np_data_upcall upcall, uint32_t ifIndex);
void port_itf_deleted(uint32_t handle);

}  // namespace hw::np4gs3
