// The link-aggregation module: trunk ids, trunk interfaces, members with
// their weights, thresholds and flood port, the IP settings, the ripple to
// the VLAN and multicast-id modules, the look-ups and bad requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/agent/anvil_rc.h"
#include "l2_module_fixture.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace hal::test {
namespace {

constexpr uint32_t kLag = 0x60000001, kOtherLag = 0x60000002;

// One member entry of an add or remove request.
struct Member {
  uint32_t ifIndex;
  uint16_t weight = 1;
  uint8_t flood = 0;
};

class SvcLag : public L2ModuleTest {
 protected:
  // The modules with the ports owned by the test process, so that the port
  // module forwards the members' settings here (drained afterwards).
  void runLag(const std::function<void()>& body) {
    runModules([&] {
      const ose::PROCESS test = ose::current_process();
      act([&] {
        for (const auto& [ifIndex, entry] : modules->agent.eth.ifIndexTable()) entry->owner = test;
      });
      body();
      forwardedPortSettings();
    });
  }

  int lagRequest(ose::SIGSELECT number, uint32_t lagIfIndex) {
    return status(number, HalLagReq::kSize,
                  [&](ose::SIGNAL* sig) { ose::put32(sig, HalLagReq::kLagIfIndex, lagIfIndex); });
  }
  int addLag(uint32_t lagIfIndex) { return lagRequest(HalLagReq::kAdd, lagIfIndex); }
  // An add or remove of members; `count` other than -1 is written in place
  // of their number.
  int members(ose::SIGSELECT number, uint32_t lagIfIndex, const std::vector<Member>& entries, int count = -1) {
    using R = HalLagIfReq;
    const auto size = ose::OSBUFSIZE(R::kMember + entries.size() * hal_lag_if_member_s::kSize);
    return status(number, size, [&](ose::SIGNAL* sig) {
      ose::put32(sig, R::kLagIfIndex, lagIfIndex);
      ose::put16(sig, R::kCount, uint16_t(count < 0 ? int(entries.size()) : count));
      for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = R::kMember + i * hal_lag_if_member_s::kSize;
        ose::put32(sig, at + hal_lag_if_member_s::kPortIfIndex, entries[i].ifIndex);
        ose::put16(sig, at + hal_lag_if_member_s::kWeight, entries[i].weight);
        ose::put8(sig, at + hal_lag_if_member_s::kFloodPort, entries[i].flood);
      }
    });
  }
  // The query's answer in one line: "status 0 trunk 1 flood 0x80000001 ip 0
  // mtu 1514 | 1/85/0x80000001 ..." (weight/threshold/member), or "none".
  std::string query(uint32_t lagIfIndex, ose::OSBUFSIZE size = HalLagQueryReq::kSize) {
    using R = HalLagQueryReq;
    // The thresholds are those of the last installation.
    settle();
    ose::SIGNAL* reply = request(R::kNumber, size, [&](ose::SIGNAL* sig) {
      ose::put32(sig, R::kLagIfIndex, lagIfIndex);
      if (size >= R::kSize) ose::put16(sig, R::kCount, 0xFFFF);
    });
    if (!reply) return "none";
    char text[96];
    utils::snprintf(text, sizeof text, "status %u", ose::get8(reply, HalHeader::kStatus));
    std::string line = text;
    if (ose::sigsize(&reply) >= R::kSize && ose::get8(reply, HalHeader::kStatus) == 0) {
      const uint16_t count = ose::get16(reply, R::kCount);
      utils::snprintf(text, sizeof text, " trunk %u flood 0x%08X ip %u mtu %u |", ose::get16(reply, R::kInfo),
                      ose::get32(reply, R::kInfo + 4), ose::get8(reply, R::kInfo + 8),
                      ose::get32(reply, R::kInfo + 20));
      line += count ? text : " count 0";
      for (uint16_t i = 0; i < count && i < 16; ++i) {
        const size_t at = R::kPorts + 8u * i;
        utils::snprintf(text, sizeof text, " %u/%u/0x%08X", ose::get16(reply, at), ose::get16(reply, at + 2),
                        ose::get32(reply, at + 4));
        line += text;
      }
    }
    ose::free_buf(&reply);
    return line;
  }
  uint8_t trunkOf(uint32_t lagIfIndex) {
    uint8_t id = 0xEE;
    act([&] { lag().getLagTrunkId(lagIfIndex, &id); });
    return id;
  }
  // The ports 0x80000100 + n (blade 2, port 10 + n), n below `count`.
  void morePorts(uint32_t count) {
    act([&] {
      for (uint32_t n = 0; n < count; ++n) {
        IfIndexTableEntry& e = *modules->agent.eth.ifIndexTableAdd(0x80000100 + n);
        e.ifHandle = 0x9100 + n;
        e.targetBlade = 2;
        e.targetPort = 10 + n;
        e.owner = ose::current_process();
      }
    });
  }
};

