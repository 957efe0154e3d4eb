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

// A probe's results (to its HealthCheckResultsProcId): the method at 4, the
// probe id at 8, the service group at 12, the count of server entries at 40,
// the first entry at 44 with its status at 56 (2 up) and a script's exit
// code at 64.
inline constexpr uint32_t SHC_PROBE_DATA_SIG = 3075;
// From the ICMP receive process to the realm master; nothing to act on.
inline constexpr uint32_t SHC_BAD_SERVER_INFO_SIG = 3077;
// The attach signals of the supervisors: 4 bytes, the number only.
inline constexpr uint32_t SHC_RM_ATTACH_SIG = 3078;    // the slot master's, of its realm master
inline constexpr uint32_t SHC_HCRP_ATTACH_SIG = 3079;  // the realm master's, of the results process
inline constexpr uint32_t SHC_SM_ATTACH_SIG = 3095;    // the realm master's, of the slot master
inline constexpr uint32_t kShcSupervisionAttachSize = 4;
// A probe process's attach signal (its number by method, shc_probe_list.h):
// 12 bytes, the service group at 4 and the realm at 8.
inline constexpr uint32_t kShcProbeAttachSize = 12;
inline constexpr size_t kShcProbeAttachGroup = 4;
inline constexpr size_t kShcProbeAttachRealm = 8;

// The configuration messages: to a probe process, and to the results process.
inline constexpr uint32_t RM_PROBE_CFG_UPDATE = 3089;
inline constexpr uint32_t RM_DB_CFG_UPDATE = 3090;

// The polling mode of every probe process: 48 bytes, zero-filled, the realm
// at 8, the service group at 12 and the mode's name from 20; each probe
// answers with the same number.
inline constexpr uint32_t HC_REALMMASTER_PROBE_ABORT = 3106;
inline constexpr uint32_t HC_REALMMASTER_PROBE_SUSPEND = 3107;
inline constexpr uint32_t HC_REALMMASTER_PROBE_RESUME = 3108;
inline constexpr uint32_t kShcPollingModeSize = 48;
inline constexpr size_t kShcPollingModeRealm = 8;
inline constexpr size_t kShcPollingModeGroup = 12;
inline constexpr size_t kShcPollingModeText = 20;

// A test's script probe that failed to run its script: the service group at
// 8, the NUL-terminated text from 12 (268 bytes).
inline constexpr uint32_t SHC_SCRIPT_TEST_ERROR_SIG = 3121;

}  // namespace fulcrum
