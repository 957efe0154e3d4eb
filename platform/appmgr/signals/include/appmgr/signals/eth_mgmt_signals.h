// The management port's device process "ethMgmtLink" of a management card
// and the management-port layer "ethMgmt" above it: the signals between the
// two. Numbers and offsets are big-endian; every signal starts with the
// layer-control header (+4 0, +8 the destination).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

inline constexpr const char* kEthMgmtLinkName = "ethMgmtLink";

// 0xe03, 16 bytes, to the device: +8 the port's 6-byte MAC address.
struct EthMgmtSetMac {
  static constexpr ose::SIGSELECT kNumber = 0xe03;
  static constexpr ose::OSBUFSIZE kSize = 16;
  static constexpr size_t kMac = 8;
};

// 0xe08, 16 bytes, to the device: the speed settings, one byte each.
struct EthMgmtSetSpeed {
  static constexpr ose::SIGSELECT kNumber = 0xe08;
  static constexpr ose::OSBUFSIZE kSize = 16;
  static constexpr size_t kAutoNeg = 8, kSpeed = 9, kDuplex = 10, kAdvDuplex = 11, kAdvSpeed = 12;
};

// 0xe0a, 120 bytes, to the device and back. The request is zeroed but for
// +8 and +12 (the layer's 16-bit identity) and +32 the request id. The
// device answers with the same id and the port's status and counters; with
// +32 = 0 it tells a link change, +31 the link (1 up).
struct EthMgmtStatus {
  static constexpr ose::SIGSELECT kNumber = 0xe0a;
  static constexpr ose::OSBUFSIZE kSize = 120;
  static constexpr size_t kLayer = 8, kLayer2 = 12, kANegDone = 16, kDuplex = 20, kSpeed = 24, kLink = 28,
                          kLinkNotice = 31, kRequestId = 32, kRxFrames = 60, kTxFrames = 64, kDeferred = 68,
                          kSingleColl = 72, kMultiColl = 76, kExcessColl = 80, kLostCarrier = 84, kFcsErrors = 88,
                          kAlignErrors = 92, kLateColl = 100;
};

// 0xe0b, 12 bytes, both ways: +8 the frames credited to the receiver.
struct EthMgmtToken {
  static constexpr ose::SIGSELECT kNumber = 0xe0b;
  static constexpr ose::OSBUFSIZE kSize = 12;
  static constexpr size_t kCredit = 8;
  static constexpr uint32_t kBatch = 20;  // what the layer returns at a time
};

// Frames travel as the packet signal 0xd00 of the protocol layers; a frame
// from the device carries this in the upper 16 bits of its source index.
inline constexpr uint16_t kEthMgmtDeviceSource = 170;

// What the device reads and writes of that packet signal: +16 the source
// index, +26 u8 the link header's length, +27 u8 its offset in the data,
// +36 u8 the header room (where the network header begins), +48 the end
// offset (the frame's length when the offset is 0), the frame at +52, the
// guard word after it, 4 spare bytes.
struct EthMgmtFrame {
  static constexpr ose::SIGSELECT kNumber = 0xd00;
  static constexpr size_t kSource = 16, kLinkLength = 26, kLinkOffset = 27, kRoom = 36, kEnd = 48, kData = 52;
  static constexpr uint32_t kGuard = 0xEEEEEEEE;
  static constexpr uint32_t kOverhead = kData + 4 + 4;
  // The longest frame the port carries: 1518 bytes and a VLAN tag.
  static constexpr uint32_t kLongest = 1518 + 4;
};

}  // namespace appmgr
