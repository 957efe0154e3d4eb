// The layer manager "layerMgr" of a card: the layer status every protocol
// layer sends it on each change of its state (and sends any process that
// asks the layer with LCM_getStatus). Numbers and offsets are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

inline constexpr const char* kLayerManagerName = "layerMgr";

// The layer status (72 bytes): +4 and +8 0; +12 the layer's interface
// index; +16 u8 admin mode (1 enabled); +20 its state (0 uninitialized, 1
// down, 2 testing, 3 up); +24 the tick of its last state change; +28 u8
// vSwitch, +29 u8 vRouter; +32 u16 the interface records that follow (0 or
// 1); +36 the record.
inline constexpr ose::SIGSELECT LAYER_STATUS = 0xD0A;
inline constexpr ose::OSBUFSIZE kLayerStatusBytes = 72;

namespace layer_status {

inline constexpr size_t kIfIndex = 12, kAdmin = 16, kState = 20, kLastChange = 24, kVSwitch = 28, kVRouter = 29;
inline constexpr size_t kRecords = 32, kRecord = 36;

// The interface record (36 bytes, offsets from its start): +0 u16 the
// interface's id, +2 u8 admin mode, +4 state, +8 MTU, +12 speed in Mbps,
// +16 the tick of its last state change, +20 reserved, +24 the peer's
// process (0: none), +28 the peer's interface index (0: none), +32 the
// peer's link state (1 when none).
inline constexpr size_t kIfId = 0, kIfAdmin = 2, kIfState = 4, kIfMtu = 8, kIfSpeed = 12, kIfLastChange = 16;
inline constexpr size_t kIfPeerPid = 24, kIfPeer = 28, kIfPeerLinkState = 32;
inline constexpr size_t kRecordBytes = 36;

}  // namespace layer_status

}  // namespace appmgr
