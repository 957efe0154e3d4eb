// Sharing between virtual services and the virtual-service groups, through
// the broker to the layer: which services may share a service group or a
// real service, the group 1 "default" the layer forms for them, the group
// table's checks and the services it configures again; and the checks of
// real services and groups against the services that use them.

#include <gtest/gtest.h>

#include <ostream>

#include "agent_fixture.h"
#include "l4_fixture.h"
#include "strata/corral/corral_vsg.h"

namespace strata::test {
namespace {

constexpr uint32_t kAppL4FulcrumAdv = 1;
using VSG = VSGroupBaseTable;

class CorralSharing : public CorralL4Services {
 protected:
  // A group "sg2" that lists the real service rs1 of "sg" too.
  void secondGroupOverRs1() {
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 2, "sg2");
                    word(b, SG::loadBalanceType_fx, kLbWeightedHash);
                    names(b, SG::cfgRealServices_fx, {"rs1"});
                  }),
              0u);
  }
  static const VsGroupTableStruct* vsGroup(CorralProcess& process, uint16_t index) {
    return process.corral->vsGroups->entities.findEntity(index);
  }
  static std::vector<std::string> members(const VsGroupTableStruct* group) {
    std::vector<std::string> out;
    for (const _corralNameList* node = group ? group->services : nullptr; node; node = node->next)
      out.push_back(node->name);
    return out;
  }
};

// Two services of a type through two groups over one real service, or
// through one group.
struct SharingCase {
  const char* what;
  uint32_t type;
  bool throughOneGroup;
  uint32_t result;
  uint32_t message;
  const char* line;
};

// A case shows as its description, the same in every run.
void PrintTo(const SharingCase& c, std::ostream* out) { *out << c.what; }

class CorralSharingCases : public CorralSharing, public testing::WithParamInterface<SharingCase> {};

TEST_P(CorralSharingCases, WhoMayShareARealServiceOrAGroup) {
  const SharingCase& c = GetParam();
  start([&](CorralProcess& process) {
    ready(process);
    secondGroupOverRs1();
    const auto row = [&](const char* name, uint32_t index, const char* group) {
      ServiceRow r{name, index, c.type, kVip, 80 + index, kVsProtocolTcp, group};
      if (c.type == kAppTdlb) {
        r.vip = std::nullopt;
        r.range = "10.1." + std::to_string(index) + ".0-10.1." + std::to_string(index) + ".9";
      }
      return r;
    };
    ASSERT_EQ(service(row("v1", 1, "sg")), 0u);
    uint32_t message = 0;
    EXPECT_EQ(service(row("v2", 2, c.throughOneGroup ? "sg" : "sg2"), &message), c.result);
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(hasLine(c.line));
    EXPECT_EQ(vs(process, 1)->groupId, c.result ? 65534 : 1);
  });
}

INSTANTIATE_TEST_SUITE_P(Types, CorralSharingCases,
                         testing::Values(SharingCase{"L4FULCRUM through two groups", kAppL4Fulcrum, false, 35, 13,
                                                     "Cannot set vs v2 and v1 to default group, invalid apptype"},
                                         SharingCase{"L4FULCRUM through one group", kAppL4Fulcrum, true, 35, 12,
                                                     "Cannot set vs v2 and v1 to default group, invalid apptype"},
                                         SharingCase{"TDLB through two groups", kAppTdlb, false, 0, 0,
                                                     "Creating vsGroup default for vs v2 and vs v1"},
                                         // Its group is switched to roundRobin: message 2.
                                         SharingCase{"L4FULCRUM_ADV through two groups", kAppL4FulcrumAdv, false, 0, 2,
                                                     "Creating vsGroup default for vs v2 and vs v1"}));

