// Test support: the recording doubles of a virtual service's children.
#include "duza/mgmt/osm_child_doubles.h"

#include "duza/mgmt/osm_signals.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osm_slices.h"
#include "duza/mgmt/scpitlv.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

std::string slice_text(osm_sliceId slice) {
  return std::to_string(slice.slot) + "/" + std::to_string(slice.engineIndex);
}

}  // namespace

// `add_child` tells the kinds apart by the address of these objects, so callers must pass them and
// not a copy.
const ChildDouble::Kind ChildDouble::kRequestPolicy = {"QP", 6, OI_QPCF, OI_QPDC, OI_QPSS};
const ChildDouble::Kind ChildDouble::kServiceGroup = {"SG", 11, OI_SGCF, OI_SGDC, OI_SGSS};

// Must run before any push down or print, because `kind_` is null until then. The kind is kept by
// pointer and has to outlive the double.
void ChildDouble::init(const Kind& kind, uint32_t childId, osmscpisl* registry, osmcairntable_t* entityTables) {
  kind_ = &kind;
  id = childId;
  initCommon(registry, entityTables, 1);
}

void ChildDouble::registerParentEntity(unsigned int parent) {
  calls.push_back("register " + std::to_string(parent));
  // A repeated registration is recorded as a call but adds no second parent, since `emplace`
  // leaves an existing key alone.
  parents.emplace(parent, parent);
}

void ChildDouble::deregisterParentEntity(unsigned int parent) {
  calls.push_back("deregister " + std::to_string(parent));
  parents.erase(parent);
}

void ChildDouble::pushDownSliceCfg(osm_sliceId slice) {
  calls.push_back("cfg " + slice_text(slice));
  mark(slice, kind_->configure);
}

void ChildDouble::pushDownSliceDecfg(osm_sliceId slice, bool parentInactive) {
  // The flag is only written down, as 0 or 1. The marker that follows is the same for both values.
  calls.push_back("decfg " + slice_text(slice) + " " + std::to_string(int(parentInactive)));
  mark(slice, kind_->deconfigure);
}

void ChildDouble::pushDownSliceDeactivate(osm_sliceId slice, bool parentInactive) {
  calls.push_back("deactivate " + slice_text(slice) + " " + std::to_string(int(parentInactive)));
  mark(slice, kind_->setState);
}

void ChildDouble::getSliceList(osmcairntable_SliceList* /*list*/) { calls.push_back("slices"); }

void ChildDouble::printInfo(int (*printer)(const char*, ...)) { printer("%s %u\n", kind_->name, id); }

void ChildDouble::mark(osm_sliceId slice, uint32_t code) {
  osmscpisl_SliceInfo* queue = slices->getSlice(slice);
  // A slice the registry does not know gets no marker, though the call is already recorded. Tests
  // can thus see calls without queued items.
  if (queue == nullptr) return;
  auto* item = static_cast<uint8_t*>(loadmod::malloc(kOiItemBytes));
  ose::put32(item, 0, code);
  ose::put32(item, 4, 0);
  // The TLV area has to be reset before the id tag is added to it. The finished item then goes to
  // the slice's queue through its pointer.
  scpitlv_ResetTLVs(item, kOiItemBytes, kOiItemCapacity);
  uint8_t value[4];
  ose::put32(value, 0, id);
  scpitlv_AddTLV(item, kOiItemBytes, kind_->idTag, 4, value);
  auto* signal = reinterpret_cast<ose::SIGNAL*>(item);
  queue->addSignalToWorkQueue(&signal);
}

ChildDouble& add_child(osmcairntable_t& tables, const ChildDouble::Kind& kind, uint32_t id, osmscpisl* registry) {
  // Any kind other than the policy object lands among the service groups.
  auto& map = &kind == &ChildDouble::kRequestPolicy ? tables.requestPolicies : tables.serviceGroups;
  auto* child = map.add<ChildDouble>(id);
  child->init(kind, id, registry, &tables);
  return *child;
}

}  // namespace duza::test
