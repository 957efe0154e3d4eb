// The port (Ethernet) requests of the HAL client (halapi.h tells their common
// shape). None waits: each reply, where the agent sends one, reaches the
// caller's main loop as request + 1.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace hal {

// 0x1180: the ports of the network processor (tag 0).
uint32_t halapi_eth_query(ose::PROCESS pid);

// 0x1182, 0x1184: registers a port id under the layer's ifIndex, and
// deregisters it (tag: the ifIndex).
uint32_t halapi_eth_reg(uint32_t portId, uint32_t ifIndex, ose::PROCESS pid);
uint32_t halapi_eth_dereg(uint32_t ifIndex, ose::PROCESS pid);

// 0x1188, 0x118a (tag: the ifIndex).
uint32_t halapi_eth_enable(uint32_t ifIndex, ose::PROCESS pid);
uint32_t halapi_eth_disable(uint32_t ifIndex, ose::PROCESS pid);

// 0x1186: the port layer's 48-byte configuration record, copied whole (tag:
// the ifIndex). A null record gives 1 and sends nothing.
uint32_t halapi_eth_configure(uint32_t ifIndex, const uint8_t* config, ose::PROCESS pid);

// 0x118c, 0x118e, 0x1192: receive and transmit counters, port state (tag:
// the caller's).
uint32_t halapi_eth_query_rx_stats(uint32_t ifIndex, ose::PROCESS pid, uint32_t tag);
uint32_t halapi_eth_query_tx_stats(uint32_t ifIndex, ose::PROCESS pid, uint32_t tag);
uint32_t halapi_eth_query_portState(uint32_t ifIndex, ose::PROCESS pid, uint32_t tag);

// 0x1199: the gigabit media type (tag: the ifIndex); never answered.
uint32_t halapi_eth_gigMedia(uint32_t ifIndex, uint8_t mediaType, ose::PROCESS pid);

}  // namespace hal
