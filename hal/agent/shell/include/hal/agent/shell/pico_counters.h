// The names and descriptions of the load-balancing counters the network
// processors' picocode keeps, by counter set and index.
#pragma once

#include <cstdint>

namespace hal {

struct pico_counter_s {
  const char* name;         // empty: the picocode does not use the slot
  const char* description;  // one line
};

inline constexpr uint32_t kPicoCounterSets = 36, kPicoCountersPerSet = 16;
extern const pico_counter_s counterString[kPicoCounterSets][kPicoCountersPerSet];

}  // namespace hal