TEST_F(SvcLag, TrunkIdsRunFromOneTo254AndAFreedIdIsTakenAgain) {
  runLag([&] {
    for (uint32_t n = 0; n < SvcMod_LAG_NP::kTrunkIds; ++n) ASSERT_EQ(addLag(0x60000100 + n), 0) << n;
    EXPECT_EQ(trunkOf(0x60000100), 1);
    EXPECT_EQ(trunkOf(0x60000100 + 253), 254);
    EXPECT_EQ(addLag(0x60000100), 0) << "an add again keeps its id";
    EXPECT_EQ(trunkOf(0x60000100), 1);
    EXPECT_EQ(addLag(kLag), 1);
    EXPECT_EQ(ringCount("handleLagAddSig - no trunk IDs available"), 1);
    EXPECT_EQ(trunkOf(kLag), 0) << "the LAG is not kept";
    EXPECT_EQ(lagRequest(HalLagReq::kRm, 0x60000100 + 9), 0);
    EXPECT_EQ(addLag(kLag), 0);
    EXPECT_EQ(trunkOf(kLag), 10) << "the removed LAG's id";
    act([&] {
      uint32_t found = 0;
      EXPECT_EQ(lag().getLagIfIndex(10, &found), 0u);
      EXPECT_EQ(found, kLag);
      EXPECT_EQ(lag().getLagIfIndex(0, &found), uint32_t(UNEXPECTED_ERROR)) << "outside the pool";
      EXPECT_EQ(lag().getLagIfIndex(255, &found), uint32_t(UNEXPECTED_ERROR));
    });
  });
}

TEST_F(SvcLag, ATrunkInterfaceThatCannotBeMadeGivesItsTrunkIdBack) {
  const struct {
    const char* what;
    NpddCall refused;
    const char* line;
    size_t deleted;
  } cases[] = {
      {"create", NpddCall::ims_interface_create, "np_ims_interface_create rc: 0x", 0},
      {"register", NpddCall::ims_interface_register, "np_ims_interface_register rc: 0x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runLag([&] {
      driver->answerNext(c.refused, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
      EXPECT_EQ(addLag(kLag), 1);
      EXPECT_EQ(ringCount(c.line), 1);
      EXPECT_EQ(callsOf(NpddCall::ims_interface_delete), c.deleted) << "a created interface goes again";
      EXPECT_EQ(query(kLag), "status 0 count 0");
      EXPECT_EQ(addLag(kOtherLag), 0);
      EXPECT_EQ(trunkOf(kOtherLag), 1) << "the id came back";
    });
  }
}

