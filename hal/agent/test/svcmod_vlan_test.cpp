// The VLAN module over the fake driver: VLAN ids and ifIndexes, multicast
// ids and counter blocks, members with their settings (ports and LAGs),
// the counter and VLAN queries, the look-ups of the other modules, the
// refusals and the completions.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "hal/agent/anvil_rc.h"
#include "l2_module_fixture.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using Vlan = SvcMod_ASO_Vlan_Object;
// The top hex digit of an ifIndex is its type: 5 for a VLAN, 6 for a LAG, and 8 for the ports in
// the log lines below. A member of type 4 is refused further down as an unrecognized interface
// type.
constexpr uint32_t kVlanA = 0x5000000A, kVlanB = 0x5000000B, kLag = 0x60000001;

// Requests are sent as signals and judged by their replies, while module objects are read directly
// and so only inside act(). A reply from query() or counters() belongs to the caller, who must
// free it with free_buf or hand it to statusOf().
class SvcVlan : public L2ModuleTest {
 protected:
  // In a step: the VLAN object of an ifIndex, or null.
  Vlan* vlanObject(uint32_t ifIndex) { return vlan().vlanTable.find(key(ifIndex), 0); }
  // The VLAN query's reply (772 bytes), or null.
  ose::SIGNAL* query(uint32_t ifIndex) {
    return request(HalVlanQueryReq::kNumber, HalVlanQueryReq::kSize,
                   [&](ose::SIGNAL* sig) { ose::put32(sig, HalVlanQueryReq::kVlanIfIndex, ifIndex); });
  }
  // A member counter request: its answer.
  ose::SIGNAL* counters(uint32_t ifIndex, uint32_t member, uint8_t vlanCounters, uint8_t readOption = 0) {
    using R = HalVlanQueryIfReq;
    return request(R::kNumber, R::kSize, [&](ose::SIGNAL* sig) {
      // With 1 the request asks for the member's counters within the VLAN, which need the VLAN's
      // counter block. With 0 it asks for the interface counters, which do not.
      ose::put8(sig, R::kPerMember, vlanCounters);
      ose::put8(sig, R::kQueryFlag, readOption);
      ose::put32(sig, R::kVlanIfIndex, ifIndex);
      ose::put32(sig, R::kPortIfIndex, member);
    });
  }
  // Takes the reply over and frees it, so the caller must not touch the signal afterwards.
  static int statusOf(ose::SIGNAL* reply) {
    // 9 stands for no reply at all. It differs from both statuses the tests expect, 0 and 1, so a
    // missing answer fails either expectation.
    if (!reply) return 9;
    const int s = ose::get8(reply, HalHeader::kStatus);
    ose::free_buf(&reply);
    return s;
  }
  // The bit of (tb, tp) in a bitmap of the query's reply at `at`.
  static bool bit(ose::SIGNAL* reply, uint32_t at, uint16_t tb, uint32_t tp) {
    // Each blade has a row of 6 bytes, and port 0 is the top bit of its first byte. Blade 3, port
    // 5 is byte 3 * 6 + 0 = 18 with mask 0x80 >> 5 = 0x04. A row holds ports 0 to 47; a higher
    // port would read into the next blade's row.
    return ose::get8(reply, at + tb * 6 + tp / 8) & (0x80 >> (tp % 8));
  }
};

// The VLAN query record's bitmaps in the reply.
constexpr uint32_t kMember = 38, kLearning = 134, kForwarding = 230, kUntagged = 326, kGroupFilters = 422,
                   kLagMember = 614, kLagUntagged = 710;

