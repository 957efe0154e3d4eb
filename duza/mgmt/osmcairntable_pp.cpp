// The response-policy entry: its fields, its configure item and corral's
// requests for it (OA_PPAD, OA_PPDL, OA_PPDE, OO_PPCL).
#include "duza/mgmt/osmcairntable_pp.h"

#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_requests.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/osmapi/osm_signals.h"

namespace duza {
namespace {

constexpr osmcairntable_ChildKind kPpKind = {
    {"PP",
     "ppId=",
     71,
     {OI_PPCF, 4024, 4000},
     {OI_PPSS, 88, 64},
     {OI_PPDC, 88, 64},
     {OI_PPCL, 88, 64},
     OA_PPAD,
     OA_PPDL,
     OA_PPDE},
    true,
};

enum : uint16_t { kTagAction = 74, kTagSorry = 45, kTagCookie = 75, kTagInlineFailure = 76 };

}  // namespace

osmcairntable_ResponsePolicyEntry::osmcairntable_ResponsePolicyEntry() : osmcairntable_ChildEntry(kPpKind) {}

uint8_t* osmcairntable_ResponsePolicyEntry::existingSliceRecord(osm_sliceId slice) {
  const auto record = sliceData.find(slice);
  return record == sliceData.end() ? nullptr : &record->second.configured;
}

void osmcairntable_ResponsePolicyEntry::addConfigureFields(osmcairntable_WorkItem& item) const {
  item.add32(kTagAction, ppActionType);
  item.add8(kTagCookie, insertCookie);
  addSorry(item, sorryActionType, sorryServiceString);
  item.add8(kTagInlineFailure, inlineHealthCheckFailure);
}

void osmcairntable_ResponsePolicyEntry::responsePolicyAdd(ose::SIGNAL** request) {
  beginHandler(" CORRAL add");
  const osm_PpAddRequest add = osm_decodePpAdd(*request);
  const bool was = responsePolicyConfigured != 0;
  takeField(ppActionType, add.actionType, kTagAction, was);
  if (takeSorry(sorryActionType, sorryServiceString, add.sorryActionType, add.sorryServiceString) || !was)
    changedFields.mark(kTagSorry);
  takeField(insertCookie, add.insertCookie, kTagCookie, was);
  takeField(inlineHealthCheckFailure, add.inlineFailure, kTagInlineFailure, was);
  finishAdd(request);
}

bool osmcairntable_ResponsePolicyEntry::responsePolicyDelete(ose::SIGNAL** request) {
  beginHandler(" CORRAL delete");
  return deleteEntry(request);
}

void osmcairntable_ResponsePolicyEntry::responsePolicyDeactivate(ose::SIGNAL** request) {
  beginHandler(" CORRAL deactivate");
  deactivateEntry(request);
}

bool osmcairntable_ResponsePolicyEntry::responsePolicyClosure(ose::SIGNAL** closure) { return closureEntry(closure); }

void osmcairntable_ResponsePolicyEntry::printInfo(int (*printer)(const char*, ...)) {
  printer("   -= Response Policy (%d) =-\n", ppId);
  printer("      responsePolicyConfigured: %d\n", responsePolicyConfigured);
  printer("      Admin State: %s\n", osm_adminStateToString(adminState));
  printer("      Bound to Service Groups:\n");
  for (loopIterator = parents.begin(); loopIterator != parents.end(); ++loopIterator)
    printer("         SG:%03d\n", loopIterator->first);
  printer("      ppActionType: %s\n", osm_ppActionToString(ppActionType));
  printer("sorryActionType: %s\n", osm_sorryActionTypeToString(sorryActionType));
  printer("sorryServiceString: %s\n", sorryServiceString);
  printer("Insert Cookie: %s\n", insertCookie != 0 ? "true" : "false");
  printer("Inline Health Check Failure: %s\n", inlineHealthCheckFailure != 0 ? "true" : "false");
  printer("   -= End Response Policy (%d) =-\n", ppId);
}

void osmcairntable_ResponsePolicyEntry::updateStats(const scpiPpBasicStats_t* stats, uint32_t slot,
                                                    uint32_t engineIndex) {
  const auto record = sliceData.find(osm_sliceId{slot, engineIndex});
  if (record != sliceData.end()) {
    osmPpData_t& onSlice = record->second;
    onSlice.policyHits += stats->policyHits;
    onSlice.sorryServiceHits += stats->sorryServiceHits;
    onSlice.cookieInserts += stats->cookieInserts;
  }
  policyHits += stats->policyHits;
  sorryServiceHits += stats->sorryServiceHits;
  cookieInserts += stats->cookieInserts;
}

}  // namespace duza
