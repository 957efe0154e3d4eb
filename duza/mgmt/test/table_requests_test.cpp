// The table layer's handlers as the dispatcher calls them, on one
// subscriber's global data with slices of the test: corral's add, delete
// and deactivate requests of the five kinds, the closures that complete
// them, the clear of every entity and the purge.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_slice_info.h"
#include "cairn/embmgt/em.h"
#include "duza/mgmt/osmcairnsl.h"
#include "osm_entry_fixture.h"
#include "utils/dispatch.h"

namespace duza {
namespace {

using test::answer_received;
using test::contains;
using test::ends_fatally;
using test::kSliceA;
using test::kSliceB;
using test::RsAdd;
using test::tlv;
using Codes = std::vector<uint32_t>;
using Handler = int (*)(ose::SIGNAL*, uint32_t);

constexpr osm_sliceId kSliceC{5, 0};

using Layer = test::Subscriber;

// Starts without slices; a test adds those it needs with l.slice. The difference matters, since a
// request with no slice present is answered in the handler and one with slices is held until their
// closures come.
void with_layer(const std::function<void(Layer&)>& body) {
  test::on_runtime([&] {
    {
      Layer layer;
      body(layer);
    }
    test::drain_signals();
  });
}

// One kind's requests and handlers.
struct KindCase {
  const char* name;
  // Builds a fresh signal for each call, because the handler takes over the one it is given.
  std::function<ose::SIGNAL*()> add;
  Handler onAdd, onDelete, onDeactivate, onClosure;
  // The first two are corral's requests, closureSignal comes from a slice, and closureItem is the
  // work item queued to the slice that asks for it.
  ose::SIGSELECT deleteRequest, deactivateRequest, closureSignal, closureItem;
  ose::SIGSELECT added, deleted, deactivated;
  // Has to be the id that add puts in its signal by default, as the requests and closures are
  // built from it.
  uint32_t id;
  std::function<size_t(const osmcairntable_t&)> entries;
};

// One row for each of the five kinds, in the field order of KindCase. The answers come in threes,
// added, deleted, deactivated: 0x2121 to 0x2123 for virtual services, up to 0x2130 to 0x2132 for
// response policies.
std::vector<KindCase> kinds() {
  return {
      {"virtual service", [] { return test::VsAdd{}.build(); }, osmcairnsl_HandleVSAdd, osmcairnsl_HandleVSDelete,
       osmcairnsl_HandleVSDeactivate, osmcairnsl_HandleVSClosure, OA_VSDL, OA_VSDE, OO_VSCL, OI_VSCL, 0x2121, 0x2122,
       0x2123, 7, [](const osmcairntable_t& t) { return t.virtualServices.size(); }},
      {"request policy", [] { return test::QpAdd{}.build(); }, osmcairnsl_HandleQPAdd, osmcairnsl_HandleQPDelete,
       osmcairnsl_HandleQPDeactivate, osmcairnsl_HandleQPClosure, OA_QPDL, OA_QPDE, OO_QPCL, OI_QPCL, 0x2124, 0x2125,
       0x2126, 5, [](const osmcairntable_t& t) { return t.requestPolicies.size(); }},
      {"service group", [] { return test::SgAdd{}.build(); }, osmcairnsl_HandleSGAdd, osmcairnsl_HandleSGDelete,
       osmcairnsl_HandleSGDeactivate, osmcairnsl_HandleSGClosure, OA_SGDL, OA_SGDE, OO_SGCL, OI_SGCL, 0x2127, 0x2128,
       0x2129, 12, [](const osmcairntable_t& t) { return t.serviceGroups.size(); }},
      {"real service", [] { return RsAdd{}.build(); }, osmcairnsl_HandleRSAdd, osmcairnsl_HandleRSDelete,
       osmcairnsl_HandleRSDeactivate, osmcairnsl_HandleRSClosure, OA_RSDL, OA_RSDE, OO_RSCL, OI_RSCL, 0x212a, 0x212b,
       0x212c, 30, [](const osmcairntable_t& t) { return t.realServices.size(); }},
      {"response policy", [] { return test::PpAdd{}.build(); }, osmcairnsl_HandlePPAdd, osmcairnsl_HandlePPDelete,
       osmcairnsl_HandlePPDeactivate, osmcairnsl_HandlePPClosure, OA_PPDL, OA_PPDE, OO_PPCL, OI_PPCL, 0x2130, 0x2131,
       0x2132, 21, [](const osmcairntable_t& t) { return t.responsePolicies.size(); }},
  };
}

// A delete or deactivate of the kind's entity, its id as corral places it.
ose::SIGNAL* request_of(const KindCase& k, ose::SIGSELECT number) {
  // A real service's id is 16 bits wide in its requests and the other kinds' ids are 32, so the
  // builder depends on the kind.
  return k.onAdd == osmcairnsl_HandleRSAdd ? test::rs_request(number, uint16_t(k.id)) : test::vs_request(number, k.id);
}

// The answer `number`: whether it came, in the request's buffer with the id.
bool answered_in_place(ose::SIGSELECT number, uint32_t id, bool realService) {
  const ose::SIGSELECT sel[] = {1, number};
  ose::SIGNAL* sig = ose::receive_w_tmo(50, sel);
  if (sig == nullptr) return false;
  const bool same = realService ? ose::get16(sig, 8) == id : ose::get32(sig, 8) == id;
  ose::free_buf(&sig);
  return same;
}

TEST(OsmAddRequests, WithoutASliceEveryKindIsCreatedOnceAndAnsweredAtOnceInItsOwnBuffer) {
  for (const KindCase& k : kinds()) {
    SCOPED_TRACE(k.name);
    with_layer([&](Layer& l) {
      l.g->corralContacts = 0x10003;
      // 1 tells the caller that the handler kept the signal, here to send it back as the answer; 0
      // in the tests below stands for a signal that was not kept.
      EXPECT_EQ(l.call(k.onAdd, k.add()), 1);
      EXPECT_TRUE(answered_in_place(k.added, k.id, k.added == 0x212a));
      EXPECT_EQ(k.entries(l.g->tables), 1u);
      EXPECT_EQ(l.call(k.onAdd, k.add()), 1) << "a modify finds the entry";
      EXPECT_TRUE(answered_in_place(k.added, k.id, k.added == 0x212a));
      EXPECT_EQ(k.entries(l.g->tables), 1u);
    });
  }
}

TEST(OsmAddRequests, NewEntriesTakeTheEpochAndTheObjectTraceOfTheMask) {
  // Of the two masks, 4 has the bit that turns the object trace on for new entries: level 999 and
  // flag 1 instead of zeros. The contact count gives the epoch 0x10003 & 0xffff = 3 in both
  // rounds.
  for (uint32_t mask : {0u, 4u}) {
    SCOPED_TRACE(mask);
    with_layer([&](Layer& l) {
      l.g->debugBits = mask;
      l.g->corralContacts = 0x10003;
      l.call(osmcairnsl_HandleRSAdd, RsAdd{}.build());
      answer_received(0x212a);
      auto* rs = static_cast<osmcairntable_RealServiceEntry*>(l.g->tables.realServices.find(30));
      ASSERT_NE(rs, nullptr);
      EXPECT_EQ(rs->closureEpoch, 3) << "the low 16 bits of the count";
      EXPECT_EQ(rs->trace.level, mask != 0 ? 999u : 0u);
      EXPECT_EQ(rs->trace.flag, mask != 0 ? 1 : 0);
    });
  }
}

TEST(OsmAddRequests, TwoSlicesHoldTheRequestUntilTheSecondClosure) {
  for (const KindCase& k : kinds()) {
    SCOPED_TRACE(k.name);
    with_layer([&](Layer& l) {
      l.slice(kSliceA);
      l.slice(kSliceB);
      EXPECT_EQ(l.call(k.onAdd, k.add()), 1) << "held";
      // Nothing places the entity on a slice (a request policy without a
      // service): only the closure items, yet every slice is waited for.
      if (k.added != 0x2121) {
        EXPECT_EQ(l.codes(kSliceA), Codes{k.closureItem});
      }
      EXPECT_EQ(l.codes(kSliceB).back(), k.closureItem);
      // The first closure brings the count from two to one and the request stays held;
      // answer_received gives 0 when nothing came. The second brings it to zero and the answer
      // goes out.
      EXPECT_EQ(l.closure(k.onClosure, k.closureSignal, kSliceA, k.id), 0);
      EXPECT_EQ(answer_received(k.added), 0u);
      EXPECT_EQ(l.closure(k.onClosure, k.closureSignal, kSliceB, k.id), 0);
      EXPECT_EQ(answer_received(k.added), k.added);
      EXPECT_EQ(k.entries(l.g->tables), 1u) << "an add's entry stays";
    });
  }
}

TEST(OsmAddRequests, ASecondAddWhileOneIsPendingIsFatal) {
  with_layer([](Layer& l) {
    l.slice(kSliceA);
    // Slice A owes a closure for this add, so the entry's count is not zero when the second add
    // comes. Accepting that one would mix the closures of two held requests.
    l.call(osmcairnsl_HandleRSAdd, RsAdd{}.build());
    EXPECT_TRUE(ends_fatally([&] { l.call(osmcairnsl_HandleRSAdd, RsAdd{}.build()); }));
    EXPECT_TRUE(contains(test::event_texts(), "Closure count not 0 in RS add handler"));
  });
}

// Corral's process seen again: the alive of the process's own hunt with
// `sequence` (the current one by default).
void corral_alive(Layer& l, int64_t sequence = -1) {
  ose::SIGNAL* alive = ose::alloc(12, OO_VAAL);
  ose::put32(alive, 4, 0);
  ose::put32(alive, 8, sequence < 0 ? l.g->corralHuntSequence : uint32_t(sequence));
  l.g->corralHunts.push_back(alive);
  const ose::SIGSELECT sel[] = {1, OO_VAAL};
  // Sending the alive to oneself and receiving it gives it the test's process as sender, so the
  // layer takes the test for corral and its OA_PRST arrives here.
  ose::send(&alive, ose::current_process());
  alive = ose::receive(sel);
  l.call(osmcairnsl_HandleCORRALAlive, alive);
}

TEST(OsmAddRequests, AfterCorralCameBackANewEntryCarriesTheNewEpochAndOldClosuresDoNotCount) {
  with_layer([](Layer& l) {
    l.slice(kSliceA);
    l.slice(kSliceB);
    // Held with epoch 1, both slices owing a closure. Their items are already queued, so closures
    // with the old epoch can still arrive after corral has come back.
    l.call(osmcairnsl_HandleRSAdd, RsAdd{}.build());
    corral_alive(l);
    EXPECT_EQ(answer_received(OA_PRST), OA_PRST);
    EXPECT_EQ(l.g->corralContacts, 2u);
    EXPECT_TRUE(l.g->tables.realServices.empty()) << "cleared; the held add freed unanswered";
    EXPECT_EQ(answer_received(0x212a), 0u);

    l.call(osmcairnsl_HandleRSAdd, RsAdd{}.build());
    auto* rs = static_cast<osmcairntable_RealServiceEntry*>(l.g->tables.realServices.find(30));
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->closureEpoch, 2);
    // Counting these would answer the new add before the slices had got to it. They carry epoch 1
    // while the entry has 2, and the count stays at 2.
    for (osm_sliceId slice : {kSliceA, kSliceB}) l.closure(osmcairnsl_HandleRSClosure, OO_RSCL, slice, 30, 1);
    EXPECT_EQ(rs->closureCount, 2) << "the closures of the cleared entry are not counted";
    for (osm_sliceId slice : {kSliceA, kSliceB}) l.closure(osmcairnsl_HandleRSClosure, OO_RSCL, slice, 30, 2);
    EXPECT_EQ(answer_received(0x212a), 0x212au);
  });
}

TEST(OsmCorralLink, AnAliveOfAnEarlierHuntChangesNothing) {
  with_layer([](Layer& l) {
    l.g->corralHuntSequence = 4;
    l.call(osmcairnsl_HandleRSAdd, RsAdd{}.build());
    answer_received(0x212a);
    // The hunt is at sequence 4 and this alive carries 3: no OA_PRST goes out, no process is noted
    // and the tables keep their entry.
    corral_alive(l, 3);
    EXPECT_EQ(answer_received(OA_PRST), 0u);
    EXPECT_EQ(l.g->corralPid, 0u);
    EXPECT_EQ(l.g->corralContacts, 1u);
    EXPECT_EQ(l.g->tables.realServices.size(), 1u);
  });
}

TEST(OsmAddRequests, AGroupNamingAMissingRealServiceLinksItOnlyAtItsOwnNextAdd) {
  with_layer([](Layer& l) {
    test::SgAdd group;
    group.services = {31};
    // Server 31 does not exist yet, so there is no entry to link the group to. Adding servers
    // before their groups avoids the second group add that this test needs.
    l.call(osmcairnsl_HandleSGAdd, group.build());
    RsAdd server;
    server.id = 31;
    l.call(osmcairnsl_HandleRSAdd, server.build());
    auto* rs = static_cast<osmcairntable_RealServiceEntry*>(l.g->tables.realServices.find(31));
    ASSERT_NE(rs, nullptr);
    EXPECT_TRUE(rs->parents.empty()) << "the server's own add links no group";
    group.services = {31, 32};
    l.call(osmcairnsl_HandleSGAdd, group.build());
    EXPECT_EQ(rs->parents.count(12), 1u);
    test::drain_signals();
  });
}

TEST(OsmDeleteClosure, AnUnknownIdChangesAndAnswersNothing) {
  for (const KindCase& k : kinds()) {
    SCOPED_TRACE(k.name);
    with_layer([&](Layer& l) {
      l.slice(kSliceA);
      // Delete, deactivate and closure each return 0 for an id without an entry. No answer is sent
      // and no work item queued, so the requester hears nothing.
      EXPECT_EQ(l.call(k.onDelete, request_of(k, k.deleteRequest)), 0);
      EXPECT_EQ(l.call(k.onDeactivate, request_of(k, k.deactivateRequest)), 0);
      EXPECT_EQ(l.closure(k.onClosure, k.closureSignal, kSliceA, k.id), 0);
      EXPECT_EQ(answer_received(k.deleted), 0u);
      EXPECT_EQ(answer_received(k.deactivated), 0u);
      EXPECT_TRUE(l.codes(kSliceA).empty());
    });
  }
}

TEST(OsmDeleteClosure, WithoutASliceADeleteIsAnsweredAndErasedInTheHandler) {
  for (const KindCase& k : kinds()) {
    SCOPED_TRACE(k.name);
    with_layer([&](Layer& l) {
      l.call(k.onAdd, k.add());
      answer_received(k.added);
      EXPECT_EQ(l.call(k.onDelete, request_of(k, k.deleteRequest)), 1);
      EXPECT_TRUE(answered_in_place(k.deleted, k.id, k.added == 0x212a));
      EXPECT_EQ(k.entries(l.g->tables), 0u);
    });
  }
}

TEST(OsmDeleteClosure, WithTwoSlicesTheSecondClosureAnswersADeleteAndErasesADeactivateKeeps) {
  for (const KindCase& k : kinds()) {
    SCOPED_TRACE(k.name);
    with_layer([&](Layer& l) {
      l.slice(kSliceA);
      l.slice(kSliceB);
      l.call(k.onAdd, k.add());
      // Both closures complete the add, so that the deactivate below starts with none owed.
      l.closure(k.onClosure, k.closureSignal, kSliceA, k.id);
      l.closure(k.onClosure, k.closureSignal, kSliceB, k.id);
      answer_received(k.added);

      l.mark(kSliceA);
      EXPECT_EQ(l.call(k.onDeactivate, request_of(k, k.deactivateRequest)), 1);
      EXPECT_EQ(l.codes(kSliceA).back(), k.closureItem) << "every present slice is waited for";
      l.closure(k.onClosure, k.closureSignal, kSliceA, k.id);
      EXPECT_EQ(answer_received(k.deactivated), 0u);
      l.closure(k.onClosure, k.closureSignal, kSliceB, k.id);
      EXPECT_EQ(answer_received(k.deactivated), k.deactivated);
      EXPECT_EQ(k.entries(l.g->tables), 1u);

      EXPECT_EQ(l.call(k.onDelete, request_of(k, k.deleteRequest)), 1);
      l.closure(k.onClosure, k.closureSignal, kSliceA, k.id);
      // Slice A's second closure carries epoch 9, unlike the entry's, and does not stand in for
      // slice B's. Without the epoch test this would be the second closure counted and would erase
      // the entry.
      l.closure(k.onClosure, k.closureSignal, kSliceA, k.id, 9);
      EXPECT_EQ(k.entries(l.g->tables), 1u) << "one closure, and one of another epoch";
      l.closure(k.onClosure, k.closureSignal, kSliceB, k.id);
      EXPECT_EQ(answer_received(k.deleted), k.deleted);
      EXPECT_EQ(k.entries(l.g->tables), 0u);
      EXPECT_EQ(l.closure(k.onClosure, k.closureSignal, kSliceB, k.id), 0) << "an erased id: dropped";
    });
  }
}

TEST(OsmDeleteClosure, ARealServicesDeleteReadsSixteenBitsAndAShortClosureIsDropped) {
  with_layer([](Layer& l) {
    RsAdd server;
    server.id = 5;
    l.call(osmcairnsl_HandleRSAdd, server.build());
    answer_received(0x212a);
    l.slice(kSliceA);
    // Twenty bytes end right behind the id at offset 16. The handler drops a closure this short
    // although the id is known.
    ose::SIGNAL* shortClosure = ose::alloc(20, OO_RSCL);
    ose::put32(shortClosure, 16, 5);
    EXPECT_EQ(l.call(osmcairnsl_HandleRSClosure, shortClosure), 0);
    ose::SIGNAL* del = test::rs_request(OA_RSDL, 5);
    // The id fills the upper 16 bits and the lower ones are all set, so reading 32 bits would
    // search for 393215 instead of 5.
    EXPECT_EQ(ose::get32(del, 8), 0x0005FFFFu);
    EXPECT_EQ(l.call(osmcairnsl_HandleRSDelete, del), 1);
    EXPECT_EQ(l.codes(kSliceA), Codes{OI_RSCL});
    l.closure(osmcairnsl_HandleRSClosure, OO_RSCL, kSliceA, 5);
    EXPECT_EQ(answer_received(0x212b), 0x212bu);
    EXPECT_TRUE(l.g->tables.realServices.empty());
  });
}

// The purge's closure signal of a slice.
int purge_closure(Layer& l) {
  // It carries no id: a purge covers the entities of all kinds, and its closures are counted in
  // the global data, not in an entry.
  ose::SIGNAL* sig = ose::alloc(16, OO_PUCL);
  return l.call(osmcairnsl_HandlePurgeClosure, sig);
}

TEST(OsmPurge, ThreeSlicesEachGetAClosureItemAndTheThirdClosureAnswers) {
  with_layer([](Layer& l) {
    for (osm_sliceId slice : {kSliceA, kSliceB, kSliceC}) l.slice(slice);
    // A contact count of 4 turns up in tag 51 as the bytes 0 and 4, an epoch of 16 bits with the
    // high byte first.
    l.g->corralContacts = 4;
    ose::SIGNAL* purge = ose::alloc(kOaPurgeSize, OA_PURG);
    ose::put32(purge, 4, 1);
    EXPECT_EQ(l.call(osmcairnsl_HandlePurge, test::arrived(purge)), 1);
    for (osm_sliceId slice : {kSliceA, kSliceB, kSliceC}) {
      ASSERT_EQ(l.codes(slice), Codes{OI_CLPG});
      ose::SIGNAL* item = l.items(slice)[0];
      EXPECT_EQ(osmscpisl_workItemBytes(item), 88u);
      EXPECT_EQ(test::item_tags(item), std::vector<uint16_t>{51});
      EXPECT_EQ(tlv(item, 51), (test::Bytes{0, 4}));
    }
    EXPECT_EQ(purge_closure(l), 0);
    EXPECT_EQ(purge_closure(l), 0);
    EXPECT_EQ(answer_received(0x2120), 0u);
    EXPECT_EQ(purge_closure(l), 0);
    EXPECT_EQ(answer_received(0x2120), 0x2120u);
    EXPECT_EQ(l.g->purgeRequest, nullptr);
    EXPECT_TRUE(ends_fatally([&] { purge_closure(l); }));
    EXPECT_TRUE(contains(test::event_texts(), "Closure count 0 in PURGE closure handler"));
  });
}

TEST(OsmPurge, ASliceThatEndsWithItsClosureItemQueuedStillClosesThePurge) {
  with_layer([](Layer& l) {
    l.slice(kSliceA);
    l.call(osmcairnsl_HandlePurge, test::arrived(ose::alloc(kOaPurgeSize, OA_PURG)));
    // The queued item can no longer be carried out. Removing the slice sends the closure signal in
    // its place, and the handler counts it like a slice's own; otherwise the purge would be held
    // for good.
    l.g->slices.removeSlice(kSliceA);
    const ose::SIGSELECT sel[] = {1, OO_PUCL};
    ose::SIGNAL* closure = ose::receive_w_tmo(100, sel);
    ASSERT_NE(closure, nullptr);
    l.call(osmcairnsl_HandlePurgeClosure, closure);
    EXPECT_EQ(answer_received(0x2120), 0x2120u);
  });
}

TEST(OsmPurge, WithoutSlicesItIsAnsweredAtOnceAndASecondHeldPurgeTakesThePlaceOfTheFirst) {
  with_layer([](Layer& l) {
    l.call(osmcairnsl_HandlePurge, test::arrived(ose::alloc(kOaPurgeSize, OA_PURG)));
    EXPECT_EQ(answer_received(0x2120), 0x2120u) << "nothing owes a closure";
    EXPECT_EQ(l.g->purgeRequest, nullptr);

    l.slice(kSliceA);
    ose::SIGNAL* first = ose::alloc(kOaPurgeSize, OA_PURG);
    ose::put32(first, 4, 1);
    l.call(osmcairnsl_HandlePurge, test::arrived(first));
    ose::SIGNAL* second = ose::alloc(kOaPurgeSize, OA_PURG);
    ose::put32(second, 4, 2);
    l.call(osmcairnsl_HandlePurge, test::arrived(second));
    // Each purge adds one closure for slice A, so the count is 2 and both closures are needed. The
    // request kept is the second, told by the 2 at offset 4; no answer comes for the first.
    EXPECT_EQ(l.g->purgeCount, 2u);
    purge_closure(l);
    purge_closure(l);
    const ose::SIGSELECT sel[] = {1, 0x2120};
    ose::SIGNAL* answer = ose::receive_w_tmo(50, sel);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, 4), 2u) << "the second purge is answered";
    ose::free_buf(&answer);
    EXPECT_EQ(answer_received(0x2120), 0u);
  });
}

