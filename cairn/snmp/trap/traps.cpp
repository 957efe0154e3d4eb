// The notification definitions.

#include "cairn/snmp/trap/traps.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "cairn/snmp/snmp/snmp_engines.h"

namespace cairn {
namespace {

// The ASN.1 tag stands in the top byte: INTEGER is 0x02000000, OCTET STRING 0x04000000, OBJECT
// IDENTIFIER 0x06000000 and IpAddress 0x40000000.
constexpr uint32_t kInteger = 2u << 24, kOctets = 4u << 24, kObject = 6u << 24, kAddress = 0x40u << 24;

// The identifiers of table columns stop at the column, without a row's index; those of scalars,
// such as kEventMsg and kVrrpPacketSrc, include the closing 0 of their instance.
const unsigned int kIfAdminStatus[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 7};
const unsigned int kIfIndex[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1};
const unsigned int kIfOperStatus[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 8};
const unsigned int kAlarmIndex[] = {1, 3, 6, 1, 2, 1, 16, 3, 1, 1, 1};
const unsigned int kAlarmVariable[] = {1, 3, 6, 1, 2, 1, 16, 3, 1, 1, 3};
const unsigned int kAlarmSampleType[] = {1, 3, 6, 1, 2, 1, 16, 3, 1, 1, 4};
const unsigned int kAlarmValue[] = {1, 3, 6, 1, 2, 1, 16, 3, 1, 1, 5};
const unsigned int kAlarmRising[] = {1, 3, 6, 1, 2, 1, 16, 3, 1, 1, 7};
const unsigned int kAlarmFalling[] = {1, 3, 6, 1, 2, 1, 16, 3, 1, 1, 8};
const unsigned int kEventMsg[] = {1, 3, 6, 1, 4, 1, snmpEnterpriseNumber, 2, 165, 1, 32, 2, 1, 1, 0};
const unsigned int kEventLevel[] = {1, 3, 6, 1, 4, 1, snmpEnterpriseNumber, 2, 165, 1, 32, 2, 1, 2, 0};
const unsigned int kVrrpMaster[] = {1, 3, 6, 1, 2, 1, 68, 1, 3, 1, 7};
const unsigned int kVrrpPacketSrc[] = {1, 3, 6, 1, 2, 1, 68, 1, 5, 0};
const unsigned int kVrrpErrorType[] = {1, 3, 6, 1, 2, 1, 68, 1, 6, 0};
const unsigned int kBridge[] = {1, 3, 6, 1, 2, 1, 17};
const unsigned int kTrapGroup[] = {1, 3, 6, 1, 6, 3, 1, 1, 5};
const unsigned int kRmon[] = {1, 3, 6, 1, 2, 1, 16};
const unsigned int kSystemEvent[] = {1, 3, 6, 1, 4, 1, snmpEnterpriseNumber, 2, 165, 1, 32, 2};
const unsigned int kVrrp[] = {1, 3, 6, 1, 2, 1, 68};

// The second field is a size in bytes, not a count: ten sub-identifiers of four bytes make 40. The
// number after the type is the value's size, with 0 for the kinds of varying length, octets and
// object identifiers.
const snmpTrapVariable ifAdminStatus = {kIfAdminStatus, sizeof kIfAdminStatus, "ifTable", kInteger, 4, "ifAdminStatus"};
const snmpTrapVariable ifIndex = {kIfIndex, sizeof kIfIndex, "ifTable", kInteger, 4, "ifIndex"};
const snmpTrapVariable ifOperStatus = {kIfOperStatus, sizeof kIfOperStatus, "ifTable", kInteger, 4, "ifOperStatus"};
const snmpTrapVariable alarmIndex = {kAlarmIndex, sizeof kAlarmIndex, "alarmTable", kInteger, 4, "alarmIndex"};
const snmpTrapVariable alarmVariable = {kAlarmVariable, sizeof kAlarmVariable, "alarmTable", kObject, 0,
                                        "alarmVariable"};
const snmpTrapVariable alarmSampleType = {kAlarmSampleType, sizeof kAlarmSampleType, "alarmTable", kInteger, 4,
                                          "alarmSampleType"};
const snmpTrapVariable alarmValue = {kAlarmValue, sizeof kAlarmValue, "alarmTable", kInteger, 4, "alarmValue"};
const snmpTrapVariable alarmRisingThreshold = {kAlarmRising,          sizeof kAlarmRising, "alarmTable", kInteger, 4,
                                               "alarmRisingThreshold"};
const snmpTrapVariable alarmFallingThreshold = {kAlarmFalling,          sizeof kAlarmFalling, "alarmTable", kInteger, 4,
                                                "alarmFallingThreshold"};
const snmpTrapVariable veycoAppSwitchTrapSystemEventMsg = {
    kEventMsg, sizeof kEventMsg, "veycoAppSwitchTrapData", kOctets, 0, "veycoAppSwitchTrapSystemEventMsg"};
const snmpTrapVariable veycoAppSwitchTrapSystemEventLevel = {
    kEventLevel, sizeof kEventLevel, "veycoAppSwitchTrapData", kInteger, 4, "veycoAppSwitchTrapSystemEventLevel"};
const snmpTrapVariable vrrpOperMasterIpAddr = {kVrrpMaster, sizeof kVrrpMaster,    "vrrpOperTable", kAddress,
                                               4,           "vrrpOperMasterIpAddr"};
const snmpTrapVariable vrrpTrapPacketSrc = {kVrrpPacketSrc,     sizeof kVrrpPacketSrc, "vrrpOperations", kAddress, 4,
                                            "vrrpTrapPacketSrc"};
const snmpTrapVariable vrrpTrapAuthErrorType = {
    kVrrpErrorType, sizeof kVrrpErrorType, "vrrpOperations", kInteger, 4, "vrrpTrapAuthErrorType"};

// rfcTrapPdu walks these lists from front to back, so their order is the order of the bindings in
// the notification.
const snmpTrapVariable* const kLinkVariables[] = {&ifAdminStatus, &ifIndex, &ifOperStatus};
const snmpTrapVariable* const kFallingVariables[] = {&alarmFallingThreshold, &alarmIndex, &alarmSampleType, &alarmValue,
                                                     &alarmVariable};
const snmpTrapVariable* const kRisingVariables[] = {&alarmIndex, &alarmRisingThreshold, &alarmSampleType, &alarmValue,
                                                    &alarmVariable};
// systemEventPdu does not walk this list; it appends its two bindings itself, the message before
// the level.
const snmpTrapVariable* const kSystemEventVariables[] = {&veycoAppSwitchTrapSystemEventLevel,
                                                         &veycoAppSwitchTrapSystemEventMsg};
const snmpTrapVariable* const kVrrpAuthVariables[] = {&vrrpTrapAuthErrorType, &vrrpTrapPacketSrc};
const snmpTrapVariable* const kVrrpMasterVariables[] = {&vrrpOperMasterIpAddr};

// The first field is the form that notificationOid reads. Form 1 puts a 0 between base and number,
// so newRoot becomes 1.3.6.1.2.1.17.0.1.
const snmpEventDefinition newRoot = {1, kBridge, sizeof kBridge, 1, nullptr, 0, "newRoot"};
const snmpEventDefinition topologyChange = {1, kBridge, sizeof kBridge, 2, nullptr, 0, "topologyChange"};
// Form 0 appends the number directly to the base, so linkDown becomes 1.3.6.1.6.3.1.1.5.3.
const snmpEventDefinition linkDown = {
    0, kTrapGroup, sizeof kTrapGroup, 3, kLinkVariables, uint32_t(std::size(kLinkVariables)), "linkDown"};
const snmpEventDefinition linkUp = {
    0, kTrapGroup, sizeof kTrapGroup, 4, kLinkVariables, uint32_t(std::size(kLinkVariables)), "linkUp"};
const snmpEventDefinition fallingAlarm = {
    1, kRmon, sizeof kRmon, 2, kFallingVariables, uint32_t(std::size(kFallingVariables)), "fallingAlarm"};
const snmpEventDefinition risingAlarm = {
    1, kRmon, sizeof kRmon, 1, kRisingVariables, uint32_t(std::size(kRisingVariables)), "risingAlarm"};
const snmpEventDefinition authenticationFailure = {0,       kTrapGroup, sizeof kTrapGroup,      5,
                                                   nullptr, 0,          "authenticationFailure"};
const snmpEventDefinition coldStart = {0, kTrapGroup, sizeof kTrapGroup, 1, nullptr, 0, "coldStart"};
const snmpEventDefinition warmStart = {0, kTrapGroup, sizeof kTrapGroup, 2, nullptr, 0, "warmStart"};
const snmpEventDefinition veycoAppSwitchTrapSystemEvent = {1,
                                                           kSystemEvent,
                                                           sizeof kSystemEvent,
                                                           1,
                                                           kSystemEventVariables,
                                                           uint32_t(std::size(kSystemEventVariables)),
                                                           "veycoAppSwitchTrapSystemEvent"};
const snmpEventDefinition vrrpTrapAuthFailure = {
    1, kVrrp, sizeof kVrrp, 2, kVrrpAuthVariables, uint32_t(std::size(kVrrpAuthVariables)), "vrrpTrapAuthFailure"};
const snmpEventDefinition vrrpTrapNewMaster = {
    1, kVrrp, sizeof kVrrp, 1, kVrrpMasterVariables, uint32_t(std::size(kVrrpMasterVariables)), "vrrpTrapNewMaster"};

}  // namespace

// The closing null ends the loop in Traps::addAll, which has no count to go by; a new definition
// belongs before it.
const snmpEventDefinition* const arrayof_snmpEventDefinition[] = {&newRoot,
                                                                  &topologyChange,
                                                                  &linkDown,
                                                                  &linkUp,
                                                                  &fallingAlarm,
                                                                  &risingAlarm,
                                                                  &authenticationFailure,
                                                                  &coldStart,
                                                                  &warmStart,
                                                                  &veycoAppSwitchTrapSystemEvent,
                                                                  &vrrpTrapAuthFailure,
                                                                  &vrrpTrapNewMaster,
                                                                  nullptr};

// These constructors take a count of sub-identifiers, 15 for each of the two, unlike the
// definitions above, which hold bytes.
const Oid eventMsgOid(kEventMsg, unsigned(std::size(kEventMsg)));
const Oid eventLevelOid(kEventLevel, unsigned(std::size(kEventLevel)));

// The map is built on first use, so it exists for whichever caller comes first, regardless of the
// order in which globals are initialised.
std::map<std::string, const snmpEventDefinition*>& Traps::table() {
  static std::map<std::string, const snmpEventDefinition*> definitions;
  return definitions;
}

// The first definition under a name stays: emplace does not replace an entry, so a second addAll
// leaves the table unchanged. The map holds pointers only, and the definitions have to outlive it,
// as these constants do.
void Traps::add(const snmpEventDefinition* definition) { table().emplace(definition->name, definition); }

void Traps::addAll() {
  for (const snmpEventDefinition* const* d = arrayof_snmpEventDefinition; *d; ++d) add(*d);
}

// Uses find rather than the index operator, which would add a null entry for each unknown name
// asked for.
const snmpEventDefinition* Traps::lookup(const std::string& name) {
  auto at = table().find(name);
  return at == table().end() ? nullptr : at->second;
}

Oid notificationOid(const snmpEventDefinition& definition) {
  // The base's size is in bytes: kTrapGroup has 36, which gives 9 sub-identifiers to copy.
  std::vector<unsigned int> subids(definition.base, definition.base + definition.baseBytes / 4);
  if (definition.form == 1) subids.push_back(0);
  subids.push_back(definition.number);
  return Oid(subids.data(), unsigned(subids.size()));
}

// Copies the sub-identifiers into one array, because asnObjId takes its length in bytes: 9 of them
// are passed as 36.
asnObjId asnOid(const Oid& oid) {
  std::vector<unsigned int> subids(oid.count());
  for (unsigned i = 0; i < oid.count(); ++i) subids[i] = oid.subid(i);
  return asnObjId(subids.data(), unsigned(subids.size() * 4));
}

const char* rfcTrapName(uint32_t eventId) {
  // The position is the event ID less 0x3b0000, so the order is fixed by the IDs: 0x3b0002 gives
  // coldStart. The names must match those in the definitions, or the lookup in rfcTrapPdu finds
  // nothing.
  static const char* const kNames[] = {
      "linkDown", "linkUp",         "coldStart",         "warmStart",          "authenticationFailure",
      "newRoot",  "topologyChange", "vrrpTrapNewMaster", "vrrpTrapAuthFailure"};
  const uint32_t first = 0x3b0000;
  // The lower bound is tested first, since the unsigned subtraction would wrap for a smaller ID.
  // 0x3b0009 gives 9, which is past the nine names, and so null.
  return eventId >= first && eventId - first < std::size(kNames) ? kNames[eventId - first] : nullptr;
}

}  // namespace cairn

