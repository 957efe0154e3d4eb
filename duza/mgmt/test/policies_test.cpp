// The request-policy and response-policy entries: what an add marks
// changed and queues, when a slice gets only the set state, how a policy
// shared by two parents stays active, their parents missing, their
// printouts and their answers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::close_all;
using test::contains;
using test::ends_fatally;
using test::kSliceA;
using test::kSliceB;
using test::Subscriber;
using test::with_subscriber;
using Codes = std::vector<uint32_t>;
using Tags = std::vector<uint16_t>;

// Group `id` under service `vsId`, configured.
osmcairntable_ServiceGroupEntry& group_under(Subscriber& s, uint32_t id, uint32_t vsId) {
  auto& sg = s.service_group(id);
  // The link is by id alone. In the response-policy test a slice is reached through it: policy 21
  // names group 12, group 12 names service 7, and service 7 is active on kSliceA.
  sg.parents.emplace(vsId, vsId);
  sg.serviceGroupConfigured = 1;
  sg.adminState = ADMINSTATE_ACTIVE;
  return sg;
}

// The add is not answered while it is being handled. It queues a configure, a set state and a
// closure on the slice, and the answer 0x2124 comes once the slice has closed.
TEST(OsmPolicies, AFirstRequestPolicyAddSendsEveryFieldAndListsTheSixGroupsOnANewSlice) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    s.active_service(7, {kSliceA});
    auto& qp = s.request_policy(5);
    qp.parents.emplace(7, 7);
    ose::SIGNAL* add = test::QpAdd{}.build();
    // The call takes the buffer over and sets the pointer to null, so the sender must not use or
    // free it afterwards.
    qp.requestPolicyAdd(&add);
    EXPECT_EQ(add, nullptr);
    ASSERT_EQ(s.codes(kSliceA), (Codes{OI_QPCF, OI_QPSS, OI_QPCL}));
    ose::SIGNAL* configure = s.items(kSliceA)[0];
    // Tag 6 carries the policy's id and leads. The fields follow in an order that is not
    // ascending, and the list of changed tags comes last. That list is sorted, so 45, 46, 11, 61,
    // 62, 49 in the item becomes 11, 45, 46, 49, 61, 62 in the list. Tag 6 itself is not listed as
    // changed.
    EXPECT_EQ(test::item_tags(configure), (Tags{6, 45, 46, 11, 61, 62, 49, kOsmTlvChangedFields}));
    EXPECT_EQ(test::changed_list(configure), (Tags{11, 45, 46, 49, 61, 62}));
    EXPECT_EQ(test::tlv(configure, 6), test::word(5));
    EXPECT_EQ(test::tlv(configure, 11), test::word(12));
    EXPECT_EQ(test::tlv(configure, 49), test::word(0xFFFFFF00));
    // Tag 45 is a four-byte type word followed by the 516-byte text field, 4 + 516 = 520. The text
    // starts at byte 4 and is read up to its first zero byte.
    const test::Bytes sorry = test::tlv(configure, 45);
    ASSERT_EQ(sorry.size(), 520u);
    EXPECT_EQ(test::Bytes(sorry.begin(), sorry.begin() + 4), test::word(1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sorry.data()) + 4), "http://sorry");
    EXPECT_EQ(qp.persistType, 3u);
    EXPECT_EQ(qp.usePooledConnections, 1);
    EXPECT_TRUE(qp.changedFields.empty()) << "emptied once every slice is configured";
    EXPECT_EQ(test::answer_received(0x2124, 5), 0u);
    close_all(qp, &osmcairntable_RequestPolicyEntry::requestPolicyClosure, OO_QPCL, 5, {kSliceA});
    EXPECT_EQ(test::answer_received(0x2124), 0x2124u);
  });
}

TEST(OsmPolicies, ARepeatedAddQueuesOnlySetStatesAndIsAnsweredAfterEveryClosure) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    s.slice(kSliceB);
    s.active_service(7, {kSliceA, kSliceB});
    auto& qp = s.request_policy(5);
    qp.parents.emplace(7, 7);
    ose::SIGNAL* add = test::QpAdd{}.build();
    qp.requestPolicyAdd(&add);
    close_all(qp, &osmcairntable_RequestPolicyEntry::requestPolicyClosure, OO_QPCL, 5, {kSliceA, kSliceB});
    // Takes the first add's answer off the queue. Left there, it would be found by the check below
    // that expects no answer yet.
    ASSERT_EQ(test::answer_received(0x2124), 0x2124u);
    // From here codes and items count what is queued after the mark, which hides the three items
    // of the first add on each slice.
    s.mark(kSliceA);
    s.mark(kSliceB);
    // The same values as in the first add. No field differs from the stored entry, so the
    // configure item falls away, while the set state and the closure are still queued on both
    // slices.
    add = test::QpAdd{}.build();
    qp.requestPolicyAdd(&add);
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_QPSS, OI_QPCL}));
    EXPECT_EQ(s.codes(kSliceB), (Codes{OI_QPSS, OI_QPCL}));
    close_all(qp, &osmcairntable_RequestPolicyEntry::requestPolicyClosure, OO_QPCL, 5, {kSliceA});
    EXPECT_EQ(test::answer_received(0x2124, 5), 0u) << "one slice still to close";
    close_all(qp, &osmcairntable_RequestPolicyEntry::requestPolicyClosure, OO_QPCL, 5, {kSliceB});
    EXPECT_EQ(test::answer_received(0x2124), 0x2124u);
  });
}

