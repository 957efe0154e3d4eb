// The platform process "platProc" of a card: its signals and the platform
// information record it hands out. Every number and offset is big-endian on
// the wire; the record travels at +4 of the full-size signals, so a record
// offset plus 4 is the signal offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

// Requests and their replies (a reply whose number is not given is the
// request's number plus one).
inline constexpr ose::SIGSELECT PLAT_PROC_SIG_REQUEST = 0x2600;  // 4 bytes; reply: the record at +4
inline constexpr ose::SIGSELECT PLAT_PROC_SIG_REPLY = 0x2601;
inline constexpr ose::SIGSELECT PLAT_PROC_RESET_REQUEST = 0x2602;     // full size; +120..122 the card's address bytes
inline constexpr ose::SIGSELECT PLAT_PROC_SHUTDOWN_REQUEST = 0x260D;  // as the reset; neither is answered
inline constexpr ose::SIGSELECT PLAT_PROC_STATS_REQUEST = 0x2604;     // 4 bytes; reply: the statistics block at +4
inline constexpr ose::SIGSELECT PLAT_PROC_STATS_REPLY = 0x2605;
inline constexpr ose::SIGSELECT PLAT_PROC_GETHWCONFIGINFO_REQUEST =
    0x2606;  // 4 bytes; reply full size, the record at +4320
inline constexpr ose::SIGSELECT PLAT_PROC_GETHWCONFIGINFO_REPLY = 0x2607;
inline constexpr ose::SIGSELECT PLAT_PROC_PUTHWCONFIGINFO_REQUEST = 0x2608;  // full size, the record at +4320
inline constexpr ose::SIGSELECT PLAT_PROC_PUTHWCONFIGINFO_REPLY = 0x2609;
inline constexpr ose::SIGSELECT PLAT_PROC_SETHWCLOCK_REQUEST = 0x260B;  // full size, the time record at +4596
inline constexpr ose::SIGSELECT PLAT_PROC_SETHWCLOCK_REPLY = 0x260C;    // +4632 nonzero: not set
inline constexpr ose::SIGSELECT PLAT_PROC_NVRAM_REQUEST = 0x260F;       // 28 + length bytes, below
inline constexpr ose::SIGSELECT PLAT_PROC_NVRAM_REPLY = 0x2610;
inline constexpr ose::SIGSELECT PLAT_PROC_SWT_BNA_REQUEST = 0x2611;  // 8 bytes: +4 the index; reply +4 nonzero: failed
inline constexpr ose::SIGSELECT PLAT_PROC_SWT_BNA_REPLY = 0x2612;
inline constexpr ose::SIGSELECT PLAT_PROC_CPULOAD_REQUEST = 0x2613;  // 12 bytes, both ways: +4 status, +8 load
inline constexpr ose::SIGSELECT PLAT_PROC_SOFTWARE_WATCHDOG_REQUEST = 0x2614;  // 16 bytes
inline constexpr ose::SIGSELECT PLAT_PROC_SOFTWARE_WATCHDOG_REPLY = 0x2615;    // +4 status, +8 and +12 the state

// The signals the OS returns to a client: the hunt signal when the platform
// process exists, the attach signal when it dies.
inline constexpr ose::SIGSELECT PLAT_PROC_HUNT_SIG = 0x260A;
inline constexpr ose::SIGSELECT PLAT_PROC_ATTACH_SIG = 0x260E;

inline constexpr size_t kPlatInfoBytes = 4632;
inline constexpr size_t kPlatSignalBytes = 4 + kPlatInfoBytes;  // the full-size signals
inline constexpr size_t kHwConfigBytes = 276;
inline constexpr size_t kTimeRecordBytes = 36;
inline constexpr size_t kStatsBytes = 40;

// The platform information record.
namespace plat_info {
inline constexpr size_t kValid = 0;  // nonzero in a complete record, as are the three below
inline constexpr size_t kPlatType = 4;
inline constexpr size_t kSystemName = 8;  // 64 bytes, NUL-terminated
inline constexpr size_t kSystemNameBytes = 64;
inline constexpr size_t kMac = 72;  // 6 bytes
inline constexpr size_t kStandAlone = 80;
inline constexpr size_t kMaxSlots = 84;
inline constexpr size_t kBootFlags = 88;  // one byte
inline constexpr size_t kNumNps = 92;
inline constexpr size_t kCyclesPerUsec = 100;
inline constexpr size_t kIpAddress = 104;
inline constexpr size_t kIpMask = 108;
inline constexpr size_t kComplete1 = 112;
inline constexpr size_t kSlot = 116;  // one byte each: slot, slice, unit
inline constexpr size_t kSlice = 117;
inline constexpr size_t kUnit = 118;
inline constexpr size_t kComplete2 = 120;
inline constexpr size_t kSysMemSize = 124;
inline constexpr size_t kComplete3 = 128;
// Memory of processors 0-3: a controller count (at most 2), then 2
// controllers, each a DIMM count (at most 2) and 2 DIMMs of 256 SPD bytes.
inline constexpr size_t kMemory = 132;
inline constexpr size_t kProcMemoryBytes = 1036;
inline constexpr size_t kControllerBytes = 516;
inline constexpr size_t kDimmBytes = 256;
// Environmental statistics: a status word (nonzero: unavailable), four
// temperature bytes, the fan, and six words of which the last byte counts.
inline constexpr size_t kStats = 4276;
inline constexpr size_t kStatsTemps = 4280;
inline constexpr size_t kStatsFanOper = 4284;
inline constexpr size_t kStatsFanSpeedHigh = 4288;
inline constexpr size_t kStatsPowerAac = 4295;
inline constexpr size_t kStatsPowerAdc = 4299;
inline constexpr size_t kStatsPowerBac = 4303;
inline constexpr size_t kStatsPowerBdc = 4307;
inline constexpr size_t kStatsPowerOptAdc = 4311;
inline constexpr size_t kStatsPowerOptBdc = 4315;
inline constexpr size_t kHwConfig = 4316;
inline constexpr size_t kTimeRecord = 4592;
inline constexpr size_t kClockResult = 4628;
}  // namespace plat_info

// The hardware configuration record (otherwise opaque).
namespace hw_config {
inline constexpr size_t kPartNumber = 213;  // nine digits and NUL
inline constexpr size_t kPartNumberBytes = 10;
inline constexpr size_t kSerialNumber = 223;  // text, 12 bytes
inline constexpr size_t kSerialNumberBytes = 12;
inline constexpr size_t kRevision = 235;  // one letter, 'A' the first revision
}  // namespace hw_config

// The NVRAM request: +4 direction (1 read, 0 write), +8 zero (in the reply:
// the status, nonzero a refusal), +12 length, +16 area, +20 offset, +24 the
// data (written, or in the reply read). Area 1 holds the user salt.
namespace nvram {
inline constexpr size_t kDirection = 4;
inline constexpr size_t kStatus = 8;
inline constexpr size_t kLength = 12;
inline constexpr size_t kArea = 16;
inline constexpr size_t kOffset = 20;
inline constexpr size_t kData = 24;
inline constexpr size_t kOverhead = 28;  // the request's size is this plus the length
}  // namespace nvram

}  // namespace appmgr
