// The web server's units of the NTP manager's tables: each table and view
// as the registry reports it (kind, names, flag words, every field's
// descriptor and the messages), held to a description written from the
// tables' documentation, and the values the fields' types take and refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/view_props.h"
#include "ose/test_kernel.h"

namespace {

using cairn::smdb_table;

std::string hex(uint32_t word) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", word);
  return text;
}

// The value type's name; a range field's with its bounds.
std::string type_of(const smdb_table& t, unsigned fx) {
  std::string name = t.getBaseType(fx)->name();
  if (!t.fieldIsRange(fx)) return name;
  const cairn::field_range& r = t.fieldRange(fx);
  return name + ' ' + std::to_string(r.minimum) + ".." + std::to_string(r.maximum);
}

void describe_field(const smdb_table& t, unsigned fx, std::ostringstream& os) {
  const cairn::field_properties& f = t.field(fx);
  os << fx << ' ' << f.name;
  if (f.displayName) os << " shown " << f.displayName;
  if (f.header) os << " header \"" << f.header << '"';
  os << ": " << type_of(t, fx);
  for (const char* const* d = f.defaults; d && *d; ++d) os << " = \"" << *d << '"';
  os << ' ' << hex(f.flags) << " \"" << f.description << '"';
  if (const cairn::view_props* v = t.viewProps()) {
    unsigned base = v->table_map ? v->table_map[fx] : 0;
    os << " from " << v->base_tables[base]->getName() << '.' << unsigned(v->field_map[fx]);
  }
  os << '\n';
}

// One line for the table, its bases when it is a view, one line per field
// and one per message.
std::string describe(const smdb_table& t) {
  std::ostringstream os;
  os << t.getName() << ' ' << t.kindText() << " shown " << t.getDisplayName() << " keys " << t.nKeys() << " flags "
     << hex(t.props->props) << ' ' << hex(t.props->options) << " \"" << t.props->description << "\"\n";
  if (const cairn::view_props* v = t.viewProps()) {
    os << "bases";
    for (smdb_table* const* b = v->base_tables; *b; ++b) os << ' ' << (*b)->getName();
    os << '\n';
  }
  for (unsigned fx = 0; fx < t.nFields(); ++fx) describe_field(t, fx, os);
  unsigned n = 1;
  for (const char* const* m = t.props->messages; m && *m; ++m) os << "message " << n++ << " \"" << *m << "\"\n";
  return os.str();
}

