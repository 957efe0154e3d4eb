// The request protocol of the hardware-abstraction agent "anvil": its names,
// the request header, and every request, reply and notice as far as the
// protocol layers fill or read them. Shared by the agent and its client
// library (hal/api).
//
// A request is the header followed by its payload; the agent answers by
// rewriting the number to request + 1, filling status, return code and
// detail, and sending the same buffer back to the sender, every other byte
// unchanged. All fields are big-endian, read and written through
// ose/bytes.h; offsets are from the start of the signal. Each layout below
// is named after the request or reply, with the agent's handler in its
// comment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace hal {

// ---------------------------------------------------------------------------
// Names

// The agent's process names, in the order its clients hunt them.
inline constexpr const char* kHalAgentNames[] = {"anvil:0.0",   "anvil",       "anvil:255.0",
                                                 "anvil:255.1", "anvil:255.2", "anvil:255.3"};

// The agent's services, published through the name service.
inline constexpr char kHalL2L3Service[] = "ANVIL_L2L3";
inline constexpr char kHalPolicyService[] = "ANVIL_POLICY";
// The port service of network processor n: "ANVIL_PORT_NP:<n + base>", base
// 2 (3 on platform type 10); and the simulator's single port service.
inline constexpr char kHalPortServiceNp[] = "ANVIL_PORT_NP:%d";
inline constexpr char kHalPortService[] = "ANVIL_PORT_NP";
inline constexpr char kHalPortServiceSim[] = "ANVIL_PORT_SERVICE:0";
inline constexpr int kHalPortServiceBase = 2, kHalPortServiceBaseDulvex = 3;

// ---------------------------------------------------------------------------
// The header of every request and reply (28 bytes)

struct HalHeader {
  static constexpr size_t kNumber = 0;
  static constexpr size_t kVersion = 4;  // 0 for every request; a mismatch is answered with kVersionMismatch
  static constexpr size_t kFlags = 8;
  // +9..+11 unused: returned unchanged. The client library numbers its
  // waited requests there, so that a late reply is never taken for another.
  static constexpr size_t kSequence = 9, kSequenceBytes = 3;
  static constexpr size_t kStatus = 12;  // in the reply
  static constexpr size_t kReturnCode = 16;
  static constexpr size_t kDetail = 20;
  static constexpr size_t kTag = 24;  // the client's, returned unchanged
  static constexpr ose::OSBUFSIZE kSize = 28;

  static constexpr uint8_t kFlagNoReply = 0x01;  // the agent frees the request instead of answering
  static constexpr uint8_t kStatusOk = 0, kStatusFailed = 1;
  // Return codes of a failed reply.
  static constexpr uint32_t kTryAgain = 1;         // a statistics query may be repeated
  static constexpr uint32_t kVersionMismatch = 3;  // detail: the version the agent expects
  static constexpr uint32_t kIfTableRefused = 10;
  static constexpr uint32_t kNotImplemented = 11;  // the agent has no such service yet
  static constexpr uint32_t kUnknownPort = 69;     // detail: the port id
};

// ---------------------------------------------------------------------------
// Ports (Ethernet)

// handleIfQuerySig: the ports of the network processor.
struct HalEthIfQueryReq {
  static constexpr ose::SIGSELECT kNumber = 0x1180;
  static constexpr ose::OSBUFSIZE kSize = 44;
};
// Its reply: +28 the number of ports, from +32 one 12-byte entry per port
// whose first word is the agent's port id.
struct HalEthIfQuerySig {
  static constexpr ose::SIGSELECT kNumber = 0x1181;
  static constexpr size_t kCount = 28, kEntries = 32, kEntrySize = 12, kEntryPortId = 0;
};

// handleIfRegSig: registers a port under its ifIndex (tag: the ifIndex).
// Fails with kUnknownPort for an unknown port id, kIfTableRefused when the
// agent's interface table refuses the entry.
struct HalEthIfRegReq {
  static constexpr ose::SIGSELECT kNumber = 0x1182;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kPortId = 28, kIfIndex = 32;
};

// handleIfDeregSig (tag: the ifIndex); an unknown ifIndex fails with detail
// = the ifIndex.
struct HalEthIfDeregReq {
  static constexpr ose::SIGSELECT kNumber = 0x1184;
  static constexpr ose::OSBUFSIZE kSize = 36;  // the client's; the agent reads to +31
  static constexpr size_t kIfIndex = 28;
};

// handleIfConfigSig: the Ethernet port layer's 48-byte configuration record,
// copied whole (tag: the ifIndex). The reply keeps the record's change mask
// at +32.
struct HalEthIfConfigReq {
  static constexpr ose::SIGSELECT kNumber = 0x1186;
  static constexpr ose::OSBUFSIZE kSize = 80;
  static constexpr size_t kIfIndex = 28, kConfig = 32, kConfigSize = 48;
  // The record: the item mask, the failed items (in the reply) and the
  // items' values.
  static constexpr size_t kItems = 32, kFailedItems = 36, kDuplex = 40, kAutonegP2 = 41, kPortMac = 42, kRouterMac = 48,
                          kHonorPause = 54, kJumbo = 55, kAutoneg = 56, kSpeed = 57, kAutonegP3 = 58, kRemoteFault = 59,
                          kMode = 60, kBrouter = 61, kSaLookup = 62, kSaLookupFilter = 63, kIngressFilter = 64,
                          kUntaggedPriority = 65, kDefaultVlan = 68, kIgnoreVlanTag = 72, kObserving = 73,
                          kMirrorTx = 74, kMirrorRx = 75, kObservingIfIndex = 76;
  // The items' bits, in the order they are applied.
  static constexpr uint32_t kAutonegItem = 0x20, kSpeedItem = 0x40, kDuplexItem = 0x1, kPortMacItem = 0x2,
                            kRouterMacItem = 0x4, kPauseItem = 0x8, kJumboItem = 0x10, kModeItem = 0x80,
                            kBrouterItem = 0x100, kSaLookupItem = 0x200, kSaLookupFilterItem = 0x400,
                            kIngressFilterItem = 0x800, kPriorityItem = 0x2000, kDefaultVlanItem = 0x4000,
                            kIgnoreItem = 0x8000, kEthTteItem = 0x10000, kObservingItem = 0x20000,
                            kMirroredItem = 0x40000;
};

// handleIfEnableSig, handleIfDisableSig (tag: the ifIndex).
struct HalEthIfEnableReq {
  static constexpr ose::SIGSELECT kEnable = 0x1188, kDisable = 0x118a;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kIfIndex = 28;
};

// handleIfMediaChangeSig: gigabit media change (tag: the ifIndex); never
// answered.
struct HalEthIfMediaChangeReq {
  static constexpr ose::SIGSELECT kNumber = 0x1199;
  static constexpr ose::OSBUFSIZE kSize = 40;
  static constexpr size_t kIfIndex = 32, kMediaType = 36;
};

// handleIfQueryRxStatsSig, handleIfQueryTxStatsSig,
// handleIfQueryPortStateSig (tag: the caller's). The replies carry the
// counters or the state in the rest of the buffer.
struct HalEthIfQueryRxStatsReq {
  static constexpr ose::SIGSELECT kNumber = 0x118c;
  static constexpr ose::OSBUFSIZE kSize = 116;
  static constexpr size_t kIfIndex = 28;
};
struct HalEthIfQueryTxStatsReq {
  static constexpr ose::SIGSELECT kNumber = 0x118e;
  static constexpr ose::OSBUFSIZE kSize = 128;
  static constexpr size_t kIfIndex = 28;
};
struct HalEthIfQueryPortStateReq {
  static constexpr ose::SIGSELECT kNumber = 0x1192;
  static constexpr ose::OSBUFSIZE kSize = 48;
  static constexpr size_t kIfIndex = 28;
};
// 32-bit counters from +32: 21 words used, +32 to +92 and +104 to +112.
struct HalEthIfQueryRxStatsSig {
  static constexpr ose::SIGSELECT kNumber = 0x118d;
  static constexpr size_t kCounters = 32;
};
// 24 32-bit counters from +32.
struct HalEthIfQueryTxStatsSig {
  static constexpr ose::SIGSELECT kNumber = 0x118f;
  static constexpr size_t kCounters = 32, kCount = 24;
};
// handleIfDebugQuerySig: a port's identity, its settings as requested
// (from +32) and as applied (the same layout from +116), its mirroring.
struct HalEthIfDebugQueryReq {
  static constexpr ose::SIGSELECT kNumber = 4496;
  static constexpr ose::OSBUFSIZE kSize = 232;
  static constexpr size_t kIfIndex = 28, kRequested = 32, kApplied = 116;
  // Offsets within each settings block.
  static constexpr size_t kDuplex = 0, kPortMac = 2, kRouterMac = 8, kHonorPause = 14, kJumbo = 15, kAutoneg = 16,
                          kSpeed = 17, kMode = 20, kIngressContext = 22, kUnicastQBase = 24, kUnicastMaxQ = 28,
                          kMulticastQBase = 32, kMulticastMaxQ = 36, kIpEnable = 40, kIpMtu = 44, kIpEncaps = 48,
                          kIpRealm = 52, kIpSubscriber = 56, kVrrpMask = 60, kBrouter = 64, kSaLookup = 65,
                          kSaLookupFilter = 66, kIngressFilter = 67, kUntaggedPriority = 68, kDefaultVlan = 72,
                          kIgnoreVlanTag = 76, kObserving = 77, kMirrorTx = 78, kMirrorRx = 79, kObservingIfIndex = 80;
  static constexpr size_t kPortType = 200, kPortId = 204, kQueryIfIndex = 208, kIfState = 212, kIfHandle = 216,
                          kTargetBlade = 220, kDmuId = 224, kPortNumber = 228;
};
struct HalEthIfQueryPortStateSig {
  static constexpr ose::SIGSELECT kNumber = 0x1193;
  static constexpr size_t kAutoNegComplete = 32, kDuplex = 33, kSpeed = 34, kLink = 36;
};

