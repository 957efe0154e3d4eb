// The real-service entry among its groups: where the groups' push downs
// place it and where they leave it, its missing groups, and corral's delete
// and deactivate of a configured server.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::contains;
using test::ends_fatally;
using test::item_tags;
using test::kSliceA;
using test::kSliceB;
using test::RsAdd;
using test::Subscriber;
using test::tlv;
using test::with_subscriber;
using test::word;
using Codes = std::vector<uint32_t>;
using Tags = std::vector<uint16_t>;
using Rs = osmcairntable_RealServiceEntry;

// Groups 12 and 13 under service 7 on slices A and B; server 30 in both,
// configured there.
Rs& server_of_two_groups(Subscriber& s) {
  s.slice(kSliceA);
  s.slice(kSliceB);
  s.active_service(7, {kSliceA, kSliceB});
  // Parents map an id to itself, so the chain runs from server 30 through groups 12 and 13 to
  // service 7, whose slices A and B become the server's.
  for (uint32_t group : {12u, 13u}) s.service_group(group).parents.emplace(7, 7);
  Rs& rs = s.real_service_entry(30);
  rs.parents = {{12, 12}, {13, 13}};
  ose::SIGNAL* add = RsAdd{}.build();
  rs.realSvcAdd(&add);
  // The add is answered only once both slices have closed. Taking that answer here keeps it from
  // being met later by a test that waits for a delete or deactivate answer.
  test::close_all(rs, &Rs::realSvcClosure, OO_RSCL, 30, {kSliceA, kSliceB});
  test::answer_received(0x212a);
  // After the marks, codes() and items() start from here, so a test can expect an empty list
  // although the add has already sent its items.
  s.mark(kSliceA);
  s.mark(kSliceB);
  return rs;
}

// Dereferences the lookup unchecked, so the id must be a group that the setup created.
osmcairntable_ServiceGroupEntry& group(Subscriber& s, uint32_t id) {
  return *static_cast<osmcairntable_ServiceGroupEntry*>(s.tables.serviceGroups.find(id));
}

TEST(OsmRealServiceEntity, ADeactivatePushedDownWaitsForTheLastActiveGroup) {
  with_subscriber([](Subscriber& s) {
    Rs& rs = server_of_two_groups(s);
    group(s, 12).adminState = ADMINSTATE_INACTIVE;
    group(s, 13).adminState = ADMINSTATE_ACTIVE;
    rs.pushDownSliceDeactivate(kSliceA, true);
    EXPECT_TRUE(s.codes(kSliceA).empty()) << "group 13 is still active";
    group(s, 13).adminState = ADMINSTATE_INACTIVE;
    rs.pushDownSliceDeactivate(kSliceA, true);
    ASSERT_EQ(s.codes(kSliceA), Codes{OI_RSSS});
    // Tag 54 goes with an inactive parent. A delete under groups that stay active sends the same
    // item with tags 22 and 9 only.
    EXPECT_EQ(item_tags(s.items(kSliceA)[0]), (Tags{22, 9, 54}));
    EXPECT_EQ(tlv(s.items(kSliceA)[0], 9), word(1));
    EXPECT_TRUE(s.codes(kSliceB).empty());
  });
}

TEST(OsmRealServiceEntity, ADeconfigurePushedDownKeepsAServerThatAnotherGroupPlacesThere) {
  with_subscriber([](Subscriber& s) {
    Rs& rs = server_of_two_groups(s);
    // The group is taken out of the parents before the push down, because the parents that remain
    // decide whether the server still belongs on the slice.
    rs.deregisterParentEntity(12);
    rs.pushDownSliceDecfg(kSliceA, false);
    EXPECT_TRUE(s.codes(kSliceA).empty()) << "group 13 keeps it on the slice";
    rs.deregisterParentEntity(13);
    rs.pushDownSliceDecfg(kSliceA, false);
    // The server is set inactive before it is removed. No OI_RSCL follows, since a push down holds
    // no request that would wait for a closure.
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_RSSS, OI_RSDC}));
    EXPECT_EQ(rs.sliceData.at(kSliceA).configured, 0);
  });
}

