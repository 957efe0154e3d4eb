// The common model of the entity entries, shown on the virtual-service
// entry with doubles of its children: the closure protocol over 0, 1 and 2
// slices, the closure epoch, the order each slice's queue receives, the
// guard and the closure handler's internal errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "duza/mgmt/osm_events_seen.h"
#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::answer_received;
using test::contains;
using test::ends_fatally;
using test::kSliceA;
using test::kSliceB;
using test::on_runtime;
using test::Subscriber;
using test::with_subscriber;
using Codes = std::vector<uint32_t>;

// Runs `body` with a subscriber, then drops the closures its slices sent
// as they went.
// Completes the held request of `vs` with a closure from each slice given;
// what the last closure returned.
bool close_on(osmcairntable_VirtualServiceEntry& vs, const std::vector<osm_sliceId>& slices) {
  bool erase = false;
  for (const osm_sliceId& slice : slices) {
    // The closure carries the entry's current epoch, so it counts; a different epoch would be
    // ignored. The signal is freed here after the call. An empty list sends nothing and gives
    // false.
    ose::SIGNAL* closure = test::vs_closure(slice, vs.vsId, vs.closureEpoch);
    erase = vs.virtSvcClosure(&closure);
    ose::free_buf(&closure);
  }
  return erase;
}

enum class Op { add, deactivate, del };

// One request and its expected traffic. The service is always placed on slice A alone, so `onB`
// shows what a slice without the service still receives.
struct ProtocolCase {
  const char* name;
  std::vector<osm_sliceId> slices;
  Op op;
  Codes onA, onB;  // what the request queues on each slice
  ose::SIGSELECT answer;
};

void run_protocol_case(const ProtocolCase& c, Subscriber& s) {
  // Sends one closure per slice for service 7 with epoch 1, through the routing and not to the
  // entry directly, since the routing is what erases a deleted entry.
  const auto closures_from = [&](const std::vector<osm_sliceId>& slices) {
    for (const osm_sliceId& slice : slices) {
      ose::SIGNAL* closure = test::vs_closure(slice, 7, 1);
      s.route(&closure);
      ose::free_buf(&closure);
    }
  };
  for (const osm_sliceId& slice : c.slices) s.slice(slice);
  ose::SIGNAL* request = test::vs_on({kSliceA}).build();
  // Deactivate and delete need an existing service. The add is completed first, its answer taken,
  // and the queues marked, so that the codes checked later belong to the second request alone.
  if (c.op != Op::add) {
    s.route(&request);
    closures_from(c.slices);
    ASSERT_EQ(answer_received(0x2121), 0x2121u);
    for (const osm_sliceId& slice : c.slices) s.mark(slice);
    request = test::vs_request(c.op == Op::del ? OA_VSDL : OA_VSDE, 7);
  }
  s.route(&request);
  // The routing has taken the request over and cleared the pointer; the caller must not free it.
  EXPECT_EQ(request, nullptr);
  if (!c.slices.empty()) {
    EXPECT_EQ(s.codes(kSliceA), c.onA);
  }
  if (c.slices.size() > 1) {
    EXPECT_EQ(s.codes(kSliceB), c.onB);
  }
  if (!c.slices.empty()) {
    // Present for a delete too: the entry has to live until the last closure, because it holds the
    // request and the count.
    auto* vs = s.tables.virtualServices.find(7);
    ASSERT_NE(vs, nullptr);
    // Slice B counts although the service is not on it, since every slice of the subscriber is
    // asked for a closure.
    EXPECT_EQ(vs->closureCount, c.slices.size());
    // All but the last slice. With one slice this range is empty, so the check that follows covers
    // the moment before any closure has arrived.
    closures_from(std::vector<osm_sliceId>(c.slices.begin(), c.slices.end() - 1));
    // 0 means that no such answer came within the short wait.
    EXPECT_EQ(answer_received(c.answer, 5), 0u);
    closures_from({c.slices.back()});
  }
  EXPECT_EQ(answer_received(c.answer), c.answer);
  EXPECT_EQ(s.tables.virtualServices.find(7) == nullptr, c.op == Op::del) << "a delete erases the entry";
}

