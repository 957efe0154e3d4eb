// The service-group entry's slice operations: its configure item, the
// order in which its members' items stand before it, when it is
// deactivated, its missing parent and what a deactivate leaves on a slice.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::contains;
using test::kSliceA;
using test::Subscriber;
using Codes = std::vector<uint32_t>;
using Tags = std::vector<uint16_t>;

// Group 12 under active service 7 on slice A, configured, with response
// policies 21, 24 (no entry), 22, 23 and real services 30, 32 (no entry),
// 31, every member configured under the group.
struct Grouped {
  Subscriber s;
  osmcairntable_VirtualServiceEntry* vs = nullptr;
  osmcairntable_ServiceGroupEntry* sg = nullptr;

  Grouped() {
    s.slice(kSliceA);
    vs = &s.service(7);
    vs->parents.emplace(kSliceA, kSliceA);
    vs->virtSvcConfigured = 1;
    vs->adminState = ADMINSTATE_ACTIVE;
    sg = &s.service_group(12);
    sg->parents.emplace(7, 7);
    sg->serviceGroupConfigured = 1;
    // The id without an entry stands second, not last: a walk that stopped at 24 would not reach
    // 22 and 23, and the item lists expected below would come up short. The real services have the
    // same gap at 32.
    const uint32_t policies[] = {21, 24, 22, 23};
    sg->numResponsePolicies = 4;
    std::copy(std::begin(policies), std::end(policies), sg->responsePolicies);
    const uint16_t services[] = {30, 32, 31};
    sg->numRealServices = 3;
    std::copy(std::begin(services), std::end(services), sg->realServices);
    // A member is linked from both sides: the group lists its id, and the member's parents name
    // the group. The lists above alone would leave the members without a parent.
    for (uint32_t id : {21, 22, 23}) {
      auto& pp = s.response_policy(id);
      pp.parents.emplace(12, 12);
      pp.responsePolicyConfigured = 1;
    }
    for (uint32_t id : {30, 31}) s.real_service(id).parents.emplace(12, 12);
  }
  // Reads the entity id from each item on slice A, in queue order. The tag that holds it depends
  // on the code: 11 for a group, 22 for a real service, 71 for the rest, so OI_RSCF for service 30
  // is read at tag 22 and gives 30. Group and real-service items other than configure and set
  // state would be looked up under 71.
  std::vector<uint32_t> ids() const {
    std::vector<uint32_t> out;
    for (ose::SIGNAL* item : s.items(kSliceA)) {
      const uint32_t code = ose::get32(item, 0);
      const uint16_t tag = code == OI_SGCF || code == OI_SGSS ? 11 : code == OI_RSCF || code == OI_RSSS ? 22 : 71;
      out.push_back(ose::get32(test::tlv(item, tag).data(), 0));
    }
    return out;
  }
};

void with_grouped(const std::function<void(Grouped&)>& body) {
  test::on_runtime([&] {
    {
      // The inner block destroys the entries and their slices before the signals are drained, so
      // the drain comes last.
      Grouped g;
      body(g);
    }
    test::drain_signals();
  });
}

TEST(OsmServiceGroup, AConfigurePushesResponsePoliciesThenRealServicesInListOrderBeforeTheGroup) {
  with_grouped([](Grouped& g) {
    test::event_texts(1);
    g.sg->configureSelfToSlice(kSliceA);
    // Five members with an entry and the group itself give six pairs of configure and set state,
    // twelve items in all. Ids 24 and 32 add nothing and do not stop the walk.
    EXPECT_EQ(g.s.codes(kSliceA), (Codes{OI_PPCF, OI_PPSS, OI_PPCF, OI_PPSS, OI_PPCF, OI_PPSS, OI_RSCF, OI_RSSS,
                                         OI_RSCF, OI_RSSS, OI_SGCF, OI_SGSS}));
    EXPECT_EQ(g.ids(), (std::vector<uint32_t>{21, 21, 22, 22, 23, 23, 30, 30, 31, 31, 12, 12}));
    const std::vector<std::string> lines = test::event_texts();
    EXPECT_TRUE(contains(lines, "SG sgId=12 push config to child, ppId=21"));
    EXPECT_TRUE(contains(lines, "SG sgId=12 push config to child, rsId=31"));
    EXPECT_FALSE(contains(lines, "ppId=24")) << "no line for an id without an entry";
    EXPECT_FALSE(contains(lines, "rsId=32"));
    EXPECT_EQ(static_cast<osmcairntable_RealServiceEntry*>(g.s.tables.realServices.find(30))
                  ->sliceData.at(kSliceA)
                  .configured,
              1);
  });
}

TEST(OsmServiceGroup, ConfiguredTwiceWithoutChangesTheSecondTimeQueuesOnlyTheSetState) {
  with_grouped([](Grouped& g) {
    // The counts govern the walk, not the arrays, so setting them to zero leaves the group's own
    // items alone on the slice.
    g.sg->numResponsePolicies = 0;
    g.sg->numRealServices = 0;
    g.sg->fulcrumType = 3;
    g.sg->retryCount = 2;
    g.sg->configureSelfToSlice(kSliceA);
    ASSERT_EQ(g.s.codes(kSliceA), (Codes{OI_SGCF, OI_SGSS}));
    ose::SIGNAL* configure = g.s.items(kSliceA)[0];
    // Tag 13 carries fulcrumType as a word and tag 68 retryCount as a single byte. The 36 bytes of
    // tag 38 are the address space: 4 bytes, then four segments of 8.
    EXPECT_EQ(test::item_tags(configure), (Tags{11, 13, 38, 53, 68}));
    EXPECT_EQ(test::tlv(configure, 13), test::word(3));
    EXPECT_EQ(test::tlv(configure, 38).size(), 36u);
    EXPECT_EQ(test::tlv(configure, 68), test::Bytes{2});
    EXPECT_EQ(test::tlv(g.s.items(kSliceA)[1], kOsmTlvStateAction), test::word(0));
    EXPECT_EQ(g.sg->adminState, ADMINSTATE_ACTIVE);
    // After a mark, codes and items cover just what is queued later, and indexes start again at 0.
    g.s.mark(kSliceA);
    g.sg->configureSelfToSlice(kSliceA);
    EXPECT_EQ(g.s.codes(kSliceA), (Codes{OI_SGSS}));
  });
}

