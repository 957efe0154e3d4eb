// The SCPI requests to a slice's fast path, built by the idle state from
// the work items of the slice's queue: one request per item at most, each
// with the transaction word its response must echo.
#pragma once

#include <cstdint>

#include "duza/mgmt/osm_slice_info.h"

namespace duza {

// Capacities of the requests' TLV lists.
inline constexpr uint32_t kScpiSmallCapacity = 64;
inline constexpr uint32_t kScpiCapacity = 4000;
inline constexpr uint32_t kScpiLargeCapacity = 8000;

// Writes the frame of a request whose number the allocation wrote: an
// empty TLV list of `capacity`, the reserved word, the slice's slot and
// engine index.
void osmscpism_InitSCPISignalData(ose::SIGNAL** signal, unsigned int capacity, osmscpisl_SliceInfo* slice);

// The idle state's work item: sends its request and enters the request's
// wait state, or ends without one (no change, unknown entity, closure,
// failure). The item stays with the caller; its key material is zeroed.
int idle_WorkQueueCallback(osmscpisl_SliceInfo* slice, ose::SIGNAL** item);

// Zeroes what follows the 16-byte header of TLV 35 (the key and the
// certificate, a real service's certificate and public key), so
// that no freed buffer keeps them; `bytes` bounds the message.
void osmscpism_ZeroKeyMaterial(uint8_t* msg, uint32_t bytes);

}  // namespace duza
