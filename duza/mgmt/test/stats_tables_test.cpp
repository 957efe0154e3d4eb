// The statistics tables of the running manager, read as the management
// agent's dispatcher reads them: rows filled from the entries' totals, the
// FTP pairs, the policies' fields by their action, the walks, and what the
// tables refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_stats_tables.h"
#include "duza/mgmt/osmcairntable_pp.h"
#include "duza/mgmt/osmcairntable_qp.h"
#include "duza/mgmt/osmcairntable_rs.h"
#include "duza/mgmt/osmcairntable_sg.h"
#include "duza/mgmt/osmcairntable_vs.h"
#include "osm_box.h"
#include "osm_stats_rows.h"

namespace duza {
namespace {

using test::get;
using test::OsmBox;
using test::table;
using Words = std::vector<uint32_t>;
using Qp = osmcairntable_RequestPolicyEntry;
using Pp = osmcairntable_ResponsePolicyEntry;
using Sg = osmcairntable_ServiceGroupEntry;
using Rs = osmcairntable_RealServiceEntry;
constexpr cairn::cairn_err kFailed = cairn::CAIRN_CMD_FAILED, kNoRow = cairn::CAIRN_NO_ENTRY,
                           kFound = cairn::CAIRN_SUCCESS;

// The started manager's tables and entries; the entries go at the end.
void with_tables(const std::function<void(osm_GlobalData&)>& body) {
  OsmBox::run("", "5", [&](OsmBox& box) {
    box.until(duza_osm_cairn_replay_complete.id);
    osm_GlobalData& g = box.global();
    // An ASSERT that fails in the body leaves just the body, so the clears below still run.
    body(g);
    osmcairntable_t& t = g.tables;
    t.virtualServices.clear();
    t.requestPolicies.clear();
    t.responsePolicies.clear();
    t.serviceGroups.clear();
    t.realServices.clear();
  });
}

// Leaves basicStats[0] alone, sets the peak at [1] and fills [2] to [7] with base * i: base 50
// gives 100, 150 and so on up to 350.
osmcairntable_VirtualServiceEntry& vs(osm_GlobalData& g, uint32_t id, uint32_t type, uint32_t peak, uint32_t base) {
  auto* e = g.tables.virtualServices.add(id);
  e->appServiceType = type;
  e->basicStats[1] = peak;
  for (uint32_t i = 2; i < 8; ++i) e->basicStats[i] = base * i;
  return *e;
}

// Gives the totals values that tell their place: basicStats[i] is base + i and sslStats[i] is base
// + 20 + i, so base 100 gives 100 to 109 and 120 to 123.
Rs& rs(osm_GlobalData& g, uint32_t id, uint32_t base) {
  auto* e = g.tables.realServices.add<Rs>(id);
  for (uint32_t i = 0; i < 10; ++i) e->basicStats[i] = base + i;
  for (uint32_t i = 0; i < 4; ++i) e->sslStats[i] = base + 20 + i;
  return *e;
}

// The companion of a service has an id 512 higher, 515 for 3 and 517 for 5. The service of type 9
// is answered with both joined, and the one of type 10 without a companion gives no row. A service
// of type 1 is answered alone even though an entry with the higher id exists.
TEST(OsmStatsTables, AnFtpServiceIsAnsweredWithItsCompanionAndWithoutItNotAtAll) {
  with_tables([](osm_GlobalData& g) {
    // The number given to table goes with the type in these tests: 0 for services, 1, 2, 3 and 5
    // for request policies, response policies, groups and real services, 4 for the group summary,
    // 6 and 7 for the SSL tables.
    auto& t = table<VS_L5_StatsTable>(g, 0);
    vs(g, 3, 9, 10, 50);
    // Base 0 makes the companion's counts zero, so the objects sent stay 2 * 50 + 0 = 100. The
    // peaks are not added: the larger of 10 and 7 is taken, while the received objects become 100
    // + 50.
    vs(g, 515, 4096, 7, 0);
    // Requests processed 100 and 50.
    g.tables.virtualServices.find(3)->basicStats[3] = 100;
    g.tables.virtualServices.find(515)->basicStats[3] = 50;
    ASSERT_EQ(get(t, 3), kFound);
    EXPECT_EQ(t.clientPeakSessions, 10u) << "the larger peak";
    EXPECT_EQ(t.clientObjectsReceived, 150u);
    EXPECT_EQ(t.clientObjectsSent, 100u) << "2 x 50 and 0";
    EXPECT_TRUE(t.isPresent(VS_L5_StatsTable::noPredicateMatchCounts_fx));

    vs(g, 4, 10, 1, 1);
    EXPECT_EQ(get(t, 4), kNoRow) << "FTP without companion";
    // The get before this one filled a row; a refused get must not leave its fields present.
    EXPECT_FALSE(t.isPresent(VS_L5_StatsTable::clientPeakSessions_fx));
    vs(g, 5, 1, 8, 2);
    vs(g, 517, 1, 99, 100);
    ASSERT_EQ(get(t, 5), kFound);
    EXPECT_EQ((Words{t.clientPeakSessions, t.clientObjectsSent, t.noPredicateMatchCounts}), (Words{8, 4, 14}))
        << "another type: its own totals";
    EXPECT_EQ(get(t, 6), kNoRow);
  });
}

TEST(OsmStatsTables, APolicysFieldsFollowItsAction) {
  with_tables([](osm_GlobalData& g) {
    auto& qpTable = table<QP_L5_StatsTable>(g, 1);
    auto& ppTable = table<PP_L5_StatsTable>(g, 2);
    for (uint32_t action : {0u, 1u}) {
      SCOPED_TRACE(action);
      Qp* qp = g.tables.requestPolicies.add<Qp>(5);
      // In the second round id 5 is already in the table and add gives null, so the existing entry
      // is taken and its action changed.
      if (qp == nullptr) qp = static_cast<Qp*>(g.tables.requestPolicies.find(5));
      qp->requestPolicyActionType = action;
      qp->policyHits = 1;
      qp->sorryServiceHits = 2;
      qp->cookieForwards = 3;
      qp->pooled = 4;
      ASSERT_EQ(get(qpTable, 5), kFound);
      EXPECT_EQ((Words{qpTable.policyHits, qpTable.sorryServiceHits}), (Words{1, 2}));
      EXPECT_EQ(qpTable.isPresent(QP_L5_StatsTable::pooled_fx), action == 0);
      EXPECT_EQ(qpTable.isPresent(QP_L5_StatsTable::cookieForwards_fx), action == 0);
      if (action == 0) {
        EXPECT_EQ((Words{qpTable.pooled, qpTable.cookieForwards}), (Words{4, 3}));
      }
    }
    for (uint32_t action : {0u, 1u, 2u}) {
      SCOPED_TRACE(action);
      Pp* pp = g.tables.responsePolicies.add<Pp>(21);
      if (pp == nullptr) pp = static_cast<Pp*>(g.tables.responsePolicies.find(21));
      pp->ppActionType = action;
      pp->policyHits = 6;
      pp->sorryServiceHits = 7;
      pp->cookieInserts = 8;
      ASSERT_EQ(get(ppTable, 21), kFound);
      EXPECT_EQ(ppTable.policyHits, 6u);
      // Here the two fields exclude each other: action 0 shows the cookie inserts and hides the
      // sorry-service hits, and actions 1 and 2 do the reverse.
      EXPECT_EQ(ppTable.isPresent(PP_L5_StatsTable::cookieInserts_fx), action == 0);
      EXPECT_EQ(ppTable.isPresent(PP_L5_StatsTable::sorryServiceHits_fx), action != 0);
    }
    EXPECT_EQ(get(qpTable, 6), kNoRow);
    EXPECT_EQ(get(ppTable, 22), kNoRow);
  });
}

TEST(OsmStatsTables, GroupAndRealServiceRowsCarryTheirTotals) {
  with_tables([](osm_GlobalData& g) {
    Sg* sg = g.tables.serviceGroups.add<Sg>(12);
    sg->summaryStats[kOsmSgTableEmptyCounts] = 42;
    auto& sgTable = table<SG_L5_StatsTable>(g, 3);
    ASSERT_EQ(get(sgTable, 12), kFound);
    EXPECT_EQ(sgTable.fulcrumTableEmptyCounts, 42u);

    rs(g, 30, 100);
    auto& rsTable = table<RS_L5_StatsTable>(g, 5);
    ASSERT_EQ(get(rsTable, 30), kFound);
    // With base 100 a column's value minus 100 is its index in basicStats: peak 1, objects sent 2,
    // invalid responses 7, then 8 and 9 for the two pooled counts.
    EXPECT_EQ((Words{rsTable.serverPeakSessions, rsTable.serverObjectsSent, rsTable.serverInvalidHTTPResponses,
                     rsTable.currentPooled, rsTable.numPooled}),
              (Words{101, 102, 107, 108, 109}));
    EXPECT_EQ(get(rsTable, 31), kNoRow);
    EXPECT_EQ(get(sgTable, 13), kNoRow);
  });
}

TEST(OsmStatsTables, TheSingleEntityTablesRefuseAWalk) {
  with_tables([](osm_GlobalData& g) {
    // One service exists, so the refusal cannot come from an empty table. It is CAIRN_CMD_FAILED
    // and not CAIRN_NO_ENTRY, which would read as a walk that came to its end.
    vs(g, 3, 1, 1, 1);
    const std::vector<std::function<cairn::cairn_err()>> walks = {
        [&] { return table<VS_L5_StatsTable>(g, 0).next_imp(); },
        [&] { return table<QP_L5_StatsTable>(g, 1).next_imp(); },
        [&] { return table<PP_L5_StatsTable>(g, 2).next_imp(); },
        [&] { return table<SG_L5_StatsTable>(g, 3).next_imp(); },
        [&] { return table<RS_L5_StatsTable>(g, 5).next_imp(); },
    };
    for (const auto& walk : walks) EXPECT_EQ(walk(), kFailed);
    auto& vsTable = table<VS_L5_StatsTable>(g, 0);
    vsTable.set_name(cairn::cairn_NamedIndex_t(3, nullptr));
    EXPECT_EQ(vsTable.next_imp(), kFailed) << "whatever the key";
  });
}

TEST(OsmStatsTables, TheSslWalksListAscendingIndexesAndEndWithNoEntry) {
  with_tables([](osm_GlobalData& g) {
    // Added out of order to show that the walk goes by index. The id doubles as base, so service
    // 19 has the SSL totals 39 to 42.
    for (uint32_t id : {40u, 7u, 19u}) rs(g, id, id);
    auto& rsTable = table<RS_SSL_StatsTable>(g, 7);
    rsTable.clearKeys();
    std::vector<uint32_t> walked;
    // A step leaves the row's key in the table and the next one goes on from there, so repeated
    // calls list the rows once the keys are cleared.
    for (cairn::cairn_err r = rsTable.next_imp(); r == kFound; r = rsTable.next_imp()) {
      walked.push_back(rsTable.name.index);
      EXPECT_EQ(rsTable.sslCurrentConnections, rsTable.name.index + 20);
      EXPECT_EQ(rsTable.sslHandshakesFailure, rsTable.name.index + 23);
      ASSERT_LT(walked.size(), 4u);
    }
    EXPECT_EQ(walked, (Words{7, 19, 40}));
    EXPECT_EQ(rsTable.next_imp(), kNoRow);
    ASSERT_EQ(get(rsTable, 19), kFound);
    // 19 + 20 + 1 = 40, the second SSL total of service 19; it has nothing to do with the service
    // whose id is 40.
    EXPECT_EQ(rsTable.sslPeakConnections, 40u);

    auto& vsTable = table<VS_SSL_StatsTable>(g, 6);
    osmcairntable_VirtualServiceEntry& v = vs(g, 8, 1, 0, 0);
    v.sslStats[0] = 5;
    v.sslStats[3] = 9;
    vsTable.clearKeys();
    ASSERT_EQ(vsTable.next_imp(), kFound);
    EXPECT_EQ((Words{vsTable.name.index, vsTable.sslCurrentConnections, vsTable.sslHandshakesFailure}),
              (Words{8, 5, 9}));
    EXPECT_EQ(vsTable.next_imp(), kNoRow);
  });
}

TEST(OsmStatsTables, ASummaryGetAnswersOnlyForAMemberOfTheGroup) {
  with_tables([](osm_GlobalData& g) {
    Sg* sg = g.tables.serviceGroups.add<Sg>(12);
    sg->numRealServices = 2;
    sg->realServices[0] = 30;
    sg->realServices[1] = 31;
    rs(g, 30, 100);
    rs(g, 31, 200);
    rs(g, 32, 300);
    auto& t = table<SG_L5_Summary_StatsTable>(g, 4);
    struct Case {
      uint32_t group, member;
      cairn::cairn_err result;
      uint32_t peak;
    };
    // 30 and 31 are members and their peak is base + 1. 32 exists but is not in the group, 33 does
    // not exist at all, and group 13 is unknown although 30 is a real service.
    const Case cases[] = {
        {12, 31, kFound, 201}, {12, 30, kFound, 101}, {12, 32, kNoRow, 0}, {13, 30, kNoRow, 0}, {12, 33, kNoRow, 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.member);
      t.clearKeys();
      t.set_name(cairn::cairn_NamedIndex_t(c.group, nullptr));
      t.set_rsName(cairn::cairn_NamedIndex_t(c.member, nullptr));
      EXPECT_EQ(t.get_imp(), c.result);
      EXPECT_EQ(t.isPresent(SG_L5_Summary_StatsTable::serverPeakSessions_fx), c.result == kFound);
      if (c.result == kFound) {
        EXPECT_EQ(t.serverPeakSessions, c.peak);
      }
    }
  });
}

// Two groups of two members each, in corral's table (stored by the broker)
// and in the manager's; a group corral has but the manager not between.
TEST(OsmStatsTables, TheSummaryWalkListsEachGroupsMembersInCorralsOrderThenEnds) {
  OsmBox::run("", "5", [](OsmBox& box) {
    // The broker resolves the groups' names: rows are keyed by them.
    box.broker().declare("SG_Table", 1, true).byName = true;
    box.until(duza_osm_cairn_replay_complete.id);
    osm_GlobalData& g = box.global();
    // These rows make up corral's list, which leads the walk from group to group. Group 13 is left
    // out of the manager's own table below and has to be skipped without ending the walk.
    for (uint32_t group : {12u, 13u, 14u}) {
      SG_OSM_Table row(cairn::em_Lib::fromHandle(g.agent), 5);
      row.set_name(cairn::cairn_NamedIndex_t(group, ("g" + std::to_string(group)).c_str()));
      ASSERT_EQ(row.create(), kFound);
    }
    for (uint32_t group : {12u, 14u}) {
      Sg* sg = g.tables.serviceGroups.add<Sg>(group);
      sg->numRealServices = 2;
      // 31 stands before 30 to show that members come as listed and not by index.
      sg->realServices[0] = uint16_t(group == 12 ? 31 : 40);
      sg->realServices[1] = uint16_t(group == 12 ? 30 : 41);
    }
    for (uint32_t id : {30u, 31u, 40u, 41u}) rs(g, id, id * 10);
    auto& t = table<SG_L5_Summary_StatsTable>(g, 4);
    t.clearKeys();
    std::vector<Words> rows;
    // Each next carries the last row's keys with their names, as the
    // broker resolves them.
    const auto walk = [&] {
      const uint32_t group = t.name.index;
      // On the first step the keys are still cleared, and kNoIndex must go in as it is instead of
      // being turned into a group's name.
      if (group != cairn::cairn_NamedIndex_t::kNoIndex)
        t.set_name(cairn::cairn_NamedIndex_t(group, ("g" + std::to_string(group)).c_str()));
      return t.next_imp();
    };
    for (cairn::cairn_err r = walk(); r == kFound && rows.size() < 6; r = walk())
      rows.push_back({t.name.index, t.rsName.index, t.serverPeakSessions});
    EXPECT_EQ(rows, (std::vector<Words>{{12, 31, 311}, {12, 30, 301}, {14, 40, 401}, {14, 41, 411}}));
    EXPECT_EQ(walk(), kNoRow);
    // This test runs the box without with_tables and so has to remove the entries it added itself.
    g.tables.serviceGroups.clear();
    g.tables.realServices.clear();
  });
}

TEST(OsmStatsTables, RowChangesToTheServiceGroupClientAreRefused) {
  with_tables([](osm_GlobalData& g) {
    SG_OSM_Table client(cairn::em_Lib::fromHandle(g.agent), 5);
    // The walk test stores its rows through create on this same class; the _imp calls refuse all
    // four changes.
    EXPECT_EQ(client.create_imp(), kFailed);
    EXPECT_EQ(client.modify_imp(), kFailed);
    EXPECT_EQ(client.remove_imp(), kFailed);
    EXPECT_EQ(client.upgrade_imp(), kFailed);
  });
}

}  // namespace
}  // namespace duza
