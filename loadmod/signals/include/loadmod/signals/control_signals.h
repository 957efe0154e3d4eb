// The signals the control process of a load module serves for the libraries
// below the runtime.
#pragma once

#include "ose/ose.h"

namespace loadmod {

// The configuration-key cache fill, served by the control process (20 bytes;
// +16 the arena address of the key file's name). The reply is the same buffer
// under VAZI_CFG_FILL_REPLY, sent once the cache is filled.
inline constexpr ose::SIGSELECT VAZI_CFG_FILL = 0x1824;
inline constexpr ose::SIGSELECT VAZI_CFG_FILL_REPLY = 0x1825;

// The start requests of a process (from the application manager, or the
// local system monitor of a card) to a module's control process, and their
// replies (the same buffer, the status at +0x08): the description's name,
// the options, the subscriber and realm, a tag echoed in the reply, and the
// process's argument strings (each ending in a zero).
inline constexpr ose::SIGSELECT VAZI_START = 0x1804;  // start once
inline constexpr ose::SIGSELECT VAZI_START_REPLY = 0x1805;
inline constexpr ose::SIGSELECT VAZI_START_RESTART = 0x1806;  // start, and again whenever it dies
inline constexpr ose::SIGSELECT VAZI_START_RESTART_REPLY = 0x1807;
inline constexpr uint32_t VAZI_OFF_STATUS = 0x08;
inline constexpr uint32_t START_OFF_DESCRIPTION = 0x10;  // request: the description's name, before 0x34
inline constexpr uint32_t START_OFF_PID = 0x10;          // reply
inline constexpr uint32_t START_OFF_TAG_OUT = 0x14;      // reply
inline constexpr uint32_t START_OFF_FULL_NAME = 0x18;    // reply, before 0x34
inline constexpr uint32_t START_OFF_OPTIONS = 0x34;
inline constexpr uint32_t START_OFF_SUBSCRIBER = 0x38;
inline constexpr uint32_t START_OFF_REALM = 0x39;
inline constexpr uint32_t START_OFF_TAG = 0x3C;
inline constexpr uint32_t START_OFF_ARGLEN = 0x40;
inline constexpr uint32_t START_OFF_ARGS = 0x44;
inline constexpr uint32_t START_NAME_BYTES = 0x34 - 0x10;
inline constexpr uint32_t START_FULL_NAME_BYTES = 0x34 - 0x18;
inline constexpr uint32_t START_NO_START = 0x8;       // create, but do not start
inline constexpr uint32_t START_RESTARTED = 0x20;     // restart indication 1
inline constexpr uint32_t START_NEW_INSTANCE = 0x40;  // even when the pair has one
inline constexpr uint32_t START_CRITICAL = 0x100;     // its death ends the module
inline constexpr uint32_t VAZI_STATUS_OK = 0;
inline constexpr uint32_t VAZI_STATUS_FAILED = 1;
inline constexpr uint32_t VAZI_STATUS_NO_SIGNAL = 2;

// The attach signal with which a requester watches the control process.
inline constexpr ose::SIGSELECT VAZI_CONTROL_DIED = 0x180E;

}  // namespace loadmod
