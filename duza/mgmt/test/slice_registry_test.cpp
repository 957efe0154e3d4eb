// The slice registry in the running OSM process: slices made and replaced
// by their fast paths' presences and removed at their ends, the responses
// and timer expiries that reach them, the work they lose at pre-shutdown,
// and the health-check results process told which slices serve each
// virtual service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osmcairntable_qp.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/mgmt/osm_table_standins.h"
#include "duza/mgmt/osm_test_processes.h"
#include "ose/bytes.h"
#include "osm_box.h"

namespace duza {
namespace {

using test::contains;
using test::eventually;
using test::OsmBox;
using test::TestFastPath;
using test::TestShcDatabase;

// A request-policy entry in the running process's tables, marked as
// configured on `slice`: a slice's removal clears the mark.
uint8_t& policy_on_slice(osm_GlobalData& g, osm_sliceId slice) {
  auto* qp = g.tables.requestPolicies.find(9);
  if (qp == nullptr) {
    auto* made = g.tables.requestPolicies.add<osmcairntable_RequestPolicyEntry>(9);
    ose::SIGNAL* add = ose::alloc(OsmQpAdd::kSize, OA_QPAD);
    ose::put32(add, 8, 9);
    made->initTableEntryData(&add, &g.slices, &g.tables, 5, 1);
    ose::free_buf(&add);
    qp = made;
  }
  return static_cast<osmcairntable_RequestPolicyEntry*>(qp)->sliceData[slice].configured;
}

// The requests of a new slice's reset work, in its queue's order.
std::vector<ose::SIGSELECT> reset_requests() {
  return {OS_VSSS, OS_QPSS, OS_SGSS, OS_PPSS, OS_RSSS, OS_VSDC, OS_QPDC,
          OS_SGDC, OS_PPDC, OS_RSDC, OS_VRDL, OS_SBDC, OS_SBCF};
}

TEST(OsmSliceRegistry, APresenceMakesASliceWithItsResetWorkAndASecondOneReplacesIt) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    TestFastPath fastPath(5, 3, 1);
    fastPath.answerRequests();
    fastPath.present(box.osm());
    std::vector<std::string> texts = box.texts_until(duza_osm_slice_detected);
    EXPECT_TRUE(contains(texts, "Function card id=3 has initiated communication."));
    ASSERT_TRUE(eventually([&] { return fastPath.requests().size() == 13; }));
    EXPECT_EQ(fastPath.requests(), reset_requests()) << "the loop ran the new slice's queue, one request at a time";
    osmscpisl_SliceInfo* first = g.slices.getSlice({3, 1}, fastPath.pid());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->trace.flag, 0);
    policy_on_slice(g, {3, 1}) = 1;

    // Again from the same fast path: the slice is made afresh, the tables
    // told of both.
    fastPath.received.clear();
    fastPath.present(box.osm());
    texts = box.texts_until(duza_osm_slice_detected);
    EXPECT_TRUE(contains(texts, "Connectivity to forwarding engine lost. (osm_slices.cpp("));
    ASSERT_TRUE(eventually([&] { return fastPath.requests().size() == 13; }));
    EXPECT_EQ(fastPath.requests(), reset_requests());
    EXPECT_EQ(policy_on_slice(g, {3, 1}), 0) << "the tables were told of the removal";
    policy_on_slice(g, {3, 1}) = 1;
    EXPECT_EQ(g.slices.sliceCount(), 1u);

    // An attach signal from another process than the slice's fast path (an
    // older incarnation's) is ignored.
    fastPath.received.clear();
    const ose::PROCESS older = ose::test::spawn("RD.5.3.old", 16, [] { ose::receive(ose::kAnySignal); });
    box.send(OO_ATCH, kOoAttachSize, older, [](ose::SIGNAL* sig) {
      ose::put32(sig, kScpiSlot, 3);
      ose::put32(sig, kScpiEngineIndex, 1);
    });
    box.quiet_texts();
    EXPECT_NE(g.slices.getSlice({3, 1}, fastPath.pid()), nullptr);
    EXPECT_EQ(policy_on_slice(g, {3, 1}), 1) << "no removal";
    ose::kill_proc(older);

    // The fast path's end removes its slice.
    fastPath.die();
    EXPECT_TRUE(contains(box.texts_until(duza_osm_slice_removed), "Rcvd Signal OO_ATCH 0x1e01"));
    EXPECT_TRUE(eventually([&] { return g.slices.sliceCount() == 0; }));
    EXPECT_EQ(policy_on_slice(g, {3, 1}), 0);
    EXPECT_TRUE(fastPath.received.empty()) << "nothing went to the fast path";
  });
}