// Notices of the agent to a port's owner (never answered).
struct HalEthLinkNoticeSig {
  static constexpr ose::SIGSELECT kNumber = 0x1196;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kIfIndex = 24, kLink = 32, kDuplex = 33, kSpeed = 34;
  static constexpr uint8_t kLinkUp = 1;
};
// The owner answers by registering the port again (HalEthIfRegReq).
struct HalEthRegRequestSig {
  static constexpr ose::SIGSELECT kNumber = 0x1198;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kPortRef = 24, kPortId = 28;
};
// Bit p - 1 of the map is set when gigabit port p has copper media. (The
// same number as the media change request, in the other direction.)
struct HalEthMediaNoticeSig {
  static constexpr ose::SIGSELECT kNumber = 0x1199;
  static constexpr ose::OSBUFSIZE kSize = 40;
  static constexpr size_t kPortRef = 24, kCopperMap = 28;
};

// ---------------------------------------------------------------------------
// Link aggregation

// handleLagAddSig, handleLagRmSig, handleLagEnableSig, handleLagDisableSig
// (tag 0). A LAG add fails when no trunk id is free.
struct HalLagReq {
  static constexpr ose::SIGSELECT kAdd = 0x1240, kRm = 0x1242, kEnable = 0x1244, kDisable = 0x1246;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kLagIfIndex = 28;
};

// One member of a LAG (8 bytes): +0 port ifIndex, +4 16-bit weight, +6 8-bit
// flood-port flag, +7 unused.
struct hal_lag_if_member_s {
  static constexpr size_t kSize = 8, kPortIfIndex = 0, kWeight = 4, kFloodPort = 6;
};

// handleLagAddIfSig, handleLagRmIfSig (tag 0).
struct HalLagIfReq {
  static constexpr ose::SIGSELECT kAdd = 0x1248, kRm = 0x124a;
  static constexpr ose::OSBUFSIZE kSize = 44;
  static constexpr size_t kLagIfIndex = 28, kCount = 32, kMember = 36;
};

// handleLagQuerySig (tag 0), answered in the request's buffer: +32 the LAG
// record (lag_info_s, 32 bytes), +64 the 16-bit member count, +68 one
// lag_port_info_s (8 bytes) per member, up to 16.
struct HalLagQueryReq {
  static constexpr ose::SIGSELECT kNumber = 0x124c;
  static constexpr ose::OSBUFSIZE kSize = 196;
  static constexpr size_t kLagIfIndex = 28, kInfo = 32, kCount = 64, kPorts = 68;
};

// ---------------------------------------------------------------------------
// Traffic manager (policers)

// A policer's parameters (20 bytes): type, committed rate, peak rate,
// committed burst, peak burst.
struct hal_tm_policer_parms_s {
  static constexpr size_t kSize = 20, kType = 0, kCir = 4, kPir = 8, kCbs = 12, kPbs = 16;
  uint8_t bytes[kSize] = {};
};

// handlePolicerAddReqSig (tag: the port ifIndex). The reply echoes the
// vSwitch at +28.
struct HalTmPolicerAddReq {
  static constexpr ose::SIGSELECT kNumber = 0x1264;
  static constexpr ose::OSBUFSIZE kSize = 56;
  static constexpr size_t kSubscriber = 28, kPortIfIndex = 32, kParms = 36;
};

// handlePolicerRmReqSig (tag: the port ifIndex); fails when no policer
// exists for the pair.
struct HalTmPolicerRmReq {
  static constexpr ose::SIGSELECT kNumber = 0x1266;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kSubscriber = 28, kPortIfIndex = 32;
};

// handleFlowQAddReqSig: a port's flow queues, one 28-byte entry per
// service category {priority, SSR, PSR, MBS, weight, discard (8 at 20),
// queue threshold (at 24)}.
struct HalTmFlowQAddReq {
  static constexpr ose::SIGSELECT kNumber = 0x1260;
  static constexpr ose::OSBUFSIZE kSize = 40, kEntryBytes = 28;
  static constexpr size_t kSubscriber = 28, kPortIfIndex = 32, kCount = 36, kEntries = 40;
  static constexpr size_t kPriority = 0, kSsr = 4, kPsr = 8, kMbs = 12, kWeight = 16, kDiscard = 20, kThreshold = 24;
};

// handleFlowQRmReqSig.
struct HalTmFlowQRmReq {
  static constexpr ose::SIGSELECT kNumber = 0x1262;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kSubscriber = 28, kPortIfIndex = 32;
};

// handleCpPolicerModReqSig: a global policer's new parameters.
struct HalTmCpPolicerModReq {
  static constexpr ose::SIGSELECT kNumber = 0x1276;
  static constexpr ose::OSBUFSIZE kSize = 52;
  static constexpr size_t kToken = 28, kParms = 32;
};

// handleFlowQStatsReqSig: the counters of a port's flow queue (service
// category 1: its second queue), summed in the reply.
struct HalTmFlowQStatsReq {
  static constexpr ose::SIGSELECT kNumber = 0x1268;
  static constexpr ose::OSBUFSIZE kSize = 72;
  static constexpr size_t kPortIfIndex = 32, kCategory = 36, kReset = 37, kCounters = 40;
};

// handleNpQStatsReqSig: the target-NP queue counters of a destination on
// the NPs of a mask, both priorities.
struct HalTmNpQStatsReq {
  static constexpr ose::SIGSELECT kNumber = 0x126c;
  static constexpr ose::OSBUFSIZE kSize = 104;
  static constexpr size_t kNpMask = 28, kDestination = 32, kReset = 36, kCounters = 40;
};

// The flow-control requests: the global setting {algorithm, egress timer,
// ingress timer}, the egress and the ingress free queues' six thresholds
// with K and T, and one target-NP queue's threshold.
struct HalTmFcGlobalConfigReq {
  static constexpr ose::SIGSELECT kNumber = 0x126e;
  static constexpr ose::OSBUFSIZE kSize = 40;
  static constexpr size_t kAlgorithm = 28, kEgressTimer = 32, kIngressTimer = 36;
};
struct HalTmFcEgressFqConfigReq {
  static constexpr ose::SIGSELECT kNumber = 0x1270;
  static constexpr ose::OSBUFSIZE kSize = 60;
  static constexpr size_t kThresholds = 28, kK = 52, kT = 56;
};
struct HalTmFcIngressFqConfigReq {
  static constexpr ose::SIGSELECT kNumber = 0x1272;
  static constexpr ose::OSBUFSIZE kSize = 60;
  static constexpr size_t kThresholds = 28, kK = 52, kT = 56;
};
struct HalTmFcNpqConfigReq {
  static constexpr ose::SIGSELECT kNumber = 0x1274;
  static constexpr ose::OSBUFSIZE kSize = 40;
  static constexpr size_t kDestination = 28, kPriority = 32, kThreshold = 36;
};

// handlePolicerStatsReqSig (tag: the caller's): by {subscriber, ifIndex},
// or by {token, target blade} for any other selector. The counters from
// 44 on: three 32-bit frame counts, then six 64-bit byte counts.
struct HalTmPolicerStatsReq {
  static constexpr ose::SIGSELECT kNumber = 0x126a;
  static constexpr ose::OSBUFSIZE kSize = 104;
  static constexpr size_t kSelector = 28, kSubscriber = 32, kPortIfIndex = 36, kQueryFlag = 40, kCounters = 44;
  static constexpr size_t kToken = 32, kTargetBlade = 36;
  static constexpr size_t kGreenFrames = 44, kGreenBytes = 56, kHwGreenBytes = 80;
  static constexpr uint8_t kBySubscriberAndPort = 0;
};
// Return code kTryAgain: ask again.
struct HalTmPolicerStatsSig {
  static constexpr ose::SIGSELECT kNumber = 0x126b;
  static constexpr size_t kSubscriber = 32, kForwarded1 = 44, kForwarded2 = 48, kDiscarded = 52;
};

// ---------------------------------------------------------------------------
// VLANs

// handleVlanAddReqSig (tag: the VLAN ifIndex). Fails for a VLAN id of 4095
// or more, an id bound to another ifIndex, or an ifIndex bound to another id.
struct HalVlanAddReq {
  static constexpr ose::SIGSELECT kNumber = 0x1160;
  static constexpr ose::OSBUFSIZE kSize = 48;
  static constexpr size_t kSubscriber = 28, kRealm = 32, kVlanIfIndex = 36, kVlanId = 40, kLearning = 44,
                          kBridgeMode = 45;
  static constexpr uint32_t kVlanIdLimit = 4095;  // ids lie below it
};

// handleVlanRmReqSig (tag: the VLAN ifIndex).
struct HalVlanRmReq {
  static constexpr ose::SIGSELECT kNumber = 0x1162;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kVlanIfIndex = 28;
};

// handleVlanAddIfReqSig (tag: the VLAN ifIndex): the agent maps the port to
// the VLAN's downlink interface. Its reply is HalVlanAddIfSig, the same
// layout.
struct HalVlanAddIfReq {
  static constexpr ose::SIGSELECT kNumber = 0x1164;
  static constexpr ose::OSBUFSIZE kSize = 44;
  static constexpr size_t kVlanIfIndex = 28, kPortIfIndex = 32, kDnlinkIfIndex = 36, kUntagged = 40, kGroupFilter = 41;
};
struct HalVlanAddIfSig : HalVlanAddIfReq {
  static constexpr ose::SIGSELECT kNumber = 0x1165;
};

// handleVlanRmIfReqSig (tag: the VLAN ifIndex).
struct HalVlanRmIfReq {
  static constexpr ose::SIGSELECT kNumber = 0x1166;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kVlanIfIndex = 28, kPortIfIndex = 32;
};

// handleVlanSetIfReqSig (tag: the VLAN ifIndex); fails when the port is no
// member.
struct HalVlanSetIfReq {
  static constexpr ose::SIGSELECT kNumber = 0x1168;
  static constexpr ose::OSBUFSIZE kSize = 40;
  static constexpr size_t kVlanIfIndex = 28, kPortIfIndex = 32, kLearn = 36, kForward = 37;
};

