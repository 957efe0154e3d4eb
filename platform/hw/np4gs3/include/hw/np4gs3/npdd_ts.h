// The driver's transport services, as far as the host's frame codecs and
// printer meet them: the data path's initialised flag, the trace formats of
// the data and control paths, and the events the transport services report
// (component TS, 2, in the driver's event logging).
//
// The state is the calling process's (each agent starts its own transport
// services): a pointer-sized process variable, so it costs no allocation.
#pragma once

#include <cstdint>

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

}  // namespace hw::np4gs3
