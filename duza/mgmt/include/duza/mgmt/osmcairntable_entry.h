// What every entity entry of the subscriber (virtual service, request
// policy, response policy, service group, real service) has in common: the
// data, the fourteen operations by which an entry and its relatives push
// slice work through the entity hierarchy, and the closure protocol that
// holds a request's answer until every slice has taken the request's work.
//
// An entry turns each change into work items on the queues of the slices
// (osm_slice_info.h); after the items of a request it queues one closure
// item on every slice of the registry, and when the state machine reaches
// that item the process sends itself the kind's closure signal. The request
// goes back to corral, renumbered, with the last closure signal of the
// entry's closure epoch; a closure signal of another epoch (queued before
// corral came back and the tables were cleared) is traced and ignored.
//
// Failures inside an entry are internal: each raises its event and takes
// the fatal action. Every operation but printInfo first checks that the
// entry was initialized.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_slice_id.h"
#include "duza/mgmt/osmcairntable.h"
#include "duza/osmapi/osmapi.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace duza {

class osmscpisl;
class osmscpisl_SliceInfo;
class duzaOstringstream;

using osmAdminState_t = uint32_t;
inline constexpr osmAdminState_t ADMINSTATE_INACTIVE = 0;
inline constexpr osmAdminState_t ADMINSTATE_ACTIVE = 1;

// A list of slices (key and value equal), as the registry gives them.
using osmcairntable_SliceList = std::map<osm_sliceId, osm_sliceId>;

// The tags that travel in every kind's items.
inline constexpr uint16_t kOsmTlvStateAction = 9;
inline constexpr uint16_t kOsmTlvClosureEpoch = 51;
inline constexpr uint16_t kOsmTlvParentInactive = 54;
inline constexpr uint16_t kOsmTlvChangedFields = 60000;

// The items of one kind: code, buffer bytes and list capacity.
struct osmcairntable_ItemKind {
  uint32_t code;
  uint32_t bytes;
  uint32_t capacity;
};

// What tells the kinds apart in the common code: the texts of its lines and
// events, its id tag, its items and its requests.
struct osmcairntable_Kind {
  const char* abbreviation;  // "VS"
  const char* idName;        // "vsId="
  uint16_t idTag;
  osmcairntable_ItemKind configure, setState, deconfigure, closure;
  ose::SIGSELECT addRequest, deleteRequest, deactivateRequest;
};

// The fields of the running request that changed (their tags), ascending.
class osmcairntable_ChangedFields {
 public:
  void mark(uint16_t tag) {
    const auto at = std::lower_bound(tags_.begin(), tags_.end(), tag);
    if (at == tags_.end() || *at != tag) tags_.insert(at, tag);
  }
  bool empty() const { return tags_.empty(); }
  void clear() { tags_.clear(); }
  const std::vector<uint16_t>& tags() const { return tags_; }

 private:
  std::vector<uint16_t> tags_;
};

// The work item being built for one slice: allocated from the module heap,
// filled TLV by TLV, handed to the slice's queue; a failed allocation or a
// full list raises its event and takes the fatal action.
class osmcairntable_WorkItem {
 public:
  // An item for `slice`'s queue; `allocText` names it in the allocation
  // failure ("VS config").
  osmcairntable_WorkItem(const osmcairntable_ItemKind& kind, const char* allocText, osmscpisl_SliceInfo& slice);
  ~osmcairntable_WorkItem();
  osmcairntable_WorkItem(const osmcairntable_WorkItem&) = delete;
  osmcairntable_WorkItem& operator=(const osmcairntable_WorkItem&) = delete;

  // A length past what a TLV can say fails as a full list.
  void add(uint16_t tag, uint32_t length, const void* value);
  void add32(uint16_t tag, uint32_t value);
  void add16(uint16_t tag, uint16_t value);
  void add8(uint16_t tag, uint8_t value);
  // TLV 60000 with the changed-field list of `fields`.
  void addChangedFields(const osmcairntable_ChangedFields& fields);
  // Appends the item to the slice's queue, which takes it over.
  void queue();

