// The signals of the Ethernet ports: the port layer's own control signals
// (0xe01-0xeff, sent by the LAG and VLAN layers to a port's uplink) and the
// 48-byte configuration record a port sends the HAL agent. Big-endian,
// read and written through the byte accessors at the offsets below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace strata {

// The range of the Ethernet control signals; the header is LCM_SIGNAL's
// (+8 the port's uplink, +12 the sender's interface).
struct ETH_LCM {
  static constexpr ose::SIGSELECT kFirst = 0xe01, kLast = 0xeff;
  static bool isEth(ose::SIGSELECT number) { return number >= kFirst && number <= kLast; }
};

// 0xe04, 32 + name bytes: a LAG sets its member's configuration. +16 the
// MAC, +22 u8 jumbo, +23 u8 bridge-route, +24 u8 enable, +26 u16 the default
// VLAN id, +28 the default-VLAN name, NUL-terminated.
struct ETH_LCM_setCfg {
  static constexpr ose::SIGSELECT kNumber = 0xe04;
  static constexpr ose::OSBUFSIZE kSize = 32;  // with a name of up to 3 characters
  static constexpr size_t kMac = 16, kJumbo = 22, kBroute = 23, kEnable = 24, kDefVlan = 26, kName = 28;
};

// 0xe05, 20 bytes: +16 u8 the action (1 or 3 add, 0 or 2 remove), +17 u8
// the vSwitch.
struct ETH_LCM_setPBW {
  static constexpr ose::SIGSELECT kNumber = 0xe05;
  static constexpr ose::OSBUFSIZE kSize = 20;
  static constexpr size_t kAction = 16, kVSwitch = 17;
  static constexpr uint8_t kRemove = 0, kAddLag = 1, kRemoveAlways = 2, kAdd = 3;
};

// 0xe06, 0xe07, 16 bytes: the header only.
struct ETH_LCM_enablePort {
  static constexpr ose::SIGSELECT kNumber = 0xe06;
  static constexpr ose::OSBUFSIZE kSize = 16;
};
struct ETH_LCM_disablePort {
  static constexpr ose::SIGSELECT kNumber = 0xe07;
  static constexpr ose::OSBUFSIZE kSize = 16;
};

// 0xe0e, 20 bytes: an untagged VLAN member changes its port's default VLAN.
// +16 the VLAN id.
struct ETH_LCM_changeDefVlan {
  static constexpr ose::SIGSELECT kNumber = 0xe0e;
  static constexpr ose::OSBUFSIZE kSize = 20;
  static constexpr size_t kVlanId = 16;
};

// 0xe0c, 12 bytes: the Ethernet module's attach signal toward a HAL agent,
// returned when it dies. +4 0, +8 the agent's process.
struct EthHalAttachSig {
  static constexpr ose::SIGSELECT kNumber = 0xe0c;
  static constexpr ose::OSBUFSIZE kSize = 12;
  static constexpr size_t kPid = 8;
};

// 0x1197, 32 bytes: the Ethernet module's hunt signal for a processor's
// HAL agent, returned by the agent found. +28 the processor.
struct HalEthHuntSig {
  static constexpr ose::SIGSELECT kNumber = 0x1197;
  static constexpr ose::OSBUFSIZE kSize = 32;
  static constexpr size_t kProcessor = 28;
};

// A port's uplink sends the layers' link state (LCM_linkState) with one
// more word: +44 1 when the port runs half duplex, else 0.
inline constexpr size_t kLinkStateHalfDuplex = 44;

// The port configuration record (48 bytes, the payload of the HAL agent's
// port configuration request).
struct EthConfig {
  static constexpr size_t kSize = 48;
  static constexpr size_t kChangeMask = 0, kAppliedMask = 4, kDuplex = 8, kAdvDuplex = 9, kPortMac = 10,
                          kRouterMac = 16, kPause = 22, kJumbo = 23, kAutoNeg = 24, kSpeed = 25, kAdvSpeed = 26,
                          kAutoNeg2 = 27, kMode = 28, kBrouter = 29, kLookup = 30, kLookupFilter = 31,
                          kIngressFilter = 32, kUntaggedPriority = 33, kDefVlan = 36, kIgnoreTag = 40, kObserver = 41,
                          kMirrorOut = 42, kMirrorIn = 43, kObserverIfIndex = 44;

  // Change-mask bits.
  static constexpr uint32_t kDuplexBit = 0x1, kPortMacBit = 0x2, kRouterMacBit = 0x4, kPauseBit = 0x8, kJumboBit = 0x10,
                            kAutoNegBit = 0x20, kSpeedBit = 0x40, kModeBit = 0x80, kBrouterBit = 0x100,
                            kLookupBit = 0x200, kLookupFilterBit = 0x400, kIngressFilterBit = 0x800,
                            kUntaggedPriorityBit = 0x2000, kDefVlanBit = 0x4000, kIgnoreTagBit = 0x8000,
                            kEncapsulationBit = 0x10000, kObserverBit = 0x20000, kMirrorBit = 0x40000;
  // What a port sends as it starts.
  static constexpr uint32_t kUserFields = 0x51FF;
  // What a port sends for its first and last VLAN uplink, and after its LAG.
  static constexpr uint32_t kVlanFields = kDefVlanBit | kBrouterBit;
  static constexpr uint32_t kLagFields = kPortMacBit | kRouterMacBit | kJumboBit | kBrouterBit | kDefVlanBit;

  static constexpr uint8_t kHalf = 0, kFull = 1, kBothDuplex = 2;
  static constexpr uint8_t kSpeed10 = 0, kSpeed100 = 1, kSpeed1000 = 2, kBothSpeeds = 3;
  static constexpr uint8_t kNormal = 0, kLoopback = 1;
  static constexpr uint32_t kNoVlan = 4095;

  uint8_t bytes[kSize] = {};

  uint8_t u8(size_t off) const { return bytes[off]; }
  void set8(size_t off, uint8_t v) { bytes[off] = v; }
  uint32_t u32(size_t off) const {
    return uint32_t(bytes[off]) << 24 | uint32_t(bytes[off + 1]) << 16 | uint32_t(bytes[off + 2]) << 8 | bytes[off + 3];
  }
  void set32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[off + i] = uint8_t(v >> (24 - 8 * i));
  }
};

}  // namespace strata
