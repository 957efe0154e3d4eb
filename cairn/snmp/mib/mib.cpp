/*
 * Keeps one process-wide tree of registered MIB objects and a separate table of object resources.
 * Registration records become tree nodes keyed by object identifier; the first registration
 * creates the tree, so resolving a context before that gives null. The tree destroys its nodes,
 * while resource entries link themselves into the table when constructed and unlink when
 * destroyed, each change moving a shared time stamp.
 */
#include "cairn/snmp/mib/mib.h"

#include <cstring>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/snmp/snmp/snmp_glue.h"

namespace cairn {

Mib* MIB = nullptr;

mibObject::mibObject(const asnObjId& id, snmpGroupFactory f, const snmpGroupProperties* p, const void* a)
    : factory(f), properties(p), argument(a) {
  key.assign(id);
}

MibTree::~MibTree() {
  while (BTElement* first = find_prev_most(root)) {
    remove(first);
    first->destroy();
  }
}

void MibTree::Insert(mibObject* o) {
  if (!o) return;
  const mibObject* obj = lookup(o->key, 1);
  CAIRN_ASSERT(obj == 0);
  insert(o);
}

void Mib::Register(const char* contextName, const asnObjId& id, snmpGroupFactory factory,
                   const snmpGroupProperties* properties, const void* argument) {
  CAIRN_ASSERT(contextName[0] == '\0');
  if (!MIB) MIB = new Mib;
  MIB->Insert(new mibObject(id, factory, properties, argument));
}

void Mib::Register(const asnObjId& id, snmpGroupFactory factory, const snmpGroupProperties* properties,
                   const void* argument) {
  Register("", id, factory, properties, argument);
}

MibTree* Mib::ResolveContext(const char*) { return MIB; }

MibTree* Mib::ResolveContext(const asnStrObj<unsigned char, 4>&) { return MIB; }

void snmpRegisterMibObj(const snmpRegisterMibGroup* record) {
  Mib::Register(asnObjId(record->oid, record->oidSize), record->factory, record->properties, record->argument);
}

namespace {

snmpSortedList_innards ObjResourceTable;
uint32_t curIndex = 0;
uint32_t tableTimeStamp = 0;

}  // namespace

// byteLength counts bytes, not identifiers: 16 bytes give 4. The index grows with each entry and
// is not handed back on destruction.
snmpObjResource::snmpObjResource(const unsigned int* ids, unsigned int byteLength, const char* text)
    : index(curIndex++),
      oid(ids, byteLength / 4),
      description(new char[std::strlen(text) + 1]),
      upTime(snmp_sysUpTime()) {
  std::strcpy(description, text);
  void* index_ = reinterpret_cast<void*>(uintptr_t(index));
  CAIRN_ASSERT(ObjResourceTable.lookup((void*)index_) == 0);
  ObjResourceTable.insert(this);
  tableTimeStamp = upTime;
}

snmpObjResource::~snmpObjResource() {
  void* index_ = reinterpret_cast<void*>(uintptr_t(index));
  CAIRN_ASSERT(ObjResourceTable.lookup((void*)index_) != 0);
  ObjResourceTable.remove(this);
  delete[] description;
  tableTimeStamp = snmp_sysUpTime();
}

snmpSortedList_innards& snmpObjResource::GetTable() { return ObjResourceTable; }

uint32_t snmpObjResource::TableTimeStamp() { return tableTimeStamp; }

}  // namespace cairn