 private:
  osmscpisl_SliceInfo& slice_;
  ose::SIGNAL* item_ = nullptr;
  uint32_t bytes_ = 0;
};

// The shared pieces of the entries' operations.
namespace osmcairntable_common {

// Starts a level-1 line with the terse prefix of the caller's position
// (the defaults are the call's own file and line),
// the kind's prefix ("VS vsId=") and the id in decimal;
// handleSyslogOut(1, oOut) posts it.
duzaOstringstream& entryLine(const osmcairntable_Kind& kind, uint32_t id, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE());
// Starts a level-1 line with the terse prefix only.
duzaOstringstream& plainLine(const char* file = __builtin_FILE(), int line = __builtin_LINE());
// " sliceId.slot=<slot> sliceId.engineIdx=<engine>".
duzaOstringstream& operator<<(duzaOstringstream& out, const osm_sliceId& slice);
void postLine();

// The guard: an uninitialized entry raises duza_osm_entity_not_initialized
// with its id and takes the fatal action.
void guard(uint8_t initialized, uint32_t id);
// duza_osm_unexpected_internal_app_error with `text`, then the fatal action.
void internalError(const char* text);
// duza_osm_parent_does_not_exist with the parent kind ("VS", "SG").
void parentMissing(const char* kind);

// The answer of `request` (a held request of the kind), 0 for another number.
ose::SIGSELECT replyOf(const osmcairntable_Kind& kind, ose::SIGSELECT request);
// Sends the request back to its sender under its answer number.
void answer(ose::SIGNAL** request);
// Frees a request (a held one, dropped unanswered). An add's key material
// was wiped when the entry took it.
void freeRequest(ose::SIGNAL** request);

// A slice's SSL record (a virtual or real service's) into counters kept in
// its word order: the two levels taken as reported, the two counts added.
void addSslRecord(uint32_t (&into)[4], const scpiVsSslStats_t& record);

}  // namespace osmcairntable_common

template <class K>
class osmcairntable_BaseTableEntry {
 public:
  osmcairntable_BaseTableEntry() = default;
  virtual ~osmcairntable_BaseTableEntry() { osmcairntable_common::freeRequest(&heldRequest); }
  osmcairntable_BaseTableEntry(const osmcairntable_BaseTableEntry&) = delete;
  osmcairntable_BaseTableEntry& operator=(const osmcairntable_BaseTableEntry&) = delete;

  // The slice operations, in their slot order.
  virtual void registerParentEntity(K parent) = 0;
  virtual void deregisterParentEntity(K parent) = 0;
  virtual void pushDownSliceCfg(osm_sliceId slice) = 0;
  virtual void pushDownSliceDecfg(osm_sliceId slice, bool parentInactive) = 0;
  virtual void pushDownSliceDeactivate(osm_sliceId slice, bool parentInactive) = 0;
  virtual void getSliceList(osmcairntable_SliceList* list) = 0;
  virtual void printInfo(int (*printer)(const char*, ...)) = 0;
  virtual void configureSelfToSlice(osm_sliceId slice) = 0;
  virtual void deconfigureSelfToSlice(osm_sliceId slice, bool parentInactive) = 0;
  virtual void deactivateSelfToSlice(osm_sliceId slice, bool parentInactive) = 0;
  virtual void closureSelfToSlice(osm_sliceId slice) = 0;
  virtual void pushSliceCfgToChildren(osm_sliceId slice) = 0;
  virtual void pushSliceDecfgToChildren(osm_sliceId slice, bool parentInactive) = 0;
  virtual void pushSliceDeactivateToChildren(osm_sliceId slice, bool parentInactive) = 0;

  osmtrace_ObjDebug trace;
  uint8_t initialized = 0;
  osmAdminState_t adminState = ADMINSTATE_INACTIVE;
  osmscpisl* slices = nullptr;
  osmcairntable_t* tables = nullptr;
  ose::SIGNAL* heldRequest = nullptr;
  uint16_t closureCount = 0;
  uint16_t closureEpoch = 0;
  osmcairntable_ChangedFields changedFields;
  std::map<K, K> parents;
  typename std::map<K, K>::iterator loopIterator = parents.end();

