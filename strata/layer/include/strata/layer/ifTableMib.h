// The MIB forms of the layers' states in the interface and stack tables.
#pragma once

#include <cstdint>

#include "strata/layer/layer_types.h"

namespace strata {

// ifOperStatus of a state: uninitialized dormant 5, down 2, testing 3, up 1,
// any other value unknown 4. One mapping serves layers and interfaces.
uint32_t layerStateToMib(uint32_t state);
inline uint32_t ifStateToMib(uint32_t state) { return layerStateToMib(state); }

// ifsConnStatus of a connection state: disconnected 1, connecting 2,
// connected 3, any other (hunting included) 4.
uint32_t ifConnStateToMib(uint32_t state);

}  // namespace strata
