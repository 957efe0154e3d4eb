// For the SNMP engine's tests: an engine with both community security models
// and both community message models registered.
#pragma once

#include <cstdint>

#include "cairn/snmp/msgprocessing/mp_community.h"
#include "cairn/snmp/security/community.h"
#include "cairn/snmp/snmp/engine.h"

namespace cairn::test {

struct CommunityEngine {
  CommunityEngine() {
    engine.security.Register(snmpSecurity::SNMPv1, &v1Security);
    engine.security.Register(snmpSecurity::SNMPv2c, &v2cSecurity);
    engine.mp.Register(snmpMP::snmpV1, &v1);
    engine.mp.Register(snmpMP::snmpV2c, &v2c);
  }
  CommunityEngine(const CommunityEngine&) = delete;
  CommunityEngine& operator=(const CommunityEngine&) = delete;

  // The message model of `version` (SNMPv1 or SNMPv2c).
  snmpMPCommunity& model(uint32_t version) {
    return version == snmpMP::snmpV1 ? static_cast<snmpMPCommunity&>(v1) : v2c;
  }

  snmpEngine engine;
  snmpCommunitySecModel v1Security{snmpSecurity::SNMPv1, engine};
  snmpCommunitySecModel v2cSecurity{snmpSecurity::SNMPv2c, engine};
  snmpMPv1 v1{engine};
  snmpMPv2c v2c{engine};
};

}  // namespace cairn::test