// With no slice the answer leaves at once; otherwise only with the closure
// of the last slice, whichever slices the service is on. The signals go
// through the table layer's routing, which erases the entry of a completed
// delete.
TEST(OsmEntries, TheAnswerLeavesWithTheLastClosureOrAtOnceWithoutSlices) {
  // In "delete, two slices", A gets the set-state, the deconfigure and the closure request, B just
  // the closure request. The count is 2; A's closure brings it to 1 with no answer, and B's brings
  // it to 0, which sends 0x2122 and erases the entry.
  const std::vector<ProtocolCase> cases = {
      {"add, no slice", {}, Op::add, {}, {}, 0x2121},
      {"deactivate, no slice", {}, Op::deactivate, {}, {}, 0x2123},
      {"delete, no slice", {}, Op::del, {}, {}, 0x2122},
      {"add, one slice", {kSliceA}, Op::add, {OI_VSCF, OI_VSSS, OI_VSCL}, {}, 0x2121},
      {"add, two slices", {kSliceA, kSliceB}, Op::add, {OI_VSCF, OI_VSSS, OI_VSCL}, {OI_VSCL}, 0x2121},
      {"deactivate, two slices", {kSliceA, kSliceB}, Op::deactivate, {OI_VSSS, OI_VSCL}, {OI_VSCL}, 0x2123},
      {"delete, two slices", {kSliceA, kSliceB}, Op::del, {OI_VSSS, OI_VSDC, OI_VSCL}, {OI_VSCL}, 0x2122},
  };
  for (const ProtocolCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new subscriber per row, so no slice, entry or answer carries over.
    with_subscriber([&](Subscriber& s) { run_protocol_case(c, s); });
  }
}

TEST(OsmEntries, AClosureOfAnotherEpochNeitherCountsNorAnswers) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    // The service starts with epoch 3, which lets the test send a closure that is one epoch old.
    auto& vs = s.service(7, 3);
    ose::SIGNAL* add = test::vs_on({kSliceA}).build();
    vs.virtSvcAdd(&add);
    // The closure request is the last item queued, and it carries the epoch as two bytes, high
    // byte first: 3 becomes 0, 3. The slice's closure is matched against this value.
    EXPECT_EQ(test::tlv(s.items(kSliceA).back(), kOsmTlvClosureEpoch), (test::Bytes{0, 3}));
    // Takes the events of the add away, so that the search below sees those of the stale closure.
    test::event_texts(1);
    ose::SIGNAL* stale = test::vs_closure(kSliceA, 7, 2);
    EXPECT_FALSE(vs.virtSvcClosure(&stale));
    ose::free_buf(&stale);
    EXPECT_TRUE(contains(test::event_texts(),
                         "VS vsId=7 OSMSCPISL closure epoch mismatch.  Current:Signal=3:2"
                         " for sliceId.slot=3 sliceId.engineIdx=1"));
    // Still waiting for slice A: had the stale closure counted, this would be 0 and the answer
    // would have left too early.
    EXPECT_EQ(vs.closureCount, 1u);
    EXPECT_EQ(answer_received(0x2121, 5), 0u);
    close_on(vs, {kSliceA});
    EXPECT_EQ(answer_received(0x2121), 0x2121u);
  });
}