TEST_F(SvcLag, MembersGetHashSharesByWeightAndTheTrunkIsInstalledOnEveryNp) {
  const struct {
    std::vector<uint16_t> weights;
    const char* members;
  } cases[] = {
      {{1, 1, 1}, "1/85/0x80000001 1/170/0x80000002 1/255/0x80000003"},
      {{1, 2}, "1/85/0x80000001 2/255/0x80000002"},
      {{0, 0}, "0/0/0x80000001 0/0/0x80000002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    runLag([&] {
      ASSERT_EQ(addLag(kLag), 0);
      settle();
      const int unweighted = ringCount("LAG members have no weight???");
      std::vector<Member> entries;
      for (size_t i = 0; i < c.weights.size(); ++i) entries.push_back({0x80000001 + uint32_t(i), c.weights[i]});
      EXPECT_EQ(members(HalLagIfReq::kAdd, kLag, entries), 0);
      EXPECT_EQ(query(kLag), std::string("status 0 trunk 1 flood 0x80000001 ip 0 mtu 1514 | ") + c.members)
          << "the first member floods with flag 0";
      EXPECT_EQ(ringCount("LAG members have no weight???") > unweighted, c.weights[0] == 0);
      const auto trunks = driver->callsOf(NpddCall::ims_trunk_configure);
      ASSERT_EQ(trunks.size(), 1u) << "one install after the members";
      EXPECT_EQ(trunks[0].targets, kNp2 | kNp3);
      uint32_t handle = 0;
      act([&] { EXPECT_EQ(lag().ifIndexToIfHandle(kLag, &handle), 0u); });
      EXPECT_NE(handle, 0u);
      EXPECT_EQ(ose::get32(trunks[0].records.data(), 0), handle);
      EXPECT_EQ(trunks[0].records[4], c.weights.size());
      act([&] {
        const SvcMod_ASO_LagInterface_Object* o = lag().interfaces->find(key(kLag));
        EXPECT_EQ(o->installed, kNp2 | kNp3);
        EXPECT_EQ(o->outstanding, 0) << "both NPs' answers reached the trunk";
      });
    });
  }
}

TEST_F(SvcLag, TheFloodPortFollowsTheMembersAndAMemberAgainStaysInItsSlot) {
  runLag([&] {
    ASSERT_EQ(addLag(kLag), 0);
    EXPECT_EQ(members(HalLagIfReq::kAdd, kLag, {{kPortA.ifIndex}, {kPortB.ifIndex}, {kPortC.ifIndex}}), 0);
    EXPECT_EQ(members(HalLagIfReq::kAdd, kLag, {{kPortA.ifIndex, 2}, {kPortB.ifIndex, 1, 1}}), 0);
    EXPECT_EQ(query(kLag),
              "status 0 trunk 1 flood 0x80000002 ip 0 mtu 1514 | 2/127/0x80000001 1/191/0x80000002 1/255/0x80000003");
    EXPECT_EQ(members(HalLagIfReq::kRm, kLag, {{kPortB.ifIndex}}), 0);
    EXPECT_EQ(query(kLag), "status 0 trunk 1 flood 0x80000001 ip 0 mtu 1514 | 2/170/0x80000001 1/255/0x80000003")
        << "the lowest slot left floods";
    EXPECT_EQ(members(HalLagIfReq::kRm, kLag, {{kPortA.ifIndex}, {kPortC.ifIndex}}), 0);
    act([&] {
      uint32_t flood = 7;
      EXPECT_EQ(lag().getLagFloodPort(kLag, &flood), uint32_t(UNEXPECTED_ERROR));
      EXPECT_EQ(flood, 0u);
      uint32_t member = 0;
      EXPECT_EQ(lag().getNextLagMember(kLag, &member), uint32_t(UNEXPECTED_ERROR));
    });
    EXPECT_EQ(ringCount("LAG 0x60000001 has no flood port"), 1);
    EXPECT_EQ(members(HalLagIfReq::kRm, kLag, {{kPortA.ifIndex}}), 1) << "not a member";
    EXPECT_EQ(members(HalLagIfReq::kAdd, kLag, {{kPortA.ifIndex}, {0x80000077}, {kPortB.ifIndex}}), 1);
    EXPECT_EQ(query(kLag), "status 0 trunk 1 flood 0x80000001 ip 0 mtu 1514 | 1/255/0x80000001")
        << "the members before the failing one stay";
  });
}

