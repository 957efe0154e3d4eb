// The control point's own signals: the framework's time-outs, the notices of
// its children and of roster, and the report to the local system monitor.
#pragma once

#include "appmgr/signals/lsm_signals.h"
#include "ose/ose.h"

namespace duza::c14m {

// The start-up watchdog's alarm and the statistics tick's time-out: only
// from C14M itself (the alarm and time-out it requested).
inline constexpr ose::SIGSELECT kC14mInitTimerExpiry = 0x866;
inline constexpr ose::SIGSELECT kC14mStatTimerExpiry = 0x868;

// The children's life: alive from the child C14M spawned (or hunted), dead
// as the attach signal of that child.
inline constexpr ose::SIGSELECT kC14mCapDumpAlive = 0x86e;
inline constexpr ose::SIGSELECT kC14mCapDumpDead = 0x86f;
inline constexpr ose::SIGSELECT kC14mScrubAlive = 0x870;
inline constexpr ose::SIGSELECT kC14mScrubDead = 0x871;

// Roster: the hunt signal of C14M's hunt for "ROSTER", and the attach signal
// of its attach to the process found.
inline constexpr ose::SIGSELECT kC14mRosterAlive = 0x872;
inline constexpr ose::SIGSELECT kC14mRosterDead = 0x873;

// To the local system monitor "lsm" (its layout is the monitor's).
inline constexpr ose::SIGSELECT kC14mLsmReport = appmgr::LSM_C14M_REPORT;

}  // namespace duza::c14m
