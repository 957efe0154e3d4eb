// The virtual-service entry's slice operations: what its configure item
// carries, when a slice gets only its set state, and which slices its push
// downs and deconfigure leave alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::Bytes;
using test::contains;
using test::ends_fatally;
using test::kSliceA;
using test::kSliceB;
using test::on_runtime;
using test::Subscriber;
using Codes = std::vector<uint32_t>;

// A configured service 7 on slice A with service group 12 and request
// policies 5, 6 and 8 (8 without an entry), as a first add leaves it.
struct Placed {
  Subscriber s;
  osmcairntable_VirtualServiceEntry* vs = nullptr;

  Placed() {
    s.slice(kSliceA);
    vs = &s.service();
    s.policy(5);
    s.policy(6);
    s.group(12);
    vs->parents.emplace(kSliceA, kSliceA);
    vs->virtSvcConfigured = 1;
    vs->tteGroupId = 30;
    vs->numRequestPolicies = 3;
    vs->requestPolicies[0] = 5;
    vs->requestPolicies[1] = 6;
    vs->requestPolicies[2] = 8;
    vs->numServiceGroups = 1;
    vs->serviceGroups[0] = 12;
    for (uint16_t tag : {kVsTlvAppServiceType, kVsTlvTcb, kVsTlvAddrSpace}) vs->changedFields.mark(tag);
  }
};

void with_placed(const std::function<void(Placed&)>& body) {
  on_runtime([&] {
    {
      Placed p;
      body(p);
    }
    test::drain_signals();
  });
}

TEST(OsmVirtualService, AFirstConfigureQueuesGroupsThenPoliciesThenAllEighteenEntriesThenTheSetState) {
  with_placed([](Placed& p) {
    p.vs->configureSelfToSlice(kSliceA);
    ASSERT_EQ(p.s.codes(kSliceA), (Codes{OI_SGCF, OI_QPCF, OI_QPCF, OI_VSCF, OI_VSSS}));
    EXPECT_EQ(test::tlv(p.s.items(kSliceA)[1], 6), test::word(5));
    ose::SIGNAL* configure = p.s.items(kSliceA)[3];
    EXPECT_EQ(test::item_tags(configure), (std::vector<uint16_t>{2, 28, 43, 59, 25, 38, 36, 65, 44, 69, 70, 66, 67, 31,
                                                                 33, 34, 35, 80, kOsmTlvChangedFields}));
    EXPECT_EQ(test::changed_list(configure), (std::vector<uint16_t>{25, 36, 38}));
    EXPECT_EQ(test::tlv(configure, kVsTlvTteGroup), test::word(30));
    // Three policies: the count, the ids and a reserved word.
    const Bytes policies = test::tlv(configure, kVsTlvRequestPolicies);
    ASSERT_EQ(policies.size(), 20u);
    EXPECT_EQ(Bytes(policies.begin(), policies.begin() + 16), (Bytes{0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 8}));
    EXPECT_EQ(test::tlv(configure, kVsTlvKeyAndCert), Bytes(20, 0)) << "no key record";
    ose::SIGNAL* setState = p.s.items(kSliceA)[4];
    EXPECT_EQ(test::item_tags(setState), (std::vector<uint16_t>{2, 28, kOsmTlvStateAction}));
    EXPECT_EQ(test::tlv(setState, kOsmTlvStateAction), test::word(0));
    EXPECT_EQ(p.vs->sliceData.at(kSliceA).configured, 1);
  });
}