TEST_F(SvcLag, ASeventeenthMemberFailsTheRequestAndTheSixteenStay) {
  runLag([&] {
    morePorts(17);
    ASSERT_EQ(addLag(kLag), 0);
    std::vector<Member> entries;
    for (uint32_t n = 0; n < 17; ++n) entries.push_back({0x80000100 + n});
    EXPECT_EQ(members(HalLagIfReq::kAdd, kLag, entries), 1);
    act([&] {
      std::vector<uint32_t> walked;
      for (uint32_t m = 0; lag().getNextLagMember(kLag, &m) == 0;) walked.push_back(m);
      ASSERT_EQ(walked.size(), 16u);
      EXPECT_EQ(walked.back(), 0x8000010Fu);
    });
    settle();
    const auto trunks = driver->callsOf(NpddCall::ims_trunk_configure);
    ASSERT_FALSE(trunks.empty());
    EXPECT_EQ(trunks.back().records[4], 16) << "the sixteen are installed";
  });
}

TEST_F(SvcLag, IpSettingsReachEveryMemberAndARemovedMemberIsReset) {
  runLag([&] {
    ASSERT_EQ(addLag(kLag), 0);
    EXPECT_EQ(members(HalLagIfReq::kAdd, kLag, {{kPortA.ifIndex}, {kPortB.ifIndex}}), 0);
    forwardedPortSettings();
    act([&] {
      EXPECT_EQ(lag().configIP(kLag, 1, 1400, 2, 3, 4, 5, 0x30), 0u);
      EXPECT_EQ(lag().configIP(0x60000009, 1, 1400, 0, 0, 0, 0, 0), uint32_t(UNEXPECTED_ERROR));
    });
    EXPECT_EQ(ringCount("LAG 0x60000009 not defined??"), 1);
    EXPECT_EQ(forwardedPortSettings(), (std::vector<std::string>{
                                           "configTrunkId 0x80000001 1 1",
                                           "configIP 0x80000001 1 1400 2 3 4 5 0x30",
                                           "configTrunkId 0x80000002 1 1",
                                           "configIP 0x80000002 1 1400 2 3 4 5 0x30",
                                       }));
    EXPECT_EQ(members(HalLagIfReq::kRm, kLag, {{kPortB.ifIndex}}), 0);
    EXPECT_EQ(forwardedPortSettings(), (std::vector<std::string>{
                                           "configIP 0x80000002 0 1500 0 0 0 0 0x0",
                                           "configTrunkId 0x80000002 0 0",
                                       }));
    act([&] { lag().configIP(kLag, 0, 9000, 2, 3, 4, 5, 0x30); });
    EXPECT_EQ(query(kLag), "status 0 trunk 1 flood 0x80000001 ip 0 mtu 1514 | 1/255/0x80000001");
    EXPECT_EQ(forwardedPortSettings(),
              (std::vector<std::string>{"configTrunkId 0x80000001 1 1", "configIP 0x80000001 0 1514 0 0 0 0 0x0"}));
  });
}

TEST_F(SvcLag, EnableDisableAndRemoveReachTheTrunkInterface) {
  runLag([&] {
    ASSERT_EQ(addLag(kLag), 0);
    EXPECT_EQ(members(HalLagIfReq::kAdd, kLag, {{kPortA.ifIndex}}), 0);
    uint32_t handle = 0;
    act([&] { lag().ifIndexToIfHandle(kLag, &handle); });
    EXPECT_EQ(lagRequest(HalLagReq::kEnable, kLag), 0);
    EXPECT_EQ(lagRequest(HalLagReq::kDisable, kLag), 0);
    settle();
    const auto enables = driver->callsOf(NpddCall::ims_interface_enable);
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0].args[0], handle);
    EXPECT_EQ(callsOf(NpddCall::ims_interface_disable), 1u);
    act([&] {
      const SvcMod_ASO_LagState_Object* state = lag().states.find(key(kLag));
      ASSERT_NE(state, nullptr);
      EXPECT_EQ(state->enabled, 0);
      EXPECT_EQ(state->installed, kNp2 | kNp3) << "the NPs' answers reached the state";
    });
    EXPECT_EQ(lagRequest(HalLagReq::kEnable, kOtherLag), 1);
    EXPECT_EQ(ringCount("LAG 0x60000002 not defined??"), 1);
    forwardedPortSettings();
    EXPECT_EQ(lagRequest(HalLagReq::kRm, kLag), 0);
    EXPECT_EQ(forwardedPortSettings(), (std::vector<std::string>{"configTrunkId 0x80000001 0 0"}));
    EXPECT_EQ(callsOf(NpddCall::ims_interface_deregister), 1u);
    const auto deleted = driver->callsOf(NpddCall::ims_interface_delete);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].args[0], handle);
    EXPECT_EQ(query(kLag), "status 0 count 0");
    EXPECT_EQ(lagRequest(HalLagReq::kRm, kLag), 0) << "an unknown LAG";
    EXPECT_EQ(ringCount("lagInterfaceObject 0x60000001 not found???"), 2);
    settle();
    act([&] {
      EXPECT_TRUE(lag().interfaces->objects.empty());
      EXPECT_TRUE(lag().states.objects.empty());
    });
  });
}

