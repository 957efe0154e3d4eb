// corral's requests for a service group as its entry handles them: the
// closures that complete each, what an add marks and queues, how its
// member lists move the members, the delete of a purge and the closure
// handler's faults.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "duza/mgmt/osm_scpi_machine.h"
#include "duza/mgmt/osm_scpi_messages.h"
#include "duza/mgmt/osm_slice_info.h"
#include "loadmod/heap/heap.h"
#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::contains;
using test::ends_fatally;
using test::kSliceA;
using test::kSliceB;
using test::SgAdd;
using test::Subscriber;
using test::with_subscriber;
using Codes = std::vector<uint32_t>;
using Tags = std::vector<uint16_t>;
using Calls = std::vector<std::string>;
using Sg = osmcairntable_ServiceGroupEntry;

// An add of group `id` with its members.
SgAdd group(uint32_t id, std::vector<uint32_t> policies = {}, std::vector<uint16_t> services = {}) {
  // Fields not set here keep the defaults of SgAdd.
  SgAdd add;
  add.id = id;
  add.policies = std::move(policies);
  add.services = std::move(services);
  return add;
}

// Closure signals for group 12 from `slices`; what the last one returned.
bool close_on(Sg& sg, const std::vector<osm_sliceId>& slices, uint32_t epoch = 0) {
  bool erase = false;
  for (const osm_sliceId& slice : slices) {
    // Epoch 0 stands for the group's current one, read afresh for each closure; any other value is
    // sent as given. With several slices the result of the earlier closures is overwritten, so a
    // test that cares about them must close one slice per call.
    ose::SIGNAL* closure = test::closure_of(OO_SGCL, slice, sg.sgId, epoch != 0 ? epoch : sg.closureEpoch);
    erase = sg.svcGrpClosure(&closure);
    ose::free_buf(&closure);
  }
  return erase;
}

// Group 12 under active service 7 on slices A and B.
Sg& group_under_service(Subscriber& s) {
  s.slice(kSliceA);
  s.slice(kSliceB);
  s.active_service(7, {kSliceA, kSliceB});
  auto& sg = s.service_group(12);
  // This link is what brings the group onto the slices: the service is active on both, and a group
  // without a parent gets closures only.
  sg.parents.emplace(7, 7);
  return sg;
}

TEST(OsmSgRequests, AGroupWithoutParentQueuesOnlyClosuresAndIsAnsweredAfterTheLastOrAtOnce) {
  with_subscriber([](Subscriber& s) {
    auto& alone = s.service_group(40);
    ose::SIGNAL* add = group(40).build();
    alone.svcGrpAdd(&add);
    // The handler takes the request over and clears the caller's pointer, whether it answers at
    // once or holds the request for the closures.
    EXPECT_EQ(add, nullptr);
    EXPECT_EQ(test::answer_received(0x2127), 0x2127u) << "no slice: at once";

    s.slice(kSliceA);
    s.slice(kSliceB);
    auto& sg = s.service_group(12);
    add = SgAdd{}.build();
    sg.svcGrpAdd(&add);
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_SGCL}));
    EXPECT_EQ(s.codes(kSliceB), (Codes{OI_SGCL}));
    EXPECT_FALSE(close_on(sg, {kSliceA}));
    EXPECT_EQ(test::answer_received(0x2127, 5), 0u);
    // The count starts at 2, one for each slice. Slice A brings it to 1, the closure with the
    // wrong epoch leaves it there, and slice B brings it to 0, which releases the answer.
    EXPECT_FALSE(close_on(sg, {kSliceB}, sg.closureEpoch + 1)) << "another epoch neither counts nor answers";
    EXPECT_EQ(sg.closureCount, 1);
    EXPECT_EQ(test::answer_received(0x2127, 5), 0u);
    EXPECT_FALSE(close_on(sg, {kSliceB}));
    EXPECT_EQ(test::answer_received(0x2127), 0x2127u);
  });
}