struct Golden {
  const char* table;
  const char* description;
};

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
0 adminMode shown adminState: NtpAdminMode = "disabled" 0xe3000000 "The administrative mode for NTP" from ntpGlobalConfig.0
1 operState: NtpOperState 0x23000000 "The operational state of NTP" from ntpGlobalOper.0
2 operTicks: unsigned32 0x20000000 "The total operational clock ticks for ntp" from ntpGlobalOper.1
3 currTicks: unsigned32 0x20000000 "The internal clock ticks for ntp" from ntpGlobalOper.2
4 sockState: NtpSockState 0x23000000 "The internal socket state of NTP" from ntpGlobalOper.3
5 rxDroppedPkts shown droppedPkts: counter32 0x24000000 "The number of dropped packets" from ntpGlobalOper.5
)golden"},
    {"ntpGlobalAdvancedView",
     R"golden(ntpGlobalAdvancedView View shown ntpGlobalAdvanced keys 0 flags 0x590b0400 0x80000000 "Global NTP configuration parameters (advanced)"
bases ntpGlobalConfig ntpGlobalOper
0 clockMinStep: unsigned32 120..8000 = "200" 0xe0800000 "The NTP CLOCK.MINSTEP value" from ntpGlobalConfig.3
1 sockId: unsigned32 0x20000000 "The internal socket ID of NTP" from ntpGlobalOper.4
2 clockOffset: double 0x20000000 "The internal ntp-clock offset" from ntpGlobalOper.6
3 combineOffset: double 0x20000000 "The calculated summary of all acceptable peer offsets" from ntpGlobalOper.7
4 clockWatchDog shown clockWatchDogCounter: unsigned32 0x20000000 "The watchdog counter used for phase adjustments" from ntpGlobalOper.9
5 clockDrift: double 0x20000000 "The ntp calculated clock drift value" from ntpGlobalOper.13
6 clockWeightedDrift: double 0x20000000 "The weighted clock drift value" from ntpGlobalOper.14
7 rtcUpdateInterval: unsigned32 0..1440 = "10" 0xe0800000 "The real-time-clock update interval, in minutes. 0-disable" from ntpGlobalConfig.10
)golden"},
    {"ntpGlobalDebugView",
     R"golden(ntpGlobalDebugView View shown ntpDebug keys 0 flags 0x590b0400 0x80000000 "Global NTP configuration (debug only)"
bases ntpGlobalConfig ntpGlobalOper
0 debugLevel: unsigned32 0..255 = "0" 0xe0800000 "The debug level for NTP" from ntpGlobalConfig.1
1 options: unsigned32 0..255 = "19" 0xe0800000 "options[1-noisySmpls,2-stpTim,4-sFrqMinStp,8-fstUpdat,16-wgtCalc,32-clrWgtStps]" from ntpGlobalConfig.2
2 weightedCalcPercStart: unsigned32 1..100 = "10" 0xe0800000 "The starting percentage for the weighted calculations" from ntpGlobalConfig.4
3 weightedCalcThresholdNormal: unsigned32 1..600 = "60" 0xe0800000 "The absolute number of seconds where weighted calculations are applied" from ntpGlobalConfig.5
4 weightedCalcPercScaleNormal: unsigned32 1..100 = "15" 0xe0800000 "The normal scaling percentage for the normal weighted calculations" from ntpGlobalConfig.6
5 weightedCalcThresholdFine: unsigned32 1..600 = "1" 0xe0800000 "The absolute number of seconds where fine weighted calculations are applied" from ntpGlobalConfig.7
6 weightedCalcPercScaleFine: unsigned32 1..100 = "5" 0xe0800000 "The normal scaling percentage for the fine weighted calculations" from ntpGlobalConfig.8
7 responseTimeoutValue: unsigned32 1..60 = "10" 0xe0800000 "The response timeout value in seconds" from ntpGlobalConfig.9
8 clockState: NtpClockState 0x23000000 "The internal state value of the clock" from ntpGlobalOper.8
9 weightedPercScale: unsigned32 0x20000000 "The weighted percent scale value last used" from ntpGlobalOper.15
10 clockLastUpdateTime: unsigned32 0x20000000 "The internal timestamp (in ticks) of the last clock update" from ntpGlobalOper.11
11 clockLastOffset: double 0x20000000 "The last clock offset value used" from ntpGlobalOper.12
12 clockPollAdjustCounter: integer32 0x20000000 "The internal value of the poll adjust counter" from ntpGlobalOper.10
13 rtcLastUpdateTime: unsigned32 0x20000000 "The internal timestamp (in ticks) of the last RTC update" from ntpGlobalOper.16
)golden"},
    {"ntpPeerView",
     R"golden(ntpPeerView View shown ntpPeer keys 1 flags 0xdd0b0400 0x80000000 "NTP server configuration"
bases ntpServerConfig ntpServerOper
0 server shown id: unsigned32 1..5 0xa8800000 "Unique identifier for the NTP server" from ntpServerConfig.0
1 address shown ipAddress: IpAddress 0xe8000000 "IP address of the NTP server (nnn.nnn.nnn.nnn)" from ntpServerConfig.1
2 prefer: boolean = "false" 0xe0000000 "Sets this NTP server as preferred" from ntpServerConfig.2
3 burst: boolean = "false" 0xe0000000 "Send requests in burst mode" from ntpServerConfig.3
4 minpoll shown minPoll: pollInterval = "16" 0xe3000000 "Minimum poll interval in seconds" from ntpServerConfig.4
5 maxpoll shown maxPoll: pollInterval = "1024" 0xe3000000 "Maximum poll interval in seconds" from ntpServerConfig.5
6 ntpversion shown version: unsigned32 1..4 = "4" 0xe0800000 "NTP version number" from ntpServerConfig.6
7 stratum: integer32 0x20000000 "Stratum level of server" from ntpServerOper.1
8 rxPkts: counter32 0x24000000 "The number of received packets" from ntpServerOper.7
9 txPkts: counter32 0x24000000 "The number of transmitted packets" from ntpServerOper.8
10 rxDroppedPkts shown droppedPkts: counter32 0x24000000 "The number of dropped packets" from ntpServerOper.9
11 rxTimeouts shown timeouts: counter32 0x24000000 "The number of response timeouts" from ntpServerOper.10
12 operStatus: NtpPeerOperState 0x23000000 "The status of the peer" from ntpServerOper.17
)golden"},
    {"ntpPeerAdvancedView",
     R"golden(ntpPeerAdvancedView View shown ntpPeerAdvanced keys 1 flags 0x190b0400 0x80000000 "NTP server configuration (advanced)"
bases ntpServerConfig ntpServerOper
0 server shown id: unsigned32 1..5 0xa8800000 "Unique identifier for the NTP server" from ntpServerConfig.0
1 operIpAddress: IpAddress 0x20000000 "The operational ip address" from ntpServerOper.11
2 operBurstMode: boolean 0x20000000 "The operational value of burst mode" from ntpServerOper.12
3 operPerferedMode shown operPreferredMode: boolean 0x20000000 "The operational value of preferred mode" from ntpServerOper.13
4 operMinPoll: unsigned32 0x20000000 "The operational value of min-poll exponent, as power of 2" from ntpServerOper.14
5 operMaxPoll: unsigned32 0x20000000 "The operational value of max-poll exponent, as power of 2" from ntpServerOper.15
6 refId: HexUInt 0x20000000 "The reference ID of the server" from ntpServerOper.3
7 updateTicks: unsigned32 0x20000000 "The last update ticks for server" from ntpServerOper.5
8 nextTicks: unsigned32 0x20000000 "The next update ticks for server" from ntpServerOper.6
9 refTime: text 0x20000000 "Reference time for the server" from ntpServerOper.4
)golden"},
    {"ntpPeerDebugView",
     R"golden(ntpPeerDebugView View shown ntpPeerDebug keys 1 flags 0x190b0400 0x80000000 "NTP server configuration (debug only)"
bases ntpServerConfig ntpServerOper
0 server shown id: unsigned32 1..5 0xa8800000 "Unique identifier for the NTP server" from ntpServerConfig.0
1 operInternalId: text 0x20000000 "The internal ID of the peer entry" from ntpServerOper.16
2 protoErrorBits: unsigned32 0x20000000 "Internal error bits associated with the server" from ntpServerOper.2
3 sampleStatus: NtpPeerSampleState 0x23000000 "The status of the peer sample" from ntpServerOper.18
)golden"},
};