TEST(OsmPurge, AConfiguredServiceLeavesItsPoliciesThenItsGroupsAndItsKeyGoesWiped) {
  with_layer([](Layer& l) {
    test::ReleaseHook hook;
    l.slice(kSliceA);
    l.call(osmcairnsl_HandleQPAdd, test::QpAdd{}.build());
    l.call(osmcairnsl_HandleSGAdd, test::SgAdd{}.build());
    test::VsAdd service = test::vs_on({kSliceA});
    service.type = 2;
    service.policies = {5};
    service.groups = {12};
    service.key = "secret-key";
    service.cert = "certificate";
    l.call(osmcairnsl_HandleVSAdd, service.build());
    // These closures complete the three held adds, so that the purge starts from a settled
    // configuration.
    l.closure(osmcairnsl_HandleQPClosure, OO_QPCL, kSliceA, 5);
    l.closure(osmcairnsl_HandleSGClosure, OO_SGCL, kSliceA, 12);
    l.closure(osmcairnsl_HandleVSClosure, OO_VSCL, kSliceA, 7);
    test::drain_signals();
    ASSERT_NE(l.g->tables.virtualServices.find(7)->keyAndCert, nullptr);
    l.mark(kSliceA);
    l.call(osmcairnsl_HandlePurge, test::arrived(ose::alloc(kOaPurgeSize, OA_PURG)));
    // The single true stands for one release, of a buffer wiped beforehand; a second release or an
    // unwiped buffer would fail the comparison.
    EXPECT_EQ(test::released_wiped(), std::vector<bool>{true});
    EXPECT_EQ(l.codes(kSliceA), (Codes{OI_VSSS, OI_VSDC, OI_QPSS, OI_QPDC, OI_SGSS, OI_SGDC, OI_CLPG}))
        << "the service, then its policy, then its group, then the purge's closure";
  });
}

