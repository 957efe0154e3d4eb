// The road of corral's requests through the running OSM process to two
// slices' fast paths and back: each answer leaves only once both slices
// have answered every request that went before its closure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_scpi_machine.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_table_standins.h"
#include "duza/mgmt/osm_test_processes.h"
#include "duza/mgmt/osmcairntable_rs.h"
#include "duza/mgmt/osmcairntable_sg.h"
#include "duza/mgmt/osmcairntable_vs.h"
#include "duza/osmapi/osm_signals.h"
#include "osm_box.h"
#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::eventually;
using test::OsmBox;
using test::TestFastPath;
using Numbers = std::vector<ose::SIGSELECT>;

// The range excludes OS_PRSN itself and ends with OS_LAST, so what a fast path receives outside it
// is neither answered nor counted as a request.
bool is_request(ose::SIGSELECT n) { return n > OS_PRSN && n <= OS_LAST; }

// A slice's fast path that answers when the test says so; its SBlock is
// 256 KB at 0x100000, a service's session handle 9 on NP 1, port 2.
struct ManualSlice {
  // A reference, so the TestFastPath must outlive this struct; the test declares both in one
  // scope, the fast paths first.
  TestFastPath& fastPath;
  ose::PROCESS osm;
  // Index of the first entry of received not yet looked at. It also moves past entries that are no
  // requests, and it persists between calls of answer_until, so no request is answered twice.
  size_t answered = 0;

  // Answers, one at a time, every request that comes until `done`.
  bool answer_until(const std::function<bool()>& done) {
    // Returning false after an answer makes eventually call the lambda again, which gives the
    // process a chance to react. `done` is asked once every received entry has been passed, so a
    // true result means that no request known at that moment is still unanswered.
    return eventually([&] {
      for (; answered < fastPath.received.size(); ++answered) {
        if (is_request(fastPath.received[answered].number)) {
          const ose::test::SeenSignal& request = fastPath.received[answered];
          if (request.number == OS_SBCF) {
            fastPath.answer(request, 0, osm, {{kScpiTlvSBlock, {0, 0x10, 0, 0, 0, 0x04, 0, 0}}});
          } else if (request.number == OS_VSCF) {
            fastPath.answer(request, 0, osm, {{kScpiTlvSessionHandle, {0, 0, 0, 9}}, {kScpiTlvNpId, {0, 1, 0, 2}}});
          } else {
            fastPath.answer(request, 0, osm);
          }
          // The return below skips the loop's own increment; without this line the same request
          // would be answered again on the next call.
          ++answered;
          return false;
        }
      }
      return done();
    });
  }
  // The requests received since `from` (an index into received).
  Numbers since(size_t from) const {
    Numbers out;
    for (size_t i = from; i < fastPath.received.size(); ++i)
      if (is_request(fastPath.received[i].number)) out.push_back(fastPath.received[i].number);
    return out;
  }
};