// Covers both ends of the binding: an id cannot move to another ifIndex, and an ifIndex cannot
// change its id. 4094 is the highest id accepted.
TEST_F(SvcVlan, VlanIdsBindToOneIfIndexAndARepeatedAddKeepsWhatItHas) {
  struct Step {
    uint32_t ifIndex, vlanId;
    int status;
    const char* line;
  };
  // The rows run in order against the same modules and build on each other. The third binds id 7
  // to 0x5000000C, which is what makes the fourth (same id, other ifIndex) and the fifth (same
  // ifIndex, other id) conflicts.
  const Step steps[] = {
      {kVlanA, 4094, 0, nullptr},
      {kVlanB, 4095, 1, "handleVlanAddReqSig - invalid vlanId: 4095"},
      {0x5000000C, 7, 0, nullptr},
      {0x5000000D, 7, 1, "vlanId: 7 already exists but with ifIndex 0x5000000C, this add specified 0x5000000D"},
      {0x5000000C, 8, 1, "Attempt to change a vlan's ID, ifIndex 0x5000000C, curr vlanId: 7, new vlanId: 8"},
  };
  runModules([&] {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.vlanId);
      EXPECT_EQ(addVlan(s.ifIndex, s.vlanId), s.status);
      if (s.line) {
        EXPECT_EQ(ringCount(s.line), 1);
      }
    }
    settle();
    // Kept outside the steps so that the values from before the repeated add can be compared with
    // those after it.
    uint32_t mids[2] = {}, base = 0;
    act([&] {
      Vlan* v = vlanObject(0x5000000C);
      mids[0] = v->floodMid(), mids[1] = v->cpFloodMid(), base = v->counterBase;
      EXPECT_NE(mids[0], 0u);
      EXPECT_NE(mids[0], mids[1]);
      // A block is 40 counters and the first starts at 0. kVlanA took that one and the refused
      // kVlanB took none, so this VLAN gets 1 * 40.
      EXPECT_EQ(base, 40u) << "the second VLAN's block";
      EXPECT_EQ(vlanObject(kVlanB), nullptr);
    });
    // A repeat must succeed without allocating again. New MIDs or a new counter base would break
    // the look-ups and the records already written for this VLAN.
    EXPECT_EQ(addVlan(0x5000000C, 7), 0) << "the same add again";
    act([&] {
      Vlan* v = vlanObject(0x5000000C);
      EXPECT_EQ(v->floodMid(), mids[0]);
      EXPECT_EQ(v->cpFloodMid(), mids[1]);
      EXPECT_EQ(v->counterBase, base);
      // The look-ups of the other modules.
      uint32_t found = 0, flood = 0, cp = 0;
      EXPECT_EQ(vlan().vlanIdToIfIndex(7, &found), 0u);
      EXPECT_EQ(found, 0x5000000Cu);
      EXPECT_EQ(vlan().midToIfIndex(mids[1], &found), 0u);
      EXPECT_EQ(found, 0x5000000Cu);
      EXPECT_EQ(vlan().getVlanMids(0x5000000C, &flood, &cp), 0u);
      EXPECT_EQ(flood, mids[0]);
      EXPECT_EQ(vlan().ifIndexToVlanId(kVlanA, &found), 0u);
      EXPECT_EQ(found, 4094u);
      // No VLAN was added with id 9, so the look-up must report an error and not leave the caller
      // with the value found before.
      EXPECT_EQ(vlan().vlanIdToIfIndex(9, &found), uint32_t(UNEXPECTED_ERROR));
      EXPECT_EQ(vlan().midToIfIndex(999, &found), uint32_t(UNEXPECTED_ERROR));
      // midPlusCp floods to the control point of the own NP (2).
      ASSERT_NE(mid().egress[2].find(key(mids[1], 2), 0), nullptr);
      EXPECT_TRUE(mid().egress[2].find(key(mids[1], 2), 0)->portIsMember(65));
      // The VLAN has no member ports yet, so its plain flood MID has no egress entry on NP 2. Only
      // the MID that includes the control point has one there.
      EXPECT_EQ(mid().egress[2].find(key(mids[0], 2), 0), nullptr);
    });
    // Each NP got the VLAN: a qvlan record with the MIDs and the counters.
    const auto adds = driver->callsOf(NpddCall::vms_add_qvlan);
    // Two accepted VLANs on two NPs make at least four calls. The last one is for 0x5000000C, the
    // VLAN added last, so its record is the one compared.
    ASSERT_GE(adds.size(), 4u);
    const Bytes& r = adds.back().records;
    EXPECT_EQ(ose::get16(r.data(), 2), 7);
    EXPECT_EQ(ose::get32(r.data(), 40), mids[0]);
    EXPECT_EQ(ose::get32(r.data(), 44), mids[1]);
    EXPECT_EQ(ose::get32(r.data(), 52), base);
  });
}

