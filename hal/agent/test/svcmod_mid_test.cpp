// The multicast-id module over the fake driver: MIDs from the driver's
// labels, back to them once every NP confirmed their deletion; member ports
// on the egress entry of their NP and the member NPs on the ingress entry;
// LAGs through their flood port; the refusals and the completions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/agent/anvil_rc.h"
#include "l2_module_fixture.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

// The top hex digit of an ifIndex picks the interface type: 6 is handled as a LAG here and 8 as a
// port, while 4 and 5 are refused by number in the failure cases below.
constexpr uint32_t kLag = 0x60000001;

// The lookups hand out pointers straight into the module's tables, so the tests call them inside
// act(), after settle() has let pending driver answers come in.
class SvcMid : public L2ModuleTest {
 protected:
  // The egress entry of the MID on NP `np`, or null (in a step).
  SvcMod_ASO_EgMid_Object* egress(uint32_t mid, uint32_t np) { return mid_().egress[np].find(key(mid, np), 0); }
  // There is one ingress table, keyed by the MID with a zero second word, but one egress table per
  // NP, whose key also carries the NP. The traces print both forms, such as 0x0000002A:0x00000000
  // and 0x0000002A:0x00000002.
  SvcMod_ASO_IngMid_Object* ingress(uint32_t mid) { return mid_().ingress.find(key(mid), 0); }
  SvcMod_MID_NP& mid_() { return mid(); }
  // The member-NP masks the ingress adds of the MID carried, in order.
  std::vector<uint16_t> ingressMasks(uint32_t mid) const {
    // An ingress add record is 8 bytes: the MID in bytes 0 to 3 and the member-NP mask in bytes 6
    // and 7. Filtering by MID keeps a test's expectations independent of the other MIDs it
    // allocates.
    std::vector<uint16_t> masks;
    for (const auto& c : driver->callsOf(NpddCall::mid_add_ingress_request))
      if (ose::get32(c.records.data(), 0) == mid) masks.push_back(ose::get16(c.records.data(), 6));
    return masks;
  }
  // The ports a MID egress call lists.
  static std::vector<uint32_t> ports(const FakeNpdd::Call& c) {
    std::vector<uint32_t> p;
    // Records are 16 bytes with the port in byte 4; a trailing piece shorter than a record is
    // ignored rather than read.
    for (size_t at = 0; at + 16 <= c.records.size(); at += 16) p.push_back(c.records[at + 4]);
    return p;
  }
};

TEST_F(SvcMid, AnAllocationAnswersTheMidAndDepletedLabelsAnswerZero) {
  runModules([&] {
    // With two labels the third allocation must fail. Its request carries 0xFFFFFFFF in the MID
    // field, so the zero checked in the reply can't simply be what the caller sent.
    driver->midLabels = 2;
    EXPECT_EQ(allocMid(), 1u);
    EXPECT_EQ(allocMid(), 2u);
    ose::SIGNAL* reply = request(HalMidReq::kAlloc, HalMidReq::kSize,
                                 [](ose::SIGNAL* sig) { ose::put32(sig, HalMidReq::kMid, 0xFFFFFFFF); });
    ASSERT_NE(reply, nullptr);
    // Depletion shows in the status byte alone; the return code stays 0, so a caller that looks
    // only at the code would miss it.
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1);
    EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), 0u);
    EXPECT_EQ(ose::get32(reply, HalMidReq::kMid), 0u) << "cleared on failure";
    ose::free_buf(&reply);
    EXPECT_EQ(ringCount("np_mid_allocate_label_request rc: 0x1301 (NP_RC_MID_LABELS_DEPLETED)"), 1);
    settle();
    // Each MID's ingress entry goes to every NP, with no member NP yet.
    const auto adds = driver->callsOf(NpddCall::mid_add_ingress_request);
    // Three allocations were asked for but two adds went out: the failed one never reaches the
    // NPs.
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].targets, kNp2 | kNp3);
    EXPECT_EQ(adds[1].records, (Bytes{0, 0, 0, 2, 0, 0, 0, 0}));
    // installed collects the NPs that confirmed the entry, which is why settle() has to come
    // before this check.
    act([&] { EXPECT_EQ(ingress(2)->installed, kNp2 | kNp3); });
  });
}

