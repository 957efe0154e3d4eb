// The engines of the two SNMP processes and their packet flow: the agent's
// snmpUdpEngine, which answers get, get-next, get-bulk and set requests,
// and the notification process's TrapEngine, which registers no
// application of its own. Both carry every version's message processing
// (SNMPv1, SNMPv2c, SNMPv3) and every security model (the two community
// models, the user-based model). Also the local SNMP engine ID.
#pragma once

#include <cstdint>

#include "cairn/snmp/msgprocessing/mp_community.h"
#include "cairn/snmp/msgprocessing/mp_v3.h"
#include "cairn/snmp/security/community.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/snmp/applications.h"
#include "cairn/snmp/snmp/engine.h"

namespace cairn {

// The engine ID's enterprise: the maker's private-enterprise number.
inline constexpr uint32_t snmpEnterpriseNumber = 32473;

// The local engine ID (RFC 3411, MAC-address format): the enterprise
// number with its most significant bit set, 4 bytes big-endian, then 3 and
// the appliance's MAC address (six zeros without platform information).
// Built on the first call and kept.
const asnStrObj<unsigned char, 4>& getMyEngineId();

// What both engines carry: the models of every version and number, each
// registered.
class snmpModelEngine : public snmpEngine {
 public:
  snmpModelEngine();

  // One received datagram, `in` over its bytes: counted (snmpInPkts), read
  // through its version's model and handed to the application of its PDU
  // type. A parse error, an invalid message, an unknown context or
  // security model is dropped (counter 17); another failure is answered by
  // a report when the message is reportable, else dropped (counter 17);
  // an unsupported level, a refused source or an unknown user also raise
  // snmpevt_auth_fail, and rfc_trap_auth_fail when trapPersistent enables
  // authentication traps.
  void inPktHandler(snmpTransportMap& transport, asn1istream& in);
  // Encodes and sends one PDU of the process's own: true when it was sent
  // (with the bindings that fit); false without a buffer or when a report
  // went out in its place (the profile reportable and the PDU too big, the
  // line "snmp: unable to encode output packet." logged).
  bool outPktHandler(snmpTransportMap& transport, snmpMsgProfile& msg, snmpSecProfile& sec, snmpContext& context,
                     snmpPdu& pdu);
  // Hands a trap call-out to the trap handler registered for the Trap PDU
  // type, else for the SNMPv2-Trap type; false when neither has one.
  bool RegisterTrapCallOut(const asnStrObj<unsigned char, 4>& key, snmpCallOut callOut);
  void DeRegisterTrapCallOut(const asnStrObj<unsigned char, 4>& key, snmpCallOut callOut);

 private:
  snmpAppTrapHandler* trapHandler();

  snmpMPv1 v1_{*this};
  snmpMPv2c v2c_{*this};
  snmpMPv3 v3_{*this};
  snmpCommunitySecModel v1Security_{snmpSecurity::SNMPv1, *this};
  snmpCommunitySecModel v2cSecurity_{snmpSecurity::SNMPv2c, *this};
  snmpV3SecModel usm_{snmpSecurity::USM, *this};
};

// The agent's engine: one command responder for get, get-next, set and
// get-bulk.
class snmpUdpEngine : public snmpModelEngine {
 public:
  snmpUdpEngine();

 private:
  snmpAppRequestHandler requests_{*this};
};

// The notification process's engine: the models only.
class TrapEngine : public snmpModelEngine {};

}  // namespace cairn
