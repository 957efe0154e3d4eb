// The SNMP statistics: the 19 counters of the standard statistics objects
// (SNMPv2-MIB, SNMP-MPD-MIB, SNMP-USER-BASED-SM-MIB, SNMP-TARGET-MIB).
//
// Every engine has a snmpStats, but the counters that count are the agent
// process's: code in either SNMP process calls IncrementSnmpStat, which sends
// signal 0x2800 to the agent "CAIRNSNMP:255.0", whose handler adds one to its
// engine's counter. The agent's statistics tables read the counters, and
// snmpStatusInfo::GetVarBind turns one into a report's binding.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace cairn {

class snmpVarBind;

// Signal 0x2800: word 0 the number, word 1 the statistics type. Sent only by
// the agent and the notification process of the snmp load module to the
// agent; its handler takes it from no other process.
inline constexpr ose::SIGSELECT SNMP_STAT_INCR = 0x2800;
inline constexpr ose::OSBUFSIZE SNMP_STAT_INCR_SIZE = 8;
inline constexpr uint32_t SNMP_STAT_INCR_TYPE = 4;  // offset of the type
// The process names of the snmp load module's two SNMP processes.
inline constexpr char snmpAgentProcess[] = "CAIRNSNMP:255.0";
inline constexpr char snmpTrapProcess[] = "trap:255.0";

class snmpStats {
 public:
  // The counters by number; also the outcome of message processing, where 20
  // (noError) means that nothing failed.
  enum Type : uint32_t {
    UnKwnSecMod = 0,                 // snmpUnknownSecurityModels
    InvMsgs = 1,                     // snmpInvalidMsgs
    UnkwnPDU = 2,                    // snmpUnknownPDUHandlers
    UnSupSecLvl = 3,                 // usmStatsUnsupportedSecLevels
    UnKwnSecUserName = 4,            // usmStatsUnknownUserNames (as 6)
    NotInTimeWindows = 5,            // usmStatsNotInTimeWindows
    UnKwnUserName = 6,               // usmStatsUnknownUserNames
    UnKwnEngId = 7,                  // usmStatsUnknownEngineIDs
    DecryptErr = 8,                  // usmStatsDecryptionErrors
    AuthError = 9,                   // usmStatsWrongDigests
    UnKnowContexts = 10,             // snmpUnknownContexts
    UnavailblContexts = 11,          // snmpUnavailableContexts
    IncomingPkts = 12,               // snmpInPkts
    IncomingBadVersions = 13,        // snmpInBadVersions
    IncomingBadCommunityNames = 14,  // snmpInBadCommunityNames
    IncomingBadCommunityUses = 15,   // snmpInBadCommunityUses
    InAsnParseErrs = 16,             // snmpInASNParseErrs
    SilentEngineDrops = 17,          // snmpSilentDrops
    ProxyEngineDrops = 18,           // snmpProxyDrops
    noError = 20,
  };
  static constexpr unsigned count = 19;

  struct Counter {
    uint32_t value = 0;
    const unsigned int* oid = nullptr;  // the standard object's static identifier
    unsigned int oidSize = 0;           // its length in bytes
  };

  snmpStats();
  snmpStats(const snmpStats&) = delete;
  snmpStats& operator=(const snmpStats&) = delete;

  // The type's counter value; for a type of 19 or more the spare counter,
  // which no table reads.
  uint32_t* counter(unsigned int type);
  // The type's counter record (the spare one for 19 or more).
  const Counter& record(unsigned int type) const;

 private:
  Counter counters_[count];
  Counter spare_;
  Counter* byType_[count];
};

// Asks the agent process to add one to the counter of `type` (signal 0x2800,
// hunted once per call). Without the agent: the debug event "Couldn't
// allocate a signal. Counter not incremented." and nothing counted; without
// a signal buffer nothing counted and nothing raised.
void IncrementSnmpStat(unsigned int type);

class snmpStatusInfo {
 public:
  // The binding of a report: the type's identifier and its current value as
  // a Counter32, read from the agent's statistics tables (usmStats,
  // snmpMPDStats, snmpTargetObjects) for types 0 to 11 (0 when the read
  // fails), 0 for 12 to 18. A type of 19 or more leaves the binding as it
  // was.
  static void GetVarBind(snmpStats::Type type, snmpVarBind& b);
};

}  // namespace cairn