// Ungrouped terminated services that come to share a group form the group
// 1 "default", stored through the broker; the service already there gives
// back the engine it had for itself and follows the group's.
TEST_F(CorralSharing, TerminatedServicesSharingAGroupFormTheDefaultGroup) {
  start([&](CorralProcess& process) {
    ready(process);
    engine(1);
    engine(2);
    ASSERT_EQ(service({"v1", 1, kAppL4FulcrumAdv, kVip, 81}), 0u);
    EXPECT_EQ(vs(process, 1)->groupId, 65534) << "the index-1 service outside groups";
    ASSERT_TRUE(await([&] { return hasLine("VS v1 using TTE slot 1"); }));
    ASSERT_EQ(service({"v2", 2, kAppL4FulcrumAdv, kVip, 82}), 0u);
    EXPECT_TRUE(hasLine("Found duplicate SG in VS v2 and v1"));
    EXPECT_TRUE(hasLine("Creating vsGroup default for vs v2 and vs v1"));
    EXPECT_TRUE(hasLine("removing vs v1 from TTE slot 1, engine 0"));
    EXPECT_TRUE(hasLine("Reconfiguring vs v1 from slot 1 to slot 2"));
    EXPECT_EQ(vs(process, 1)->groupId, 1);
    EXPECT_EQ(vs(process, 2)->groupId, 1);
    ASSERT_TRUE(await([&] { return hasLine("VS v2 using TTE slot 2"); }));
    EXPECT_EQ(vs(process, 1)->engine.slot, 2);
    EXPECT_EQ(vs(process, 2)->engine.slot, 2);
    const VsGroupTableStruct* group = vsGroup(process, 1);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->name, "default");
    EXPECT_EQ(members(group), (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(group->engine.slot, 2);
    EXPECT_EQ(users(process, 1), 0) << "v1's own engine given back";
    EXPECT_EQ(users(process, 2), 1) << "the group, not its services, counted";
    // A real service the two use through the same group is no duplicate.
    EXPECT_FALSE(hasLine("Found duplicate RS in VS v2 and v1"));

    // The row went to the store through the broker: a new process finds
    // the group.
    EXPECT_FALSE(hasLine("vsGroup default not stored"));
    send_new(TestCorral::kQuit, process.pid);
    ASSERT_TRUE(await([&] { return process.corral == nullptr; }));
    CorralProcess again(kTestVSwitch);
    ASSERT_TRUE(await([&] { return again.corral->cairnInitComplete != 0; }));
    ASSERT_NE(vsGroup(again, 1), nullptr);
    EXPECT_EQ(vsGroup(again, 1)->name, "default");
    EXPECT_EQ(members(vsGroup(again, 1)), (std::vector<std::string>{"v1", "v2"}));
    ASSERT_NE(vs(again, 1), nullptr);
    EXPECT_EQ(vs(again, 1)->name, "v1");
    ASSERT_NE(vs(again, 2), nullptr);
    EXPECT_EQ(vs(again, 2)->name, "v2");
  });
}

TEST_F(CorralSharing, AServiceInAnotherGroupMayNotShare) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "VSGroup", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, VSG::name_fx, 5, "five");
                    names(b, VSG::virtualServices_fx, {"v1"});
                  }),
              0u);
    ASSERT_EQ(service({"v1", 1, kAppL4FulcrumAdv, kVip, 81}), 0u);
    EXPECT_EQ(vs(process, 1)->groupId, 5) << "it joins its group at its create";
    uint32_t message = 0;
    EXPECT_EQ(service({"v2", 2, kAppL4FulcrumAdv, kVip, 82}, &message), 35u);
    EXPECT_EQ(message, 12u);
    EXPECT_TRUE(hasLine("Cannot set vs v2 and v1 to default group, either in groups"));
    EXPECT_EQ(vsGroup(process, 1), nullptr);
  });
}

class CorralVsGroups : public CorralSharing {
 protected:
  uint32_t groupRow(ose::SIGSELECT op, uint32_t index, const char* name, const std::vector<std::string>& list,
                    uint32_t* message = nullptr) {
    return ask(
        op, "VSGroup", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, VSG::name_fx, index, name);
          if (op != cairn::CAIRN_DELETE) names(b, VSG::virtualServices_fx, list);
        },
        message);
  }
  // The create check of a new group "big" with `list`, run on the table.
  static uint32_t checkInPlace(CorralProcess& process, const std::vector<std::string>& list) {
    uint32_t rc = 0xFFFFFFFF;
    process.act([&] {
      vsGroupTable& table = *process.corral->vsGroups;
      table.virtualServices.clear();
      uint32_t index = 0;
      for (const std::string& name : list) table.virtualServices.emplace_back(++index, name.c_str());
      table.setPresent(VSG::virtualServices_fx);
      VsGroupTableStruct* record = table.allocEntity("big", 9);
      rc = table.checkEntity(record, true);
      table.freeEntity(record);
      table.virtualServices.clear();
      table.clearPresent(VSG::virtualServices_fx);
    });
    return rc;
  }
  static std::vector<std::string> manyNames(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 1; i <= count; ++i) out.push_back("n" + std::to_string(i));
    return out;
  }
};

