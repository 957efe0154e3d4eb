// The simulator transport, as the entry points call it.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace hal {

uint32_t sim_pts_init(const uint8_t* config);
uint32_t sim_pts_open();
uint32_t sim_pts_close();
uint32_t sim_pts_transmit(uint8_t* rbuf);
uint32_t sim_pts_receive();
uint32_t sim_pts_load_simfile(uint32_t start, uint32_t count, uint32_t target, const char* name);
// Whether a doorbell signal comes from the socket helper.
bool sim_pts_doorbell_sender_ok(ose::PROCESS sender);

}  // namespace hal
