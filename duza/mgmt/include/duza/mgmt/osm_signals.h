// The signals of the OSM process besides the OA requests of corral
// (duza/osmapi/osm_signals.h): its internal signals (OO_), the SCPI signals
// of the forwarding fast paths (OS_), and the platform's shutdown signals.
#pragma once

#include "ose/ose.h"

namespace duza {

// Internal signals, 0x1e00-0x1e14. OO_SHAL and OO_SHDE: osm_slices.h.
inline constexpr ose::SIGSELECT OO_SIGB = 0x1e00;
inline constexpr ose::SIGSELECT OO_ATCH = 0x1e01;  // a fast path ended (16 bytes: number, 0, slot, engine index)
inline constexpr ose::SIGSELECT OO_SRPL = 0x1e02;  // the configuration replay is complete (4 bytes)
inline constexpr ose::SIGSELECT OO_TICK = 0x1e03;  // the periodic tick (16 bytes)
inline constexpr ose::SIGSELECT OO_VAAL = 0x1e04;  // corral's virtual-services process found
inline constexpr ose::SIGSELECT OO_VADE = 0x1e05;  // corral's virtual-services process ended
inline constexpr ose::SIGSELECT OO_VSST = 0x1e08, OO_QPST = 0x1e09, OO_SGST = 0x1e0a, OO_RSST = 0x1e0b;
inline constexpr ose::SIGSELECT OO_VSCL = 0x1e0c, OO_QPCL = 0x1e0d, OO_SGCL = 0x1e0e, OO_RSCL = 0x1e0f;
inline constexpr ose::SIGSELECT OO_PUCL = 0x1e10, OO_PRCL = 0x1e11, OO_PRST = 0x1e12, OO_PPST = 0x1e13;
inline constexpr ose::SIGSELECT OO_PPCL = 0x1e14;
inline constexpr ose::OSBUFSIZE kOoAttachSize = 16;
inline constexpr ose::OSBUFSIZE kOoReplaySize = 4;
inline constexpr ose::OSBUFSIZE kOoTickSize = 16;

// SCPI signals, 0x1900-0x1916: {number, 0, slot, engine index}, then the
// TLV list (duza/mgmt/scpitlv.h).
inline constexpr ose::SIGSELECT OS_SIGB = 0x1900;
inline constexpr ose::SIGSELECT OS_PRSN = 0x1901;  // a fast path announces its slice
inline constexpr ose::SIGSELECT OS_LAST = 0x1916;
inline constexpr size_t kScpiSlot = 8;
inline constexpr size_t kScpiEngineIndex = 12;
inline constexpr ose::OSBUFSIZE kScpiHeaderSize = 16;

// The fast path of a slice publishes "RD.<subscriber>.<slot>".
inline constexpr char kFastPathNameFormat[] = "RD.%u.%u";

// The application manager's shutdown request, answered in the same buffer.
inline constexpr ose::SIGSELECT kOsmShutdownRequest = 0x010e;
inline constexpr ose::SIGSELECT kOsmShutdownDone = 0x010f;

// The subscriber-provisioning process's pre-shutdown notification; it
// waits 5000 ms for the answer in the same buffer.
inline constexpr ose::SIGSELECT kOsmPreShutdown = 0x4405;
inline constexpr ose::SIGSELECT kOsmPreShutdownDone = 0x4406;

}  // namespace duza
