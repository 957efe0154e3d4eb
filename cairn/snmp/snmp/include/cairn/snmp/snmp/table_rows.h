// The agent's tables as the engine reads them: by name, through the load
// module's default factory (the broker client in the snmp module), and
// their fields as SNMP values and numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/asn1/asnobj.h"

namespace cairn {

class cairn_env;

// An iterator over the table named `table` under `env` (null: no request
// environment); null when the module has no such table or memory ran out.
std::unique_ptr<smdb_iterator> snmpTableIterator(const char* table, cairn_env* env = nullptr);

// Field fx of the row as a number (the first four bytes of its image, most
// significant first: an integer, an enumeration, an IPv4 address); `absent`
// when the row lacks it.
uint32_t fieldWord(const smdb_row& row, unsigned fx, uint32_t absent = 0);
// Field fx's bytes as an OCTET STRING (empty when the row lacks it).
asnStrObj<unsigned char, 4> fieldOctets(const smdb_row& row, unsigned fx);
// Field fx's bytes as a string (empty when the row lacks it).
std::string fieldText(const smdb_row& row, unsigned fx);

}  // namespace cairn
