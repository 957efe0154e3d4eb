// What the system services' own files share.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"

namespace hal {

// The process's own ordered timer index, made on the module heap; null
// without room.
NpSsTimers* np_ss_tim_make_index(np_ss_gd_s* gd);

// ss_Tevent on a known state (null: nothing).
void np_ss_raise_event(np_ss_gd_s* gd, const char* file, uint32_t line, const char* function, uint32_t component,
                       uint32_t event, ...);

}  // namespace hal

// An event of this layer.
#define NP_SS_EVENT(gd, ...) \
  ::hal::np_ss_raise_event(gd, __FILE__, __LINE__, __func__, ::hal::NP_SS_COMPONENT, __VA_ARGS__)