TEST(OsmSgRequests, AFirstAddMarksEveryFieldAndARepeatListsOnlyTheAddressSpace) {
  with_subscriber([](Subscriber& s) {
    auto& sg = group_under_service(s);
    SgAdd add;
    add.lbType = 0;
    add.inlineCheck = 0;
    add.retry = 0;  // the defaults: still marked
    ose::SIGNAL* request = add.build();
    sg.svcGrpAdd(&request);
    ASSERT_EQ(s.codes(kSliceA), (Codes{OI_SGCF, OI_SGSS, OI_SGCL}));
    // The list names changed fields, so the id's tag 11 is not in it although the item carries it.
    EXPECT_EQ(test::changed_list(s.items(kSliceA)[0]), (Tags{13, 38, 53, 68}));
    close_on(sg, {kSliceA, kSliceB});
    ASSERT_EQ(test::answer_received(0x2127), 0x2127u);
    for (const osm_sliceId& slice : {kSliceA, kSliceB}) s.mark(slice);
    request = add.build();
    sg.svcGrpAdd(&request);
    for (const osm_sliceId& slice : {kSliceA, kSliceB}) {
      ASSERT_EQ(s.codes(slice), (Codes{OI_SGCF, OI_SGSS, OI_SGCL}));
      // The address space counts as changed even when its bytes are the same. A repeated add
      // therefore still queues a configure, unlike a second configureSelfToSlice with no add in
      // between, which queues only the set state.
      EXPECT_EQ(test::changed_list(s.items(slice)[0]), (Tags{38}));
    }
    close_on(sg, {kSliceA});
    EXPECT_EQ(test::answer_received(0x2127, 5), 0u);
    close_on(sg, {kSliceB});
    EXPECT_EQ(test::answer_received(0x2127), 0x2127u);
  });
}

TEST(OsmSgRequests, DroppedMembersLoseTheGroupAndLeaveEverySliceAfterTheGroupsOwnItems) {
  with_subscriber([](Subscriber& s) {
    auto& sg = group_under_service(s);
    // Ids are unique only within their own table: policy 7 and service 7 are different entries, as
    // are real service 12 and group 12.
    for (uint32_t id : {7, 8}) s.response_policy(id).responsePolicyConfigured = 1;
    for (uint32_t id : {12, 13}) s.real_service(id);
    ose::SIGNAL* request = group(12, {7, 8}, {12, 13}).build();
    sg.svcGrpAdd(&request);
    close_on(sg, {kSliceA, kSliceB});
    ASSERT_EQ(test::answer_received(0x2127), 0x2127u);
    // These pointers stay good across the next add, because dropping a member removes its link to
    // the group and not its entry.
    auto* rs12 = static_cast<osmcairntable_RealServiceEntry*>(s.tables.realServices.find(12));
    auto* rs13 = static_cast<osmcairntable_RealServiceEntry*>(s.tables.realServices.find(13));
    for (const osm_sliceId& slice : {kSliceA, kSliceB}) s.mark(slice);

    // Policy 7 and real service 12 are left out. The group must compare its old list with the new
    // one to find them, as nothing in the request names what was dropped.
    request = group(12, {8}, {13}).build();
    sg.svcGrpAdd(&request);
    EXPECT_EQ(s.tables.responsePolicies.find(7)->parents.count(12), 0u);
    EXPECT_EQ(s.tables.responsePolicies.find(8)->parents.count(12), 1u);
    EXPECT_EQ(rs12->parents.count(12), 0u);
    EXPECT_EQ(rs13->parents.count(12), 1u);
    for (const osm_sliceId& slice : {kSliceA, kSliceB}) {
      EXPECT_EQ(rs12->sliceData.at(slice).configured, 0) << "left the slice";
      EXPECT_EQ(rs13->sliceData.at(slice).configured, 1);
    }
    // The remaining members, the group, then the dropped ones.
    EXPECT_EQ(s.codes(kSliceA),
              (Codes{OI_PPSS, OI_RSSS, OI_SGCF, OI_SGSS, OI_PPSS, OI_PPDC, OI_RSSS, OI_RSDC, OI_SGCL}));
    // The closure stands last in each queue, behind the items of the dropped members, so the
    // answer cannot overtake their removal.
    close_on(sg, {kSliceA, kSliceB});
    EXPECT_EQ(test::answer_received(0x2127), 0x2127u);
  });
}

