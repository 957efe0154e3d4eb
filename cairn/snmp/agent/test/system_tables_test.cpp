// The system group's object identifier from the board's revision and the
// running version, the statistics tables' fields from the engine's
// counters, and the configuration row's change hook: what each change does
// to the agent, and the ports refused.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cairn/cairn/cairnaudit.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/agent/agent_tables.h"
#include "cairn/snmp/agent/snmpd.h"
#include "ose/test_kernel.h"
#include "snmp_agent_tables.h"

namespace cairn {
namespace {

struct VersionCase {
  const char* text;
  std::vector<unsigned> numbers;
};

TEST(SnmpSystemTables, AVersionTextGivesItsThreeNumbersAfterItsFirstCharacter) {
  const VersionCase cases[] = {
      {"V2.0.6", {2, 0, 6}},      {"V2_0R6", {2, 0, 6}}, {"V12.345.6789", {12, 345, 6789}},
      {"V3", {3, 0, 0}},          {"V3.", {3, 0, 0}},    {"", {0, 0, 0}},
      {"V", {0, 0, 0}},           {"V.1.2", {0, 0, 0}},  {"V1.2.3.4", {1, 2, 3}},
      {"V2.0.6-beta", {2, 0, 6}},
  };
  for (const VersionCase& c : cases) EXPECT_EQ(versionNumbers(c.text), c.numbers) << c.text;
}

TEST(SnmpSystemTables, TheSystemObjectIdLiesUnderTheProductArc) {
  const std::vector<unsigned> arc = {1, 3, 6, 1, 4, 1, snmpEnterpriseNumber, 2, 165};
  auto with = [&](std::vector<unsigned> tail) {
    std::vector<unsigned> id = arc;
    id.insert(id.end(), tail.begin(), tail.end());
    return id;
  };
  EXPECT_EQ(systemObjectId('C', "V2.0.6"), with({3, 2, 0, 6}));
  EXPECT_EQ(systemObjectId('A', "V1.0.0"), with({1, 1, 0, 0}));
  // No revision letter, no version: zeros.
  EXPECT_EQ(systemObjectId(0, ""), with({0, 0, 0, 0}));
}

struct StatsCase {
  const char* table;
  smdb_iterator* (*make)(cairn_env*);
  std::vector<unsigned> counters;  // the engine's counter of each field
};

TEST(SnmpSystemTables, EachStatisticsFieldReadsItsCounter) {
  const StatsCase cases[] = {
      {"snmpv2Stats", makeSnmpv2StatsIterator, {12, 13, 14, 15, 16, 17, 18}},
      {"snmpMPDStats", makeSnmpMpdStatsIterator, {0, 1, 2}},
      {"usmStats", makeUsmStatsIterator, {3, 5, 6, 7, 9, 8}},
  };
  ASSERT_EQ(ose::test::in_kernel([&] {
              snmpStats& stats = getSnmpUdpEngine().stats;
              for (unsigned i = 0; i < snmpStats::count; ++i) *stats.counter(i) = 100 + i;
              for (const StatsCase& c : cases) {
                std::unique_ptr<smdb_iterator> it(c.make(nullptr));
                ASSERT_TRUE(it && it->get()) << c.table;
                for (unsigned fx = 0; fx < c.counters.size(); ++fx) {
                  ASSERT_TRUE(it->row().haveField(fx)) << c.table << " " << fx;
                  EXPECT_EQ(*static_cast<const uint32_t*>(it->row().value(fx)), 100 + c.counters[fx])
                      << c.table << " " << fx;
                }
              }
            }),
            0);
}

}  // namespace
}  // namespace cairn

namespace cairn {
namespace {

// snmpConfGroup's fields as stored: "enable" and "OnOff" keep 2 for
// enabled and on, 1 for disabled and off.
constexpr unsigned kAdminState = 0, kSnmpPort = 1, kAuditLogging = 2;
constexpr uint32_t kOn = 2, kOff = 1;

struct ChangeCase {
  const char* name;
  std::vector<std::pair<unsigned, uint32_t>> fields;  // the change's fields
  cairn_err result;
  uint32_t adminState;  // the agent's afterwards
  uint16_t port;
  bool restart;
  bool audit;
};

class SnmpConfGroupHook : public testing::TestWithParam<ChangeCase> {};

// From an agent enabled on port 161 with audit on and no restart pending,
// before the round that follows the change. The agent object outlives the
// kernels of the binary's earlier tests: a socket one of them left is
// forgotten (its service went with its kernel), and the round that sets
// the state up runs disabled, so that it asks no socket service.
TEST_P(SnmpConfGroupHook, AChangeMovesTheAgentOrIsRefused) {
  const ChangeCase& c = GetParam();
  ASSERT_EQ(ose::test::in_kernel([&] {
              snmpMod.handleSocketDeath();
              snmpMod.setAdminState(snmpd::kDisabled);
              snmpMod.setPort(161);
              snmpMod.followConfiguration();
              snmpMod.setAdminState(snmpd::kEnabled);
              ASSERT_FALSE(snmpMod.restartPending());
              snmpset_audit = true;
              std::unique_ptr<smdb_iterator> it(makeSnmpConfGroupIterator(nullptr));
              ASSERT_TRUE(it);
              for (const auto& [fx, value] : c.fields) {
                *static_cast<uint32_t*>(it->row().value(fx)) = value;
                it->row().markField(fx);
              }
              EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), c.result);
              EXPECT_EQ(snmpMod.adminState(), c.adminState);
              EXPECT_EQ(snmpMod.port(), c.port);
              EXPECT_EQ(snmpMod.restartPending(), c.restart);
              EXPECT_EQ(snmpset_audit, c.audit);
            }),
            0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SnmpConfGroupHook,
    testing::Values(
        ChangeCase{"Nothing", {}, CAIRN_SUCCESS, snmpd::kEnabled, 161, false, true},
        // Not asked: the change comes from no interactive user.
        ChangeCase{"Disabled", {{kAdminState, kOff}}, CAIRN_SUCCESS, snmpd::kDisabled, 161, false, true},
        ChangeCase{"AnotherPort", {{kSnmpPort, 1161}}, CAIRN_SUCCESS, snmpd::kEnabled, 1161, true, true},
        ChangeCase{"TheSamePort", {{kSnmpPort, 161}}, CAIRN_SUCCESS, snmpd::kEnabled, 161, false, true},
        ChangeCase{
            "PortZero", {{kSnmpPort, 0}, {kAdminState, kOff}}, CAIRN_INVALID_FIELD, snmpd::kEnabled, 161, false, true},
        ChangeCase{"Port65536", {{kSnmpPort, 65536}}, CAIRN_INVALID_FIELD, snmpd::kEnabled, 161, false, true},
        ChangeCase{"AuditOff", {{kAuditLogging, kOff}}, CAIRN_SUCCESS, snmpd::kEnabled, 161, false, false},
        ChangeCase{"AuditOn", {{kAuditLogging, kOn}}, CAIRN_SUCCESS, snmpd::kEnabled, 161, false, true},
        ChangeCase{"All",
                   {{kAdminState, kOn}, {kSnmpPort, 2161}, {kAuditLogging, kOff}},
                   CAIRN_SUCCESS,
                   snmpd::kEnabled,
                   2161,
                   true,
                   false}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cairn
