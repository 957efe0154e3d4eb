// The signals between protocol layers: the layer-control messages (0xd01 to
// 0xd0e, the common header LCM_SIGNAL) and the packet signal PduSig (0xd00).
//
// Every field is big-endian and read and written here, through the byte
// accessors, at the offsets below (from the start of the buffer, whose
// first word is the number). A builder returns a new signal of the
// variant's size, every byte but those it sets zero, or none when no buffer
// can be had (the caller then sends nothing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "appmgr/signals/layermgr_signals.h"
#include "strata/layer/layer_types.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace strata {

// The common header of every layer-control signal.
struct LCM_SIGNAL {
  static constexpr ose::SIGSELECT kFirst = 0xd01, kLast = 0xdff;
  // +8 the receiving layer (upper half) and interface (lower half, 0 for
  // the layer itself); +12 the sender's index or a variant's own word.
  static constexpr size_t kDest = 8, kSource = 12;
  static constexpr ose::OSBUFSIZE kSize = 16;

  static bool isControl(ose::SIGSELECT number) { return number >= kFirst && number <= kLast; }
  static LayerIfIndex dest(ose::SIGNAL* sig) { return {ose::get32(sig, kDest)}; }
  static LayerIfIndex source(ose::SIGNAL* sig) { return {ose::get32(sig, kSource)}; }
  // The bytes a signal of `number` carries at least: its variant's size, or
  // 12 (what a layer reads of any control signal: the destination) for the
  // numbers without a variant.
  static ose::OSBUFSIZE minimumSize(ose::SIGSELECT number);
};

// 0xd01, 16 bytes: the hunt signal of an OS hunt, returned by the found
// process. +8 the hunter's index (the layer's for a service, the
// interface's for a peer); +12 what is hunted.
struct LCM_hunt {
  static constexpr ose::SIGSELECT kNumber = 0xd01;
  static constexpr ose::OSBUFSIZE kSize = 16;
  static constexpr size_t kHunter = 8, kWho = 12;
  static constexpr uint32_t kLayerMgr = 0, kEvtMgr = 2, kTandem = 3;
  static constexpr uint32_t kHal = 0x00FF0000;  // the HAL agent: 255 in the upper half
  // A peer layer: its LayerId in the upper half.
  static constexpr uint32_t peer(LayerId id) { return uint32_t(id) << 16; }

  static ose::SIGNAL* make(LayerIfIndex hunter, uint32_t who);
};

// 0xd02 (the attach signal of an OS attach; kHalNumber for the HAL agent),
// 20 bytes: +8 the layer's own index, +12 whose end it reports (the who
// words of LCM_hunt), +16 the attached process.
struct LCM_detach {
  static constexpr ose::SIGSELECT kNumber = 0xd02, kHalNumber = 0xd0d;
  static constexpr ose::OSBUFSIZE kSize = 20;
  static constexpr size_t kLayer = 8, kWho = 12, kPid = 16;

  static ose::SIGNAL* make(ose::SIGSELECT number, LayerIfIndex layer, uint32_t who, ose::PROCESS pid);
};

// 0xd03, 20 bytes: the completion of a table replay, sent by the management
// agent. +8 the layer's or interface's index, +16 the table's registration
// handle.
struct LCM_cairnInited {
  static constexpr ose::SIGSELECT kNumber = 0xd03;
  static constexpr ose::OSBUFSIZE kSize = 20;
  static constexpr size_t kIfIndex = 8, kHandle = 16;

  static ose::SIGNAL* make(LayerIfIndex index, uint32_t handle);
};

// 0xd04, 24 bytes: +8 the interface asked for (its id may be 0), +12 the
// requesting interface, +16 the requester's process, +20 u8 its vSwitch.
struct LCM_connRqst {
  static constexpr ose::SIGSELECT kNumber = 0xd04;
  static constexpr ose::OSBUFSIZE kSize = 24;
  static constexpr size_t kAsked = 8, kRequester = 12, kPid = 16, kVSwitch = 20;

