// What the IP routing service module's sources share: its trace, the
// address formats (which the layer-2 address module's traces use too), the
// request offsets its handlers read and the reply offsets they write.
#pragma once

#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"

#define VIPR_TRACE(level, ...) HALTRACE(HAL_COMP_SM_VIPR, level, __VA_ARGS__)
#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
// A MAC address as six bytes from p, or as a hal_mac_addr_s m.
#define MAC_BYTES(p) (p)[0], (p)[1], (p)[2], (p)[3], (p)[4], (p)[5]
#define MAC_ARGS(m) MAC_BYTES((m).addr)

namespace hal::vipr_internal {

inline constexpr uint8_t kFailed = HalHeader::kStatusFailed;
inline constexpr uint32_t kContextMask = 0xFFF;
// Every request names its realm at +28; the batches count their entries at
// +32 and start them at +36.
inline constexpr size_t kRequestRealm = 28, kRequestCount = 32, kRequestEntries = 36;
// The relayed packet (4447) has no layout of its own in the protocol.
inline constexpr ose::SIGSELECT kArpQueryRequest = HalViprArpQueryReq::kNumber, kViprUpcallSig = 4447;
inline constexpr size_t kArpQueryAddress = HalViprArpQueryReq::kRecord, kArpQueryIfIndex = kArpQueryAddress + 4;
// The statistics replies: the NP's counters from +40; the realm's own
// counters of the global reply (its fragment counters from +120).
inline constexpr size_t kGlobalNpCounters = 40, kFragCounters = 120, kHalViprPdus = 224, kViprHalPdus = 232,
                        kCurrentCredits = 240, kNoCredits = 248, kNoCreditsBurst = 256;
// A query's correlators: each query object takes a range of its own.
inline constexpr uint32_t kCorrelatorRange = 16;
// The driver's completion records of routes and ARP entries.
inline constexpr uint32_t kRouteRecordBytes = 16, kArpRecordBytes = 24;
// The answers of a route and of an ARP query.
inline constexpr uint32_t kRouteQueryRecordBytes = 152, kArpQueryRecordBytes = 20;

// The packet signal's fields (HalPduSig). The packets sent up keep their
// MAC header at the data area's start and the IP packet 40 bytes in.
inline constexpr size_t kPduDstIf = HalPduSig::kDstIf, kPduNextHop = HalPduSig::kNextHop, kPduSrcIf = HalPduSig::kSrcIf,
                        kPduSrcSpecific = HalPduSig::kSrcSpecific, kPduRealm = HalPduSig::kRealm,
                        kPduRealm2 = HalPduSig::kRealm2, kPduL2HdrLen = HalPduSig::kL2HdrLen,
                        kPduL2HdrOffset = HalPduSig::kL2HdrOffset, kPduFlags = HalPduSig::kFlags,
                        kPduHdrRoom = HalPduSig::kHdrRoom, kPduBufLen = HalPduSig::kBufLen, kPduData = HalPduSig::kData;
inline constexpr uint32_t kPduRoom = 40, kPduOverhead = kPduData + kPduRoom + 4, kPduGuard = 0xEEEEEEEE;
inline constexpr uint32_t kPduArpFrame = 0x80000000, kPduIpFrame = 0x40000000, kPduMulticast = 0x20000000,
                          kPduBroadcast = 0x10000000;
inline constexpr uint16_t kHalLayerId = 255;
// The relay between agents (4447, and 4799 of the layer-2 address module): +28 the arrival ifIndex, +32 header
// type, +33 component, +34 reason, +35 the receive buffer's first 32 bytes,
// +67 the packet, then the 20 bytes of redirection data.
inline constexpr size_t kRelayIfIndex = 28, kRelayHeaderType = 32, kRelayComponent = 33, kRelayReason = 34,
                        kRelayBuffer = 35, kRelayPacket = 67;
inline constexpr uint32_t kRelayBufferBytes = 32, kRelayOverhead = 88;

}  // namespace hal::vipr_internal