TEST(OsmPurge, TheClearEmptiesEveryTableWhateverItsSizeAndAnswersNoHeldRequest) {
  for (uint16_t count : {0, 1, 4}) {
    SCOPED_TRACE(count);
    with_layer([&](Layer& l) {
      for (uint16_t i = 0; i < count; ++i) {
        for (const KindCase& k : kinds()) {
          ose::SIGNAL* add = k.add();
          // Offset 8 holds the id, moved by 100 for each further set so that entries do not
          // collide. For a real service the 32-bit write leaves zeros in the first two bytes
          // there, as in 230 = 00 00 00 E6, so the next line writes the id again as 16 bits.
          ose::put32(add, 8, k.id + 100 * i);
          if (k.added == 0x212a) ose::put16(add, 8, uint16_t(k.id + 100 * i));
          l.call(k.onAdd, add);
          answer_received(k.added);
        }
      }
      // The slice comes after the adds, which were therefore answered at once; the add below is
      // held because of it. With count 0 that add is left out, or the tables would not be empty
      // for the clear.
      l.slice(kSliceA);
      if (count != 0) l.call(osmcairnsl_HandleRSAdd, RsAdd{}.build());  // held
      // With false no purge closure items are queued, so no closure is owed and purgeCount stays
      // 0.
      osmcairnsl_ClearCorralConfiguration(l.g, false);
      for (const KindCase& k : kinds()) EXPECT_EQ(k.entries(l.g->tables), 0u) << k.name;
      EXPECT_EQ(answer_received(0x212a), 0u) << "the held add is freed unanswered";
      EXPECT_EQ(l.g->purgeCount, 0u) << "no purge items without purge";
    });
  }
}

}  // namespace
}  // namespace duza