TEST(OsmSgRequests, ADeleteOfAPurgeDeconfiguresAndSaysEraseWithoutClosureOrAnswer) {
  with_subscriber([](Subscriber& s) {
    auto& sg = group_under_service(s);
    s.response_policy(7);
    ose::SIGNAL* request = group(12, {7}).build();
    sg.svcGrpAdd(&request);
    close_on(sg, {kSliceA, kSliceB});
    ASSERT_EQ(test::answer_received(0x2127), 0x2127u);
    for (const osm_sliceId& slice : {kSliceA, kSliceB}) s.mark(slice);
    ose::SIGNAL* none = nullptr;
    // A null request marks the delete of a purge. There is nobody to answer, so no closure is
    // queued, the count stays 0 and the caller is told to erase the entry straight away.
    EXPECT_TRUE(sg.svcGrpDelete(&none));
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_SGSS, OI_SGDC, OI_PPSS, OI_PPDC}));
    EXPECT_EQ(sg.closureCount, 0);
    EXPECT_EQ(sg.serviceGroupConfigured, 0);
    EXPECT_TRUE(sg.parents.empty());
    EXPECT_TRUE(s.tables.responsePolicies.find(7)->parents.empty());
    EXPECT_EQ(test::answer_received(0x2128, 5), 0u);
  });
}

// What the closure that completes each request returns.
TEST(OsmSgRequests, OnlyTheClosureThatCompletesADeleteSaysErase) {
  // The request sent, the number of its answer, and what the last closure must return.
  struct Case {
    ose::SIGSELECT request, answer;
    bool erase;
  };
  for (const Case& c : std::vector<Case>{{OA_SGAD, 0x2127, false}, {OA_SGDE, 0x2129, false}, {OA_SGDL, 0x2128, true}}) {
    SCOPED_TRACE(c.request);
    with_subscriber([&](Subscriber& s) {
      auto& sg = group_under_service(s);
      ose::SIGNAL* request = SgAdd{}.build();
      // A first add runs to completion so that the request under test finds a configured group and
      // a closure count of 0, without which its handler would be fatal.
      sg.svcGrpAdd(&request);
      close_on(sg, {kSliceA, kSliceB});
      ASSERT_EQ(test::answer_received(0x2127), 0x2127u);
      request = c.request == OA_SGAD ? SgAdd{}.build() : test::vs_request(c.request, 12);
      if (c.request == OA_SGAD) sg.svcGrpAdd(&request);
      if (c.request == OA_SGDE) sg.svcGrpDeactivate(&request);
      if (c.request == OA_SGDL) {
        // With a real request the delete returns false, since the entry is still needed to count
        // the closures and to answer. The permission to erase comes from the last closure instead.
        EXPECT_FALSE(sg.svcGrpDelete(&request));
      }
      EXPECT_EQ(request, nullptr);
      // One closure is still outstanding here, so even a delete must not say erase yet.
      EXPECT_FALSE(close_on(sg, {kSliceA}));
      EXPECT_EQ(close_on(sg, {kSliceB}), c.erase);
      EXPECT_EQ(test::answer_received(c.answer), c.answer);
    });
  }
}

