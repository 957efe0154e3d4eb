// The events of the management agent library.

#include "embmgt_events.h"

namespace cairn::detail {

void event_outofheap_in_receive(uint32_t, uint32_t) {}

void event_bad_fragment(uint32_t, uint32_t, ose::PROCESS) {}

}  // namespace cairn::detail
