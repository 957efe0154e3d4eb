// The IP layer's own control signals (0xf01 to 0xf1d) and the other
// signals its process takes, byte for byte (every field big-endian, read and
// written through the byte accessors at the offsets below).
//
// The layouts of the signals between the IP layer and the routing daemon
// live with the daemon's conversation (appmgr/signals/gated_signals.h, whose
// header they share); here are the signals of the virtual-services layer's
// address pushes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "appmgr/signals/gated_signals.h"
#include "ose/ose.h"

namespace strata {

// The header every IP-layer control signal shares (20 bytes, the routing
// daemon's signals' too): +8 0 in every signal the layer builds; +12 the
// destination (the receiving layer's LayerId in the upper half, its
// interface's LayerIfId or 0 in the lower); +16 the sender's interface.
using VIPR_LCM = appmgr::VIPR_LCM_SIGNAL;
inline bool isIpControl(ose::SIGSELECT number) { return number > 0xf00 && number < 0x1000; }

// The numbers of the family.
inline constexpr ose::SIGSELECT VIPR_LCM_setPolRts = 0xf03;
inline constexpr ose::SIGSELECT VIPR_LCM_ackPolRts = 0xf04;
inline constexpr ose::SIGSELECT VIPR_LCM_rmPolRts = 0xf05;
inline constexpr ose::SIGSELECT VIPR_LCM_arpTmo = 0xf06;
inline constexpr ose::SIGSELECT VIPR_LCM_pingTmo = 0xf09;
inline constexpr ose::SIGSELECT VIPR_LCM_traceRtTmo = 0xf0a;
inline constexpr ose::SIGSELECT VIPR_LCM_changePolRts = 0xf1a;
inline constexpr ose::SIGSELECT VIPR_LCM_aclTmo = 0xf1b;
// The access lists' poll timer: the number, then the layer's own ifIndex
// at +12.
inline constexpr ose::OSBUFSIZE kAclTmoSize = 16;

// One pushed address (40 bytes): +0 the 64-bit policy id; +20 the address;
// +24 the mask (0: no address); +28 16-bit selector (its low byte is the
// address's); +34 16-bit standby (bit 0).
struct ViprPolicyEntry {
  static constexpr size_t kSize = 40;
  static constexpr size_t kId = 0, kAddress = 20, kMask = 24, kSelector = 28, kStandby = 34;
};

// 0xf03 set and 0xf05 remove: +20 16-bit entry count N, from +24 N entries
// (40 bytes) or N policy ids (8 bytes). 0xf1a change: one entry at +24.
struct VIPR_LCM_polRts {
  static constexpr size_t kCount = 20, kEntries = 24;
  static constexpr size_t kIdSize = 8;
};

// 0xf04, 40 + 16 N bytes: +12 the receiver (the pusher's interface), +16 the
// acknowledging interface, +20 16-bit N, from +24 N results {64-bit policy
// id, 32-bit status, 4 bytes unused}.
struct VIPR_LCM_ackPolRtsSig {
  static constexpr size_t kCount = 20, kResults = 24, kResultSize = 16, kStatus = 8;
  static constexpr uint32_t kDone = 4, kFailed = 0;
  static constexpr ose::OSBUFSIZE size(uint32_t n) { return 40 + 16 * n; }
};

// The other signals of the IP layer's process.
// 0x1003, 12 bytes: the retry timer of the system-ping registration.
inline constexpr ose::SIGSELECT VIPR_GEN_sysPingTmo = 0x1003;
inline constexpr ose::OSBUFSIZE kSysPingTmoSize = 12;
// 0x1004, 20 bytes: the attach signal between the IP layer and its echo
// responder; +12 kind (2: the responder ended).
inline constexpr ose::SIGSELECT VIPR_GEN_echoAttach = 0x1004;
inline constexpr size_t kEchoAttachKind = 12;
inline constexpr uint32_t kEchoResponderEnded = 2;
// The event manager's and the redundancy service's signals that VRRP takes.
inline constexpr ose::SIGSELECT kEvtMgrAck = 0x0502, kEvtMgrAck2 = 0x0504, kEvtMgrEvent = 0x0505;
inline constexpr ose::SIGSELECT kTandemRsp = 0x3c17, kVrrpTimer = 0x4000;

// NAT ranges and application ARP entries of the virtual-services layer.
// 0xf13 add, to the downlink: +20 u16 ranges N, from +24 N ranges {id,
// first address, last address}. 0xf14, 32 + 8 N bytes, the answer: +12 the
// request's source, +16 its destination, +20 u16 N, from +24 N results {id,
// status: 2 added, 0 refused}. 0xf15 remove, to the downlink: +20 N (32
// bits), from +24 N ids; not answered.
inline constexpr ose::SIGSELECT VIPR_LCM_addNatRange = 0xf13;
inline constexpr ose::SIGSELECT VIPR_LCM_ackNatRange = 0xf14;
inline constexpr ose::SIGSELECT VIPR_LCM_rmNatRange = 0xf15;
struct VIPR_LCM_natRange {
  static constexpr size_t kCount = 20, kEntries = 24, kRangeBytes = 12, kIdBytes = 4, kResultBytes = 8;
  static constexpr uint32_t kAdded = 2, kRefused = 0;
  static constexpr ose::OSBUFSIZE ackSize(uint32_t n) { return 32 + kResultBytes * n; }
};
// 0xf1c, application -> layer, and back to the application with the
// results: +20 entries N (32 bits), from +24 N entries of 16 bytes: +0 u8
// operation (1 add, 0 delete), +1 the lower layer's ifIndex of an add (0:
// by subnet), +8 the address, +12 the result (0 done, -1 failed).
// 0xf1d, 20 bytes: the layer's attach signal on an application's process
// (+12 and +16 those of the application's first 0xf1c).
inline constexpr ose::SIGSELECT VIPR_LCM_appArp = 0xf1c;
inline constexpr ose::SIGSELECT VIPR_LCM_appArpAttach = 0xf1d;
struct VIPR_LCM_appArpSig {
  static constexpr size_t kCount = 20, kEntries = 24, kEntryBytes = 16;
  static constexpr size_t kOperation = 0, kLower = 1, kAddress = 8, kResult = 12;
  static constexpr uint8_t kAdd = 1;
  static constexpr ose::OSBUFSIZE kAttachSize = 20;
};

// The packet paths' signals: the socket layer's source-address request
// 0x1001 (24 bytes: +12 the destination, +20 the request id; answered by
// the same buffer renumbered 0x1002 with +16 the source) and its packet
// token 0x1005 (16 bytes: +12 the packets consumed).
inline constexpr ose::SIGSELECT VIPR_GEN_saLookup = 0x1001, VIPR_GEN_pktToken = 0x1005;

}  // namespace strata