// handleVlanQueryIfReqSig: a member's counters (tag: the caller's). The
// query flag is 1 when the member is being removed.
struct HalVlanQueryIfReq {
  static constexpr ose::SIGSELECT kNumber = 0x116a;
  static constexpr ose::OSBUFSIZE kSize = 80;
  static constexpr size_t kPerMember = 28, kQueryFlag = 29, kVlanIfIndex = 32, kPortIfIndex = 36;
};
// 64-bit counters; return code kTryAgain: the query may be repeated.
struct HalVlanQueryIfSig : HalVlanQueryIfReq {
  static constexpr ose::SIGSELECT kNumber = 0x116b;
  static constexpr size_t kRxFrames = 40, kTxFrames = 48, kRxDiscards = 56, kMtuExceeded = 64;
};

// handleVlanQueryReqSig: the VLAN's record (32-741) and its interface's
// (744-771), in the reply's layout of the agent's VLAN kinds.
struct HalVlanQueryReq {
  static constexpr ose::SIGSELECT kNumber = 4460;
  static constexpr ose::OSBUFSIZE kSize = 772;
  static constexpr size_t kVlanIfIndex = 28, kVlan = 32, kVlanIf = 744;
};

// ---------------------------------------------------------------------------
// Multicast ids: allocate (the MID answered at +28, 0 on failure), free,
// and a port (Ethernet or LAG) added or removed. Failures are status 1,
// return code 0.

struct HalMidReq {
  static constexpr ose::SIGSELECT kAlloc = 4800, kFree = 4802, kAddPort = 4804, kRmPort = 4806;
  static constexpr ose::OSBUFSIZE kSize = 32, kPortSize = 36;
  static constexpr size_t kMid = 28, kIfIndex = 32;
};

// ---------------------------------------------------------------------------
// Layer-2 addresses

// A MAC table entry (20 bytes): +0 MAC address (6 bytes), +6 2 unused, +8
// VLAN id (at most 4094), +12 ifIndex, +16 static flag (non-zero: learning
// may not replace it). In a query reply the word at +16 is the entry type.
struct hal_l2am_mac_entry_s {
  static constexpr size_t kSize = 20, kMac = 0, kMacBytes = 6, kVlanId = 8, kIfIndex = 12, kStatic = 16;
  static constexpr uint32_t kVlanIdMax = 4094;
  static constexpr uint32_t kLearned = 0, kStaticEntry = 1, kPermanent = 2;  // entry types
  uint8_t bytes[kSize] = {};
};

// handleL2AmUcAddReqSig, handleL2AmUcRmReqSig, handleL2AmMcAddReqSig,
// handleL2AmMcRmReqSig, handleL2AmUcLrnAddReqSig, handleL2AmUcLrnRmReqSig
// (tag 1234): the entries one after the other from +32.
// Fail on an empty list, an invalid VLAN id or a refused entry.
struct HalL2AmAddrReq {
  static constexpr ose::SIGSELECT kUcAdd = 0x12a0, kUcRm = 0x12a2, kMcAdd = 0x12a8, kMcRm = 0x12aa, kLrnAdd = 0x12b2,
                                  kLrnRm = 0x12b4;
  static constexpr size_t kCount = 28, kEntries = 32;
  static constexpr ose::OSBUFSIZE size(uint32_t count) { return 52 + hal_l2am_mac_entry_s::kSize * count; }
};

// handleL2AmUcQueryReqSig, handleL2AmMcQueryReqSig (tag: the caller's): with
// first flag 1 the table's first entry, else with next flag 1 the entry
// after the key, else the key itself. The reply holds the found entry in the
// key's place and fails when nothing is found; the context word is the
// caller's, returned unchanged.
struct HalL2AmQueryReq {
  static constexpr ose::SIGSELECT kUc = 0x12a4, kMc = 0x12ac;
  static constexpr ose::OSBUFSIZE kSize = 56;
  static constexpr size_t kFirst = 28, kNext = 29, kEntry = 32, kEntryType = 48, kContext = 52;
};

// handleL2AmUcPurgeReqSig (tag 1234): the learned entries of a VLAN on a
// port or LAG.
struct HalL2AmUcPurgeReq {
  static constexpr ose::SIGSELECT kNumber = 0x12a6;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kVlanId = 28, kIfIndex = 32;
};

// handleL2AmBridgeAddReqSig, handleL2AmBridgeRmReqSig (tag 1234): the sender
// becomes (stops being) the listener of the bridge's BPDUs.
struct HalL2AmBridgeReq {
  static constexpr ose::SIGSELECT kAdd = 0x12ae, kRm = 0x12b0;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kIfIndex = 28;
};

// handleL2AmPduCreditReqSig (tag 1234): layer-2 packet credit; never
// answered.
struct HalL2AmPduCreditReq {
  static constexpr ose::SIGSELECT kNumber = 0x12bd;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kCredit = 28;
};
// The layer-2 frames the agents hand each other; never answered.
inline constexpr ose::SIGSELECT kHalL2AmUpcallSig = 4799;

// ---------------------------------------------------------------------------
// IP

// handleIfAddReqSig (tag: the IP interface id, the IP layer's downlink
// ifIndex).
struct HalViprIfAddReq {
  static constexpr ose::SIGSELECT kNumber = 0x1140;
  static constexpr ose::OSBUFSIZE kSize = 56;
  static constexpr size_t kRealm = 28, kIfIndex = 32, kReserved = 36, kMtu = 40, kEncapsulation = 44, kIpIfId = 48;
};

// handleIfRmReqSig (tag 1234).
struct HalViprIfRmReq {
  static constexpr ose::SIGSELECT kNumber = 0x1142;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kRealm = 28, kIfIndex = 32;
};

// A forwarding entry (20 bytes): destination, prefix length, next hop, IP
// interface ifIndex, an 8-bit flag (sent as 0) and 3 more bytes.
struct hal_vipr_fwd_entry_add_s {
  static constexpr size_t kSize = 20, kDestination = 0, kPrefixLength = 4, kNextHop = 8, kIpIfIndex = 12, kFlag = 16;
  uint8_t bytes[kSize] = {};
};
// A forwarding entry's key (8 bytes): destination, prefix length.
struct hal_vipr_fwd_entry_rm_s {
  static constexpr size_t kSize = 8, kDestination = 0, kPrefixLength = 4;
  uint8_t bytes[kSize] = {};
};

// handleFwdEntryAddReqSig (tag: the caller's); fails for count 0, an unknown
// realm or a refused entry.
struct HalViprFwdAddReq {
  static constexpr ose::SIGSELECT kNumber = 0x1144;
  static constexpr ose::OSBUFSIZE kSize = 56;
  static constexpr size_t kRealm = 28, kCount = 32, kEntry = 36;
};

// handleFwdEntryRmReqSig (tag: the caller's).
struct HalViprFwdRmReq {
  static constexpr ose::SIGSELECT kNumber = 0x1146;
  static constexpr ose::OSBUFSIZE kSize = 44;
  static constexpr size_t kRealm = 28, kCount = 32, kEntry = 36;
};

// handleFwdEntryQueryReqSig: a route lookup (tag 1234). The reply carries
// the matching route: the next hop (0: directly connected) and the IP
// layer's ifIndex of the outgoing interface (0: no forwarding entry).
struct HalViprFwdQueryReq {
  static constexpr ose::SIGSELECT kNumber = 0x1148;
  static constexpr ose::OSBUFSIZE kSize = 80;
  static constexpr size_t kRealm = 28, kFlag = 32, kAddress = 36, kPrefixLength = 40;
  static constexpr size_t kNextHop = 56, kIfIndex = 60;  // in the reply
};

// handleArpEntryAddReqSig (tag 1234): one 16-byte ARP record, the caller's
// bytes (its address in the first word).
struct HalViprArpAddReq {
  static constexpr ose::SIGSELECT kNumber = 0x114a;
  static constexpr ose::OSBUFSIZE kSize = 52;
  static constexpr size_t kRealm = 28, kCount = 32, kRecord = 36, kRecordSize = 16;
};

// handleArpEntryRmReqSig (tag 1234): one 8-byte removal record, the caller's
// bytes (its address in the first word); fails for an entry that does not
// exist.
struct HalViprArpRmReq {
  static constexpr ose::SIGSELECT kNumber = 0x114c;
  static constexpr ose::OSBUFSIZE kSize = 44;
  static constexpr size_t kRealm = 28, kCount = 32, kRecord = 36, kRecordSize = 8;
};

// handleArpEntryQueryReqSig (tag 1234): an ARP entry looked up by its
// address and interface (the removal record's layout).
struct HalViprArpQueryReq {
  static constexpr ose::SIGSELECT kNumber = 0x114e;
  static constexpr ose::OSBUFSIZE kSize = 52;
  static constexpr size_t kRealm = 28, kCount = 32, kRecord = 36;
};

// handleQueryIpGlobalStatsReqSig (tag: the caller's): the reply's counters
// from +40.
struct HalViprGlobalStatsReq {
  static constexpr ose::SIGSELECT kNumber = 0x1150;
  static constexpr ose::OSBUFSIZE kSize = 264;
  static constexpr size_t kRealm = 28, kFlag = 32, kCounters = 40;
};

// handleQueryIpIntfStatsReqSig (tag: the caller's).
struct HalViprIntfStatsReq {
  static constexpr ose::SIGSELECT kNumber = 0x1152;
  static constexpr ose::OSBUFSIZE kSize = 120;
  static constexpr size_t kIfIndex = 28, kFlag = 32;
};
// Eight 64-bit counters from +56; return code kTryAgain: ask again.
struct HalViprQueryIpIntfStatsSig {
  static constexpr ose::SIGSELECT kNumber = 0x1153;
  static constexpr size_t kCounters = 56, kCount = 8;
};

