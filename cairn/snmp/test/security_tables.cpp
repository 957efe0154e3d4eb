#include "security_tables.h"

#include <memory>

#include "cairn/snmp/snmp/table_rows.h"

namespace cairn::test {

bool SecurityTables::addTarget(const std::string& name, const std::string& address, const std::string& tags) {
  std::unique_ptr<smdb_iterator> it = snmpTableIterator("snmpTargetAddr");
  return it && it->row().fromString(0, name) && it->row().fromString(2, address) && it->row().fromString(3, tags) &&
         it->create();
}

}  // namespace cairn::test