// Rows come from the heap of the running process.
void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

std::unique_ptr<cairn::smdb_row> row_of(smdb_table& t) {
  return std::unique_ptr<cairn::smdb_row>(cairn::smdb_row::newInstance(t));
}

smdb_table& table(const char* name) {
  smdb_table* t = smdb_table::lookupTableByName(name);
  if (!t) throw std::runtime_error(std::string("no table ") + name);
  return *t;
}

TEST(WebSchemaUnits, EveryNtpManagerTableIsRegisteredAsDescribed) {
  for (const Golden& g : kNtpManager) EXPECT_EQ(describe(table(g.table)), g.description) << g.table;
}

// Every default text of every field parses with the field's type, as a
// create that leaves the field out takes it.
TEST(WebSchemaUnits, EveryDefaultParsesWithItsType) {
  in_kernel([&] {
    for (const Golden& g : kNtpManager) {
      smdb_table& t = table(g.table);
      std::unique_ptr<cairn::smdb_row> row = row_of(t);
      for (unsigned fx = 0; fx < t.nFields(); ++fx)
        for (const char* const* d = t.getDefaults(fx); d && *d; ++d)
          EXPECT_TRUE(row->fromString(fx, *d)) << g.table << '.' << t.getFieldName(fx) << " = " << *d;
    }
  });
}

struct Value {
  const char* table;
  const char* field;
  const char* text;
  bool taken;
};

unsigned field_named(const smdb_table& t, const char* name) {
  for (unsigned fx = 0; fx < t.nFields(); ++fx)
    if (std::string(t.getFieldName(fx)) == name) return fx;
  throw std::runtime_error(std::string("no field ") + name + " in " + t.getName());
}

// The bounds of a range and the names of an enumeration, taken or refused
// by the field's type before any request is made.
TEST(WebSchemaUnits, RangesAndEnumerationsRefuseWhatLiesOutside) {
  in_kernel([&] {
    const Value cases[] = {
        {"ntpGlobalConfig", "clockMinStep", "120", true},  {"ntpGlobalConfig", "clockMinStep", "8000", true},
        {"ntpGlobalConfig", "clockMinStep", "119", false}, {"ntpGlobalConfig", "clockMinStep", "8001", false},
        {"ntpGlobalConfig", "adminMode", "enabled", true}, {"ntpGlobalConfig", "adminMode", "on", false},
        {"ntpServerConfig", "server", "0", false},         {"ntpServerConfig", "server", "5", true},
        {"ntpServerConfig", "minpoll", "131072", true},    {"ntpServerConfig", "minpoll", "100", false},
        {"ntpServerConfig", "address", "10.1.2.3", true},  {"ntpServerConfig", "address", "10.1.2", false},
        {"ntpServerConfig", "ntpversion", "0", false},
    };
    for (const Value& c : cases) {
      smdb_table& t = table(c.table);
      EXPECT_EQ(row_of(t)->fromString(field_named(t, c.field), c.text), c.taken)
          << c.table << '.' << c.field << " = " << c.text;
    }
  });
}

// Hostile texts for every field of every table: refused, or parsed as the
// type says; never a crash.
TEST(WebSchemaUnits, HostileTextsAreRefusedOrParsed) {
  in_kernel([&] {
    const std::string hostile[] = {"",           std::string(64 * 1024, 'x'),
                                   "4294967296", "-2147483649",
                                   "noSuchName", "1,,2",
                                   ",",          "%s%n",
                                   "0x",         "..",
                                   "1.2.3.4.5"};
    for (const Golden& g : kNtpManager) {
      smdb_table& t = table(g.table);
      for (unsigned fx = 0; fx < t.nFields(); ++fx)
        for (const std::string& text : hostile) {
          std::unique_ptr<cairn::smdb_row> row = row_of(t);
          if (row->fromString(fx, text)) {
            EXPECT_FALSE(row->toString(fx).empty() && !text.empty()) << g.table << '.' << t.getFieldName(fx);
          }
        }
    }
  });
}

}  // namespace
