// The web server's units of the NTP manager's tables: each table and view
// as the registry reports it (kind, names, flag words, every field's
// descriptor and the messages), held to a description written from the
// tables' documentation, and the values the fields' types take and refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/view_props.h"
#include "cairn/types/NamedIndex.h"
#include "ose/test_kernel.h"

namespace {

using cairn::smdb_table;

// Flag words are printed at one fixed width, because the descriptions are compared character by
// character: zero becomes 0x00000000, as in the second flag word of ntpGlobalConfig, and not 0x0.
// A change of width or of letter case here would break every description below.
std::string hex(uint32_t word) {
  // Eleven characters hold the text exactly: two for 0x, eight digits for 32 bits and the closing
  // null. A wider word would need a larger buffer, or snprintf would cut off its last digits.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", word);
  return text;
}

// The value type's name (a named index's kind: the rows it names); a range
// field's with its bounds.
std::string type_of(const smdb_table& t, unsigned fx) {
  // The pointer is used without a null test, so a field that is described must have a type.
  const cairn::smdb_type* type = t.getBaseType(fx);
  // The cast gives null for any other type, and the code then falls through to the plain name. The
  // kind is what tells two named indexes apart: taskConfig's own name field reads
  // NamedIndextaskConfig, while its user field reads NamedIndexfk_authUser. Returning here also
  // means that a named index is printed without bounds, even if its field were a range.
  if (const auto* named = dynamic_cast<const cairn::smdb_type_NamedIndex_class*>(type)) return named->kindName;
  std::string name = type->name();
  // A field without a range is described by the type's name alone, so operTicks reads unsigned32
  // while debugLevel reads unsigned32 0..255. A bound that is added to or lost from a field
  // therefore shows up as a changed description.
  if (!t.fieldIsRange(fx)) return name;
  // The bounds belong to the field and not to its type: many fields share unsigned32 and differ
  // only here. They are asked for after fieldIsRange has said that the field has them.
  const cairn::field_range& r = t.fieldRange(fx);
  // The minimum may be negative: extlsdblimit of ospfGeneral_persistent reads integer32
  // -1..2147483647. Both bounds are written in decimal with two dots between them, the form that
  // the descriptions use.
  return name + ' ' + std::to_string(r.minimum) + ".." + std::to_string(r.maximum);
}

// A field's descriptor: name, display name, heading, type, defaults, flags
// and help text.
std::string descriptor(const smdb_table& t, unsigned fx) {
  // The optional parts of the properties (display name, heading, defaults) are tested for null
  // below and leave no trace in the text when absent. The name and the help text are streamed
  // untested, so they must be present for each field that is described.
  const cairn::field_properties& f = t.field(fx);
  std::ostringstream os;
  os << f.name;
  // The word "shown" appears when a display name is set, whatever it is. The field adminMode of
  // ntpGlobalConfig is printed as "adminMode shown adminState", while debugLevel, which has none,
  // goes straight on to the colon and its type.
  if (f.displayName) os << " shown " << f.displayName;
  // No field described below expects a heading, so one that appears in a table's properties turns
  // up as a difference in that table's description.
  if (f.header) os << " header \"" << f.header << '"';
  os << ": " << type_of(t, fx);
  // The list of defaults may be null, and otherwise ends at a null pointer. Each text gets its own
  // equals sign and quotes, so a field with no default prints nothing here, while one whose
  // default is the empty text would print = "". The two cases stay distinguishable in the
  // description.
  for (const char* const* d = f.defaults; d && *d; ++d) os << " = \"" << *d << '"';
  // The flags follow the defaults directly and the help text closes the line in quotes. Quotes
  // inside the help text are not escaped, because the result is only compared and is not parsed
  // again.
  os << ' ' << hex(f.flags) << " \"" << f.description << '"';
  return os.str();
}

// A view's field that carries its base field's descriptor names only the
// base field; one that differs shows its own descriptor before it.
void describe_field(const smdb_table& t, unsigned fx, std::ostringstream& os) {
  // The number at the start of the line is the field's position in this table. It is the same
  // number that a view gives after the dot when it borrows the field, so moving a field within a
  // base table changes the descriptions of the views over it as well.
  os << fx << ' ';
  // The presence of view properties is what separates a view from a table here. A table's field
  // has no base to refer to, so its full descriptor is printed and the function ends.
  const cairn::view_props* v = t.viewProps();
  if (!v) {
    os << descriptor(t, fx) << '\n';
    return;
  }
  // The base is chosen per field through table_map, or is the first base when the view has no such
  // map. In www_dashboard_version, whose bases are moduleStatistics and softwareVersion, field 0
  // comes from softwareVersion, so its entry is 1, and field 1 comes from moduleStatistics, so its
  // entry is 0.
  const smdb_table& base = *v->base_tables[v->table_map ? v->table_map[fx] : 0];
  // Unlike table_map, field_map is read without a null test: a view has to bring one, with an
  // entry for each of its fields. For field 1 of www_dashboard_version the entry is 3, which gives
  // "from moduleStatistics.3".
  const unsigned from = v->field_map[fx];
  // The two descriptors are compared as finished text, so a difference in any printed part counts:
  // name, display name, heading, type, bounds, defaults, flags or help. Field 2 of
  // ospfStubArea_view differs from ospfArea_persistent.4 in its flags alone, 0xa0000000 against
  // 0xe0000000, and is therefore printed in full before its origin.
  if (descriptor(t, fx) != descriptor(base, from)) os << descriptor(t, fx) << ' ';
  // The origin is printed even when the view's own descriptor came before it, so a field wired to
  // the wrong base field is noticed in both cases. The base goes by its registered name and not by
  // its display name.
  os << "from " << base.getName() << '.' << from << '\n';
}

// One line for the table, its bases when it is a view, one line per field
// and one per message.
std::string describe(const smdb_table& t) {
  // The whole table is gathered into one text, so that a single comparison covers its heading,
  // bases, fields and messages, and their order too. Each line ends with a line break, the last
  // one included, which is why the expected texts close on a line of their own.
  std::ostringstream os;
  // The display name is printed here even when it equals the registered name, unlike a field's,
  // which appears only when it is set. The two flag words come from props and options, in that
  // order: for ntpServerConfig they read 0xd8090400 0x00000000.
  os << t.getName() << ' ' << t.kindText() << " shown " << t.getDisplayName() << " keys " << t.nKeys() << " flags "
     << hex(t.props->props) << ' ' << hex(t.props->options) << " \"" << t.props->description << "\"\n";
  // A table has no line of bases at all. For a view the line is part of what is compared, which
  // matters for a base that no field refers to: www_boxView_power lists fanStatus and powerStatus,
  // yet takes all six of its fields from powerStatus.
  if (const cairn::view_props* v = t.viewProps()) {
    os << "bases";
    // The array of bases ends at a null pointer. Its order is significant, since the entries of
    // table_map are positions in it: swapping two bases without changing the map would send the
    // fields to the wrong tables.
    for (smdb_table* const* b = v->base_tables; *b; ++b) os << ' ' << (*b)->getName();
    os << '\n';
  }
  // Fields are visited in the table's own order and are not sorted, so a field that is inserted in
  // the middle renumbers all those after it. The description then differs from that line on, and
  // not just in the new field.
  for (unsigned fx = 0; fx < t.nFields(); ++fx) describe_field(t, fx, os);
  // Messages are numbered from 1 although the array starts at 0, so the first entry is "message
  // 1". Fields, by contrast, count from 0.
  unsigned n = 1;
  // The loop ends at a null pointer and not at an empty text. That keeps an empty first message in
  // the count: ntpGlobalOper has "" as message 1, and its first real text is message 2. A table
  // without messages has a null array and adds no lines.
  for (const char* const* m = t.props->messages; m && *m; ++m) os << "message " << n++ << " \"" << *m << "\"\n";
  return os.str();
}

// One expectation: a table to look up and the complete text that describe has to return for it.
// Both members point at string literals, so the arrays of these need no storage of their own and
// can be passed around by reference.
struct Golden {
  // The registered name, which is the key for the lookup and not the display name: ip_fwd_cfg,
  // though it is shown as ip_forward_cfg. The same name stands again as the first word of the
  // description.
  const char* table;
  // Compared byte for byte, spelling mistakes in the tables' own texts included. "sceduled" in
  // taskConfig and "udpates" in ripExtGlobalConf have to stay as long as the tables spell them so.
  const char* description;
};

// The raw strings need the delimiter "golden", because the texts contain a closing parenthesis
// followed by a quote, as after (nnn.nnn.nnn.nnn) in ntpServerConfig, and that would end a raw
// string without one. The text starts right behind the opening parenthesis, and its lines start at
// the left margin, since a line break or indentation would become part of the expected text.
const Golden kNtpManager[] = {
    {"ntpGlobalConfig",
     R"golden(ntpGlobalConfig Persistent Table shown ntpGlobalConfig keys 0 flags 0x58090400 0x00000000 "Network Time Protocol configuration and statistics"
0 adminMode shown adminState: NtpAdminMode = "disabled" 0xe3000000 "The administrative mode for NTP"
1 debugLevel: unsigned32 0..255 = "0" 0xe0800000 "The debug level for NTP"
2 options: unsigned32 0..255 = "19" 0xe0800000 "options[1-noisySmpls,2-stpTim,4-sFrqMinStp,8-fstUpdat,16-wgtCalc,32-clrWgtStps]"
3 clockMinStep: unsigned32 120..8000 = "200" 0xe0800000 "The NTP CLOCK.MINSTEP value"
4 weightedCalcPercStart: unsigned32 1..100 = "10" 0xe0800000 "The starting percentage for the weighted calculations"
5 weightedCalcThresholdNormal: unsigned32 1..600 = "60" 0xe0800000 "The absolute number of seconds where weighted calculations are applied"
6 weightedCalcPercScaleNormal: unsigned32 1..100 = "15" 0xe0800000 "The normal scaling percentage for the normal weighted calculations"
7 weightedCalcThresholdFine: unsigned32 1..600 = "1" 0xe0800000 "The absolute number of seconds where fine weighted calculations are applied"
8 weightedCalcPercScaleFine: unsigned32 1..100 = "5" 0xe0800000 "The normal scaling percentage for the fine weighted calculations"
9 responseTimeoutValue: unsigned32 1..60 = "10" 0xe0800000 "The response timeout value in seconds"
10 rtcUpdateInterval: unsigned32 0..1440 = "10" 0xe0800000 "The real-time-clock update interval, in minutes. 0-disable"
message 1 "Unable to start NTP service."
message 2 "Unable to stop NTP service."
)golden"},
    {"ntpGlobalOper",
     R"golden(ntpGlobalOper Dynamic Table shown ntpGlobalOper keys 0 flags 0x1c090400 0x80000000 "Network Time Protocol statistics"
0 operState: NtpOperState 0x23000000 "The operational state of NTP"
1 operTicks: unsigned32 0x20000000 "The total operational clock ticks for ntp"
2 currTicks: unsigned32 0x20000000 "The internal clock ticks for ntp"
3 sockState: NtpSockState 0x23000000 "The internal socket state of NTP"
4 sockId: unsigned32 0x20000000 "The internal socket ID of NTP"
5 rxDroppedPkts shown droppedPkts: counter32 0x24000000 "The number of dropped packets"
6 clockOffset: double 0x20000000 "The internal ntp-clock offset"
7 combineOffset: double 0x20000000 "The calculated summary of all acceptable peer offsets"
8 clockState: NtpClockState 0x23000000 "The internal state value of the clock"
9 clockWatchDog shown clockWatchDogCounter: unsigned32 0x20000000 "The watchdog counter used for phase adjustments"
10 clockPollAdjustCounter: integer32 0x20000000 "The internal value of the poll adjust counter"
11 clockLastUpdateTime: unsigned32 0x20000000 "The internal timestamp (in ticks) of the last clock update"
12 clockLastOffset: double 0x20000000 "The last clock offset value used"
13 clockDrift: double 0x20000000 "The ntp calculated clock drift value"
14 clockWeightedDrift: double 0x20000000 "The weighted clock drift value"
15 weightedPercScale: unsigned32 0x20000000 "The weighted percent scale value last used"
16 rtcLastUpdateTime: unsigned32 0x20000000 "The internal timestamp (in ticks) of the last RTC update"
message 1 ""
message 2 "Unable to start NTP service."
message 3 "Unable to stop NTP service."
)golden"},
    {"ntpServerConfig",
     R"golden(ntpServerConfig Persistent Table shown ntpServerConfig keys 1 flags 0xd8090400 0x00000000 "Network Time Protocol server configuration"
0 server shown id: unsigned32 1..5 0xa8800000 "Unique identifier for the NTP server"
1 address shown ipAddress: IpAddress 0xe8000000 "IP address of the NTP server (nnn.nnn.nnn.nnn)"
2 prefer: boolean = "false" 0xe0000000 "Sets this NTP server as preferred"
3 burst: boolean = "false" 0xe0000000 "Send requests in burst mode"
4 minpoll shown minPoll: pollInterval = "16" 0xe3000000 "Minimum poll interval in seconds"
5 maxpoll shown maxPoll: pollInterval = "1024" 0xe3000000 "Maximum poll interval in seconds"
6 ntpversion shown version: unsigned32 1..4 = "4" 0xe0800000 "NTP version number"
message 1 "Unable to start NTP service."
message 2 "Unable to stop NTP service."
message 3 "Could not modify running NTP server."
message 4 "The server IP Address is already in use by another entry."
message 5 "The 'prefered' mode is already in use by another entry."
message 6 "The 'minPoll' value can not be greater than the 'maxPoll' value."
message 7 "The server IP Address cannot be changed. Delete the row, and recreate it with the new address."
message 8 "The server IpAddress is not a 'typical' host address."
)golden"},
    {"ntpServerOper",
     R"golden(ntpServerOper Dynamic Table shown ntpServerOper keys 1 flags 0x1c090400 0x80000000 "Network Time Protocol server stats"
0 server shown id: unsigned32 1..5 0xa8800000 "Unique identifier for the NTP server"
1 stratum: integer32 0x20000000 "Stratum level of server"
2 protoErrorBits: unsigned32 0x20000000 "Internal error bits associated with the server"
3 refId: HexUInt 0x20000000 "The reference ID of the server"
4 refTime: text 0x20000000 "Reference time for the server"
5 updateTicks: unsigned32 0x20000000 "The last update ticks for server"
6 nextTicks: unsigned32 0x20000000 "The next update ticks for server"
7 rxPkts: counter32 0x24000000 "The number of received packets"
8 txPkts: counter32 0x24000000 "The number of transmitted packets"
9 rxDroppedPkts shown droppedPkts: counter32 0x24000000 "The number of dropped packets"
10 rxTimeouts shown timeouts: counter32 0x24000000 "The number of response timeouts"
11 operIpAddress: IpAddress 0x20000000 "The operational ip address"
12 operBurstMode: boolean 0x20000000 "The operational value of burst mode"
13 operPerferedMode shown operPreferredMode: boolean 0x20000000 "The operational value of preferred mode"
14 operMinPoll: unsigned32 0x20000000 "The operational value of min-poll exponent, as power of 2"
15 operMaxPoll: unsigned32 0x20000000 "The operational value of max-poll exponent, as power of 2"
16 operInternalId: text 0x20000000 "The internal ID of the peer entry"
17 operStatus: NtpPeerOperState 0x23000000 "The status of the peer"
18 sampleStatus: NtpPeerSampleState 0x23000000 "The status of the peer sample"
)golden"},
    {"ntpGlobalView",
     R"golden(ntpGlobalView View shown ntpGlobal keys 0 flags 0x5d0b0400 0x80000000 "Global NTP configuration parameters"
bases ntpGlobalConfig ntpGlobalOper
0 from ntpGlobalConfig.0
1 from ntpGlobalOper.0
2 from ntpGlobalOper.1
3 from ntpGlobalOper.2
4 from ntpGlobalOper.3
5 from ntpGlobalOper.5
)golden"},
    {"ntpGlobalAdvancedView",
     R"golden(ntpGlobalAdvancedView View shown ntpGlobalAdvanced keys 0 flags 0x590b0400 0x80000000 "Global NTP configuration parameters (advanced)"
bases ntpGlobalConfig ntpGlobalOper
0 from ntpGlobalConfig.3
1 from ntpGlobalOper.4
2 from ntpGlobalOper.6
3 from ntpGlobalOper.7
4 from ntpGlobalOper.9
5 from ntpGlobalOper.13
6 from ntpGlobalOper.14
7 from ntpGlobalConfig.10
)golden"},
    {"ntpGlobalDebugView",
     R"golden(ntpGlobalDebugView View shown ntpDebug keys 0 flags 0x590b0400 0x80000000 "Global NTP configuration (debug only)"
bases ntpGlobalConfig ntpGlobalOper
0 from ntpGlobalConfig.1
1 from ntpGlobalConfig.2
2 from ntpGlobalConfig.4
3 from ntpGlobalConfig.5
4 from ntpGlobalConfig.6
5 from ntpGlobalConfig.7
6 from ntpGlobalConfig.8
7 from ntpGlobalConfig.9
8 from ntpGlobalOper.8
9 from ntpGlobalOper.15
10 from ntpGlobalOper.11
11 from ntpGlobalOper.12
12 from ntpGlobalOper.10
13 from ntpGlobalOper.16
)golden"},
    {"ntpPeerView",
     R"golden(ntpPeerView View shown ntpPeer keys 1 flags 0xdd0b0400 0x80000000 "NTP server configuration"
bases ntpServerConfig ntpServerOper
0 from ntpServerConfig.0
1 from ntpServerConfig.1
2 from ntpServerConfig.2
3 from ntpServerConfig.3
4 from ntpServerConfig.4
5 from ntpServerConfig.5
6 from ntpServerConfig.6
7 from ntpServerOper.1
8 from ntpServerOper.7
9 from ntpServerOper.8
10 from ntpServerOper.9
11 from ntpServerOper.10
12 from ntpServerOper.17
)golden"},
    {"ntpPeerAdvancedView",
     R"golden(ntpPeerAdvancedView View shown ntpPeerAdvanced keys 1 flags 0x190b0400 0x80000000 "NTP server configuration (advanced)"
bases ntpServerConfig ntpServerOper
0 from ntpServerConfig.0
1 from ntpServerOper.11
2 from ntpServerOper.12
3 from ntpServerOper.13
4 from ntpServerOper.14
5 from ntpServerOper.15
6 from ntpServerOper.3
7 from ntpServerOper.5
8 from ntpServerOper.6
9 from ntpServerOper.4
)golden"},
    {"ntpPeerDebugView",
     R"golden(ntpPeerDebugView View shown ntpPeerDebug keys 1 flags 0x190b0400 0x80000000 "NTP server configuration (debug only)"
bases ntpServerConfig ntpServerOper
0 from ntpServerConfig.0
1 from ntpServerOper.16
2 from ntpServerOper.2
3 from ntpServerOper.18
)golden"},
};

// The slot manager's modules are of the type slotModuleID (moduleID is
// roster's). The hardware clock view's flag word is documented as 0x59190400: bit 20
// besides, which no property of a table gives; the view has the rest.
const Golden kSlotMgr[] = {
    {"boardConfigurationData",
     R"golden(boardConfigurationData Dynamic Table shown boardConfigurationData keys 0 flags 0x58090400 0x80000000 "Boot parameters"
0 ipAddress: IpAddress 0xe0000000 "Switch IP address"
1 defaultGateway: IpAddress 0xe0000000 "Default gateway IP address"
2 tftpIP: IpAddress 0xe0000000 "IP address of a TFTP server"
3 tftpDir: text 0xe0000000 "TFTP server directory"
4 tftpFilename: text 0xe0000000 "Bootfile name"
5 mask: IpAddress 0xe0000000 "IP mask for the switch"
6 bootMethod1: bootMethod = "filesystem" 0xe3000000 "1st choice for type of boot device"
7 bootMethod2: bootMethod = "filesystem" 0xe3000000 "2nd choice for type of boot device"
)golden"},
    {"fanStatus",
     R"golden(fanStatus Dynamic Table shown fanStatus keys 0 flags 0x18090400 0x80000000 "Cooling fan status"
0 fanSpeed: fanSpeed 0x23000000 "Fan speed"
1 fan1Status: fanOperationalStatus 0x23000000 "Status of Fan 1"
2 fan2Status: fanOperationalStatus 0x23000000 "Status of Fan 2"
3 fan3Status: fanOperationalStatus 0x23000000 "Status of Fan 3"
4 fan4Status: fanOperationalStatus 0x23000000 "Status of Fan 4"
5 fan5Status: fanOperationalStatus 0x23000000 "Status of Fan 5"
6 fan6Status: fanOperationalStatus 0x23000000 "Status of Fan 6"
7 fan7Status: fanOperationalStatus 0x23000000 "Status of Fan 7"
)golden"},
    {"powerStatus",
     R"golden(powerStatus Dynamic Table shown powerStatus keys 0 flags 0x18090400 0x80000000 "Status of the system power supplies"
0 powerSupply1DC: powerSupplyOperationalStatus 0x23000000 "Status of primary power supply (DC)"
1 powerSupply1AC: powerSupplyOperationalStatus 0x23000000 "Status of primary power supply (AC)"
2 powerSupply2DC: powerSupplyOperationalStatus 0x23000000 "Status of redundant power supply (DC)"
3 powerSupply2AC: powerSupplyOperationalStatus 0x23000000 "Status of redundant power supply (AC)"
4 powerSupplyOption1: powerSupplyOperationalStatus 0x23000000 "Status of power supply for functionCard 1 (DC)"
5 powerSupplyOption2: powerSupplyOperationalStatus 0x23000000 "Status of power supply for functionCard 2 (DC)"
)golden"},
    {"systemClockAction",
     R"golden(systemClockAction Dynamic Table shown systemClockAction keys 0 flags 0x58090400 0x80000000 "Basic action table for overall system"
0 systemDateTime shown dateAndTime: DateAndTime 0xe0000000 "System date and local time"
1 systemGmtDateTime shown gmtDateAndTime: DateAndTime 0x20000000 "System GMT date and time"
2 systemTimeZoneOffset shown timeZoneOffset: text 0xe0000000 "The timezone offset for the date and time format `+-h.mm'"
message 1 ""
message 2 "The clock cannot be set that far back."
message 3 "Unable to set the hardware clock."
message 4 "Invalid timezone offset string. Enter the timezone offset in the format of 'direction''hour'.'minute' (ie. '-5.00' for EST)."
message 5 "Invalid range for the timezone offset string."
)golden"},
    {"systemClockConfig",
     R"golden(systemClockConfig Persistent Table shown systemClockConfig keys 0 flags 0x58090400 0x80000000 "Basic config table for system clock"
0 systemTimeZoneOffset shown timeZoneOffset: text = "+0.00" 0xe0000000 "The timezone offset for the date and time format `+-h.mm'"
message 1 ""
message 2 "Invalid timezone offset string. Enter the timezone offset in the format of 'direction''hour'.'minute' (ie. '-5.00' for EST)."
message 3 "Invalid range for the timezone offset string."
)golden"},
    {"cpuLoad", R"golden(cpuLoad Dynamic Table shown cpuLoad keys 0 flags 0x18090400 0x80000000 "CPU load (%)"
0 maxCpuLoadPercent: unsigned32 0..100 0x24800000 "CPU load (%)"
)golden"},
    {"boxReset", R"golden(boxReset Action shown boxReset keys 0 flags 0x988b0400 0x80000000 "Box reset command"
message 1 ""
message 2 "WARNING: Restarting the Veyco Application Switch will power down the switch, interrupting all services."
)golden"},
    {"hardwareConfigView",
     R"golden(hardwareConfigView View shown hardwareConfig keys 0 flags 0x590b0400 0x80000000 "Boot parameters"
bases boardConfigurationData
0 from boardConfigurationData.0
1 from boardConfigurationData.1
2 from boardConfigurationData.2
3 from boardConfigurationData.3
4 from boardConfigurationData.4
5 from boardConfigurationData.5
6 from boardConfigurationData.6
7 from boardConfigurationData.7
)golden"},
    {"hardwareClockView",
     R"golden(hardwareClockView View shown hardwareClock keys 0 flags 0x59090400 0x80000000 "System clock information"
bases systemClockAction
0 from systemClockAction.0
1 from systemClockAction.1
2 from systemClockAction.2
)golden"},
    {"moduleConfig",
     R"golden(moduleConfig Dynamic Table shown moduleConfig keys 1 flags 0x58090400 0x80000000 "Module management"
0 moduleId: slotModuleID 0xab000000 "Identifies the module"
1 cpuId: unsigned32 0x20000000 "Position of this module's cpu"
2 adminAction: AdminAction = "none" 0xe3000000 "Action to take for a module"
message 1 ""
message 2 "WARNING: Restarting the systemBoard will restart the switch and all modules, interrupting all services."
message 3 "WARNING: Restarting a module will temporarily interrupt all services which run only on this module."
message 4 "WARNING: Shutting down a module will halt all services which run only on this module."
message 5 "WARNING: Shutting down the switch will shut down all modules, halting all services."
)golden"},
    {"moduleStatistics",
     R"golden(moduleStatistics Dynamic Table shown moduleStatistics keys 1 flags 0x1c090400 0x80000000 "Details for installed modules"
0 moduleId: slotModuleID 0xab000000 "Installed module location"
1 cpuId: unsigned32 0x20000000 "Position of this slot's slice"
2 description: text 0x20000000 "Module description"
3 type: boardType 0x23000000 "Module type"
4 hardwareRevision: text 0x20000000 "Hardware revision"
5 operationalStatus: OperationalStatus 0x23000000 "Module operational status"
6 gppMemory: unsigned32 0x24000000 "Memory on the general purpose processor (bytes)"
7 upTime: unsigned32 0x24000000 "Time since the last reboot"
8 adminStatus: AdminStatus 0x23000000 "Administrative status of the module"
9 tempSensor1: integer32 0x24000000 "Temperature sensor 1"
10 tempSensor2: integer32 0x24000000 "Temperature sensor 2"
11 tempSensor3: integer32 0x24000000 "Temperature sensor 3"
12 tempSensor4: integer32 0x24000000 "Temperature sensor 4"
13 partNumber: text 0x20000000 "Part number"
14 serialNumber: text 0x20000000 "Serial number"
15 eepromVersion: text 0x20000000 "EEprom version"
16 cpuLoad: unsigned32 0..100 0x24800000 "CPU utilization"
17 softwareWatchdogFatalErrors: counter32 0x24000000 "Software Watchdog Fatal Errors"
18 softwareWatchdogWarnings: counter32 0x24000000 "Software Watchdog Warnings"
)golden"},
    {"moduleTableView", R"golden(moduleTableView View shown module keys 1 flags 0x5d0b0400 0x80000000 "Module status"
bases moduleConfig moduleStatistics
0 from moduleConfig.0
1 from moduleConfig.1
2 from moduleConfig.2
3 from moduleStatistics.2
4 from moduleStatistics.3
5 from moduleStatistics.4
6 from moduleStatistics.5
7 from moduleStatistics.6
8 from moduleStatistics.7
9 from moduleStatistics.9
10 from moduleStatistics.10
11 from moduleStatistics.11
12 from moduleStatistics.12
13 from moduleStatistics.8
14 from moduleStatistics.13
15 from moduleStatistics.14
16 from moduleStatistics.15
17 from moduleStatistics.16
18 from moduleStatistics.17
19 from moduleStatistics.18
)golden"},
    {"www_dashboard_moduleinfo",
     R"golden(www_dashboard_moduleinfo View shown www_dashboard_moduleinfo keys 1 flags 0x19090400 0x80000000 "Data for the Dashboard Flash GUI"
bases moduleStatistics
0 from moduleStatistics.0
1 from moduleStatistics.3
2 from moduleStatistics.13
3 from moduleStatistics.14
4 from moduleStatistics.4
5 from moduleStatistics.15
)golden"},
    {"www_dashboard_version",
     R"golden(www_dashboard_version View shown www_dashboard_version keys 0 flags 0x190b0400 0x80000000 "Version overview"
bases moduleStatistics softwareVersion
0 from softwareVersion.0
1 from moduleStatistics.3
2 from moduleStatistics.13
3 from moduleStatistics.14
4 from moduleStatistics.4
5 from moduleStatistics.15
)golden"},
    {"www_boxView_fans",
     R"golden(www_boxView_fans View shown www_boxView_fans keys 0 flags 0x19090400 0x80000000 "Data for the SwitchView Flash GUI"
bases fanStatus
0 from fanStatus.0
1 from fanStatus.1
2 from fanStatus.2
3 from fanStatus.3
4 from fanStatus.4
5 from fanStatus.5
6 from fanStatus.6
7 from fanStatus.7
)golden"},
    {"www_boxView_power",
     R"golden(www_boxView_power View shown www_boxView_power keys 0 flags 0x19090400 0x80000000 "Data for the SwitchView Flash GUI"
bases fanStatus powerStatus
0 from powerStatus.0
1 from powerStatus.1
2 from powerStatus.2
3 from powerStatus.3
4 from powerStatus.4
5 from powerStatus.5
)golden"},
    {"www_boxView_moduleinfo",
     R"golden(www_boxView_moduleinfo View shown www_boxView_moduleinfo keys 1 flags 0x19090400 0x80000000 "Data for the SwitchView Flash GUI"
bases moduleStatistics
0 from moduleStatistics.0
1 from moduleStatistics.3
)golden"},
};

// Field 0 of taskView is the one view field in this unit with a descriptor of its own: its type is
// NamedIndexfk_taskConfig, where the base field has NamedIndextaskConfig. The other fourteen are
// taken over unchanged, fields 1 to 10 from taskConfig and 11 to 14 from taskStatus.
const Golden kScheduler[] = {
    {"schedulerConfig",
     R"golden(schedulerConfig Persistent Table shown schedulerConfig keys 0 flags 0x58090400 0x00000000 "CLI scheduler configuration"
0 adminState: enable = "disabled" 0xe0000000 "Administrative state of the scheduler"
1 wakeUpEvery: unsigned32 1..600 = "5" 0xe0800000 "Seconds of time to pause between checks for running tasks"
)golden"},
    {"schedulerStatus",
     R"golden(schedulerStatus Dynamic Table shown schedulerStatus keys 0 flags 0x18090400 0x80000000 "Status information for the scheduler"
0 operationalStatus: scheduleOperationalStatus 0x23000000 "Operational Status for the scheduler"
1 operationalMessage: text 0x20000000 "Operational message for the scheduler that describes the current running status"
2 lastWakeUpTime: DateAndTime 0x20000000 "Last time the scheduler woke up to check for tasks that were due to run"
3 lastExecutedTask: text 0x20000000 "Name of the last task the scheduler ran"
)golden"},
    {"taskConfig",
     R"golden(taskConfig Persistent Table shown taskConfig keys 1 flags 0xd8090400 0x00000000 "Scheduler task configuration"
0 name: NamedIndextaskConfig 0xa8000000 "Unique name of the sceduled task"
1 command: bigText 0xe8000000 "The CLI command to execute"
2 user: NamedIndexfk_authUser 0xe8000000 "The user that runs this command"
3 adminState: enable = "enabled" 0xe0000000 "Administrative state of this task"
4 month: month = "any" 0xe1000000 "List of months to execute the command"
5 dayOfMonth: dayOfMonth = "any" 0xe1000000 "List of days of the month to execute the command"
6 dayOfWeek: dayOfTheWeek = "any" 0xe1000000 "List of day of the week to execute the command"
7 hour: hourOfTheDay = "any" 0xe1000000 "List of hour of the day to execute the command"
8 minute: minuteOfTheHour = "any" 0xe1000000 "List of minute of the hour to execute the command"
9 profileName: userProfileTypes 0xe3000000 "The user profile associated with this entry"
10 outputLogfile: text = "log.out" 0xe0000000 "Logfile for this command"
)golden"},
    {"taskStatus",
     R"golden(taskStatus Dynamic Table shown taskStatus keys 0 flags 0x18090400 0x80000000 "Status information for the scheduler task"
0 operationalStatus: scheduleTaskOperationalStatus 0x23000000 "Operational Status for the scheduler task"
1 operationalMessage: text 0x20000000 "Operational message for the scheduler task"
2 lastExecutedTime: DateAndTime 0x20000000 "Last time the scheduler woke up to check for tasks that were due to run"
3 status: integer32 0x20000000 "The exit status of the command"
)golden"},
    {"schedulerView", R"golden(schedulerView View shown schedulerView keys 0 flags 0x590b0400 0x80000000 "Scheduler"
bases schedulerConfig schedulerStatus
0 from schedulerConfig.0
1 from schedulerConfig.1
2 from schedulerStatus.0
3 from schedulerStatus.1
4 from schedulerStatus.2
5 from schedulerStatus.3
)golden"},
    {"taskView", R"golden(taskView View shown taskView keys 1 flags 0xd90b0400 0x80000000 "Scheduler task"
bases taskConfig taskStatus
0 name: NamedIndexfk_taskConfig 0xa8000000 "Unique name of the sceduled task" from taskConfig.0
1 from taskConfig.1
2 from taskConfig.2
3 from taskConfig.3
4 from taskConfig.4
5 from taskConfig.5
6 from taskConfig.6
7 from taskConfig.7
8 from taskConfig.8
9 from taskConfig.9
10 from taskConfig.10
11 from taskStatus.0
12 from taskStatus.1
13 from taskStatus.2
14 from taskStatus.3
)golden"},
};

// Registered names and display names cross over in this unit: ip_fwd_stat is shown under its own
// name, while ip_forward_stat is how the view IP_FORWARD_CLI is shown. The views also skip and
// reorder fields: rip2IfConfView leaves out srcaddress, so its field 6 is field 7 of rip2IfConf,
// and IP_FORWARD_CLI puts field 16 of ip_fwd_stat in fifth place.
const Golden kGatedRoute[] = {
    {"ip_fwd_cfg",
     R"golden(ip_fwd_cfg Persistent Table shown ip_forward_cfg keys 4 flags 0xd84f0400 0x00000000 "Static route configuration"
0 DestAddr shown destAddr: IpAddress 0xa8000000 "Destination Address"
1 Mask shown mask: IpAddress 0xa8000000 "Destination Subnet Mask"
2 NextHop shown nextHop: IpAddress 0xa8000000 "Next Hop IP Address"
3 IfIndex shown ifName: vRouterIfIndex = "unspecified" 0xa0000000 "Local interface to reach next hop"
4 Preference shown preference: StaticRoutePreference = "low" 0xe3000000 "Static Route Preference"
5 Metric shown metric: unsigned32 1..255 = "1" 0xe0800000 "route metric"
message 1 "Maximum number of static routes has been exceeded."
message 2 "Invalid destination address and mask combination."
)golden"},
    {"ip_fwd_stat",
     R"golden(ip_fwd_stat Dynamic Table shown ip_fwd_stat keys 4 flags 0x18490400 0x80000000 "IP Forwarding Table Status"
0 DestAddr shown destAddress: IpAddress 0xa8000000 "Destination Address"
1 Mask shown mask: IpAddress 0xa8000000 "Destination Subnet Mask"
2 Tos shown tos: unsigned32 0xa8000000 "Type of Service"
3 NextHop shown nextHop: IpAddress 0xa8000000 "Next Hop IP Address"
4 IfIndex shown ifName: vRouterIfIndex 0x20000000 "Local interface to reach next hop"
5 RouteType shown routeType: IpRouteType 0x23000000 "Type of Route"
6 RouteProto shown routeProto: IpRouteProto 0x23000000 "Protocol by which this route was learned"
7 RouteAge shown routeAge: unsigned32 0x24000000 "Seconds since last updated"
8 RouteInfo shown routeInfo: Oid 0x20000000 "MIB reference to specific routing protocol"
9 NextHopAS shown nextHopAS: unsigned32 0x20000000 "Autonomous System Number of Next Hop"
10 Metric1 shown metric1: integer32 0x20000000 "Primary route metric"
11 Metric2 shown metric2: integer32 0x20000000 "Alternate route metric"
12 Metric3 shown metric3: integer32 0x20000000 "Alternate route metric"
13 Metric4 shown metric4: integer32 0x20000000 "Alternate route metric"
14 Metric5 shown metric5: integer32 0x20000000 "Alternate route metric"
15 RouteState shown routeState: IpRouteState 0x23000000 "State of route entry"
16 DestMask shown destMask: text 0x20000000 "Destination/Mask string"
)golden"},
    {"router_global",
     R"golden(router_global Persistent Table shown router_global keys 0 flags 0x584f0400 0x00000000 "Router Global Configuration"
0 TraceFilter shown traceFilter: traceOptions = "none" 0xe3000000 "Router Trace Filter"
1 TraceFilterTotal shown traceFilterTotal: text 0x20000000 "Router Trace Total"
)golden"},
    {"IP_FORWARD_MIB",
     R"golden(IP_FORWARD_MIB View shown IP_FORWARD_MIB keys 4 flags 0x19490400 0x80000000 "manualSNMP - Combine RFC MIB info"
bases ip_fwd_stat
0 from ip_fwd_stat.0
1 from ip_fwd_stat.1
2 from ip_fwd_stat.2
3 from ip_fwd_stat.3
4 from ip_fwd_stat.4
5 from ip_fwd_stat.5
6 from ip_fwd_stat.9
7 from ip_fwd_stat.10
8 from ip_fwd_stat.11
9 from ip_fwd_stat.12
10 from ip_fwd_stat.13
11 from ip_fwd_stat.14
12 from ip_fwd_stat.8
13 from ip_fwd_stat.6
14 from ip_fwd_stat.7
)golden"},
    {"IP_FORWARD_CLI",
     R"golden(IP_FORWARD_CLI View shown ip_forward_stat keys 4 flags 0x19490400 0x80000000 "IP Forwarding configuration"
bases ip_fwd_stat
0 from ip_fwd_stat.0
1 from ip_fwd_stat.1
2 from ip_fwd_stat.2
3 from ip_fwd_stat.3
4 from ip_fwd_stat.16
5 from ip_fwd_stat.4
6 from ip_fwd_stat.10
7 from ip_fwd_stat.6
8 from ip_fwd_stat.7
)golden"},
    {"rip2Globals",
     R"golden(rip2Globals Dynamic Table shown rip2Globals keys 0 flags 0x1c490400 0x80000000 "RIP statistics"
0 routechanges shown routeChanges: counter32 0x24000000 "Route changes"
1 queries: counter32 0x24000000 "RIP queries"
)golden"},
    {"rip2IfConf",
     R"golden(rip2IfConf Persistent Table shown rip2IfConf keys 1 flags 0xd8490400 0x00000000 "RIP interface configuration"
0 address: IpAddress 0xa8000000 "IP address"
1 authtype shown authType: AuthType = "noAuthentication" 0xe3000000 "Authentication type"
2 authkey shown authKey: text 0xe0000000 "Authentication key"
3 send: Send = "rip1Compatible" 0xe3000000 "Types of RIP updates to send"
4 receive: Receive = "rip1OrRip2" 0xe3000000 "Types of RIP updates to receive"
5 defaultmetric shown defaultMetric: unsigned32 0..15 = "1" 0xe0800000 "Default route metric"
6 srcaddress shown srcAddress: IpAddress 0x20000000 "Source IP address"
7 authid shown authId: unsigned32 = "0" 0xe0000000 "Authentication ID"
message 1 "Maximum number of RIP interfaces has been exceeded."
message 2 "Maximum RIP authentication key size has been exceeded."
message 3 "RIP send can not be set to doNotSend while RIP receive is set to doNotReceive and visa versa."
message 4 "RIP authentication requires send or receive to be V2 capable."
message 5 "RIP AuthType can not be set to none while RIP authkey is set."
message 6 "RIP AuthType must be md5 for AuthId to be set."
)golden"},
    {"rip2IfStat",
     R"golden(rip2IfStat Dynamic Table shown rip2IfStat keys 1 flags 0x1c490400 0x80000000 "RIP interface statistics"
0 address: IpAddress 0xa8000000 "IP address"
1 rcvbadpackets shown rcvBadPackets: counter32 0x24000000 "Bad packets received"
2 rcvbadroutes shown rcvBadRoutes: counter32 0x24000000 "Bad routes received"
3 sentupdates shown sentUpdates: counter32 0x24000000 "RIP updates sent"
4 sentpkts shown sentPackets: counter32 0x24000000 "Packets sent"
5 rcvpkts shown rcvPackets: counter32 0x24000000 "Packets received"
)golden"},
    {"rip2Peer", R"golden(rip2Peer Dynamic Table shown rip2Peer keys 2 flags 0x1c490400 0x80000000 "RIP peers"
0 address: IpAddress 0xa8000000 "IP address"
1 domain: HexString 0xa8000000 "Routing domain"
2 lastupdate shown lastUpdate: unsigned32 0x20000000 "Last update received from a peer"
3 version: unsigned32 0x24000000 "RIP version received"
4 rcvbadpackets shown rcvBadPackets: counter32 0x24000000 "Bad packets received from a peer"
5 rcvbadroutes shown rcvBadRoutes: counter32 0x24000000 "Bad routes received from a peer"
)golden"},
    {"rip2TrustedGateway",
     R"golden(rip2TrustedGateway Persistent Table shown rip2TrustedGateway keys 1 flags 0x984f0400 0x00000000 "RIP trusted gateways"
0 address: IpAddress 0xa8000000 "IP address"
message 1 "Maximum number of RIP trusted gateways has been exceeded."
)golden"},
    {"rip2SourceGateway",
     R"golden(rip2SourceGateway Persistent Table shown rip2SourceGateway keys 1 flags 0x984f0400 0x00000000 "RIP source gateway"
0 address: IpAddress 0xa8000000 "IP address"
message 1 "Maximum number of RIP source gateways has been exceeded."
)golden"},
    {"rip2IfConfView",
     R"golden(rip2IfConfView View shown ripInterface keys 1 flags 0xd94f0400 0x80000000 "Display RIP interface configuration"
bases rip2IfConf
0 from rip2IfConf.0
1 from rip2IfConf.1
2 from rip2IfConf.2
3 from rip2IfConf.3
4 from rip2IfConf.4
5 from rip2IfConf.5
6 from rip2IfConf.7
)golden"},
    {"ripExtGlobalConf",
     R"golden(ripExtGlobalConf Persistent Table shown ripExtGlobalConf keys 0 flags 0x584f0400 0x00000000 "RIP global settings"
0 adminState: enable = "enabled" 0xe0000000 "Administrative state of RIP configuration"
1 expireTime: unsigned32 5..180 = "180" 0xe0800000 "Expiration time for routes received from RIP"
2 updateTime: unsigned32 1..30 = "30" 0xe0800000 "Update time for sending RIP udpates"
)golden"},
    {"ripAdvertise",
     R"golden(ripAdvertise Persistent Table shown ripAdvertise keys 0 flags 0x584f0400 0x00000000 "RIP Advertise"
0 direct: enable = "enabled" 0xe0000000 "Direct route"
1 staticRt: enable = "disabled" 0xe0000000 "Static route"
2 ospf: enable = "disabled" 0xe0000000 "OSPF route"
3 ospfAse: enable = "disabled" 0xe0000000 "OSPF ASE route"
4 directMetric: unsigned32 1..15 = "1" 0xe0800000 "Direct route metric"
5 staticRtMetric: unsigned32 1..15 = "1" 0xe0800000 "Static route metric"
6 ospfMetric: unsigned32 1..15 = "1" 0xe0800000 "OSPF route metric"
7 ospfAseMetric: unsigned32 1..15 = "1" 0xe0800000 "OSPF ASE route metric"
)golden"},
    {"irdpInterfaces",
     R"golden(irdpInterfaces Persistent Table shown irdpInterfaces keys 1 flags 0xd84f0400 0x00000000 "Configured IRDP interfaces"
0 ifIndex shown ifName: IfName 0xa8000000 "Name of this interface"
1 maxAdvInterval: unsigned32 4..1800 = "600" 0xe0800000 "Max time between sending Router Adv Messages"
2 minAdvInterval: unsigned32 3..1800 0xe0800000 "Min time between sending Router Adv Messages"
3 lifetime shown lifeTime: unsigned32 4..9000 0xe0800000 "Lifetime of advertised address"
message 1 "Maximum number of IRDP interfaces has been exceeded."
message 2 "Minimum IRDP advertised interval greater than Maximum IRDP advertised interval."
message 3 "IRDP lifetime less than Maximum IRDP advertised interval."
)golden"},
    {"irdpAddresses",
     R"golden(irdpAddresses Persistent Table shown irdpAddresses keys 1 flags 0xd84f0400 0x00000000 "Configured IRDP addresses"
0 address: IpAddress 0xa8000000 "Address"
1 advertise: enable = "enabled" 0xe0000000 "Advertise or Ignore address"
2 advertisementAddress: AdvertismentAddressValue = "multicast" 0xe3000000 "Multicast or Broadcast address"
3 preference: unsigned32 = "0" 0xe0000000 "Preference of address"
message 1 "Maximum number of IRDP addresses has been exceeded."
)golden"},
};

// OSPF's interface type is ospfIfType (ifType is the interface table's).
// The stub area view's metric and metric type are set as a stub area is
// created, not modified: their descriptors differ from the area's fields.
const Golden kGatedOspf[] = {
    {"ospfAreaAggregate",
     R"golden(ospfAreaAggregate Persistent Table shown ospfAreaAggregate keys 4 flags 0xd8490400 0x00000000 "OSPF area aggregation"
0 areaid shown areaId: IpAddress 0xa8000000 "Area ID"
1 lsdbtype shown lsdbType: areaAggregateLsdbType 0xab000000 "Type of link state advertisements"
2 net shown network: IpAddress 0xa8000000 "Network"
3 mask: IpAddress 0xa8000000 "Subnet mask"
4 effect: effect = "advertiseMatching" 0xe3000000 "Generate or suppress summary LSAs"
message 1 "Maximum number of OSPF area aggregates has been exceeded."
)golden"},
    {"ospfArea_dynamic",
     R"golden(ospfArea_dynamic Dynamic Table shown ospfArea_dynamic keys 1 flags 0x1c490400 0x80000000 "Ospf area dynamic counts"
0 id: IpAddress 0xa8000000 "Area ID"
1 spfruns shown spfRuns: counter32 0x24000000 "Number of inter-area route table calculations"
2 bdrrtrcount shown bdrRtrCount: integer32 0x24000000 "Number of area border routers reachable from this area"
3 asbdrrtrcount shown asBdrRtrCount: integer32 0x24000000 "Number of autonomous system border routers reachable from this area"
4 lsacount shown lsaCount: integer32 0x24000000 "Number of LSAs in the area's LSA database (excluding external LSAs)"
5 lsacksumsum shown lsaChksums: unsigned32 0x24000000 "The sum of the area's LSA checksums"
)golden"},
    {"ospfArea_persistent",
     R"golden(ospfArea_persistent Persistent Table shown ospfArea_persistent keys 1 flags 0xd8490400 0x00000000 "Configured OSPF area characteristics"
0 id: IpAddress 0xa8000000 "ID of the area"
1 authtype shown authType: authType = "none" 0xe3000000 "The type of authentication used for OSPF advertisements sent from this interface"
2 areaType: areaType = "nonStub" 0xe3000000 "The type of area, either nonstub, stub, or NSSA"
3 summary: summary = "noAreaSummary" 0xe3000000 "Whether OSPF summary routes are imported into the stub area"
4 stubmetric shown stubMetric: unsigned32 = "1" 0xe0000000 "Metric associated with the default route advertised into the stub area"
5 stubmetrictype shown stubMetricType: metricType = "ospfMetric" 0xe3000000 "Stub Area Metric Type"
6 authkey shown authKey: text 0xe0000000 "Auth Key"
7 authid shown authId: unsigned32 = "0" 0xe0000000 "Authentication ID"
8 stubDefaultRoute: enable = "enabled" 0xe0000000 "Stub default route enable/disable"
9 nssaDefaultRouteType: asExtRtType = "type1" 0xe3000000 "NSSA default route type"
message 1 "Maximum number of OSPF areas has been exceeded."
message 2 "Backbone area type can only be nonStub."
message 3 "Maximum OSPF authentication key size has been exceeded."
message 4 "OSPF AuthType can not be set to none while OSPF authkey is set."
message 5 "OSPF AuthType must be md5 for AuthId to be set."
)golden"},
    {"ospfExtLsdb",
     R"golden(ospfExtLsdb Dynamic Table shown ospfExtLsdb keys 3 flags 0x18490400 0x80000000 "OSPF external link state database"
0 type: extLsdbType 0xab000000 "Type of link state advertisement"
1 lsid shown lsId: IpAddress 0xa8000000 "ID of the routing domain in the advertisement"
2 routerid shown routerId: IpAddress 0xa8000000 "Router ID of the originating router"
3 sequence: unsigned32 0x24000000 "Number used to verify integrity of the LSA"
4 age: unsigned32 0x24000000 "Age,in seconds, of the LSA"
5 checksum: unsigned32 0x24000000 "Checksum value used to verify integrity of the LSA"
6 advertisement: text 0x20000000 "Advertisement"
7 rtType: asExtRtType 0x23000000 "AS external route type"
8 rtMetric: unsigned32 0..16777215 0x24800000 "AS external route metric"
)golden"},
    {"ospfGeneral_dynamic",
     R"golden(ospfGeneral_dynamic Dynamic Table shown ospfGeneral_dynamic keys 0 flags 0x1c490400 0x80000000 "OSPF general dynamic counts"
0 versionnumber shown versionNumber: versionNumber 0x23000000 "OSPF version used by the vRouter"
1 areabdrrtrstatus shown areaBdrRtrStatus: areaBdrRtrStatus 0x23000000 "Area border router status"
2 externlsacount shown externalLsaCount: integer32 0x24000000 "Received external LSA count"
3 externlsacksumsum shown externalLsaChksums: unsigned32 0x24000000 "Sum of all LSA checksums"
4 originatenewlsas shown originateNewLsas: counter32 0x24000000 "Count of originated LSAs"
5 rxnewlsas shown rxNewLsas: counter32 0x24000000 "Count of received LSAs"
6 active_routerid shown activeRouterId: IpAddress 0x20000000 "Active router ID"
)golden"},
    {"ospfGeneral_persistent",
     R"golden(ospfGeneral_persistent Persistent Table shown ospfGeneral_persistent keys 0 flags 0x58490400 0x00000000 "OSPF general configured settings"
0 routerid shown routerId: IpAddress = "0.0.0.0" 0xe0000000 "Router ID in IP address format"
1 adminstat shown adminState: adminState = "enabled" 0xe3000000 "Administrative state of OSPF"
2 asbdrrtrstatus shown asBdrRtrStatus: asBdrRtsStatus = "False" 0xe3000000 "AS border router status"
3 tossupport shown tosSupport: tosSupport 0x23000000 "TOS support"
4 extlsdblimit shown extLsdbLimit: integer32 -1..2147483647 = "-1" 0xe0800000 "External LSDB limit"
5 multicastextensions shown multicastExtensions: integer32 = "0" 0xe0000000 "Multicast extensions"
6 exitoverflowinterval shown exitOverflowInternal: unsigned32 0..2147483647 = "0" 0xe0800000 "Exit overflow interval"
7 demandextensions shown demandExtensions: demandExtensions = "False" 0xe3000000 "Demand extensions"
8 rfc1583compatibility shown rfc1583Compatibility: enable = "enabled" 0xe0000000 "RFC 1583 compatibility for OSPF calculations"
)golden"},
    {"ospfHost_persistent",
     R"golden(ospfHost_persistent Persistent Table shown ospfHost_persistent keys 2 flags 0xd8490400 0x00000000 "OSPF host dynamic"
0 ipaddress shown ipAddress: IpAddress 0xa8000000 "IP address of directly connected host"
1 tos: unsigned32 = "0" 0xa0000000 "TOS"
2 metric: unsigned32 1..65535 = "1" 0xe0800000 "Metric to advertise with the host"
3 areaid shown areaId: IpAddress = "0.0.0.0" 0xe0000000 "Area ID of the host"
message 1 "Maximum number of OSPF hosts has been exceeded."
)golden"},
    {"ospfIfMetric",
     R"golden(ospfIfMetric Persistent Table shown ospfIfMetric keys 3 flags 0xd8490400 0x00000000 "OSPF interface metrics"
0 ipaddress shown ipAddress: IpAddress 0xa8000000 "Ip Address"
1 addresslessif shown addressLessIf: unsigned32 0xa8000000 "Address Less If"
2 tos: unsigned32 0xa8000000 "TOS"
3 metric: unsigned32 = "1" 0xe0000000 "Metric"
)golden"},
    {"ospfIf_dynamic",
     R"golden(ospfIf_dynamic Dynamic Table shown ospfIf_dynamic keys 2 flags 0x1c490400 0x80000000 "OSPF interface dynamic"
0 ipaddress shown ipAddress: IpAddress 0xa8000000 "IP address of the interface"
1 addresslessif shown addressLessIf: unsigned32 0xa8000000 "Address Less If"
2 state: ifState 0x23000000 "State of the interface"
3 designatedrouter shown designatedRouter: IpAddress 0x20000000 "IP address of the designated router"
4 backupdesignatedrouter shown backupDesignatedRouter: IpAddress 0x20000000 "IP address of the Backup designated router"
5 events: counter32 0x24000000 "Number of interface state changes or errors"
)golden"},
    {"ospfIf_persistent",
     R"golden(ospfIf_persistent Persistent Table shown ospfIf_persistent keys 2 flags 0xd8490400 0x00000000 "OSPF persistent interface"
0 ipaddress shown ipAddress: IpAddress 0xa8000000 "IP Address of the interface"
1 addresslessif shown addressLessIf: unsigned32 = "0" 0xa0000000 "Address Less If"
2 areaid shown areaId: IpAddress = "0.0.0.0" 0xe0000000 "Area ID associated with the interface"
3 type: ospfIfType = "broadcast" 0xe3000000 "Interface type"
4 adminstat shown adminState: adminState = "enabled" 0xe3000000 "Interface administrative state"
5 rtrpriority shown rtrPriority: unsigned32 0..255 = "1" 0xe0800000 "Priority of the vRouter"
6 transitdelay shown transitDelay: unsigned32 1..2147483647 = "1" 0xe0800000 "Delay of LSA transmissions"
7 retransinterval shown retransInterval: unsigned32 1..2147483647 = "5" 0xe0800000 "Time between LSA retransmissions"
8 hellointerval shown helloInterval: unsigned32 1..2147483647 = "10" 0xe0800000 "Seconds between hello packets"
9 rtrdeadinterval shown rtrDeadInterval: unsigned32 1..2147483647 = "40" 0xe0800000 "Time before router is considered down"
10 pollinterval shown pollInterval: unsigned32 1..2147483647 = "120" 0xe0800000 "Seconds between hello packets to a down neighbor"
11 authkey shown authKey: text 0xe0000000 "Text for verification field in OSPF header"
12 multicastforwarding shown multicastForwarding: multicastForwarding = "blocked" 0xe3000000 "Multicast forwarding"
13 demand: demand = "false" 0xe3000000 "Demand"
14 authtype shown authType: authType = "none" 0xe3000000 "Authentication type sent with LSAs"
15 metric: unsigned32 1..65535 = "1" 0xe0800000 "Metric (cost) of the interface"
16 authid shown authId: unsigned32 = "0" 0xe0000000 "Authentication ID"
message 1 "Maximum OSPF authentication key size has been exceeded."
message 2 "OSPF AuthType can not be set to none while OSPF authkey is set."
message 3 "OSPF AuthType must be md5 for AuthId to be set."
message 4 "Maximum number of OSPF interfaces has been exceeded."
)golden"},
    {"ospfLsdb",
     R"golden(ospfLsdb Dynamic Table shown ospfLsdb keys 4 flags 0x18490400 0x80000000 "OSPF link state database"
0 areaid shown areaId: IpAddress 0xa8000000 "Area ID associated with the vRouter"
1 type: lsdbType 0xab000000 "Type of LSAs"
2 lsid shown lsId: IpAddress 0xa8000000 "Lsid"
3 routerid shown routerId: IpAddress 0xa8000000 "ID of the routing domain in the advertisement"
4 sequence: unsigned32 0x24000000 "Number used to verify integrity of the LSA"
5 age: unsigned32 0x24000000 "Age,in seconds, of the LSA"
6 checksum: unsigned32 0x24000000 "Checksum value used to verify integrity of the LSA"
7 advertisement: text 0x20000000 "Advertisement"
)golden"},
    {"ospfNbr_dynamic",
     R"golden(ospfNbr_dynamic Dynamic Table shown ospfNbr_dynamic keys 2 flags 0x1c490400 0x80000000 "OSPF neighbor dynamic"
0 ipaddr shown ipAddress: IpAddress 0xa8000000 "IP address of the neighbor"
1 addresslessindex shown addressLessIndex: unsigned32 = "0" 0xa0000000 "Address Less Index"
2 rtrid shown rtrId: IpAddress 0x20000000 "Neighbor's router ID"
3 options: unsigned32 0x24000000 "Setting of the neighbor's option field"
4 priority: unsigned32 0x24000000 "Router priority of the non-broadcast neighbor"
5 state: nbrState 0x23000000 "State of the neighbor relationship"
6 events: counter32 0x24000000 "Number of neighbor state changes or errors"
7 lsretransqlen shown lsRetransQLen: integer32 0x24000000 "Number of packets in the retransmission queue"
8 nbmanbrpermanence shown nbmaBrPermanence: nbManBrPermanence 0x23000000 "NBMA neighbor permanence"
9 hellosuppressed shown helloSuppressed: helloSuppressed 0x23000000 "Setting of the hello suppression option"
)golden"},
    {"ospfStubArea",
     R"golden(ospfStubArea Persistent Table shown ospfStubArea keys 2 flags 0x98490400 0x00000000 "OSPF stub area"
0 id: IpAddress 0xa8000000 "IP address of the stub area"
1 tos: unsigned32 0xa8000000 "TOS"
)golden"},
    {"ospfVirtIf_dynamic",
     R"golden(ospfVirtIf_dynamic Dynamic Table shown ospfVirtIf_dynamic keys 2 flags 0x1c490400 0x80000000 "OSPF virtual interface dynamic"
0 areaid shown areaId: IpAddress 0xa8000000 "Area ID that the virtual interface transits"
1 neighbor: IpAddress 0xa8000000 "Neighbor address"
2 state: virtIfState 0x23000000 "State of the virtual interface"
3 events: counter32 0x24000000 "Number of virtual interface state changes or errors"
)golden"},
    {"ospfVirtIf_persistent",
     R"golden(ospfVirtIf_persistent Persistent Table shown ospfVirtIf_persistent keys 2 flags 0xd8490400 0x00000000 "OSPF virtual interface persistent"
0 areaid shown areaId: IpAddress 0xa8000000 "Area ID that the virtual interface transits"
1 neighbor: IpAddress 0xa8000000 "Neighbor address"
2 transitdelay shown transitDelay: unsigned32 1..2147483647 = "1" 0xe0800000 "Delay of LSA transmissions"
3 retransinterval shown retransInterval: unsigned32 1..2147483647 = "5" 0xe0800000 "Time between LSA retransmissions"
4 hellointerval shown helloInterval: unsigned32 1..2147483647 = "10" 0xe0800000 "Seconds between hello packets"
5 rtrdeadinterval shown rtrDeadInterval: unsigned32 1..2147483647 = "40" 0xe0800000 "Time before router is considered down"
6 authkey shown authKey: text 0xe0000000 "Text for verification field in OSPF header"
7 authtype shown authType: authType = "none" 0xe3000000 "Authentication type sent from interface"
8 authid shown authId: unsigned32 = "0" 0xe0000000 "Authentication ID for MD5"
9 rtrpriority shown rtrPriority: unsigned32 0..255 = "1" 0xe0800000 "Priority of the vRouter"
10 pollinterval shown pollInterval: unsigned32 1..2147483647 = "120" 0xe0800000 "Seconds between hello packets to a down neighbor"
message 1 "Maximum OSPF authentication key size has been exceeded."
message 2 "OSPF AuthType can not be set to none while OSPF authkey is set."
message 3 "OSPF AuthType must be md5 for AuthId to be set."
message 4 "Maximum number of OSPF virtual interfaces has been exceeded."
)golden"},
    {"ospfVirtNbr",
     R"golden(ospfVirtNbr Dynamic Table shown ospfVirtNbr keys 2 flags 0x1c490400 0x80000000 "OSPF virtual neighbors"
0 area: IpAddress 0xa8000000 "Area of virtual neighbor"
1 rtrid shown rtrId: IpAddress 0xa8000000 "Virtual neighbor's router ID"
2 ipaddr shown ipAddress: IpAddress 0x20000000 "IP address of the virtual neighbor"
3 options: unsigned32 0x24000000 "Setting of the virtual neighbor's option field"
4 state: virtNbrState 0x23000000 "State of the virtual neighbor"
5 events: counter32 0x24000000 "Number of virtual neighbor state changes or errors"
6 lsretransqlen shown lsRetransQLen: integer32 0x24000000 "Number of packets in the retransmission queue"
7 hellosuppressed shown helloSuppressed: helloSuppressed 0x23000000 "Setting of the hello suppression option"
)golden"},
    {"ospfArea_view", R"golden(ospfArea_view View shown ospfArea keys 1 flags 0xdd490400 0x80000000 "OSPF area"
bases ospfArea_persistent ospfArea_dynamic
0 from ospfArea_persistent.0
1 from ospfArea_persistent.1
2 from ospfArea_persistent.2
3 from ospfArea_dynamic.1
4 from ospfArea_dynamic.2
5 from ospfArea_dynamic.3
6 from ospfArea_dynamic.4
7 from ospfArea_dynamic.5
8 from ospfArea_persistent.3
9 from ospfArea_persistent.4
10 from ospfArea_persistent.6
11 from ospfArea_persistent.7
12 from ospfArea_persistent.8
13 from ospfArea_persistent.9
)golden"},
    {"ospfGeneral_view",
     R"golden(ospfGeneral_view View shown ospfGeneral keys 0 flags 0x5d490400 0x80000000 "OSPF global settings"
bases ospfGeneral_persistent ospfGeneral_dynamic
0 from ospfGeneral_persistent.1
1 from ospfGeneral_persistent.0
2 from ospfGeneral_persistent.8
3 from ospfGeneral_dynamic.6
4 from ospfGeneral_dynamic.0
5 from ospfGeneral_dynamic.1
6 from ospfGeneral_dynamic.2
7 from ospfGeneral_dynamic.3
8 from ospfGeneral_dynamic.4
9 from ospfGeneral_dynamic.5
)golden"},
    {"ospfHost_view", R"golden(ospfHost_view View shown ospfHost keys 1 flags 0xd9490400 0x80000000 "OSPF hosts"
bases ospfHost_persistent
0 from ospfHost_persistent.0
1 from ospfHost_persistent.2
2 from ospfHost_persistent.3
)golden"},
    {"ospfIf_view", R"golden(ospfIf_view View shown ospfIf keys 1 flags 0xdd490400 0x80000000 "OSPF interfaces"
bases ospfIf_persistent ospfIf_dynamic
0 from ospfIf_persistent.0
1 from ospfIf_persistent.2
2 from ospfIf_persistent.4
3 from ospfIf_persistent.5
4 from ospfIf_persistent.6
5 from ospfIf_persistent.7
6 from ospfIf_persistent.8
7 from ospfIf_persistent.9
8 from ospfIf_persistent.10
9 from ospfIf_persistent.15
10 from ospfIf_dynamic.2
11 from ospfIf_dynamic.3
12 from ospfIf_dynamic.4
13 from ospfIf_dynamic.5
14 from ospfIf_persistent.11
15 from ospfIf_persistent.14
16 from ospfIf_persistent.16
)golden"},
    {"ospfVirtIf_view",
     R"golden(ospfVirtIf_view View shown ospfVirtIf keys 2 flags 0xdd490400 0x80000000 "OSPF virtual interfaces"
bases ospfVirtIf_persistent ospfVirtIf_dynamic
0 from ospfVirtIf_persistent.0
1 from ospfVirtIf_persistent.1
2 from ospfVirtIf_persistent.2
3 from ospfVirtIf_persistent.3
4 from ospfVirtIf_persistent.4
5 from ospfVirtIf_persistent.5
6 from ospfVirtIf_persistent.9
7 from ospfVirtIf_persistent.10
8 from ospfVirtIf_dynamic.2
9 from ospfVirtIf_dynamic.3
10 from ospfVirtIf_persistent.6
11 from ospfVirtIf_persistent.7
12 from ospfVirtIf_persistent.8
)golden"},
    {"ospfStubArea_view",
     R"golden(ospfStubArea_view View shown ospfStubArea_view keys 2 flags 0x99490400 0x80000000 "ospfStubArea"
bases ospfStubArea ospfArea_persistent
0 from ospfStubArea.0
1 from ospfStubArea.1
2 stubmetric shown stubMetric: unsigned32 = "1" 0xa0000000 "Metric associated with the default route advertised into the stub area" from ospfArea_persistent.4
3 stubmetrictype shown stubMetricType: metricType = "ospfMetric" 0xa3000000 "Stub Area Metric Type" from ospfArea_persistent.5
)golden"},
    {"ospfIf_snmp_view",
     R"golden(ospfIf_snmp_view View shown ospfIf_snmp_view keys 2 flags 0xdd490400 0x80000000 "ospf Interfaces"
bases ospfIf_persistent ospfIf_dynamic
0 from ospfIf_persistent.0
1 from ospfIf_persistent.1
2 from ospfIf_persistent.2
3 from ospfIf_persistent.3
4 from ospfIf_persistent.4
5 from ospfIf_persistent.5
6 from ospfIf_persistent.6
7 from ospfIf_persistent.7
8 from ospfIf_persistent.8
9 from ospfIf_persistent.9
10 from ospfIf_persistent.10
11 from ospfIf_persistent.12
12 from ospfIf_persistent.13
13 from ospfIf_persistent.15
14 from ospfIf_dynamic.2
15 from ospfIf_dynamic.3
16 from ospfIf_dynamic.4
17 from ospfIf_dynamic.5
18 from ospfIf_persistent.11
19 from ospfIf_persistent.14
20 from ospfIf_persistent.16
)golden"},
    {"ospfArea_snmp_view",
     R"golden(ospfArea_snmp_view View shown ospfArea_snmp_view keys 1 flags 0xdd490400 0x80000000 "OSPF area"
bases ospfArea_persistent ospfArea_dynamic
0 from ospfArea_persistent.0
1 from ospfArea_persistent.1
2 from ospfArea_persistent.2
3 from ospfArea_dynamic.1
4 from ospfArea_dynamic.2
5 from ospfArea_dynamic.3
6 from ospfArea_dynamic.4
7 from ospfArea_dynamic.5
8 from ospfArea_persistent.3
)golden"},
    {"ospfGeneral_snmp_view",
     R"golden(ospfGeneral_snmp_view View shown ospfGeneral_snmp_view keys 0 flags 0x5d490400 0x80000000 "OSPF general SNMP group"
bases ospfGeneral_persistent ospfGeneral_dynamic
0 from ospfGeneral_persistent.1
1 from ospfGeneral_persistent.0
2 from ospfGeneral_persistent.2
3 from ospfGeneral_persistent.4
4 from ospfGeneral_persistent.5
5 from ospfGeneral_persistent.6
6 from ospfGeneral_persistent.7
7 from ospfGeneral_dynamic.6
8 from ospfGeneral_dynamic.0
9 from ospfGeneral_dynamic.1
10 from ospfGeneral_dynamic.2
11 from ospfGeneral_dynamic.3
12 from ospfGeneral_persistent.3
13 from ospfGeneral_dynamic.4
14 from ospfGeneral_dynamic.5
)golden"},
    {"ospfHost_snmp_view",
     R"golden(ospfHost_snmp_view View shown ospfHost_snmp_view keys 2 flags 0xd9490400 0x80000000 "OSPF host"
bases ospfHost_persistent
0 from ospfHost_persistent.0
1 from ospfHost_persistent.1
2 from ospfHost_persistent.2
3 from ospfHost_persistent.3
)golden"},
    {"ospfNbr_view", R"golden(ospfNbr_view View shown ospfNbr keys 1 flags 0x1d490400 0x80000000 "OSPF neighbors"
bases ospfNbr_dynamic
0 from ospfNbr_dynamic.0
1 from ospfNbr_dynamic.2
2 from ospfNbr_dynamic.3
3 from ospfNbr_dynamic.4
4 from ospfNbr_dynamic.5
5 from ospfNbr_dynamic.6
6 from ospfNbr_dynamic.7
7 from ospfNbr_dynamic.8
8 from ospfNbr_dynamic.9
)golden"},
    {"ospfNbr_snmp_view",
     R"golden(ospfNbr_snmp_view View shown ospfNbr_snmp_view keys 2 flags 0x9d490400 0x80000000 "OSPF neighbor"
bases ospfNbr_dynamic
0 from ospfNbr_dynamic.0
1 from ospfNbr_dynamic.1
2 from ospfNbr_dynamic.2
3 from ospfNbr_dynamic.3
4 from ospfNbr_dynamic.4
5 from ospfNbr_dynamic.5
6 from ospfNbr_dynamic.6
7 from ospfNbr_dynamic.7
8 from ospfNbr_dynamic.8
9 from ospfNbr_dynamic.9
)golden"},
    {"ospfAseAdvertise",
     R"golden(ospfAseAdvertise Persistent Table shown ospfAseAdvertise keys 0 flags 0x584f0400 0x00000000 "OSPF advertise ASE routes"
0 direct shown directRt: enable = "enabled" 0xe0000000 "Allow direct routes"
1 staticRt: enable = "disabled" 0xe0000000 "Allow static routes"
2 rip shown ripRt: enable = "disabled" 0xe0000000 "Allow RIP routes"
3 directMetric: unsigned32 0..16777215 = "1" 0xe0800000 "Cost applied to direct routes"
4 staticRtMetric shown staticMetric: unsigned32 0..16777215 = "1" 0xe0800000 "Cost applied to static routes"
5 ripMetric: unsigned32 0..16777215 = "1" 0xe0800000 "Cost applied to RIP routes"
6 directType: asExtRtType = "type1" 0xe3000000 "Direct route type"
7 staticRtType shown staticType: asExtRtType = "type1" 0xe3000000 "Static route type"
8 ripType: asExtRtType = "type1" 0xe3000000 "RIP route type"
)golden"},
    {"ospfNssaAdvertise",
     R"golden(ospfNssaAdvertise Persistent Table shown ospfNssaAdvertise keys 0 flags 0x584f0400 0x00000000 "OSPF advertise NSSA routes"
0 direct shown directRt: enable = "enabled" 0xe0000000 "Allow direct routes"
1 staticRt: enable = "disabled" 0xe0000000 "Allow static routes"
2 rip shown ripRt: enable = "disabled" 0xe0000000 "Allow RIP routes"
3 directMetric: unsigned32 0..16777215 = "1" 0xe0800000 "Cost applied to direct routes"
4 staticRtMetric shown staticMetric: unsigned32 0..16777215 = "1" 0xe0800000 "Cost applied to static routes"
5 ripMetric: unsigned32 0..16777215 = "1" 0xe0800000 "Cost applied to RIP routes"
6 directType: asExtRtType = "type1" 0xe3000000 "Direct route type"
7 staticRtType shown staticType: asExtRtType = "type1" 0xe3000000 "Static route type"
8 ripType: asExtRtType = "type1" 0xe3000000 "RIP Route type"
)golden"},
};

// A named group of expectations. It owns nothing: the span refers to one of the arrays above,
// which live as long as the program, so units can be copied and listed more than once.
struct Unit {
  // Appears in the failure message ahead of the table's name. No lookup depends on it.
  const char* name;
  // The length is taken from the array it is made from, so a table added to one of the arrays
  // above is picked up by the tests without a count to adjust.
  std::span<const Golden> tables;
};

// The units whose descriptions are checked by the suite WebSchemaUnits. This list decides only
// that one test; the tests that parse values walk kUnits instead, so a new unit has to be entered
// both in a list like this one and in kUnits to be fully covered.
const Unit kWebUnits[] = {{"ntpManager", kNtpManager}, {"slotMgr", kSlotMgr}, {"scheduler", kScheduler}};
// Kept apart from the web server's units so that a difference in the routing tables is reported
// under a suite of its own. Despite the single entry it is an array, because expect_described
// takes a span of units.
const Unit kRoutingUnits[] = {{"gated_route", kGatedRoute}};
// A separate suite for the same reason: its tables can be run and can fail without the routing
// unit above.
const Unit kOspfUnits[] = {{"gated_ospf", kGatedOspf}};
// The five units of the three lists above taken together. The tests for defaults and for hostile
// texts run over this list, so they cover the routing and OSPF tables too, although they belong to
// the suite WebSchemaUnits.
const Unit kUnits[] = {{"ntpManager", kNtpManager},
                       {"slotMgr", kSlotMgr},
                       {"scheduler", kScheduler},
                       {"gated_route", kGatedRoute},
                       {"gated_ospf", kGatedOspf}};

// Rows come from the heap of the running process.
void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

// newInstance hands over a bare pointer, and the unique_ptr makes the caller its owner. Both the
// call and the end of the row's life belong inside a body given to in_kernel, because the row's
// memory comes from the running process; a row must not be carried out of that body.
std::unique_ptr<cairn::smdb_row> row_of(smdb_table& t) {
  return std::unique_ptr<cairn::smdb_row>(cairn::smdb_row::newInstance(t));
}

// Looks a table up by its registered name and turns a missing one into an exception that carries
// the name. The callers can then use the reference without a null test, and a table that was not
// registered is reported as such and not as a crash.
smdb_table& table(const char* name) {
  smdb_table* t = smdb_table::lookupTableByName(name);
  // Throwing ends the caller's loop as well: in expect_described the tables that come after a
  // missing one are not compared in that run.
  if (!t) throw std::runtime_error(std::string("no table ") + name);
  return *t;
}

// Builds the text for each listed table from the registry and compares it with the expected one.
// It makes no rows and so runs outside in_kernel.
void expect_described(std::span<const Unit> units) {
  // The check is an EXPECT, so one table that differs does not hide the others. describe returns a
  // std::string, which makes the comparison one of contents even though the expected side is a
  // plain pointer. Unit and table name are added because the texts of two views can look much
  // alike.
  for (const Unit& u : units)
    for (const Golden& g : u.tables) EXPECT_EQ(describe(table(g.table)), g.description) << u.name << ' ' << g.table;
}

// Covers the NTP, slot manager and scheduler tables. The lookup goes by the names listed here, so
// a further table in the registry that no list mentions goes unnoticed by this test.
TEST(WebSchemaUnits, EveryTableIsRegisteredAsDescribed) { expect_described(kWebUnits); }
// Besides the static routes and the forwarding table, this unit holds the RIP and IRDP tables, so
// a change to those fails here too.
TEST(RoutingSchemaUnits, EveryTableIsRegisteredAsDescribed) { expect_described(kRoutingUnits); }
// The views of this unit are described next to the tables they draw on. A changed field in
// ospfArea_persistent, for example, can fail the table's own entry while the views that merely
// refer to it stay equal.
TEST(OspfSchemaUnit, EveryTableIsRegisteredAsDescribed) { expect_described(kOspfUnits); }

// Every default text of every field parses with the field's type, as a
// create that leaves the field out takes it.
TEST(WebSchemaUnits, EveryDefaultParsesWithItsType) {
  // The whole walk takes place in one kernel run, since starting one per value would only add
  // cost: the rows are made and released inside this body. in_kernel itself expects a result of 0
  // from the run.
  in_kernel([&] {
    // All five units are walked, views included. A view's default is parsed by a row of the view,
    // which checks the field as reached through the view and not just through its base table.
    for (const Unit& u : kUnits)
      for (const Golden& g : u.tables) {
        // The table is looked up inside the body, and the reference serves for both the row and
        // the lists of defaults, so the text and the type that parses it come from the same table.
        smdb_table& t = table(g.table);
        // One row serves all fields of the table, so the defaults pile up in it as they would in a
        // row that is created with nothing filled in. Only the result of each parse is checked,
        // and not what the row holds afterwards.
        std::unique_ptr<cairn::smdb_row> row = row_of(t);
        // A field without defaults has a null list and adds no check, as with the key server of
        // ntpServerConfig. Where there is a list, each entry has to parse on its own: "16" for
        // minpoll is tried against pollInterval, and "unspecified" for IfIndex against
        // vRouterIfIndex.
        for (unsigned fx = 0; fx < t.nFields(); ++fx)
          for (const char* const* d = t.getDefaults(fx); d && *d; ++d)
            EXPECT_TRUE(row->fromString(fx, *d)) << g.table << '.' << t.getFieldName(fx) << " = " << *d;
      }
  });
}

// One attempt to set a field from text, with the outcome that is expected. What an accepted text
// prints as is not looked at here; the tests for lists and for hostile texts do that.
struct Value {
  const char* table;
  // The field's own name and not the one it is shown by: adminMode is shown as adminState, and
  // server as id. field_named does not know the display names.
  const char* field;
  const char* text;
  // True when fromString has to accept the text, false when it has to refuse it.
  bool taken;
};

// Finds a field's position by an exact, case-sensitive match of its name, so minpoll is found and
// minPoll, its display name, is not. Looking positions up by name keeps the cases valid when
// fields move within a table.
unsigned field_named(const smdb_table& t, const char* name) {
  // The first match wins. The name is wrapped in a std::string so that the characters are compared
  // and not the two pointers.
  for (unsigned fx = 0; fx < t.nFields(); ++fx)
    if (std::string(t.getFieldName(fx)) == name) return fx;
  // A misspelt field must not pass for a refused value: with an invalid position, a case that
  // expects false could succeed for the wrong reason. The exception names both field and table, so
  // the faulty case is easy to find.
  throw std::runtime_error(std::string("no field ") + name + " in " + t.getName());
}

// The bounds of a range and the names of an enumeration, taken or refused
// by the field's type before any request is made.
TEST(WebSchemaUnits, RangesAndEnumerationsRefuseWhatLiesOutside) {
  // Rows are made for each case, so the loop has to run in the kernel. The table of cases lives in
  // the same body and is gone when it returns.
  in_kernel([&] {
    // For a range, the cases sit on the bounds and one step beyond: clockMinStep spans 120..8000,
    // so 120 and 8000 are taken while 119 and 8001 are refused. The field minpoll has no bounds in
    // its description, so its 100 is refused by the type pollInterval itself, which does take
    // 131072. The field cpuLoad of moduleStatistics, limited to 0..100, shows that a field of a
    // Dynamic Table is checked in the same way.
    const Value cases[] = {
        {"ntpGlobalConfig", "clockMinStep", "120", true},
        {"ntpGlobalConfig", "clockMinStep", "8000", true},
        {"ntpGlobalConfig", "clockMinStep", "119", false},
        {"ntpGlobalConfig", "clockMinStep", "8001", false},
        {"ntpGlobalConfig", "adminMode", "enabled", true},
        {"ntpGlobalConfig", "adminMode", "on", false},
        {"ntpServerConfig", "server", "0", false},
        {"ntpServerConfig", "server", "5", true},
        {"ntpServerConfig", "minpoll", "131072", true},
        {"ntpServerConfig", "minpoll", "100", false},
        {"ntpServerConfig", "address", "10.1.2.3", true},
        {"ntpServerConfig", "address", "10.1.2", false},
        {"ntpServerConfig", "ntpversion", "0", false},
        {"boardConfigurationData", "bootMethod1", "tftp", true},
        {"boardConfigurationData", "bootMethod1", "usb", false},
        {"moduleStatistics", "cpuLoad", "101", false},
        {"schedulerConfig", "wakeUpEvery", "0", false},
        {"schedulerConfig", "wakeUpEvery", "600", true},
        {"taskConfig", "profileName", "unspecified", true},
        {"taskConfig", "profileName", "root", false},
    };
    // The cases do not depend on one another: each makes its own row, so they can be reordered or
    // extended freely. A failed one is reported and the rest still run.
    for (const Value& c : cases) {
      // Looked up again for each case, because neighbouring cases may belong to different tables.
      smdb_table& t = table(c.table);
      // The row is a temporary that lasts until the end of this statement, long enough for the
      // parse, and is released before the next case. A value accepted earlier therefore cannot
      // influence a later result.
      EXPECT_EQ(row_of(t)->fromString(field_named(t, c.field), c.text), c.taken)
          << c.table << '.' << c.field << " = " << c.text;
    }
  });
}

// A static route names its destination, mask and next hop; the interface
// may be left out and is then "unspecified".
TEST(RoutingSchemaUnits, AStaticRouteNeedsDestinationMaskAndNextHop) {
  // The positions 0 to 3 used below are those of DestAddr, Mask, NextHop and IfIndex in the
  // description of ip_fwd_cfg. If the fields of that table are reordered, these numbers have to
  // follow.
  smdb_table& routes = table("ip_fwd_cfg");
  // An ASSERT, since the checks that follow make sense only if the first four fields are the keys.
  // With another number of keys the test stops here and does not report a string of misleading
  // failures.
  ASSERT_EQ(routes.nKeys(), 4u);
  // These three keys have no default in the table's description, so nothing could stand in for one
  // that is left out. The field's name is added to the message because the loop's number alone
  // says little.
  for (unsigned fx : {0u, 1u, 2u}) EXPECT_TRUE(routes.fieldIsRequired(fx)) << routes.getFieldName(fx);
  // Field 3 is a key as well, the fourth, but it has a default. Being a key and being required are
  // thus two separate properties, and this line holds them apart.
  EXPECT_FALSE(routes.fieldIsRequired(3));
  // An ASSERT again, because the next line reads the first entry of the list: with a null list it
  // would follow a null pointer instead of failing.
  ASSERT_NE(routes.getDefaults(3), nullptr);
  // STREQ compares the characters; EXPECT_EQ on two plain character pointers would compare
  // addresses, which may differ for equal texts. Only the first entry is examined.
  EXPECT_STREQ(routes.getDefaults(3)[0], "unspecified");
  // Only this step makes a row, so only this step runs in the kernel. It checks that the default
  // is also a text which the interface's type accepts when a caller writes it out explicitly.
  in_kernel([&] { EXPECT_TRUE(row_of(routes)->fromString(3, "unspecified")); });
  // A lookup by display name has to end at the view and not at the similarly named table
  // ip_fwd_stat, which is shown under its own name. Comparing addresses shows that both ways of
  // looking up reach the same object and not merely one with an equal name.
  EXPECT_EQ(smdb_table::lookupTableByDisplayName("ip_forward_stat"), &table("IP_FORWARD_CLI"));
  // The display name says ip_forward_cfg while the registered name says ip_fwd_cfg. Renaming
  // either one in the schema has to be matched here, in the expected description and in the lookup
  // at the top of this test.
  EXPECT_EQ(smdb_table::lookupTableByDisplayName("ip_forward_cfg"), &routes);
}

// The schedule of a task: several values of each enumeration, printed as a
// list; a name outside the enumeration spoils the whole list.
TEST(WebSchemaUnits, TheScheduleFieldsOfATaskAreLists) {
  // Local to this test because it needs more than Value offers: the printed form as well as the
  // verdict. The table is not stored, since all the cases concern taskConfig.
  struct Case {
    const char* field;
    const char* text;
    const char* printed;  // null: refused
  };
  // Input is separated by semicolons and printed with a blank after each, so "jan;mar;dec" comes
  // back as "jan; mar; dec". A span is spelled out: "jan-mar" prints three months. "any" stays the
  // single word and is not expanded. In "jan;smarch" the first name is valid, yet the whole text
  // is refused; d32 and m60 lie just past the last day and the last minute.
  const Case cases[] = {
      {"month", "jan;mar;dec", "jan; mar; dec"},
      {"month", "jan-mar", "jan; feb; mar"},
      {"month", "any", "any"},
      {"month", "jan;smarch", nullptr},
      {"dayOfMonth", "d01;d15;d31", "d01; d15; d31"},
      {"dayOfMonth", "d32", nullptr},
      {"dayOfWeek", "mon;fri", "mon; fri"},
      {"hour", "h00;h12;h23", "h00; h12; h23"},
      {"minute", "m00;m30", "m00; m30"},
      {"minute", "m60", nullptr},
  };
  // As in the other tests that parse, the body encloses the making, the use and the release of the
  // rows.
  in_kernel([&] {
    // One lookup is enough here, in contrast to the test of ranges, since the table is the same
    // for all cases.
    smdb_table& t = table("taskConfig");
    for (const Case& c : cases) {
      // The position is needed three times: to ask whether the field is a list, to parse and to
      // print.
      unsigned fx = field_named(t, c.field);
      // This ties the field's properties to its behaviour: the same field that accepts several
      // values has to declare itself a list. The result is compared with 1u and not just tested
      // for being non-zero, so another non-zero answer would fail.
      EXPECT_EQ(t.fieldIsList(fx), 1u) << c.field;
      // A new row for each case. Several cases in succession set month, and with a shared row the
      // printed text could contain months left over from the case before, or a refused text could
      // be judged against an old value.
      std::unique_ptr<cairn::smdb_row> row = row_of(t);
      // The result is kept, because it decides both the next check and whether there is anything
      // to print.
      bool taken = row->fromString(fx, c.text);
      // The presence of a printed form doubles as the expected verdict, so a case cannot claim to
      // be refused and still name a result. The text that was tried is in the message, since one
      // field has several cases.
      EXPECT_EQ(taken, c.printed != nullptr) << c.field << " = " << c.text;
      // Both conditions are needed. Without the first, a text that was wrongly refused would be
      // printed from a row that does not hold it. Without the second, a text that was wrongly
      // accepted would have its printed form compared with a null pointer, which a std::string
      // cannot do.
      if (taken && c.printed) {
        // This compares the exact text, so the order of the values and the blank after each
        // semicolon count as well.
        EXPECT_EQ(row->toString(fx), c.printed) << c.field;
      }
    }
  });
}

// A text the field's type refuses, or one it takes: what that prints as is
// a value of the field again.
void expect_refused_or_reparsed(smdb_table& t, unsigned fx, const std::string& text) {
  // The check works for any field without knowing its type, as it asks only for consistency: text
  // to value to text, and round once more. For month, "jan-mar" would print as "jan; feb; mar",
  // and it is this second text that has to survive another round unchanged, not the first.
  std::unique_ptr<cairn::smdb_row> row = row_of(t);
  // A refusal is a correct outcome and ends the check without a failure. Which texts each type
  // ought to refuse is the business of the tests with fixed cases.
  if (!row->fromString(fx, text)) return;
  const std::string printed = row->toString(fx);
  // An accepted value may print as nothing. There is then no text to read back, and whether the
  // empty text is valid for the field is left open.
  if (printed.empty()) return;
  // The second parse gets a row of its own, so that the value is known to come from the printed
  // text. In the first row the old value would still be there and could hide a parse that changed
  // nothing.
  std::unique_ptr<cairn::smdb_row> again = row_of(t);
  // What the type itself writes has to be something it can read. The message shows the printed
  // text and not the original one, which may be 64 KB long.
  EXPECT_TRUE(again->fromString(fx, printed)) << t.getName() << '.' << t.getFieldName(fx) << " = " << printed;
  // The printed form has to be stable: printing, parsing and printing again must not alter it. A
  // type that lost digits or reordered a list on each pass would be caught here, although both of
  // its parses succeed.
  EXPECT_EQ(again->toString(fx), printed) << t.getName() << '.' << t.getFieldName(fx);
}

// Hostile texts for every field of every table: refused, or parsed as the
// type says; never a crash.
TEST(WebSchemaUnits, HostileTextsAreRefusedOrParsed) {
  // The numbers lie one step outside 32 bits: 4294967296 is one more than the largest unsigned
  // value, and -2147483649 one less than the smallest signed one. The rest aims at the syntax of
  // particular types: empty elements and a lone separator for lists, a prefix without digits for
  // hexadecimal, dots without bounds and an address of five parts. The long text has 65536
  // characters, and "%s%n" would matter wherever a text were used as a format.
  const std::string hostile[] = {"",           std::string(64 * 1024, 'x'),
                                 "4294967296", "-2147483649",
                                 "noSuchName", "1;;2",
                                 "jan; ;mar",  ",",
                                 "%s%n",       "0x",
                                 "..",         "1.2.3.4.5"};
  // The texts are built outside and used by reference, which works because in_kernel returns only
  // after the body has run. Only the rows have to come from the process.
  in_kernel([&] {
    // The walk covers every field of the listed tables, read-only and status fields included. A
    // text is offered to a field whatever its type, so a list of months is also tried on an
    // address and on a counter.
    for (const Unit& u : kUnits)
      for (const Golden& g : u.tables) {
        // The lookup gives the table by reference, and the check makes its rows from it. No row is
        // shared between two texts.
        smdb_table& t = table(g.table);
        // With twelve texts, each field is tried twelve times, and each attempt makes one row, or
        // two when the text is accepted and prints as something. The cost therefore grows with
        // fields times texts, which is worth knowing before the list is made longer.
        for (unsigned fx = 0; fx < t.nFields(); ++fx)
          for (const std::string& text : hostile) expect_refused_or_reparsed(t, fx, text);
      }
  });
}

}  // namespace
