// The remote print process "rprint" of the system's slot-0 card: a stream
// of output another processor sends it, kept in a file under the box root.
// Words are big-endian.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

inline constexpr const char* kRemotePrintName = "rprint";
// The hunt reply its clients ask for (12 bytes; its sender is "rprint").
inline constexpr ose::SIGSELECT RPRINT_HUNT_SIG = 0x4A00;
// Both ways: +4 the sender's slot (16 bits), +6 acknowledgement request (16
// bits, 1: answer with a 0x4A01 once this one is kept), +8 the data's length
// (16 bits), +10 the data. Without data it ends the stream. The process's
// acknowledgement carries no data.
inline constexpr ose::SIGSELECT RPRINT_DATA_SIG = 0x4A01;
inline constexpr ose::OSBUFSIZE kRemotePrintHead = 10;

}  // namespace appmgr
