// The subscriber manager's service-group requests, worked one at a time
// through the service groups' request context: configure 0x1908 (the
// group's fields, its response programs fetched from the policy compiler
// into policy memory, its PE block), deconfigure 0x1909 and set state
// 0x190a (a deactivation aborts the group's sessions in the TTE).
#pragma once

#include <cstdint>

#include "duza/system/c14vi.h"
#include "ose/ose.h"

namespace duza {

struct fp_GlobalData;

// The states of the service groups' context.
enum scpisg_State : uint32_t {
  SCPISG_IDLE = 0,
  SCPISG_CONFIGURING = 1,
  SCPISG_CHUNK_ASKED = 2,  // also while the policy compiler is not there
  SCPISG_CHUNK_WRITING = 3,
  SCPISG_PE_BLOCK_WRITING = 4,
  SCPISG_PE_BLOCK_BARRIER = 5,
  SCPISG_OLD_BLOCK_INVALIDATING = 6,
  SCPISG_DECONFIGURING = 7,
  SCPISG_DECONFIG_INVALIDATING = 8,
  SCPISG_SETTING_STATE = 9,
  SCPISG_AWAITING_ABORT = 10,
};

// Dispatch handlers (user: the global data's word); each returns whether
// it has taken the signal.
int scpisg_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user);
int scpisg_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user);
int scpisg_processOsmSetStateSignal(ose::SIGNAL* sig, uint32_t user);
// The policy compiler's chunk answer 0x3004.
int scpisg_processBabelResponsePolicyChunkSignal(ose::SIGNAL* sig, uint32_t user);

// The policy compiler found: a configure waiting for it goes on.
void scpisg_resumePolicyMemory(fp_GlobalData* gd);

// The quiesce watchdog's expiry while a group's sessions are being aborted:
// the abort is asked again.
void scpisg_processServiceGroupQuiesceTimeout(fp_GlobalData* gd);

}  // namespace duza
