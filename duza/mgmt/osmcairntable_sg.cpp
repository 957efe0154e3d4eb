// The service-group entry: its configure item, its members and corral's
// requests for it (OA_SGAD, OA_SGDL, OA_SGDE, OO_SGCL).
#include "duza/mgmt/osmcairntable_sg.h"

#include <algorithm>
#include <cstring>

#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_printout.h"
#include "duza/mgmt/osm_requests.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/osmapi/osm_signals.h"

namespace duza {
namespace {

using namespace osmcairntable_common;
using Member = osmcairntable_BaseTableEntry<unsigned int>;

constexpr osmcairntable_ChildKind kSgKind = {
    {"SG",
     "sgId=",
     11,
     {OI_SGCF, 4024, 4000},
     {OI_SGSS, 88, 64},
     {OI_SGDC, 88, 64},
     {OI_SGCL, 88, 64},
     OA_SGAD,
     OA_SGDL,
     OA_SGDE},
    false,
};

// The member lists have no tag here: addConfigureFields does not send them, and a change of
// members works through registration and pushes instead.
enum : uint16_t { kTagFulcrum = 13, kTagAddrSpace = 38, kTagInline = 53, kTagRetry = 68 };

}  // namespace

// Fills the unused places with all ones, since 0 could be taken for an id. The take methods
// restore the same filler whenever they store a new list.
osmcairntable_ServiceGroupEntry::osmcairntable_ServiceGroupEntry() : osmcairntable_ChildEntry(kSgKind) {
  std::fill(std::begin(realServices), std::end(realServices), uint16_t(0xFFFF));
  std::fill(std::begin(responsePolicies), std::end(responsePolicies), 0xFFFFFFFFu);
}

// Looks up without inserting, so an unknown slice yields nullptr and gains no record.
uint8_t* osmcairntable_ServiceGroupEntry::existingSliceRecord(osm_sliceId slice) {
  const auto record = sliceData.find(slice);
  return record == sliceData.end() ? nullptr : &record->second.configured;
}

void osmcairntable_ServiceGroupEntry::addConfigureFields(osmcairntable_WorkItem& item) const {
  item.add32(kTagFulcrum, fulcrumType);
  item.add(kTagAddrSpace, sizeof addressSpaceParameters, addressSpaceParameters);
  item.add8(kTagInline, inlineHealthCheck);
  item.add8(kTagRetry, retryCount);
}

// The shared walk behind the three push methods below: response policies first, then real
// services, with the caller's action applied to each entry found. A listed id need not have an
// entry in the tables; such ids are passed over without a message.
template <class Push>
void osmcairntable_ServiceGroupEntry::pushToMembers(const char* what, Push push) {
  for (uint32_t i = 0; i < numResponsePolicies; ++i) {
    Member* policy = tables->responsePolicies.find(responsePolicies[i]);
    if (policy == nullptr) continue;
    line() << " push " << what << " to child, ppId=" << responsePolicies[i];
    postLine();
    push(*policy);
  }
  for (uint32_t i = 0; i < numRealServices; ++i) {
    Member* service = tables->realServices.find(realServices[i]);
    if (service == nullptr) continue;
    line() << " push " << what << " to child, rsId=" << realServices[i];
    postLine();
    push(*service);
  }
}

// The base class does its part first, then the walk hands the slice to the members. The two
// methods below keep the same order and pass parentInactive on unchanged.
void osmcairntable_ServiceGroupEntry::pushSliceCfgToChildren(osm_sliceId slice) {
  osmcairntable_ChildEntry::pushSliceCfgToChildren(slice);
  pushToMembers("config", [&](Member& m) { m.pushDownSliceCfg(slice); });
}

void osmcairntable_ServiceGroupEntry::pushSliceDecfgToChildren(osm_sliceId slice, bool parentInactive) {
  osmcairntable_ChildEntry::pushSliceDecfgToChildren(slice, parentInactive);
  pushToMembers("deconfig", [&](Member& m) { m.pushDownSliceDecfg(slice, parentInactive); });
}

void osmcairntable_ServiceGroupEntry::pushSliceDeactivateToChildren(osm_sliceId slice, bool parentInactive) {
  osmcairntable_ChildEntry::pushSliceDeactivateToChildren(slice, parentInactive);
  pushToMembers("deactivate", [&](Member& m) { m.pushDownSliceDeactivate(slice, parentInactive); });
}

// Stores the new list and returns the ids that left it, for svcGrpAdd to deconfigure. With {4, 7,
// 9} stored and {7, 9, 12} requested, 4 is deregistered and returned, while 12 is registered later
// by svcGrpAdd. The comparison heeds order, so {7, 4} after {4, 7} is stored anew but returns
// nothing.
std::vector<uint32_t> osmcairntable_ServiceGroupEntry::takePolicies(const std::vector<uint32_t>& fresh, bool was) {
  std::vector<uint32_t> removed;
  const uint32_t n = uint32_t(fresh.size());
  if (was && n == numResponsePolicies && std::equal(fresh.begin(), fresh.end(), responsePolicies)) return removed;
  // Must run before the array is overwritten, because the old ids are kept nowhere else.
  if (was) {
    for (uint32_t i = 0; i < numResponsePolicies; ++i) {
      const uint32_t old = responsePolicies[i];
      Member* policy =
          std::find(fresh.begin(), fresh.end(), old) != fresh.end() ? nullptr : tables->responsePolicies.find(old);
      // Null stands for two cases: the id is still listed, or it has no entry. Neither needs a
      // deregistration, and neither is returned.
      if (policy == nullptr) continue;
      policy->deregisterParentEntity(sgId);
      removed.push_back(old);
    }
  }
  numResponsePolicies = n;
  // The whole array is reset first. Otherwise a list shrinking from five ids to three would leave
  // two old ids behind the new ones.
  std::fill(std::begin(responsePolicies), std::end(responsePolicies), 0xFFFFFFFFu);
  std::copy(fresh.begin(), fresh.end(), responsePolicies);
  return removed;
}

// Works like takePolicies, but on 16-bit ids. The removed ones are returned widened to 32 bits so
// that one lambda in svcGrpAdd can handle both lists.
std::vector<uint32_t> osmcairntable_ServiceGroupEntry::takeRealServices(const std::vector<uint16_t>& fresh, bool was) {
  std::vector<uint32_t> removed;
  const uint32_t n = uint32_t(fresh.size());
  if (was && n == numRealServices && std::equal(fresh.begin(), fresh.end(), realServices)) return removed;
  if (was) {
    for (uint32_t i = 0; i < numRealServices; ++i) {
      const uint16_t old = realServices[i];
      Member* service =
          std::find(fresh.begin(), fresh.end(), old) != fresh.end() ? nullptr : tables->realServices.find(old);
      if (service == nullptr) continue;
      service->deregisterParentEntity(sgId);
      removed.push_back(old);
    }
  }
  std::fill(std::begin(realServices), std::end(realServices), uint16_t(0xFFFF));
  numRealServices = n;
  std::copy(fresh.begin(), fresh.end(), realServices);
  return removed;
}

// The order matters: the lists are taken and the members registered first, then the fields, then
// the slices are configured, then removed members are told to leave, and the closure barrier comes
// last, behind all the work it is to cover.
void osmcairntable_ServiceGroupEntry::svcGrpAdd(ose::SIGNAL** request) {
  beginHandler(" CORRAL add");
  const osm_SgAddRequest add = osm_decodeSgAdd(*request);
  const bool was = serviceGroupConfigured != 0;
  const std::vector<uint32_t> removedPolicies = takePolicies(add.responsePolicies, was);
  // Runs even when the list did not change. A policy whose entry did not exist at an earlier add
  // was skipped then and gets its parent now.
  for (uint32_t i = 0; i < numResponsePolicies; ++i) {
    if (Member* policy = tables->responsePolicies.find(responsePolicies[i])) policy->registerParentEntity(sgId);
  }
  const std::vector<uint32_t> removedServices = takeRealServices(add.realServices, was);
  for (uint32_t i = 0; i < numRealServices; ++i) {
    if (Member* service = tables->realServices.find(realServices[i])) service->registerParentEntity(sgId);
  }
  takeField(fulcrumType, add.lbType, kTagFulcrum, was);
  takeField(inlineHealthCheck, add.inlineHealthCheck, kTagInline, was);
  takeField(retryCount, add.retryCount, kTagRetry, was);
  // Always sent as changed: every slice places the group's programs again.
  std::memcpy(addressSpaceParameters, add.policyAddrSpace, sizeof addressSpaceParameters);
  changedFields.mark(kTagAddrSpace);

  serviceGroupConfigured = 1;
  osmcairntable_SliceList sliceSet;
  getSliceList(&sliceSet);
  // The marks are cleared after the loop and not inside it, so that the second slice still sees
  // the same changes as the first.
  for (const auto& [slice, same] : sliceSet) configureSelfToSlice(slice);
  changedFields.clear();
  getSliceList(&sliceSet);
  // The removed members were deregistered above, so the group is no longer among their parents
  // when this push arrives. parentInactive is false because the group itself goes on working; it
  // has merely let go of the member.
  const auto leave = [&](osmcairntable_Map<Member>& map, const std::vector<uint32_t>& removed) {
    for (uint32_t member : removed) {
      for (const auto& [slice, same] : sliceSet) {
        if (Member* entry = map.find(member)) entry->pushDownSliceDecfg(slice, false);
      }
    }
  };
  leave(tables->responsePolicies, removedPolicies);
  leave(tables->realServices, removedServices);
  closureBarrier(kSgKind.common, sgId, request, sliceSet, "add");
}

// Takes the group out of its members' parents before deleteEntry runs. A group that was never
// configured skips this, since its members are registered in svcGrpAdd, which also sets the flag.
bool osmcairntable_ServiceGroupEntry::svcGrpDelete(ose::SIGNAL** request) {
  beginHandler(" CORRAL delete");
  if (serviceGroupConfigured != 0) {
    for (uint32_t i = 0; i < numResponsePolicies; ++i) {
      if (Member* policy = tables->responsePolicies.find(responsePolicies[i])) policy->deregisterParentEntity(sgId);
    }
    for (uint32_t i = 0; i < numRealServices; ++i) {
      if (Member* service = tables->realServices.find(realServices[i])) service->deregisterParentEntity(sgId);
    }
  }
  return deleteEntry(request);
}

void osmcairntable_ServiceGroupEntry::svcGrpDeactivate(ose::SIGNAL** request) {
  beginHandler(" CORRAL deactivate");
  deactivateEntry(request);
}

bool osmcairntable_ServiceGroupEntry::svcGrpClosure(ose::SIGNAL** closure) { return closureEntry(closure); }

// Both lists are printed up to their counts, so the filler behind them does not show. Ids without
// an entry in the tables are printed like the others.
void osmcairntable_ServiceGroupEntry::printInfo(int (*printer)(const char*, ...)) {
  printer("   -= Service Group (%d) =-\n", sgId);
  printer("      serviceGroupConfigured: %d\n", serviceGroupConfigured);
  printer("      Admin State: %s\n", osm_adminStateToString(adminState));
  printer("      Bound to Policies:\n");
  for (loopIterator = parents.begin(); loopIterator != parents.end(); ++loopIterator)
    printer("         VS:%03d\n", loopIterator->first);
  printer("      Number of Response Policies: %d\n", numResponsePolicies);
  for (uint32_t i = 0; i < numResponsePolicies; ++i) printer("         %03d\n", responsePolicies[i]);
  printer("      Number of Real Services: %d\n", numRealServices);
  for (uint32_t i = 0; i < numRealServices; ++i) printer("         %03d\n", realServices[i]);
  printer("      FULCRUM Type: %s\n", osm_fulcrumTypeToString(fulcrumType));
  printer("      inlineHealthCheck: %s\n", inlineHealthCheck != 0 ? "true" : "false");
  printer("      retryCount: %d\n", retryCount);
  osm_printAddressSpace(printer, addressSpaceParameters);
  printer("   -= End Service Group (%d) =-\n", sgId);
}

// The count is an increment. It is added to the group's sum even when the slice has no record, so
// that sum can exceed the total of the slice records.
void osmcairntable_ServiceGroupEntry::updateStats(const scpiSgBasicStats_t* stats, uint32_t slot,
                                                  uint32_t engineIndex) {
  const auto record = sliceData.find(osm_sliceId{slot, engineIndex});
  if (record != sliceData.end()) record->second.stats[kOsmSgTableEmptyCounts] += stats->count;
  summaryStats[kOsmSgTableEmptyCounts] += stats->count;
}

}  // namespace duza
