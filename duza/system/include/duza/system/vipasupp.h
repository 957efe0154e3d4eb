// The regions a VI shares between its owner and the provider, from the
// card's memory-management service "ose_mms".
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace duza {

// A region of `bytes` rounded up to whole pages, named "VIIntf_%03d" with
// the VI number, shared with `requester`; null when the service is missing
// or refuses.
void* vipasupp_GetAndMapVISharedRegion(ose::PROCESS requester, uint32_t vinum, uint32_t bytes);
// Gives the region back; null does nothing.
void vipasupp_FreeVISharedRegion(uint32_t vinum, void* region);

}  // namespace duza
