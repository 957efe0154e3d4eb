// What a forwarding slice knows of the subscriber's entities: per kind
// (virtual services, request policies, response policies, service groups,
// real services) an ordered map from the entity's id to its record, and the
// states the record goes through around a set-state request: the requested
// state while the request is in flight, settled when the slice confirms
// it, reverted when the slice refuses it.
//
// An operation on an absent id reports nothing: the queries give 0 (or
// null) and the state changes do nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace duza {

using osmscpisl_EntityState = uint32_t;
inline constexpr osmscpisl_EntityState OSMSCPISL_ENTITY_STATE_INVALID = 0;  // absent from the slice
inline constexpr osmscpisl_EntityState OSMSCPISL_ENTITY_STATE_INACTIVE = 1;
inline constexpr osmscpisl_EntityState OSMSCPISL_ENTITY_STATE_ACTIVATING = 2;
inline constexpr osmscpisl_EntityState OSMSCPISL_ENTITY_STATE_ACTIVE = 3;
inline constexpr osmscpisl_EntityState OSMSCPISL_ENTITY_STATE_DEACTIVATING = 4;

// The state's name; "Unknown" for a value outside them.
const char* getEntityStateName(osmscpisl_EntityState state);

// A set-state request's action: 0 activates, 1 deactivates; any other value
// is invalid.
using scpitlv_AdminStateAction = uint32_t;
inline constexpr scpitlv_AdminStateAction kAdminStateActivate = 0;
inline constexpr scpitlv_AdminStateAction kAdminStateDeactivate = 1;

struct osmscpisl_peBlock;

// The head every record starts with.
struct osmscpisl_EntityInfo {
  osmscpisl_EntityState state = OSMSCPISL_ENTITY_STATE_INVALID;
  osmscpisl_EntityState previousState = OSMSCPISL_ENTITY_STATE_INVALID;
  uint32_t stateChangeTime = 0;  // seconds since 1970; nothing records it
};

// A virtual service on a slice: its session handle and network-processor
// ids from the slice's configure response, its TTE group from the
// configure request, and its PE block (not owned).
struct osmscpisl_vsEntityInfo : osmscpisl_EntityInfo {
  uint32_t nsh = 0;
  uint16_t npId = 0;
  uint16_t npPortId = 0;
  uint32_t tteGroupId = 0;
  osmscpisl_peBlock* peBlock = nullptr;
};
struct osmscpisl_qpEntityInfo : osmscpisl_EntityInfo {
  uint32_t data = 0;
};
struct osmscpisl_ppEntityInfo : osmscpisl_EntityInfo {
  uint32_t data = 0;
};
struct osmscpisl_sgEntityInfo : osmscpisl_EntityInfo {
  osmscpisl_peBlock* peBlock = nullptr;
};
struct osmscpisl_rsEntityInfo : osmscpisl_EntityInfo {
  uint32_t data = 0;
};

// The records of one kind, iterated in id order. `kind` names the kind in
// the events ("VS"; "VS-all" for a request that covers them all).
//
// The records lie sorted by id in one array: a slice's records are added
// as its configuration arrives, mostly in rising id order, and looked up on
// every response, so an array costs one search and no node per record. A
// record's address holds only until the next Add or Remove.
template <class Info>
class osmscpisl_EntityMap {
 public:
  using Map = std::vector<std::pair<uint32_t, Info>>;

  explicit osmscpisl_EntityMap(const char* kind, const char* allKinds) : kind_(kind), allKinds_(allKinds) {}

  bool Exist(uint32_t id) const { return find(id) != map_.end(); }
  // Creates the record if absent (all fields zero), then makes it INACTIVE
  // with previous state INACTIVE and no PE block.
  void Add(uint32_t id);
  void Remove(uint32_t id) {
    const auto found = find(id);
    if (found != map_.end()) map_.erase(found);
  }
  void RemoveAll() { map_.clear(); }
  osmscpisl_EntityState GetState(uint32_t id) const;
  uint32_t GetStateUpdateTime(uint32_t id) const;
  Info* Data(uint32_t id);
  // Enters ACTIVATING (action 0) or DEACTIVATING (1), keeping the state
  // before in previousState; another action raises
  // duza_osm_unexpected_admin_state and takes the fatal action (the
  // previous state already kept).
  void SetStateAction(uint32_t id, scpitlv_AdminStateAction action);
  void SetStateActionAll(scpitlv_AdminStateAction action);
  // ACTIVATING becomes ACTIVE and DEACTIVATING INACTIVE; others stay.
  void SetStableState(uint32_t id);
  void SetStableState();
  // Back to the state before the last action.
  void RevertStableState(uint32_t id);
  void RevertStableState();

  const Map& map() const { return map_; }
  bool empty() const { return map_.empty(); }

 private:
  static void apply(Info& info, scpitlv_AdminStateAction action, const char* kind);
  typename Map::const_iterator lower(uint32_t id) const {
    return std::lower_bound(map_.begin(), map_.end(), id,
                            [](const auto& record, uint32_t v) { return record.first < v; });
  }
  typename Map::const_iterator find(uint32_t id) const {
    const auto at = lower(id);
    return at != map_.end() && at->first == id ? at : map_.end();
  }

  const char* kind_;
  const char* allKinds_;
  Map map_;
};

extern template class osmscpisl_EntityMap<osmscpisl_vsEntityInfo>;
extern template class osmscpisl_EntityMap<osmscpisl_qpEntityInfo>;
extern template class osmscpisl_EntityMap<osmscpisl_ppEntityInfo>;
extern template class osmscpisl_EntityMap<osmscpisl_sgEntityInfo>;
extern template class osmscpisl_EntityMap<osmscpisl_rsEntityInfo>;

}  // namespace duza
