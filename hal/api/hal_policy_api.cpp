// The policy requests.

#include "hal/api/hal_policy_api.h"

#include <cstring>

#include "hal/api/halapi.h"
#include "ose/bytes.h"
#include "request.h"

namespace hal {

uint32_t halapi_policy_add_rule(uint8_t subscriber, uint32_t realm, const hal_policy_rule_s* rule, ose::PROCESS pid,
                                uint32_t tag, uint8_t counter, uint32_t value) {
  using R = HalPolicyAddRuleReq;
  if (!rule) return 1;
  ose::SIGNAL* sig = request::make(R::kNumber, R::kSize, tag, pid);
  if (!sig) return 1;
  ose::put8(sig, R::kSubscriber, subscriber);
  ose::put32(sig, R::kRealm, realm);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + R::kRule, rule->bytes, sizeof rule->bytes);
  ose::put8(sig, R::kAttach, 1);
  ose::put8(sig, R::kCounter, counter);
  ose::put32(sig, R::kValue, value);
  return request::send(&sig, pid);
}

uint32_t halapi_policy_rm_rule(uint8_t subscriber, uint32_t handle, ose::PROCESS pid, uint32_t tag, uint8_t flag) {
  using R = HalPolicyRmRuleReq;
  ose::SIGNAL* sig = request::make(R::kNumber, R::kSize, tag, pid);
  if (!sig) return 1;
  ose::put8(sig, R::kSubscriber, subscriber);
  ose::put32(sig, R::kHandle, handle);
  ose::put8(sig, R::kFlag, flag);
  return request::send(&sig, pid);
}

uint32_t halapi_policy_manage_download(uint8_t, uint32_t realm, uint8_t suspend, ose::PROCESS pid, uint32_t tag) {
  using R = HalPolicyManageDownloadReq;
  ose::SIGNAL* sig = request::make(R::kNumber, R::kSize, tag, pid);
  if (!sig) return 1;
  ose::put32(sig, R::kRealm, realm);
  ose::put8(sig, R::kSuspend, suspend);
  return request::send(&sig, pid);
}

uint32_t halapi_policy_query_rule(uint32_t handle, uint8_t flag, uint32_t* hits, ose::PROCESS pid,
                                  ose::SIGSELECT abortSig, uint8_t* abortFlag) {
  using R = HalPolicyQueryRuleHitsReq;
  request::Wait wait(abortSig, abortFlag);
  if (!hits) return 1;
  ose::SIGNAL* sig = request::make(R::kNumber, R::kSize, HALAPI_TAG, pid);
  if (!sig) return 1;
  ose::put32(sig, R::kHandle, handle);
  ose::put8(sig, R::kFlag, flag);
  ose::SIGNAL* reply = nullptr;
  if (wait.send(__func__, &sig, pid, R::kHits + 8, &reply)) return 1;
  hits[0] = ose::get32(reply, R::kHits);
  hits[1] = ose::get32(reply, R::kHits + 4);
  ose::free_buf(&reply);
  return 0;
}

uint32_t halapi_policy_get_stats(ose::PROCESS pid) {
  ose::SIGNAL* sig = request::make(HalPolicyQueryStatsReq::kNumber, HalPolicyQueryStatsReq::kSize, HALAPI_TAG, pid);
  return sig ? request::send(&sig, pid) : 1;
}

uint32_t halapi_policy_set_sub_limits(uint8_t subscriber, uint16_t percent, ose::PROCESS pid, ose::SIGSELECT abortSig,
                                      uint8_t* abortFlag) {
  using R = HalPolicySetSubLimitsReq;
  request::Wait wait(abortSig, abortFlag);
  ose::SIGNAL* sig = request::make(R::kNumber, R::kSize, HALAPI_TAG, pid);
  if (!sig) return 1;
  ose::put8(sig, R::kSubscriber, subscriber);
  ose::put16(sig, R::kPercent, percent);
  return wait.send(__func__, &sig, pid);
}

}  // namespace hal
