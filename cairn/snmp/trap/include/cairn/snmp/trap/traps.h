// The notifications the process sends, by name (Traps): each definition's
// identifier (form 1, enterprise-specific: base.0.number, SNMPv1 generic
// trap 6; form 0, the SNMPv2 trap group's: base.number, SNMPv1 generic trap
// number - 1) and the variables it carries. The twelve of the system are
// in arrayof_snmpEventDefinition (null-terminated); the module adds them
// at its start.
//
// The standard-trap events 0x3b0000 to 0x3b0008 (module rfctraps) map to
// linkDown, linkUp, coldStart, warmStart, authenticationFailure, newRoot,
// topologyChange, vrrpTrapNewMaster and vrrpTrapAuthFailure.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "cairn/snmp/asn1/pdu.h"
#include "cairn/types/oid.h"
#include "cairn/util/refp.h"

namespace cairn {

// One variable of a notification: its object, type tag (top byte: 2
// INTEGER, 4 OCTET STRING, 6 OBJECT IDENTIFIER, 0x40 IpAddress) and value
// size (0: variable).
struct snmpTrapVariable {
  const unsigned int* oid;
  uint32_t oidBytes;
  const char* group;
  uint32_t type;
  uint32_t size;
  const char* name;
};

struct snmpEventDefinition {
  uint32_t form;  // 1 enterprise-specific, 0 the SNMPv2 trap group's
  const unsigned int* base;
  uint32_t baseBytes;
  uint32_t number;
  const snmpTrapVariable* const* variables;
  uint32_t variableCount;
  const char* name;
};

extern const snmpEventDefinition* const arrayof_snmpEventDefinition[];

// The system-event notification's variables: its line and its level.
extern const Oid eventMsgOid, eventLevelOid;

class Traps {
 public:
  // Adds the definition under its name; a second one of a name is not
  // taken.
  static void add(const snmpEventDefinition* definition);
  // Every definition of arrayof_snmpEventDefinition.
  static void addAll();
  static const snmpEventDefinition* lookup(const std::string& name);
  static void print() {}

 private:
  static std::map<std::string, const snmpEventDefinition*>& table();
};

// The notification's identifier, as snmpTrapOID.0 carries it and the
// filters check it.
Oid notificationOid(const snmpEventDefinition& definition);
// An identifier as the PDUs carry it.
asnObjId asnOid(const Oid& oid);

// The notification of a standard-trap event (0x3b0000 to 0x3b0008), or
// null.
const char* rfcTrapName(uint32_t eventId);

// The event PDU (SNMPv2 trap) of a standard-trap event with its three
// arguments, and its definition in Traps: a binding for each variable that
// takes an argument (ifIndex 1, ifAdminStatus 2, ifOperStatus 3;
// vrrpOperMasterIpAddr 1; vrrpTrapPacketSrc 1, vrrpTrapAuthErrorType 2),
// named by the variable's object as it stands and valued an INTEGER of the
// argument, addresses too. Null for an event whose notification Traps does
// not hold.
refp<snmpPdu> rfcTrapPdu(uint32_t eventId, const uint32_t (&arguments)[3], const snmpEventDefinition*& definition);

// The event PDU of a system log line: eventMsgOid its first 255 bytes,
// eventLevelOid its level.
refp<snmpPdu> systemEventPdu(const std::string& text, uint32_t level);

}  // namespace cairn