TEST(OsmSgRequests, TheClosureBookkeepingFaultsAreFatal) {
  struct Case {
    const char* text;
    std::function<void(Subscriber&, Sg&)> fault;
    std::function<void(Sg&)> prepare = [](Sg&) {};  // in the test's process, which owns the request
  };
  // Passes a second request to the handler that fits its number while the first is still held. The
  // closure count is then 2, and each of the three handlers accepts a request only at 0.
  const auto held = [](Sg& sg, ose::SIGNAL* request) {
    if (ose::get32(request, 0) == OA_SGAD) sg.svcGrpAdd(&request);
    if (ose::get32(request, 0) == OA_SGDE) sg.svcGrpDeactivate(&request);
    if (ose::get32(request, 0) == OA_SGDL) sg.svcGrpDelete(&request);
  };
  const std::vector<Case> cases = {
      {"Closure count not 0 in SG add handler", [&](Subscriber&, Sg& sg) { held(sg, SgAdd{}.build()); }},
      {"Closure count not 0 in SG delete handler",
       [&](Subscriber&, Sg& sg) { held(sg, test::vs_request(OA_SGDL, 12)); }},
      {"Closure count not 0 in SG deactivate handler",
       [&](Subscriber&, Sg& sg) { held(sg, test::vs_request(OA_SGDE, 12)); }},
      {"Closure count 0 in SG closure handler", [](Subscriber&, Sg& sg) { close_on(sg, {kSliceA}); },
       [](Sg& sg) {
         // Both closures arrive and complete the add, so the count is back at 0 and the one sent
         // by the fault is one too many.
         close_on(sg, {kSliceA, kSliceB});
       }},
      {"Complete signal NULL in SG closure handler",
       [](Subscriber&, Sg& sg) {
         close_on(sg, {kSliceA, kSliceB});
       },
       [](Sg& sg) { ose::free_buf(&sg.heldRequest); }},
      {"Complete signal illegal in SG closure handler",
       [](Subscriber&, Sg& sg) {
         // The last closure picks the answer by the held request's number. A request policy's add
         // is none of the three that a group can hold.
         ose::put32(sg.heldRequest, 0, OA_QPAD);
         close_on(sg, {kSliceA, kSliceB});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    with_subscriber([&](Subscriber& s) {
      auto& sg = group_under_service(s);
      ose::SIGNAL* request = SgAdd{}.build();
      sg.svcGrpAdd(&request);  // held until both slices close
      ASSERT_EQ(sg.closureCount, 2);
      // This must run before the fault and outside ends_fatally, so that what it does to the held
      // request happens in the owning process.
      c.prepare(sg);
      EXPECT_TRUE(ends_fatally([&] { c.fault(s, sg); }));
      EXPECT_TRUE(contains(test::event_texts(), c.text));
    });
  }
}

// More response policies than a group holds (corral's client never sends
// them): the first 128 are kept and the fault is reported, not fatal.
TEST(OsmSgRequests, MoreThan128ResponsePoliciesKeepTheFirst128AndRaiseAnEvent) {
  with_subscriber([](Subscriber& s) {
    // No slice exists, so the add is answered within the call and the answer can be received
    // inside the body below.
    auto& sg = s.service_group(12);
    SgAdd add;
    for (uint32_t i = 0; i < 128; ++i) add.policies.push_back(1000 + i);
    // The request claims 200 policies but carries 128 ids, 1000 to 1127. The group must cut the
    // count to 128, which leaves 1127 at index 127.
    add.policyCount = 200;
    ose::SIGSELECT answer = 0;
    EXPECT_FALSE(ends_fatally([&] {
      ose::SIGNAL* request = add.build();  // answered to this process
      sg.svcGrpAdd(&request);
      answer = test::answer_received(0x2127);
    }));
    EXPECT_EQ(answer, 0x2127u);
    EXPECT_EQ(sg.numResponsePolicies, 128u);
    EXPECT_EQ(sg.responsePolicies[127], 1127u);
    EXPECT_TRUE(contains(test::event_texts(), "too many response policies"));
  });
}

// Input corral should not send, kept as sent and handled without harm:
// duplicate members, a group under two services on different slices, and
// a response policy that its group listed before the policy existed.
TEST(OsmSgRequests, DuplicatesTwoServicesOnDifferentSlicesAndAMemberAddedLate) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    s.slice(kSliceB);
    for (uint32_t id : {7u, 8u}) {
      auto& vs = s.service(id);
      // Service 7 is on slice A only and service 8 on slice B only, so the group reaches both
      // slices just by joining those of its two parents.
      const osm_sliceId slice = id == 7 ? kSliceA : kSliceB;
      vs.parents.emplace(slice, slice);
      vs.virtSvcConfigured = 1;
      vs.adminState = ADMINSTATE_ACTIVE;
    }
    auto& sg = s.service_group(12);
    sg.parents = {{7, 7}, {8, 8}};
    s.response_policy(21).responsePolicyConfigured = 1;
    s.real_service(30);
    ose::SIGNAL* request = group(12, {21, 21, 22}, {30, 30}).build();
    sg.svcGrpAdd(&request);
    EXPECT_EQ(sg.numResponsePolicies, 3u);
    EXPECT_EQ(sg.responsePolicies[1], 21u) << "duplicates kept";
    EXPECT_EQ(sg.numRealServices, 2u);
    // Each slice of either service; the second push of a duplicate finds
    // the member there already.
    for (const osm_sliceId& slice : {kSliceA, kSliceB}) {
      // Policy 21 is pushed twice: first as configure and set state, then as a set state alone.
      // Policy 22 has no entry and adds nothing, and service 30 goes the same way as 21. The group
      // and its closure follow once.
      EXPECT_EQ(s.codes(slice),
                (Codes{OI_PPCF, OI_PPSS, OI_PPSS, OI_RSCF, OI_RSSS, OI_RSSS, OI_SGCF, OI_SGSS, OI_SGCL}));
    }
    close_on(sg, {kSliceA, kSliceB});
    ASSERT_EQ(test::answer_received(0x2127), 0x2127u);

    // Policy 22 comes after its group: the group is not its parent until
    // the group's next add.
    auto& late = s.response_policy(22);
    for (const osm_sliceId& slice : {kSliceA, kSliceB}) s.mark(slice);
    ose::SIGNAL* add = test::PpAdd{22}.build();
    late.responsePolicyAdd(&add);
    // Having no parent, the policy reaches no slice by its own add, and closures are all that it
    // queues.
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_PPCL}));
    EXPECT_TRUE(late.parents.empty());
    test::close_all(late, &osmcairntable_ResponsePolicyEntry::responsePolicyClosure, OO_PPCL, 22, {kSliceA, kSliceB});
    EXPECT_EQ(test::answer_received(0x2130), 0x2130u);
    // The same lists as before are enough: the add looks up each member again and now finds policy
    // 22, which makes the group its parent.
    request = group(12, {21, 21, 22}, {30, 30}).build();
    sg.svcGrpAdd(&request);
    EXPECT_EQ(late.parents.count(12), 1u);
    close_on(sg, {kSliceA, kSliceB});
    EXPECT_EQ(test::answer_received(0x2127), 0x2127u);
  });
}

