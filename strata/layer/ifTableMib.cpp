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

uint32_t ifConnStateToMib(uint32_t state) {
  switch (state) {
    case kDisconnected: return 1;
    case kConnecting: return 2;
    case kConnected: return 3;
    default: return 4;
  }
}

}  // namespace strata
