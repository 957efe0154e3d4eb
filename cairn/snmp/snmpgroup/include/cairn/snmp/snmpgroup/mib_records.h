// The MIB registration records: the contract between the engine and the
// generated MIB units of every component. Every record is constant data
// emitted by the generator (tools/schemagen's MIB placements), fields in
// this order; the engine only reads them.
//
// Names a generated unit gives the data of one group <name>:
//   <name>Oid                        the registered identifier's sub-identifiers
//   cmu_<name>_OidSize               their count
//   snmp_mib_register__<name>        the snmpRegisterMibGroup record
//   snmp_<name>Prop                  the snmpGroupProperties record
//   smdb_<name>_                     the word that holds the management table
//   <name>LeafIdMask, <name>WriteMask, <name>AsnTypes
//                                    the column bitmaps and value tags
//   snmp2AppId_<name>                the column-to-field map
//   <name>VerifyLength, vl<object>   the per-column length lists, each list
//   <name>KeyMap                     the key descriptors
// and each unit one null-terminated array of record pointers,
// arrayof_snmpRegisterMibGroup, which its static constructor walks, calling
// snmpRegisterMibObj for each record in order (cairn/snmp/mib/mib.h). All
// registrations of the scalars of one table share one properties record.
#pragma once

#include <cstdint>

namespace cairn {

class smdb_table;
class snmpGroup;
class snmpGroupProperties;
class rowStateTransition;

// Makes the group of one request: (properties, the request environment
// (cairn_env*, may be null), the record's argument).
using snmpGroupFactory = snmpGroup* (*)(const snmpGroupProperties* properties, const void* cookie,
                                        const void* argument);

// A length constraint of a writable column: kind 0, the value's byte length
// must equal `first`; kind 1, it must lie in first..second.
struct snmpLengthConstraint {
  uint8_t kind;
  uint32_t first;
  uint32_t second;
};
extern const snmpLengthConstraint snmp_size4;       // exactly 4 (numbers and addresses)
extern const snmpLengthConstraint snmp_size6;       // exactly 6
extern const snmpLengthConstraint snmp_size8;       // exactly 8
extern const snmpLengthConstraint snmp_0_to_255;    // 0 to 255
extern const snmpLengthConstraint snmp_0_to_65535;  // 0 to 65535
extern const snmpLengthConstraint snmp_0_to_512;    // 0 to 512

// One key of a table's index, in key order; key i is field i of the table.
struct snmpKeyDescriptor {
  // kind: 0 a length sub-identifier precedes the key; 2 fixed length; 1 or
  // 3 implied (runs to the identifier's end; only the last key).
  enum : uint8_t { prefixed = 0, implied = 1, fixed = 2 };
  uint8_t kind;          // low two bits used
  uint32_t fixedLength;  // kind 2: bytes of a string, sub-identifiers of an identifier
  uint8_t type;          // the value's tag: INTEGER, Gauge32, TimeTicks, OCTET STRING, IpAddress, OID
  bool isImplied() const { return (kind & 1) != 0; }
  bool isFixed() const { return (kind & 3) == fixed; }
};

// How the columns of one group map onto one management table.
class snmpGroupProperties {
 public:
  smdb_table* const* table;  // the word that holds the table
  unsigned oidLength;        // sub-identifiers of the group's identifier (scalar prefix, or table entry)
  unsigned maxColumn;
  const unsigned char* leafIdMask;                         // accessible columns: column c is bit c % 8 of byte c / 8
  const unsigned char* writeMask;                          // writable columns, the same layout
  const unsigned char* asnTypes;                           // per column 0..maxColumn: its tag; 0 when not accessible
  const unsigned int* appId;                               // per column 0..maxColumn: the table's field
  const snmpLengthConstraint* const* const* verifyLength;  // per column: null or a null-ended list
  const snmpKeyDescriptor* keyMap;                         // the keys in order (none for scalars)
  uint8_t keyCount;
  unsigned statusColumn;                // the RowStatus or EntryStatus column of a row-creation table; 0
  const rowStateTransition* statusFSM;  // its state machine; null
  // Capacity of the identifier a GETNEXT walk builds in the group:
  // scalars oidLength + 2; fixed-length keys oidLength + 1 + their lengths;
  // a variable-length key 128 plus the fixed lengths after the last such.
  unsigned nextOidLength;
  unsigned isTable;  // 1 tables, 0 scalars

  // Whether column c is accessible (writable): its bit of the mask.
  bool accessible(unsigned c) const { return bit(leafIdMask, c); }
  bool writable(unsigned c) const { return bit(writeMask, c); }

 private:
  bool bit(const unsigned char* mask, unsigned c) const {
    return c <= maxColumn && mask && (mask[c / 8] >> (c % 8) & 1) != 0;
  }
};

// The registration of one identifier.
struct snmpRegisterMibGroup {
  const unsigned int* oid;
  unsigned oidSize;  // bytes, 4 per sub-identifier
  snmpGroupFactory factory;
  const snmpGroupProperties* properties;
  const void* argument;  // a row-creation table's create-list holder; else null
};

}  // namespace cairn
