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

// Puts a double of `kind` for `id` into its map of `tables`.
ChildDouble& add_child(osmcairntable_t& tables, const ChildDouble::Kind& kind, uint32_t id, osmscpisl* registry);

}  // namespace duza::test
