// Test support: doubles of the child entries of a virtual service (request
// policies and service groups) in the entity tables. Each records the calls
// its parent makes, and for each push down that reaches a slice the
// registry knows it queues one marker item of its kind there (configure,
// deconfigure or set state, with its id tag), so that a test sees where the
// children's work stands on the queue.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "duza/mgmt/osmcairntable_child.h"
#include "duza/mgmt/osmcairntable_entry.h"

namespace duza::test {

class ChildDouble : public osmcairntable_BaseTableEntry<unsigned int> {
 public:
  // The kind's item codes and id tag.
  struct Kind {
    const char* name;  // "QP", "SG"
    uint16_t idTag;
    uint32_t configure, deconfigure, setState;
  };
  static const Kind kRequestPolicy, kServiceGroup;

  void init(const Kind& kind, uint32_t id, osmscpisl* registry, osmcairntable_t* entityTables);

  void registerParentEntity(unsigned int parent) override;
  void deregisterParentEntity(unsigned int parent) override;
  void pushDownSliceCfg(osm_sliceId slice) override;
  void pushDownSliceDecfg(osm_sliceId slice, bool parentInactive) override;
  void pushDownSliceDeactivate(osm_sliceId slice, bool parentInactive) override;
  void getSliceList(osmcairntable_SliceList* list) override;
  void printInfo(int (*printer)(const char*, ...)) override;
  // The child's own operations are not reached through a parent.
  void configureSelfToSlice(osm_sliceId) override {}
  void deconfigureSelfToSlice(osm_sliceId, bool) override {}
  void deactivateSelfToSlice(osm_sliceId, bool) override {}
  void closureSelfToSlice(osm_sliceId) override {}
  void pushSliceCfgToChildren(osm_sliceId) override {}
  void pushSliceDecfgToChildren(osm_sliceId, bool) override {}
  void pushSliceDeactivateToChildren(osm_sliceId, bool) override {}

  // "register 5", "cfg 3/1", "decfg 3/1 1", "deactivate 3/1 1", "slices".
  std::vector<std::string> calls;
  uint32_t id = 0;

 private:
  void mark(osm_sliceId slice, uint32_t code);
  const Kind* kind_ = nullptr;
};

// A real service as a service group meets it: the common child operations
// (it configures itself on a slice with OI_RSCF, OI_RSSS, OI_RSDC and
// OI_RSCL, id tag 22) with the group's calls recorded as ChildDouble does.
class RealServiceDouble : public osmcairntable_ChildEntry {
 public:
  RealServiceDouble();
  void init(uint32_t id, osmscpisl* registry, osmcairntable_t* entityTables);

  void registerParentEntity(unsigned int parent) override;
  void deregisterParentEntity(unsigned int parent) override;
  void pushDownSliceCfg(osm_sliceId slice) override;
  void pushDownSliceDecfg(osm_sliceId slice, bool parentInactive) override;
  void pushDownSliceDeactivate(osm_sliceId slice, bool parentInactive) override;
  void printInfo(int (*printer)(const char*, ...)) override;

  std::vector<std::string> calls;
  uint32_t rsId = 0;
  cairn_NamedIndex_t namedIndex;
  uint8_t realSvcConfigured = 1;
  std::map<osm_sliceId, uint8_t> sliceConfigured;

 protected:
  uint32_t& entityId() override { return rsId; }
  cairn_NamedIndex_t& named() override { return namedIndex; }
  uint8_t& configuredFlag() override { return realSvcConfigured; }
  uint8_t& sliceRecord(osm_sliceId slice) override { return sliceConfigured[slice]; }
  uint8_t* existingSliceRecord(osm_sliceId slice) override;
  void addConfigureFields(osmcairntable_WorkItem&) const override {}
};

// Puts a configured real-service double for `id` into the tables.
RealServiceDouble& add_real_service(osmcairntable_t& tables, uint32_t id, osmscpisl* registry);

// Puts a double of `kind` for `id` into its map of `tables`.
ChildDouble& add_child(osmcairntable_t& tables, const ChildDouble::Kind& kind, uint32_t id, osmscpisl* registry);

}  // namespace duza::test