TEST_F(SvcLag, MembershipRipplesToTheVlanAndTheMulticastIds) {
  runLag([&] {
    ASSERT_EQ(addLag(kLag), 0);
    ASSERT_EQ(members(HalLagIfReq::kAdd, kLag, {{kPortA.ifIndex}}), 0);
    ASSERT_EQ(addVlan(0x5000000A, 10), 0);
    ASSERT_EQ(addMember(0x5000000A, kLag, 1), 0);
    const uint32_t m = allocMid(), other = allocMid();
    ASSERT_EQ(addLag(kOtherLag), 0);
    EXPECT_EQ(midPort(HalMidReq::kAddPort, m, kOtherLag), 0) << "no flood port: its bit only";
    EXPECT_EQ(midPort(HalMidReq::kAddPort, other, kLag), 0);
    settle();
    act([&] {
      EXPECT_TRUE(mid().ingress.find(key(m))->isLagMember(2));
      EXPECT_EQ(mid().egress[2].find(key(m, 2), 0), nullptr) << "and no port";
    });
    // A member joining a LAG of the VLAN joins the VLAN.
    EXPECT_EQ(members(HalLagIfReq::kAdd, kLag, {{kPortC.ifIndex}}), 0);
    act([&] { EXPECT_TRUE(vlan().vlanTable.find(key(0x5000000A))->isMember(3, 5)); });
    // The other LAG's first member floods: the MID gains the port only.
    EXPECT_EQ(members(HalLagIfReq::kAdd, kOtherLag, {{kPortB.ifIndex}}), 0);
    settle();
    act([&] {
      const SvcMod_ASO_EgMid_Object* e = mid().egress[2].find(key(m, 2), 0);
      ASSERT_NE(e, nullptr);
      EXPECT_TRUE(e->portIsMember(7));
      EXPECT_EQ(mid().egress[2].find(key(other, 2), 0)->portIsMember(7), false) << "a MID without the LAG stays";
    });
    EXPECT_EQ(members(HalLagIfReq::kAdd, kOtherLag, {{kPortD.ifIndex, 1, 1}}), 0);
    settle();
    act([&] {
      EXPECT_FALSE(mid().egress[2].find(key(m, 2))->portIsMember(7));
      EXPECT_TRUE(mid().egress[3].find(key(m, 3))->portIsMember(9)) << "the new flood port";
    });
    EXPECT_EQ(members(HalLagIfReq::kRm, kOtherLag, {{kPortB.ifIndex}, {kPortD.ifIndex}}), 0);
    settle();
    act([&] {
      const SvcMod_ASO_EgMid_Object* e = mid().egress[3].find(key(m, 3), 0);
      EXPECT_TRUE(e == nullptr || !e->portIsMember(9)) << "no flood port left: removed only";
      EXPECT_TRUE(mid().ingress.find(key(m))->isLagMember(2));
    });
  });
}