  static ose::SIGNAL* make(LayerIfIndex asked, LayerIfIndex requester, ose::PROCESS pid, uint8_t vSwitch);
};

// 0xd05: the request's buffer, renumbered, its first 20 bytes meaningful:
// +8 the requester (the request's +12), +12 the responder as accepted, +16
// the result (0 accepted, else a refusal code).
struct LCM_connResp {
  static constexpr ose::SIGSELECT kNumber = 0xd05;
  static constexpr ose::OSBUFSIZE kSize = 20;
  static constexpr size_t kRequester = 8, kResponder = 12, kResult = 16;

  // Turns `request` (an LCM_connRqst) into the answer in place.
  static void answer(ose::SIGNAL* request, LayerIfIndex responder, uint32_t result);
};

// 0xd06, 16 bytes: the time-out of a connect. +8 the interface, +12 its
// peer.
struct LCM_connTmo {
  static constexpr ose::SIGSELECT kNumber = 0xd06;
  static constexpr ose::OSBUFSIZE kSize = 16;
  static constexpr size_t kIfIndex = 8, kPeer = 12;

  static ose::SIGNAL* make(LayerIfIndex lif, LayerIfIndex peer);
};

// 0xd07, 20 bytes: +8 the receiving interface, +12 the sending one, +16 u8
// the remove flag (non-zero: delete the receiving interface too).
struct LCM_disconnect {
  static constexpr ose::SIGSELECT kNumber = 0xd07;
  static constexpr ose::OSBUFSIZE kSize = 20;
  static constexpr size_t kPeer = 8, kSender = 12, kRemove = 16;

  static ose::SIGNAL* make(LayerIfIndex peer, LayerIfIndex sender, bool remove);
};

// 0xd09, at least 12 bytes: +8 the layer; its lower half selects the
// interface whose record the answer carries (0: none).
struct LCM_getStatus {
  static constexpr ose::SIGSELECT kNumber = 0xd09;
  static constexpr ose::OSBUFSIZE kSize = 12;
  static constexpr size_t kLayer = 8;
};

// The status of one interface, as the layer status carries it.
struct LayerIfStatus {
  LayerIfId id = 0;
  uint8_t admin = 0;
  LayerIfState state = kUninitialized;
  uint32_t mtu = 0;
  uint32_t speed = 0;  // Mbps
  ose::OSTICK lastChange = 0;
  ose::PROCESS peerPid = 0;
  LayerIfIndex peer;
  LayerIfState peerLinkState = kDown;
};

// 0xd0a, 72 bytes: the layer status, to the layer manager or to the sender
// of LCM_getStatus (the layout: appmgr/signals/layermgr_signals.h).
struct LCM_layerStatus {
  static constexpr ose::SIGSELECT kNumber = appmgr::LAYER_STATUS;
  static constexpr ose::OSBUFSIZE kSize = appmgr::kLayerStatusBytes;

  // The status; the interface record only with `lif`.
  static ose::SIGNAL* make(LayerIfIndex layer, uint8_t admin, LayerState state, ose::OSTICK lastChange, uint8_t vSwitch,
                           uint8_t vRouter, const LayerIfStatus* lif);
};

// A 6-byte MAC address.
struct LcmMac {
  uint8_t octets[6] = {};
  bool isZero() const {
    for (uint8_t octet : octets)
      if (octet) return false;
    return true;
  }
};

// 0xd0b, 48 bytes: +8 the receiving interface, +12 the sending one, +16 the
// sender's state, +20 the first MAC address, +28 the speed in Mbps, +32 the
// second and +38 the third MAC address.
struct LCM_linkState {
  static constexpr ose::SIGSELECT kNumber = 0xd0b;
  static constexpr ose::OSBUFSIZE kSize = 48;
  static constexpr size_t kPeer = 8, kSender = 12, kState = 16, kMac1 = 20, kSpeed = 28, kMac2 = 32, kMac3 = 38;

