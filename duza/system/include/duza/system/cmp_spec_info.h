// The command processor's register map: every register and register array
// of the CMP (its memory window, own registers, RAM arrays, buffer
// manager, cache, memory controller, VI windows and PCI configuration
// header) with its address, size, array geometry, masks, reset value and
// flags, generated from its description document (hw/api/vregs/cmp.xml).
// Nothing registers it on its own: a caller fills a registry with
// add_registers.
#pragma once

#include "duza/system/vregs_reg_info.h"

namespace duza {

class cmp_spec_info {
 public:
  // Adds the 62 rows to `info` in the map's order, one add_register each.
  static void add_registers(VregsRegInfo* info);
};

}  // namespace duza
