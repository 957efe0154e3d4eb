// SNMP values and the management framework's field bytes: the framework
// holds numbers and identifiers as big-endian images and strings as their
// bytes; SNMP values hold numbers and sub-identifiers as native words.
#pragma once

#include <cstdint>

#include "cairn/smdb/smdb_bytes.h"
#include "cairn/snmp/asn1/asnobj.h"

namespace cairn {

// The field's bytes as a value of `tag`.
void valueOfField(const smdb_bytes& field, uint8_t tag, asnObj& value);
// The value's bytes as a field takes them.
smdb_bytes fieldBytesOf(const asnObj& value);

}  // namespace cairn
