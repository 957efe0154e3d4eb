// The routing daemon "gatedCore:<vSwitch>.<vRouter>" and the IP layer
// "ip.<vRouter>" of its vRouter: the signals between the two.
//
// The daemon asks the layer for its interfaces (VIPR_LCM_ifRqst), addresses
// (VIPR_LCM_addrRqst) and forwarding setting (VIPR_LCM_gblRqst), and
// configures routes (VIPR_LCM_setRts); the layer wakes it when interfaces or
// addresses change (GatedWakeUp), has it purge its state when forwarding is
// switched (VIPR_LCM_purgeRqst), and asks it for routes (GatedRouteQuery).
//
// Every field is big-endian, at the offsets below from the start of the
// buffer (whose first word is the number), read and written through these
// accessors. The VIPR_LCM_ signals start with VIPR_LCM_SIGNAL's header; the
// layer takes one only when the upper half of its destination is the
// layer's own id (ip_layer_id).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ose/bytes.h"
#include "ose/ose.h"

namespace appmgr {

// "gatedCore:<vSwitch>.<vRouter>", the daemon of a vRouter.
inline std::string gated_name(unsigned vSwitch, unsigned vRouter) {
  return "gatedCore:" + std::to_string(vSwitch) + "." + std::to_string(vRouter);
}

// "ip.<vRouter>", the IP layer of a vRouter, and its 16-bit layer id (layer
// type 4 in the top 4 bits, the vRouter in the low 12).
inline std::string ip_layer_name(unsigned vRouter) { return "ip." + std::to_string(vRouter); }
constexpr uint16_t ip_layer_id(unsigned vRouter) { return uint16_t(0x4000 | (vRouter & 0xFFF)); }
// The interface index that names the IP layer itself (its id in the upper
// half, 0 in the lower): as a request's ifIndex it asks for all interfaces.
constexpr uint32_t ip_layer_index(unsigned vRouter) { return uint32_t(ip_layer_id(vRouter)) << 16; }

// The state of a layer or interface, as the lists report it.
inline constexpr uint32_t kIfStateUp = 3;

// The header of the VIPR_LCM_ signals: +4 not used, +8 0, +12 the
// destination (the receiving layer's id in the upper half, its interface or 0
// in the lower), +16 the source (the sender's interface).
struct VIPR_LCM_SIGNAL {
  static constexpr size_t kDest = 12, kSource = 16;
  static constexpr ose::OSBUFSIZE kSize = 20;

  static uint32_t dest(const ose::SIGNAL* sig) { return ose::get32(sig, kDest); }
  static uint32_t source(const ose::SIGNAL* sig) { return ose::get32(sig, kSource); }
  // Writes the header of a signal of at least kSize bytes (the number stays).
  static void put(ose::SIGNAL* sig, uint32_t dest, uint32_t source) {
    ose::put32(sig, 4, 0);
    ose::put32(sig, 8, 0);
    ose::put32(sig, kDest, dest);
    ose::put32(sig, kSource, source);
  }
};

// 0xf0b, 24 bytes (a requester may send more), daemon -> layer: +20 the
// ifIndex asked for; its lower half 0 asks for all interfaces. An answer
// with the last flag 0 is continued by the next request for all interfaces.
struct VIPR_LCM_ifRqst {
  static constexpr ose::SIGSELECT kNumber = 0xf0b;
  static constexpr ose::OSBUFSIZE kSize = 24;
  static constexpr size_t kIfIndex = 20;

  static uint32_t if_index(const ose::SIGNAL* sig) { return ose::get32(sig, kIfIndex); }
  static bool asks_all(uint32_t if_index) { return (if_index & 0xFFFF) == 0; }
};

// What the two list answers share: the entries N (u16 at +Count, at most
// 10), the last flag (+Last; 1: the list is complete) and N entries of
// EntryBytes from +Entries.
template <size_t Count, size_t Last, size_t Entries, size_t EntryBytes>
struct VIPR_LCM_listResp {
  static constexpr size_t kCount = Count, kLast = Last, kEntries = Entries, kEntryBytes = EntryBytes;
  static constexpr unsigned kMaxEntries = 10;