TEST_F(SvcMid, ThePortsOfOneNpShareItsEgressEntryAndMakeItAMemberNp) {
  runModules([&] {
    const uint32_t m = allocMid();
    // Each request is settled before the next, so the calls counted below belong to changes made
    // one at a time.
    settle();
    EXPECT_EQ(midPort(HalMidReq::kAddPort, m, kPortC.ifIndex), 0);
    settle();
    EXPECT_EQ(midPort(HalMidReq::kAddPort, m, kPortD.ifIndex), 0);
    settle();
    const auto adds = driver->callsOf(NpddCall::mid_add_egress_request);
    ASSERT_EQ(adds.size(), 1u) << "the second port only modifies the entry";
    EXPECT_EQ(adds[0].target, 3);
    EXPECT_EQ(ports(adds[0]), (std::vector<uint32_t>{5}));
    auto modifies = driver->callsOf(NpddCall::mid_modify_egress_request);
    ASSERT_EQ(modifies.size(), 1u);
    EXPECT_EQ(modifies[0].args[3], 1u) << "an addition";
    EXPECT_EQ(ports(modifies[0]), (std::vector<uint32_t>{9}));
    // The mask counts NPs from the top bit of 16: 0x8000 >> 3 is 0x1000 for NP 3. The second port
    // leaves the mask unchanged, so no third ingress add follows.
    EXPECT_EQ(ingressMasks(m), (std::vector<uint16_t>{0, 0x1000})) << "NP 3 joined once";

    EXPECT_EQ(midPort(HalMidReq::kRmPort, m, kPortC.ifIndex), 0);
    settle();
    EXPECT_EQ(midPort(HalMidReq::kRmPort, m, kPortD.ifIndex), 0);
    settle();
    modifies = driver->callsOf(NpddCall::mid_modify_egress_request);
    // The three modifies are the addition of port D, the removal of port C and the removal of port
    // D. Taking C out leaves D as a member, so the ingress mask changes only with the last one.
    ASSERT_EQ(modifies.size(), 3u);
    EXPECT_EQ(modifies[2].args[3], 2u) << "a removal";
    EXPECT_EQ(ingressMasks(m), (std::vector<uint16_t>{0, 0x1000, 0})) << "the last port took NP 3 out";
    act([&] {
      SvcMod_ASO_EgMid_Object* e = egress(m, 3);
      ASSERT_NE(e, nullptr) << "the empty egress entry stays";
      EXPECT_FALSE(e->hasMembers());
      EXPECT_EQ(ingress(m)->memberNps, 0);
    });
    EXPECT_EQ(callsOf(NpddCall::mid_delete_egress_request), 0u);
  });
}

