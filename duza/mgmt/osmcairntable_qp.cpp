// The request-policy entry: its fields, its configure item and corral's
// requests for it (OA_QPAD, OA_QPDL, OA_QPDE, OO_QPCL).
#include "duza/mgmt/osmcairntable_qp.h"

#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_requests.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/osmapi/osm_signals.h"

namespace duza {
namespace {

constexpr osmcairntable_ChildKind kQpKind = {
    {"QP",
     "qpId=",
     6,
     {OI_QPCF, 4024, 4000},
     {OI_QPSS, 88, 64},
     {OI_QPDC, 88, 64},
     {OI_QPCL, 88, 64},
     OA_QPAD,
     OA_QPDL,
     OA_QPDE},
    false,
};

enum : uint16_t { kTagSorry = 45, kTagAction = 46, kTagGroup = 11, kTagPooled = 61, kTagPersist = 62, kTagMask = 49 };

}  // namespace

osmcairntable_RequestPolicyEntry::osmcairntable_RequestPolicyEntry() : osmcairntable_ChildEntry(kQpKind) {}

uint8_t* osmcairntable_RequestPolicyEntry::existingSliceRecord(osm_sliceId slice) {
  const auto record = sliceData.find(slice);
  return record == sliceData.end() ? nullptr : &record->second.configured;
}

void osmcairntable_RequestPolicyEntry::addConfigureFields(osmcairntable_WorkItem& item) const {
  addSorry(item, sorryActionType, sorryActionData);
  item.add32(kTagAction, requestPolicyActionType);
  item.add32(kTagGroup, serviceGroupId);
  item.add8(kTagPooled, usePooledConnections);
  item.add32(kTagPersist, persistType);
  item.add32(kTagMask, srcAddressMask);
}

void osmcairntable_RequestPolicyEntry::requestPolicyAdd(ose::SIGNAL** request) {
  beginHandler(" CORRAL add");
  const osm_QpAddRequest add = osm_decodeQpAdd(*request);
  const bool was = requestPolicyConfigured != 0;
  if (takeSorry(sorryActionType, sorryActionData, add.sorryActionType, add.sorryActionData) || !was)
    changedFields.mark(kTagSorry);
  takeField(requestPolicyActionType, add.actionType, kTagAction, was);
  takeField(usePooledConnections, add.usePooled, kTagPooled, was);
  takeField(persistType, add.persistType, kTagPersist, was);
  takeField(srcAddressMask, add.srcAddrMask, kTagMask, was);
  takeField(serviceGroupId, add.serviceGroupId, kTagGroup, was);
  finishAdd(request);
}

bool osmcairntable_RequestPolicyEntry::requestPolicyDelete(ose::SIGNAL** request) {
  beginHandler(" CORRAL delete");
  return deleteEntry(request);
}

void osmcairntable_RequestPolicyEntry::requestPolicyDeactivate(ose::SIGNAL** request) {
  beginHandler(" CORRAL deactivate");
  deactivateEntry(request);
}

bool osmcairntable_RequestPolicyEntry::requestPolicyClosure(ose::SIGNAL** closure) { return closureEntry(closure); }

void osmcairntable_RequestPolicyEntry::printInfo(int (*printer)(const char*, ...)) {
  printer("   -= Request Policy (%d) =-\n", qpId);
  printer("      requestPolicyConfigured: %d\n", requestPolicyConfigured);
  printer("      Admin State: %s\n", osm_adminStateToString(adminState));
  printer("      Bound to Virtual Services:\n");
  for (loopIterator = parents.begin(); loopIterator != parents.end(); ++loopIterator)
    printer("         VS:%03d\n", loopIterator->first);
  printer("      requestPolicyActionType: %s\n", osm_reqPolicyActionToString(requestPolicyActionType));
  printer("      serviceGroupId: %d\n", serviceGroupId);
  printer("sorryActionType: %s\n", osm_sorryActionTypeToString(sorryActionType));
  printer("sorryActionData: %s\n", sorryActionData);
  printer("Use Pooled Connections: %s\n", usePooledConnections != 0 ? "true" : "false");
  printer("Persist Type: %s\n", osm_stickyTypeToString(persistType));
  printer("Src Address Mask: x%08lx \n", static_cast<unsigned long>(srcAddressMask));
  printer("   -= End Request Policy (%d) =-\n", qpId);
}

void osmcairntable_RequestPolicyEntry::updateStats(const scpiQpBasicStats_t* stats, uint32_t slot,
                                                   uint32_t engineIndex) {
  const auto record = sliceData.find(osm_sliceId{slot, engineIndex});
  if (record != sliceData.end()) {
    osmQpData_t& onSlice = record->second;
    onSlice.policyHits += stats->policyHits;
    onSlice.sorryServiceHits += stats->sorryServiceHits;
    onSlice.cookieForwards += stats->cookieForwards;
    onSlice.pooled += stats->pooled;
  }
  policyHits += stats->policyHits;
  sorryServiceHits += stats->sorryServiceHits;
  cookieForwards += stats->cookieForwards;
  pooled += stats->pooled;
}

}  // namespace duza