TEST(OsmRealServiceEntity, AGroupThatIsGoneIsFatal) {
  struct Case {
    const char* name;
    std::function<void(Rs&)> call;
  };
  const Case cases[] = {
      {"slice list",
       [](Rs& rs) {
         osmcairntable_SliceList list;
         rs.getSliceList(&list);
       }},
      {"deactivate pushed down", [](Rs& rs) { rs.pushDownSliceDeactivate(kSliceA, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_subscriber([&](Subscriber& s) {
      s.slice(kSliceA);
      Rs& rs = s.real_service_entry(30);
      // Only the server's side of the link is made: group 99 is never put in the group table, so
      // following the parents fails at the lookup.
      rs.parents.emplace(99, 99);
      EXPECT_TRUE(ends_fatally([&] { c.call(rs); }));
      // The text ties the fatal end to the missing group; without this check any other fatal error
      // would pass the test.
      EXPECT_TRUE(contains(test::event_texts(), "SG parent does not exist"));
    });
  }
}

TEST(OsmRealServiceEntity, ADeleteLeavesEverySliceOfItsGroupsAndIsAnsweredAtTheLastClosure) {
  with_subscriber([](Subscriber& s) {
    Rs& rs = server_of_two_groups(s);
    ose::SIGNAL* del = test::rs_request(OA_RSDL, 30);
    // False means the delete is not finished: the request is held, its pointer set to null, until
    // both slices have closed.
    EXPECT_FALSE(rs.realSvcDelete(&del));
    EXPECT_EQ(del, nullptr);
    for (osm_sliceId slice : {kSliceA, kSliceB}) {
      SCOPED_TRACE(slice.slot);
      ASSERT_EQ(s.codes(slice), (Codes{OI_RSSS, OI_RSDC, OI_RSCL}));
      EXPECT_EQ(item_tags(s.items(slice)[0]), (Tags{22, 9})) << "the group stays active: no TLV 54";
    }
    // The links and the configured flag go at once, before any closure has arrived; only the
    // answer waits.
    EXPECT_TRUE(rs.parents.empty());
    EXPECT_EQ(rs.realSvcConfigured, 0);
    ose::SIGNAL* first = test::closure_of(OO_RSCL, kSliceA, 30, 1);
    EXPECT_FALSE(rs.realSvcClosure(&first));
    ose::free_buf(&first);
    ose::SIGNAL* last = test::closure_of(OO_RSCL, kSliceB, 30, 1);
    EXPECT_TRUE(rs.realSvcClosure(&last)) << "the closure that completes a delete";
    ose::free_buf(&last);
    EXPECT_EQ(test::answer_received(0x212b), 0x212bu);
  });
}

TEST(OsmRealServiceEntity, ADeactivateSetsEverySliceInactiveAndKeepsTheGroups) {
  with_subscriber([](Subscriber& s) {
    Rs& rs = server_of_two_groups(s);
    ose::SIGNAL* off = test::rs_request(OA_RSDE, 30);
    rs.realSvcDeactivate(&off);
    for (osm_sliceId slice : {kSliceA, kSliceB}) {
      // There is no OI_RSDC between the two, so the server stays configured on the slice and
      // merely becomes inactive.
      ASSERT_EQ(s.codes(slice), (Codes{OI_RSSS, OI_RSCL}));
      EXPECT_EQ(tlv(s.items(slice)[0], 9), word(1));
    }
    EXPECT_EQ(rs.parents.size(), 2u);
    test::close_all(rs, &Rs::realSvcClosure, OO_RSCL, 30, {kSliceA, kSliceB});
    EXPECT_EQ(test::answer_received(0x212c), 0x212cu);
  });
}

}  // namespace
}  // namespace duza
