#include "security_tables.h"

#include <memory>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/snmp/snmp/table_rows.h"

namespace cairn::test {

bool SecurityTables::addTarget(const std::string& name, const std::string& address, const std::string& tags) {
  std::unique_ptr<smdb_iterator> it = snmpTableIterator("snmpTargetAddr");
  return it && it->row().fromString(0, name) && it->row().fromString(2, address) && it->row().fromString(3, tags) &&
         it->create();
}

bool SecurityTables::addVSwitch(const std::string& vSwitch, uint32_t number, const std::string& vRouter,
                                uint32_t vRouterNumber) {
  std::unique_ptr<smdb_iterator> s = snmpTableIterator("subscriberConfig");
  if (!s || !s->row().fromString(0, vSwitch) || !s->row().fromString(1, std::to_string(number)) || !s->create())
    return false;
  refp<cairn_env> inVSwitch = new cairn_env(false, CAIRN_APP_INTERNAL);
  inVSwitch->subRealm = number << 8;
  std::unique_ptr<smdb_iterator> r = snmpTableIterator("realmConfig", inVSwitch.get());
  return r && r->row().fromString(0, vRouter) && r->row().fromString(1, std::to_string(vRouterNumber)) && r->create();
}

}  // namespace cairn::test
