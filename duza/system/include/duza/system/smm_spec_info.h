// The stream memory manager's register map: its own registers, its page
// and stream managers, three memory controllers, capture unit and
// performance counters, and its control and data memory windows, each with
// its address, size, array geometry, masks, reset value and flags. Nothing
// registers it on its own: a caller fills a registry with add_registers.
#pragma once

#include "duza/system/vregs_reg_info.h"

namespace duza {

class smm_spec_info {
 public:
  // Adds the 88 rows to `info` in the map's order, one add_register each;
  // every array's stride is its element size, so each row is one entry.
  static void add_registers(VregsRegInfo* info);
};

}  // namespace duza