TEST_F(CorralVsGroups, ListsOfUpTo1025NamesEachOnce) {
  start([&](CorralProcess& process) {
    ready(process);
    // Lists that long outgrow one buffer of the test's broker: the table
    // checks them in place.
    EXPECT_EQ(checkInPlace(process, manyNames(1026)), 35u);
    EXPECT_EQ(failuresOf(corral_evt_vsg_config_failed).back(), "virtual service list too long");
    EXPECT_EQ(checkInPlace(process, manyNames(1025)), 0u);
    // A name twice is kept once.
    EXPECT_EQ(groupRow(cairn::CAIRN_CREATE, 2, "twice", {"v1", "v1"}), 0u);
    EXPECT_EQ(members(vsGroup(process, 2)), (std::vector<std::string>{"v1"}));
    EXPECT_EQ(groupRow(cairn::CAIRN_CREATE, 3, "none", {}), 35u);
    EXPECT_EQ(failuresOf(corral_evt_vsg_config_failed).back(), "virtual service list has no entries");
  });
}

TEST_F(CorralVsGroups, ServicesJoinAndLeaveAndAreConfiguredAgain) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(groupRow(cairn::CAIRN_CREATE, 3, "g", {"v1", "v2"}), 0u);
    ASSERT_EQ(service({"v1", 1, kAppL4FulcrumAdv, kVip, 81}), 0u);
    EXPECT_EQ(vs(process, 1)->groupId, 3) << "joins at its create";
    groupOfItsOwn("sg2", 2, "rs9", 9, kLbRoundRobin);
    ASSERT_EQ(service({"v2", 2, kAppL4FulcrumAdv, kVip, 82, kVsProtocolTcp, "sg2"}), 0u);
    const int before = countLines("Configuring Virtual Service v1, ID 1");
    const int before2 = countLines("Configuring Virtual Service v2, ID 2");
    // The same list again configures nobody.
    EXPECT_EQ(groupRow(cairn::CAIRN_MODIFY, 3, "g", {"v1", "v2"}), 0u);
    EXPECT_EQ(countLines("Configuring Virtual Service v1, ID 1"), before);
    // v1 leaves: no group, and configured again.
    EXPECT_EQ(groupRow(cairn::CAIRN_MODIFY, 3, "g", {"v2"}), 0u);
    EXPECT_EQ(vs(process, 1)->groupId, 65534);
    EXPECT_GT(countLines("Configuring Virtual Service v1, ID 1"), before);
    EXPECT_GT(countLines("Configuring Virtual Service v2, ID 2"), before2) << "the one that stays too";
    EXPECT_EQ(vs(process, 2)->groupId, 3);
  });
}

