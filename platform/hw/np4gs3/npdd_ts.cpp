// The transport services' state of the calling process, in one process
// variable: bit 16 the data path's initialised flag, bits 15-8 the control
// path's trace format, bits 7-0 the data path's.

#include "hw/np4gs3/npdd_ts.h"

#include "ose/ose.h"

namespace hw::np4gs3 {
namespace {

constexpr char kVariable[] = "NP_TS_STATE";
constexpr ose::OSADDRESS kInitialized = ose::OSADDRESS{1} << 16;

ose::OSADDRESS state() { return ose::get_envp(ose::current_process(), kVariable); }
void set_state(ose::OSADDRESS value) { ose::set_envp(ose::current_process(), kVariable, value); }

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

}  // namespace hw::np4gs3
