// The shared patch slots: where the driver's primary start-up leaves its
// global blocks for its secondary start-up.

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "np_ss_internal.h"

namespace hal {
namespace {

bool valid(int32_t slot) { return slot >= 0 && uint32_t(slot) < np_ss_gd_s::kPatchSlots; }

}  // namespace

void np_ss_install_shared_patch_put(int32_t slot, void* pointer, uint32_t size) {
  np_ss_gd_s* gd = np_ss_gd();
  if (gd && valid(slot)) gd->patches[slot] = {size, pointer};
}

int32_t np_ss_install_shared_patch_get(int32_t slot, void** pointer, uint32_t size) {
  np_ss_gd_s* gd = np_ss_gd();
  if (!gd || !valid(slot)) return -1;
  const np_ss_gd_s::patch_s& patch = gd->patches[slot];
  *pointer = patch.pointer;
  if (patch.size != size) NP_SS_EVENT(gd, NP_SS_EVT_PATCH_SIZE, slot, size, patch.size);
  return 0;
}

}  // namespace hal
