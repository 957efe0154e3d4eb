// The entity records of a slice and their set-state transitions.
#include "duza/mgmt/osm_entity_states.h"

#include "duza/mgmt/osm_output.h"

namespace duza {

// Tracks the administrative state of each entity of a slice, keyed by id, as a two-step change. An
// action first moves an entity to ACTIVATING or DEACTIVATING and remembers the state it left;
// later the change is either settled into ACTIVE or INACTIVE, or reverted to the remembered state.
// Each step exists for one id and for the whole map, and an id that is not in the map is passed
// over without an error.
const char* getEntityStateName(osmscpisl_EntityState state) {
  static constexpr const char* kNames[] = {"OSMSCPISL_ENTITY_STATE_INVALID", "OSMSCPISL_ENTITY_STATE_INACTIVE",
                                           "OSMSCPISL_ENTITY_STATE_ACTIVATING", "OSMSCPISL_ENTITY_STATE_ACTIVE",
                                           "OSMSCPISL_ENTITY_STATE_DEACTIVATING"};
  return state < std::size(kNames) ? kNames[state] : "Unknown";
}

template <class Info>
void osmscpisl_EntityMap<Info>::Add(uint32_t id) {
  // The entries stay sorted by id, because a new one goes in at the position lower() finds. An id
  // already present is not duplicated: its two states go back to INACTIVE and its stateChangeTime
  // is kept.
  auto at = map_.begin() + (lower(id) - map_.cbegin());
  if (at == map_.end() || at->first != id) at = map_.insert(at, {id, Info{}});
  Info& info = at->second;
  info.state = OSMSCPISL_ENTITY_STATE_INACTIVE;
  info.previousState = OSMSCPISL_ENTITY_STATE_INACTIVE;
  // Compiled only for info types that have a peBlock member. It just clears the pointer; handing a
  // block back to the free list is the work of osmscpisl_SliceInfo::releasePeBlock.
  if constexpr (requires { info.peBlock; }) info.peBlock = nullptr;
}

template <class Info>
osmscpisl_EntityState osmscpisl_EntityMap<Info>::GetState(uint32_t id) const {
  const auto found = find(id);
  return found == map_.end() ? OSMSCPISL_ENTITY_STATE_INVALID : found->second.state;
}

template <class Info>
uint32_t osmscpisl_EntityMap<Info>::GetStateUpdateTime(uint32_t id) const {
  const auto found = find(id);
  return found == map_.end() ? 0 : found->second.stateChangeTime;
}

// The pointer leads into the map's own storage, so do not keep it across an Add that inserts a new
// id.
template <class Info>
Info* osmscpisl_EntityMap<Info>::Data(uint32_t id) {
  const auto found = find(id);
  return found == map_.end() ? nullptr : &map_[size_t(found - map_.cbegin())].second;
}

template <class Info>
void osmscpisl_EntityMap<Info>::apply(Info& info, scpitlv_AdminStateAction action, const char* kind) {
  // Only one earlier state is remembered. Activating an INACTIVE entity gives ACTIVATING with
  // INACTIVE saved; a second action before settling would save ACTIVATING instead.
  info.previousState = info.state;
  if (action == kAdminStateActivate) {
    info.state = OSMSCPISL_ENTITY_STATE_ACTIVATING;
  } else if (action == kAdminStateDeactivate) {
    info.state = OSMSCPISL_ENTITY_STATE_DEACTIVATING;
  } else {
    OSM_RAISE(duza_osm_unexpected_admin_state, kind, int(action));
    osmErrHandler::errOsmFatal();
  }
}

template <class Info>
void osmscpisl_EntityMap<Info>::SetStateAction(uint32_t id, scpitlv_AdminStateAction action) {
  if (Info* info = Data(id)) apply(*info, action, kind_);
}

template <class Info>
void osmscpisl_EntityMap<Info>::SetStateActionAll(scpitlv_AdminStateAction action) {
  for (auto& [id, info] : map_) apply(info, action, allKinds_);
}

namespace {

// States other than the two transitional ones stay as they are, so settling twice changes nothing
// more.
template <class Info>
void settle(Info& info) {
  if (info.state == OSMSCPISL_ENTITY_STATE_ACTIVATING) {
    info.state = OSMSCPISL_ENTITY_STATE_ACTIVE;
  } else if (info.state == OSMSCPISL_ENTITY_STATE_DEACTIVATING) {
    info.state = OSMSCPISL_ENTITY_STATE_INACTIVE;
  }
}

}  // namespace

template <class Info>
void osmscpisl_EntityMap<Info>::SetStableState(uint32_t id) {
  if (Info* info = Data(id)) settle(*info);
}

template <class Info>
void osmscpisl_EntityMap<Info>::SetStableState() {
  for (auto& [id, info] : map_) settle(info);
}

template <class Info>
void osmscpisl_EntityMap<Info>::RevertStableState(uint32_t id) {
  if (Info* info = Data(id)) info->state = info->previousState;
}

template <class Info>
void osmscpisl_EntityMap<Info>::RevertStableState() {
  for (auto& [id, info] : map_) info.state = info.previousState;
}

// The member templates are defined in this source file, so a new info type needs its own line here
// or its users will not link.
template class osmscpisl_EntityMap<osmscpisl_vsEntityInfo>;
template class osmscpisl_EntityMap<osmscpisl_qpEntityInfo>;
template class osmscpisl_EntityMap<osmscpisl_ppEntityInfo>;
template class osmscpisl_EntityMap<osmscpisl_sgEntityInfo>;
template class osmscpisl_EntityMap<osmscpisl_rsEntityInfo>;

}  // namespace duza
