// Interface indexes and their number-form names, without the database core:
// what the protocol layers themselves use of the interface-index type.
//
//   bits 31-28  layer type (the layer-name table below)
//   bits 27-16  instance, 0-4095; for "ethMgmt" and "eth" a slot (27-24)
//               and a port (23-16)
//   bits 15-12  direction: 0 the layer itself, 1 a downlink interface,
//               2 an uplink interface
//   bits 11-0   interface id, with direction 1
//
// The upper half is the layer's identity, the lower half the interface's
// within the layer (0: the layer itself).
#pragma once

#include <cstdint>
#include <memory>

namespace cairn {

struct LayerIfIndex {
  enum layer : uint32_t {
    layerMgr = 0,
    corral = 1,
    ipsec = 2,
    sock = 3,
    ip = 4,
    vlan = 5,
    lag = 6,
    ethMgmt = 7,
    eth = 8,
    vlanMod = 9,
    loopback = 10,
  };

  uint32_t word = 0;

  uint32_t layerType() const { return word >> 28; }
  uint32_t instance() const { return (word >> 16) & 0xFFF; }
  uint32_t slot() const { return (word >> 24) & 0xF; }
  uint32_t port() const { return (word >> 16) & 0xFF; }
  uint32_t direction() const { return (word >> 12) & 0xF; }
  uint32_t interfaceId() const { return word & 0xFFF; }
  uint16_t layerId() const { return uint16_t(word >> 16); }
  uint16_t ifId() const { return uint16_t(word); }

  friend bool operator<(const LayerIfIndex& a, const LayerIfIndex& b) { return a.word < b.word; }
  friend bool operator==(const LayerIfIndex& a, const LayerIfIndex& b) { return a.word == b.word; }
};

// The name of a layer type, or null (types 11 to 15).
const char* layerName(uint32_t type);
// The number form of a value's name ("ip.3", "eth.1.2", "loopback"); null
// when its layer type has no name or memory runs out.
std::unique_ptr<char[]> allocIfName(LayerIfIndex v);
// The value of a number-form name; 0xFFFFFFFF when the text is none.
LayerIfIndex parseIfName(const char* text);

}  // namespace cairn
