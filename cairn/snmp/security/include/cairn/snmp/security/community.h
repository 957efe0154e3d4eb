// Community-based security (RFC 3584), the security model of SNMPv1 (1)
// and SNMPv2c (2) messages. A community is admitted when a row of
// "snmpCommunity" has its text and either no transport tag or a tag that
// selects a target address ("snmpTargetAddr", with its mask in
// "snmpTargetAddrExt") that matches the message's source; the request then
// runs as the SNMP user of that name with method community ("snmpusers"),
// whose own address and mask must admit the source too.
//
// The tables are read afresh for every message, without a request
// environment; nothing is cached, so a change applies to the next message.
// Neither the community nor the user name is logged.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/snmp/snmp/engine.h"
#include "cairn/types/udp_address.h"

namespace cairn {

class snmpCommunitySecModel : public snmpSecurityModel {
 public:
  // `number`: snmpSecurity::SNMPv1 or SNMPv2c.
  snmpCommunitySecModel(uint32_t number, snmpEngine& e) : snmpSecurityModel(number, e) {}

  // Reads the community at the stream's position. Failures, by outcome:
  // 16 (and its counter) for a value that is not an OCTET STRING or a
  // failed stream; 4 (counters 14 then 4) when the community or the user's
  // address refuses the source; 17 (no counter, the event
  // snmpevt_improperly_cfg_user, `sec` the engine's profile with flags 0)
  // without a community user. Else `sec` becomes the community's profile
  // (noAuthNoPriv) with the user's request environment.
  void ProcessMsg(asn1istream& in, snmpTransportMap& transport, snmpStats::Type& outcome, refp<snmpSecProfile>& sec,
                  refp<snmpMsgProfile>& msg) override;
  // Writes the profile's community as one OCTET STRING.
  void ProcessMsg(snmpStats::Type& outcome, const snmpSecProfile* sec, asn1ostream& out, snmpPdu* pdu,
                  snmpContext* context) override;
  // Whether `community` (compared byte for byte, the whole text) may be
  // used from `source`.
  virtual bool authenticate(const std::string& community, const UdpAddress& source);
};

}  // namespace cairn