// The look-ups by id and by MID must agree with the VLAN objects at every stage: after the add,
// while a member joins and leaves, and after the removal, when a stale entry would name a VLAN
// that is gone.
TEST_F(SvcVlan, TheLookUpsFollowAVlansIdAndMidsThroughMembersAndRemoval) {
  using Mids = std::array<uint32_t, 2>;
  runModules([&] {
    const auto midsOf = [&](uint32_t ifIndex) {
      Mids mids{};
      // The VLAN must exist here, as the object is used without a null check.
      act([&] { mids = {vlanObject(ifIndex)->floodMid(), vlanObject(ifIndex)->cpFloodMid()}; });
      return mids;
    };
    // The id and each of the MIDs name the ifIndex, or (0) none answers.
    const auto expectFound = [&](uint32_t vlanId, const Mids& mids, uint32_t ifIndex) {
      act([&] {
        // An ifIndex of 0 turns the expectation round: the id and both MIDs must then miss. The
        // found value is compared only for a hit.
        const uint32_t want = ifIndex ? 0u : uint32_t(UNEXPECTED_ERROR);
        uint32_t found = 0;
        EXPECT_EQ(vlan().vlanIdToIfIndex(vlanId, &found), want);
        if (ifIndex) {
          EXPECT_EQ(found, ifIndex);
        }
        for (uint32_t m : mids) {
          SCOPED_TRACE(m);
          EXPECT_EQ(vlan().midToIfIndex(m, &found), want);
          if (ifIndex) {
            EXPECT_EQ(found, ifIndex);
          }
        }
      });
    };
    EXPECT_EQ(addVlan(kVlanA, 10), 0);
    const Mids first = midsOf(kVlanA);
    expectFound(10, first, kVlanA);
    EXPECT_EQ(addMember(kVlanA, kPortC.ifIndex), 0);
    EXPECT_EQ(setMember(kVlanA, kPortC.ifIndex, 1, 1), 0);
    settle();
    expectFound(10, first, kVlanA);
    EXPECT_EQ(removeMember(kVlanA, kPortC.ifIndex), 0);
    settle();
    expectFound(10, first, kVlanA);
    EXPECT_EQ(removeVlan(kVlanA), 0);
    settle();
    act([&] { EXPECT_EQ(vlanObject(kVlanA), nullptr); });
    expectFound(10, first, 0);
    // The freed id serves the next VLAN, with MIDs of its own.
    EXPECT_EQ(addVlan(kVlanB, 10), 0);
    const Mids next = midsOf(kVlanB);
    expectFound(10, next, kVlanB);
    // The freed MIDs may be handed out again. If the new VLAN got the same pair, they rightly name
    // kVlanB and the check would be wrong, so it is made only when the pairs differ. Id 11 was
    // never added, so that half misses too.
    if (next != first) expectFound(11, first, 0);
  });
}

TEST_F(SvcVlan, WhenTheCounterBlocksRunOutAVlanHasNoneAndOnlyItsInterfaceCountersAnswer) {
  runModules([&] {
    act([&] {
      // Takes all blocks but one. The pool has 4094, so 4093 go here and the block with index 4093
      // is left for the next VLAN.
      for (uint32_t k = 0; k + 1 < SvcMod_VLAN_NP::kCounterBlocks; ++k) vlan().vlanCounterPool.allocFromPool();
    });
    EXPECT_EQ(addVlan(kVlanA, 10), 0);
    EXPECT_EQ(addVlan(kVlanB, 11), 0) << "the 4095th VLAN goes on without counters";
    EXPECT_EQ(addMember(kVlanB, kPortA.ifIndex), 0);
    settle();
    act([&] {
      EXPECT_EQ(vlanObject(kVlanA)->counterBase, 4093u * 40);
      // Running out is no reason to refuse the VLAN: it is added and takes a member, and the
      // marker value in counterBase records that it has no block.
      EXPECT_EQ(vlanObject(kVlanB)->counterBase, Vlan::kNoCounterBase);
    });
    EXPECT_EQ(statusOf(counters(kVlanB, kPortA.ifIndex, 1)), 1);
    EXPECT_EQ(ringCount("No counter for this VLAN"), 1);
    EXPECT_EQ(statusOf(counters(kVlanB, kPortA.ifIndex, 0)), 0) << "the interface counters";
    // A removed VLAN's block serves the next.
    EXPECT_EQ(removeVlan(kVlanA), 0);
    // The pool is empty except for the block kVlanA just returned, so the new VLAN must get the
    // same base. That shows removal gives the block back.
    EXPECT_EQ(addVlan(0x5000000C, 12), 0);
    act([&] { EXPECT_EQ(vlanObject(0x5000000C)->counterBase, 4093u * 40); });
  });
}

