// The subscriber manager's real-service requests, worked one at a time
// through the real services' request context: configure 0x190b (the
// server's fields, its SSL block, its PE handles and its TCB template,
// shared with servers of equal parameters or asked of the control point),
// deconfigure 0x190c and set state 0x190d (a deactivation aborts the
// server's sessions in the TTE).
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace duza {

struct fp_GlobalData;

// The states of the real services' context.
enum scpirs_State : uint32_t {
  SCPIRS_IDLE = 0,
  SCPIRS_CONFIGURING = 1,  // an existing entry
  SCPIRS_AWAITING_TEMPLATE = 2,
  SCPIRS_WRITING_TEMPLATE = 3,
  SCPIRS_CONFIGURING_NEW = 4,  // a new entry
  SCPIRS_NEW_AWAITING_TEMPLATE = 5,
  SCPIRS_NEW_WRITING_TEMPLATE = 6,
  SCPIRS_DECONFIGURING = 7,
  SCPIRS_SETTING_STATE = 8,
  SCPIRS_AWAITING_ABORT = 9,
};

// Dispatch handlers (user: the global data's word).
int scpirs_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user);
int scpirs_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user);
int scpirs_processOsmSetStateSignal(ose::SIGNAL* sig, uint32_t user);
// The control point's TCB-template answer 0x835 for the real services.
void scpirs_processC14VIAllocTCBResponseSignal(ose::SIGNAL** sig, fp_GlobalData* gd);
// The quiesce watchdog's expiry while a server's sessions are being
// aborted: the abort is asked again.
void scpirs_processRealServiceQuiesceTimeout(fp_GlobalData* gd);

}  // namespace duza