// handleRealmAddReqSig (tag 1234): with the attach flag 1 the agent watches
// the sender and gets HalViprAttachSig when it ends.
struct HalViprRealmAddReq {
  static constexpr ose::SIGSELECT kNumber = 0x1154;
  static constexpr ose::OSBUFSIZE kSize = 48;
  static constexpr size_t kRealm = 28, kSubscriber = 32, kIpIfIndex = 36, kAttach = 40, kCredit = 44;
  static constexpr uint32_t kRealmLimit = 255;  // realms lie below it
};
// handleViprAttachSig: the agent's attach signal toward a realm's IP layer.
struct HalViprAttachSig {
  static constexpr ose::SIGSELECT kNumber = 0x115e;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kRealm = 28;
};

// handleRealmRmReqSig (tag 1234).
struct HalViprRealmRmReq {
  static constexpr ose::SIGSELECT kNumber = 0x1156;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kRealm = 28;
};

// handleIfSetVrrpStateReqSig (tag 1234): state non-zero active, 0 standby.
struct HalViprVrrpStateReq {
  static constexpr ose::SIGSELECT kNumber = 0x1158;
  static constexpr ose::OSBUFSIZE kSize = 40;
  static constexpr size_t kRealm = 28, kIfIndex = 32, kState = 36, kVrid = 37;
};

// handlePduCreditReqSig (tag 1234): IP packet credit of a realm; never
// answered.
struct HalViprPduCreditReq {
  static constexpr ose::SIGSELECT kNumber = 0x115d;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kRealm = 28, kCredit = 32;
};

// ---------------------------------------------------------------------------
// Policy

// A policy rule (64 bytes), copied whole; its fields are the IP layer's.
struct hal_policy_rule_s {
  static constexpr size_t kSize = 64;
  uint8_t bytes[kSize] = {};
};

// handlePolicyAddRuleReqSig (tag: the caller's): with the attach flag 1 the
// agent watches the sender. The reply holds the rule's address, its
// priority and the rule handle.
struct HalPolicyAddRuleReq {
  static constexpr ose::SIGSELECT kNumber = 0x12e0;
  static constexpr ose::OSBUFSIZE kSize = 116;
  static constexpr size_t kSubscriber = 28, kRealm = 32, kRule = 36, kAttach = 100, kCounter = 101, kValue = 104;
  static constexpr size_t kRuleAddress = 44, kPriority = 64, kHandle = 108;  // in the reply
  static constexpr size_t kDownloadId = 112;                                 // the download that takes it
};

// handlePolicyRmRuleReqSig (tag: the caller's). The reply's +32 and +40 go
// to the caller's callback.
struct HalPolicyRmRuleReq {
  static constexpr ose::SIGSELECT kNumber = 0x12e2;
  static constexpr ose::OSBUFSIZE kSize = 48;
  static constexpr size_t kSubscriber = 28, kHandle = 32, kFlag = 36, kSecond = 40;
  static constexpr size_t kDownloadId = 44;  // in the reply
};

// handlePolicyManageDownloadReqSig (tag: the caller's): 1 suspends the rule
// downloads, 0 resumes them. The reply echoes the flag and gives the
// download id.
struct HalPolicyManageDownloadReq {
  static constexpr ose::SIGSELECT kNumber = 0x12e4;
  static constexpr ose::OSBUFSIZE kSize = 40;
  static constexpr size_t kRealm = 28, kSuspend = 32, kDownloadId = 36;
};

// handlePolicyQueryRuleHitsReqSig (tag 1234): the reply's 64-bit hit count;
// fails when this agent is not the policy master or the handle is null.
struct HalPolicyQueryRuleHitsReq {
  static constexpr ose::SIGSELECT kNumber = 0x12e6;
  static constexpr ose::OSBUFSIZE kSize = 48;
  static constexpr size_t kHandle = 28, kFlag = 32, kHits = 40;
};

// handlePolicyQueryStatsReqSig (tag 1234): header only; the reply's counters
// from +32, among them the last completed and the last failed download id.
struct HalPolicyQueryStatsReq {
  static constexpr ose::SIGSELECT kNumber = 0x12e8;
  static constexpr ose::OSBUFSIZE kSize = 112;
  static constexpr size_t kCounters = 32, kLastCompleted = 96, kLastFailed = 100;
  static constexpr size_t kMaxDownloadTime = 88, kLastStarted = 104, kNextDownloadId = 108;
};

// handlePolicySearchReqSig: the rules a packet matches, traced; the reply
// carries only the status. Search types 0 IP, 1 IP extended, 2 UDP, 3 TCP;
// from kFirst the protocol (with two header bytes), or the two ports.
struct HalPolicySearchReq {
  static constexpr ose::SIGSELECT kNumber = 0x12ea;
  static constexpr ose::OSBUFSIZE kSize = 60;
  static constexpr size_t kRealm = 28, kSource = 32, kDestination = 36, kExtension = 40, kCorral = 41, kInContext = 42,
                          kOutContext = 44, kFragment = 46, kType = 48, kFirst = 52, kEstablished = 56;
};

// handlePolicySetSubLimitsReqSig (tag 1234): a subscriber's percent of the
// rule table (values above 100 count as 100).
struct HalPolicySetSubLimitsReq {
  static constexpr ose::SIGSELECT kNumber = 0x12ec;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kSubscriber = 28, kPercent = 30;
  static constexpr uint16_t kPercentMax = 100;
};

// handlePolicyQuerySubLimitsReqSig: per subscriber 0 to 250 {maxRules,
// currentRules}.
struct HalPolicyQuerySubLimitsReq {
  static constexpr ose::SIGSELECT kNumber = 0x12ee;
  static constexpr ose::OSBUFSIZE kSize = 2036;
  static constexpr size_t kLimits = 28;
};

// The policy module's own attach signal: the realm whose client ended.
struct HalPolicyAttachSig {
  static constexpr ose::SIGSELECT kNumber = 0x12f0;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kRealm = 28;
};

// ---------------------------------------------------------------------------
// The agent's own signals

// The platform configuration record (460 bytes), carried whole by the
// platform initialisation command and kept by the agent and its device.
struct anvil_plat_config_s {
  static constexpr size_t kSize = 460;
  static constexpr size_t kPlatform = 0;  // 0, 1 simulator; 2, 3 Koval 1, 2; 4, 5 Trelis 1, 2; 6 not set
  static constexpr size_t kAutorun = 4;
  static constexpr size_t kSsTraceComponents = 8, kSsTraceLevel = 12, kSsTraceFlag = 14, kTsTraceFormat = 15;
  static constexpr size_t kSimOpFile = 16, kSimBootFile = 217, kFileBytes = 201;  // NUL-terminated, 200 characters
  static constexpr size_t kSimIpAddr = 420, kSimTcpPort = 424;
  static constexpr size_t kNpControlAddr = 428, kD6Base = 432, kMbxBase = 436, kCabBase = 440;
  static constexpr size_t kInterruptVector = 444, kInterruptPriority = 448, kDeviceIndex = 452, kBootMode = 456;
  static constexpr uint32_t kPlatformNotSet = 6;
  static constexpr uint32_t kBootNormal = 0x01, kBootDiagPost = 0x02, kBootDiagEpost = 0x04, kBootHardware = 0x10,
                            kBootDiagTest = 0x40;
  uint8_t bytes[kSize] = {};
};

// The platform initialisation command of the debug shell: the signal number
// and the record; no header, no reply. A simulator agent without its
// simulator keys waits for it.
struct AnvilPlatInitSig {
  static constexpr ose::SIGSELECT kNumber = 4356;
  static constexpr ose::OSBUFSIZE kSize = 464;
  static constexpr size_t kConfig = 4;
};

// Ends the agent's receive loop: the agent cleans up and ends.
struct AnvilStopSig {
  static constexpr ose::SIGSELECT kNumber = 4358;
};

// The start signal of the management process "halMgmt" (zero-filled; +28
// the fabric address of its agent, the sender). No reply.
struct HalMgmtStartSig {
  static constexpr ose::SIGSELECT kNumber = 57005;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kFabricAddr = 28;
};

// The agent network. The hunt and attach signals are the agent's own,
// returned by the OS once a peer exists and when it ends: +4 the length of
// the peer's path without its NUL, +8 the path, NUL-terminated.
struct AgentNetHuntSig {
  static constexpr ose::SIGSELECT kHunt = 4392, kAttach = 4393;
  static constexpr size_t kPathLength = 4, kPath = 8;
  static constexpr ose::OSBUFSIZE size(uint32_t pathLength) { return pathLength + 12; }
};
// An agent's availability, from agent to agent (header: version 0, flags 0,
// tag 0). Its only answer is the receiver's own advert.
// Port state between the agents' port modules (never answered). The
// advert: +28 1 add or update, else remove; the rest from the owner's port
// (a remove carries only the ifIndex).
struct HalEthPortAdvertSig {
  static constexpr ose::SIGSELECT kNumber = 4608;
  static constexpr ose::OSBUFSIZE kSize = 60;
  static constexpr size_t kOperation = 28, kIfIndex = 32, kTargetBlade = 36, kTargetPort = 40, kTrunkFlag = 44,
                          kTrunkId = 45, kPortMac = 46, kRouterMac = 52;
  static constexpr uint8_t kAdd = 1, kRemove = 0;
};
// A port's IP-interface settings, forwarded to its owner.
struct HalEthPortConfigIPSig {
  static constexpr ose::SIGSELECT kNumber = 4609;
  static constexpr ose::OSBUFSIZE kSize = 56;
  static constexpr size_t kIfIndex = 28, kEnable = 32, kMtu = 36, kEncaps = 40, kRealm = 44, kSubscriber = 48,
                          kIngressContext = 50, kVrrpMask = 52;
};
// A port's trunk membership, forwarded to its owner.
struct HalEthPortConfigTrunkIdSig {
  static constexpr ose::SIGSELECT kNumber = 4610;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kIfIndex = 28, kTrunkFlag = 32, kTrunkId = 33;
};