TEST(OsmSliceRoad, ServersTheirGroupAndAServiceReachBothSlicesAndEachAnswerWaitsForBoth) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    test::TestCorral corral(5);
    // The process has to know where its answers go; the test sets the pid directly in the global
    // data.
    g.corralPid = corral.pid();
    TestFastPath quick(5, 3, 1), slow(5, 4, 0);
    ManualSlice first{quick, box.osm()}, manual{slow, box.osm()};
    quick.present(box.osm());
    slow.present(box.osm());
    // A new slice queues thirteen work items for its reset, hence 13 requests. The second
    // condition also waits for the last of them to be answered, so that no leftover of the reset
    // falls into the first step's counts.
    const auto reset = [](const ManualSlice& m) {
      return m.fastPath.requests().size() == 13 && m.answered >= m.fastPath.received.size();
    };
    ASSERT_TRUE(first.answer_until([&] { return reset(first); }));
    ASSERT_TRUE(manual.answer_until([&] { return reset(manual); })) << "both slices reset";

    // rs30, sg and vs keep the ids their builders start with, which the steps below take as 30, 12
    // and 7. Just the second server needs an id of its own.
    test::RsAdd rs30, rs31;
    rs31.id = 31;
    test::SgAdd sg;
    sg.services = {30, 31};
    test::VsAdd vs = test::vs_on({{3, 1}, {4, 0}});
    vs.groups = {12};
    struct Step {
      const char* name;
      std::function<ose::SIGNAL*()> request;
      ose::SIGSELECT answer;
      Numbers onEachSlice;
      // Steps that leave these two at INVALID expect the slices to hold no such entity: the first
      // three steps, which touch the tables alone.
      osmscpisl_EntityState serverStates = OSMSCPISL_ENTITY_STATE_INVALID;  // of 30, 31 and group 12
      osmscpisl_EntityState serviceState = OSMSCPISL_ENTITY_STATE_INVALID;
    };
    constexpr osmscpisl_EntityState kActive = OSMSCPISL_ENTITY_STATE_ACTIVE,
                                    kInactive = OSMSCPISL_ENTITY_STATE_INACTIVE,
                                    kAbsent = OSMSCPISL_ENTITY_STATE_INVALID;
    // The steps build on each other and must stay in this order. Servers and group cause no slice
    // request until service 7 uses them; then eight requests go out, servers first, then the
    // group, then the service. Taking the service down runs the other way: service, group,
    // servers.
    const std::vector<Step> steps = {
        {"server 30", [&] { return rs30.build(); }, 0x212a, {}},
        {"server 31", [&] { return rs31.build(); }, 0x212a, {}},
        {"group 12", [&] { return sg.build(); }, 0x2127, {}},
        {"service 7",
         [&] { return vs.build(); },
         0x2121,
         {OS_RSCF, OS_RSSS, OS_RSCF, OS_RSSS, OS_SGCF, OS_SGSS, OS_VSCF, OS_VSSS},
         kActive,
         kActive},
        {"deactivate service 7",
         [] { return test::vs_request(OA_VSDE, 7); },
         0x2123,
         {OS_VSSS, OS_SGSS, OS_RSSS, OS_RSSS},
         kInactive,
         kInactive},
        // Inactive already: the slices send no set state again.
        {"delete service 7",
         [] { return test::vs_request(OA_VSDL, 7); },
         0x2122,
         {OS_VSDC, OS_SGDC, OS_RSDC, OS_RSDC},
         kAbsent,
         kAbsent},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      // The received lists grow over the whole test, so each step remembers where its own part
      // begins.
      const size_t quickFrom = quick.received.size(), slowFrom = slow.received.size();
      const size_t answers = corral.received().size();
      ose::SIGNAL* request = step.request();
      corral.send(&request, box.osm());
      // The quick slice gets all its answers while the slow one gets none. For "service 7" this
      // ends after eight requests, which shows that one slice does not wait for the other between
      // its requests.
      ASSERT_TRUE(first.answer_until([&] { return first.since(quickFrom).size() == step.onEachSlice.size(); }))
          << ::testing::PrintToString(first.since(quickFrom));
      box.quiet_texts(20);
      // A step without slice requests may already have its answer here, so the check would not
      // hold for it.
      if (!step.onEachSlice.empty()) {
        EXPECT_EQ(corral.received().size(), answers) << "the slow slice has not answered yet";
      }
      // Answering the slow slice is what releases the answer; exactly one more than before the
      // step must arrive.
      ASSERT_TRUE(manual.answer_until([&] { return corral.received().size() == answers + 1; }));
      EXPECT_EQ(corral.received().back(), step.answer);
      EXPECT_EQ(first.since(quickFrom), step.onEachSlice);
      EXPECT_EQ(manual.since(slowFrom), step.onEachSlice);
      for (osm_sliceId id : {osm_sliceId{3, 1}, osm_sliceId{4, 0}}) {
        const osmscpisl_SliceInfo* slice = g.slices.getSlice(id);
        ASSERT_NE(slice, nullptr);
        EXPECT_EQ(slice->vsGetState(7), step.serviceState) << id.slot;
        EXPECT_EQ(slice->sgGetState(12), step.serverStates) << id.slot;
        EXPECT_EQ(slice->rsGetState(30), step.serverStates) << id.slot;
        EXPECT_EQ(slice->rsGetState(31), step.serverStates) << id.slot;
      }
    }
    EXPECT_EQ(g.tables.virtualServices.find(7), nullptr);
    // Deleting the service took the group and both servers off the slices, but their configuration
    // stays in the tables for later use by another service.
    EXPECT_NE(g.tables.serviceGroups.find(12), nullptr);
    EXPECT_EQ(g.tables.realServices.size(), 2u);
  });
}

}  // namespace
}  // namespace duza
