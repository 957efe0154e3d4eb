// Signals of health-check control's own processes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fulcrum {

// A probe timer's alarm, 64 bytes: the service group at 44, the interval in
// seconds at 48.
inline constexpr uint32_t SHC_PROBE_TIMER_SIG = 3076;
inline constexpr uint32_t kShcProbeTimerSize = 64;
inline constexpr size_t kShcProbeTimerGroup = 44;
inline constexpr size_t kShcProbeTimerInterval = 48;

// From the probe-request scheduler to a probe process whose second process
// released a slot: 14 bytes, only the number set.
inline constexpr uint32_t SHC_PROBE_FINISH_SIG = 3116;
inline constexpr uint32_t kShcProbeFinishSize = 14;

}  // namespace fulcrum
