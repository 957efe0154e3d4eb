// The road of corral's requests through the running OSM process to two real
// fast paths and back: each answer leaves only once both slices have worked
// every request that went before its closure, and both slices' tables then
// hold what was pushed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osm_stats_tables.h"
#include "duza/mgmt/osm_table_standins.h"
#include "duza/osmapi/osm_signals.h"
#include "osm_box.h"
#include "osm_stats_rows.h"
#include "osm_corral_client.h"
#include "osm_entry_fixture.h"
#include "real_slices.h"

namespace duza {
namespace {

using test::eventually;
using test::get;
using test::OsmBox;
using test::RealSlices;
using test::table;

// The number of the next answer that reaches the test as corral within
// `ms` (0: none).
ose::SIGSELECT next_answer(ose::OSTIME ms) {
  static const ose::SIGSELECT answers[] = {18,     0x2121, 0x2122, 0x2123, 0x2124, 0x2125, 0x2126,
                                           0x2127, 0x2128, 0x2129, 0x212a, 0x212b, 0x212c, 0x2130,
                                           0x2131, 0x2132, 0x212d, 0x212e, 0x2120};
  ose::SIGNAL* sig = ose::receive_w_tmo(ms, answers);
  if (sig == nullptr) return 0;
  const ose::SIGSELECT number = ose::get32(sig, 0);
  ose::free_buf(&sig);
  return number;
}

// A policy address-space record that names no segment in any of its four
// spaces: a service or group without a program, which the slices install
// without the policy compiler.
void without_program(uint8_t* record) {
  for (uint32_t space = 0; space < 4; ++space) ose::put32(record, 4 + 8 * space, kOsmNoSegment);
}

// Group 12 of servers `a` and `b`, without a program.
test::SgAdd group_of(uint16_t a, uint16_t b) {
  test::SgAdd sg;
  sg.services = {a, b};
  without_program(sg.addrSpace);
  return sg;
}
// Service 7 on both slices over group `sgId`, without a program.
ose::SIGNAL* service_of(uint32_t sgId) {
  test::VsAdd vs = test::vs_on({{1, 0}, {2, 0}});
  vs.groups = {sgId};
  ose::SIGNAL* add = vs.build();
  without_program(reinterpret_cast<uint8_t*>(add) + OsmVsAdd::kPolicyAddr);
  return add;
}

using Kind = RealSlices::Kind;
constexpr int kNone = RealSlices::kNone, kActive = 1, kInactive = 0;

// What slice `i`'s tables hold: service 7, group 12, servers 30 and 31.
std::vector<int> held(const RealSlices& slices, size_t i) {
  return {slices.state(i, Kind::virtualService, 7), slices.state(i, Kind::serviceGroup, 12),
          slices.state(i, Kind::realService, 30), slices.state(i, Kind::realService, 31)};
}

// Corral (the test, through corral's real client) sees OSM.5, then the real
// fast paths of slots 1 and 2 come up, present themselves and are reset.
void come_up(OsmBox& box, test::CorralClient& corral, const RealSlices& slices) {
  osm_GlobalData& g = box.global();
  box.until(duza_osm_cairn_replay_complete.id);
  ASSERT_TRUE(corral.pump_until([&] { return osmapi_IsOsmPresent(corral.g); })) << "OSM.5 published";
  ASSERT_TRUE(slices.up(10000));
  ASSERT_TRUE(corral.pump_until(
      [&] {
        return g.slices.getSlice({1, 0}) != nullptr && g.slices.getSlice({2, 0}) != nullptr && slices.hasSBlock(0) &&
               slices.hasSBlock(1);
      },
      10000))
      << "both slices present and reset, each with its policy-memory block";
}

// Sends `request` to OSM as corral and answers the number of its answer.
ose::SIGSELECT asked(const OsmBox& box, ose::SIGNAL* request) {
  ose::send(&request, box.osm());
  return next_answer(5000);
}

// Real services 30 and 31 and their group 12 added, each answered.
void add_servers_and_group(const OsmBox& box) {
  test::RsAdd rs30, rs31;
  rs31.id = 31;
  ASSERT_EQ(asked(box, rs30.build()), 0x212au);
  ASSERT_EQ(asked(box, rs31.build()), 0x212au);
  ASSERT_EQ(asked(box, group_of(30, 31).build()), 0x2127u);
}

TEST(OsmSliceRoad, RealFastPathsHoldWhatWasPushedAndEachAnswerWaitsForBoth) {
  OsmBox::run("errorReboot \"0\"\n", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    test::CorralClient corral(5);
    RealSlices slices(box.root(), box.registry(), 5, {1, 2});
    ASSERT_NO_FATAL_FAILURE(come_up(box, corral, slices));

    test::RsAdd rs30, rs31;
    rs31.id = 31;
    const test::SgAdd sg = group_of(30, 31);
    struct Step {
      const char* name;
      std::function<ose::SIGNAL*()> request;
      ose::SIGSELECT answer;
      std::vector<int> held;  // on each slice: service 7, group 12, servers 30 and 31
      // Whether the slices get requests: a held fast path then holds the
      // answer. Without, each slice's queue reaches the closure by itself.
      bool pushed = true;
    };
    const std::vector<Step> steps = {
        {"server 30", [&] { return rs30.build(); }, 0x212a, {kNone, kNone, kNone, kNone}, false},
        {"server 31", [&] { return rs31.build(); }, 0x212a, {kNone, kNone, kNone, kNone}, false},
        {"group 12", [&] { return sg.build(); }, 0x2127, {kNone, kNone, kNone, kNone}, false},
        {"service 7", [] { return service_of(12); }, 0x2121, {kActive, kActive, kActive, kActive}},
        {"deactivate service 7",
         [] { return test::vs_request(OA_VSDE, 7); },
         0x2123,
         {kInactive, kInactive, kInactive, kInactive}},
        {"delete service 7", [] { return test::vs_request(OA_VSDL, 7); }, 0x2122, {kNone, kNone, kNone, kNone}},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      slices.hold(1);
      ose::SIGNAL* request = step.request();
      ose::send(&request, box.osm());
      ASSERT_TRUE(eventually([&] { return held(slices, 0) == step.held; }, 5000))
          << ::testing::PrintToString(held(slices, 0)) << box.ring();
      if (step.pushed) {
        EXPECT_EQ(next_answer(200), 0u) << "not before the held slice has worked the request";
        slices.release(1);
        EXPECT_EQ(next_answer(5000), step.answer);
      } else {
        EXPECT_EQ(next_answer(5000), step.answer) << "the held fast path had nothing to work";
        slices.release(1);
      }
      ASSERT_TRUE(eventually([&] { return held(slices, 1) == step.held; }, 5000))
          << ::testing::PrintToString(held(slices, 1)) << box.ring();
      EXPECT_EQ(held(slices, 0), step.held);
      for (size_t i = 0; i < slices.size(); ++i) {
        const int serverHeld = step.held[2];
        EXPECT_EQ(slices.serverAddress(i, 30), serverHeld == kNone ? 0 : 0x0a00001eu) << "10.0.0.30 on slot " << i + 1;
        EXPECT_EQ(slices.serverAddress(i, 31), serverHeld == kNone ? 0 : 0x0a00001fu) << "10.0.0.31 on slot " << i + 1;
      }
    }
    EXPECT_TRUE(eventually([&] { return g.tables.virtualServices.find(7) == nullptr; })) << "erased after its answer";
    EXPECT_EQ(g.tables.realServices.size(), 2u);
  });
}

// A layer-5 service added by corral with its place: the slice that carries
// it listens there once the add is answered, and no more once the service
// is deleted.
TEST(OsmSliceRoad, ALayer5ServiceListensAtTheAddsPlaceOnItsSliceUntilItIsDeleted) {
  OsmBox::run("errorReboot \"0\"\n", "5", [](OsmBox& box) {
    test::CorralClient corral(5);
    RealSlices slices(box.root(), box.registry(), 5, {1, 2});
    ASSERT_NO_FATAL_FAILURE(come_up(box, corral, slices));
    ASSERT_NO_FATAL_FAILURE(add_servers_and_group(box));
    EXPECT_TRUE(slices.listens().empty());
    constexpr uint32_t kHttp = 3, kVip = 0x0A000164;
    test::VsAdd vs = test::vs_on({{1, 0}});
    vs.type = kHttp;
    vs.groups = {12};
    vs.place = {kVip, 8080, 4};
    ose::SIGNAL* add = vs.build();
    without_program(reinterpret_cast<uint8_t*>(add) + OsmVsAdd::kPolicyAddr);
    ASSERT_EQ(asked(box, add), 0x2121u);
    ASSERT_EQ(slices.state(0, Kind::virtualService, 7), kActive) << box.ring();
    EXPECT_EQ(slices.listens(), (std::vector<RealSlices::Listen>{{kVip, 8080, 7, 4, 5}})) << "slot 1's, at the place";
    EXPECT_EQ(slices.state(1, Kind::virtualService, 7), kNone) << "slot 2 does not carry it";
    ASSERT_EQ(asked(box, test::vs_request(OA_VSDL, 7)), 0x2122u);
    EXPECT_TRUE(slices.listens().empty()) << "given up with the service";
  });
}

TEST(OsmStatsCollection, TheReportsOfTwoRealFastPathsReachTheStatisticsRowsMerged) {
  OsmBox::run("errorReboot \"0\"\n", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    test::CorralClient corral(5);
    RealSlices slices(box.root(), box.registry(), 5, {1, 2});
    ASSERT_NO_FATAL_FAILURE(come_up(box, corral, slices));
    ASSERT_NO_FATAL_FAILURE(add_servers_and_group(box));
    ASSERT_EQ(asked(box, service_of(12)), 0x2121u);
    ASSERT_TRUE(eventually([&] { return held(slices, 1) == std::vector<int>{kActive, kActive, kActive, kActive}; }));

    // What the engines of each slice counted.
    slices.countService(0, 7, 5, 100);
    slices.countService(1, 7, 7, 50);
    slices.countServer(0, 30, {2, 40, 3});
    slices.countServer(1, 30, {4, 2, 4});
    auto& service = table<VS_L5_StatsTable>(g, 0);
    auto& server = table<RS_L5_StatsTable>(g, 5);
    auto& serverSsl = table<RS_SSL_StatsTable>(g, 7);
    ASSERT_TRUE(eventually(
        [&] {
          return get(service, 7) == cairn::CAIRN_SUCCESS && service.clientObjectsReceived == 150 &&
                 get(server, 30) == cairn::CAIRN_SUCCESS && server.serverObjectsSent == 42 &&
                 get(serverSsl, 30) == cairn::CAIRN_SUCCESS && serverSsl.sslHandshakesSuccess == 7;
        },
        10000))
        << service.clientObjectsReceived << " " << server.serverObjectsSent << " " << serverSsl.sslHandshakesSuccess;
    EXPECT_EQ(service.clientPeakSessions, 12u) << "the sessions of both slices";
    EXPECT_EQ(server.serverPeakSessions, 6u);
    // The fast paths report again and again; the event counts went once.
    ose::delay(3000);
    ASSERT_EQ(get(service, 7), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(service.clientObjectsReceived, 150u);
    ASSERT_EQ(get(server, 30), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(server.serverObjectsSent, 42u);
    EXPECT_EQ(get(server, 31), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(server.serverObjectsSent, 0u) << "server 31 counted nothing";
  });
}

}  // namespace
}  // namespace duza
