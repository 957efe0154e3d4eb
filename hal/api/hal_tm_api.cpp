// The traffic-manager (policer) requests.

#include "hal/api/hal_tm_api.h"

#include <cstring>

#include "ose/bytes.h"
#include "request.h"

namespace hal {

uint32_t halapi_tm_policer_add(uint8_t subscriber, uint32_t portIfIndex, const hal_tm_policer_parms_s* parms,
                               ose::PROCESS pid) {
  if (!parms) return 1;
  ose::SIGNAL* sig = request::make(HalTmPolicerAddReq::kNumber, HalTmPolicerAddReq::kSize, portIfIndex, pid);
  if (!sig) return 1;
  ose::put8(sig, HalTmPolicerAddReq::kSubscriber, subscriber);
  ose::put32(sig, HalTmPolicerAddReq::kPortIfIndex, portIfIndex);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + HalTmPolicerAddReq::kParms, parms->bytes, sizeof parms->bytes);
  return request::send(&sig, pid);
}

uint32_t halapi_tm_policer_rm(uint8_t subscriber, uint32_t portIfIndex, ose::PROCESS pid) {
  ose::SIGNAL* sig = request::make(HalTmPolicerRmReq::kNumber, HalTmPolicerRmReq::kSize, portIfIndex, pid);
  if (!sig) return 1;
  ose::put8(sig, HalTmPolicerRmReq::kSubscriber, subscriber);
  ose::put32(sig, HalTmPolicerRmReq::kPortIfIndex, portIfIndex);
  return request::send(&sig, pid);
}

uint32_t halapi_tm_policer_stats(uint8_t subscriber, uint32_t portIfIndex, uint8_t queryFlag, ose::PROCESS pid,
                                 uint32_t tag) {
  ose::SIGNAL* sig = request::make(HalTmPolicerStatsReq::kNumber, HalTmPolicerStatsReq::kSize, tag, pid);
  if (!sig) return 1;
  ose::put8(sig, HalTmPolicerStatsReq::kSelector, HalTmPolicerStatsReq::kBySubscriberAndPort);
  ose::put8(sig, HalTmPolicerStatsReq::kSubscriber, subscriber);
  ose::put32(sig, HalTmPolicerStatsReq::kPortIfIndex, portIfIndex);
  ose::put8(sig, HalTmPolicerStatsReq::kQueryFlag, queryFlag);
  return request::send(&sig, pid);
}

}  // namespace hal