TEST(OsmEntries, ASliceRemovedWithItsClosureQueuedStillAnswersTheHeldRequest) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    s.slice(kSliceB);
    auto& vs = s.service();
    ose::SIGNAL* add = test::vs_on({kSliceA}).build();
    vs.virtSvcAdd(&add);
    // At this point both closures are outstanding. Removing the slice makes its closure arrive as
    // a signal in B's name, so that the count can still reach 0 without B.
    s.registry.removeSlice(kSliceB);
    // A selection list starts with the number of signals in it, here one.
    const ose::SIGSELECT closures[] = {1, OO_VSCL};
    ose::SIGNAL* fromB = ose::receive_w_tmo(1000, closures);
    ASSERT_NE(fromB, nullptr);
    EXPECT_EQ(ose::get32(fromB, kScpiSlot), kSliceB.slot);
    // The count goes from 2 to 1. False tells the caller not to erase the entry.
    EXPECT_FALSE(vs.virtSvcClosure(&fromB));
    ose::free_buf(&fromB);
    close_on(vs, {kSliceA});
    EXPECT_EQ(answer_received(0x2121), 0x2121u);
  });
}

// The order a slice's queue receives: the children's configure items before
// the service's, their deconfigure and deactivate items after it.
TEST(OsmEntries, ChildrenStandBeforeTheConfigureAndAfterTheDeconfigureAndDeactivate) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    auto& vs = s.service();
    s.policy(5);
    s.group(12);
    // The fields are filled in by hand, without an add request, so the calls below show just the
    // order of the items and no closure protocol.
    vs.parents.emplace(kSliceA, kSliceA);
    vs.virtSvcConfigured = 1;
    vs.numRequestPolicies = 1;
    vs.requestPolicies[0] = 5;
    vs.numServiceGroups = 1;
    vs.serviceGroups[0] = 12;
    vs.changedFields.mark(kVsTlvTcb);
    vs.configureSelfToSlice(kSliceA);
    // The group comes before the policy and the policy before the service, so whatever an item
    // refers to is already on the slice. The deconfigure below runs in the opposite order.
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_SGCF, OI_QPCF, OI_VSCF, OI_VSSS}));
    EXPECT_EQ(vs.adminState, ADMINSTATE_ACTIVE);
    // From here codes() and items() start anew, so index 0 is the first item of the next call.
    s.mark(kSliceA);
    vs.deconfigureSelfToSlice(kSliceA, true);
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_VSSS, OI_VSDC, OI_QPDC, OI_SGDC}));
    // The second argument decides whether the set-state item carries this TLV: present for true
    // here, absent for false in the deactivation below.
    EXPECT_TRUE(test::has_tlv(s.items(kSliceA)[0], kOsmTlvParentInactive));
    EXPECT_EQ(test::tlv(s.items(kSliceA)[0], kOsmTlvStateAction), test::word(1));
    EXPECT_EQ(vs.adminState, ADMINSTATE_INACTIVE);
    s.mark(kSliceA);
    vs.deactivateSelfToSlice(kSliceA, false);
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_VSSS, OI_QPSS, OI_SGSS}));
    EXPECT_FALSE(test::has_tlv(s.items(kSliceA)[0], kOsmTlvParentInactive));
    // The double notes slot and engine index as 3/1, followed by the flag it was passed. The
    // deactivation ends in 1 although the service itself got false: for its children the service
    // is the parent that went inactive.
    EXPECT_EQ(s.policy_calls(5), (std::vector<std::string>{"cfg 3/1", "decfg 3/1 1", "deactivate 3/1 1"}));
  });
}

TEST(OsmEntries, AnUnchangedEntryOnASliceThatHasItQueuesOnlyItsSetStateAndStillPushesItsChildren) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    auto& vs = s.service();
    s.group(12);
    vs.numServiceGroups = 1;
    vs.serviceGroups[0] = 12;
    // The slice is marked as having the entry and no field is marked as changed. That combination
    // leaves out OI_VSCF.
    vs.sliceData[kSliceA].configured = 1;
    test::event_texts(1);
    vs.configureSelfToSlice(kSliceA);
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_SGCF, OI_VSSS}));
    // 0 is the activating action here; the deactivating one in the test above is 1.
    EXPECT_EQ(test::tlv(s.items(kSliceA)[1], kOsmTlvStateAction), test::word(0));
    const std::vector<std::string> texts = test::event_texts();
    EXPECT_TRUE(contains(texts, "VS vsId=7 Not submitting to slice, no change, sliceId.slot=3 sliceId.engineIdx=1"));
    // Each line is placed where the entry wrote it, not where lines are built.
    EXPECT_TRUE(contains(texts, "osmcairntable_vs.cpp:")) << texts.front();
    EXPECT_FALSE(contains(texts, "osmcairntable_entry.cpp:")) << texts.front();
  });
}

