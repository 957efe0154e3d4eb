// Semaphores: the driver runs in one process, so none is needed; every
// handle is the one value.

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "np_ss_internal.h"

namespace hal {
namespace {

uint32_t check(uint32_t handle) {
  if (handle != NP_SS_SEMAPHORE) NP_SS_EVENT(np_ss_gd(), NP_SS_EVT_INVALID_SEM, handle);
  return 0;
}

}  // namespace

uint32_t np_ss_create_sem(uint32_t* handle) {
  *handle = NP_SS_SEMAPHORE;
  return 0;
}
uint32_t np_ss_delete_sem(uint32_t handle) { return check(handle); }
uint32_t np_ss_get_sem(uint32_t handle) { return check(handle); }
uint32_t np_ss_rel_sem(uint32_t handle) { return check(handle); }

}  // namespace hal