// A slice whose fast path is the test, on the machine's rows, with its
// SBlock: it takes copies of the items a group queued on a registry slice.
struct FastPathSlice {
  // Declared before the slice, which is given its address, so that it is destroyed after it.
  Timer wheel;
  std::unique_ptr<osmscpisl_SliceInfo> slice = std::make_unique<osmscpisl_SliceInfo>();
  FastPathSlice() {
    // The test's own process is passed as the fast path, which is why take can receive the
    // requests that the slice sends.
    slice->init({9, 0}, ose::current_process(), osmscpism_StateRows, &wheel, nullptr);
    slice->initSBlock(0x40000000, 0x100000);
  }
  // Hands a copy of `item` to the idle state; whether it sent the fast
  // path `request`.
  bool take(ose::SIGNAL* item, ose::SIGSELECT request) {
    const uint32_t bytes = osmscpisl_workItemBytes(item);
    auto* copy = static_cast<ose::SIGNAL*>(loadmod::malloc(bytes));
    // The callback may keep the item and then clears the pointer, so it gets a heap copy, and the
    // original stays with the registry slice's queue. Whatever is not kept is freed here.
    std::memcpy(copy, item, bytes);
    idle_WorkQueueCallback(slice.get(), &copy);
    if (copy != nullptr) loadmod::free(copy);
    // A selection starts with the number of signals it lists, here one.
    const ose::SIGSELECT sel[] = {1, request};
    ose::SIGNAL* sent = ose::receive_w_tmo(50, sel);
    if (sent == nullptr) return false;
    ose::free_buf(&sent);
    return true;
  }
  // The fast path's success for the request in flight.
  void succeed(int (osmscpisl_SliceInfo::*entry)(ose::SIGNAL**)) {
    constexpr uint32_t bytes = 256;
    ose::SIGNAL* sig = ose::alloc(bytes, 0x1900);
    auto* msg = reinterpret_cast<uint8_t*>(sig);
    scpitlv_ResetTLVs(msg, bytes, bytes - kScpiTlvData);
    uint8_t word[4];
    // The response repeats the opaque value that the slice holds now, which ties it to the request
    // in flight. It must therefore be read after take, not before. The status word 0 that follows
    // means success.
    ose::put32(word, 0, slice->opaqueData);
    scpitlv_AddTLV(msg, bytes, kScpiTlvOpaque, 4, word);
    ose::put32(word, 0, 0);
    scpitlv_AddTLV(msg, bytes, kScpiTlvStatus, 4, word);
    (slice.get()->*entry)(&sig);
    // The handler may have taken the signal over; it is freed only if it is still here.
    if (sig != nullptr) ose::free_buf(&sig);
  }
};

// The address space of a group's response programs (the host's words, as
// the compiler writes them): segments AS4 to AS7 {handle, length}.
void address_space(SgAdd& add, const uint32_t (&segments)[4][2]) {
  add.addrSpace[0] = 1;
  add.addrSpace[1] = 2;
  // Segment i starts at byte 4 + 8 * i: AS4 at 4, AS7 at 28, ending at 36, the full size of the
  // address space.
  for (size_t i = 0; i < 4; ++i) std::memcpy(add.addrSpace + 4 + 8 * i, segments[i], 8);
}