namespace cairn {
namespace {

// Which of an event's arguments (1 to 3) a variable takes; 0: none.
unsigned argument_of(const char* variable) {
  // Arguments are numbered from 1 so that 0 can mean none; rfcTrapPdu subtracts 1 to index its
  // array. The names of the alarm and system-event variables are not listed and give 0.
  static const std::pair<const char*, unsigned> kArguments[] = {
      {"ifIndex", 1},           {"ifAdminStatus", 2},         {"ifOperStatus", 3}, {"vrrpOperMasterIpAddr", 1},
      {"vrrpTrapPacketSrc", 1}, {"vrrpTrapAuthErrorType", 2},
  };
  for (const auto& [name, argument] : kArguments)
    if (std::strcmp(name, variable) == 0) return argument;
  return 0;
}

snmpVarBind* binding(const Oid& name, const asnObj& value) { return new snmpVarBind(asnOid(name), value); }

asnObj integer(uint32_t v) {
  asnObj value;
  value.setUnsigned(v, INTEGER);
  return value;
}

}  // namespace

// Builds the notification for a standard-trap event and also hands its definition back through
// `definition`. For an unknown ID, or a name not in the table, both the result and `definition`
// are null, so Traps::addAll has to run first.
refp<snmpPdu> rfcTrapPdu(uint32_t eventId, const uint32_t (&arguments)[3], const snmpEventDefinition*& definition) {
  const char* name = rfcTrapName(eventId);
  definition = name ? Traps::lookup(name) : nullptr;
  if (!definition) return nullptr;
  refp<snmpPdu> pdu = new snmpPdu(TRP2_REQ_MSG);
  // An event without variables, such as coldStart, skips the loop, and the PDU gets no bindings
  // here.
  for (uint32_t i = 0; i < definition->variableCount; ++i) {
    const snmpTrapVariable& v = *definition->variables[i];
    // For linkDown with arguments 5, 2 and 1, the list's order gives ifAdminStatus 2, ifIndex 5
    // and ifOperStatus 1. A variable that takes no argument is left out rather than sent as 0.
    if (const unsigned argument = argument_of(v.name))
      pdu->append(new snmpVarBind(asnObjId(v.oid, v.oidBytes), integer(arguments[argument - 1])));
  }
  return pdu;
}

refp<snmpPdu> systemEventPdu(const std::string& text, uint32_t level) {
  constexpr size_t kLongest = 255;
  refp<snmpPdu> pdu = new snmpPdu(TRP2_REQ_MSG);
  asnObj line;
  // Text beyond 255 bytes is cut off: a line of 300 bytes sends its first 255. The length is
  // passed along, so no closing 0 is needed at the cut.
  line.newValue(reinterpret_cast<const unsigned char*>(text.data()), unsigned(std::min(text.size(), kLongest)), STRING);
  pdu->append(binding(eventMsgOid, line));
  pdu->append(binding(eventLevelOid, integer(level)));
  return pdu;
}

}  // namespace cairn
