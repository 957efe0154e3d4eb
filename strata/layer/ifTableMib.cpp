// The MIB forms of the layers' states.

#include "strata/layer/ifTableMib.h"

namespace strata {

uint32_t layerStateToMib(uint32_t state) {
  switch (state) {
    case kUninitialized: return 5;
    case kDown: return 2;
    case kTesting: return 3;
    case kUp: return 1;
    default: return 4;
  }
}

}  // namespace strata
