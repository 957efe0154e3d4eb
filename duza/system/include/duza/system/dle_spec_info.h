// The DLE's register map: every register and register array of the
// layer-7 engine (its global, memory, scan-controller, capture, object
// fetch, context-RAM, performance-counter, policy-engine, parser and DRAM
// controller registers and its DRAM window) with its address, size, array
// geometry, masks, reset value and flags, generated from its description
// document (hw/api/vregs/dle.xml). Some rows view the words of others again
// (a context's dump window, a work queue's head and tail pair); the
// registry keeps the first that begins at an address.
#pragma once

#include "duza/system/vregs_reg_info.h"

namespace duza {

class dle_spec_info {
 public:
  // Adds the 197 rows to `info` in the map's order, one add_register each.
  static void add_registers(VregsRegInfo* info);
};

}  // namespace duza
