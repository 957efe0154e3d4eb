// corral's requests for a virtual service as its entry handles them: what
// each add marks changed and queues on the slices, how the TTE and child
// lists move the service and its children, the key and certificate, the
// delete and the closures that complete each request.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "duza/mgmt/osm_scpi_messages.h"
#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::Bytes;
using test::kSliceA;
using test::kSliceB;
using test::Subscriber;
using test::VsAdd;
using test::with_subscriber;
using Codes = std::vector<uint32_t>;
using Tags = std::vector<uint16_t>;

// Shorthand for the request every test starts from: an add for the service on the slices given.
// The tests then alter single fields of it before `build()`.
VsAdd on(std::vector<osm_sliceId> ttes) { return test::vs_on(std::move(ttes)); }

// Sends `add` to the service and completes it with a closure from every
// slice given; the answer that came back (0 when none).
ose::SIGSELECT add_and_close(osmcairntable_VirtualServiceEntry& vs, const VsAdd& add,
                             const std::vector<osm_sliceId>& closing) {
  // The handler takes the request over and clears the caller's pointer, which the next check
  // relies on. The checks are EXPECT because gtest's ASSERT can only return from a void function.
  ose::SIGNAL* request = add.build();
  vs.virtSvcAdd(&request);
  EXPECT_EQ(request, nullptr);
  for (const osm_sliceId& slice : closing) {
    // The closure is built with the epoch the entry holds now, since one from another epoch would
    // not count. It stays the caller's after handling, hence the free below.
    ose::SIGNAL* closure = test::vs_closure(slice, vs.vsId, vs.closureEpoch);
    // A true result tells the caller to erase the entry, which must not happen when an add
    // completes.
    EXPECT_FALSE(vs.virtSvcClosure(&closure));
    ose::free_buf(&closure);
  }
  return test::answer_received(0x2121);
}

TEST(OsmVsRequests, ANewServiceOnTheOnlySliceIsConfiguredThereChildrenFirstAndAnsweredAfterItsClosure) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    auto& vs = s.service();
    s.group(12);
    VsAdd add = on({kSliceA});
    // Only group 12 was put into the tables, so the single OI_SGCF below shows that 99 neither
    // stops the add nor leaves an item.
    add.groups = {12, 99};  // 99 has no entry: skipped
    ose::SIGNAL* request = add.build();
    vs.virtSvcAdd(&request);
    EXPECT_EQ(vs.parents.count(kSliceA), 1u);
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_SGCF, OI_VSCF, OI_VSSS, OI_VSCL}));
    // Index 0 is group 12's own configure, so the service's configure is item 1. On a first add
    // its changed list names far more than the lone 38 an identical second add gives.
    EXPECT_EQ(test::changed_list(s.items(kSliceA)[1]),
              (Tags{25, 31, 33, 34, 36, 38, 43, 44, 59, 65, 66, 67, 69, 70, 80}));
    // The child is registered with its parent, service 7, before it is pushed down to slice 3/1.
    // The reverse order would configure a child that does not yet know its parent.
    EXPECT_EQ(s.group_calls(12), (std::vector<std::string>{"register 7", "cfg 3/1"}));
    // A result of 0 means that no answer has come: the request is held while the slice's closure
    // is outstanding.
    EXPECT_EQ(test::answer_received(0x2121, 5), 0u);
    ose::SIGNAL* closure = test::vs_closure(kSliceA, 7, 1);
    EXPECT_FALSE(vs.virtSvcClosure(&closure));
    ose::free_buf(&closure);
    EXPECT_EQ(test::answer_received(0x2121), 0x2121u);
  });
}

TEST(OsmVsRequests, WithoutSlicesTheServiceRegistersItsTteQueuesNothingAndIsAnsweredAtOnce) {
  with_subscriber([](Subscriber& s) {
    auto& vs = s.service();
    ose::SIGNAL* request = on({kSliceA}).build();
    vs.virtSvcAdd(&request);
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(vs.parents.count(kSliceA), 1u);
    // With no slice to send a closure, a held request could never complete. The count therefore
    // stays 0 and the answer goes out directly, while the TTE is still kept in `parents` for a
    // slice that comes later.
    EXPECT_EQ(vs.closureCount, 0u);
    EXPECT_EQ(test::answer_received(0x2121), 0x2121u);
  });
}

