// The TCP termination engine's register map: every register and register
// array of the TTE (its memory window, buffer heap, cache, statistics
// arrays, own registers, memory controller, performance counters and
// capture unit) with its address, size, array geometry, masks, reset value
// and flags. Nothing registers it on its own: a caller fills a registry
// with add_registers.
#pragma once

#include "duza/system/vregs_reg_info.h"

namespace duza {

class tte_spec_info {
 public:
  // Adds the 69 rows to `info` in the map's order, one add_register each;
  // every array's stride is its element size, so each row is one entry.
  static void add_registers(VregsRegInfo* info);
};

}  // namespace duza
