// The classifier kinds.

#include "hal/agent/utils/np4gsx/aso_cls_objects.h"

#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/npdd.h"
#include "ose/bytes.h"

// Sends forwarding parameters and rule hit-count queries to the classifier and takes in what comes
// back. A parameter write is answered in two stages per NP, and the two masks filled in asoAdd
// hold back addUpcall for an NP until both stages have arrived. A hit query takes its rule from
// the waiting request, asks for that rule's counter, and adds the answers into the reply.
#define POLICY_TRACE(level, ...) HALTRACE(HAL_COMP_SM_POLICY, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

// The hit count in an NP's answer: low word at 8, high at 12.
constexpr uint32_t kAnswerLow = 8, kAnswerHigh = 12, kHitRequestBytes = 4;

}  // namespace

bool SvcMod_ASO_CfgFwdParms_Object::asoAdd(np_mask_t npMask) {
  // Both masks are filled before the driver call, so they are in place for the upcalls that follow
  // it.
  stage1Outstanding = stage2Outstanding = npMask;
  POLICY_TRACE(HAL_LVL_DEBUG, "CfgFwdParms asoAdd");
  return asoSucceeded(npdd::np_cls_configureForwardingParms(asoRequestHeader(*this, npMask)), HAL_COMP_SM_POLICY,
                      "np_cls_configureForwardingParms rc: 0x%X (%s)");
}

void SvcMod_ASO_CfgFwdParms_Object::stageUpcall(np_mask_t& stage, const np_mask_t& other, np_mask_t npBit,
                                                uint32_t corr, uint8_t completionCode, const char* strayText) {
  if (corr != correlator) {
    POLICY_TRACE(HAL_LVL_ERR, strayText, key.first, key.second);
    return;
  }
  // With 0x3000 in both masks, stage 1 for bit 0x1000 leaves 0x2000 in its own mask and reports
  // nothing yet; stage 2 for 0x1000 then finds that bit gone from the other mask and calls
  // addUpcall.
  stage &= np_mask_t(~npBit);
  if (!(other & npBit)) addUpcall(npBit, corr, completionCode);
}

void SvcMod_ASO_CfgFwdParms_Object::addUpcall1(np_mask_t npBit, uint32_t corr, uint8_t completionCode) {
  stageUpcall(stage1Outstanding, stage2Outstanding, npBit, corr, completionCode,
              "ASO_Object: addUpcall1 - stray response, key = {0x%04x,0x%04x}");
}

void SvcMod_ASO_CfgFwdParms_Object::addUpcall2(np_mask_t npBit, uint32_t corr, uint8_t completionCode) {
  stageUpcall(stage2Outstanding, stage1Outstanding, npBit, corr, completionCode,
              "ASO_Object: addUpcall2 - stray response, key = {0x%04x,0x%04x}");
}

bool SvcMod_ASO_RuleHits_Object::asoQuery(np_mask_t npMask) {
  ose::SIGNAL* request = asoReplyOf(*this, kReplyBytes, "RuleHits query without a request", HAL_COMP_SM_POLICY);
  if (!request) return false;
  uint16_t counterIndex = 0;
  uint32_t rc = npdd::np_cls_getRuleCntrIndex(ose::get32(request, kRuleId), &counterIndex);
  if (rc != npdd::NP_RC_SUCCESS) {
    // The rule has no counter.
    POLICY_TRACE(HAL_LVL_ERR, "np_cls_getRuleCntrIndex rc: 0x%X (%s)", npdd::NP_RC_BADPARMS,
                 asoRcToText(npdd::NP_RC_BADPARMS));
    return false;
  }
  uint8_t hitRequest[kHitRequestBytes] = {};
  // The counter index fills bytes 0 and 1, the selector byte 2; byte 3 stays zero.
  ose::put16(hitRequest, 0, counterIndex);
  ose::put8(hitRequest, 2, ose::get8(request, kSelector));
  rc = npdd::np_cls_getRuleHitCount(asoRequestHeader(*this, npMask), 1, hitRequest);
  return asoSucceeded(rc, HAL_COMP_SM_POLICY, "np_cls_getRuleHitCount rc: 0x%X (%s)");
}

void SvcMod_ASO_RuleHits_Object::queryResults(uint32_t length, const uint8_t* data) {
  ose::SIGNAL* reply = asoReplyOf(*this, kReplyBytes, "RuleHits answer without a request", HAL_COMP_SM_POLICY);
  // The high word ends at byte 16, so a shorter answer adds nothing to the reply.
  if (!reply || !asoAnswerHolds(*this, length, kAnswerHigh + 4, HAL_COMP_SM_POLICY)) return;
  asoAdd64(reply, kHits, ose::get32(data, kAnswerLow), ose::get32(data, kAnswerHigh));
}

}  // namespace hal