TEST(OsmSliceRegistry, WithBitOneOfTheDebugMaskANewSliceTracesFromTheStart) {
  OsmBox::run("OSMTRACE_DEBUG_MASK \"2\"\n", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    TestFastPath fastPath(5, 4, 0);
    fastPath.present(box.osm());
    box.until(duza_osm_slice_detected.id);
    ASSERT_TRUE(eventually([&] { return g.slices.getSlice({4, 0}) != nullptr; }));
    EXPECT_EQ(g.slices.getSlice({4, 0})->trace.flag, 1);
    EXPECT_EQ(g.slices.getSlice({4, 0})->trace.level, 999u);
  });
}

TEST(OsmSliceRegistry, ResponsesAndExpiriesReachTheirSliceAndTheLoopStartsTheNextExchange) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    TestFastPath fastPath(5, 3, 1);
    fastPath.present(box.osm());
    ASSERT_TRUE(eventually([&] { return fastPath.requests().size() == 1; }));
    EXPECT_EQ(fastPath.requests(), std::vector<ose::SIGSELECT>{OS_VSSS}) << "one request in flight";

    fastPath.answer(fastPath.received.back(), 0, box.osm());
    ASSERT_TRUE(eventually([&] { return fastPath.requests().size() == 2; }));
    EXPECT_EQ(fastPath.requests(), (std::vector<ose::SIGSELECT>{OS_VSSS, OS_QPSS}));

    // The same response from another process meets no slice.
    const ose::PROCESS stranger = ose::test::spawn("stranger", 16, [] { ose::receive(ose::kAnySignal); });
    box.send(0x1902, 24, stranger, [](ose::SIGNAL* sig) {
      ose::put32(sig, kScpiSlot, 3);
      ose::put32(sig, kScpiEngineIndex, 1);
    });
    EXPECT_EQ(box.texts_until(duza_osm_unknown_slice).back().rfind("Signal received from unknown module 3  (", 0), 0u);
    EXPECT_EQ(fastPath.requests().size(), 2u);
    ose::kill_proc(stranger);

    // The slice's timer, armed in the waiting state, expires at the tick:
    // the request is given up for lost and the process ends.
    EXPECT_EQ(g.slices.getSlice({3, 1})->startSliceTimer(5), 1);
    std::vector<std::string> expiry;
    EXPECT_TRUE(eventually(
        [&] {
          for (const std::string& t : box.quiet_texts(5)) expiry.push_back(t);
          return contains(expiry, "Slice timeout waiting for set state");
        },
        6000));
    EXPECT_TRUE(contains(expiry, "Processing timer expiry.  scpiSmState=21"));
    EXPECT_TRUE(contains(expiry, "Slice timeout waiting for set state  (osm_scpi_machine.cpp("));
    EXPECT_TRUE(eventually([&] { return ose::get_ptype(box.osm()) == ose::OS_ZOOMBIE; })) << "the fatal action";
  });
}

TEST(OsmSliceRegistry, PreShutdownEmptiesTheQueuesAndSilencesTheLosses) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    TestFastPath fastPath(5, 3, 1);
    TestShcDatabase database(5);
    box.until(duza_osm_shc_alive.id);
    fastPath.present(box.osm());
    ASSERT_TRUE(eventually([&] { return fastPath.requests().size() == 1; }));
    EXPECT_EQ(g.slices.getSlice({3, 1})->workQueueLength(), 12u);

    const ose::OS_redir_entry redirect[] = {{2, 0}, {kOsmPreShutdownDone, ose::current_process()}};
    const ose::PROCESS roster = ose::create_process(ose::OS_PHANTOM, "roster", nullptr, 0, 0, 0, 0, redirect, 0, 0);
    ose::set_phantom_slot(roster, test::kRosterSlot);
    box.send(kOsmPreShutdown, 8, roster);
    ose::SIGNAL* done = ose::receive_w_tmo(5000, ose::test::Sel{kOsmPreShutdownDone});
    ASSERT_NE(done, nullptr);
    ose::free_buf(&done);
    EXPECT_EQ(g.slices.getSlice({3, 1})->workQueueLength(), 0u) << "the queued work is gone";

    // The results process and the fast path end: neither is reported.
    database.die();
    fastPath.die();
    const std::vector<std::string> texts = box.quiet_texts(200);
    EXPECT_FALSE(contains(texts, "Detected detach for server health check control process"));
    EXPECT_FALSE(contains(texts, "Got SCPI attach signal"));
    EXPECT_EQ(box.ring().find("%Warning"), std::string::npos);
  });
}

