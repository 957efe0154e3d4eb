// The fixed enumerations of the framework, and smdb_OnOff, the class of the
// two-valued ones.
//
// The on/off types ("Allow", "OnOff", "boolean", "enable") store 1 for off
// and 2 for on, as their item values say, and keep that number in the saved
// configuration; their byte form follows the SNMP truth value (1 true,
// 2 false), and their signal form is a one-byte boolean. The other
// enumerations are plain smdb_enum objects.
#pragma once

#include "cairn/smdb/smdb_enum.h"

namespace cairn {

class smdb_OnOff : public smdb_enum {
 public:
  using smdb_enum::smdb_enum;

  // Four bytes: 1 for on (any value above 1), 2 for off.
  const smdb_bytes toBytes(const void* v) const override;
  // Exactly four bytes holding 1 (stores on) or 2 (stores off).
  bool fromBytes(void* v, const smdb_bytes& b) override;
  // The stored number, four bytes.
  const smdb_bytes toCDB(const void* v, const smdb_iterator& it) const override;
  // One byte: 1 for on (any value above 1), 0 for off; it points at a
  // constant of the object.
  const smdb_bytes toSignal(const void* v, const smdb_iterator& it) const override;
  // Exactly one byte: non-zero stores on, zero off.
  bool fromSignal(void* v, const smdb_bytes& b, const smdb_iterator& it) override;

 private:
  const unsigned char off_ = 0;
  const unsigned char on_ = 1;
};

// The enumerations beyond the on/off ones: the public-key status (registered as "inuse|backup"), SNMP storage types,
// security levels and notification types, and the RADIUS attribute types
// (registered as "protocol data types").
extern smdb_type& smdb_type_PubkeyStatus_instance;
extern smdb_type& smdb_type_storagetype_instance;
extern smdb_type& smdb_type_securitylevel_instance;
extern smdb_type& smdb_type_trap_type_instance;
extern smdb_type& smdb_type_radiusType_instance;

}  // namespace cairn
