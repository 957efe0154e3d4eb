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

// From the ICMP receive process to its transmit process, just before it
// releases the answered probe's slot: the echo reply of one target (20
// bytes: +4 the service group, +8 the cycle's echo sequence, +12 the
// target's address, +16 the latency in microseconds).
inline constexpr uint32_t SHC_L3_ECHO_REPLY_SIG = 3117;
inline constexpr uint32_t kShcL3ReplySize = 20;
inline constexpr size_t kShcL3ReplyGroup = 4, kShcL3ReplySequence = 8, kShcL3ReplyAddress = 12, kShcL3ReplyLatency = 16;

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

// --- The results database's signals

// A probe's status update, fragments of at most 250 entries: the probe's
// method at 4, the service group at 12, the probes' activity words at 16, 20, 24 and counter at 28,
// fragment number and count at 32 and 36, the entries' count at 40, and
// 24-byte entries from 44 (address, port, latency in microseconds, status,
// time of the probe, script exit code).
inline constexpr size_t kShcUpdMethod = 4;
inline constexpr size_t kShcUpdGroup = 12;
inline constexpr size_t kShcUpdActivity = 16;
inline constexpr size_t kShcUpdCounter = 28;
inline constexpr size_t kShcUpdFragment = 32;
inline constexpr size_t kShcUpdFragments = 36;
inline constexpr size_t kShcUpdCount = 40;
inline constexpr size_t kShcUpdEntries = 44;
inline constexpr size_t kShcUpdEntrySize = 24;
inline constexpr uint32_t kShcUpdMaxEntries = 250;
inline constexpr size_t kShcEntAddress = 0, kShcEntPort = 4, kShcEntLatency = 8, kShcEntStatus = 12, kShcEntTime = 16,
                        kShcEntExitCode = 20;
inline constexpr uint32_t kShcStatusUp = 2;
inline constexpr uint32_t kShcStatusPassive = 104;

// Registration of a forwarding process: k at 6 (16 bits), k group ids of
// 16 bits from 8.
inline constexpr uint32_t SHC_SCPI_REGISTRATION_SIG = 3091;
inline constexpr size_t kShcRegCount = 6, kShcRegGroups = 8;
// The weight table to a forwarding process: 1 at 4, n at 6, the group at 8,
// 65535 at 10, the update sequence at 12, the last in-line acknowledgement
// at 14, {real-service id, weight} of 16 bits each from 16.
inline constexpr uint32_t SHC_DUZA_TARGET_TABLE_SIG = 3092;
inline constexpr size_t kShcWtCount = 6, kShcWtGroup = 8, kShcWtFull = 10, kShcWtSequence = 12, kShcWtAck = 14,
                        kShcWtEntries = 16;
// A TTE group of the subscriber manager: the group at 6 (16 bits), n at 8
// (16 bits), 8-byte entries from 12 (session handle 32, blade 16, port 16).
inline constexpr uint32_t SHC_OSM_TTE_SG_SIG = 3093;
inline constexpr size_t kShcTteGroup = 6, kShcTteCount = 8, kShcTteEntries = 12, kShcTteEntrySize = 8;
// The agent's hunt answer and attach signal (4 bytes).
inline constexpr uint32_t SHC_HAL_HUNT_SIG = 3096;
inline constexpr uint32_t SHC_HAL_ATTACH_SIG = 3097;
// An in-line report of a forwarding process: n at 6, the group at 8, its
// number at 10, the last update sequence received at 12, 8-byte entries
// from 14 (real-service id, weight, status, successes; 16 bits each).
inline constexpr uint32_t SHC_INLINE_UPDATE_SIG = 3099;
inline constexpr size_t kShcIlCount = 6, kShcIlGroup = 8, kShcIlAck = 10, kShcIlSequence = 12, kShcIlEntries = 14,
                        kShcIlEntrySize = 8;
inline constexpr uint32_t kShcIlReportedDown = 0x100;
inline constexpr uint32_t kShcIlAdjustment = 0x200;
// The virtual-services core's queries, answered in their own buffers
// (request + 1): a virtual service's groups (16-bit ids from 12, at most
// 128, 0 ends; counts at 272 and 276), a group (id at 8; counts at 20 and
// 24, active ids of 16 bits from 28), a real service (id at 8; flags at 12
// and 16).
inline constexpr uint32_t SHC_VS_QUERY_SIG = 3100;
inline constexpr uint32_t SHC_SG_QUERY_SIG = 3102;
inline constexpr uint32_t SHC_RS_QUERY_SIG = 3104;
inline constexpr size_t kShcVsqGroups = 12, kShcVsqDistinct = 272, kShcVsqActive = 276, kShcVsqSize = 280;
inline constexpr uint32_t kShcVsqMaxGroups = 128;
inline constexpr size_t kShcSgqGroup = 8, kShcSgqServers = 20, kShcSgqActive = 24, kShcSgqIds = 28;
inline constexpr size_t kShcRsqId = 8, kShcRsqActive = 12, kShcRsqStandby = 16, kShcRsqSize = 20;
// A passive probe's activity request (transaction at 8, group at 12,
// counter at 16) and its 32-byte report (transaction at 8, group at 12,
// minimum activity time at 16).
inline constexpr uint32_t SHC_RS_ACTIVITY_REQUEST_SIG = 3114;
inline constexpr uint32_t SHC_RS_ACTIVITY_REPORT_SIG = 3115;
inline constexpr size_t kShcActTransaction = 8, kShcActGroup = 12, kShcActCounter = 16, kShcActMinTime = 16;
inline constexpr uint32_t kShcActReportSize = 32;

}  // namespace fulcrum
