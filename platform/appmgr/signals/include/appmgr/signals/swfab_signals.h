// The signals of the switch-fabric driver "swFabService" and the agents'
// fabric link. Words are big-endian; offsets in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

inline constexpr char kSwFabServiceName[] = "swFabService";

// An agent's NP device went up or down (24 bytes): +4 0, +8 the device
// status (1 up, 0 down), +12 the NP's fabric address, +16 and +20 0.
inline constexpr ose::SIGSELECT SWFAB_PORT_DEV_STATUS_REQUEST = 0x2A00;
// The driver's answer: +8 the fabric port's state (1 up, anything else
// down), +16 the result (0 done), +20 the driver's device result.
inline constexpr ose::SIGSELECT SWFAB_PORT_DEV_STATUS_REPLY = 0x2A01;
inline constexpr ose::OSBUFSIZE kSwFabPortDevStatusBytes = 24;
inline constexpr size_t kSwFabDevStatus = 8, kSwFabFabricAddr = 12, kSwFabPortState = 8, kSwFabResult = 16,
                        kSwFabDevResult = 20;

// The driver asks an agent to switch its NP over (12 bytes, +4 left as
// received); the answer in the same buffer: +8 0 done, 1 a register write
// failed.
inline constexpr ose::SIGSELECT SWFAB_SWITCHOVER_REQUEST = 0x2A05;
inline constexpr ose::SIGSELECT SWFAB_SWITCHOVER_REPLY = 0x2A06;
inline constexpr ose::OSBUFSIZE kSwFabSwitchoverBytes = 12;
inline constexpr size_t kSwFabSwitchoverResult = 8;

// To the driver, from a test or the operator's tools (8 bytes): +4 the
// agent to switch over. The agent's answer goes back to the asker.
inline constexpr ose::SIGSELECT SWFAB_SWITCHOVER_ASK = 0x2A0A;
inline constexpr size_t kSwFabAskAgent = 4;

}  // namespace appmgr