// Joining and enabling are separate requests: the add sets membership, tagging and the group
// filter, and learning and forwarding stay off until setMember() turns them on.
TEST_F(SvcVlan, ANewMemberNeitherLearnsNorForwardsUntilItIsSet) {
  runModules([&] {
    EXPECT_EQ(addVlan(kVlanA, 10), 0);
    EXPECT_EQ(addMember(kVlanA, kPortC.ifIndex, 1, 2, 0x30000009), 0);
    settle();
    ose::SIGNAL* reply = query(kVlanA);
    // A failed ASSERT leaves only the enclosing lambda, which is enough here to keep the reads
    // below from using a null reply.
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(bit(reply, kMember, 3, 5));
    EXPECT_TRUE(bit(reply, kUntagged, 3, 5));
    EXPECT_FALSE(bit(reply, kLearning, 3, 5));
    EXPECT_FALSE(bit(reply, kForwarding, 3, 5));
    // Group filters take 2 bits a port and 12 bytes a blade, the lowest port in the top bits. Port
    // 5 is in byte 5 / 4 = 1 as its second pair, so filter 2 appears as 2 << 4 = 0x20. Comparing
    // the whole byte also shows that ports 4, 6 and 7 have none.
    EXPECT_EQ(ose::get8(reply, kGroupFilters + 3 * 12 + 1), 2 << 4) << "port 5: the second pair";
    ose::free_buf(&reply);
    // The two flags are learning and forwarding, in that order. A reply is a snapshot, so the
    // query is sent again to see the change.
    EXPECT_EQ(setMember(kVlanA, kPortC.ifIndex, 1, 1), 0);
    reply = query(kVlanA);
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(bit(reply, kLearning, 3, 5));
    EXPECT_TRUE(bit(reply, kForwarding, 3, 5));
    ose::free_buf(&reply);
    settle();
    act([&] {
      Vlan* v = vlanObject(kVlanA);
      uint32_t side = 0;
      // This look-up takes the VLAN id, 10, and not the VLAN's ifIndex. It returns the interface
      // given as the last argument of addMember().
      EXPECT_EQ(vlan().getVlanInterfaceIfIndex(10, kPortC.ifIndex, &side), 0u);
      EXPECT_EQ(side, 0x30000009u);
      // Both MIDs flood to the member; its NP became a member NP.
      for (uint32_t m : {v->floodMid(), v->cpFloodMid()}) {
        ASSERT_NE(mid().egress[3].find(key(m, 3), 0), nullptr);
        EXPECT_TRUE(mid().egress[3].find(key(m, 3), 0)->portIsMember(5));
        EXPECT_EQ(mid().ingress.find(key(m), 0)->memberNps & kNp3, kNp3);
      }
      // The member's port MAC is the VLAN's one permanent entry.
      const hal_mac_addr_s mac{{2, 0, 0, 0, 3, 5}};
      ASSERT_NE(l2am().m_ucMacTable.find(SvcMod_L2AM_NP::macKey(10, mac), 0), nullptr);
      EXPECT_EQ(l2am().m_ucMacTable.find(SvcMod_L2AM_NP::macKey(10, mac), 0)->flags, 0x07);
      EXPECT_EQ(l2am().m_lrnMacTable.find(SvcMod_L2AM_NP::macKey(10, mac), 0)->flags, 0x0F);
      EXPECT_EQ(l2am().m_ucMacTable.objectCount, 1u);
    });
    // The member leaves: its settings and the MIDs' port go.
    EXPECT_EQ(removeMember(kVlanA, kPortC.ifIndex), 0);
    settle();
    act([&] {
      Vlan* v = vlanObject(kVlanA);
      EXPECT_FALSE(v->isMember(3, 5));
      EXPECT_FALSE(v->getLearning(3, 5));
      EXPECT_TRUE(v->interfaceMap.empty());
      // The egress entry outlives its last port: it is still found, but empty.
      EXPECT_FALSE(mid().egress[3].find(key(v->floodMid(), 3), 0)->hasMembers());
    });
    settle();
    act([&] {
      // The counts are unsigned, so a sum of 0 means that both MAC tables are empty.
      EXPECT_EQ(l2am().m_ucMacTable.objectCount + l2am().m_lrnMacTable.objectCount, 0u) << "its port MAC went";
    });
  });
}

// A member is added to two MIDs, and a failure on one must neither stop the other nor fail the
// request.
TEST_F(SvcVlan, AMidThatFailsLeavesTheOtherMidServed) {
  runModules([&] {
    EXPECT_EQ(addVlan(kVlanA, 10), 0);
    settle();
    uint32_t flood = 0, withCp = 0;
    act([&] { vlan().getVlanMids(kVlanA, &flood, &withCp); });
    // The MID is freed in the MID module only. The VLAN still holds its number and will try to add
    // the port to it.
    EXPECT_EQ(freeMid(flood), 0) << "the flood MID gone behind the VLAN's back";
    EXPECT_EQ(addMember(kVlanA, kPortC.ifIndex), 0) << "the member is added all the same";
    settle();
    act([&] {
      ASSERT_NE(mid().egress[3].find(key(withCp, 3), 0), nullptr);
      EXPECT_TRUE(mid().egress[3].find(key(withCp, 3), 0)->portIsMember(5));
    });
    // Exactly one line, since only the flood MID fails. The text stops before the MID's number
    // because that depends on the allocation.
    EXPECT_EQ(ringCount("cannot add port: 0x80000003 to mid: "), 1);
  });
}

