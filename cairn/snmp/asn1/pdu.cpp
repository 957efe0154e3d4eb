#include "cairn/snmp/asn1/pdu.h"

namespace cairn {

snmpVarBind::snmpVarBind(const asnObjId& n, const asnObj& v) : value(v) { name.assign(n); }

snmpVarBind::snmpVarBind(const asnObjId& n, const asnObjId& v) {
  name.assign(n);
  value.newValue(v.data(), v.length() * 4, OBJID);
}

snmpPdu::~snmpPdu() {
  while (snmpVarBind* b = varBinds.get()) b->destroy();
}

snmpV1TrapPdu::snmpV1TrapPdu(const asnObjId& e, const asnStrObj<unsigned char, 64>& address, uint32_t generic,
                             uint32_t specific, uint32_t stamp)
    : snmpPdu(TRP_REQ_MSG), genericTrap(generic), specificTrap(specific), timeStamp(stamp) {
  enterprise.assign(e);
  agentAddress.newValue(address.data(), address.length(), IPADDRESS);
}

snmpV1TrapPdu::snmpV1TrapPdu(const unsigned int* ids, unsigned int byteLength, uint32_t address, uint32_t generic,
                             uint32_t specific, uint32_t stamp)
    : snmpPdu(TRP_REQ_MSG),
      enterprise(ids, byteLength),
      genericTrap(generic),
      specificTrap(specific),
      timeStamp(stamp) {
  const unsigned char octets[4] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                                   uint8_t(address)};
  agentAddress.newValue(octets, 4, IPADDRESS);
}

uint32_t requestIdOf(const snmpPdu& pdu) {
  if (const auto* rr = dynamic_cast<const snmpRRPdu*>(&pdu)) return rr->requestId;
  if (const auto* bulk = dynamic_cast<const snmpV2GetBulkPdu*>(&pdu)) return bulk->requestId;
  return 0;
}

}  // namespace cairn