  static unsigned count(const ose::SIGNAL* sig) { return ose::get16(sig, kCount); }
  static bool last(const ose::SIGNAL* sig) { return ose::get32(sig, kLast) != 0; }
  // Whether the signal of `size` bytes holds the entries its count says.
  static bool fits(const ose::SIGNAL* sig, ose::OSBUFSIZE size) {
    return size >= kEntries && count(sig) <= kMaxEntries && kEntries + count(sig) * kEntryBytes <= size;
  }
  static constexpr size_t entry(unsigned i) { return kEntries + i * kEntryBytes; }
};

// An interface of the list: the ifIndex of its lower layer, its state, MTU
// and MAC address.
struct IfListEntry {
  uint32_t if_index = 0;
  uint32_t state = 0;
  uint16_t mtu = 0;
  uint8_t mac[6] = {};
};

// 0xf0c, 48 bytes, or 192 when more than one entry may follow, layer ->
// requester: +12 the request's source, +16 the layer's own ifIndex, +20 u16
// the entries N (at most 10), +24 the last flag (1: the list is complete),
// +28 the layer's state, from +32 N entries of 16 bytes (+0 ifIndex, +4
// state, +8 u16 MTU, +10 the MAC).
struct VIPR_LCM_ifResp : VIPR_LCM_listResp<20, 24, 32, 16> {
  static constexpr ose::SIGSELECT kNumber = 0xf0c;
  static constexpr ose::OSBUFSIZE kSize = 48, kSizeMany = 192;
  static constexpr size_t kRequester = 12, kLayer = 16, kLayerState = 28;
  static constexpr size_t kEntryIfIndex = 0, kEntryState = 4, kEntryMtu = 8, kEntryMac = 10;

  static IfListEntry entry(const ose::SIGNAL* sig, unsigned i) {
    const size_t at = VIPR_LCM_listResp::entry(i);
    IfListEntry e;
    e.if_index = ose::get32(sig, at + kEntryIfIndex);
    e.state = ose::get32(sig, at + kEntryState);
    e.mtu = ose::get16(sig, at + kEntryMtu);
    for (size_t b = 0; b < 6; ++b) e.mac[b] = ose::get8(sig, at + kEntryMac + b);
    return e;
  }
  static void put_entry(ose::SIGNAL* sig, unsigned i, const IfListEntry& e) {
    const size_t at = VIPR_LCM_listResp::entry(i);
    ose::put32(sig, at + kEntryIfIndex, e.if_index);
    ose::put32(sig, at + kEntryState, e.state);
    ose::put16(sig, at + kEntryMtu, e.mtu);
    for (size_t b = 0; b < 6; ++b) ose::put8(sig, at + kEntryMac + b, e.mac[b]);
  }
};

// 0xf0d, 24 bytes (a requester may send more), daemon or system logger ->
// layer: +20 the ifIndex asked for (the interface's own or its lower
// layer's); its lower half 0 asks for all interfaces. An answer with the
// last flag 0 is continued by the next request.
struct VIPR_LCM_addrRqst {
  static constexpr ose::SIGSELECT kNumber = 0xf0d;
  static constexpr ose::OSBUFSIZE kSize = 24;
  static constexpr size_t kIfIndex = 20;

  static uint32_t if_index(const ose::SIGNAL* sig) { return ose::get32(sig, kIfIndex); }
};

// An interface address record (20 bytes): +0 the address, +4 the mask, +8 u8
// the redirect selector, +12 the agent's handle of its redirect rule (0:
// none), +16 the flags.
struct IpIfAddr {
  static constexpr size_t kBytes = 20, kAddress = 0, kMask = 4, kSelector = 8, kRuleHandle = 12, kFlags = 16;
  static constexpr uint32_t kOwnedElsewhere = 1u << 31;  // the address belongs to another layer
  static constexpr uint32_t kRedirectTraffic = 1u << 30;
  static constexpr uint32_t kStandby = 1u << 29;

  uint32_t address = 0;
  uint32_t mask = 0;
  uint8_t selector = 0;
  uint32_t rule_handle = 0;
  uint32_t flags = 0;

