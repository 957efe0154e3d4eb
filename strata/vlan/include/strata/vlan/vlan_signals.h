// The signals of the VLAN module process beside the layer-control signals:
// the removal of a VLAN, which the module sends to itself, and the numbers
// of the spanning-tree timers, which the time-out server returns to it.
// Big-endian, read and written through the byte accessors.
#pragma once

#include <cstddef>

#include "ose/ose.h"

namespace strata {

// 0x1006, 12 bytes: +4 the module layer's ifIndex, +8 u16 the VLAN id.
struct VlanRemoveSig {
  static constexpr ose::SIGSELECT kNumber = 0x1006;
  static constexpr ose::OSBUFSIZE kSize = 12;
  static constexpr size_t kIfIndex = 4, kVlanId = 8;
};

// 0x1004, a VLAN's bridge timer: +4 the VLAN layer's ifIndex, +8 u8 the
// timer type.
struct StpBridgeTmoSig {
  static constexpr ose::SIGSELECT kNumber = 0x1004;
  static constexpr size_t kIfIndex = 4, kType = 8;
};

// 0x1005, a member's port timer: +4 the member's own ifIndex, +8 u8 the
// timer type.
struct StpPortTmoSig {
  static constexpr ose::SIGSELECT kNumber = 0x1005;
  static constexpr size_t kIfIndex = 4, kType = 8;
};

// The application manager's stop request and its 12-byte answer.
inline constexpr ose::SIGSELECT kAppMgrShutdown = 0x010e;
inline constexpr ose::SIGSELECT kAppMgrShutdownAck = 0x010f;
inline constexpr ose::OSBUFSIZE kAppMgrShutdownAckSize = 12;

}  // namespace strata
