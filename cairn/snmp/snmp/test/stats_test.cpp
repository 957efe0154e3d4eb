// The SNMP statistics: the counters' identifiers, the spare counter, the
// increment signal to the agent (counted only from the two SNMP processes),
// and the report bindings read from the agent's statistics tables through
// the broker.

#include "cairn/snmp/snmp/snmp_stats.h"

#include <gtest/gtest.h>

#include <string>

#include "agent_stand_in.h"
#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/snmp/snmp_events.h"
#include "ose/services.h"
#include "snmp_test_text.h"

namespace cairn::test {
namespace {

using namespace snmp_test;
using SnmpStats = EngineBrokerTest;

std::string identifierOf(const snmpStats::Counter& c) { return printed(asnObjId(c.oid, c.oidSize)); }

TEST_F(SnmpStats, NineteenCountersWithTheirStandardObjects) {
  const char* const identifiers[snmpStats::count] = {
      ".1.3.6.1.6.3.11.2.1.1.0", ".1.3.6.1.6.3.11.2.1.2.0", ".1.3.6.1.6.3.11.2.1.3.0", ".1.3.6.1.6.3.15.1.1.1.0",
      ".1.3.6.1.6.3.15.1.1.3.0", ".1.3.6.1.6.3.15.1.1.2.0", ".1.3.6.1.6.3.15.1.1.3.0", ".1.3.6.1.6.3.15.1.1.4.0",
      ".1.3.6.1.6.3.15.1.1.6.0", ".1.3.6.1.6.3.15.1.1.5.0", ".1.3.6.1.6.3.12.1.5.0",   ".1.3.6.1.6.3.12.1.4.0",
      ".1.3.6.1.2.1.11.1.0",     ".1.3.6.1.2.1.11.3.0",     ".1.3.6.1.2.1.11.4.0",     ".1.3.6.1.2.1.11.5.0",
      ".1.3.6.1.2.1.11.6.0",     ".1.3.6.1.2.1.11.31.0",    ".1.3.6.1.2.1.11.32.0",
  };
  snmpStats stats;
  for (unsigned t = 0; t < snmpStats::count; ++t) {
    EXPECT_EQ(identifierOf(stats.record(t)), identifiers[t]) << "type " << t;
    EXPECT_EQ(*stats.counter(t), 0u);
  }
  EXPECT_NE(stats.counter(4), stats.counter(6)) << "two counters under one standard object";
  EXPECT_EQ(stats.counter(19), stats.counter(1000)) << "the spare counter";
  for (unsigned t = 0; t < snmpStats::count; ++t) EXPECT_NE(stats.counter(19), stats.counter(t));
  ++*stats.counter(1000);
  for (unsigned t = 0; t < snmpStats::count; ++t) EXPECT_EQ(*stats.counter(t), 0u) << "no table reads the spare";
}

TEST_F(SnmpStats, ReportBindingsReadTheAgentsTables) {
  runWithBroker([&] {
    AgentStandIn agent;
    agent.process.act([&] {
      *agent.stats.counter(snmpStats::UnKwnEngId) = 42;
      *agent.stats.counter(snmpStats::UnSupSecLvl) = 3;
      *agent.stats.counter(snmpStats::DecryptErr) = 8;
      *agent.stats.counter(snmpStats::UnKwnSecUserName) = 9;  // not what a report of 6 reads
      *agent.stats.counter(snmpStats::UnKwnUserName) = 6;
      *agent.stats.counter(snmpStats::UnKnowContexts) = 10;
      *agent.stats.counter(snmpStats::InvMsgs) = 1;
      *agent.stats.counter(snmpStats::IncomingPkts) = 12;
    });
    struct Case {
      snmpStats::Type type;
      const char* identifier;
      uint32_t value;
    };
    const Case cases[] = {
        {snmpStats::UnKwnEngId, ".1.3.6.1.6.3.15.1.1.4.0", 42},
        {snmpStats::UnSupSecLvl, ".1.3.6.1.6.3.15.1.1.1.0", 3},
        {snmpStats::DecryptErr, ".1.3.6.1.6.3.15.1.1.6.0", 8},
        {snmpStats::UnKwnSecUserName, ".1.3.6.1.6.3.15.1.1.3.0", 6},  // usmStats field 2, as type 6
        {snmpStats::UnKnowContexts, ".1.3.6.1.6.3.12.1.5.0", 10},
        {snmpStats::InvMsgs, ".1.3.6.1.6.3.11.2.1.2.0", 1},
        {snmpStats::IncomingPkts, ".1.3.6.1.2.1.11.1.0", 0},  // no table: 0
    };
    for (const Case& c : cases) {
      snmpVarBind b;
      snmpStatusInfo::GetVarBind(c.type, b);
      EXPECT_EQ(printed(b.name), c.identifier) << c.type;
      EXPECT_EQ(b.value.type(), COUNTER32) << c.type;
      EXPECT_EQ(b.value.length(), 4u) << c.type;
      EXPECT_EQ(b.value.word(0), c.value) << c.type;
    }

    agent.failReads = true;
    snmpVarBind failed;
    snmpStatusInfo::GetVarBind(snmpStats::UnKwnEngId, failed);
    EXPECT_EQ(printed(failed.name), ".1.3.6.1.6.3.15.1.1.4.0");
    EXPECT_EQ(failed.value.word(0), 0u) << "a failed read gives 0";

    snmpVarBind untouched(asnObjId{1, 3, 6}, asnObj(nullptr, 0, NULLTYPE));
    snmpStatusInfo::GetVarBind(snmpStats::Type(19), untouched);
    EXPECT_EQ(printed(untouched), ".1.3.6 = Null") << "19 or more: the binding as it was";
  });
}

TEST_F(SnmpStats, IncrementsReachTheAgentFromTheSnmpProcessesOnly) {
  runWithBroker([&] {
    AgentStandIn agent;
    // The notification process of the module counts.
    ose::test::spawn(snmpTrapProcess, 16, [] {
      IncrementSnmpStat(snmpStats::IncomingPkts);
      IncrementSnmpStat(snmpStats::IncomingPkts);
      IncrementSnmpStat(1000);
      ose::receive(ose::kAnySignal);
    });
    agent.process.act([] { IncrementSnmpStat(snmpStats::AuthError); });
    settle();
    EXPECT_EQ(agent.counted(snmpStats::IncomingPkts), 2u);
    EXPECT_EQ(agent.counted(snmpStats::AuthError), 1u) << "the agent counts its own";
    EXPECT_EQ(agent.counted(19), 1u) << "1000 counts in the spare counter";

    // Any other process's increment is freed uncounted.
    IncrementSnmpStat(snmpStats::IncomingPkts);
    settle();
    EXPECT_EQ(agent.counted(snmpStats::IncomingPkts), 2u);
    EXPECT_EQ(agent.refused, 1);
    EXPECT_EQ(events(snmpevt_generic_debug.id), 0);
  });
}

TEST_F(SnmpStats, WithoutTheAgentOrASignalNothingIsCounted) {
  runWithBroker([&] {
    for (int i = 0; i < 3; ++i) IncrementSnmpStat(snmpStats::IncomingPkts);
    settle();
    EXPECT_EQ(events(snmpevt_generic_debug.id), 3) << "one debug event per call";
    for (const SeenEvent& e : seenEvents) {
      if (e.id == snmpevt_generic_debug.id) {
        EXPECT_EQ(e.text, "Couldn't allocate a signal. Counter not incremented.");
      }
    }

    AgentStandIn agent;
    const ose::PROCESS self = ose::current_process();
    StingyPool::refuses = [self](ose::PROCESS caller, ose::OSBUFSIZE size) {
      return caller == self && size == SNMP_STAT_INCR_SIZE;
    };
    ose::bios_install("kos_pool_info", StingyPool::entry);
    IncrementSnmpStat(snmpStats::IncomingPkts);
    StingyPool::refuses = nullptr;
    settle();
    EXPECT_EQ(agent.counted(snmpStats::IncomingPkts), 0u);
    EXPECT_EQ(agent.refused, 0) << "nothing was sent";
    EXPECT_EQ(events(snmpevt_generic_debug.id), 3) << "nothing more raised";
  });
}

}  // namespace
}  // namespace cairn::test