TEST(OsmPolicies, OnlyTheSorryTextChangedListsTag45AndALongTextIsCutTo512) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    s.active_service(7, {kSliceA});
    auto& qp = s.request_policy(5);
    qp.parents.emplace(7, 7);
    ose::SIGNAL* add = test::QpAdd{}.build();
    qp.requestPolicyAdd(&add);
    close_all(qp, &osmcairntable_RequestPolicyEntry::requestPolicyClosure, OO_QPCL, 5, {kSliceA});
    ASSERT_EQ(test::answer_received(0x2124), 0x2124u);
    s.mark(kSliceA);
    test::QpAdd changed;
    changed.sorry = std::string(600, 'x');  // no terminator within the text's 516 bytes
    add = changed.build();
    qp.requestPolicyAdd(&add);
    ASSERT_EQ(s.codes(kSliceA), (Codes{OI_QPCF, OI_QPSS, OI_QPCL}));
    ose::SIGNAL* configure = s.items(kSliceA)[0];
    // The list names what changed, but the item still carries the whole policy: one tag in the
    // list, eight in the item.
    EXPECT_EQ(test::changed_list(configure), (Tags{45}));
    EXPECT_EQ(test::item_tags(configure), (Tags{6, 45, 46, 11, 61, 62, 49, kOsmTlvChangedFields}));
    // Of the 600 characters, 512 are kept and a terminator follows. In tag 45 the text begins
    // after the four-byte type word, so that terminator is at byte 4 + 512 = 516 of 520.
    EXPECT_EQ(std::strlen(qp.sorryActionData), 512u);
    EXPECT_EQ(test::tlv(configure, 45)[4 + 512], 0) << "sent terminated";
    close_all(qp, &osmcairntable_RequestPolicyEntry::requestPolicyClosure, OO_QPCL, 5, {kSliceA});
  });
}

// A policy under two parents on one slice: deactivated only when the last
// active parent goes.
TEST(OsmPolicies, APolicyUnderTwoParentsStaysActiveUntilTheLastActiveParentGoes) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    auto& first = s.active_service(7, {kSliceA});
    auto& second = s.active_service(8, {kSliceA});
    auto& qp = s.request_policy(5);
    qp.parents = {{7, 7}, {8, 8}};
    qp.requestPolicyConfigured = 1;
    // The parent's state is changed before the call, since the push-down looks at the parents as
    // they are then. With 7 inactive and 8 still active on the slice nothing is queued; with both
    // inactive the set state goes out and the policy itself turns inactive.
    first.adminState = ADMINSTATE_INACTIVE;
    qp.pushDownSliceDeactivate(kSliceA, true);
    EXPECT_TRUE(s.codes(kSliceA).empty());
    second.adminState = ADMINSTATE_INACTIVE;
    qp.pushDownSliceDeactivate(kSliceA, true);
    ASSERT_EQ(s.codes(kSliceA), (Codes{OI_QPSS}));
    EXPECT_EQ(test::tlv(s.items(kSliceA)[0], kOsmTlvStateAction), test::word(1));
    EXPECT_TRUE(test::has_tlv(s.items(kSliceA)[0], kOsmTlvParentInactive));
    EXPECT_EQ(qp.adminState, ADMINSTATE_INACTIVE);

    // The same for a response policy under two groups.
    auto& g1 = group_under(s, 12, 8);
    // Both groups are under service 8, which is inactive by now. The first push-down below still
    // queues nothing, so the groups' own states count for a response policy, not the state of the
    // service above them.
    auto& g2 = group_under(s, 13, 8);
    auto& pp = s.response_policy(21);
    pp.parents = {{12, 12}, {13, 13}};
    pp.responsePolicyConfigured = 1;
    s.mark(kSliceA);
    g1.adminState = ADMINSTATE_INACTIVE;
    pp.pushDownSliceDeactivate(kSliceA, false);
    EXPECT_TRUE(s.codes(kSliceA).empty());
    g2.adminState = ADMINSTATE_INACTIVE;
    pp.pushDownSliceDeactivate(kSliceA, false);
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_PPSS}));
  });
}