namespace duza {
namespace {

// Server 30 in group 12 under service 7, which names slices A and B; only A
// is present.
void service_on_a_of_two(Layer& l) {
  // The closures are not returned here. Server, group and service are added from the bottom up,
  // since a group add links the servers that exist by then.
  l.slice(kSliceA);
  l.call(osmcairnsl_HandleRSAdd, RsAdd{}.build());
  test::SgAdd group;
  group.services = {30};
  l.call(osmcairnsl_HandleSGAdd, group.build());
  test::VsAdd service = test::vs_on({kSliceA, kSliceB});
  service.groups = {12};
  l.call(osmcairnsl_HandleVSAdd, service.build());
}

TEST(OsmSliceRoad, ANewSliceGetsEveryServiceWithWhatLiesBelowItBehindItsResetWork) {
  with_layer([](Layer& l) {
    service_on_a_of_two(l);
    // Slice B joins after the service was added and gets its reset items right away; codes does
    // not show them, hence the separate look at the queue's length.
    l.slice(kSliceB);
    const size_t reset = l.g->slices.getSlice(kSliceB)->workQueueLength();
    EXPECT_GT(reset, 0u) << "the core's reset items";
    osmcairnsl_SlicePresent(kSliceB, l.g);
    // Lowest first: the server, the group that names it, then the service, each with two items.
    // The slice so receives an entity after those it refers to.
    EXPECT_EQ(l.codes(kSliceB), (Codes{OI_RSCF, OI_RSSS, OI_SGCF, OI_SGSS, OI_VSCF, OI_VSSS}));
    EXPECT_FALSE(test::has_tlv(l.items(kSliceB)[0], 60000)) << "the whole configuration";
  });
}

TEST(OsmSliceRoad, ASliceReportedAgainIsForgottenByEveryKindThenFilledAgain) {
  with_layer([](Layer& l) {
    service_on_a_of_two(l);
    osmcairnsl_SliceRemoved(kSliceA, l.g);
    auto* rs = static_cast<osmcairntable_RealServiceEntry*>(l.g->tables.realServices.find(30));
    auto* sg = static_cast<osmcairntable_ServiceGroupEntry*>(l.g->tables.serviceGroups.find(12));
    auto* vs = l.g->tables.virtualServices.find(7);
    // The call at would throw if the slice's record were gone, so the record stays in the entry
    // and its configured mark goes back to 0.
    EXPECT_EQ(rs->sliceData.at(kSliceA).configured, 0);
    EXPECT_EQ(sg->sliceData.at(kSliceA).configured, 0);
    EXPECT_EQ(vs->sliceData.at(kSliceA).configured, 0);
    l.g->slices.removeSlice(kSliceA);
    test::drain_signals();
    l.slice(kSliceA);
    osmcairnsl_SlicePresent(kSliceA, l.g);
    // The same list as for a slice that was not there before: nothing is passed over as already
    // configured.
    EXPECT_EQ(l.codes(kSliceA), (Codes{OI_RSCF, OI_RSSS, OI_SGCF, OI_SGSS, OI_VSCF, OI_VSSS}));
  });
}

}  // namespace
}  // namespace duza

