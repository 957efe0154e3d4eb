// The entry of one response policy: what a slice does with a server
// response that matched the policy (return it, answer with the sorry
// action, retry), cookie insertion and whether the response counts as an
// inline health-check failure. Its parents are the service groups that
// list it; the response programs travel with the group.
#pragma once

#include <cstdint>
#include <map>

#include "duza/mgmt/osmcairntable_child.h"
#include "duza/osmapi/osmapi.h"

namespace duza {

struct osmPpData_t {
  uint8_t configured = 0;
  uint32_t policyHits = 0, sorryServiceHits = 0, cookieInserts = 0;
};

class osmcairntable_ResponsePolicyEntry : public osmcairntable_ChildEntry {
 public:
  osmcairntable_ResponsePolicyEntry();

  void printInfo(int (*printer)(const char*, ...)) override;

  void responsePolicyAdd(ose::SIGNAL** request);
  bool responsePolicyDelete(ose::SIGNAL** request);
  void responsePolicyDeactivate(ose::SIGNAL** request);
  bool responsePolicyClosure(ose::SIGNAL** closure);
  // Adds a slice's report to the totals, and to the slice's counters when
  // the policy was ever configured there; the counts wrap.
  void updateStats(const scpiPpBasicStats_t* stats, uint32_t slot, uint32_t engineIndex);

  uint32_t ppId = 0;
  cairn_NamedIndex_t namedIndex;
  uint8_t responsePolicyConfigured = 0;
  uint32_t ppActionType = 0;
  uint32_t sorryActionType = 0;
  char sorryServiceString[516] = {};
  uint8_t insertCookie = 0;
  uint8_t inlineHealthCheckFailure = 0;
  uint32_t policyHits = 0, sorryServiceHits = 0, cookieInserts = 0;
  std::map<osm_sliceId, osmPpData_t> sliceData;

 protected:
  uint32_t& entityId() override { return ppId; }
  uint8_t& configuredFlag() override { return responsePolicyConfigured; }
  uint8_t& sliceRecord(osm_sliceId slice) override { return sliceData[slice].configured; }
  cairn_NamedIndex_t& named() override { return namedIndex; }
  uint8_t* existingSliceRecord(osm_sliceId slice) override;
  void addConfigureFields(osmcairntable_WorkItem& item) const override;
};

}  // namespace duza
