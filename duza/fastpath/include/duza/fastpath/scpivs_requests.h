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

// Configure 0x1902: stores what the request carries in the service's
// entry (created on its first configure), its key and certificate message
// (the message written into the shared stream), writes its PE block and its
// TCB template (asked of the control point, 0x807), invalidates an old PE
// block, and answers 0 with the template word (TLV 26) and the board word
// (TLV 29); 1 when the entry cannot be made, 3 when the control point
// refuses the template (the service goes), 4 for a malformed request, 11
// when the certificate's write fails.
int scpivs_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user);
// The control point's TCB-template answer 0x835 for the virtual services.
void scpivs_processC14VIAllocTCBResponseSignal(ose::SIGNAL** sig, fp_GlobalData* gd);

// The policy compiler's chunk answer 0x3002 (dispatch handler).
int scpivs_processBabelRequestPolicyChunkSignal(ose::SIGNAL* sig, uint32_t user);
// The policy compiler found: a configure waiting for it goes on.
void scpivs_resumePolicyMemory(fp_GlobalData* gd);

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
// At start-up: the TTE's listen entries of `subscriber`'s services that an
// earlier fast path of the subscriber left on the slice go (a new one has no
// service yet; the configures bring back those still wanted), and so do the
// sessions it left (aborted: no engine of this process knows them, and
// their clients would otherwise wait on them for good).
void scpivs_ListenSweep(uint32_t subscriber);
// Writes the service's certificate message (which must stay as it is until
// the write ends) into a new chunk of the shared stream; false when the
// stream refuses it.
bool scpivs_CertBuildStream(fp_GlobalData* gd, const uint8_t* message, uint16_t length,
                            scpitable_VirtualServiceEntry* vs);
// The end of that write (`entry`: the service): the old chunk is freed in
// any case; the new one becomes the service's and the configure goes on, or,
// when the write failed, is freed and the configure answered 11.
void scpivs_CertWriteCb(fp_GlobalData* gd, void* entry, bool ok);

}  // namespace duza