TEST_F(SvcMid, APortRequestThatCannotBeServedFailsWithItsReason) {
  struct Case {
    ose::SIGSELECT request;
    bool knownMid;
    uint32_t ifIndex;
    const char* line;
  };
  // Each case breaks one thing: an interface type the module doesn't serve, a LAG or port its
  // tables don't know, a known port that was never added, or a MID that was never allocated.
  const Case cases[] = {
      {HalMidReq::kAddPort, true, 0x40000001, "unrecognized interface type: 4 "},
      {HalMidReq::kRmPort, true, 0x50000001, "unrecognized interface type: 5 "},
      {HalMidReq::kAddPort, true, kLag, "can't get trunk ID for LAG 0x60000001?"},
      {HalMidReq::kAddPort, true, 0x80000099, "ifindex 0x80000099 not valid??"},
      {HalMidReq::kRmPort, true, kPortA.ifIndex, "findObject failed"},
      {HalMidReq::kAddPort, false, kPortA.ifIndex, "no ingMidObject for mid 77???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Modules are started afresh for each case, so a count of 1 belongs to that case and not to an
    // earlier one with the same closing trace.
    runModules([&] {
      const uint32_t m = c.knownMid ? allocMid() : 77;
      EXPECT_EQ(midPort(c.request, m, c.ifIndex), 1);
      EXPECT_EQ(ringCount(c.line), 1) << ring();
      EXPECT_EQ(ringCount(c.request == HalMidReq::kAddPort ? "midAddPort failed" : "midRmPort failed"), 1);
    });
  }
}

TEST_F(SvcMid, ALagJoinsThroughItsFloodPortAndFollowsItWhenItMoves) {
  runModules([&] {
    // The LAG has trunk ID 4, the number isLagMember() takes, and a flood port of 0, meaning none.
    act([&] { putLag(kLag, 4, 0, {}); });
    // The second MID never gets the LAG. It shows that a flood port change touches only the MIDs
    // whose LAG bit is set.
    const uint32_t m = allocMid(), other = allocMid();
    EXPECT_EQ(midPort(HalMidReq::kAddPort, m, kLag), 0) << "no flood port yet: the LAG's bit only";
    settle();
    act([&] {
      EXPECT_TRUE(ingress(m)->isLagMember(4));
      EXPECT_FALSE(ingress(other)->isLagMember(4));
      EXPECT_EQ(egress(m, 2), nullptr);
    });
    EXPECT_EQ(callsOf(NpddCall::mid_add_egress_request), 0u);

    // The arguments are the LAG, its old flood port and its new one, with 0 for none. The LAG bit
    // kept by the earlier add is what lets the module find this MID now.
    act([&] { mid().newLagFloodPort(kLag, 0, kPortA.ifIndex); });
    settle();
    act([&] {
      ASSERT_NE(egress(m, 2), nullptr);
      EXPECT_TRUE(egress(m, 2)->portIsMember(5));
      EXPECT_EQ(egress(other, 2), nullptr) << "a MID without the LAG stays";
      // Ports A and B both sit on NP 2, as target ports 5 and 7, so the move swaps members within
      // one egress entry.
      mid().newLagFloodPort(kLag, kPortA.ifIndex, kPortB.ifIndex);
    });
    settle();
    act([&] {
      EXPECT_FALSE(egress(m, 2)->portIsMember(5));
      EXPECT_TRUE(egress(m, 2)->portIsMember(7));
      mid().newLagFloodPort(kLag, kPortB.ifIndex, 0);
    });
    settle();
    act([&] {
      EXPECT_FALSE(egress(m, 2)->hasMembers()) << "no new flood port: removed only";
      EXPECT_EQ(mid().newLagFloodPort(0x60000009, kPortA.ifIndex, kPortB.ifIndex), 0u) << "an unknown LAG";
      EXPECT_FALSE(egress(m, 2)->hasMembers());
      putLag(kLag, 4, kPortC.ifIndex, {kPortC.ifIndex});
    });
    // The LAG's flood port is now C, which the test never announced through newLagFloodPort(); the
    // removal still succeeds and clears the LAG bit.
    EXPECT_EQ(midPort(HalMidReq::kRmPort, m, kLag), 0);
    settle();
    act([&] { EXPECT_FALSE(ingress(m)->isLagMember(4)); });
  });
}

TEST_F(SvcMid, BladesAndPortsBeyondTheTablesAreRefusedUntouched) {
  runModules([&] {
    const uint32_t m = allocMid();
    settle();
    driver->calls.clear();
    act([&] {
      // Blades run from 0 to 15 and ports from 0 to 95, so 16 and 96 are the first values past the
      // tables. They must be refused before they index egress or touch the ingress mask.
      EXPECT_EQ(mid().midAddTbTp(m, 16, 5), uint32_t(UNEXPECTED_ERROR));
      EXPECT_EQ(mid().midAddTbTp(m, 3, 96), uint32_t(UNEXPECTED_ERROR));
      EXPECT_EQ(mid().midRmTbTp(m, 0xFFFF, 5), uint32_t(UNEXPECTED_ERROR));
      EXPECT_EQ(ingress(m)->memberNps, 0);
      for (auto& table : mid().egress) EXPECT_TRUE(table.objects.empty());
      EXPECT_EQ(mid().midAddTbTp(m, 15, 95), 0u) << "the last blade and port";
      EXPECT_TRUE(egress(m, 15)->portIsMember(95));
    });
    EXPECT_EQ(ringCount("target blade 16, port 5 out of range"), 1);
    EXPECT_EQ(ringCount("target blade 3, port 96 out of range"), 1);
  });
}

TEST_F(SvcMid, AFreedMidGoesBackToTheLabelsOnceEveryNpConfirmedItsDeletions) {
  runModules([&] {
    // A single label makes its return visible: a second allocation can succeed only once the first
    // MID has been given back.
    driver->midLabels = 1;
    const uint32_t m = allocMid();
    ASSERT_EQ(m, 1u);
    EXPECT_EQ(midPort(HalMidReq::kAddPort, m, kPortA.ifIndex), 0);
    EXPECT_EQ(midPort(HalMidReq::kAddPort, m, kPortC.ifIndex), 0);
    settle();
    // NP 3 answers its egress deletion late.
    driver->answerNext(NpddCall::mid_delete_egress_request, midAnswer());
    // Queued answers are used in call order: the first serves NP 2's deletion, the second NP 3's,
    // 500 ms late.
    driver->answerNext(NpddCall::mid_delete_egress_request, midAnswer().after(500));
    EXPECT_EQ(freeMid(m), 0);
    const auto deletes = driver->callsOf(NpddCall::mid_delete_egress_request);
    ASSERT_EQ(deletes.size(), 2u) << "every egress table holding the MID";
    EXPECT_EQ(deletes[0].target, 2);
    EXPECT_EQ(deletes[1].target, 3);
    EXPECT_EQ(callsOf(NpddCall::mid_delete_ingress_request), 1u);
    // At 100 ms NP 2 has confirmed and NP 3 has not, so the MID waits in freedMids. The further
    // 600 ms below pass the 500 ms mark.
    ose::delay(100);
    act([&] { EXPECT_EQ(mid().freedMids().count(m), 1u) << "NP 3 still holds it"; });
    EXPECT_EQ(driver->midLabelsOut.count(m), 1u);
    EXPECT_EQ(allocMid(), 0u) << "not handed out meanwhile";
    ose::delay(600);
    settle();
    EXPECT_TRUE(driver->midLabelsOut.empty());
    EXPECT_EQ(driver->midLabelsMisfreed, 0u);
    EXPECT_EQ(allocMid(), 1u) << "handed out again";
    EXPECT_EQ(freeMid(99), 1) << "a MID never allocated";
    EXPECT_EQ(ringCount("midFree failed"), 1);
  });
}

TEST_F(SvcMid, ANpThatNeverConfirmsKeepsTheMidFromTheLabels) {
  runModules([&] {
    driver->midLabels = 4;
    const uint32_t m = allocMid();
    EXPECT_EQ(midPort(HalMidReq::kAddPort, m, kPortC.ifIndex), 0);
    settle();
    FakeNpdd::Answer silent = midAnswer();
    silent.silent = kNp3;
    // Unlike answerNext(), this answer stays in force, so NP 3 never confirms however long the
    // test settles.
    driver->answer(NpddCall::mid_delete_egress_request, silent);
    EXPECT_EQ(freeMid(m), 0);
    settle();
    EXPECT_EQ(driver->midLabelsOut.count(m), 1u);
    // The NP leaves: what it held is gone with it.
    act([&] { mid().removeNp(kNp3); });
    // Removing the NP clears the last confirmation the MID waited for, and the label goes back
    // without an answer.
    EXPECT_EQ(driver->midLabelsOut.count(m), 0u);
    EXPECT_EQ(ringCount("MID 1 gone from every NP: label given back"), 1);
  });
}

TEST_F(SvcMid, CompletionsAreTakenOnlyForTheirEntryAndALegalNp) {
  runModules([&] {
    FakeNpdd::Answer fromNp16 = midAnswer();
    // The capture copies the default builder before the assignment replaces it. The completion is
    // therefore well formed apart from its source NP, 16, one past the last legal NP.
    fromNp16.build = [mids = fromNp16.build](const FakeNpdd::Call& call, uint32_t np, FakeNpdd::Upcall& u) {
      mids(call, np, u);
      u.fields.sourceNp = 16;
    };
    driver->answerNext(NpddCall::mid_add_egress_request, fromNp16);
    const uint32_t m = allocMid();
    EXPECT_EQ(midPort(HalMidReq::kAddPort, m, kPortA.ifIndex), 0);
    settle();
    EXPECT_EQ(ringCount("add egress mid response - illegal NP (16)? :"), 1);
    act([&] {
      EXPECT_EQ(egress(m, 2)->outstanding, kNp2) << "still awaiting NP 2";
      // Completions of no entry, of another type, and short ones.
      npdd::np_upcall_s u;
      uint8_t data[5] = {0, 0, 0, 42, 0};
      u.data = data;
      u.bytes = 5;
      // No entry exists for MID 42 (0x2A). Types 1 to 5 each end in a lookup that fails, two in
      // the ingress table and three in the egress table of NP 2, while 9 is no known type.
      for (uint16_t type : {1, 2, 3, 4, 5, 9}) {
        u.type = type;
        u.sourceNp = 2;
        mid().mid_upcall(u);
      }
      // The type is still 9, yet the unknown-type trace is expected once: the length is checked
      // before the type is looked at.
      u.bytes = 4;
      mid().mid_upcall(u);
    });
    EXPECT_EQ(ringCount("unsolicited mid event received, type = 9"), 1);
    EXPECT_EQ(ringCount("mid_upcall: short completion of 4 bytes"), 1);
    EXPECT_EQ(ringCount("object not found, SvcMod_ASO_IngMid_Object{0x0000002A:0x00000000}"), 2) << ring();
    EXPECT_EQ(ringCount("object not found, SvcMod_ASO_EgMid_Object{0x0000002A:0x00000002}"), 3);
  });
}

TEST_F(SvcMid, ShortRequestsAreRefused) {
  runModules([&] {
    // Adding a port needs 36 bytes, four more than the size sent here. The same size is enough for
    // the allocation below.
    ose::SIGNAL* reply = request(HalMidReq::kAddPort, HalMidReq::kSize);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1);
    EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), uint32_t(INVALID_ARG));
    ose::free_buf(&reply);
    EXPECT_EQ(ringCount("request 4805 of 32 bytes, 36 needed"), 1);
    EXPECT_EQ(status(HalMidReq::kAlloc, HalMidReq::kSize, [](ose::SIGNAL* sig) { ose::put32(sig, 4, 3); }), 0)
        << "the module reads no version";
  });
}

}  // namespace
}  // namespace hal::test