// A service waits while another service of its virtual-service group
// does, and so does a name the group lists before its service exists.
TEST_F(CorralVsGroups, AServiceWaitsForTheAcknowledgementsOfItsGroupsOthers) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(groupRow(cairn::CAIRN_CREATE, 3, "g", {"v1", "v2", "v3"}), 0u);
    ASSERT_EQ(service({"v1", 1, kAppL4FulcrumAdv, kVip, 81}), 0u);
    groupOfItsOwn("sg2", 2, "rs9", 9, kLbRoundRobin);
    ASSERT_EQ(service({"v2", 2, kAppL4FulcrumAdv, kVip, 82, kVsProtocolTcp, "sg2"}), 0u);
    ASSERT_TRUE(await([&] { return !(vs(process, 2)->flags & kEntityWaiting); }));
    const auto pending = [&](const char* name) {
      bool out = false;
      process.act([&] { out = process.corral->virtualServices->checkForEntityAcksPending(name); });
      return out;
    };
    EXPECT_FALSE(pending("v1"));
    process.act([&] { vs(process, 2)->flags |= kEntityWaitHal; });
    EXPECT_TRUE(pending("v1"));
    EXPECT_TRUE(hasLine("VS v2, in same vsGroup as v1 waiting for ACK"));
    EXPECT_TRUE(pending("v3")) << "listed, not yet created";
    process.act([&] { vs(process, 2)->flags &= ~kEntityWaitHal; });
    EXPECT_FALSE(pending("v1"));
    // A real service of its group at the subscriber manager.
    process.act([&] { process.corral->realServices->entities.findEntity("rs1")->flags |= kEntityWaitOsm; });
    EXPECT_TRUE(pending("v1"));
    EXPECT_TRUE(hasLine("RealService rs1 waiting for OSM ACK"));
    EXPECT_FALSE(pending("v2")) << "another service group";
    process.act([&] { process.corral->realServices->entities.findEntity("rs1")->flags &= ~kEntityWaitOsm; });
  });
}

TEST_F(CorralVsGroups, MembersMustTerminateWithOneProtocol) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"v0", 1, kAppL4Fulcrum, kVip, 81, kVsProtocolTcp, "g0"}), 0u);
    ASSERT_EQ(service({"t1", 2, kAppL4FulcrumAdv, kVip, 82, kVsProtocolTcp, "g1"}), 0u);
    ASSERT_EQ(service({"t2", 3, kAppL4FulcrumAdv, kVip, 83, kVsProtocolTcp, "g2"}), 0u);
    process.act([&] { vs(process, 3)->protocol = kVsProtocolUdp; });
    uint32_t message = 0;
    EXPECT_EQ(groupRow(cairn::CAIRN_CREATE, 1, "g", {"v0"}, &message), 35u);
    EXPECT_EQ(message, 3u);
    EXPECT_EQ(groupRow(cairn::CAIRN_CREATE, 1, "g", {"t1", "t2"}, &message), 35u);
    EXPECT_EQ(message, 4u);
    ASSERT_EQ(groupRow(cairn::CAIRN_CREATE, 1, "g", {"t1"}), 0u);
    EXPECT_EQ(groupRow(cairn::CAIRN_CREATE, 2, "h", {"t1"}, &message), 35u);
    EXPECT_EQ(message, 2u) << "in another group";
  });
}

// A service in a group must keep a terminated type.
TEST_F(CorralVsGroups, AGroupedServiceCannotBecomeNonTerminated) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(groupRow(cairn::CAIRN_CREATE, 4, "g", {"v1"}), 0u);
    ASSERT_EQ(service({"v1", 1, kAppL4FulcrumAdv, kVip, 81}), 0u);
    const auto retype = [&](uint32_t type, uint32_t* message) {
      return ask(
          cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch,
          [&](cairn_SignalBuffer& b) {
            key(b, VS::name_fx, 1, "v1");
            word(b, VS::appServiceType_fx, type);
          },
          message);
    };
    uint32_t message = 0;
    EXPECT_EQ(retype(kAppL4Fulcrum, &message), 35u);
    EXPECT_EQ(message, 30u);
    EXPECT_EQ(failuresOf(corral_evt_vs_config_failed).back(), "VS of appServiceType L4FULCRUM cannot be in a group");
    EXPECT_EQ(vs(process, 1)->appServiceType, kAppL4FulcrumAdv);
    // Out of the group it may.
    ASSERT_EQ(groupRow(cairn::CAIRN_DELETE, 4, "g", {}), 0u);
    EXPECT_EQ(retype(kAppL4Fulcrum, &message), 0u);
  });
}

