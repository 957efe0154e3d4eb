#include "cairn/snmp/snmp/context.h"

#include <cstring>

#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/snmp/table_rows.h"

namespace cairn {

asnStrObj<unsigned char, 4> configuredEngineId() {
  std::unique_ptr<smdb_iterator> it = snmpTableIterator("engineConf");
  if (!it || !it->get()) return {};
  return fieldOctets(it->row(), 0);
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
