// The local system monitor "lsm" of a function card: what the card's C14
// control points report to it.
#pragma once

#include "ose/ose.h"

namespace appmgr {

// {0x1a01, 0, status}, 12 bytes, from a control point "C14M" of the card:
// status 0 the slice is up, 1 the control point met a fatal error and the
// function card must be reset. Word 1 is 0.
inline constexpr ose::SIGSELECT LSM_C14M_REPORT = 0x1a01;
inline constexpr ose::OSBUFSIZE LSM_C14M_REPORT_BYTES = 12;
inline constexpr uint32_t LSM_OFF_WORD = 4;
inline constexpr uint32_t LSM_OFF_STATUS = 8;
inline constexpr uint32_t LSM_STATUS_UP = 0;
inline constexpr uint32_t LSM_STATUS_RESET_CARD = 1;

// The start argument (argument 4) with which the monitor has "C14M" started.
inline constexpr const char* LSM_START_ARGUMENT = "1";

}  // namespace appmgr
