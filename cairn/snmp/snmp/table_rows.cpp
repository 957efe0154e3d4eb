#include "cairn/snmp/snmp/table_rows.h"

#include "cairn/smdb/smdb_table.h"
#include "ose/bytes.h"

namespace cairn {

std::unique_ptr<smdb_iterator> snmpTableIterator(const char* table, cairn_env* env) {
  smdb_table* t = smdb_table::lookupTableByName(table);
  return std::unique_ptr<smdb_iterator>(t ? t->makeIterator(env) : nullptr);
}

uint32_t fieldWord(const smdb_row& row, unsigned fx, uint32_t absent) {
  if (!row.haveField(fx)) return absent;
  const smdb_bytes b = row.toBytes(fx);
  return b.length >= 4 ? ose::get32(b.data, 0) : absent;
}

asnStrObj<unsigned char, 4> fieldOctets(const smdb_row& row, unsigned fx) {
  if (!row.haveField(fx)) return {};
  const smdb_bytes b = row.toBytes(fx);
  return {b.data, b.length};
}

std::string fieldText(const smdb_row& row, unsigned fx) {
  if (!row.haveField(fx)) return {};
  const smdb_bytes b = row.toBytes(fx);
  return std::string(reinterpret_cast<const char*>(b.data), b.length);
}

}  // namespace cairn
