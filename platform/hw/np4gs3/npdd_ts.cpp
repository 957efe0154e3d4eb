// The transport services' state of the calling process, in one process
// variable: bit 16 the data path's initialised flag, bits 15-8 the control
// path's trace format, bits 7-0 the data path's. The host's receive routine
// and the no-interface upcall are kept in a state buffer of the process's
// own.

#include "hw/np4gs3/npdd_ts.h"

#include "ose/bytes.h"
#include "ose/ose.h"
#include "port_itfs.h"
#include "process_state.h"

namespace hw::np4gs3 {
namespace {

// Keeps the transport services' data of each process: one packed word, a buffer for the host's
// routines and a buffer for the table of port interfaces. An interface enters through
// port_itf_created, gets its upcall from port_itf_registered and leaves through port_itf_deleted,
// while the by-handle and by-port lookups copy entries out. Calls that store something make their
// buffer on first use; lookups answer null or false without one. np_ts_init must have run in the
// process before raw_itf_send hands out the host's sender.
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
  np_ts_raw_itf_send_fn rawItfSend = nullptr;
  np_data_upcall upcall = nullptr;
  void* user = nullptr;
};

HostState* host() { return own_state<HostState>(kHostVariable); }

constexpr char kItfVariable[] = "NP_TS_ITFS";
constexpr ose::SIGSELECT kItfSig = 0x7E64;
constexpr uint8_t kPortDescriptor = 1;

struct ItfState {
  ose::SIGSELECT sigNo = 0;
  ose::PROCESS owner = 0;
  uint32_t count = 0;
  np_ts_port_itf_s itf[NP_TS_MAX_PORT_ITFS];
};

ItfState* itfs() { return own_state<ItfState>(kItfVariable); }

// The pointer leads into the table itself, so it holds only until the next deletion, which may
// move another entry into its place. A null table simply finds nothing.
np_ts_port_itf_s* find_itf(ItfState* s, uint32_t handle) {
  for (uint32_t i = 0; s && i < s->count; ++i)
    if (s->itf[i].handle == handle) return &s->itf[i];
  return nullptr;
}

}  // namespace

bool port_itf_created(const uint8_t* descriptor, uint32_t handle) {
  if (descriptor[0] != kPortDescriptor) return true;
  ItfState* s = make_own_state<ItfState>(kItfVariable, kItfSig);
  // The limit is tested before count is raised, so a refused interface leaves the table as it was.
  if (!s || s->count == NP_TS_MAX_PORT_ITFS) return false;
  np_ts_port_itf_s& itf = s->itf[s->count++];
  // The slot may still hold the upcall and ifIndex of a deleted interface, so it is cleared before
  // the new handle, np and port go in.
  itf = {};
  itf.handle = handle;
  itf.np = ose::get16(descriptor, 2);
  itf.port = descriptor[4];
  return true;
}

void port_itf_registered(uint32_t handle, np_data_upcall upcall, uint32_t ifIndex) {
  if (np_ts_port_itf_s* itf = find_itf(itfs(), handle)) {
    itf->upcall = upcall;
    // A null upcall ends the registration, and the interface index goes back to 0 with it.
    itf->ifIndex = upcall ? ifIndex : 0;
  }
}

void port_itf_deleted(uint32_t handle) {
  ItfState* s = itfs();
  // The last entry fills the gap: deleting index 0 of three moves index 2 there and leaves a count
  // of 2. The entries stay dense, but their order is not kept. With no table, find_itf gives null
  // and s is not touched.
  if (np_ts_port_itf_s* itf = find_itf(s, handle)) *itf = s->itf[--s->count];
}

bool np_ts_port_itf_by_handle(uint32_t handle, np_ts_port_itf_s* itf) {
  const np_ts_port_itf_s* found = find_itf(itfs(), handle);
  // The caller's structure is written only when the handle was found.
  if (found) *itf = *found;
  return found != nullptr;
}

bool np_ts_port_itf_by_port(uint16_t np, uint8_t port, np_ts_port_itf_s* itf) {
  const ItfState* s = itfs();
  for (uint32_t i = 0; s && i < s->count; ++i)
    if (s->itf[i].np == np && s->itf[i].port == port) {
      *itf = s->itf[i];
      return true;
    }
  return false;
}

void np_ts_init(uint8_t traceFormat) {
  // This replaces the whole word, so earlier trace formats are dropped. It must come first,
  // because np_ts_set_trace_format reads the word back and keeps the flag.
  set_state(kInitialized);
  np_ts_set_trace_format(traceFormat);
}

bool np_ts_data_initialized() { return state() & kInitialized; }

void np_ts_set_trace_format(uint8_t format) {
  // The control path takes any format, the data path only 0 to 3. From 0x10000, format 2 gives
  // 0x10202; format 5 after that gives 0x10502, with the data path still at 2.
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
  // A process has room for one upcall. A second registration is refused until the first is
  // deregistered, even if it names the same routine.
  if (ts->upcall) return NP_RC_DUPLICATE_ENTRY;
  ts->upcall = upcall;
  ts->user = user;
  *handle = kNoItfHandle;
  return NP_RC_SUCCESS;
}

uint32_t np_ts_rcvData_no_itf_deregister(uint32_t handle) {
  HostState* ts = host();
  if (!ts || !ts->upcall || handle != kNoItfHandle) return NP_RC_USER_HANDLE_NOT_FOUND;
  // Only the upcall and its user pointer are cleared. The buffer stays, since it also holds the
  // host's receive and send routines.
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

uint32_t np_ts_set_raw_itf_send(np_ts_raw_itf_send_fn send) {
  HostState* ts = make_own_state<HostState>(kHostVariable, kHostSig);
  if (!ts) return NP_RC_NO_MEMORY;
  ts->rawItfSend = send;
  return NP_RC_SUCCESS;
}

np_ts_raw_itf_send_fn raw_itf_send() {
  const HostState* ts = host();
  return ts && np_ts_data_initialized() ? ts->rawItfSend : nullptr;
}

}  // namespace hw::np4gs3