  static IpIfAddr get(const void* p, size_t at) {
    IpIfAddr a;
    a.address = ose::get32(p, at + kAddress);
    a.mask = ose::get32(p, at + kMask);
    a.selector = ose::get8(p, at + kSelector);
    a.rule_handle = ose::get32(p, at + kRuleHandle);
    a.flags = ose::get32(p, at + kFlags);
    return a;
  }
  void put(void* p, size_t at) const {
    ose::put32(p, at + kAddress, address);
    ose::put32(p, at + kMask, mask);
    ose::put32(p, at + kSelector, uint32_t(selector) << 24);  // the 24 bits after it are 0
    ose::put32(p, at + kRuleHandle, rule_handle);
    ose::put32(p, at + kFlags, flags);
  }
};

// An address of the list: the ifIndex of its interface's lower layer, the
// interface's state, and the address record.
struct AddrListEntry {
  uint32_t if_index = 0;
  uint32_t state = 0;
  IpIfAddr addr;
};

// 0xf0e, 56 bytes, or 308 when more than one address may follow, layer ->
// requester: +12 the request's source, +16 the layer's own ifIndex, +20 the
// last flag, +24 u16 the entries N (at most 10), from +28 N entries of 28
// bytes (+0 ifIndex, +4 state, +8 the IpIfAddr record).
struct VIPR_LCM_addrResp : VIPR_LCM_listResp<24, 20, 28, 28> {
  static constexpr ose::SIGSELECT kNumber = 0xf0e;
  static constexpr ose::OSBUFSIZE kSize = 56, kSizeMany = 308;
  static constexpr size_t kRequester = 12, kLayer = 16;
  static constexpr size_t kEntryIfIndex = 0, kEntryState = 4, kEntryAddr = 8;

  static AddrListEntry entry(const ose::SIGNAL* sig, unsigned i) {
    const size_t at = VIPR_LCM_listResp::entry(i);
    return {ose::get32(sig, at + kEntryIfIndex), ose::get32(sig, at + kEntryState),
            IpIfAddr::get(sig, at + kEntryAddr)};
  }
  static void put_entry(ose::SIGNAL* sig, unsigned i, const AddrListEntry& e) {
    const size_t at = VIPR_LCM_listResp::entry(i);
    ose::put32(sig, at + kEntryIfIndex, e.if_index);
    ose::put32(sig, at + kEntryState, e.state);
    e.addr.put(sig, at + kEntryAddr);
  }
};

// A route's configuration (48 bytes): +0 the destination, +4 the mask, +8 a
// word that must be 0, +12 the next hop (0: directly connected), +16 the
// ifIndex (the lower layer's or the IP interface's own; 0: found from the
// next hop), +20 the route type, from +24 six further words the layer keeps
// unchanged.
struct IpRtCfg {
  static constexpr size_t kBytes = 48, kDestination = 0, kMask = 4, kReserved = 8, kNextHop = 12, kIfIndex = 16,
                          kType = 20, kFurther = 24;
  // Route types: 1 internal (a host route of the layer's own address), 2
  // reject, 3 local (a connected subnet), any other remote.
  static constexpr uint32_t kInternal = 1, kReject = 2, kLocal = 3, kRemote = 4;

  uint32_t destination = 0;
  uint32_t mask = 0;
  uint32_t reserved = 0;
  uint32_t next_hop = 0;
  uint32_t if_index = 0;
  uint32_t type = 0;
  uint32_t further[6] = {};

  static IpRtCfg get(const void* p, size_t at) {
    IpRtCfg c;
    c.destination = ose::get32(p, at + kDestination);
    c.mask = ose::get32(p, at + kMask);
    c.reserved = ose::get32(p, at + kReserved);
    c.next_hop = ose::get32(p, at + kNextHop);
    c.if_index = ose::get32(p, at + kIfIndex);
    c.type = ose::get32(p, at + kType);
    for (size_t w = 0; w < 6; ++w) c.further[w] = ose::get32(p, at + kFurther + 4 * w);
    return c;
  }
  void put(void* p, size_t at) const {
    ose::put32(p, at + kDestination, destination);
    ose::put32(p, at + kMask, mask);
    ose::put32(p, at + kReserved, reserved);
    ose::put32(p, at + kNextHop, next_hop);
    ose::put32(p, at + kIfIndex, if_index);
    ose::put32(p, at + kType, type);
    for (size_t w = 0; w < 6; ++w) ose::put32(p, at + kFurther + 4 * w, further[w]);
  }
};

// 0xf0f, 24 + N x 56 bytes, daemon -> layer: +20 u8 the reply-wanted flag,
// +21 u8 the entries N, from +24 N entries: +0 the IpRtCfg, +48 the protocol
// (IpRtProto), +52 in: 1 add, 0 remove; out: the route's state after the
// operation. With the flag set the layer sends the same buffer back as
// VIPR_LCM_setRtsResp (0xf10; +12 the request's source, +16 the layer's
// ifIndex), the entries as the layer corrected them and the ifIndex each
// came with.
struct VIPR_LCM_setRts {
  static constexpr ose::SIGSELECT kNumber = 0xf0f, kReplyNumber = 0xf10;
  static constexpr size_t kReplyWanted = 20, kCount = 21, kEntries = 24;
  static constexpr size_t kEntryBytes = 56, kEntryCfg = 0, kEntryProto = 48, kEntryState = 52;
  static constexpr unsigned kMaxEntries = 255;
  // +52 of a request, and of an answer.
  static constexpr uint32_t kRemove = 0, kAdd = 1;
  static constexpr uint32_t kNoSuchRoute = 0, kInactive = 2, kActive = 4;
  // IpRtProto: the origin of a route (other, local, network management).
  static constexpr uint32_t kProtoOther = 1, kProtoLocal = 2, kProtoStatic = 3;

