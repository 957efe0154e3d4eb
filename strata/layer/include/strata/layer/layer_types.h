// The numbering that every protocol layer shares: layer types, the 16-bit
// layer and interface identities, the 32-bit interface index that names a
// layer or one of its interfaces everywhere (signals, tables, events), and
// the directions and states of layers and interfaces.
#pragma once

#include <cstdint>

#include "cairn/types/ifname/ifname.h"

namespace strata {

// The type of a layer (4 bits). Types 11 to 15 have no name.
enum LayerType : uint8_t {
  kLayerMgr = 0,  // the layer manager, outside the system: no descriptor
  kCorral = 1,
  kIpsec = 2,  // a name only: an upper type the IP layer allows
  kSock = 3,
  kIp = 4,
  kVlan = 5,
  kLag = 6,
  kEthMgmt = 7,
  kEth = 8,
  kVlanMod = 9,
  kLoopback = 10,
};

// A layer: its type in the top 4 bits, its instance in the low 12. For eth
// and ethMgmt the instance is the slot (bits 8-11) and the port (bits 0-7);
// for loopback the vRouter.
using LayerId = uint16_t;

// An interface of a layer: its direction in the top 4 bits, its id (1 to
// 4095) in the low 12. Id 0 with a direction means no particular interface
// (or one to be allocated); 0 as a whole names the layer itself.
using LayerIfId = uint16_t;

// LayerId in the upper half, LayerIfId in the lower; compared as unsigned
// 32-bit numbers.
using cairn::LayerIfIndex;

enum LayerIfDir : uint8_t {
  kDownlink = 1,  // toward a lower layer
  kUplink = 2,    // toward an upper layer
  kBothDirections = 3,
};

// The state of a layer or an interface.
enum LayerState : uint32_t {
  kUninitialized = 0,
  kDown = 1,
  kTesting = 2,
  kUp = 3,
};
using LayerIfState = LayerState;

// The connection state of an interface.
enum LayerConnState : uint32_t {
  kDisconnected = 0,
  kHunting = 1,     // the peer's process is being looked up
  kConnecting = 2,  // a connect request is outstanding
  kConnected = 3,
  kDisconnecting = 4,  // only while a received disconnect is applied
};

// What a layer type is: the framework treats links specially in one place
// (a link layer is up without any downlink up).
enum LayerClass : uint8_t {
  kSocketClass = 1,   // the socket layer
  kNetworkClass = 2,  // IP, VLAN, VLAN module and virtual-services layers
  kLinkClass = 4,     // ports, the management port, LAGs, loopback
};

// The priority of a debug text: 6 informational, 7 debug, 8 packet trace.
using EvtPri = int32_t;

// The results of the stacking and connect operations (32 bits): the upper
// half is the class (1 in progress, 2 not applicable here, 4 refused, 5 no
// resources), the lower half the reason.
enum StackResult : uint32_t {
  kStackDone = 0,                  // done, or already so
  kStackPending = 0x10000,         // the peer is hunted or the handshake runs
  kStackNotHere = 0x20000,         // not this layer's, not stacked here, or (without waiting) no peer process
  kStackPeerIsDownlink = 0x20004,  // unstack without interface id of a peer that is a downlink
  kStackNoNewIf = 0x20005,         // no interface could be created for the stacking
  kStackNoSuchIf = 0x20006,        // the interface to delete does not exist
  kStackNotPeer = 0x20008,         // unstack of a peer the interface is not connected to
  kStackBadSave = 0x40000,         // a lower index that cannot be saved
  kStackBadHigherName = 0x40001,
  kStackBadLowerName = 0x40002,  // or (unstack) the higher interface has no peer
  kStackNotDownlink = 0x40003,   // or the requester's layer type is unknown
  kStackNoDescr = 0x40004,       // no descriptor for the lower layer's type
  kStackNoLocalIf = 0x40005,     // no usable interface of this layer
  kStackFixedIf = 0x40006,       // interfaces of that direction cannot be deleted here
  kStackNotAllowed = 0x40007,    // the two types may not be stacked this way
  kStackBusy = 0x40009,          // already connecting or connected to another peer
  kStackConnected = 0x4000a,     // the peer refused: already connected
  kStackInLag = 0x4000b,         // ... by a LAG layer
  kStackInVlan = 0x4000c,        // ... by a VLAN layer
  kStackInIp = 0x4000d,          // ... by an IP layer
  kStackMirror = 0x4000e,        // the port observes a port mirror
  kStackNoBuffer = 0x50000,
};
constexpr uint32_t stackClass(uint32_t result) { return result >> 16; }
constexpr uint32_t stackReason(uint32_t result) { return result & 0xFFFF; }

// LifConnFlags: what an interface keeps of its current connection.
inline constexpr uint32_t kLifInitiator = 1u << 31;  // this interface started the connection
inline constexpr uint32_t kLifEtherPeer = 1u << 30;  // the peer's type is an Ethernet type
inline constexpr uint32_t kLifSave = 1u << 29;       // save the stack rows once connected
inline constexpr uint32_t kLifCreated = 1u << 28;    // made for this connect, deleted again when it fails
inline constexpr uint32_t kLifWait = 1u << 27;       // (asked, never kept) wait for a peer not yet there

// What the name parsers answer for a text that names no interface.
constexpr uint32_t kNoIfIndex = 0xFFFFFFFF;

constexpr LayerId makeLayerId(LayerType type, uint16_t instance) {
  return LayerId(uint32_t(type) << 12 | (instance & 0xFFF));
}
constexpr LayerIfId makeLayerIfId(LayerIfDir dir, uint16_t id) { return LayerIfId(uint32_t(dir) << 12 | (id & 0xFFF)); }
constexpr LayerIfIndex makeIfIndex(LayerId layer, LayerIfId lif = 0) { return {uint32_t(layer) << 16 | lif}; }

constexpr LayerType typeOf(LayerId id) { return LayerType(id >> 12); }
constexpr uint16_t instanceOf(LayerId id) { return id & 0xFFF; }
constexpr LayerIfDir dirOf(LayerIfId id) { return LayerIfDir(id >> 12); }
constexpr uint16_t idOf(LayerIfId id) { return id & 0xFFF; }

}  // namespace strata
