// The entry of one service group: its selection method, inline health
// check, retry count and the address space of its response programs (TLV
// 38, from which a slice places the group's program block), its member
// response policies and real services (children, in request order,
// duplicates kept), and the virtual services that use it (parents).
//
// A configure puts the members' items before the group's (response
// policies first, then real services); a deconfigure or deactivate after
// them. Member ids without an entry are skipped without a line.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "duza/mgmt/osmcairntable_child.h"
#include "duza/osmapi/osmapi.h"

namespace duza {

inline constexpr uint32_t kOsmSgMaxPolicies = 128, kOsmSgMaxRealServices = 1024;

// The last of the nine summary counters; the eight before it are the
// members' totals, kept by the real-service entries.
inline constexpr int kOsmSgTableEmptyCounts = 8;

struct osmSgData_t {
  uint8_t configured = 0;
  uint32_t stats[9] = {};
};

class osmcairntable_ServiceGroupEntry : public osmcairntable_ChildEntry {
 public:
  osmcairntable_ServiceGroupEntry();

  void printInfo(int (*printer)(const char*, ...)) override;
  void pushSliceCfgToChildren(osm_sliceId slice) override;
  void pushSliceDecfgToChildren(osm_sliceId slice, bool parentInactive) override;
  void pushSliceDeactivateToChildren(osm_sliceId slice, bool parentInactive) override;

  void svcGrpAdd(ose::SIGNAL** request);
  bool svcGrpDelete(ose::SIGNAL** request);
  void svcGrpDeactivate(ose::SIGNAL** request);
  bool svcGrpClosure(ose::SIGNAL** closure);
  // Adds a slice's report to `fulcrumTableEmptyCounts`, and to the slice's
  // record when the group was ever configured there; the counts wrap.
  void updateStats(const scpiSgBasicStats_t* stats, uint32_t slot, uint32_t engineIndex);

  uint32_t sgId = 0;
  cairn_NamedIndex_t namedIndex;
  uint8_t serviceGroupConfigured = 0;
  uint32_t numRealServices = 0;
  uint16_t realServices[kOsmSgMaxRealServices];
  uint32_t fulcrumType = 0;
  uint8_t inlineHealthCheck = 0;
  uint8_t retryCount = 0;
  uint8_t addressSpaceParameters[36] = {};
  uint32_t numResponsePolicies = 0;
  uint32_t responsePolicies[kOsmSgMaxPolicies];
  uint32_t summaryStats[9] = {};
  std::map<osm_sliceId, osmSgData_t> sliceData;

 protected:
  uint32_t& entityId() override { return sgId; }
  cairn_NamedIndex_t& named() override { return namedIndex; }
  uint8_t& configuredFlag() override { return serviceGroupConfigured; }
  uint8_t& sliceRecord(osm_sliceId slice) override { return sliceData[slice].configured; }
  uint8_t* existingSliceRecord(osm_sliceId slice) override;
  void addConfigureFields(osmcairntable_WorkItem& item) const override;

 private:
  // One push to every member with an entry: response policies, then real
  // services; `what` names the push in its lines.
  template <class Push>
  void pushToMembers(const char* what, Push push);
  // Steps of the add handler: a member list taken, the members it drops
  // deregistered and returned.
  std::vector<uint32_t> takePolicies(const std::vector<uint32_t>& fresh, bool wasConfigured);
  std::vector<uint32_t> takeRealServices(const std::vector<uint16_t>& fresh, bool wasConfigured);
  void registerWithMembers();
};

}  // namespace duza