  static ose::SIGNAL* make(LayerIfIndex peer, LayerIfIndex sender, LayerIfState state, const LcmMac& mac1,
                           const LcmMac& mac2, const LcmMac& mac3, uint32_t speed);
  static LcmMac mac(ose::SIGNAL* sig, size_t off);
};

// 0xd0c, 20 bytes: an interface whose connect failed asks its own process
// to delete it. +8 and +12 its index, +16 u8 the table replays still
// outstanding for it (0 to 2).
struct LCM_delIf {
  static constexpr ose::SIGSELECT kNumber = 0xd0c;
  static constexpr ose::OSBUFSIZE kSize = 20;
  static constexpr size_t kIfIndex = 8, kSame = 12, kReplays = 16;

  static ose::SIGNAL* make(LayerIfIndex lif, uint8_t replays);
};

// 0xd0e, 12 bytes: the sender's vSwitch goes down. +8 the receiving
// interface.
struct LCM_preShutdown {
  static constexpr ose::SIGSELECT kNumber = 0xd0e;
  static constexpr ose::OSBUFSIZE kSize = 12;
  static constexpr size_t kPeer = 8;

  static ose::SIGNAL* make(LayerIfIndex peer);
};

// The provisioning service's notice before a vSwitch goes down: a layer
// reads only the number, and sends the same buffer back renumbered.
inline constexpr ose::SIGSELECT rosterPreShutdownNotificationSig = 0x4405;
inline constexpr ose::SIGSELECT rosterPreShutdownNotificationAck = 0x4406;

// The packet signal (0xd00): 56 + header room + payload bytes (computed in
// 16 bits) plus 4 spare. +8 the receiving interface; +12 the IP layer's
// next hop; +16 the source interface (LayerId 255: the HAL agent); +20 the
// HAL agent's reason code; +24 and +25 u8 the allocating layer's vRouter;
// +26 u8 the link-layer header's length, +27 u8 its offset in the data;
// +28 the kind and receive flags; +32 the port the frame came in on; +36 u8
// the header room; +40 the IP layer's packet flags; +44 the IP layer's
// receiving interface; +48 the end offset (header room + payload); +52 the
// data; the guard word 0xEEEEEEEE at +52 + end offset.
struct PduSig {
  static constexpr ose::SIGSELECT kNumber = 0xd00;
  static constexpr size_t kDest = 8, kNextHop = 12, kSource = 16, kReason = 20, kVRouter = 24, kVRouter2 = 25;
  static constexpr size_t kLinkLength = 26, kLinkOffset = 27, kFlags = 28, kPort = 32, kRoom = 36, kIpFlags = 40;
  static constexpr size_t kIpIfIndex = 44, kEnd = 48, kData = 52;
  static constexpr uint32_t kGuard = 0xEEEEEEEE;
  static constexpr uint16_t kHalLayerId = 255;
  static constexpr uint32_t kArpFrame = 0x80000000, kIpFrame = 0x40000000, kMulticast = 0x20000000,
                            kBroadcast = 0x10000000;
  // The bytes of a packet besides its header room and payload: the header,
  // the guard word and 4 spare bytes.
  static constexpr uint32_t kOverhead = kData + 4 + 4;

  static LayerIfIndex dest(ose::SIGNAL* pdu) { return {ose::get32(pdu, kDest)}; }
  static LayerIfIndex source(ose::SIGNAL* pdu) { return {ose::get32(pdu, kSource)}; }
  static uint32_t end(ose::SIGNAL* pdu) { return ose::get32(pdu, kEnd); }
  static uint32_t room(ose::SIGNAL* pdu) { return ose::get8(pdu, kRoom); }
  // Whether the packet's data lies inside it: the header whole, the header
  // room not beyond the end offset, the data and the guard word within the
  // signal. Nothing else of a packet is read before this holds.
  static bool wellFormed(ose::SIGNAL* pdu);
};

}  // namespace strata