TEST_F(SvcVlan, MemberRequestsThatCannotBeServedFail) {
  struct Case {
    const char* what;
    std::function<int()> ask;
    const char* line;
  };
  // The set-up in the loop decides why each row fails: only kVlanA exists, it has no members, and
  // kLag is known to the LAG module but was never added to the VLAN. Port 60 of the wide port
  // would be byte 7 of a 6-byte row.
  const Case cases[] = {
      {"a member of no VLAN", [this] { return addMember(kVlanB, kPortA.ifIndex); }, "VLAN 0x5000000B not defined??"},
      {"a port the port module lacks", [this] { return addMember(kVlanA, 0x80000099); },
       "portIfIndex 0x80000099 not valid??"},
      {"learning on a non-member", [this] { return setMember(kVlanA, kPortB.ifIndex, 1, 1); },
       "portIfIndex 0x80000002 not a member of vlan 10 (0x5000000A)??"},
      {"learning on a LAG without its bit", [this] { return setMember(kVlanA, kLag, 1, 1); },
       "LAG 0x60000001 not a member of vlan 10 (0x5000000A)??"},
      {"an unknown LAG", [this] { return addMember(kVlanA, 0x60000009); }, "Can't get trunkid for LAG: 0x60000009"},
      {"removing a non-member", [this] { return removeMember(kVlanA, kPortB.ifIndex); },
       "portIfIndex 0x80000002 not a member of VLAN 10 (0x5000000A)??"},
      {"a port beyond the bitmaps", [this] { return addMember(kVlanA, kPortWide.ifIndex); },
       "port 0x80000005: target blade 2, port 60 beyond the VLAN bitmaps"},
      {"the query of no VLAN", [this] { return statusOf(query(kVlanB)); }, "VLAN 0x5000000B doesn't exist??"},
      {"counters of a member of no type", [this] { return statusOf(counters(kVlanA, 0x40000001, 0)); },
       "unrecognized interface type: 4 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runModules([&] {
      act([&] { putLag(kLag, 4, kPortB.ifIndex, {kPortB.ifIndex}); });
      ASSERT_EQ(addVlan(kVlanA, 10), 0);
      settle();
      // Forgets the writes made for adding kVlanA, so the count of 0 below speaks for the refused
      // request alone.
      act([&] { driver->calls.clear(); });
      EXPECT_EQ(c.ask(), 1);
      EXPECT_EQ(ringCount(c.line), 1) << ring();
      EXPECT_EQ(callsOf(NpddCall::vms_add_qvlan), 0u) << "nothing written";
      act([&] {
        const Vlan* v = vlanObject(kVlanA);
        // Checks every blade's row, so that a refused request which had already set a bit, even
        // for the wrong port, would show.
        for (uint32_t tb = 0; tb < Vlan::kNps; ++tb)
          for (uint32_t k = 0; k < Vlan::kPortBitmapBytes; ++k) EXPECT_EQ(v->member[tb][k], 0) << tb;
      });
    });
  }
}

