// The SSL record processor's register map: every register and register
// array of the SRP (its memory window, capture unit, performance counters,
// memory controller, own registers with the statistics array, and the HSM
// and TBH buffer handlers) with its address, size, array geometry, masks,
// reset value and flags. Nothing registers it on its own: a caller fills a
// registry with add_registers.
#pragma once

#include "duza/system/vregs_reg_info.h"

namespace duza {

class srp_spec_info {
 public:
  // Adds the 65 rows to `info` in the map's order, one add_register each;
  // every array's stride is its element size, so each row is one entry.
  static void add_registers(VregsRegInfo* info);
};

}  // namespace duza