TEST_F(SvcLag, BadRequestsAreRefusedAndChangeNothing) {
  using R = HalLagIfReq;
  const struct {
    const char* what;
    std::function<int()> ask;
  } cases[] = {
      {"an add of 3 members in room for 1", [this] { return members(R::kAdd, kLag, {{kPortB.ifIndex}}, 3); }},
      {"a remove of 2 members in room for 1", [this] { return members(R::kRm, kLag, {{kPortA.ifIndex}}, 2); }},
      {"an add without its count", [this] { return status(R::kAdd, ose::OSBUFSIZE(R::kMember - 1)); }},
      {"a LAG add without its ifIndex",
       [this] { return status(HalLagReq::kAdd, ose::OSBUFSIZE(HalLagReq::kSize - 1)); }},
      {"a query with no room for its reply",
       [this] { return query(kLag, HalLagQueryReq::kSize - 1) == "status 1" ? 1 : 0; }},
      {"members of an unknown LAG", [this] { return members(R::kAdd, kOtherLag, {{kPortB.ifIndex}}); }},
      {"a wrong version",
       [this] {
         return status(HalLagReq::kDisable, HalLagReq::kSize, [](ose::SIGNAL* sig) {
           ose::put8(sig, HalHeader::kVersion, 1);
           ose::put32(sig, HalLagReq::kLagIfIndex, kLag);
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runLag([&] {
      ASSERT_EQ(addLag(kLag), 0);
      ASSERT_EQ(members(R::kAdd, kLag, {{kPortA.ifIndex}}), 0);
      EXPECT_EQ(c.ask(), 1);
      EXPECT_EQ(query(kLag), "status 0 trunk 1 flood 0x80000001 ip 0 mtu 1514 | 1/255/0x80000001");
    });
  }
  runLag([&] {
    EXPECT_EQ(query(kLag), "status 0 count 0") << "an unknown LAG answers no member";
    act([&] {
      uint8_t trunk = 9;
      EXPECT_EQ(lag().getLagTrunkId(kLag, &trunk), uint32_t(UNEXPECTED_ERROR));
      EXPECT_EQ(trunk, 0);
      uint32_t handle = 0, member = 0;
      EXPECT_EQ(lag().ifIndexToIfHandle(kLag, &handle), uint32_t(UNEXPECTED_ERROR));
      EXPECT_EQ(lag().getNextLagMember(kLag, &member), uint32_t(UNEXPECTED_ERROR));
    });
  });
}

TEST_F(SvcLag, CompletionsReachOnlyTheirLagsObject) {
  const struct {
    uint16_t type;
    uint32_t bytes, lagIfIndex;
    const char* line;
  } cases[] = {
      {5, 8, kLag, "unexpected upcall, type = 5"},
      {8, 7, kLag, "ims_upcall: short completion of 7 bytes"},
      {3, 8, kOtherLag, "LAG 0x60000002 not found???"},
      {8, 8, kOtherLag, "LAG 0x60000002 not found???"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    runLag([&] {
      ASSERT_EQ(addLag(kLag), 0);
      ASSERT_EQ(members(HalLagIfReq::kAdd, kLag, {{kPortA.ifIndex}}), 0);
      settle();
      act([&] {
        SvcMod_ASO_LagInterface_Object* lagObject = lag().interfaces->find(key(kLag));
        lagObject->add(kAllNps);
        ASSERT_EQ(lagObject->outstanding, kNp2 | kNp3) << "a trunk installation awaits its answers";
        uint8_t data[8] = {};
        ose::put32(data, 4, c.lagIfIndex);
        npdd::np_upcall_s u;
        u.type = c.type;
        u.sourceNp = 2;
        u.correlator = lagObject->correlator;
        u.data = data;
        u.bytes = c.bytes;
        EXPECT_EQ(lag().ims_upcall(u), 0u);
        EXPECT_EQ(lagObject->outstanding, kNp2 | kNp3) << "taken by no object";
      });
      EXPECT_EQ(ringCount(c.line), 1) << ring();
    });
  }
}

}  // namespace
}  // namespace hal::test
