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
inline constexpr uint32_t kScpivsSettingState = 19;
inline constexpr uint32_t kScpivsAwaitingAbort = 20;
inline constexpr uint32_t kScpivsShutdownStarting = 21;
inline constexpr uint32_t kScpivsShutdownAborting = 22;
inline constexpr uint32_t kScpivsShutDown = 23;  // for good: later requests wait

// Deconfigure 0x1903 (dispatch handler, user: the global data's word):
// one service (TLV 2), its old PE block invalidated first when TLV 41 names
// one and the DLE is fitted, or every service (TLV 8). Answers 0, 2 for a
// service not configured, 4 for a malformed request.
int scpivs_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user);

// Set state 0x1904: activate (TLV 9 0) or deactivate (1) one service
// (TLV 2) or all (TLV 8). A deactivation aborts the service's sessions in
// the TTE and answers once they are gone, unless TLV 54 (one service only)
// or the fast path's setting skips the abort. Answers 0, 2 for a service not
// configured, 4 for a malformed request or an unknown action.
int scpivs_processOsmSetStateSignal(ose::SIGNAL* sig, uint32_t user);
// Shutdown 0x911 from the parent process: every service's template made
// invalid and every session aborted; once they are gone every service is
// INACTIVE and the request goes back as 0x912.
int scpivs_processShutdownRequest(ose::SIGNAL* sig, uint32_t user);

// The quiesce watchdog's expiry while sessions are being aborted: the abort
// is asked again.
void scpivs_processVirtualServiceQuiesceTimeout(fp_GlobalData* gd);

// Gives template `templateId` back to the slot's control point (0x808).
void scpivs_SendTCBDealloc(fp_GlobalData* gd, uint32_t templateId);
// Frees the service's certificate chunk of the shared stream, if it holds one.
void scpivs_CertReleaseStream(fp_GlobalData* gd, scpitable_VirtualServiceEntry* vs);

}  // namespace duza