struct AgentNetAdvertSig {
  static constexpr ose::SIGSELECT kNumber = 4384;
  static constexpr ose::OSBUFSIZE kSize = 44;
  static constexpr size_t kAvailable = 28, kFabricAddr = 32, kHwType = 36, kPlatType = 40;
};
// The name every agent publishes and follows.
inline constexpr char kAgentNetName[] = "ANVILNET";

// handlePicoQuerySig (the virtual-services module): the 16 counters of a
// picocode counter block, collected from the NPs of the mask. +32 8 bytes
// the agent uses while it collects.
struct HalCorralPicoQueryReq {
  static constexpr ose::SIGSELECT kNumber = 4542;
  static constexpr ose::OSBUFSIZE kSize = 168;
  static constexpr size_t kBlock = 28, kNpMask = 30, kCounters = 40, kCount = 16;
};

// The diagnostics module's requests (DIAG).
//
// A DMU's diagnostic configuration: the DMU id and its four configuration
// words; answered when the NP has taken it (status 1, kFailed, the
// completion code as detail when it did not). One at a time.
struct HalDiagDmuConfigReq {
  static constexpr ose::SIGSELECT kNumber = 4736;
  static constexpr size_t kDmu = 28, kConfig = 32;
  static constexpr ose::OSBUFSIZE kSize = 48;
  static constexpr uint32_t kFailed = 82;
};
// The wrap test and the port test: the wrap parameter block at kParams,
// the port test's loopback (0 internal, 1 external) behind it; answered
// with the 248-byte result record at kResult of a kReplySize reply.
struct HalDiagWrapReq {
  static constexpr ose::SIGSELECT kStart = 4738, kPortTest = 4752;
  static constexpr size_t kParams = 28, kLoopback = 56, kResult = 28;
  static constexpr ose::OSBUFSIZE kSize = 56, kPortTestSize = 57, kShellPortTestSize = 60, kReplySize = 276;
  static constexpr uint32_t kResultBytes = 248;
};
// The wrap parameter block (28 bytes, big-endian): dmu (1 internal), tx and
// rx ports, dasl (1: not used), target blade (16), stop on the first
// error, pattern size, the pattern's address (32), frame sizes from, to
// and by (16 each), delay, time-out and loops (16 each), CRC check.
struct HalWrapParams {
  static constexpr size_t kDmu = 0, kTx = 1, kRx = 2, kDasl = 3, kTb = 4, kStop = 6, kPsz = 7, kPatt = 8, kMinsz = 12,
                          kMaxsz = 14, kIncsz = 16, kDelay = 18, kTmo = 20, kLoop = 22, kOcrc = 24;
  static constexpr uint32_t kBytes = 28;
};
// The wrap result record's fields the menus print: passed (8), return
// code (32), completion code (8; 1 DASL time-out, 2 DMU time-out, 3 a
// corrupt frame through the DASL, 4 through the DMU, 6 a wrong DMU bus
// mode), loop count, frame size and corrupted offset (16 each), the
// expected and actual byte, frames lost and in error on the port and the
// DASL (32 each).
struct HalWrapResult {
  static constexpr size_t kOk = 0, kReturnCode = 4, kCompletion = 8, kLoopCount = 12, kFrameSize = 14,
                          kCorruptedOffset = 16, kExpected = 18, kActual = 19, kPortLost = 20, kDaslLost = 24,
                          kPortErrors = 28, kDaslErrors = 32;
};
inline constexpr ose::SIGSELECT kHalDiagCancel = 4740;  // freed, never answered
// CAB access (without a version check): +28 the register address, +32 the
// value written, or in the read reply the value read, +36 a masked write's
// mask. A failed access answers status 1 with the access's code.
struct HalDiagCabReq {
  static constexpr ose::SIGSELECT kRead = 4742, kWrite = 4744, kMaskedWrite = 4746;
  static constexpr ose::OSBUFSIZE kSize = 40;
  static constexpr size_t kAddress = 28, kData = 32, kMask = 36;
};
// The driver kit's trace settings: the system services' component filter,
// the transport's trace format (its low 8 bits). Answered status 0.
struct HalDiagTraceReq {
  static constexpr ose::SIGSELECT kComponent = 4748, kTsFormat = 4750;
  static constexpr size_t kValue = 28;
  static constexpr ose::OSBUFSIZE kSize = 32;
};
// The extended power-on self test: the NP booted again into it, answered
// status 0 at once.
inline constexpr ose::SIGSELECT kHalDiagEpost = 4754;

// ---------------------------------------------------------------------------
// The requests each service module of an agent serves (the reply is the
// request + 1), and those it takes without ever answering: packets, credits,
// notices and the signals between agents.

inline constexpr ose::SIGSELECT kSvcModDiagRequests[] = {HalDiagDmuConfigReq::kNumber,
                                                         HalDiagWrapReq::kStart,
                                                         kHalDiagCancel,
                                                         HalDiagCabReq::kRead,
                                                         HalDiagCabReq::kWrite,
                                                         HalDiagCabReq::kMaskedWrite,
                                                         HalDiagTraceReq::kComponent,
                                                         HalDiagTraceReq::kTsFormat,
                                                         HalDiagWrapReq::kPortTest,
                                                         kHalDiagEpost};

// The debug module's requests (DBG). Memory: a read of `length` bytes of
// the named memory (a 12-byte text) from an address below 0x1000000,
// answered with the data's length (at most kMaxData) and the data; a write
// of the `length` bytes at kData, answered with the header. 78 answers an
// address too high, 79 a memory name unknown.
struct HalDbgMemReq {
  static constexpr ose::SIGSELECT kRead = 4896, kWrite = 4898;
  static constexpr size_t kAddress = 28, kLength = 32, kMemory = 36, kMemoryBytes = 12;
  static constexpr size_t kData = 48;                            // the write's data
  static constexpr size_t kReplyLength = 48, kReplyData = 50;    // the read's answer
  static constexpr ose::OSBUFSIZE kSize = 48, kReadSize = 2100;  // the shell's read: room for the answer
  static constexpr uint32_t kMaxData = 2048, kAddressLimit = 0x1000000;
  static constexpr uint32_t kAddressTooHigh = 78, kBadMemoryName = 79;
};
// The NP event trace's configuration: the poll period in seconds (0: no
// polling) and the four event masks. Answered with the header.
struct HalDbgEventTraceReq {
  static constexpr ose::SIGSELECT kNumber = 4900;
  static constexpr size_t kPollSeconds = 28, kMasks = 32;
  static constexpr ose::OSBUFSIZE kSize = 48;
};
// A walk of a tree's leaves, one leaf a request: the local flag (1: the
// agent's own NP, else the NP number), the tree id and leaf width;
// answered with the leaf that follows the last one shown (128 bytes at
// kReplyData, within the request). One walk at a time: another is answered
// status 1, return code 1.
struct HalDbgTableWalkReq {
  static constexpr ose::SIGSELECT kNumber = 4902;
  static constexpr size_t kLocal = 28, kNp = 30, kTree = 32, kLeafWidth = 36, kReplyData = 38;
  static constexpr ose::OSBUFSIZE kSize = 38, kShellSize = 168;
  static constexpr uint32_t kLeafBytes = 128;
};
// The reads of tree-search memory: the local flag (1: the agent's own NP,
// else the NP number), then the read's parameters; answered with the
// elements at kReplyData (element size × count bytes, at most 256). One
// read of each kind at a time: another is answered status 1, return code 1.
struct HalDbgTsmReadReq {
  static constexpr ose::SIGSELECT kNumber = 4904;
  static constexpr size_t kLocal = 28, kNp = 30, kAddress = 32, kWidth = 36, kHeight = 37, kStartElement = 40,
                          kDriverParm = 44, kElementSize = 48, kCount = 50, kReplyData = 52;
  static constexpr ose::OSBUFSIZE kSize = 52, kShellSize = 1076;
};
struct HalDbgTsmReadiReq {
  static constexpr ose::SIGSELECT kNumber = 4906;
  static constexpr size_t kLocal = 28, kNp = 30, kDbaType = 32, kOrdinal = 34, kEntry = 36, kOffset = 40,
                          kElementSize = 44, kCount = 46, kReplyData = 48;
  static constexpr ose::OSBUFSIZE kSize = 48, kShellSize = 1072;
};

// The CPU profiler of each agent (big-endian, no HAL header). Its numbers
// are also the DBG module's: 4897 and 4899 are that module's replies, and
// the profiler's reply 4898 is its request. The agent's dispatcher hands
// 4897 and 4899 to the profiler, 4896 and 4898 to the DBG module.
struct HalProfileReq {
  static constexpr ose::SIGSELECT kNumber = 4897;
  static constexpr ose::OSBUFSIZE kSize = 12;  // a shorter request is freed
  static constexpr size_t kWanted = 4;         // more than kMaxEntries count as kMaxEntries
  static constexpr size_t kFirst = 8;          // signed; -1 asks for none
  static constexpr uint32_t kMaxEntries = 100;
};
// The reply, to the requester: the entries of paths first, first + 1, ...,
// each {minimum, maximum, total, count} (64 bits each); next is the path to
// ask for next, -1 after the last.
struct HalProfileReply {
  static constexpr ose::SIGSELECT kNumber = 4898;
  static constexpr size_t kCount = 4, kNext = 8, kFrequency = 16, kEntries = 24, kEntryBytes = 32;
  static constexpr ose::OSBUFSIZE kBaseSize = 32;  // + kEntryBytes per entry asked for
};
// Clears every entry; no reply.
inline constexpr ose::SIGSELECT kHalProfileClear = 4899;
inline constexpr ose::SIGSELECT kSvcModEthRequests[] = {HalEthIfQueryReq::kNumber,
                                                        HalEthIfRegReq::kNumber,
                                                        HalEthIfDeregReq::kNumber,
                                                        HalEthIfConfigReq::kNumber,
                                                        HalEthIfEnableReq::kEnable,
                                                        HalEthIfEnableReq::kDisable,
                                                        HalEthIfQueryRxStatsReq::kNumber,
                                                        HalEthIfQueryTxStatsReq::kNumber,
                                                        4496,
                                                        HalEthIfQueryPortStateReq::kNumber,
                                                        HalEthIfMediaChangeReq::kNumber,
                                                        4608,
                                                        4609,
                                                        4610};