// Services of a group that share a service group: none may leave, and the
// group is not removed; the removal asks first.
TEST_F(CorralVsGroups, ServicesSharingObjectsHoldTheGroup) {
  start([&](CorralProcess& process) {
    ready(process);
    engine(1);
    ASSERT_EQ(service({"v1", 1, kAppL4FulcrumAdv, kVip, 81}), 0u);
    ASSERT_EQ(service({"v2", 2, kAppL4FulcrumAdv, kVip, 82}), 0u);
    ASSERT_NE(vsGroup(process, 1), nullptr);
    uint32_t message = 0;
    EXPECT_EQ(groupRow(cairn::CAIRN_MODIFY, 1, "default", {"v2"}, &message), 35u);
    EXPECT_EQ(message, 6u);
    EXPECT_EQ(failuresOf(corral_evt_vsg_config_failed).back(), "cannot remove vs, entities are shared");
    flags = cairn::CAIRN_FLAG_INTERACTIVE;
    uint32_t question = 0;
    EXPECT_EQ(ask(
                  cairn::CAIRN_DELETE, "VSGroup", kTestVSwitch,
                  [](cairn_SignalBuffer& b) { key(b, VSG::name_fx, 1, "default"); }, nullptr, &question),
              1u);
    EXPECT_EQ(question, 1u);
    flags = 0;
    EXPECT_EQ(groupRow(cairn::CAIRN_DELETE, 1, "default", {}, &message), 36u);
    EXPECT_EQ(message, 5u);
    EXPECT_NE(vsGroup(process, 1), nullptr);
    // Once v2 uses a group of its own, the group goes and its engine with it.
    groupOfItsOwn("sg2", 2, "rs9", 9, kLbRoundRobin);
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, VS::name_fx, 2, "v2");
                    key(b, VS::serviceGroupName_fx, 2, "sg2");
                  }),
              0u);
    EXPECT_EQ(groupRow(cairn::CAIRN_DELETE, 1, "default", {}), 0u);
    EXPECT_TRUE(hasLine("removing VS Group default from TTE slot 1, engine 0"));
    ASSERT_TRUE(await([&] { return vsGroup(process, 1) == nullptr; }));
    EXPECT_EQ(vs(process, 1)->groupId, 65534);
    EXPECT_EQ(vs(process, 2)->groupId, 65533);
  });
}

// The checks of a real service's row and of a group's list against the
// groups and services that use them.
class CorralSharedChecks : public CorralSharing {
 protected:
  uint32_t realService(ose::SIGSELECT op, uint32_t index, const char* name,
                       const std::vector<std::pair<unsigned, uint32_t>>& fields, uint32_t* message) {
    return ask(
        op, "Real_Svc_Table", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, RS::name_fx, index, name);
          if (op == cairn::CAIRN_CREATE) key(b, RS::hostName_fx, 1, "web");
          for (const auto& [fx, value] : fields) word(b, fx, value);
        },
        message);
  }
  uint32_t groupList(ose::SIGSELECT op, uint32_t index, const char* name, const std::vector<std::string>& list,
                     const char* health, uint32_t* message) {
    return ask(
        op, "SG_Table", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, SG::name_fx, index, name);
          if (op == cairn::CAIRN_CREATE) word(b, SG::loadBalanceType_fx, kLbWeightedHash);
          names(b, SG::cfgRealServices_fx, list);
          if (health) key(b, SG::healthName_fx, 1, health);
        },
        message);
  }
};