TEST(OsmVirtualService, ASecondConfigureWithoutChangesQueuesOnlyTheChildrensPushesAndOneSetState) {
  with_placed([](Placed& p) {
    p.vs->configureSelfToSlice(kSliceA);
    p.vs->changedFields.clear();
    p.s.mark(kSliceA);
    test::event_texts(1);
    p.vs->configureSelfToSlice(kSliceA);
    EXPECT_EQ(p.s.codes(kSliceA), (Codes{OI_SGCF, OI_QPCF, OI_QPCF, OI_VSSS}));
    EXPECT_TRUE(contains(test::event_texts(),
                         "VS vsId=7 Not submitting to slice, no change, sliceId.slot=3 sliceId.engineIdx=1"));
    // A slice lost and back gets everything again.
    p.vs->markSliceNotConfigured(kSliceA);
    p.s.mark(kSliceA);
    p.vs->configureSelfToSlice(kSliceA);
    ASSERT_EQ(p.s.codes(kSliceA), (Codes{OI_SGCF, OI_QPCF, OI_QPCF, OI_VSCF, OI_VSSS}));
    EXPECT_FALSE(test::has_tlv(p.s.items(kSliceA)[3], kOsmTlvChangedFields)) << "all fields, none listed";
  });
}

// Which push downs and deconfigures queue nothing.
TEST(OsmVirtualService, PushDownsAndDeconfiguresThatLeaveTheSliceAlone) {
  using Step = std::function<void(Placed&)>;
  const std::vector<std::pair<const char*, Step>> cases = {
      {"config of a slice that is no parent",
       [](Placed& p) {
         p.s.slice(kSliceB);
         p.s.mark(kSliceB);
         p.vs->pushDownSliceCfg(kSliceB);
         EXPECT_TRUE(p.s.codes(kSliceB).empty());
       }},
      {"config while not configured",
       [](Placed& p) {
         p.vs->virtSvcConfigured = 0;
         p.vs->pushDownSliceCfg(kSliceA);
       }},
      {"deconfig of a slice still a known parent", [](Placed& p) { p.vs->pushDownSliceDecfg(kSliceA, false); }},
      {"deconfig of a slice the registry does not know",
       [](Placed& p) {
         p.vs->sliceData[kSliceB].configured = 1;
         p.vs->deconfigureSelfToSlice(kSliceB, false);
         EXPECT_EQ(p.vs->sliceData.at(kSliceB).configured, 0) << "the flag is cleared all the same";
       }},
  };
  for (const auto& [name, step] : cases) {
    SCOPED_TRACE(name);
    with_placed([&](Placed& p) {
      step(p);
      EXPECT_TRUE(p.s.codes(kSliceA).empty());
    });
  }
}

TEST(OsmVirtualService, APushDownOfAParentSliceConfiguresTheServiceWithItsChildren) {
  with_placed([](Placed& p) {
    p.vs->pushDownSliceCfg(kSliceA);
    EXPECT_EQ(p.s.codes(kSliceA), (Codes{OI_SGCF, OI_QPCF, OI_QPCF, OI_VSCF, OI_VSSS}));
    // The slice no longer a parent: the push-down deconfigure takes it off.
    p.vs->parents.clear();
    p.s.mark(kSliceA);
    p.vs->pushDownSliceDecfg(kSliceA, true);
    EXPECT_EQ(p.s.codes(kSliceA), (Codes{OI_VSSS, OI_VSDC, OI_QPDC, OI_QPDC, OI_SGDC}));
    EXPECT_EQ(test::tlv(p.s.items(kSliceA)[1], kVsTlvTteGroup), test::word(30));
  });
}

TEST(OsmVirtualService, ConfiguringOnASliceTheRegistryDoesNotKnowIsFatal) {
  with_placed([](Placed& p) {
    EXPECT_TRUE(ends_fatally([&] { p.vs->configureSelfToSlice(kSliceB); }));
    EXPECT_TRUE(contains(test::event_texts(), "Signal received from unknown module 4"));
  });
}

TEST(OsmVirtualService, AKeyRecordTooLongForTheConfigureItemIsAFailedTlvAdd) {
  with_placed([](Placed& p) {
    ose::SIGNAL* add = test::VsAdd{7, 2, {kSliceA}, {}, {}, 30, std::string(7000, 'k'), std::string(1000, 'c')}.build();
    EXPECT_TRUE(ends_fatally([&] { p.vs->virtSvcAdd(&add); }));
    EXPECT_TRUE(contains(test::event_texts(), "Failed to add TLV, return=2"));
    ose::free_buf(&add);
  });
}

}  // namespace
}  // namespace duza
