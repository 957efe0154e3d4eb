// The kinds of the policy module (SvcMod_POLICY_NP) over the driver's
// classifier (CLS): its forwarding parameters, whose add each NP answers
// twice (once per stage), and the hit count of a policy rule summed over
// the NPs. Traces go to SM_POLICY.
#pragma once

#include <cstdint>

#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

// The classifier's forwarding parameters: an NP's add is answered once
// both of its stages answered, in either order.
class SvcMod_ASO_CfgFwdParms_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_CfgFwdParms_Object";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;

  // The first and the second stage's answer of an NP.
  void addUpcall1(np_mask_t npBit, uint32_t correlator, uint8_t completionCode);
  void addUpcall2(np_mask_t npBit, uint32_t correlator, uint8_t completionCode);

  np_mask_t stage1Outstanding = 0;
  np_mask_t stage2Outstanding = 0;

 private:
  void stageUpcall(np_mask_t& stage, const np_mask_t& other, np_mask_t npBit, uint32_t correlator,
                   uint8_t completionCode, const char* strayText);
};

// A rule's hits, on the request it holds: the rule id (32 bits at 28), the
// counter selector (8 at 32); the NPs' counts are added to the 64-bit hit
// count at 40.
class SvcMod_ASO_RuleHits_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_RuleHits_Object";
  static constexpr uint32_t kRuleId = 28, kSelector = 32, kHits = 40, kReplyBytes = 48;
  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  bool asoQuery(np_mask_t npMask) override;
  void queryResults(uint32_t length, const uint8_t* data) override;
};

using SvcMod_ASO_CfgFwdParms_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_CfgFwdParms_Object>;
using SvcMod_ASO_RuleHits_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_RuleHits_Object>;

}  // namespace hal