inline constexpr ose::SIGSELECT kSvcModL2amRequests[] = {HalL2AmAddrReq::kUcAdd,
                                                         HalL2AmAddrReq::kUcRm,
                                                         HalL2AmQueryReq::kUc,
                                                         HalL2AmUcPurgeReq::kNumber,
                                                         HalL2AmAddrReq::kMcAdd,
                                                         HalL2AmAddrReq::kMcRm,
                                                         HalL2AmQueryReq::kMc,
                                                         HalL2AmBridgeReq::kAdd,
                                                         HalL2AmBridgeReq::kRm,
                                                         4786,
                                                         4788,
                                                         HalL2AmPduCreditReq::kNumber,
                                                         4799};
inline constexpr ose::SIGSELECT kSvcModLagRequests[] = {HalLagReq::kAdd,        HalLagReq::kRm,    HalLagReq::kEnable,
                                                        HalLagReq::kDisable,    HalLagIfReq::kAdd, HalLagIfReq::kRm,
                                                        HalLagQueryReq::kNumber};
inline constexpr ose::SIGSELECT kSvcModMidRequests[] = {HalMidReq::kAlloc, HalMidReq::kFree, HalMidReq::kAddPort,
                                                        HalMidReq::kRmPort};
inline constexpr ose::SIGSELECT kSvcModPolicyRequests[] = {
    HalPolicyAddRuleReq::kNumber,       HalPolicyRmRuleReq::kNumber,         HalPolicyManageDownloadReq::kNumber,
    HalPolicyQueryRuleHitsReq::kNumber, HalPolicyQueryStatsReq::kNumber,     HalPolicySearchReq::kNumber,
    HalPolicySetSubLimitsReq::kNumber,  HalPolicyQuerySubLimitsReq::kNumber, HalPolicyAttachSig::kNumber};
inline constexpr ose::SIGSELECT kSvcModTmRequests[] = {
    HalTmFlowQAddReq::kNumber,          HalTmFlowQRmReq::kNumber,        HalTmPolicerAddReq::kNumber,
    HalTmPolicerRmReq::kNumber,         HalTmFlowQStatsReq::kNumber,     HalTmPolicerStatsReq::kNumber,
    HalTmNpQStatsReq::kNumber,          HalTmFcGlobalConfigReq::kNumber, HalTmFcEgressFqConfigReq::kNumber,
    HalTmFcIngressFqConfigReq::kNumber, HalTmFcNpqConfigReq::kNumber,    HalTmCpPolicerModReq::kNumber};
// The test-frame module's requests (TS; no HAL header). A frame as
// hexadecimal text (two characters a byte, from its 14-byte Ethernet
// header) answered in the same buffer under kReply with a status at
// kCount; a binary frame of a type (the table below), never answered.
struct HalTsTextFrameSig {
  static constexpr ose::SIGSELECT kNumber = 4865, kReply = 4866;
  static constexpr size_t kCount = 4, kText = 8;
  static constexpr uint32_t kMostCharacters = 5000;
  enum Status : uint32_t { kSent = 0, kNoBuffer = 1, kTooLong = 2, kSendFailed = 3 };
};
struct HalTsDataFrameSig {
  static constexpr ose::SIGSELECT kNumber = 4867;
  static constexpr size_t kType = 32, kIfIndex = 36, kNextHop = 40, kLength = 44, kFrame = 48;
  enum Type : uint32_t { kRawItf = 0, kRaw = 1, kProtItf = 2, kNone = 3, kProt = 4 };
};
inline constexpr ose::SIGSELECT kSvcModTsRequests[] = {HalTsTextFrameSig::kNumber, HalTsDataFrameSig::kNumber};
inline constexpr ose::SIGSELECT kHalPacketSend = 3328;  // the IP layer's packets out
// The packet signal (kHalPacketSend) as the IP layers read and write it: +8
// dstIf, +12 next hop, +16 srcIf (layer id, interface id), +20 the HAL
// code, +24 and +25 the realm, +26 the MAC header's length and +27 its
// offset, +28 the packet flags, +36 the header room, +48 the end of the
// packet in the data area, which starts at +52; the guard word follows the
// packet.
struct HalPduSig {
  static constexpr size_t kDstIf = 8, kNextHop = 12, kSrcIf = 16, kSrcSpecific = 20, kRealm = 24, kRealm2 = 25,
                          kL2HdrLen = 26, kL2HdrOffset = 27, kFlags = 28, kHdrRoom = 36, kBufLen = 48, kData = 52;
};
inline constexpr ose::SIGSELECT kSvcModViprRequests[] = {kHalPacketSend,
                                                         HalViprIfAddReq::kNumber,
                                                         HalViprIfRmReq::kNumber,
                                                         HalViprFwdAddReq::kNumber,
                                                         HalViprFwdRmReq::kNumber,
                                                         HalViprFwdQueryReq::kNumber,
                                                         HalViprArpAddReq::kNumber,
                                                         HalViprArpRmReq::kNumber,
                                                         4430,
                                                         HalViprGlobalStatsReq::kNumber,
                                                         HalViprIntfStatsReq::kNumber,
                                                         HalViprRealmAddReq::kNumber,
                                                         HalViprRealmRmReq::kNumber,
                                                         HalViprVrrpStateReq::kNumber,
                                                         HalViprPduCreditReq::kNumber,
                                                         HalViprAttachSig::kNumber,
                                                         4447};
inline constexpr ose::SIGSELECT kSvcModVlanRequests[] = {
    HalVlanAddReq::kNumber,   HalVlanRmReq::kNumber,      HalVlanAddIfReq::kNumber, HalVlanRmIfReq::kNumber,
    HalVlanSetIfReq::kNumber, HalVlanQueryIfReq::kNumber, HalVlanQueryReq::kNumber};
inline constexpr ose::SIGSELECT kSvcModCorralRequests[] = {
    4512, 4514, 4516, 4518, 4520, 4522, 4524, 4526, 4528, 4530, 4534, 4536, HalCorralPicoQueryReq::kNumber,
    4544, 4546, 4548, 4550, 4552, 4554, 4556, 4558, 4560, 4562, 4564, 4566, 4568,
    4570, 4572, 4574, 4576, 4578, 4580, 4582, 4584, 4592, 4604, 4607};

// Never answered: the IP layer's packets and credit, the agent's own attach
// signals toward the IP layers (routing and policy) and the virtual-services
// core, the media
// change, the layer-2 credit, and what agents send each other (the
// packets relayed to the master, the port adverts and settings).
inline constexpr ose::SIGSELECT kHalUnansweredRequests[] = {kHalPacketSend,
                                                            HalViprPduCreditReq::kNumber,
                                                            HalViprAttachSig::kNumber,
                                                            HalPolicyAttachSig::kNumber,
                                                            4447,
                                                            HalEthIfMediaChangeReq::kNumber,
                                                            HalL2AmPduCreditReq::kNumber,
                                                            kHalL2AmUpcallSig,
                                                            4607,
                                                            4608,
                                                            4609,
                                                            4610};

// ---------------------------------------------------------------------------
// Virtual services (the CORRAL service, "ANVIL_CORRAL")
//
// Every request carries the vSwitch in the byte after the header, so its
// payload starts at +32. Each layout has two names: the agent's (HalCorral...)
// and the protocol's (HAL_CORRAL_...); a reply is request + 1.

inline constexpr char kHalCorralService[] = "ANVIL_CORRAL";

struct HalCorralHeader {
  static constexpr size_t kSubscriber = 28;  // 8 bits; the agent serves vSwitches 0-250
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr uint8_t kLastSubscriber = 250;
  static constexpr uint32_t kTag = 1234;  // the client tag of every request but the pool query
};

// A virtual service (196 bytes), copied whole into the add and the query.
struct hal_virtual_service_s {
  static constexpr size_t kSize = 196;
  static constexpr size_t kName = 0, kHostName = 64, kNameSize = 64;
  static constexpr size_t kVsId = 128, kServiceType = 132, kVrouter = 136, kLowerAddress = 140, kUpperAddress = 144,
                          kProtocol = 148, kLowerPort = 150, kUpperPort = 152, kFtpLowerPort = 154, kFtpUpperPort = 156,
                          kServiceCategory = 158, kConnectionLimit = 160, kDownlink = 164, kRsCount = 168,
                          kSynRateLimit = 172, kClientLow = 176, kClientHigh = 180, kRgId = 184, kClientHash = 188,
                          kTargetTable = 192;
  static constexpr uint8_t kClientHashParameter = 0x40;  // what the client sends at kClientHash
  uint8_t bytes[kSize] = {};
};

// A real service (132 bytes); the agent writes its data-path handle at
// kHandle of the reply.
struct hal_real_service_s {
  static constexpr size_t kSize = 132;
  static constexpr size_t kRsId = 0, kServiceType = 4, kHostAddress = 8, kWeight = 12, kHandle = 16, kProtocol = 20,
                          kLowerPort = 22, kUpperPort = 24, kPort = 26, kHostVrouter = 28, kServiceCategory = 32,
                          kDownlink = 36, kName = 40, kNameSize = 64, kTranslationBits = 104, kPoolIndex = 108,
                          kRgId = 112, kTargetTable = 116, kBridgeMode = 120, kLowerEphemeralPort = 122,
                          kUpperEphemeralPort = 124, kVsIndex = 126, kBackup = 128;
  uint8_t bytes[kSize] = {};
};

// A target-table entry of a real server: its group, its id and its share
// of the 16-bit hash space.
struct hal_RSInfo_s {
  static constexpr size_t kSize = 12;
  static constexpr size_t kSgId = 0, kRsId = 4, kLowerRange = 8, kUpperRange = 10;
  uint8_t bytes[kSize] = {};
};