// What a second add marks changed: the address space always, and what
// differs.
TEST(OsmVsRequests, ASecondAddListsTheAddressSpaceAndWhatItChanged) {
  struct Case {
    const char* name;
    std::function<void(VsAdd&)> change;
    Tags changed;
  };
  // Tag 38 stands in every row because the address space is listed even when nothing differs. Tag
  // 25 appears for the type and for the template alike, so it alone does not tell which of the two
  // changed.
  const std::vector<Case> cases = {
      {"identical", [](VsAdd&) {}, {38}},
      {"only the application type", [](VsAdd& a) { a.type = 4; }, {25, 36, 38}},
      {"only the TCP template", [](VsAdd& a) { a.tcbFirstByte = 1; }, {25, 38}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_subscriber([&](Subscriber& s) {
      s.slice(kSliceA);
      auto& vs = s.service();
      // The first add must be completed before the second, so that the answer awaited further down
      // can only belong to the second.
      ASSERT_EQ(add_and_close(vs, on({kSliceA}), {kSliceA}), 0x2121u);
      // From here `codes` and `items` show only what is queued later, so item 0 below is the
      // second add's configure and not the first one's.
      s.mark(kSliceA);
      VsAdd again = on({kSliceA});
      c.change(again);
      // Sent by hand instead of through `add_and_close`, because the test has to look between the
      // add and its closure to see that the answer is held back.
      ose::SIGNAL* request = again.build();
      vs.virtSvcAdd(&request);
      ASSERT_EQ(s.codes(kSliceA), (Codes{OI_VSCF, OI_VSSS, OI_VSCL}));
      EXPECT_EQ(test::changed_list(s.items(kSliceA)[0]), c.changed);
      EXPECT_EQ(test::answer_received(0x2121, 5), 0u) << "held until the closure";
      ose::SIGNAL* closure = test::vs_closure(kSliceA, 7, 1);
      vs.virtSvcClosure(&closure);
      ose::free_buf(&closure);
      EXPECT_EQ(test::answer_received(0x2121), 0x2121u);
    });
  }
}

// Where the slices listen for the service travels in every configure as
// TLV 80 and is listed changed when it moved, also when it went away.
TEST(OsmVsRequests, TheListenPlaceGoesInEveryConfigureAndIsListedWhenItChanged) {
  // Encoded as eight bytes: the address in four, the port in two, the realm in one and a zero at
  // the end. Port 8080 is 0x1F90, so this place becomes C0 A8 0A 05 1F 90 07 00, and port 8081
  // changes only the sixth byte to 91.
  const osmVsListenPlace_t first{0xC0A80A05, 8080, 7};
  struct Case {
    const char* name;
    osmVsListenPlace_t again;
    Tags changed;
    Bytes value;
  };
  // A place that went away is still sent, as eight zero bytes, and 80 is listed as changed.
  // Leaving the TLV out would not tell the slice to drop the old place.
  const std::vector<Case> cases = {
      {"the same place", first, {38}, {0xC0, 0xA8, 0x0A, 0x05, 0x1F, 0x90, 7, 0}},
      {"another port", {0xC0A80A05, 8081, 7}, {38, 80}, {0xC0, 0xA8, 0x0A, 0x05, 0x1F, 0x91, 7, 0}},
      {"another address", {0xC0A80A06, 8080, 7}, {38, 80}, {0xC0, 0xA8, 0x0A, 0x06, 0x1F, 0x90, 7, 0}},
      {"another realm", {0xC0A80A05, 8080, 2}, {38, 80}, {0xC0, 0xA8, 0x0A, 0x05, 0x1F, 0x90, 2, 0}},
      {"no place any more", {}, {38, 80}, Bytes(8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_subscriber([&](Subscriber& s) {
      s.slice(kSliceA);
      auto& vs = s.service();
      VsAdd add = on({kSliceA});
      add.place = first;
      ASSERT_EQ(add_and_close(vs, add, {kSliceA}), 0x2121u);
      ASSERT_EQ(s.codes(kSliceA), (Codes{OI_VSCF, OI_VSSS, OI_VSCL}));
      EXPECT_EQ(test::tlv(s.items(kSliceA)[0], kVsTlvListenPlace), (Bytes{0xC0, 0xA8, 0x0A, 0x05, 0x1F, 0x90, 7, 0}));
      s.mark(kSliceA);
      VsAdd again = on({kSliceA});
      // Each row replaces the whole place while the rest of the add stays equal, so any tag
      // besides 38 in the changed list comes from the place.
      again.place = c.again;
      ASSERT_EQ(add_and_close(vs, again, {kSliceA}), 0x2121u);
      ASSERT_EQ(s.codes(kSliceA), (Codes{OI_VSCF, OI_VSSS, OI_VSCL}));
      EXPECT_EQ(test::changed_list(s.items(kSliceA)[0]), c.changed);
      EXPECT_EQ(test::tlv(s.items(kSliceA)[0], kVsTlvListenPlace), c.value);
    });
  }
}

TEST(OsmVsRequests, MovingTheServiceFromSliceAToBDeconfiguresAWithTheOldTteGroupAndConfiguresB) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    s.slice(kSliceB);
    auto& vs = s.service();
    ASSERT_EQ(add_and_close(vs, on({kSliceA}), {kSliceA, kSliceB}), 0x2121u);
    s.mark(kSliceA);
    s.mark(kSliceB);
    VsAdd moved = on({kSliceB});
    // The TTE group changes in the same add that moves the service. Slice A knows the service
    // under group 30, so its deconfigure must be built from the old value before 31 replaces it,
    // whereas B must see only 31.
    moved.tteGroup = 31;
    ose::SIGNAL* request = moved.build();
    vs.virtSvcAdd(&request);
    EXPECT_EQ(vs.parents.count(kSliceA), 0u);
    EXPECT_EQ(vs.parents.count(kSliceB), 1u);
    // The slice being left first gets a set state with action 1, then the deconfigure, and the
    // closure request last, so that its closure covers both.
    ASSERT_EQ(s.codes(kSliceA), (Codes{OI_VSSS, OI_VSDC, OI_VSCL}));
    EXPECT_EQ(test::tlv(s.items(kSliceA)[0], kOsmTlvStateAction), test::word(1));
    EXPECT_EQ(test::tlv(s.items(kSliceA)[1], kVsTlvTteGroup), test::word(30));
    ASSERT_EQ(s.codes(kSliceB), (Codes{OI_VSCF, OI_VSSS, OI_VSCL}));
    EXPECT_EQ(test::tlv(s.items(kSliceB)[0], kVsTlvTteGroup), test::word(31));
    // Both slices owe a closure, A for the removal and B for the configure, so the answer has to
    // wait for the slice that was left as well.
    EXPECT_EQ(vs.closureCount, 2u);
  });
}

