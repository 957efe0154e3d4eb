// The port-mirroring kinds.

#include "hal/agent/utils/np4gsx/aso_pm_objects.h"

#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/npdd.h"
#include "ose/bytes.h"

#define PM_TRACE(level, ...) HALTRACE(HAL_COMP_SM_ETH, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

// The request header of the object's own NP.
npdd::np_req_header_s own_header(const ASO_PM_One_Np_Object& o) {
  return npdd::np_req_header(o.table->userHandle, o.correlator, npdd::NP_DEST_ONE_NP, o.np());
}

bool succeeded(uint32_t rc, const char* failedText) {
  if (rc == npdd::NP_RC_SUCCESS) return true;
  PM_TRACE(HAL_LVL_ERR, failedText, rc, asoRcToText(rc));
  return false;
}

}  // namespace

bool ASO_PM_Observing_Port_Object::asoAdd(np_mask_t npMask) {
  if (!(npMask & ownNp())) return false;
  return succeeded(npdd::np_pm_enable_observing_port(own_header(*this), uint8_t(observingPort)),
                   "np_pm_enable_observing_port failed - 0x%08X (%s)\n");
}

bool ASO_PM_Observing_Port_Object::asoRemove(np_mask_t npMask) {
  if (!(npMask & ownNp())) return false;
  return succeeded(npdd::np_pm_disable_observing_port(own_header(*this), uint8_t(observingPort)),
                   "np_pm_disable_observing_port failed - 0x%08X (%s)\n");
}

bool ASO_PM_Mirrored_Port_Object::asoAdd(np_mask_t npMask) {
  if (!(npMask & ownNp())) return false;
  // Inbound, then outbound: the direction's flag, the mirrored port, the
  // observing blade and port.
  uint8_t descriptor[kDescriptorBytes] = {};
  ose::put8(descriptor, 2, inbound == 1 ? 1 : 0);
  ose::put8(descriptor, 3, mirroredPort);
  ose::put8(descriptor, 5, 15);
  ose::put16(descriptor, 8, observingBlade);
  ose::put8(descriptor, 10, observingPort);
  ose::put8(descriptor, 11, outbound == 1 ? 1 : 0);
  ose::put8(descriptor, 12, mirroredPort);
  ose::put8(descriptor, 14, 15);
  ose::put16(descriptor, 16, observingBlade);
  ose::put8(descriptor, 18, observingPort);
  return succeeded(npdd::np_pm_start_port_mirroring(own_header(*this), descriptor),
                   "np_pm_start_port_mirroring failed - 0x%08X (%s)\n");
}

bool ASO_PM_Mirrored_Port_Object::asoRemove(np_mask_t npMask) {
  if (!(npMask & ownNp())) return false;
  return succeeded(npdd::np_pm_stop_port_mirroring(own_header(*this)),
                   "np_pm_stop_port_mirroring failed - 0x%08X (%s)\n");
}

}  // namespace hal
