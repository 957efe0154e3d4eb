// The subscriber manager's virtual-service requests, worked one at a time
// through the virtual services' request context.
#pragma once

#include <cstdint>

#include "duza/fastpath/scpitable.h"
#include "ose/ose.h"

namespace duza {

struct fp_GlobalData;

// The operation states of the virtual services' context that these
// handlers use.
inline constexpr uint32_t kScpivsDeconfiguring = 17;
inline constexpr uint32_t kScpivsDeconfigInvalidating = 18;

// Deconfigure 0x1903 (dispatch handler, user: the global data's word):
// one service (TLV 2), its old PE block invalidated first when TLV 41 names
// one and the DLE is fitted, or every service (TLV 8). Answers 0, 2 for a
// service not configured, 4 for a malformed request.
int scpivs_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user);

// Gives template `templateId` back to the slot's control point (0x808).
void scpivs_SendTCBDealloc(fp_GlobalData* gd, uint32_t templateId);
// Frees the service's certificate chunk of the shared stream, if it holds one.
void scpivs_CertReleaseStream(fp_GlobalData* gd, scpitable_VirtualServiceEntry* vs);

}  // namespace duza
