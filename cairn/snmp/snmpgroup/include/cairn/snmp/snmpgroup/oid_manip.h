// The key map of a table: between a row's keys and the instance part of an
// object identifier (entry . column . keys), by the SMI rules of INDEX
// clauses: integers as one sub-identifier, strings byte by byte with or
// without a length, IMPLIED last keys without one.
//
// Built on the stack by every table operation; it allocates nothing.
// Parsing never fails as a whole: an instance cut short gives its complete
// keys as valid, the cut key as a partial value without the valid flag, and
// the keys after it as absent; nothing is read past the identifier or
// written past the 512-byte buffer, whatever lengths the instance claims.
#pragma once

#include <cstdint>

#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/snmpgroup/mib_records.h"

namespace cairn {

class tableOidManip {
 public:
  enum : unsigned { Read = 0, Write = 1 };  // seek modes (asnObjId::readop, writeop)
  static constexpr unsigned maxBytes = 512;
  static constexpr unsigned maxObjSubIds = 128;

  // A parsed key: absent, or its value bytes (integers and identifiers as
  // big-endian 32-bit words, the framework's byte images; strings a byte
  // per character) and whether it is complete.
  struct Key {
    bool present = false;
    bool valid = false;
    uint32_t length = 0;
    const unsigned char* value = nullptr;
  };

  tableOidManip(const snmpGroupProperties* p, asnObjId* id)
      : properties(p), oid(id), keyEnd(p->keyMap + p->keyCount), currentKey(p->keyMap) {}
  tableOidManip(const tableOidManip&) = delete;
  tableOidManip& operator=(const tableOidManip&) = delete;

  // Parses the instance from the identifier's read position on (callers
  // seek it to oidLength + 1); readPosition and currentKey then stand on the
  // first key.
  void ParseKeys();
  // The parsed key at readPosition, which moves on; absent after the last.
  Key takeKey();

  // Appends one key value for currentKey, which moves on (also after a
  // refusal): the bytes as the framework holds them. False when no key is
  // left, the value does not fit a fixed-length key (logged), or the
  // identifier is full (logged "snmp: keys are too big to fit in an object
  // identifier.").
  bool WriteKey(const void* data, unsigned int length);

  void seek(unsigned position, unsigned mode) { oid->seek(position, mode); }
  unsigned readSubId() { return oid->readSubId(); }
  int wrtSubId(unsigned id) { return oid->wrtSubId(id); }

  const snmpGroupProperties* properties;
  asnObjId* oid;
  alignas(4) unsigned char keys[maxBytes] = {};
  unsigned char* readPosition = keys;
  const snmpKeyDescriptor* keyEnd;
  const snmpKeyDescriptor* currentKey;

 private:
  // Parses one key into the entry at `at` (its header there); the entry's
  // end.
  unsigned char* parseKey(const snmpKeyDescriptor& key, unsigned char* at);
};

}  // namespace cairn
