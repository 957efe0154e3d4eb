// The subscriber's memory provisioning sent by the slot's control point
// (0x874): the shares that size the block managers, the run slice and the
// GOR buffer size.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace duza {

struct fp_GlobalData;
class BlockMgr;

inline constexpr ose::SIGSELECT kFpProvisioningUpdate = 0x874;
inline constexpr uint32_t kFpProvisioningBytes = 36;

// The update's words after the signal number, in their order.
struct fp_ProvisioningUpdate {
  uint32_t sliceMemStatus = 0;
  uint32_t gmin = 0;             // percent
  uint32_t amax = 0;             // percent
  uint32_t baseRunInterval = 0;  // microseconds
  uint32_t baseTotalClnt = 0;
  uint32_t baseTotalSvr = 0;
  uint32_t baseTotalSsl = 0;
  uint32_t dleMaxHdrLen = 0;
};

// What the fast path takes from an update on a platform of `platformType`.
struct fp_ProvisioningFigures {
  uint32_t gmin = 0;
  uint32_t amax = 0;
  uint32_t runQuantum = 0;  // microseconds
  uint32_t minBlocks = 0;
  uint32_t maxBlocks = 0;
  uint32_t runSlice = 1;  // microseconds between yields
};

// Shares outside 0 to 100 are taken as 0 or 100 and amax as at least gmin;
// platform types 3 and 4 run on one percent whatever the update says.
fp_ProvisioningFigures fp_provisioningFigures(const fp_ProvisioningUpdate& update, uint32_t platformType);

// The GOR buffer size after an update: its dleMaxHdrLen, except that with
// "useDle" 1 the size only grows.
uint32_t fp_gorBufferBytes(uint32_t current, uint32_t dleMaxHdrLen, uint32_t useDle);

// The handler of 0x874, only from the control point found at start-up:
// the first sets up the block managers; each raises "Provisioning update
// received", sizes the managers by the shares, stores the run slice and the
// GOR size and hands the memory statuses on; returns 0 (freed).
int fp_UpdateProvisioning(ose::SIGNAL* sig, uint32_t user);

// The capacity-managed block managers set up so far (none before the first
// update), into `out`; how many.
inline constexpr uint32_t kFpCapacityManagers = 6;
uint32_t fp_capacityManagers(fp_GlobalData* gd, BlockMgr* out[kFpCapacityManagers]);

// 1 when a capacity-managed manager holds fewer blocks than its minimum.
uint32_t fp_subscriberMemStatus(fp_GlobalData* gd);

}  // namespace duza
