// The events the command processor posts on the provider's own VI, as the
// control point's agent takes them: a VI interrupt event ("VIINTE", code
// 25) tells that a VI's ring has a response again, and its owner gets the
// 8-byte wake-up 0x834, unless one is still pending for that VI (the
// owner clears the VI's interrupt-pending flag when the wake-up arrives),
// so an owner blocked in its receive wakes at once.
#pragma once

#include <cstdint>

#include "duza/system/c14vi.h"
#include "ose/ose.h"

namespace helm {

inline constexpr uint32_t kViInterruptEvt = 25;
inline constexpr ose::SIGSELECT kViWakeUp = 0x834;
inline constexpr ose::OSBUFSIZE kViWakeUpBytes = 8;

// The VI interrupt event's third word: `Vinum` bits 9-0, `NoInt` bit 13.
inline constexpr uint32_t kVinumMask = 0x3FF;
inline constexpr uint32_t kNoInt = 1u << 13;

// Installs the agent's callback for the VI interrupt event on the
// provider's own VI (each run of the control point: the callback handles
// are the process's).
void vipa_installEvents();

// The callback of a VI interrupt event: wakes the VI's owner (another
// process) unless its wake-up is pending; a VI with no owner that is not
// shut down is a slice error. Releases the event.
void vipa_ProcessVIInterruptEvent(duza::C14Vi* vi, void* user, duza::C14RespWrap* resp, void* userHandle);

}  // namespace helm