TEST_F(CorralSharedChecks, ARealServiceWeightIsCheckedInEachOfItsGroupsThenItsServices) {
  start([&](CorralProcess& process) {
    ready(process);  // "sg": rs1 (weight 1), rs2 (weight 2), no health check
    uint32_t message = 0;
    ASSERT_EQ(realService(cairn::CAIRN_CREATE, 5, "heavy", {{RS::port_fx, 1005}, {RS::weight_fx, 65000}}, &message),
              0u);
    ASSERT_EQ(groupList(cairn::CAIRN_CREATE, 2, "sg2", {"rs1", "heavy"}, "hc", &message), 0u);
    const auto weight = [&](uint32_t value) {
      return realService(cairn::CAIRN_MODIFY, 1, "rs1", {{RS::weight_fx, value}}, &message);
    };
    EXPECT_EQ(weight(535), 0u) << "65535 in sg2, 537 in sg";
    EXPECT_EQ(weight(536), 35u);
    EXPECT_EQ(message, 5u) << "sg2 alone overflows";
    EXPECT_EQ(realService(cairn::CAIRN_MODIFY, 1, "rs1", {{RS::weight_fx, 256}}, &message), 0u)
        << "256 is a static weight";
    EXPECT_EQ(process.corral->realServices->entities.findEntity(uint16_t(1))->weight, 256u);
    // A dynamic weight: first the group without a health check, then the
    // service persisting by source address.
    ASSERT_EQ(service({"v1", 1, kAppL4Fulcrum, kVip, 80, kVsProtocolTcp, "sg", "",
                       [](cairn_SignalBuffer& b) { word(b, VS::persistType_fx, 3); }}),
              0u);
    EXPECT_EQ(weight(0), 35u);
    EXPECT_EQ(message, 14u);
    ASSERT_EQ(groupList(cairn::CAIRN_MODIFY, 1, "sg", {"rs1", "rs2"}, "hc", &message), 0u);
    EXPECT_EQ(weight(0), 35u);
    EXPECT_EQ(message, 4u);
  });
}

// A real service that two groups name before it exists may not join
// services of different virtual-service groups.
TEST_F(CorralSharedChecks, ARealServiceCreatedUnderTwoUnsharableServicesIsRefused) {
  start([&](CorralProcess& process) {
    ready(process);
    uint32_t message = 0;
    ASSERT_EQ(groupList(cairn::CAIRN_MODIFY, 1, "sg", {"rs1", "late"}, nullptr, &message), 0u);
    groupOfItsOwn("sg2", 2, "rs9", 9);
    ASSERT_EQ(groupList(cairn::CAIRN_MODIFY, 2, "sg2", {"rs9", "late"}, nullptr, &message), 0u);
    ASSERT_EQ(service({"v1", 1, kAppL4Fulcrum, kVip, 80, kVsProtocolTcp, "sg"}), 0u);
    ASSERT_EQ(service({"v2", 2, kAppL4Fulcrum, kVip, 81, kVsProtocolTcp, "sg2"}), 0u);
    EXPECT_EQ(realService(cairn::CAIRN_CREATE, 7, "late", {{RS::port_fx, 1007}}, &message), 36u);
    EXPECT_EQ(message, 17u);
    EXPECT_EQ(failuresOf(corral_evt_rs_config_failed).back(), "RS is in another VirtualService");
    EXPECT_EQ(process.corral->realServices->entities.findEntity("late"), nullptr);
  });
}

TEST_F(CorralSharedChecks, AGroupListSuitsTheServicesThatUseIt) {
  start([&](CorralProcess& process) {
    ready(process);
    groupOfItsOwn("sg2", 2, "rs9", 9);
    ASSERT_EQ(service({"v1", 1, kAppL4Fulcrum, kVip, 80, kVsProtocolTcp, "sg"}), 0u);
    ASSERT_EQ(service({"v2", 2, kAppL4Fulcrum, kVip, 81, kVsProtocolTcp, "sg2"}), 0u);
    uint32_t message = 0;
    ASSERT_EQ(
        realService(cairn::CAIRN_CREATE, 5, "udp", {{RS::port_fx, 1005}, {RS::protocol_fx, kRsProtocolUdp}}, &message),
        0u);
    ASSERT_EQ(realService(cairn::CAIRN_CREATE, 6, "ssl", {{RS::port_fx, 1006}, {RS::encryption_fx, 1}}, &message), 0u);
    ASSERT_EQ(realService(cairn::CAIRN_CREATE, 7, "dyn", {{RS::port_fx, 1007}, {RS::weight_fx, 0}}, &message), 0u);
    struct Case {
      std::vector<std::string> list;
      const char* health;
      uint32_t message;
      const char* event;
    };
    const Case cases[] = {
        {{"rs9", "rs1"}, nullptr, 3, "Real Service is in another Service Group"},
        {{"rs9", "udp"}, nullptr, 12, "Protocol mismatch between Real Service and Virtual Service"},
        {{"rs9", "ssl"}, nullptr, 13, "Encryption mismatch between Real Service and VirtualService"},
        {{"rs9", "dyn"}, nullptr, 5, "RS weight is dynamic and no healthCheck defined"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.event);
      EXPECT_EQ(groupList(cairn::CAIRN_MODIFY, 2, "sg2", c.list, c.health, &message), 35u);
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(failuresOf(corral_evt_sg_config_failed).back(), c.event);
    }
    // Under source-address persistence a dynamic weight is refused even
    // with a health check.
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, VS::name_fx, 2, "v2");
                    word(b, VS::persistType_fx, 3);
                  }),
              0u);
    EXPECT_EQ(groupList(cairn::CAIRN_MODIFY, 2, "sg2", {"rs9", "dyn"}, "hc", &message), 35u);
    EXPECT_EQ(message, 4u);
    EXPECT_EQ(failuresOf(corral_evt_sg_config_failed).back(), "RS weight is dynamic for QP persistType of srcAddress");
  });
}

