// What the entries below a virtual service share (request policies,
// response policies, service groups, real services): their parents are
// entities of the tables (virtual services, or service groups), found by id
// at the moment of use; their slices are the union of their parents'
// slices; and a slice pushed down by a parent configures, deconfigures or
// deactivates them there by the same rules. Each kind adds its fields, its
// configure item's tags and, for a service group, its children.
//
// A parent id without an entry is an internal fault: it raises
// duza_osm_parent_does_not_exist with the parents' kind and takes the fatal
// action.
#pragma once

#include <cstdint>
#include <string>

#include "duza/mgmt/osmcairntable_entry.h"

namespace duza {

// An entry's index in the management tables: its id, no name.
struct cairn_NamedIndex_t {
  uint32_t index = 0xFFFFFFFF;
  const char* name = nullptr;
};

// A child kind: the common kind, and who its parents are.
struct osmcairntable_ChildKind {
  osmcairntable_Kind common;
  bool parentsAreGroups;  // else virtual services
};

class osmcairntable_ChildEntry : public osmcairntable_BaseTableEntry<unsigned int> {
 public:
  void registerParentEntity(unsigned int parent) override;
  void deregisterParentEntity(unsigned int parent) override;
  void pushDownSliceCfg(osm_sliceId slice) override;
  void pushDownSliceDecfg(osm_sliceId slice, bool parentInactive) override;
  void pushDownSliceDeactivate(osm_sliceId slice, bool parentInactive) override;
  void getSliceList(osmcairntable_SliceList* list) override;
  void configureSelfToSlice(osm_sliceId slice) override;
  void deconfigureSelfToSlice(osm_sliceId slice, bool parentInactive) override;
  void deactivateSelfToSlice(osm_sliceId slice, bool parentInactive) override;
  void closureSelfToSlice(osm_sliceId slice) override;
  // A leaf has no children: the line and the guard only.
  void pushSliceCfgToChildren(osm_sliceId slice) override;
  void pushSliceDecfgToChildren(osm_sliceId slice, bool parentInactive) override;
  void pushSliceDeactivateToChildren(osm_sliceId slice, bool parentInactive) override;

  // The entity id from word 2 of the creating request, the registry, the
  // tables and the closure epoch; the subscriber is not kept.
  void initTableEntryData(ose::SIGNAL** request, osmscpisl* registry, osmcairntable_t* entityTables, uint8_t subscriber,
                          uint16_t epoch);
  void markSliceNotConfigured(osm_sliceId slice);

 protected:
  explicit osmcairntable_ChildEntry(const osmcairntable_ChildKind& kind) : kind_(kind) {}

  // The fields every kind declares first.
  virtual uint32_t& entityId() = 0;
  virtual cairn_NamedIndex_t& named() = 0;
  virtual uint8_t& configuredFlag() = 0;
  // The configured-on-slice flag of the slice's record: made (flag 0) by
  // the first, null from the second when there is none.
  virtual uint8_t& sliceRecord(osm_sliceId slice) = 0;
  virtual uint8_t* existingSliceRecord(osm_sliceId slice) = 0;
  // The kind's field tags of its configure item, after the id tag.
  virtual void addConfigureFields(osmcairntable_WorkItem& item) const = 0;

  // A line with the kind's prefix and the entity id, placed at the caller.
  duzaOstringstream& line(const char* file = __builtin_FILE(), int sourceLine = __builtin_LINE());
  uint32_t id() { return entityId(); }

  // The first steps of a request handler: its line (" CORRAL add"), the
  // guard.
  void beginHandler(const char* text);
  // The common shape of the request handlers. `finishAdd` runs once the
  // fields are taken: the flag set, every slice configured, the closure
  // cycle. `deleteEntry` is true when the caller erases the entry now.
  void finishAdd(ose::SIGNAL** request);
  bool deleteEntry(ose::SIGNAL** request);
  void deactivateEntry(ose::SIGNAL** request);
  bool closureEntry(ose::SIGNAL** closure) { return handleClosure(kind_.common, id(), *closure); }

  // A field of the request: stored, and marked changed when the entry was
  // not configured or the value differs.
  template <class T>
  void takeField(T& field, T value, uint16_t tag, bool wasConfigured) {
    if (wasConfigured && field == value) return;
    field = value;
    changedFields.mark(tag);
  }

  // A sorry text as the entries keep it: at most 512 characters, then
  // zeros to the end of the 516 bytes. Stores the new one; true when it
  // differs (type, or text byte-wise).
  static bool takeSorry(uint32_t& type, char (&text)[516], uint32_t newType, const std::string& newText);
  static void addSorry(osmcairntable_WorkItem& item, uint32_t type, const char (&text)[516]);

 private:
  void queueSetState(osmscpisl_SliceInfo& slice, uint32_t action, bool parentInactive, const char* what);
  std::string allocText(const char* what) const;
  // Whether any parent is ADMINSTATE_ACTIVE; a missing one is fatal.
  bool anyParentActive();

  const osmcairntable_ChildKind& kind_;
};

}  // namespace duza
