#include "cairn/snmp/snmp/context.h"

#include <cstring>
#include <memory>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/snmp/asn1/pdu.h"

namespace cairn {

asnStrObj<unsigned char, 4> configuredEngineId() {
  smdb_table* table = smdb_table::lookupTableByName("engineConf");
  if (!table) return {};
  std::unique_ptr<smdb_iterator> it(table->makeIterator(nullptr));
  if (!it || !it->get() || !it->row().haveField(0)) return {};
  const smdb_bytes id = it->row().toBytes(0);
  asnStrObj<unsigned char, 4> engineId(id.data, id.length);
  return engineId;
}

snmpContext::snmpContext() : engineId(configuredEngineId()) {}

snmpContext::snmpContext(const char* text)
    : name(reinterpret_cast<const unsigned char*>(text), unsigned(std::strlen(text))), engineId(configuredEngineId()) {}

message_snmp::message_snmp() : receiver(true, 2147483647) { listen(); }

void message_snmp::receiveMessage(int level, const std::string& text) {
  const char* prefix = nullptr;
  switch (level) {
    case 0: prefix = "EMERGENGY: "; break;
    case 1: prefix = "ALERT: "; break;
    case 2: prefix = "CRITICAL: "; break;
    case 3:
    case 8: prefix = "ERROR: "; break;
    default: return;
  }
  text_ << prefix << text << '\n';
}

std::string snmpErrorReport::LastLogMessage;
Oid snmpErrorReport::LastLogObjIdentifier;

snmpErrorReport::~snmpErrorReport() {
  if (!response_ || response_->errorStatus == 0) return;
  uint32_t position = 0;
  for (auto en = response_->varBinds.enumerate(); en.element(); en.next()) {
    if (++position != response_->errorIndex) continue;
    const asnObjId& name = en.element()->name;
    LastLogObjIdentifier = Oid(reinterpret_cast<const unsigned int*>(name.data()), name.length());
    break;
  }
  LastLogMessage = receiver_.msg();
}

}  // namespace cairn