// One slice's virtual service, as its configure response would leave it.
struct Service {
  uint32_t slot;
  uint32_t vsId;
  uint32_t group;
  bool active;
  uint32_t nsh;
};

void put_services(osm_GlobalData& g, const std::vector<Service>& services) {
  for (const Service& s : services) {
    osmscpisl_SliceInfo* slice = g.slices.getSlice({s.slot, 0});
    ASSERT_NE(slice, nullptr);
    slice->vsAdd(s.vsId);
    osmscpisl_vsEntityInfo* info = slice->vsData(s.vsId);
    info->state = s.active ? OSMSCPISL_ENTITY_STATE_ACTIVE : OSMSCPISL_ENTITY_STATE_INACTIVE;
    info->tteGroupId = s.group;
    info->nsh = s.nsh;
    info->npId = uint16_t(s.slot);
    info->npPortId = uint16_t(s.slot + 100);
  }
}

// The updates the results process received: "vs group: nsh/np/port ...".
std::vector<std::string> updates(const TestShcDatabase& database) {
  std::vector<std::string> seen;
  for (const ose::test::SeenSignal& s : database.received) {
    if (s.number != kShcTteGroupUpdate) continue;
    std::string text = "group " + std::to_string(s.u16(kShcTteGroup)) + ":";
    const uint16_t n = s.u16(kShcTteCount);
    EXPECT_EQ(s.size(), 12u + 8u * n);
    EXPECT_EQ(s.u16(4), 0u);
    for (uint16_t i = 0; i < n; ++i) {
      const size_t at = kShcTteEntries + kShcTteEntryBytes * i;
      text +=
          " " + std::to_string(s.u32(at)) + "/" + std::to_string(s.u16(at + 4)) + "/" + std::to_string(s.u16(at + 6));
    }
    seen.push_back(text);
  }
  return seen;
}

TEST(OsmSliceRegistry, TheResultsProcessLearnsWhichSlicesServeEachVirtualService) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    TestFastPath slot3(5, 3, 0), slot4(5, 4, 0), slot6(5, 6, 0);
    for (TestFastPath* f : {&slot3, &slot4, &slot6}) f->present(box.osm());
    ASSERT_TRUE(eventually([&] { return g.slices.sliceCount() == 3; }));
    put_services(g, {{3, 5, 3, true, 1003},
                     {4, 5, 3, true, 1004},
                     {6, 5, 3, false, 1006},
                     {4, 9, 9, true, 2004},
                     {3, 7, 2, false, 3003},
                     {6, 1024, 512, true, 4006}});

    // Without a results process nothing is sent, not even forced.
    g.slices.sendVSSliceInfoToSHC(5, 3, true);

    // Its appearance resynchronises every combination with an active slice.
    TestShcDatabase database(5);
    box.until(duza_osm_shc_alive.id);
    ASSERT_TRUE(eventually([&] { return updates(database).size() == 3; }));
    ose::delay(20);
    EXPECT_EQ(updates(database), (std::vector<std::string>{"group 3: 1003/3/103 1004/4/104", "group 9: 2004/4/104",
                                                           "group 512: 4006/6/106"}));

    // An answer to an older hunt changes nothing.
    box.send(OO_SHAL, kShcLiaisonSize, database.pid(), [](ose::SIGNAL* sig) { ose::put32(sig, 8, 0); });
    EXPECT_TRUE(contains(box.quiet_texts(), "Old SHC Alive shcSeqNum=1"));
    EXPECT_EQ(updates(database).size(), 3u);

    // A slice's end tells the services it served: the others that remain,
    // or none.
    database.received.clear();
    slot3.die();
    ASSERT_TRUE(eventually([&] { return updates(database).size() == 2; }));
    EXPECT_EQ(updates(database), (std::vector<std::string>{"group 3: 1004/4/104", "group 2:"}))
        << "the inactive service 7 is sent, empty";
    database.received.clear();
    slot4.die();
    ASSERT_TRUE(eventually([&] { return updates(database).size() == 2; }));
    EXPECT_EQ(updates(database), (std::vector<std::string>{"group 3:", "group 9:"}))
        << "slot 6's inactive service 5 is never listed";
  });
}

}  // namespace
}  // namespace duza
