// The operations that request policies, response policies, service groups
// and real services share: their parents, their slices and their work on a
// slice.
#include "duza/mgmt/osmcairntable_child.h"

#include <cstring>

#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osm_slices.h"
#include "duza/mgmt/osmcairntable_vs.h"

namespace duza {

using namespace osmcairntable_common;

duzaOstringstream& osmcairntable_ChildEntry::line(const char* file, int sourceLine) {
  return entryLine(kind_.common, id(), file, sourceLine);
}

std::string osmcairntable_ChildEntry::allocText(const char* what) const {
  return std::string(kind_.common.abbreviation) + " " + what;
}

void osmcairntable_ChildEntry::initTableEntryData(ose::SIGNAL** request, osmscpisl* registry,
                                                  osmcairntable_t* entityTables, uint8_t /*subscriber*/,
                                                  uint16_t epoch) {
  entityId() = ose::get32(*request, 8);
  named().index = entityId();
  initCommon(registry, entityTables, epoch);
}

void osmcairntable_ChildEntry::registerParentEntity(unsigned int parent) {
  line() << " register parent entity " << (kind_.parentsAreGroups ? "sgId=" : "vsId=") << parent;
  postLine();
  guard(initialized, id());
  parents.emplace(parent, parent);
}

void osmcairntable_ChildEntry::deregisterParentEntity(unsigned int parent) {
  line() << " deregister parent entity " << (kind_.parentsAreGroups ? "sgId=" : "vsId=") << parent;
  postLine();
  guard(initialized, id());
  parents.erase(parent);
}

void osmcairntable_ChildEntry::pushDownSliceCfg(osm_sliceId slice) {
  line() << " push down slice config," << slice;
  postLine();
  guard(initialized, id());
  if (slices->getSlice(slice) != nullptr && configuredFlag() != 0) configureSelfToSlice(slice);
}

void osmcairntable_ChildEntry::pushDownSliceDecfg(osm_sliceId slice, bool parentInactive) {
  line() << " push down slice deconfig," << slice;
  postLine();
  guard(initialized, id());
  osmcairntable_SliceList still;
  getSliceList(&still);
  if (still.count(slice) == 0 && slices->getSlice(slice) != nullptr) deconfigureSelfToSlice(slice, parentInactive);
}

bool osmcairntable_ChildEntry::anyParentActive() {
  bool active = false;
  for (loopIterator = parents.begin(); loopIterator != parents.end(); ++loopIterator) {
    const uint32_t parent = loopIterator->first;
    const osmAdminState_t* state = nullptr;
    if (kind_.parentsAreGroups) {
      if (auto* group = tables->serviceGroups.find(parent)) state = &group->adminState;
    } else if (auto* service = tables->virtualServices.find(parent)) {
      state = &service->adminState;
    }
    if (state == nullptr) {
      parentMissing(kind_.parentsAreGroups ? "SG" : "VS");
      return true;
    }
    active = active || *state == ADMINSTATE_ACTIVE;
  }
  return active;
}

void osmcairntable_ChildEntry::pushDownSliceDeactivate(osm_sliceId slice, bool parentInactive) {
  line() << " push down slice deactivate," << slice;
  postLine();
  guard(initialized, id());
  if (!anyParentActive() && slices->getSlice(slice) != nullptr) deactivateSelfToSlice(slice, parentInactive);
}

void osmcairntable_ChildEntry::getSliceList(osmcairntable_SliceList* list) {
  line() << " get slice list";
  postLine();
  guard(initialized, id());
  for (loopIterator = parents.begin(); loopIterator != parents.end(); ++loopIterator) {
    if (kind_.parentsAreGroups) {
      if (auto* group = tables->serviceGroups.find(loopIterator->first)) {
        group->getSliceList(list);
        continue;
      }
    } else if (auto* service = tables->virtualServices.find(loopIterator->first)) {
      service->getSliceList(list);
      continue;
    }
    parentMissing(kind_.parentsAreGroups ? "SG" : "VS");
    return;
  }
}

void osmcairntable_ChildEntry::queueSetState(osmscpisl_SliceInfo& slice, uint32_t action, bool parentInactive,
                                             const char* what) {
  osmcairntable_WorkItem item(kind_.common.setState, allocText(what).c_str(), slice);
  item.add32(kind_.common.idTag, id());
  adminState = action == 0 ? ADMINSTATE_ACTIVE : ADMINSTATE_INACTIVE;
  item.add32(kOsmTlvStateAction, action);
  if (parentInactive) item.add(kOsmTlvParentInactive, 0, nullptr);
  item.queue();
}

void osmcairntable_ChildEntry::configureSelfToSlice(osm_sliceId slice) {
  line() << " Config self to slice," << slice;
  postLine();
  guard(initialized, id());
  osmscpisl_SliceInfo* queue = slices->getSlice(slice);
  if (queue == nullptr) {
    OSM_RAISE(duza_osm_unknown_slice, slice.slot);
    osmErrHandler::errOsmFatal();
    return;
  }
  uint8_t& configured = sliceRecord(slice);
  if (changedFields.empty() && configured != 0) {
    pushSliceCfgToChildren(slice);
    line() << " Not submitting to slice, no change," << slice;
    postLine();
  } else {
    osmcairntable_WorkItem item(kind_.common.configure, allocText("config").c_str(), *queue);
    item.add32(kind_.common.idTag, id());
    addConfigureFields(item);
    if (!changedFields.empty()) item.addChangedFields(changedFields);
    pushSliceCfgToChildren(slice);
    item.queue();
    sliceRecord(slice) = 1;
  }
  queueSetState(*queue, 0, false, "config set state");
}

void osmcairntable_ChildEntry::deconfigureSelfToSlice(osm_sliceId slice, bool parentInactive) {
  line() << " Deconfig self from slice," << slice << " parentInactive=" << unsigned(parentInactive);
  postLine();
  guard(initialized, id());
  if (uint8_t* configured = existingSliceRecord(slice)) *configured = 0;
  osmscpisl_SliceInfo* queue = slices->getSlice(slice);
  if (queue == nullptr) return;
  queueSetState(*queue, 1, parentInactive, "deconfig set state");
  osmcairntable_WorkItem item(kind_.common.deconfigure, allocText("deconfig").c_str(), *queue);
  item.add32(kind_.common.idTag, id());
  item.queue();
  pushSliceDecfgToChildren(slice, true);
}

void osmcairntable_ChildEntry::deactivateSelfToSlice(osm_sliceId slice, bool parentInactive) {
  line() << " Deactivate self on slice," << slice << " parentInactive=" << unsigned(parentInactive);
  postLine();
  guard(initialized, id());
  osmscpisl_SliceInfo* queue = slices->getSlice(slice);
  if (queue == nullptr) return;
  queueSetState(*queue, 1, parentInactive, "deactivate set state");
  pushSliceDeactivateToChildren(slice, true);
}

void osmcairntable_ChildEntry::closureSelfToSlice(osm_sliceId slice) {
  line() << " Closure self on slice," << slice;
  postLine();
  guard(initialized, id());
  osmscpisl_SliceInfo* queue = slices->getSlice(slice);
  if (queue == nullptr) return;
  osmcairntable_WorkItem item(kind_.common.closure, allocText("closure").c_str(), *queue);
  item.add32(kind_.common.idTag, id());
  item.add16(kOsmTlvClosureEpoch, closureEpoch);
  item.queue();
}

void osmcairntable_ChildEntry::pushSliceCfgToChildren(osm_sliceId slice) {
  line() << " push config to children," << slice;
  postLine();
  guard(initialized, id());
}

void osmcairntable_ChildEntry::pushSliceDecfgToChildren(osm_sliceId slice, bool /*parentInactive*/) {
  line() << " push deconfig to children," << slice;
  postLine();
  guard(initialized, id());
}

void osmcairntable_ChildEntry::pushSliceDeactivateToChildren(osm_sliceId slice, bool /*parentInactive*/) {
  line() << " push deactivate to children," << slice;
  postLine();
  guard(initialized, id());
}

void osmcairntable_ChildEntry::markSliceNotConfigured(osm_sliceId slice) {
  line() << " Mark self not configured on slice," << slice;
  postLine();
  guard(initialized, id());
  if (uint8_t* configured = existingSliceRecord(slice)) *configured = 0;
}

void osmcairntable_ChildEntry::beginHandler(const char* text) {
  line() << text;
  postLine();
  guard(initialized, id());
}

void osmcairntable_ChildEntry::finishAdd(ose::SIGNAL** request) {
  configuredFlag() = 1;
  osmcairntable_SliceList sliceSet;
  getSliceList(&sliceSet);
  for (const auto& [slice, same] : sliceSet) configureSelfToSlice(slice);
  changedFields.clear();
  closureBarrier(kind_.common, id(), request, sliceSet, "add");
}

bool osmcairntable_ChildEntry::deleteEntry(ose::SIGNAL** request) {
  configuredFlag() = 0;
  osmcairntable_SliceList sliceSet;
  getSliceList(&sliceSet);
  parents.clear();
  loopIterator = parents.end();
  for (const auto& [slice, same] : sliceSet) deconfigureSelfToSlice(slice, false);
  return request == nullptr || *request == nullptr || closureBarrier(kind_.common, id(), request, sliceSet, "delete");
}

void osmcairntable_ChildEntry::deactivateEntry(ose::SIGNAL** request) {
  osmcairntable_SliceList sliceSet;
  getSliceList(&sliceSet);
  for (const auto& [slice, same] : sliceSet) deactivateSelfToSlice(slice, false);
  closureBarrier(kind_.common, id(), request, sliceSet, "deactivate");
}

bool osmcairntable_ChildEntry::takeSorry(uint32_t& type, char (&text)[516], uint32_t newType,
                                         const std::string& newText) {
  const size_t n = std::min<size_t>(newText.size(), 512);
  char fresh[516] = {};
  std::memcpy(fresh, newText.data(), n);
  const bool differs = type != newType || std::strcmp(text, fresh) != 0;
  type = newType;
  std::memcpy(text, fresh, sizeof fresh);
  return differs;
}

void osmcairntable_ChildEntry::addSorry(osmcairntable_WorkItem& item, uint32_t type, const char (&text)[516]) {
  uint8_t value[4 + 516];
  ose::put32(value, 0, type);
  std::memcpy(value + 4, text, 516);
  item.add(45, sizeof value, value);
}

}  // namespace duza