// A LAG counts twice in the VLAN: by its trunk number in the LAG bitmaps and by each of its ports
// in the port bitmaps. Both must carry the same settings.
TEST_F(SvcVlan, ALagJoinsWithItsPortsAndALagTheLagModuleForgotLeavesTheBitmaps) {
  runModules([&] {
    // Trunk 9 with ports A and D, where D, on blade 3 port 9, is the flood port.
    act([&] { putLag(kLag, 9, kPortD.ifIndex, {kPortA.ifIndex, kPortD.ifIndex}); });
    EXPECT_EQ(addVlan(kVlanA, 10), 0);
    EXPECT_EQ(addMember(kVlanA, kLag, 1, 1), 0);
    EXPECT_EQ(setMember(kVlanA, kLag, 1, 0), 0);
    ose::SIGNAL* reply = query(kVlanA);
    ASSERT_NE(reply, nullptr);
    for (const KnownPort& p : {kPortA, kPortD}) {
      EXPECT_TRUE(bit(reply, kMember, p.tb, p.tp)) << p.ifIndex;
      EXPECT_TRUE(bit(reply, kUntagged, p.tb, p.tp));
      EXPECT_TRUE(bit(reply, kLearning, p.tb, p.tp));
      EXPECT_FALSE(bit(reply, kForwarding, p.tb, p.tp));
    }
    // Trunk 9 is byte 9 / 8 = 1, mask 0x80 >> 1 = 0x40.
    EXPECT_EQ(ose::get8(reply, kLagMember + 1), 0x40) << "trunk 9";
    EXPECT_EQ(ose::get8(reply, kLagUntagged + 1), 0x40);
    ose::free_buf(&reply);
    settle();
    act([&] {
      // Both ports joined, yet only one MAC is entered for the LAG, that of its flood port.
      EXPECT_EQ(l2am().m_ucMacTable.objectCount, 1u);
      EXPECT_NE(l2am().m_ucMacTable.find(SvcMod_L2AM_NP::macKey(10, hal_mac_addr_s{{2, 0, 0, 0, 3, 9}}), 0), nullptr)
          << "the flood port's MAC";
      // A port joining the LAG joins the VLAN with the LAG's settings.
      putLag(kLag, 9, kPortD.ifIndex, {kPortA.ifIndex, kPortB.ifIndex, kPortD.ifIndex});
      vlan().addLagMember(kLag, kPortB.ifIndex);
      // Port B, on blade 2 port 7, was never named in a member request. Its learning bit can only
      // come from the LAG's own setting.
      EXPECT_TRUE(vlanObject(kVlanA)->isMember(2, 7));
      EXPECT_TRUE(vlanObject(kVlanA)->getLearning(2, 7));
      EXPECT_EQ(ringCount("lagMembershipChange vlan: 10, trunk: 9"), 1);
      forgetLags();
    });
    // The request still answers 0, but the trunk's bit and the member bit of port D stay set, as
    // the next step shows.
    EXPECT_EQ(removeMember(kVlanA, kLag), 0) << "the LAG module forgot it";
    act([&] {
      EXPECT_TRUE(vlanObject(kVlanA)->isLagMember(9));
      EXPECT_TRUE(vlanObject(kVlanA)->isMember(3, 9));
    });
    EXPECT_EQ(removeVlan(0x5000000F), 0) << "an unknown VLAN";
  });
}

TEST_F(SvcVlan, TheQueryAnswersTheVlanAndItsInterfaceAtTheirOffsets) {
  runModules([&] {
    EXPECT_EQ(addVlan(kVlanA, 300, 0), 0);
    EXPECT_EQ(addMember(kVlanA, kPortB.ifIndex, 0, 3), 0);
    settle();
    // Most of the values differ from one another, so a field placed at the wrong offset in the
    // reply shows up below.
    act([&] { EXPECT_EQ(vlan().configIP(kVlanA, 1, 1400, 2, 3, 4, 0x123, 0x5), 0u); });
    ose::SIGNAL* reply = query(kVlanA);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::sigsize(&reply), 772u);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(reply, 32), 300u);
    // The byte has the opposite sense of the request: learning 0 in the add reads as 1 here.
    EXPECT_EQ(ose::get8(reply, 36), 1) << "added with learning 0";
    EXPECT_EQ(ose::get8(reply, kMember + 2 * 6 + 0), 0x01) << "blade 2, port 7";
    // Blade 2 starts at 2 * 12 and port 7 is the last pair of byte 1, so the filter value 3 is not
    // shifted.
    EXPECT_EQ(ose::get8(reply, kGroupFilters + 2 * 12 + 1), 3) << "port 7: the last pair";
    EXPECT_EQ(ose::get32(reply, 744), 300u);
    EXPECT_NE(ose::get32(reply, 748), 0u) << "the interface handle";
    EXPECT_EQ(ose::get8(reply, 752), 1);
    EXPECT_EQ(ose::get32(reply, 756), 3u);
    EXPECT_EQ(ose::get8(reply, 760), 4);
    EXPECT_EQ(ose::get32(reply, 764), 1400u);
    EXPECT_EQ(ose::get16(reply, 768), 0x123);
    EXPECT_EQ(ose::get8(reply, 770), 2);
    EXPECT_EQ(ose::get8(reply, 771), 1);
    ose::free_buf(&reply);
    act([&] {
      // Subscriber 4 and realm 3 are fixed by the first call, so a call with subscriber 5 is
      // refused. The next call fails because kVlanB was never added, which is why the mismatch is
      // logged only once.
      EXPECT_EQ(vlan().configIP(kVlanA, 1, 1400, 2, 3, 5, 0, 0), uint32_t(UNEXPECTED_ERROR)) << "another subscriber";
      EXPECT_EQ(vlan().configIP(kVlanB, 1, 1400, 2, 3, 4, 0, 0), uint32_t(UNEXPECTED_ERROR));
    });
    EXPECT_EQ(ringCount("VLAN interface sub/realm mismatch?? vlan sub: 4, realm: 3; vipr sub: 5, realm: 3"), 1);
  });
}