TEST(OsmVsRequests, DroppedChildrenLoseTheServiceAndLeaveEveryFormerSliceAfterTheServicesOwnItems) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    s.slice(kSliceB);
    auto& vs = s.service();
    // The policy has the same number as the service. In the recorded calls "register 7" and
    // "deregister 7" name the parent service, not this policy.
    s.policy(7);
    s.group(12);
    s.group(13);
    VsAdd add = on({kSliceA, kSliceB});
    add.policies = {7};
    add.groups = {12, 13};
    ASSERT_EQ(add_and_close(vs, add, {kSliceA, kSliceB}), 0x2121u);
    s.mark(kSliceA);
    s.mark(kSliceB);
    add.policies = {};
    add.groups = {13};
    ose::SIGNAL* request = add.build();
    vs.virtSvcAdd(&request);
    // The policy loses its parent before it is pushed off 3/1 and 4/0. The trailing 0 is
    // `parentInactive`: the service itself lives on and has only dropped this child.
    EXPECT_EQ(s.policy_calls(7), (std::vector<std::string>{"register 7", "cfg 3/1", "cfg 4/0", "deregister 7",
                                                           "decfg 3/1 0", "decfg 4/0 0"}));
    EXPECT_EQ(s.group_calls(12).back(), "decfg 4/0 0");
    // Group 13 is still listed and is configured again ahead of the service. The dropped children
    // are removed only after the service's own configure and set state, so the slice no longer
    // refers to them by then, and the closure request still comes last.
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_SGCF, OI_VSCF, OI_VSSS, OI_QPDC, OI_SGDC, OI_VSCL}));
    EXPECT_EQ(test::changed_list(s.items(kSliceA)[1]), (Tags{38, 43, 59}));
  });
}