// A target-table entry of a termination-engine group: the engine that takes
// the group's new sessions and its share of the hash space.
struct hal_TTEInfo_s {
  static constexpr size_t kSize = 12;
  static constexpr size_t kNewSessionHandle = 0, kTargetBlade = 4, kTargetPort = 6, kLowerRange = 8, kUpperRange = 10;
  uint8_t bytes[kSize] = {};
};

// A static NAT entry (eleven words: NAT vRouter, NAT low and high, NAT
// downlink, host vRouter, host low and high, host downlink, client low and
// high, 0).
struct hal_static_nat_s {
  static constexpr size_t kSize = 44;
  static constexpr size_t kNatVrouter = 0, kNatLow = 4, kNatHigh = 8, kNatDownlink = 12, kHostVrouter = 16,
                          kHostLow = 20, kHostHigh = 24, kHostDownlink = 28, kClientLow = 32, kClientHigh = 36,
                          kLast = 40;
  uint8_t bytes[kSize] = {};
};

// A dynamic NAT entry (five words); the client sends the redundancy group 0.
struct hal_dynamic_nat_s {
  static constexpr size_t kSize = 20;
  static constexpr size_t kId = 0, kRealm = 4, kAddress = 8, kDownlink = 12, kRgId = 16;
  uint8_t bytes[kSize] = {};
};

// A host subnet of a dynamic NAT entry.
struct hal_dnat_subnet_s {
  static constexpr size_t kSize = 16;
  static constexpr size_t kRealm = 0, kLower = 4, kUpper = 8, kDownlink = 12;
  uint8_t bytes[kSize] = {};
};

// An address range of a proxy-IP pool.
struct hal_pip_range_s {
  static constexpr size_t kSize = 12;
  static constexpr size_t kRealm = 0, kLower = 4, kUpper = 8;
  uint8_t bytes[kSize] = {};
};

// An entry of a redundancy group (two words, the agent's).
struct hal_rg_entry_s {
  static constexpr size_t kSize = 8;
  uint8_t bytes[kSize] = {};
};

// The lookup of a query: hal_corral_query_type_t.
inline constexpr uint32_t kHalCorralQueryExact = 0, kHalCorralQueryFirst = 1, kHalCorralQueryNext = 2;

// handleRegisterReqSig: the vSwitch's state in the agent; with kAttach 1 the
// agent watches the sender (HalCorralAttachSig) and removes the vSwitch's
// objects when it ends.
struct HalCorralRegisterSig {
  static constexpr ose::SIGSELECT kNumber = 0x11a0;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kAttach = 29;
};
// handleDeregisterReqSig.
struct HalCorralDeregisterSig {
  static constexpr ose::SIGSELECT kNumber = 0x11a2;
  static constexpr ose::OSBUFSIZE kSize = 32;
};
// handleCorralAttachSig: the agent's attach signal toward a registered
// client; never answered.
struct HalCorralAttachSig {
  static constexpr ose::SIGSELECT kNumber = 0x11ff;
  static constexpr ose::OSBUFSIZE kSize = 32;
};

// handleVirtualServiceAddReqSig: the record at +32; the reply's +228 is the
// service's data-path handle.
struct HalCorralVirtualServiceAddSig {
  static constexpr ose::SIGSELECT kNumber = 0x11a4;
  static constexpr ose::OSBUFSIZE kSize = 232;
  static constexpr size_t kRecord = 32, kHandle = 228;
};
// handleVirtualServiceQueryReqSig: the reply carries the service's index at
// +32, its record at +40 and its counters.
struct HalCorralVirtualServiceQuerySig {
  static constexpr ose::SIGSELECT kNumber = 0x11a6;
  static constexpr ose::OSBUFSIZE kSize = 312;
  static constexpr size_t kVsId = 32, kQueryType = 36, kRecord = 40;
  // 64-bit: packets to and from clients, bytes to and from clients; 32-bit:
  // sessions opened and closed; four policy handles; a word.
  static constexpr size_t kPacketsOut = 240, kPacketsIn = 248, kBytesOut = 256, kBytesIn = 264, kOpened = 272,
                          kClosed = 276, kQueued = 280, kFailed = 284, kPolicyHandles = 288, kWord = 304;
  static constexpr uint32_t kNoPolicer = 0xFFFF;  // at kWord: the service's SYN rate is not policed
};
// handleVirtualServiceEnableReqSig, handleVirtualServiceDeleteReqSig.
struct HalCorralVirtualServiceEnableSig {
  static constexpr ose::SIGSELECT kNumber = 0x11a8;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kVsId = 32;
};
struct HalCorralVirtualServiceDeleteSig {
  static constexpr ose::SIGSELECT kNumber = 0x11ac;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kVsId = 32;
};
// handleVirtualServiceDisableReqSig: force non-zero disables at once, 0
// quiesces.
struct HalCorralVirtualServiceDisableSig {
  static constexpr ose::SIGSELECT kNumber = 0x11aa;
  static constexpr ose::OSBUFSIZE kSize = 40;
  static constexpr size_t kVsId = 32, kForce = 36;
};

// handleServiceGroupAddReqSig: a group with its first (at most 25) real
// services; the reply holds each record's handle. In the health checker's
// copy +32 stays 0, the virtual service stands at +36 as the target table
// and +180 holds the vSwitch's default vRouter.
struct HalCorralServiceGroupAddSig {
  static constexpr ose::SIGSELECT kNumber = 0x11ae;
  static constexpr ose::OSBUFSIZE kBase = 188;
  static constexpr size_t kVsId = 32, kTargetTable = 36, kSgId = 40, kSgName = 44, kHealthName = 108, kNameSize = 64,
                          kServiceType = 172, kByteA = 173, kSpare = 174, kCount = 176, kDefaultVrouter = 180,
                          kLast = 184, kRecords = 188;
  static constexpr uint32_t kMaxRecords = 25;
  static constexpr ose::OSBUFSIZE size(uint32_t n) { return kBase + hal_real_service_s::kSize * n; }
};
// handleRealServiceAddReqSig: the further real services of a group; the
// health checker's copy has the default vRouter at +44.
struct HalCorralRealServiceAddSig {
  static constexpr ose::SIGSELECT kNumber = 0x11d4;
  static constexpr ose::OSBUFSIZE kBase = 184;
  static constexpr size_t kVsId = 32, kSgId = 36, kCount = 40, kDefaultVrouter = 44, kLast = 48, kRecords = 52;
  static constexpr uint32_t kMaxRecords = 25;
  static constexpr ose::OSBUFSIZE size(uint32_t n) { return kBase + hal_real_service_s::kSize * n; }
};
// handleServiceGroupDeleteReqSig.
struct HalCorralServiceGroupDeleteSig {
  static constexpr ose::SIGSELECT kNumber = 0x11b0;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kSgId = 32;
};
// handleRealServiceQueryReqSig: the reply carries the index at +32 (16 bits
// read), the record at +40 and the counters.
struct HalCorralRealServiceQuerySig {
  static constexpr ose::SIGSELECT kNumber = 0x11b2;
  static constexpr ose::OSBUFSIZE kSize = 240;
  static constexpr size_t kRsId = 32, kQueryType = 36, kRecord = 40;
  // 64-bit: packets and bytes sent and received; 32-bit: sessions opened and
  // closed; four words.
  static constexpr size_t kPacketsOut = 176, kPacketsIn = 184, kBytesOut = 192, kBytesIn = 200, kOpened = 208,
                          kClosed = 212, kQueued = 216, kFailed = 220, kWords = 224;
};
// handleRealServiceEnableReqSig, handleRealServiceDisableReqSig.
struct HalCorralRealServiceEnableSig {
  static constexpr ose::SIGSELECT kNumber = 0x11d6;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kRsId = 32;
};
struct HalCorralRealServiceDisableSig {
  static constexpr ose::SIGSELECT kNumber = 0x11d8;
  static constexpr ose::OSBUFSIZE kSize = 40;
  static constexpr size_t kRsId = 32, kForce = 36;
};
// handleRealServiceDeleteReqSig: n ids from +40; the client deletes one at a
// time (the health checker reads the group at +32).
struct HalCorralRealServiceDeleteSig {
  static constexpr ose::SIGSELECT kNumber = 0x11da;
  static constexpr ose::OSBUFSIZE kBase = 40;
  static constexpr size_t kSgId = 32, kCount = 36, kRsIds = 40;
  static constexpr ose::OSBUFSIZE size(uint32_t n) { return kBase + 4 * n; }
};

// handleTargetTableWriteReqSig: n entries (hal_RSInfo_s, or the 12-byte
// entries of a termination-engine group).
struct HalCorralTargetTableWriteSig {
  static constexpr ose::SIGSELECT kNumber = 0x11b6;
  static constexpr ose::OSBUFSIZE kBase = 52;
  static constexpr size_t kTableId = 32, kType = 36, kTableSize = 40, kCount = 44, kFirst = 48, kEntries = 52;
  static constexpr uint8_t kServerSelection = 1;  // the type of a layer-4 group's table
  static constexpr ose::OSBUFSIZE size(uint32_t n) { return kBase + hal_RSInfo_s::kSize * n; }
};
// handleTargetTableQueryReqSig: from the bin at kFirstBin at most 32 bins,
// packed: a layer-5 table's of 11 bytes {lower, upper, session handle,
// blade, a byte}, any other's of 19 {lower, upper, address, category bits
// to ignore, a byte, proxy-IP index, PCB, downlink, port, vRouter}.
struct HalCorralTargetTableQuerySig {
  static constexpr ose::SIGSELECT kNumber = 0x11f0;
  static constexpr ose::OSBUFSIZE kBase = 56, kSize = 1080;  // the client's
  static constexpr size_t kTtId = 32, kQueryType = 36, kFirstBin = 40, kServiceType = 44, kZero = 45, kBins = 48,
                          kCount = 52, kRecords = 56;
  static constexpr uint32_t kMaxRecords = 32, kL4RecordBytes = 19, kL5RecordBytes = 11;
  static constexpr uint8_t kL5Table = 1;  // the service type of a layer-5 table
};

