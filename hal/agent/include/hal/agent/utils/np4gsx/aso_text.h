// The names of the driver's codes, for the agent's traces: the driver's own
// code names ("NP_RC_NO_MEMORY"), constant texts that are never freed.
#pragma once

#include <cstdint>

namespace hal {

// A return code of a driver call; "RC Unknown" for a code without a name.
const char* asoRcToText(uint32_t rc);
// A completion code an NP answered with; "CC Unknown" for one without.
const char* asoCcToText(uint32_t cc);
// The component and the reason of a frame an NP redirected to the control
// processor; "Unknown" for a component, or a pair, without a name.
const char* asoComponentToText(uint32_t component);
const char* asoReasonToText(uint32_t component, uint32_t reason);

}  // namespace hal