TEST(OsmVsRequests, TheKeyAndCertificateAreKeptWipedAndAlwaysZeroedInTheAnswer) {
  with_subscriber([](Subscriber& s) {
    test::ReleaseHook hook;
    s.slice(kSliceA);
    auto& vs = s.service();
    VsAdd ssl = on({kSliceA});
    ssl.type = 2;
    ssl.key = "secret-key";
    ssl.cert = "certificate";
    // Runs one add to its end and checks every byte of the answer from the key material on. The
    // answer reuses the request's layout, so a key left in it would travel back to the sender. A
    // missing answer returns false before it is read.
    const auto answered_with_zeros = [&](ose::SIGNAL* request) {
      vs.virtSvcAdd(&request);
      ose::SIGNAL* closure = test::vs_closure(kSliceA, 7, 1);
      vs.virtSvcClosure(&closure);
      ose::free_buf(&closure);
      // An OSE selection list starts with the count of signal numbers that follow, here one.
      const ose::SIGSELECT sel[] = {1, 0x2121};
      ose::SIGNAL* answer = ose::receive_w_tmo(1000, sel);
      EXPECT_NE(answer, nullptr);
      if (answer == nullptr) return false;
      const auto* material = reinterpret_cast<const uint8_t*>(answer) + OsmVsAdd::kKeyMaterial;
      const size_t n = ose::sigsize(&answer) - OsmVsAdd::kKeyMaterial;
      const bool zeros = std::all_of(material, material + n, [](uint8_t b) { return b == 0; });
      ose::free_buf(&answer);
      return zeros;
    };
    EXPECT_TRUE(answered_with_zeros(ssl.build()));
    ASSERT_NE(vs.keyAndCert, nullptr);
    const Bytes record = test::tlv(s.items(kSliceA)[0], kVsTlvKeyAndCert);
    // 16 bytes come before the key, then 10 for "secret-key", 11 for "certificate" and 4 reserved:
    // 41 in all. The lengths stand at bytes 4 and 12 of the record.
    ASSERT_EQ(record.size(), 20u + 21u);
    // The key at 16, where the slice reads it, then the certificate and a
    // reserved word.
    EXPECT_EQ(ose::get32(record.data(), 4), 10u);
    EXPECT_EQ(ose::get32(record.data(), 12), 11u);
    EXPECT_EQ(std::string(record.begin() + 16, record.end() - 4), "secret-keycertificate");
    EXPECT_EQ(Bytes(record.end() - 4, record.end()), Bytes(4, 0));
    // The slice's messages find the key where the entry put it.
    ose::SIGNAL* configure = s.items(kSliceA)[0];
    osmscpism_ZeroKeyMaterial(reinterpret_cast<uint8_t*>(configure), osmscpisl_workItemBytes(configure));
    // `record` was copied out before the wipe. What must remain is its first 16 bytes with the
    // lengths, followed by 25 zeros, so the size of the TLV does not change.
    Bytes wiped(record.begin(), record.begin() + 16);
    wiped.resize(record.size(), 0);
    EXPECT_EQ(test::tlv(configure, kVsTlvKeyAndCert), wiped);
    s.mark(kSliceA);
    EXPECT_TRUE(answered_with_zeros(ssl.build()));
    EXPECT_EQ(test::changed_list(s.items(kSliceA)[0]), (Tags{38})) << "the same key marks nothing";
    EXPECT_TRUE(test::released_wiped().empty());
    s.mark(kSliceA);
    ssl.cert = "another certificate";
    EXPECT_TRUE(answered_with_zeros(ssl.build()));
    EXPECT_EQ(test::changed_list(s.items(kSliceA)[0]), (Tags{35, 38}));
    EXPECT_EQ(test::released_wiped(), (std::vector<bool>{true})) << "the replaced record went wiped";
    s.mark(kSliceA);
    // Without key and certificate the entry drops its record, yet the TLV is still sent as 20 zero
    // bytes, 16 in front and 4 reserved, and 35 is listed so that the slice learns of the removal.
    ssl.key.clear();
    ssl.cert.clear();
    EXPECT_TRUE(answered_with_zeros(ssl.build()));
    EXPECT_EQ(vs.keyAndCert, nullptr);
    EXPECT_EQ(test::changed_list(s.items(kSliceA)[0]), (Tags{35, 38}));
    EXPECT_EQ(test::tlv(s.items(kSliceA)[0], kVsTlvKeyAndCert), Bytes(20, 0));
    // The list keeps growing over the test: one entry for the replaced record and one for the
    // removed record, both zeroed before their release.
    EXPECT_EQ(test::released_wiped(), (std::vector<bool>{true, true}));
  });
}

