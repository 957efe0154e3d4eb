// The events the command processor posts on the provider's own VI, as the
// control point's agent takes them: a VI interrupt event ("VIINTE", code
// 25) tells that a VI's ring has a response again, and its owner gets the
// 8-byte wake-up 0x834, unless one is still pending for that VI (the owner
// clears the VI's interrupt-pending flag when the wake-up arrives), so an
// owner blocked in its receive wakes at once. Every other event on that VI
// is unknown: counted, dumped and released, then a slice error, or with
// "errorReboot" 0 the capture trigger and the agent goes on.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace duza::c14m {

inline constexpr uint32_t kViInterruptEvt = 25;
inline constexpr ose::SIGSELECT kViWakeUp = 0x834;
inline constexpr ose::OSBUFSIZE kViWakeUpBytes = 8;

// The VI interrupt event's third word: `Vinum` bits 9-0, `NoInt` bit 13.
inline constexpr uint32_t kVinumMask = 0x3FF;
inline constexpr uint32_t kNoInt = 1u << 13;

}  // namespace duza::c14m
