// The signals of the event service (loadmod/event.h): the event signal and
// its header, the format registration with the logger, the credits of a
// remote event manager, and the hunts of the logger and the event manager.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace loadmod {

inline constexpr ose::SIGSELECT EVT_SIGNAL = 0x505;  // an event
inline constexpr ose::SIGSELECT EVT_ACK = 0x506;     // an acknowledged event, returned
inline constexpr ose::SIGSELECT EVT_FORMAT = 0x305;  // format registration, to the logger
inline constexpr ose::SIGSELECT EVT_FORMAT_REPLY = 0x306;
inline constexpr ose::SIGSELECT EVT_CREDIT_REQUEST = 0x1828;
inline constexpr ose::SIGSELECT EVT_CREDIT_ACK = 0x1829;
inline constexpr ose::SIGSELECT EVT_LOGMGR_FOUND = 0x200;  // hunt signal of "sysLogger"
inline constexpr ose::SIGSELECT EVT_LOGMGR_GONE = 0x201;   // the same buffer, as its attach signal
inline constexpr ose::SIGSELECT EVT_EVTMGR_FOUND = 0x50B;  // hunt signal of "eventMgrService"
inline constexpr ose::SIGSELECT EVT_EVTMGR_GONE = 0x50C;

// The event signal's header (evt_Basic): byte offsets.
inline constexpr uint32_t EVT_HEADER_BYTES = 0x50;
inline constexpr uint32_t EVT_OFF_ZERO = 0x08;  // u16 0
inline constexpr uint32_t EVT_OFF_ID = 0x0C;
inline constexpr uint32_t EVT_OFF_MASK_HI = 0x10;  // destination mask, high word first
inline constexpr uint32_t EVT_OFF_MASK_LO = 0x14;
inline constexpr uint32_t EVT_OFF_SUBSCRIBER = 0x18;  // u8
inline constexpr uint32_t EVT_OFF_REALM = 0x19;       // u8
inline constexpr uint32_t EVT_OFF_VERSION = 0x1C;     // 2
inline constexpr uint32_t EVT_OFF_LOGGABLE = 0x20;    // u8
inline constexpr uint32_t EVT_OFF_LEVEL = 0x24;       // 0xFFFFFFFF when not loggable
inline constexpr uint32_t EVT_OFF_ACK = 0x28;
inline constexpr uint32_t EVT_OFF_ADDRESS = 0x2C;  // platform address of the raising processor
inline constexpr uint32_t EVT_OFF_PID = 0x30;      // the raiser
inline constexpr uint32_t EVT_OFF_NAME = 0x34;     // 20 bytes, written by the event manager
inline constexpr uint32_t EVT_OFF_TIME = 0x48;     // calendar seconds
inline constexpr uint32_t EVT_NOT_LOGGABLE = 0xFFFFFFFF;

}  // namespace loadmod