TEST(OsmVsRequests, AKeyAnsweredAtOnceOrErasedWithItsEntryIsWipedToo) {
  with_subscriber([](Subscriber& s) {
    test::ReleaseHook hook;
    VsAdd ssl = on({kSliceA});
    ssl.key = "secret-key";
    ose::SIGNAL* request = ssl.build();
    // No slice was made, so this takes the path without closures, where the key must be cleared
    // from the answer as well.
    s.service().virtSvcAdd(&request);
    const ose::SIGSELECT sel[] = {1, 0x2121};
    ose::SIGNAL* answer = ose::receive_w_tmo(1000, sel);
    ASSERT_NE(answer, nullptr);
    const auto* material = reinterpret_cast<const uint8_t*>(answer) + OsmVsAdd::kKeyMaterial;
    EXPECT_TRUE(std::all_of(material, material + 10, [](uint8_t b) { return b == 0; })) << "no slice: answered at once";
    ose::free_buf(&answer);
    // Erasing destroys the entry while it still holds its key record, so the wipe has to happen in
    // the entry's own cleanup, without a delete request.
    s.tables.virtualServices.erase(7);
    EXPECT_EQ(test::released_wiped(), (std::vector<bool>{true}));
  });
}

TEST(OsmVsRequests, ADeleteWithoutRequestDeconfiguresFreesTheKeyAndReturnsTrueWithoutClosures) {
  with_subscriber([](Subscriber& s) {
    test::ReleaseHook hook;
    s.slice(kSliceA);
    auto& vs = s.service();
    s.policy(5);
    VsAdd ssl = on({kSliceA});
    ssl.policies = {5};
    ssl.key = "secret-key";
    ASSERT_EQ(add_and_close(vs, ssl, {kSliceA}), 0x2121u);
    s.mark(kSliceA);
    ose::SIGNAL* none = nullptr;
    // Without a request there is nobody to answer, so nothing is held and no OI_VSCL is queued.
    // True lets the caller erase the entry at once, hence the checks that children, key and
    // parents are already released.
    EXPECT_TRUE(vs.virtSvcDelete(&none));
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_VSSS, OI_VSDC, OI_QPDC}));
    EXPECT_EQ(vs.closureCount, 0u);
    EXPECT_EQ(vs.keyAndCert, nullptr);
    EXPECT_EQ(test::released_wiped(), (std::vector<bool>{true}));
    EXPECT_TRUE(vs.parents.empty());
    EXPECT_EQ(vs.virtSvcConfigured, 0);
    // The last 1 is `parentInactive`: here the service itself goes, unlike a child dropped by an
    // add, which gets 0.
    EXPECT_EQ(s.policy_calls(5), (std::vector<std::string>{"register 7", "cfg 3/1", "deregister 7", "decfg 3/1 1"}));
    EXPECT_EQ(test::answer_received(0x2122, 5), 0u);
  });
}