TEST_F(SvcVlan, ACounterQueryAsksThePortsOwnSetAndTakesTheAnswerThatNamesIt) {
  runModules([&] {
    // Each NP answers with one record of its request's set and type.
    FakeNpdd::Answer answer;
    // Plays the NP's part: it repeats the counter set and type from the request, which is how the
    // module matches an answer to its query.
    answer.build = [](const FakeNpdd::Call& call, uint32_t, FakeNpdd::Upcall& u) {
      u.data.assign(44, 0);
      ose::put32(u.data.data(), 4, ose::get32(call.records.data(), 4));
      u.data[8] = call.records[8];
      u.data[11] = 1;
      // The two types have different layouts: type 1 has its values at 16, 24 and 32, the other
      // has 64-bit values from offset 12.
      if (u.data[8] == 1) {
        ose::put32(u.data.data(), 16, 100);
        ose::put32(u.data.data(), 24, 200);
        ose::put32(u.data.data(), 32, 3);
      } else {
        ose::put64(u.data.data(), 12, 7);
        ose::put64(u.data.data(), 20, 1000);
      }
    };
    driver->answer(NpddCall::vms_query_qvlan_counters, answer);
    act([&] { putLag(kLag, 4, kPortA.ifIndex, {kPortA.ifIndex, kPortC.ifIndex}); });
    // Added first so that it takes the block at 0. With a base of 40 for kVlanA, a set number that
    // left out the base would be noticed.
    EXPECT_EQ(addVlan(kVlanB, 11), 0);
    EXPECT_EQ(addVlan(kVlanA, 10), 0) << "counter sets 40 to 79";
    EXPECT_EQ(addMember(kVlanA, kPortC.ifIndex), 0);
    settle();
    ose::SIGNAL* reply = counters(kVlanA, kPortC.ifIndex, 1, 3);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get64(reply, HalVlanQueryIfSig::kRxFrames), 100u);
    EXPECT_EQ(ose::get64(reply, HalVlanQueryIfSig::kTxFrames), 200u);
    EXPECT_EQ(ose::get64(reply, HalVlanQueryIfSig::kRxDiscards), 3u);
    ose::free_buf(&reply);
    auto asked = driver->callsOf(NpddCall::vms_query_qvlan_counters);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].targets, kNp3) << "the port's own NP";
    EXPECT_EQ(ose::get32(asked[0].records.data(), 4), 45u) << "counter base 40 + port 5";
    EXPECT_EQ(asked[0].records[8], 1);
    EXPECT_EQ(ose::get32(asked[0].records.data(), 12), 0x9005u);
    EXPECT_EQ(asked[0].records[16], 3) << "the read option";
    EXPECT_EQ(asked[0].records[17], 1);
    // A LAG's members answer one reply with their sum.
    reply = counters(kVlanA, kLag, 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    // Ports A and C each answer 7 and 1000, so the one reply must hold 14 and 2000.
    EXPECT_EQ(ose::get64(reply, HalVlanQueryIfSig::kMtuExceeded), 14u);
    EXPECT_EQ(ose::get64(reply, HalVlanQueryIfSig::kRxFrames), 2000u);
    ose::free_buf(&reply);
    // An answer that names another set is not this query's.
    answer.build = [inner = answer.build](const FakeNpdd::Call& call, uint32_t np, FakeNpdd::Upcall& u) {
      // The earlier builder was copied into the capture before being replaced. Calling
      // answer.build through a reference here would call this lambda again without end.
      inner(call, np, u);
      // The query asked for set 45, so an answer for set 0 must not complete it.
      ose::put32(u.data.data(), 4, 0);
    };
    driver->answer(NpddCall::vms_query_qvlan_counters, answer);
    EXPECT_EQ(counters(kVlanA, kPortC.ifIndex, 1), nullptr) << "unanswered within a second";
    EXPECT_EQ(ringCount("object not found, SvcMod_ASO_VlanIfQuery_Object{0x00010003:0x00000000}"), 1);
    act([&] { putLag(kLag, 4, kPortA.ifIndex, {}); });
    // The misnaming answer is still in place, yet a reply comes: with no ports there is no NP
    // whose answer must be awaited.
    reply = counters(kVlanA, kLag, 1);
    EXPECT_EQ(statusOf(reply), 0) << "a LAG without ports: zero counters";
    settle();
  });
}