// A second request while closures are outstanding is an internal error.
TEST(OsmEntries, ARequestWhileAClosureCycleIsOpenIsFatal) {
  // All three requests have the same guard, and its text names the handler that was called.
  const std::vector<std::pair<ose::SIGSELECT, std::string>> cases = {
      {OA_VSAD, "add"}, {OA_VSDE, "deactivate"}, {OA_VSDL, "delete"}};
  for (const auto& request : cases) {
    const ose::SIGSELECT number = request.first;
    const std::string& handler = request.second;
    SCOPED_TRACE(handler);
    with_subscriber([&](Subscriber& s) {
      s.slice(kSliceA);
      auto& vs = s.service();
      ose::SIGNAL* first = test::vs_on({kSliceA}).build();
      // Slice A never sends its closure, so the count stays at 1 and the second request meets an
      // open cycle. Accepting it would replace the held request and leave the first without its
      // answer.
      vs.virtSvcAdd(&first);
      test::event_texts(1);
      // An add needs its full content, which the builder supplies; the other two need no more than
      // the id.
      ose::SIGNAL* second = number == OA_VSAD ? test::vs_on({kSliceA}).build() : test::vs_request(number, 7);
      EXPECT_TRUE(ends_fatally([&] {
        if (number == OA_VSAD) vs.virtSvcAdd(&second);
        if (number == OA_VSDE) vs.virtSvcDeactivate(&second);
        if (number == OA_VSDL) vs.virtSvcDelete(&second);
      }));
      const auto seen = test::event_texts();
      EXPECT_TRUE(
          contains(seen, "Internal application error detected - Closure count not 0 in VS " + handler + " handler"));
      // Two lines are written: the internal error with the handler's name, and one that adds the
      // service's id.
      EXPECT_TRUE(contains(seen, "Closure count not 0 in " + handler + " handler for vsId=7"));
      // The handler ended before it took the request over, so the test still has to free it.
      ose::free_buf(&second);
    });
  }
}

TEST(OsmEntries, TheClosureHandlersBookkeepingFaultsAreFatal) {
  struct Case {
    uint16_t count;
    ose::SIGSELECT held;  // 0: none
    const char* text;
  };
  // Each row passes the checks of the rows before it: a count of 0 fails at once, a count of 1
  // needs a held request, and that request must be one of the service's own, which the policy add
  // is not.
  const std::vector<Case> cases = {
      {0, 0, "Closure count 0 in VS closure handler"},
      {1, 0, "Complete signal NULL in VS closure handler"},
      {1, OA_QPAD, "Complete signal illegal in VS closure handler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    with_subscriber([&](Subscriber& s) {
      auto& vs = s.service();
      // The fields are set directly, because the normal requests set the count and the held
      // request together and cannot produce these combinations.
      vs.closureCount = c.count;
      if (c.held != 0) vs.heldRequest = test::vs_request(c.held, 7);
      ose::SIGNAL* closure = test::vs_closure(kSliceA, 7, 1);
      EXPECT_TRUE(ends_fatally([&] { vs.virtSvcClosure(&closure); }));
      EXPECT_TRUE(contains(test::event_texts(), c.text));
      ose::free_buf(&closure);
    });
  }
}