// Which completions make the caller erase the entry.
TEST(OsmVsRequests, OnlyADeleteCompletedByItsLastClosureErasesTheEntry) {
  const std::vector<std::pair<ose::SIGSELECT, bool>> cases = {{OA_VSAD, false}, {OA_VSDE, false}, {OA_VSDL, true}};
  for (const auto& c : cases) {
    const ose::SIGSELECT number = c.first;
    const bool erase = c.second;
    SCOPED_TRACE(number);
    with_subscriber([&](Subscriber& s) {
      s.slice(kSliceA);
      auto& vs = s.service();
      // An add is tried on a new service, the other two requests on one that is already configured
      // and answered.
      if (number != OA_VSAD) {
        ASSERT_EQ(add_and_close(vs, on({kSliceA}), {kSliceA}), 0x2121u);
      }
      ose::SIGNAL* request = number == OA_VSAD ? on({kSliceA}).build() : test::vs_request(number, 7);
      if (number == OA_VSAD) vs.virtSvcAdd(&request);
      if (number == OA_VSDE) vs.virtSvcDeactivate(&request);
      if (number == OA_VSDL) {
        EXPECT_FALSE(vs.virtSvcDelete(&request)) << "held";
      }
      // The entry is in epoch 1, so a closure from epoch 2 must neither lower the count nor finish
      // the request.
      ose::SIGNAL* other = test::vs_closure(kSliceA, 7, 2);
      EXPECT_FALSE(vs.virtSvcClosure(&other)) << "another epoch changes nothing";
      ose::free_buf(&other);
      EXPECT_EQ(vs.closureCount, 1u);
      ose::SIGNAL* closure = test::vs_closure(kSliceA, 7, 1);
      EXPECT_EQ(vs.virtSvcClosure(&closure), erase);
      ose::free_buf(&closure);
      EXPECT_EQ(test::answer_received(osm_completion(number)), osm_completion(number));
    });
  }
}

TEST(OsmVsRequests, ANewSliceGetsTheConfiguredServiceWithItsChildrenAndALostOneAFullConfigureWhenBack) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    auto& vs = s.service();
    s.group(12);
    VsAdd add = on({kSliceA, kSliceB});
    add.groups = {12};
    // The service lists slice B, but B is not there yet, so A's closure alone completes the add.
    ASSERT_EQ(add_and_close(vs, add, {kSliceA}), 0x2121u);
    s.slice(kSliceB);
    vs.pushDownSliceCfg(kSliceB);
    // No request waits for this push, so no OI_VSCL follows. The configure carries no changed list
    // either, since a new slice has nothing to compare with.
    ASSERT_EQ(s.codes(kSliceB), (Codes{OI_SGCF, OI_VSCF, OI_VSSS}));
    EXPECT_FALSE(test::has_tlv(s.items(kSliceB)[1], kOsmTlvChangedFields));
    // Lost and back: everything again, not only the set state.
    vs.markSliceNotConfigured(kSliceB);
    s.mark(kSliceB);
    vs.pushDownSliceCfg(kSliceB);
    EXPECT_EQ(s.codes(kSliceB), (Codes{OI_SGCF, OI_VSCF, OI_VSSS}));
  });
}

// Counts past the arrays are cut to them; duplicates are kept as sent.
TEST(OsmVsRequests, ListsLongerThanTheirArraysAreCutAndDuplicatesKept) {
  with_subscriber([](Subscriber& s) {
    auto& vs = s.service();
    s.policy(5);
    VsAdd add = on({});
    for (uint32_t i = 0; i < 10; ++i) add.ttes.push_back({i + 1, 0});
    add.policies.assign(kOsmVsMaxIds, 5);
    ose::SIGNAL* request = add.build();
    // `build()` has already written the counts, so they are overwritten in the finished signal:
    // 200 policies and 12 engines are claimed, more than the entry's arrays take.
    ose::put32(request, OsmVsAdd::kPolicyCount, 200);
    ose::put32(request, OsmVsAdd::kEngineCount, 12);
    vs.virtSvcAdd(&request);
    EXPECT_EQ(vs.numRequestPolicies, kOsmVsMaxIds);
    EXPECT_EQ(vs.parents.size(), 10u);
    // With no slices the calls are registrations only, one for each listing. The policy's
    // `parents` is keyed by the service, so it still ends with one entry.
    EXPECT_EQ(s.policy_calls(5).size(), size_t(kOsmVsMaxIds)) << "registered once per listing";
    EXPECT_EQ(s.tables.requestPolicies.find(5)->parents.size(), 1u);
    EXPECT_EQ(test::answer_received(0x2121), 0x2121u);
  });
}

}  // namespace
}  // namespace duza