TEST(OsmPolicies, AParentWithoutAnEntryIsFatal) {
  struct Case {
    const char* name;
    // Looks the policy up by id in the subscriber it is given, because each case runs with a
    // subscriber of its own and no entry exists yet when the table is built.
    std::function<void(Subscriber&)> call;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"request policy, slice list",
       [](Subscriber& s) {
         osmcairntable_SliceList list;
         s.tables.requestPolicies.find(5)->getSliceList(&list);
       },
       "VS parent does not exist"},
      {"request policy, deactivate",
       [](Subscriber& s) { s.tables.requestPolicies.find(5)->pushDownSliceDeactivate(kSliceA, false); },
       "VS parent does not exist"},
      {"response policy, slice list",
       [](Subscriber& s) {
         osmcairntable_SliceList list;
         s.tables.responsePolicies.find(21)->getSliceList(&list);
       },
       "SG parent does not exist"},
      {"response policy, deactivate",
       [](Subscriber& s) { s.tables.responsePolicies.find(21)->pushDownSliceDeactivate(kSliceA, false); },
       "SG parent does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_subscriber([&](Subscriber& s) {
      s.slice(kSliceA);
      // Neither service 9 nor group 14 is created, so both policies name a parent that has no
      // entry. Both are set up for each case, though a case calls just one of them.
      s.request_policy(5).parents.emplace(9, 9);
      s.response_policy(21).parents.emplace(14, 14);
      EXPECT_TRUE(ends_fatally([&] { c.call(s); }));
      EXPECT_TRUE(contains(test::event_texts(), c.text));
    });
  }
}

TEST(OsmPolicies, AResponsePolicyMarksItsFourGroupsInOrderAndAChangedInlineFlagAlone) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    s.active_service(7, {kSliceA});
    group_under(s, 12, 7);
    auto& pp = s.response_policy(21);
    pp.parents.emplace(12, 12);
    ose::SIGNAL* add = test::PpAdd{}.build();
    pp.responsePolicyAdd(&add);
    ASSERT_EQ(s.codes(kSliceA), (Codes{OI_PPCF, OI_PPSS, OI_PPCL}));
    ose::SIGNAL* configure = s.items(kSliceA)[0];
    // Tag 71 leads, as 6 does for a request policy, and is not listed as changed. Tag 45 stands
    // between 75 and 76 in the item but first in the sorted list.
    EXPECT_EQ(test::item_tags(configure), (Tags{71, 74, 75, 45, 76, kOsmTlvChangedFields}));
    EXPECT_EQ(test::changed_list(configure), (Tags{45, 74, 75, 76}));
    EXPECT_EQ(test::tlv(configure, 74), test::word(1));
    EXPECT_EQ(test::tlv(configure, 75), test::Bytes{1});
    close_all(pp, &osmcairntable_ResponsePolicyEntry::responsePolicyClosure, OO_PPCL, 21, {kSliceA});
    ASSERT_EQ(test::answer_received(0x2130), 0x2130u);
    s.mark(kSliceA);
    test::PpAdd changed;
    changed.inlineFailure = 1;
    add = changed.build();
    pp.responsePolicyAdd(&add);
    ASSERT_EQ(s.codes(kSliceA), (Codes{OI_PPCF, OI_PPSS, OI_PPCL}));
    configure = s.items(kSliceA)[0];
    EXPECT_EQ(test::item_tags(configure), (Tags{71, 74, 75, 45, 76, kOsmTlvChangedFields}));
    EXPECT_EQ(test::changed_list(configure), (Tags{76}));
    EXPECT_EQ(test::tlv(configure, 76), test::Bytes{1});
    close_all(pp, &osmcairntable_ResponsePolicyEntry::responsePolicyClosure, OO_PPCL, 21, {kSliceA});
    EXPECT_EQ(test::answer_received(0x2130), 0x2130u);
  });
}

