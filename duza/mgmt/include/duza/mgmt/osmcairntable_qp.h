// The entry of one request policy: what a slice applies when a rule of the
// policy matched (forward to a service group or answer with the sorry
// action, pooling, persistence). The rules themselves travel compiled with
// the virtual service; the policy's parents are the services that list it.
#pragma once

#include <cstdint>
#include <map>

#include "duza/mgmt/osmcairntable_child.h"
#include "duza/osmapi/osmapi.h"

namespace duza {

struct osmQpData_t {
  uint8_t configured = 0;
  uint32_t policyHits = 0, sorryServiceHits = 0, cookieForwards = 0, pooled = 0;
};

class osmcairntable_RequestPolicyEntry : public osmcairntable_ChildEntry {
 public:
  osmcairntable_RequestPolicyEntry();

  void printInfo(int (*printer)(const char*, ...)) override;

  void requestPolicyAdd(ose::SIGNAL** request);
  bool requestPolicyDelete(ose::SIGNAL** request);
  void requestPolicyDeactivate(ose::SIGNAL** request);
  bool requestPolicyClosure(ose::SIGNAL** closure);
  // Adds a slice's report to the totals, and to the slice's counters when
  // the policy was ever configured there; the counts wrap.
  void updateStats(const scpiQpBasicStats_t* stats, uint32_t slot, uint32_t engineIndex);

  uint32_t qpId = 0;
  cairn_NamedIndex_t namedIndex;
  uint8_t requestPolicyConfigured = 0;
  uint32_t requestPolicyActionType = 0;
  uint32_t serviceGroupId = 0xFFFFFFFF;
  uint32_t sorryActionType = 0;
  char sorryActionData[516] = {};
  uint8_t usePooledConnections = 0;
  uint32_t persistType = 0;
  uint32_t srcAddressMask = 0;
  uint32_t policyHits = 0, sorryServiceHits = 0, cookieForwards = 0, pooled = 0;
  std::map<osm_sliceId, osmQpData_t> sliceData;

 protected:
  uint32_t& entityId() override { return qpId; }
  uint8_t& configuredFlag() override { return requestPolicyConfigured; }
  uint8_t& sliceRecord(osm_sliceId slice) override { return sliceData[slice].configured; }
  cairn_NamedIndex_t& named() override { return namedIndex; }
  uint8_t* existingSliceRecord(osm_sliceId slice) override;
  void addConfigureFields(osmcairntable_WorkItem& item) const override;
};

}  // namespace duza
