// VI regions from "ose_mms". The provider frees a region at the VI's final
// close, so the region has no owner for "mms_cleanup" to return behind it.
#include "duza/system/vipasupp.h"

#include <cstdio>

#include "utils/mms.h"

namespace duza {

void* vipasupp_GetAndMapVISharedRegion(ose::PROCESS, uint32_t vinum, uint32_t bytes) {
  const uint32_t page = utils::mmsPageSize();
  char name[16];
  std::snprintf(name, sizeof name, "VIIntf_%03d", int(vinum));
  return utils::allocateMmsMemory((bytes + page - 1) / page * page, nullptr, name, 0, 0);
}

void vipasupp_FreeVISharedRegion(uint32_t, void* region) {
  if (region != nullptr) utils::freeMmsMemory(region, 0);
}

}  // namespace duza