TEST_F(SvcVlan, TheInterfaceCompletionIsItsFirstByteAndStrayCompletionsAreDropped) {
  runModules([&] {
    FakeNpdd::Answer refused;
    // Both NPs refuse with code 209. The builder then puts that code in byte 0 of an 8-byte
    // completion and the ifIndex in bytes 4 to 7.
    refused.code(2, 209).code(3, 209);
    refused.build = [](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) {
      u.data.assign(8, 0);
      u.data[0] = u.fields.completion;
      ose::put32(u.data.data(), 4, kVlanB);
    };
    EXPECT_EQ(addVlan(kVlanA, 10), 0);
    settle();
    act([&] { EXPECT_EQ(vlan().vlanIfTable.find(key(kVlanA), 0)->installed, kNp2 | kNp3); });
    // Set only after kVlanA has settled with both NPs installed, so that the refusal meets the
    // configure of kVlanB.
    driver->answerNext(NpddCall::ims_interface_configure, refused);
    EXPECT_EQ(addVlan(kVlanB, 11), 0);
    settle();
    act([&] {
      auto* vlanIf = vlan().vlanIfTable.find(key(kVlanB), 0);
      EXPECT_EQ(vlanIf->refused, kNp2 | kNp3) << "code 209 in byte 0";
      // Completions of no VLAN, of another type, short ones.
      npdd::np_upcall_s u;
      // Bytes 2 and 3 hold the VLAN id: 0x0FA0 is 4000, which no VLAN here has.
      uint8_t data[8] = {0, 0, 0x0F, 0xA0, 0, 0, 0, 0};
      u.data = data;
      // Four bytes are enough to read that id, but too few for a counter answer (vms type 4) or an
      // interface completion (ims type 2). The same record is reused below with only its type
      // changed.
      u.bytes = 4;
      u.count = 1;
      u.type = 1;
      vlan().vms_upcall(u);
      u.type = 3;
      vlan().vms_upcall(u);
      u.type = 4;
      vlan().vms_upcall(u);
      u.type = 2;
      vlan().ims_upcall(u);
      u.type = 7;
      vlan().ims_upcall(u);
    });
    EXPECT_EQ(ringCount("vms upcall for unknown vlan 4000"), 1);
    EXPECT_EQ(ringCount("unexpected vms upcall 3"), 1);
    EXPECT_EQ(ringCount("vms counter upcall of 4 bytes"), 1);
    EXPECT_EQ(ringCount("ims_upcall: short completion of 4 bytes"), 1);
    EXPECT_EQ(ringCount("unexpected ims upcall, type = 7"), 1);
  });
}

TEST_F(SvcVlan, ShortRequestsAndOtherVersionsAreRefused) {
  runModules([&] {
    ose::SIGNAL* reply = request(HalVlanAddIfReq::kNumber, HalVlanAddIfReq::kSize - 1);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), uint32_t(INVALID_ARG));
    ose::free_buf(&reply);
    // The length is right here, so the refusal comes from the 1 written at offset 4, the version.
    reply = request(HalVlanRmReq::kNumber, HalVlanRmReq::kSize, [](ose::SIGNAL* sig) { ose::put32(sig, 4, 1); });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), uint32_t(SIG_VERSION_MISMATCH));
    ose::free_buf(&reply);
  });
}

TEST_F(SvcVlan, VlansAddedAndRemovedOverAndOverNeverDepleteTheLabels) {
  runModules([&] {
    // So few labels make a leak show at once: losing even one a cycle would leave none after eight
    // of the thousand cycles.
    driver->midLabels = 8;
    constexpr int kCycles = 1000;
    int failures = 0;
    for (int k = 0; k < kCycles; ++k) {
      // The helpers return 0 on success, so the sum stays 0 only if every request of every cycle
      // was served.
      failures += addVlan(kVlanA, 10);
      failures += addMember(kVlanA, kPortA.ifIndex);
      // The VLAN goes with port A still a member, so the removal itself has to release what the
      // member held.
      failures += removeVlan(kVlanA);
      // The fake driver records its calls, so the list is emptied every 100 cycles to keep it from
      // growing through the whole run.
      if (k % 100 == 99) act([&] { driver->calls.clear(); });
    }
    settle();
    EXPECT_EQ(failures, 0);
    // Checked after settle(): nothing may still be out, and the next check covers labels given
    // back wrongly.
    EXPECT_TRUE(driver->midLabelsOut.empty());
    EXPECT_EQ(driver->midLabelsMisfreed, 0u);
    EXPECT_EQ(ringCount("cannot allocate mid"), 0);
  });
}

}  // namespace
}  // namespace hal::test