TEST(OsmServiceGroup, APushedDeactivateWaitsForTheLastActiveParent) {
  with_grouped([](Grouped& g) {
    g.sg->numResponsePolicies = 0;
    g.sg->numRealServices = 0;
    // The group stays active on the slice as long as one parent is active there, so this push
    // queues nothing. Once the parents are cleared, the same call goes through.
    g.sg->pushDownSliceDeactivate(kSliceA, true);
    EXPECT_TRUE(g.s.codes(kSliceA).empty()) << "service 7 is active";
    g.sg->parents.clear();
    g.sg->pushDownSliceDeactivate(kSliceA, true);
    ASSERT_EQ(g.s.codes(kSliceA), (Codes{OI_SGSS}));
    // State action 1 deactivates; the activation in the test above carries 0.
    EXPECT_EQ(test::tlv(g.s.items(kSliceA)[0], kOsmTlvStateAction), test::word(1));
    EXPECT_TRUE(test::has_tlv(g.s.items(kSliceA)[0], kOsmTlvParentInactive));
    EXPECT_EQ(g.sg->adminState, ADMINSTATE_INACTIVE);
  });
}

TEST(OsmServiceGroup, ADeactivatedGroupKeepsItsSliceAndIsOnlyActivatedAgain) {
  with_grouped([](Grouped& g) {
    g.sg->configureSelfToSlice(kSliceA);
    g.s.mark(kSliceA);
    g.sg->deactivateSelfToSlice(kSliceA, false);
    // Its members are deactivated after it: their parent group is inactive now.
    EXPECT_EQ(g.s.codes(kSliceA), (Codes{OI_SGSS, OI_PPSS, OI_PPSS, OI_PPSS, OI_RSSS, OI_RSSS}));
    // Deactivating leaves the configured mark set. That is why the next configure needs no OI_SGCF
    // and queues a set state alone.
    EXPECT_EQ(g.sg->sliceData.at(kSliceA).configured, 1);
    g.s.mark(kSliceA);
    g.sg->numResponsePolicies = 0;
    g.sg->numRealServices = 0;
    g.sg->configureSelfToSlice(kSliceA);
    ASSERT_EQ(g.s.codes(kSliceA), (Codes{OI_SGSS}));
    EXPECT_EQ(test::tlv(g.s.items(kSliceA)[0], kOsmTlvStateAction), test::word(0));
  });
}

TEST(OsmServiceGroup, ADeconfigurePutsTheMembersAfterTheGroup) {
  with_grouped([](Grouped& g) {
    g.sg->configureSelfToSlice(kSliceA);
    g.s.mark(kSliceA);
    g.sg->parents.clear();
    g.sg->deconfigureSelfToSlice(kSliceA, false);
    // The order is the reverse of a configure, which puts members first. Each entry is set
    // inactive before its own deconfigure, so six entries again give twelve items.
    EXPECT_EQ(g.s.codes(kSliceA), (Codes{OI_SGSS, OI_SGDC, OI_PPSS, OI_PPDC, OI_PPSS, OI_PPDC, OI_PPSS, OI_PPDC,
                                         OI_RSSS, OI_RSDC, OI_RSSS, OI_RSDC}));
    EXPECT_TRUE(test::has_tlv(g.s.items(kSliceA)[2], kOsmTlvParentInactive)) << "the members' parent is inactive";
  });
}

TEST(OsmServiceGroup, AParentWithoutAVirtualServiceStopsTheProcess) {
  with_grouped([](Grouped& g) {
    // Service 9 has no entry, while service 7 is still a valid parent. One dangling parent id is
    // enough to make the collection of slices fatal.
    g.sg->parents.emplace(9, 9);
    osmcairntable_SliceList list;
    EXPECT_TRUE(test::ends_fatally([&] { g.sg->getSliceList(&list); }));
    EXPECT_TRUE(contains(test::event_texts(), "VS parent does not exist"));
  });
}

TEST(OsmServiceGroup, ThePrintoutListsParentsMembersAndTheAddressSpace) {
  with_grouped([](Grouped& g) {
    test::set_segment(g.sg->addressSpaceParameters, 0, 0x10, 0x400);
    test::printed().clear();
    g.sg->printInfo(test::print_to_text);
    const std::string& text = test::printed();
    // A find from position 0 backwards matches only at the very start, so nothing may be printed
    // before the heading.
    EXPECT_EQ(text.rfind("   -= Service Group (12) =-\n", 0), 0u);
    EXPECT_NE(text.find("      Bound to Policies:\n         VS:007\n"), std::string::npos) << text;
    // Policy 024 is printed although it has no entry: the printout follows the group's list, not
    // the table. Ids are padded to three digits.
    EXPECT_NE(text.find("      Number of Response Policies: 4\n         021\n         024\n"), std::string::npos);
    EXPECT_NE(text.find("      Number of Real Services: 3\n         030\n"), std::string::npos);
    EXPECT_NE(text.find("          AS4 handle:         0x00000010\n          AS4 length:         0x00000400\n"),
              std::string::npos);
    EXPECT_NE(text.find("   -= End Service Group (12) =-\n"), std::string::npos);
  });
}

}  // namespace
}  // namespace duza
