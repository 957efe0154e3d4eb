// What the driver's calls need of the transport services' state of the
// calling process (npdd_ts.h): the table of port interfaces, which the
// interface calls keep once the driver took them, and the host's sender.
#pragma once

#include <cstdint>

#include "hw/np4gs3/npdd.h"
#include "hw/np4gs3/npdd_ts.h"

namespace hw::np4gs3 {

// False when a port interface finds no room (nothing is recorded); true
// for a descriptor of any other kind, which is not kept.
bool port_itf_created(const uint8_t* descriptor, uint32_t handle);
void port_itf_registered(uint32_t handle, np_data_upcall upcall, uint32_t ifIndex);
void port_itf_deleted(uint32_t handle);

// The host's send of frames out of an interface, when the calling
// process's data path runs (np_ts_set_raw_itf_send); null otherwise.
np_ts_raw_itf_send_fn raw_itf_send();

}  // namespace hw::np4gs3