TEST(OsmSgRequests, AGroupsProgramsTakeOnePeBlockAndThreeSegmentsUntilItsDeconfigure) {
  with_subscriber([](Subscriber& s) {
    FastPathSlice fast;
    const size_t freeBlocks = fast.slice->freePeBlocks.size();
    auto& sg = group_under_service(s);
    SgAdd add;
    address_space(add, {{0x10, 0x400}, {0x20, 0x1000}, {0x30, 0x300}, {kOsmNoSegment, 0}});
    ose::SIGNAL* request = add.build();
    sg.svcGrpAdd(&request);
    ASSERT_EQ(s.codes(kSliceA), (Codes{OI_SGCF, OI_SGSS, OI_SGCL}));
    ASSERT_TRUE(fast.take(s.items(kSliceA)[0], OS_SGCF));
    // A reference and not a copy, so later changes to the slice's in-flight block show through it.
    const osmscpisl_inFlightPeBlock& change = fast.slice->inFlightPeBlock;
    ASSERT_EQ(change.valid, 1);
    EXPECT_EQ(change.ownerType, OSMSCPISL_CFG_ENTITY_SG);
    EXPECT_EQ(change.ownerId, 12u);
    ASSERT_NE(change.spaces[0], nullptr);
    ASSERT_NE(change.spaces[1], nullptr);
    ASSERT_NE(change.spaces[2], nullptr);
    EXPECT_EQ(change.spaces[3], nullptr) << "AS7: none";
    // The space found may be larger than the 0x1000 bytes asked for, so the length is a lower
    // bound.
    EXPECT_GE(change.spaces[1]->length, 0x1000u);
    // The block leaves the free list when the request is sent, not when the response arrives. The
    // success below only commits it, and the number of free blocks stays the same.
    EXPECT_EQ(fast.slice->freePeBlocks.size(), freeBlocks - 1);
    fast.succeed(&osmscpisl_SliceInfo::processConfigureSGResponse);
    EXPECT_EQ(fast.slice->inFlightPeBlock.valid, 0) << "committed";
    EXPECT_EQ(fast.slice->freePeBlocks.size(), freeBlocks - 1);

    close_on(sg, {kSliceA, kSliceB});
    ASSERT_EQ(test::answer_received(0x2127), 0x2127u);
    s.mark(kSliceA);
    sg.parents.clear();
    sg.deconfigureSelfToSlice(kSliceA, false);
    ASSERT_EQ(s.codes(kSliceA), (Codes{OI_SGSS, OI_SGDC}));
    // Item 1 is the deconfigure. The set state at index 0 is passed over, as it is the
    // deconfigure's success that gives the block back.
    ASSERT_TRUE(fast.take(s.items(kSliceA)[1], OS_SGDC));
    fast.succeed(&osmscpisl_SliceInfo::processDeconfigureSGResponse);
    EXPECT_EQ(fast.slice->freePeBlocks.size(), freeBlocks) << "released";
    test::event_texts(1);
  });
}

TEST(OsmSgRequests, AGroupWithoutProgramsTakesNoPeBlock) {
  with_subscriber([](Subscriber& s) {
    FastPathSlice fast;
    const size_t freeBlocks = fast.slice->freePeBlocks.size();
    auto& sg = group_under_service(s);
    SgAdd add;
    // With no segment in any of the four places the configure is still sent to the fast path, but
    // the number of free blocks does not change.
    address_space(add, {{kOsmNoSegment, kOsmNoSegment},
                        {kOsmNoSegment, kOsmNoSegment},
                        {kOsmNoSegment, kOsmNoSegment},
                        {kOsmNoSegment, kOsmNoSegment}});
    ose::SIGNAL* request = add.build();
    sg.svcGrpAdd(&request);
    ASSERT_TRUE(fast.take(s.items(kSliceA)[0], OS_SGCF));
    EXPECT_EQ(fast.slice->freePeBlocks.size(), freeBlocks);
    EXPECT_EQ(fast.slice->inFlightPeBlock.spaces[0], nullptr);
    close_on(sg, {kSliceA, kSliceB});
    test::event_texts(1);
  });
}

}  // namespace
}  // namespace duza