 protected:
  // The common part of initTableEntryData.
  void initCommon(osmscpisl* registry, osmcairntable_t* entityTables, uint16_t epoch) {
    slices = registry;
    tables = entityTables;
    closureEpoch = epoch;
    initialized = 1;
  }

  // The last step of the add, delete and deactivate handlers: a closure
  // item on every slice of `sliceSet` and of the registry, counted; the
  // request is held until they are all back, or answered now when there
  // is no slice. `handler` is "add", "delete" or "deactivate". Returns
  // whether the answer went out now.
  bool closureBarrier(const osmcairntable_Kind& kind, uint32_t id, ose::SIGNAL** request,
                      osmcairntable_SliceList& sliceSet, const char* handler);

  // The closure handler: true when the closure completed a delete.
  bool handleClosure(const osmcairntable_Kind& kind, uint32_t id, ose::SIGNAL* closure);
};

// The closure barrier and closure handler, shared by both instantiations.
namespace osmcairntable_common {
void registrySlices(osmscpisl* registry, osmcairntable_SliceList& list);
void closureCountNotZero(const osmcairntable_Kind& kind, uint32_t id, const char* handler);
void sentAtOnce(const osmcairntable_Kind& kind, uint32_t id, const char* handler);
void closureLine(const osmcairntable_Kind& kind, uint32_t id, uint16_t count, ose::SIGNAL* closure);
void epochMismatch(const osmcairntable_Kind& kind, uint32_t id, uint16_t epoch, ose::SIGNAL* closure);
void closureDone(const osmcairntable_Kind& kind, uint32_t id);
// Words of a closure signal.
uint32_t closureEpochOf(ose::SIGNAL* closure);
}  // namespace osmcairntable_common

template <class K>
bool osmcairntable_BaseTableEntry<K>::closureBarrier(const osmcairntable_Kind& kind, uint32_t id, ose::SIGNAL** request,
                                                     osmcairntable_SliceList& sliceSet, const char* handler) {
  namespace common = osmcairntable_common;
  if (closureCount != 0) common::closureCountNotZero(kind, id, handler);
  common::registrySlices(slices, sliceSet);
  for (const auto& [slice, same] : sliceSet) {
    ++closureCount;
    closureSelfToSlice(slice);
  }
  if (closureCount != 0) {
    heldRequest = *request;
    *request = nullptr;
    return false;
  }
  common::sentAtOnce(kind, id, handler);
  common::answer(request);
  return true;
}

template <class K>
bool osmcairntable_BaseTableEntry<K>::handleClosure(const osmcairntable_Kind& kind, uint32_t id, ose::SIGNAL* closure) {
  namespace common = osmcairntable_common;
  common::closureLine(kind, id, closureCount, closure);
  common::guard(initialized, id);
  if (common::closureEpochOf(closure) != closureEpoch) {
    common::epochMismatch(kind, id, closureEpoch, closure);
    return false;
  }
  char text[64];
  if (closureCount == 0) {
    std::snprintf(text, sizeof text, "Closure count 0 in %s closure handler", kind.abbreviation);
    common::internalError(text);
    return false;
  }
  if (--closureCount != 0) return false;
  if (heldRequest == nullptr) {
    std::snprintf(text, sizeof text, "Complete signal NULL in %s closure handler", kind.abbreviation);
    common::internalError(text);
    return false;
  }
  const ose::SIGSELECT number = ose::get32(heldRequest, 0);
  if (common::replyOf(kind, number) == 0) {
    std::snprintf(text, sizeof text, "Complete signal illegal in %s closure handler", kind.abbreviation);
    common::internalError(text);
    return false;
  }
  common::closureDone(kind, id);
  common::answer(&heldRequest);
  return number == kind.deleteRequest;
}

}  // namespace duza
