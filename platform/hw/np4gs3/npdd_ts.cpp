// The transport services' state of the calling process, in one process
// variable: bit 16 the data path's initialised flag, bits 15-8 the control
// path's trace format, bits 7-0 the data path's. The host's receive routine
// and the no-interface upcall are kept in a state buffer of the process's
// own.

#include "hw/np4gs3/npdd_ts.h"

#include "ose/ose.h"
#include "process_state.h"

namespace hw::np4gs3 {
namespace {

constexpr char kVariable[] = "NP_TS_STATE";
constexpr ose::OSADDRESS kInitialized = ose::OSADDRESS{1} << 16;

ose::OSADDRESS state() { return ose::get_envp(ose::current_process(), kVariable); }
void set_state(ose::OSADDRESS value) { ose::set_envp(ose::current_process(), kVariable, value); }

constexpr char kHostVariable[] = "NP_TS_HOST";
constexpr ose::SIGSELECT kHostSig = 0x7E63;
// The handle names the registration; it is never 0.
constexpr uint32_t kNoItfHandle = 0x54530001;

struct HostState {
  ose::SIGSELECT sigNo = 0;
  ose::PROCESS owner = 0;
  np_ts_data_receive_fn receive = nullptr;
  np_data_upcall upcall = nullptr;
  void* user = nullptr;
};

HostState* host() { return own_state<HostState>(kHostVariable); }

}  // namespace

void np_ts_init(uint8_t traceFormat) {
  set_state(kInitialized);
  np_ts_set_trace_format(traceFormat);
}

bool np_ts_data_initialized() { return state() & kInitialized; }

void np_ts_set_trace_format(uint8_t format) {
  ose::OSADDRESS value = (state() & ~ose::OSADDRESS{0xFF00}) | ose::OSADDRESS{format} << 8;
  if (format <= 3) value = (value & ~ose::OSADDRESS{0xFF}) | format;
  set_state(value);
}

uint8_t np_ts_get_data_trace_format() { return uint8_t(state()); }
uint8_t np_ts_get_ctrl_trace_format() { return uint8_t(state() >> 8); }

uint32_t np_ts_rcvData_no_itf_register(void* user, np_data_upcall upcall, uint32_t* handle) {
  if (!upcall || !handle) return NP_RC_BADPARMS;
  HostState* ts = make_own_state<HostState>(kHostVariable, kHostSig);
  if (!ts) return NP_RC_NO_MEMORY;
  if (ts->upcall) return NP_RC_DUPLICATE_ENTRY;
  ts->upcall = upcall;
  ts->user = user;
  *handle = kNoItfHandle;
  return NP_RC_SUCCESS;
}

uint32_t np_ts_rcvData_no_itf_deregister(uint32_t handle) {
  HostState* ts = host();
  if (!ts || !ts->upcall || handle != kNoItfHandle) return NP_RC_USER_HANDLE_NOT_FOUND;
  ts->upcall = nullptr;
  ts->user = nullptr;
  return NP_RC_SUCCESS;
}

bool np_ts_no_itf_upcall(np_data_upcall* upcall, void** user) {
  const HostState* ts = host();
  if (!ts || !ts->upcall) return false;
  *upcall = ts->upcall;
  *user = ts->user;
  return true;
}

uint32_t np_ts_set_data_receive(np_ts_data_receive_fn receive) {
  HostState* ts = make_own_state<HostState>(kHostVariable, kHostSig);
  if (!ts) return NP_RC_NO_MEMORY;
  ts->receive = receive;
  return NP_RC_SUCCESS;
}

np_ts_data_receive_fn np_ts_data_receive() {
  const HostState* ts = host();
  return ts ? ts->receive : nullptr;
}

}  // namespace hw::np4gs3