  static constexpr ose::OSBUFSIZE size(unsigned n) { return ose::OSBUFSIZE(kEntries + n * kEntryBytes); }
  static bool reply_wanted(const ose::SIGNAL* sig) { return ose::get8(sig, kReplyWanted) != 0; }
  static unsigned count(const ose::SIGNAL* sig) { return ose::get8(sig, kCount); }
  static bool fits(const ose::SIGNAL* sig, ose::OSBUFSIZE size) {
    return size >= kEntries && size >= VIPR_LCM_setRts::size(count(sig));
  }
  static size_t entry(unsigned i) { return kEntries + i * kEntryBytes; }
  static IpRtCfg cfg(const ose::SIGNAL* sig, unsigned i) { return IpRtCfg::get(sig, entry(i) + kEntryCfg); }
  static uint32_t proto(const ose::SIGNAL* sig, unsigned i) { return ose::get32(sig, entry(i) + kEntryProto); }
  static uint32_t state(const ose::SIGNAL* sig, unsigned i) { return ose::get32(sig, entry(i) + kEntryState); }
  static void put_entry(ose::SIGNAL* sig, unsigned i, const IpRtCfg& cfg, uint32_t proto, uint32_t state) {
    cfg.put(sig, entry(i) + kEntryCfg);
    ose::put32(sig, entry(i) + kEntryProto, proto);
    ose::put32(sig, entry(i) + kEntryState, state);
  }
};

// 0xf11 and 0xf12, 20 bytes: the layer's attach signals on the daemon's
// process and on its query process (the header, the destination the layer's
// own), which come back to the layer when the process ends.
struct VIPR_LCM_gatedDetach {
  static constexpr ose::SIGSELECT kNumber = 0xf11, kQueryNumber = 0xf12;
  static constexpr ose::OSBUFSIZE kSize = 20;
};

// 0xf16, 20 bytes, layer -> daemon (only the number set): purge, for the
// forwarding setting changes. The daemon answers VIPR_LCM_purgeResp (0xf17,
// at least the header, the layer as destination); the new setting takes
// effect when the layer gets it.
struct VIPR_LCM_purgeRqst {
  static constexpr ose::SIGSELECT kNumber = 0xf16, kReplyNumber = 0xf17;
  static constexpr ose::OSBUFSIZE kSize = 20;
};

// 0xf18, at least the header, daemon -> layer; the answer VIPR_LCM_gblResp
// (0xf19, 24 bytes): +12 the request's source, +16 the layer's ifIndex, +20
// 1 when forwarding is enabled, else 0.
struct VIPR_LCM_gblRqst {
  static constexpr ose::SIGSELECT kNumber = 0xf18, kReplyNumber = 0xf19;
  static constexpr ose::OSBUFSIZE kReplySize = 24;
  static constexpr size_t kRequester = 12, kLayer = 16, kForwarding = 20;
};

// 0x2E04, 16 bytes, layer -> daemon: +4 the destination. The daemon answers
// with the same number and size: +8 the next hop (0 when the destination is
// on a connected subnet), +12 the ifIndex of the lower layer it is reached
// by (0: no route).
struct GatedRouteQuery {
  static constexpr ose::SIGSELECT kNumber = 0x2E04;
  static constexpr ose::OSBUFSIZE kSize = 16;
  static constexpr size_t kDestination = 4, kNextHop = 8, kIfIndex = 12;
};

// 0x2F1F, 8 bytes, layer -> daemon: the wake-up, POSIX signal 31 (OS signal
// 0x2F00 + 31). +4 u8 1 asks the daemon to acknowledge it by sending the
// same buffer back; the layer sends no other wake-up until then.
struct GatedWakeUp {
  static constexpr int kPosixSignal = 31;
  static constexpr ose::SIGSELECT kNumber = 0x2F00 + kPosixSignal;
  static constexpr ose::OSBUFSIZE kSize = 8;
  static constexpr size_t kAcknowledge = 4;
};

}  // namespace appmgr