// A first add marks every group, even those equal to a new entry's
// defaults, so that a slice gets the whole policy.
TEST(OsmPolicies, AFirstAddMarksEveryGroupEvenWhenItEqualsTheDefaults) {
  with_subscriber([](Subscriber& s) {
    s.slice(kSliceA);
    s.active_service(7, {kSliceA});
    auto& qp = s.request_policy(5);
    qp.parents.emplace(7, 7);
    test::QpAdd defaults;
    defaults.group = 0xFFFFFFFF;
    defaults.sorryType = 0;
    defaults.sorry.clear();
    defaults.pooled = 0;
    defaults.persist = 0;
    defaults.mask = 0;
    ose::SIGNAL* add = defaults.build();
    qp.requestPolicyAdd(&add);
    ASSERT_FALSE(s.codes(kSliceA).empty());
    // A plain comparison would find no difference and, as with a repeated add, queue no configure
    // item. The slice would then get a set state for a policy it has no fields of.
    EXPECT_EQ(test::changed_list(s.items(kSliceA)[0]), (Tags{11, 45, 46, 49, 61, 62}));
    close_all(qp, &osmcairntable_RequestPolicyEntry::requestPolicyClosure, OO_QPCL, 5, {kSliceA});
  });
}

TEST(OsmPolicies, ThePrintoutsOfNewEntriesAndUnknownValues) {
  with_subscriber([](Subscriber& s) {
    auto& qp = s.request_policy(5);
    test::printed().clear();
    qp.printInfo(test::print_to_text);
    EXPECT_NE(test::printed().find("      serviceGroupId: -1\n"), std::string::npos) << test::printed();
    EXPECT_NE(test::printed().find("Persist Type: NO_STICKY_TYPE\n"), std::string::npos);
    // A backward search from position 0 can match only at the start, so a result of 0 means that
    // the printout opens with this line.
    EXPECT_EQ(test::printed().rfind("   -= Request Policy (5) =-\n", 0), 0u);
    qp.sorryActionType = 4;
    qp.requestPolicyActionType = 2;
    qp.parents.emplace(7, 7);
    test::printed().clear();
    qp.printInfo(test::print_to_text);
    EXPECT_NE(test::printed().find("sorryActionType: SA_UNKNOWN\n"), std::string::npos);
    EXPECT_NE(test::printed().find("requestPolicyActionType: QPA_UNKNOWN\n"), std::string::npos);
    EXPECT_NE(test::printed().find("         VS:007\n"), std::string::npos);
    auto& pp = s.response_policy(21);
    pp.ppActionType = 3;
    test::printed().clear();
    pp.printInfo(test::print_to_text);
    EXPECT_NE(test::printed().find("      ppActionType: PPA_UNKNOWN\n"), std::string::npos) << test::printed();
  });
}

// Without slices every request of a policy is answered at once with its
// own buffer renumbered; a delete says the entry goes now.
TEST(OsmPolicies, WithoutSlicesEachRequestIsAnsweredAtOnceRenumbered) {
  struct Case {
    ose::SIGSELECT request, answer;
  };
  const std::vector<Case> cases = {{OA_QPAD, 0x2124}, {OA_QPDL, 0x2125}, {OA_QPDE, 0x2126},
                                   {OA_PPAD, 0x2130}, {OA_PPDL, 0x2131}, {OA_PPDE, 0x2132}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    with_subscriber([&](Subscriber& s) {
      // Tells the two kinds apart by signal number, which needs the request-policy requests to be
      // numbered below the response-policy ones.
      const bool qp = c.request <= OA_QPDE;
      ose::SIGNAL* add = qp ? test::QpAdd{}.build() : test::PpAdd{}.build();
      // This first add creates the entry, so a delete has something to remove and the two add
      // cases run as repeats. Its answer is taken at once, or the receive below could pick it up
      // instead of the repeat's.
      s.route(&add);
      ASSERT_NE(test::answer_received(qp ? 0x2124 : 0x2130), 0u);
      ose::SIGNAL* request = c.request == OA_QPAD   ? test::QpAdd{}.build()
                             : c.request == OA_PPAD ? test::PpAdd{}.build()
                                                    : test::vs_request(c.request, qp ? 5 : 21);
      s.route(&request);
      EXPECT_EQ(request, nullptr);
      // An OSE selection list starts with the count of the numbers that follow. The receive thus
      // takes the expected answer alone and leaves a signal with another number queued.
      const ose::SIGSELECT sel[] = {1, c.answer};
      ose::SIGNAL* answer = ose::receive_w_tmo(50, sel);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(ose::get32(answer, 8), qp ? 5u : 21u) << "the id stays in word 2";
      ose::free_buf(&answer);
      // Looked up after the answer: OA_QPDL and OA_PPDL have removed the entry by then, as there
      // is no slice to wait for, and the other four requests leave it in place.
      const bool gone = (qp ? s.tables.requestPolicies.find(5) : s.tables.responsePolicies.find(21)) == nullptr;
      EXPECT_EQ(gone, c.request == OA_QPDL || c.request == OA_PPDL);
    });
  }
}

}  // namespace
}  // namespace duza