// A request that only sets the selection method is checked against the
// stored lists: the users' persistence may have changed meanwhile.
TEST_F(CorralSharedChecks, ASelectionMethodAloneChecksTheStoredListAgain) {
  start([&](CorralProcess& process) {
    ready(process);
    groupOfItsOwn("sg2", 2, "rs9", 9);
    uint32_t message = 0;
    ASSERT_EQ(realService(cairn::CAIRN_CREATE, 7, "dyn", {{RS::port_fx, 1007}, {RS::weight_fx, 0}}, &message), 0u);
    ASSERT_EQ(groupList(cairn::CAIRN_MODIFY, 2, "sg2", {"rs9", "dyn"}, "hc", &message), 0u);
    ASSERT_EQ(service({"v2", 2, kAppL4Fulcrum, kVip, 81, kVsProtocolTcp, "sg2"}), 0u);
    const auto selection = [&] {
      return cairn::test::askRow(broker.pid(), {cairn::CAIRN_MODIFY, tableId("SG_Table"), kTestVSwitch << 8, 0,
                                                cairn::CAIRN_SIG_VERSION, 1, [](cairn_SignalBuffer& b) {
                                                  key(b, SG::name_fx, 2, "sg2");
                                                  word(b, SG::loadBalanceType_fx, kLbWeightedHash);
                                                }});
    };
    EXPECT_EQ(selection().result, 0u);
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, VS::name_fx, 2, "v2");
                    word(b, VS::persistType_fx, 3);
                  }),
              0u);
    const cairn::test::RowAnswer answer = selection();
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, 35u);
    EXPECT_EQ(answer.message, 4u);
    EXPECT_EQ(answer.errors, std::vector<uint32_t>{SG::cfgRealServices_fx});
    EXPECT_EQ(failuresOf(corral_evt_sg_config_failed).back(), "RS weight is dynamic for QP persistType of srcAddress");
  });
}

// A dynamic weight without a health check names the health name as the
// field to mend.
TEST_F(CorralSharedChecks, ADynamicWeightWithoutHealthCheckFlagsTheHealthName) {
  start([&](CorralProcess& process) {
    ready(process);
    uint32_t message = 0;
    ASSERT_EQ(realService(cairn::CAIRN_CREATE, 7, "dyn", {{RS::port_fx, 1007}, {RS::weight_fx, 0}}, &message), 0u);
    const cairn::test::RowAnswer answer =
        cairn::test::askRow(broker.pid(), {cairn::CAIRN_CREATE, tableId("SG_Table"), kTestVSwitch << 8, 0,
                                           cairn::CAIRN_SIG_VERSION, 1, [](cairn_SignalBuffer& b) {
                                             key(b, SG::name_fx, 2, "sg2");
                                             word(b, SG::loadBalanceType_fx, kLbWeightedHash);
                                             names(b, SG::cfgRealServices_fx, {"dyn"});
                                           }});
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, 35u);
    EXPECT_EQ(answer.message, 5u);
    EXPECT_EQ(answer.errors, std::vector<uint32_t>{SG::healthName_fx});
    EXPECT_EQ(process.corral->serviceGroups->entities.findEntity("sg2"), nullptr);
  });
}

}  // namespace
}  // namespace strata::test