namespace duza {
namespace {

TEST(OsmCorralLink, EveryStartUpStepThatFailsIsFatalWithItsText) {
  struct Case {
    const char* name;
    const char* text;
    std::function<void(osm_GlobalData&)> fail;
  };
  // The first case gives the layer no agent and stops at the registration of the tables. The
  // second supplies a dispatcher and an agent, so start-up gets past that step and stops at the
  // subscription to corral's name.
  const Case cases[] = {
      {"no agent for the tables", "VS L5 Stats Table Registration Failed", [](osm_GlobalData&) {}},
      {"no name service for corral's name", "While subscribing for CORRAL",
       [](osm_GlobalData& g) {
         utils::dispatch_Init(&g.dispatcher);
         g.agent = cairn::em_Init(g.dispatcher, 0x500, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_layer([&](Layer& l) {
      EXPECT_TRUE(ends_fatally([&] {
        c.fail(*l.g);
        osmcairnsl_Initialize(l.g);
      }));
      EXPECT_TRUE(contains(test::event_texts(), c.text));
    });
  }
}

TEST(OsmCorralLink, TheNameWaitsForBothFlagsAndItsRefusalIsFatal) {
  with_layer([](Layer& l) {
    // In each round one flag is set and the other is not. There is no name service here, so an
    // attempt would be fatal; ending normally proves that none was made.
    for (uint8_t replay : {0, 1}) {
      l.g->replayComplete = replay;
      l.g->corralSeen = uint8_t(1 - replay);
      EXPECT_FALSE(ends_fatally([&] { osmcairnsl_AttemptOSMNameRegistration(l.g); })) << "nothing tried";
    }
    l.g->replayComplete = l.g->corralSeen = 1;
    EXPECT_TRUE(ends_fatally([&] { osmcairnsl_AttemptOSMNameRegistration(l.g); })) << "no name service";
    EXPECT_TRUE(contains(test::event_texts(), "While registering OSM"));
  });
}

}  // namespace
}  // namespace duza
