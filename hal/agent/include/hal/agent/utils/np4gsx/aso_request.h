// What the object kinds' requests share: the request header of an object's
// latest request for the NPs of a mask.
#pragma once

#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hw/np4gs3/npdd.h"

namespace hal {

// The table's user handle, the object's correlator, the NPs of `npMask`,
// an upcall per NP.
inline hw::np4gs3::np_req_header_s asoRequestHeader(const SvcMod_ASO_Object& object, np_mask_t npMask) {
  return hw::np4gs3::np_req_header(object.table->userHandle, object.correlator, hw::np4gs3::NP_DEST_NP_MASK, npMask);
}

}  // namespace hal