TEST(OsmEntries, EveryOperationOfAnUninitializedEntryIsFatalWithItsId) {
  using Operation = std::function<void(osmcairntable_VirtualServiceEntry&)>;
  // virtSvcDelete gets this null request, so its guard has to act before the request is read.
  ose::SIGNAL* none = nullptr;
  const std::vector<std::pair<const char*, Operation>> operations = {
      {"registerParentEntity", [](auto& e) { e.registerParentEntity(kSliceA); }},
      {"deregisterParentEntity", [](auto& e) { e.deregisterParentEntity(kSliceA); }},
      {"pushDownSliceCfg", [](auto& e) { e.pushDownSliceCfg(kSliceA); }},
      {"pushDownSliceDecfg", [](auto& e) { e.pushDownSliceDecfg(kSliceA, false); }},
      {"pushDownSliceDeactivate", [](auto& e) { e.pushDownSliceDeactivate(kSliceA, false); }},
      {"getSliceList",
       [](auto& e) {
         osmcairntable_SliceList l;
         e.getSliceList(&l);
       }},
      {"configureSelfToSlice", [](auto& e) { e.configureSelfToSlice(kSliceA); }},
      {"deconfigureSelfToSlice", [](auto& e) { e.deconfigureSelfToSlice(kSliceA, false); }},
      {"deactivateSelfToSlice", [](auto& e) { e.deactivateSelfToSlice(kSliceA, false); }},
      {"closureSelfToSlice", [](auto& e) { e.closureSelfToSlice(kSliceA); }},
      {"pushSliceCfgToChildren", [](auto& e) { e.pushSliceCfgToChildren(kSliceA); }},
      {"pushSliceDecfgToChildren", [](auto& e) { e.pushSliceDecfgToChildren(kSliceA, false); }},
      {"pushSliceDeactivateToChildren", [](auto& e) { e.pushSliceDeactivateToChildren(kSliceA, false); }},
      {"markSliceNotConfigured", [](auto& e) { e.markSliceNotConfigured(kSliceA); }},
      {"virtSvcDelete", [&](auto& e) { e.virtSvcDelete(&none); }},
      {"virtSvcClosure",
       [](auto& e) {
         // A well-formed closure for id 9, so that the missing initialization is what stops the
         // handler.
         ose::SIGNAL* closure = test::vs_closure(kSliceA, 9, 0);
         e.virtSvcClosure(&closure);
         ose::free_buf(&closure);
       }},
  };
  for (const auto& named : operations) {
    const Operation& operation = named.second;
    SCOPED_TRACE(named.first);
    with_subscriber([&](Subscriber& s) {
      s.slice(kSliceA);
      // The entry is in the table but was never initialized. The id and the two pointers are set
      // by hand, so the message can name 9 and the guard is the one thing that stands in the way
      // of the operation.
      auto* vs = s.tables.virtualServices.add(9);
      vs->vsId = 9;
      vs->slices = &s.registry;
      vs->tables = &s.tables;
      EXPECT_TRUE(ends_fatally([&] { operation(*vs); }));
      EXPECT_TRUE(contains(test::event_texts(), "Entity not initialized, entityId=9"));
      // The slice is registered and could take items, so an empty queue shows that the guard came
      // before any of the work.
      EXPECT_TRUE(s.codes(kSliceA).empty());
    });
  }
}

TEST(OsmEntries, PrintInfoOfANeverInitializedEntryWorks) {
  with_subscriber([](Subscriber& s) {
    auto* vs = s.tables.virtualServices.add(9);
    // The text collected by print_to_text is shared between printouts, so what earlier ones left
    // is removed first.
    test::printed().clear();
    vs->printInfo(test::print_to_text);
    // The id is printed as 0, not 9: adding to the table uses 9 as the key and leaves the entry's
    // own vsId at its default until it is initialized.
    EXPECT_NE(test::printed().find("   -= Virtual Service (0) =-\n      virtSvcConfigured: 0\n"), std::string::npos);
    EXPECT_NE(test::printed().find("   -= End Virtual Service (0) =-\n"), std::string::npos);
  });
}

}  // namespace
}  // namespace duza
