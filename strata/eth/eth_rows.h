// What the port and the management port fill alike in their rows.
#pragma once

#include <cstdint>

#include "cairn/embmgt/signal_buffer.h"
#include "strata/eth/eth_mac.h"

namespace strata {

class if_statTable;

inline cairn::cairn_MacAddress_t toCairn(const EthMac& mac) {
  cairn::cairn_MacAddress_t out{};
  mac.toBytes(out.octets);
  return out;
}

// The interface row of a port: the layer's fields, then its address, speed
// (kb/s) and MIB type, and every packet and octet counter 0.
void fillPortIfStat(if_statTable& row, const EthMac& mac, uint32_t speed, uint32_t type);

}  // namespace strata
