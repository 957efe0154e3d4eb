// What the IP routing service module's sources share: its trace, the
// address formats (which the layer-2 address module's traces use too), the
// request offsets its handlers read and the reply offsets they write.
#pragma once

#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"

#define VIPR_TRACE(level, ...) HALTRACE(HAL_COMP_SM_VIPR, level, __VA_ARGS__)
#define IP_FMT "%u.%u.%u.%u"
#define IP_ARGS(a) (a) >> 24, (a) >> 16 & 0xFF, (a) >> 8 & 0xFF, (a)&0xFF
#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define MAC_ARGS(m) (m).addr[0], (m).addr[1], (m).addr[2], (m).addr[3], (m).addr[4], (m).addr[5]

namespace hal::vipr_internal {

inline constexpr uint8_t kFailed = HalHeader::kStatusFailed;
inline constexpr uint32_t kContextMask = 0xFFF;
// Every request names its realm at +28; the batches count their entries at
// +32 and start them at +36.
inline constexpr size_t kRequestRealm = 28, kRequestCount = 32, kRequestEntries = 36;
// The ARP query (4430) and the relayed packet (4447) have no layout of
// their own in the protocol.
inline constexpr ose::SIGSELECT kArpQueryRequest = 4430, kViprUpcallSig = 4447;
inline constexpr size_t kArpQueryAddress = 36, kArpQueryIfIndex = 40;
// The statistics replies: the NP's counters from +40; the realm's own
// counters of the global reply.
inline constexpr size_t kGlobalNpCounters = 40, kHalViprPdus = 224, kViprHalPdus = 232, kCurrentCredits = 240,
                        kNoCredits = 248, kNoCreditsBurst = 256;
// A query's correlators: each query object takes a range of its own.
inline constexpr uint32_t kCorrelatorRange = 16;
// The driver's completion records of routes and ARP entries.
inline constexpr uint32_t kRouteRecordBytes = 16, kArpRecordBytes = 24;
// The answers of a route and of an ARP query.
inline constexpr uint32_t kRouteQueryRecordBytes = 152, kArpQueryRecordBytes = 20;

}  // namespace hal::vipr_internal
