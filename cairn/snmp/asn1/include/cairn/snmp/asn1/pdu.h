// PDUs and variable bindings: the part of an SNMP message that says what to
// do. PDUs are held through refp<snmpPdu>: the last holder deletes the PDU,
// which deletes its bindings. One process uses a PDU at a time (no locks).
#pragma once

#include <cstdint>

#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/snmp/containers.h"
#include "cairn/util/refp.h"

namespace cairn {

// The PDU types: the tag number of the PDU's context item (0xA0 | type).
// Above 8 is not a PDU; the codec refuses it.
enum snmpPduType : unsigned char {
  GET_REQ_MSG = 0,      // GetRequest
  GETNEXT_REQ_MSG = 1,  // GetNextRequest
  GET_RSP_MSG = 2,      // Response
  SET_REQ_MSG = 3,      // SetRequest
  TRP_REQ_MSG = 4,      // SNMPv1 Trap (snmpV1TrapPdu)
  GETBULK_REQ_MSG = 5,  // GetBulkRequest (snmpV2GetBulkPdu)
  INFORM_REQ_MSG = 6,   // InformRequest
  TRP2_REQ_MSG = 7,     // SNMPv2-Trap
  REPORT_REQ_MSG = 8,   // Report
};
inline constexpr unsigned char snmpMaxPduType = REPORT_REQ_MSG;

// One variable: its identifier and a value of any tag. It owns both.
class snmpVarBind : public P1Element {
 public:
  snmpVarBind() = default;
  // Copies the name's `length` sub-identifiers (not its spare capacity) and
  // the value.
  snmpVarBind(const asnObjId& n, const asnObj& v);
  // The value becomes the identifier `v` (tag 0x06).
  snmpVarBind(const asnObjId& n, const asnObjId& v);

  asnObjId name;
  asnObj value;
};

// The base of every PDU: its type and its bindings in message order.
class snmpPdu : public refcount {
 public:
  explicit snmpPdu(unsigned char t) : type(t) {}
  snmpPdu(const snmpPdu&) = delete;
  snmpPdu& operator=(const snmpPdu&) = delete;
  // Deletes the bindings, from the head.
  virtual ~snmpPdu();

  // Appends a binding the PDU then owns.
  void append(snmpVarBind* b) { varBinds.append(b); }

  unsigned char type;
  Queue<snmpVarBind> varBinds;
};

// The request/response form: types 0 to 3 and 6 to 8.
class snmpRRPdu : public snmpPdu {
 public:
  snmpRRPdu(unsigned char t, uint32_t id, uint32_t status = 0, uint32_t index = 0)
      : snmpPdu(t), requestId(id), errorStatus(status), errorIndex(index) {}
  // From decoded header values: each one's first word, 0 when it is empty.
  snmpRRPdu(unsigned char t, const asnObj& id, const asnObj& status, const asnObj& index)
      : snmpRRPdu(t, id.word(0), status.word(0), index.word(0)) {}

  uint32_t requestId;
  uint32_t errorStatus;
  uint32_t errorIndex;
};

// The SNMPv1 trap (type 4).
class snmpV1TrapPdu : public snmpPdu {
 public:
  snmpV1TrapPdu() : snmpPdu(TRP_REQ_MSG) {}
  // Copies the enterprise's sub-identifiers and the address's octets.
  snmpV1TrapPdu(const asnObjId& e, const asnStrObj<unsigned char, 64>& address, uint32_t generic, uint32_t specific,
                uint32_t stamp);
  // `ids`: byteLength / 4 sub-identifiers; `address` an IPv4 address, which
  // becomes four octets in network order.
  snmpV1TrapPdu(const unsigned int* ids, unsigned int byteLength, uint32_t address, uint32_t generic, uint32_t specific,
                uint32_t stamp);

  asnObjId enterprise;
  asnStrObj<unsigned char, 64> agentAddress;  // IpAddress (tag 0x40)
  uint32_t genericTrap = 0;
  uint32_t specificTrap = 0;
  uint32_t timeStamp = 0;
};

// The GetBulkRequest (type 5).
class snmpV2GetBulkPdu : public snmpPdu {
 public:
  snmpV2GetBulkPdu(uint32_t id, uint32_t nonRepeat, uint32_t maxRep)
      : snmpPdu(GETBULK_REQ_MSG), requestId(id), nonRepeaters(nonRepeat), maxRepetitions(maxRep) {}
  snmpV2GetBulkPdu(const asnObj& id, const asnObj& nonRepeat, const asnObj& maxRep)
      : snmpV2GetBulkPdu(id.word(0), nonRepeat.word(0), maxRep.word(0)) {}

  uint32_t requestId;
  uint32_t nonRepeaters;
  uint32_t maxRepetitions;
};

// The request id of a request/response or GetBulk PDU (the header's first
// word in both); 0 for the SNMPv1 trap and a bare carrier of bindings.
uint32_t requestIdOf(const snmpPdu& pdu);

}  // namespace cairn
