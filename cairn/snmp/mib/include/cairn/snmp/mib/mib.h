// The MIB tree: every registered MIB object of the load module, in object
// identifier order, with the look-ups the resolvers make per variable.
//
// The generated MIB units register their objects in their static
// constructors (snmpRegisterMibObj), before any process runs; afterwards
// both SNMP processes only read the one tree, so it takes no lock. A
// registration that repeats an identifier, or lies below an earlier one,
// is a fatal internal error: it guards generated data, which traffic never
// reaches.
#pragma once

#include <cstdint>

#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/snmp/containers.h"
#include "cairn/snmp/snmpgroup/mib_records.h"
#include "cairn/types/oid.h"

namespace cairn {

// One registered object, ordered by its identifier (cmpObjId: a prefix
// before its extensions, and -1 for a registration whose identifier begins
// the key).
class mibObject : public BTElement {
 public:
  mibObject() = default;
  // Copies the identifier's `length` sub-identifiers.
  mibObject(const asnObjId& id, snmpGroupFactory f, const snmpGroupProperties* p, const void* a);

  const void* getKey() const override { return &key; }
  int32_t compare(const void* other) const override { return cmpObjId(key, *static_cast<const asnObjId*>(other)); }

  asnObjId key;
  snmpGroupFactory factory = nullptr;
  const snmpGroupProperties* properties = nullptr;
  const void* argument = nullptr;
};

class MibTree : public snmpMibTree_innards {
 public:
  MibTree() = default;
  // Removes and destroys every object.
  virtual ~MibTree();

  // Inserts `o` (null: nothing). An object whose identifier equals, or lies
  // below, a registered one: fatal "obj == 0".
  void Insert(mibObject* o);
  // exact: the object registered at `id`, else the one with the longest
  // identifier that begins it, else null. Not exact: the first object whose
  // identifier is greater than `id` (one that extends it counts as greater;
  // one that begins it does not); null after the last.
  mibObject* lookup(const asnObjId& id, int exact) const {
    return static_cast<mibObject*>(snmpMibTree_innards::lookup(&id, exact));
  }
};

// The registry: the one tree of the load module.
class Mib : public MibTree {
 public:
  // Registers one object under the context `contextName`, which must be
  // empty (fatal "contextName[0] == '\0'"): only the default context is
  // registered into. Makes the tree at the first registration.
  static void Register(const char* contextName, const asnObjId& id, snmpGroupFactory factory,
                       const snmpGroupProperties* properties, const void* argument);
  static void Register(const asnObjId& id, snmpGroupFactory factory, const snmpGroupProperties* properties,
                       const void* argument);
  // The tree that serves a context: the one tree (every context is served
  // by it), or null while nothing is registered.
  static MibTree* ResolveContext(const char* contextName);
  static MibTree* ResolveContext(const asnStrObj<unsigned char, 4>& contextName);
};

// The load module's tree; null until the first registration.
extern Mib* MIB;

// Registers the record's identifier, factory, properties and argument under
// the default context.
void snmpRegisterMibObj(const snmpRegisterMibGroup* record);

// The object-resource table (entries by index). In this system nothing
// makes entries: the table stays empty and its time stamp 0.
class snmpObjResource : public P2Element {
 public:
  // Takes the next index, copies the identifier (byteLength / 4
  // sub-identifiers) and the description, notes the up-time and enters the
  // table (an index present already: fatal).
  snmpObjResource(const unsigned int* ids, unsigned int byteLength, const char* text);
  // Leaves the table (an index not present: fatal) and notes the up-time.
  ~snmpObjResource() override;
  snmpObjResource(const snmpObjResource&) = delete;
  snmpObjResource& operator=(const snmpObjResource&) = delete;

  // The index, carried in the key's value.
  const void* getKey() const override { return reinterpret_cast<const void*>(uintptr_t(index)); }

  static snmpSortedList_innards& GetTable();
  static uint32_t TableTimeStamp();

  uint32_t index;
  Oid oid;
  char* description;
  uint32_t upTime;
};

}  // namespace cairn