// handleDnatAddReqSig: the entry at +32, then n host subnets.
struct HalCorralDnatAddSig {
  static constexpr ose::SIGSELECT kNumber = 0x11c0;
  static constexpr ose::OSBUFSIZE kBase = 56;
  static constexpr size_t kRecord = 32, kRgId = 48, kCount = 52, kSubnets = 56;
  static constexpr ose::OSBUFSIZE size(uint32_t n) { return kBase + hal_dnat_subnet_s::kSize * n; }
};
// handleDnatEnableReqSig, handleDnatDisableReqSig, handleDnatDeleteReqSig.
struct HalCorralDnatReq {
  static constexpr ose::SIGSELECT kEnable = 0x11c2, kDisable = 0x11c4, kDelete = 0x11c6;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kId = 32;
};
// handleDnatQueryReqSig: the reply's index at +32 and +40 (the client reads
// +40), counters, and the first four rule handles.
struct HalCorralDnatQuerySig {
  static constexpr ose::SIGSELECT kNumber = 0x11c8;
  static constexpr ose::OSBUFSIZE kSize = 160;
  static constexpr size_t kId = 32, kQueryType = 36, kFoundId = 40, kRealm = 44, kAddress = 48, kDownlink = 52,
                          kRgId = 56;
  // 64-bit: packets and bytes sent and received; 32-bit: sessions opened,
  // closed, queued and failed; four rule handles.
  static constexpr size_t kPacketsOut = 64, kPacketsIn = 72, kBytesOut = 80, kBytesIn = 88, kSessions = 96,
                          kRules = 112;
  static constexpr uint32_t kRuleCount = 4;
};

// handleSnatAddReqSig: the entry's index at +32, its record at +36.
struct HalCorralSnatAddSig {
  static constexpr ose::SIGSELECT kNumber = 0x11ca;
  static constexpr ose::OSBUFSIZE kSize = 80;
  static constexpr size_t kId = 32, kRecord = 36;
};
// handleSnatEnableReqSig, handleSnatDisableReqSig, handleSnatDeleteReqSig.
struct HalCorralSnatReq {
  static constexpr ose::SIGSELECT kEnable = 0x11cc, kDisable = 0x11ce, kDelete = 0x11d0;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kId = 32;
};
// handleSnatQueryReqSig: the pair's entry from +40 (its inward half 0
// without inward object), 64-bit host packets received and sent, host bytes
// received and sent; the first rule handles of the inward and the outward
// object.
struct HalCorralSnatQuerySig {
  static constexpr ose::SIGSELECT kNumber = 0x11d2;
  static constexpr ose::OSBUFSIZE kSize = 128;
  static constexpr size_t kId = 32, kQueryType = 36, kRecord = 40, kPacketsIn = 88, kPacketsOut = 96, kBytesIn = 104,
                          kBytesOut = 112, kWords = 120, kInwardRule = 120, kOutwardRule = 124;
};

// handlePipAddReqSig: every address of every range joins the pool. The add
// has the count first, the delete the pool.
struct HalCorralPipAddSig {
  static constexpr ose::SIGSELECT kNumber = 0x11dc;
  static constexpr ose::OSBUFSIZE kBase = 40;
  static constexpr size_t kCount = 32, kPoolId = 36, kRanges = 40;
  static constexpr ose::OSBUFSIZE size(uint32_t n) { return kBase + hal_pip_range_s::kSize * n; }
};
// handlePipDeleteReqSig, handlePipQuiesceReqSig (kQuiesce).
struct HalCorralPipDeleteSig {
  static constexpr ose::SIGSELECT kNumber = 0x11de, kQuiesce = 0x11e0;
  static constexpr ose::OSBUFSIZE kBase = 40;
  static constexpr size_t kPoolId = 32, kCount = 36, kRanges = 40;
  static constexpr ose::OSBUFSIZE size(uint32_t n) { return kBase + hal_pip_range_s::kSize * n; }
};
// handlePipQueryReqSig (tag: the pool): the reply's pool at +32 (16 bits
// read) and seven counters from +40: addresses and ports in the pool, ports
// allocated, released, in use and available, allocation failures.
struct HalCorralPipQuerySig {
  static constexpr ose::SIGSELECT kNumber = 0x11e2;
  static constexpr ose::OSBUFSIZE kSize = 68;
  static constexpr size_t kPoolId = 32, kQueryType = 36, kCounters = 40;
  static constexpr uint32_t kCounterCount = 7;
};

// handleRgAddReqSig, handleRgDeleteReqSig.
struct HalCorralRgAddSig {
  static constexpr ose::SIGSELECT kNumber = 0x11e4;
  static constexpr ose::OSBUFSIZE kBase = 44;
  static constexpr size_t kRgId = 32, kMode = 36, kCount = 40, kEntries = 44;
  static constexpr ose::OSBUFSIZE size(uint32_t n) { return kBase + hal_rg_entry_s::kSize * n; }
};
struct HalCorralRgDeleteSig {
  static constexpr ose::SIGSELECT kNumber = 0x11e6;
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kRgId = 32;
};
// handleRgQueryReqSig: the group's mode and its {vRouter, redirect address}
// pairs.
struct HalCorralRgQuerySig {
  static constexpr ose::SIGSELECT kNumber = 0x11e8;
  static constexpr ose::OSBUFSIZE kSize = 2088;
  static constexpr size_t kRgId = 32, kQueryType = 36, kMode = 40, kCount = 44, kPairs = 48;
  static constexpr uint32_t kMaxPairs = 255;
};

// handleFlowQueryReqSig: the realm (32 at 28, its low 16 bits used) and the
// flow's addresses and ports; the reply adds the flow's kind (1: layer 5)
// and its entry's fields, laid out by kind.
struct HalCorralFlowQuerySig {
  static constexpr ose::SIGSELECT kNumber = 0x11b8;
  static constexpr ose::OSBUFSIZE kSize = 96;
  static constexpr size_t kRealm = 28, kSource = 32, kDestination = 36, kSourcePort = 40, kDestinationPort = 42,
                          kKind = 44, kFlags = 49, kAge = 50, kPla = 60, kSequence = 64;
  static constexpr uint8_t kLayer5 = 1;
  // A layer-5 flow's fields, then a layer-4 flow's.
  static constexpr size_t kL5PcbIndex = 52, kL5SessionHandle = 56;
  static constexpr size_t kL4PcbIndex = 51, kL4ServiceCbi = 52, kL4Unused = 54, kL4Realm = 55, kL4Address = 68,
                          kL4SourcePort = 72, kL4EptIndex = 74, kL4PipIndex = 76;
};
// handleFlowFlushReqSig: its type (16 at 28, 1 or 2) and PCB index (16 at 30).
struct HalCorralFlowFlushSig {
  static constexpr ose::SIGSELECT kNumber = 0x11fc;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kType = 28, kPcbIndex = 30;
};

// The protocol's names of the same requests and of their replies.
inline constexpr ose::SIGSELECT HAL_CORRAL_REGISTER_REQ = HalCorralRegisterSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_DEREGISTER_REQ = HalCorralDeregisterSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_ATTACH_SIG = HalCorralAttachSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_VS_ADD_REQ = HalCorralVirtualServiceAddSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_VS_QUERY_REQ = HalCorralVirtualServiceQuerySig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_VS_ENABLE_REQ = HalCorralVirtualServiceEnableSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_VS_DISABLE_REQ = HalCorralVirtualServiceDisableSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_VS_DEL_REQ = HalCorralVirtualServiceDeleteSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_SG_ADD_REQ = HalCorralServiceGroupAddSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_SG_DEL_REQ = HalCorralServiceGroupDeleteSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_RS_QUERY_REQ = HalCorralRealServiceQuerySig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_TT_WRITE_REQ = HalCorralTargetTableWriteSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_DNAT_ADD_REQ = HalCorralDnatAddSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_DNAT_ENABLE_REQ = HalCorralDnatReq::kEnable;
inline constexpr ose::SIGSELECT HAL_CORRAL_DNAT_DISABLE_REQ = HalCorralDnatReq::kDisable;
inline constexpr ose::SIGSELECT HAL_CORRAL_DNAT_DEL_REQ = HalCorralDnatReq::kDelete;
inline constexpr ose::SIGSELECT HAL_CORRAL_DNAT_QUERY_REQ = HalCorralDnatQuerySig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_SNAT_ADD_REQ = HalCorralSnatAddSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_SNAT_ENABLE_REQ = HalCorralSnatReq::kEnable;
inline constexpr ose::SIGSELECT HAL_CORRAL_SNAT_DISABLE_REQ = HalCorralSnatReq::kDisable;
inline constexpr ose::SIGSELECT HAL_CORRAL_SNAT_DEL_REQ = HalCorralSnatReq::kDelete;
inline constexpr ose::SIGSELECT HAL_CORRAL_SNAT_QUERY_REQ = HalCorralSnatQuerySig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_RS_ADD_REQ = HalCorralRealServiceAddSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_RS_ENABLE_REQ = HalCorralRealServiceEnableSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_RS_DISABLE_REQ = HalCorralRealServiceDisableSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_RS_DEL_REQ = HalCorralRealServiceDeleteSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_PIP_ADD_REQ = HalCorralPipAddSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_PIP_DEL_REQ = HalCorralPipDeleteSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_PIP_QUERY_REQ = HalCorralPipQuerySig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_RG_ADD_REQ = HalCorralRgAddSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_RG_DEL_REQ = HalCorralRgDeleteSig::kNumber;
inline constexpr ose::SIGSELECT HAL_CORRAL_TT_WRITE_RESP_SIG = HAL_CORRAL_TT_WRITE_REQ + 1;

}  // namespace hal
