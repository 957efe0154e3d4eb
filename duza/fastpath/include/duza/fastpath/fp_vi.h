// The fast path's virtual interface: opened at start-up with its event
// callbacks and the memory the command processor writes into, and the
// guaranteed-memory status reported to the slot's control point.
#pragma once

#include <cstdint>

namespace duza {

struct fp_GlobalData;

inline constexpr uint32_t kFpHismRegionBytes = 512;

// Opens the VI for chip 0 and the subscriber and installs the default event
// handlers; no VI: slice error "Could not open VI" and the process ends.
void fp_InitializeVi(fp_GlobalData* gd);

// Registers with the VI the memory its responses are written to: 512 bytes
// of the HTTP engine's response area, 32 bytes each of the service-group and
// virtual-service request contexts.
void fp_registerViRegions(fp_GlobalData* gd);

// Records the subscriber's and the slice's memory status (1: below the
// guaranteed minimum), tells the control point of a change of the
// subscriber's, and makes the block managers serve only guaranteed memory
// while either is 1.
void fp_updateMemStatus(fp_GlobalData* gd, uint32_t subscriberStatus, uint32_t sliceStatus);

}  // namespace duza
