// What the VI provider needs of the complex's bring-up: its record of the
// complex (the base of the CMP's per-VI wait buffers). The bring-up fills it
// and calls C14ViProv::setComplexBooted at its last phase.
#pragma once

#include "hw/api/c14_types.h"

namespace duza {

struct C14BootC14 {
  Address baseMbufs = 0;  // VI n's wait buffer lies at base + 64 x n
};

struct C14Boot {
  static C14BootC14 c14;
};

}  // namespace duza
