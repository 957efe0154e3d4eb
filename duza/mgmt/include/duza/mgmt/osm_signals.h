// The signals of the OSM process besides the OA requests of corral
// (duza/osmapi/osm_signals.h): its internal signals (OO_), the SCPI signals
// of the forwarding fast paths (OS_), and the platform's shutdown signals.
#pragma once

#include "ose/ose.h"

namespace duza {

// Internal signals, 0x1e00-0x1e14.
inline constexpr ose::SIGSELECT OO_SIGB = 0x1e00;
inline constexpr ose::SIGSELECT OO_ATCH = 0x1e01;  // a fast path ended (16 bytes: number, 0, slot, engine index)
inline constexpr ose::SIGSELECT OO_SRPL = 0x1e02;  // the configuration replay is complete (4 bytes)
inline constexpr ose::SIGSELECT OO_TICK = 0x1e03;  // the periodic tick (16 bytes)
inline constexpr ose::SIGSELECT OO_VAAL = 0x1e04;  // corral's virtual-services process found
inline constexpr ose::SIGSELECT OO_VADE = 0x1e05;  // corral's virtual-services process ended
// The health-check liaison: the hunt's answer and the attach of the process
// found, both 12 bytes {number, 0, the hunt's sequence number}.
inline constexpr ose::SIGSELECT OO_SHAL = 0x1e06;
inline constexpr ose::SIGSELECT OO_SHDE = 0x1e07;
inline constexpr ose::OSBUFSIZE kShcLiaisonSize = 12;
inline constexpr ose::SIGSELECT OO_VSST = 0x1e08, OO_QPST = 0x1e09, OO_SGST = 0x1e0a, OO_RSST = 0x1e0b;
inline constexpr ose::SIGSELECT OO_VSCL = 0x1e0c, OO_QPCL = 0x1e0d, OO_SGCL = 0x1e0e, OO_RSCL = 0x1e0f;
inline constexpr ose::SIGSELECT OO_PUCL = 0x1e10, OO_PRCL = 0x1e11, OO_PRST = 0x1e12, OO_PPST = 0x1e13;
inline constexpr ose::SIGSELECT OO_PPCL = 0x1e14;
inline constexpr ose::OSBUFSIZE kOoAttachSize = 16;
inline constexpr ose::OSBUFSIZE kOoReplaySize = 4;
inline constexpr ose::OSBUFSIZE kOoTickSize = 16;
// The closures that a slice's work queue sends the process: {number, 0,
// slot, engine index, entity id, closure epoch}; the purge's without the
// last two words.
inline constexpr ose::OSBUFSIZE kOoClosureSize = 24;
// Words of a closure signal behind the slot and engine index: the entity's
// id and the closure epoch of its item.
inline constexpr size_t kOoClosureId = 16, kOoClosureEpoch = 20;
inline constexpr ose::OSBUFSIZE kOoPurgeClosureSize = 16;

// The work items of a slice's queue, 0x1d00-0x1d1a: an SCPI message's
// layout (the number, then the TLV list from +16) in a heap record.
inline constexpr uint32_t OI_SIGB = 0x1d00;
inline constexpr uint32_t OI_VSCF = 0x1d01, OI_VSDC = 0x1d02, OI_VSSS = 0x1d03, OI_VSCL = 0x1d04;
inline constexpr uint32_t OI_QPCF = 0x1d05, OI_QPDC = 0x1d06, OI_QPSS = 0x1d07, OI_QPCL = 0x1d08;
inline constexpr uint32_t OI_SGCF = 0x1d09, OI_SGDC = 0x1d0a, OI_SGSS = 0x1d0b, OI_SGCL = 0x1d0c;
inline constexpr uint32_t OI_RSCF = 0x1d0d, OI_RSDC = 0x1d0e, OI_RSSS = 0x1d0f, OI_RSCL = 0x1d10;
inline constexpr uint32_t OI_SBCF = 0x1d11, OI_SBDC = 0x1d12, OI_CLPG = 0x1d13;
inline constexpr uint32_t OI_VRAD = 0x1d14, OI_VRDL = 0x1d15, OI_VRCL = 0x1d16;
inline constexpr uint32_t OI_PPCF = 0x1d17, OI_PPDC = 0x1d18, OI_PPSS = 0x1d19, OI_PPCL = 0x1d1a;
inline constexpr uint32_t kOiCount = 27;
// The size of the work items the registry queues, and their lists' capacity.
inline constexpr uint32_t kOiItemBytes = 4024;
inline constexpr uint32_t kOiItemCapacity = 4000;

// The TTE service-group update to the health-check results process:
// {number, 0 (16 bits), TTE group (16), n (16), 2 bytes, n x {session
// handle (32), network-processor id (16), its port id (16)}}.
inline constexpr ose::SIGSELECT kShcTteGroupUpdate = 0x0c15;
inline constexpr size_t kShcTteGroup = 6, kShcTteCount = 8, kShcTteEntries = 12, kShcTteEntryBytes = 8;

// SCPI signals, 0x1900-0x1916: {number, 0, slot, engine index}, then the
// TLV list (duza/mgmt/scpitlv.h).
inline constexpr ose::SIGSELECT OS_SIGB = 0x1900;
inline constexpr ose::SIGSELECT OS_PRSN = 0x1901;  // a fast path announces its slice
// The requests to a fast path, answered under the same number.
inline constexpr ose::SIGSELECT OS_VSCF = 0x1902, OS_VSDC = 0x1903, OS_VSSS = 0x1904;
inline constexpr ose::SIGSELECT OS_QPCF = 0x1905, OS_QPDC = 0x1906, OS_QPSS = 0x1907;
inline constexpr ose::SIGSELECT OS_SGCF = 0x1908, OS_SGDC = 0x1909, OS_SGSS = 0x190a;
inline constexpr ose::SIGSELECT OS_RSCF = 0x190b, OS_RSDC = 0x190c, OS_RSSS = 0x190d;
inline constexpr ose::SIGSELECT OS_SBCF = 0x190e, OS_SBDC = 0x190f, OS_CPPM = 0x1910, OS_STAK = 0x1911;
inline constexpr ose::SIGSELECT OS_VRAD = 0x1912, OS_VRDL = 0x1913;
inline constexpr ose::SIGSELECT OS_PPCF = 0x1914, OS_PPDC = 0x1915, OS_PPSS = 0x1916;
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
