// The driver's transport services, as far as the host's frame codecs and
// printer meet them: the data path's initialised flag, the trace formats of
// the data and control paths, and the events the transport services report
// (component TS, 2, in the driver's event logging).
//
// The state is the calling process's (each agent starts its own transport
// services): a pointer-sized process variable, so it costs no allocation.
#pragma once

#include <cstdint>

#include "hw/np4gs3/npdd.h"

namespace hw::np4gs3 {

inline constexpr uint32_t NP_TS_COMPONENT = 2;

// The transport services' events (their formats in np_els_get_format).
inline constexpr uint32_t NP_TS_EVT_INV_ETHTYPE = 3;  // "Inv ethtyp 0x%04X"
inline constexpr uint32_t NP_TS_EVT_INV_SUBTYPE = 4;  // "Rcv Inv subtyp 0x%02X (ethtyp 0x%04X)"
inline constexpr uint32_t NP_TS_EVT_PROC_FAILS = 20;  // "Cd proc %s fails %d in %s"
inline constexpr uint32_t NP_TS_EVT_NOT_INIT = 21;    // "TS not init for '%s'"

// Starts the calling process's transport services: the data path is
// initialised and both trace formats are `traceFormat` (as
// np_ts_set_trace_format sets them).
void np_ts_init(uint8_t traceFormat);
// Whether the calling process's data path is initialised.
bool np_ts_data_initialized();
// Sets the data path's trace format (bit 0 raw dump, bit 1 decoded print;
// a value above 3 leaves it) and the control path's (any value).
void np_ts_set_trace_format(uint8_t format);
uint8_t np_ts_get_data_trace_format();
uint8_t np_ts_get_ctrl_trace_format();

// The calling process's upcall for the data frames the NPs send up on no
// interface: called with ifIndex 0 from np_ts_receive. One registration per
// process; *handle names it. NP_RC_BADPARMS for a null upcall or handle
// pointer, NP_RC_DUPLICATE_ENTRY while one holds, NP_RC_NO_MEMORY when no
// state can be had.
uint32_t np_ts_rcvData_no_itf_register(void* user, np_data_upcall upcall, uint32_t* handle);
// Ends it: NP_RC_USER_HANDLE_NOT_FOUND for any other handle.
uint32_t np_ts_rcvData_no_itf_deregister(uint32_t handle);
// The registered upcall and its user value; false when there is none.
bool np_ts_no_itf_upcall(np_data_upcall* upcall, void** user);

// The port interfaces of the calling process: each that
// np_ims_interface_create made from a port descriptor {u8 1 (port), u8 0,
// u16 target blade, u8 port, u8 0}, with the data upcall and ifIndex its
// np_ims_interface_register gave (none after _deregister), until
// np_ims_interface_delete. The senders find an interface's NP and port
// here, and the receive a source port's interface: the host keeps what it
// told the driver, so neither asks the driver per frame. At most
// NP_TS_MAX_PORT_ITFS: a create beyond them is undone and answers
// NP_RC_NO_MEMORY.
inline constexpr uint32_t NP_TS_MAX_PORT_ITFS = 320;
struct np_ts_port_itf_s {
  uint32_t handle = 0, ifIndex = 0;
  np_data_upcall upcall = nullptr;
  uint16_t np = 0;
  uint8_t port = 0;
};
bool np_ts_port_itf_by_handle(uint32_t handle, np_ts_port_itf_s* itf);
bool np_ts_port_itf_by_port(uint16_t np, uint8_t port, np_ts_port_itf_s* itf);

// The host's receive of data frames (ethertype 0xD200) in the calling
// process: the transport services' decoders live with the host, which sets
// the routine when it starts them. np_ts_receive hands it the data frames
// of a process whose data path is initialised, and every other frame to the
// driver. The routine reads the buffer during the call only.
// NP_RC_NO_MEMORY when no state can be had.
using np_ts_data_receive_fn = uint32_t (*)(uint8_t* rbuf);
uint32_t np_ts_set_data_receive(np_ts_data_receive_fn receive);
np_ts_data_receive_fn np_ts_data_receive();

// The host's send of a frame out of an interface, set beside the receive:
// np_ts_sndData_raw_itf hands it the frames of a process whose data path is
// initialised (the host frames them for the physical transport), and every
// frame to the driver otherwise. NP_RC_NO_MEMORY when no state can be had.
using np_ts_raw_itf_send_fn = uint32_t (*)(uint8_t* rbuf, const uint8_t* itf);
uint32_t np_ts_set_raw_itf_send(np_ts_raw_itf_send_fn send);

}  // namespace hw::np4gs3
