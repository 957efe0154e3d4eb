// What the object kinds' requests share: the request header of an object's
// latest request for the NPs of a mask, and how a query writes its NPs'
// answers into the reply.
#pragma once

#include <cstdint>

#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

// The table's user handle, the object's correlator, the NPs of `npMask`,
// an upcall per NP.
inline hw::np4gs3::np_req_header_s asoRequestHeader(const SvcMod_ASO_Object& object, np_mask_t npMask) {
  return hw::np4gs3::np_req_header(object.table->userHandle, object.correlator, hw::np4gs3::NP_DEST_NP_MASK, npMask);
}

// Whether the driver took a request: a refusal is traced to `component`
// with failedText (the code and its text).
bool asoSucceeded(uint32_t rc, uint32_t component, const char* failedText);

// The signal a query's answers are written into: the reply, else the
// request itself; null when there is none (noneText is traced) or it holds
// fewer than `bytes` bytes (traced). Traces go to `component`.
ose::SIGNAL* asoReplyOf(const SvcMod_ASO_Query_Object& q, ose::OSBUFSIZE bytes, const char* noneText,
                        uint32_t component);
// Whether an NP's answer of `length` bytes holds `bytes` bytes (a shorter
// one is traced).
bool asoAnswerHolds(const SvcMod_ASO_Query_Object& q, uint32_t length, uint32_t bytes, uint32_t component);
// Adds an NP's 64-bit value (low and high words) to the reply's 64-bit
// field at `offset`.
void asoAdd64(ose::SIGNAL* reply, uint32_t offset, uint32_t low, uint32_t high);
// Adds an NP's 24/40 pair to the reply's 64-bit byte field and 32-bit frame
// field.
void asoAdd24_40(ose::SIGNAL* reply, uint32_t bytesOffset, uint32_t framesOffset, uint32_t low, uint32_t high);
// Adds to the reply's 32-bit field at `offset`.
void asoAdd32(ose::SIGNAL* reply, uint32_t offset, uint32_t value);

}  // namespace hal
