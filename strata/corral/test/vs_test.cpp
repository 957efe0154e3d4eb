// Layer-4 virtual services through the broker to the fake HAL agent and the
// IP layer: the checks of a row, the complete check, the enable order, the
// agent's answers, the disable and delete, and the agent lost and back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "l4_fixture.h"
#include "strata/corral/corral_resources.h"
#include "strata/corral/corral_vs.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata::test {
namespace {

using VsAdd = hal::HalCorralVirtualServiceAddSig;
using hal::hal_virtual_service_s;

// ---------------------------------------------------------------------------
// The complete check

TEST_F(CorralL4Services, TheCompleteCheckStopsAtItsFirstReason) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"v1", 1}), 0u);
    struct Case {
      const char* what;
      std::function<void(Corral&, VirtServiceTableStruct&)> set;
      bool complete;
      uint8_t faults;
    };
    const auto vrouterAdmin = [](Corral& c, uint8_t admin) {
      static_cast<corralRealmConfigTable*>(c.realmConfigTable.get())->findVrouter(kTestVSwitch, kDefault)->admin =
          admin;
    };
    const auto rs = [](Corral& c, uint16_t i) { return c.realServices->entities.findEntity(i); };
    const auto sg = [](Corral& c) { return c.serviceGroups->entities.findEntity("sg"); };
    const std::vector<Case> cases = {
        {"complete", [](Corral&, VirtServiceTableStruct&) {}, true, 0},
        {"disabled", [](Corral&, VirtServiceTableStruct& v) { v.flags &= ~kEntityEnabled; }, false, 0},
        {"vSwitch down, vRouter unknown too",
         [](Corral& c, VirtServiceTableStruct& v) {
           c.vswitchAdminUp = 0;
           v.vrouter = kNoVrouter;
         },
         false, kFaultVswitchDisabled},
        {"vRouter 255", [](Corral&, VirtServiceTableStruct& v) { v.vrouter = kNoVrouter; }, false,
         kFaultVrouterUnknown},
        {"vRouter unknown", [](Corral&, VirtServiceTableStruct& v) { v.vrouter = 9; }, false, kFaultVrouterUnknown},
        {"vRouter disabled", [&](Corral& c, VirtServiceTableStruct&) { vrouterAdmin(c, 0); }, false,
         kFaultVrouterDisabled},
        {"terminated without engine", [](Corral&, VirtServiceTableStruct& v) { v.appServiceType = 1; }, false,
         kFaultNoEngine},
        {"group disabled", [&](Corral& c, VirtServiceTableStruct&) { sg(c)->flags &= ~kEntityEnabled; }, false, 0},
        {"group to be disabled", [&](Corral& c, VirtServiceTableStruct&) { sg(c)->flags |= kEntityDisableRequested; },
         false, 0},
        {"no active real service",
         [&](Corral& c, VirtServiceTableStruct&) {
           rs(c, 1)->flags &= ~kEntityEnabled;
           rs(c, 2)->flags &= ~kEntityEnabled;
         },
         false, 0},
        {"one quiescing real service",
         [&](Corral& c, VirtServiceTableStruct&) {
           rs(c, 1)->flags &= ~kEntityEnabled;
           rs(c, 2)->flags &= ~kEntityEnabled;
           rs(c, 2)->quiescing = 1;
         },
         true, 0},
    };
    for (const Case& c : cases) {
      bool complete = false;
      uint8_t faults = 0xFF;
      process.act([&] {
        Corral& corral = *process.corral;
        VirtServiceTableStruct copy = *vs(process, 1);
        copy.flags |= kEntityEnabled;
        const auto sgFlags = sg(corral)->flags;
        const auto rs1 = *rs(corral, 1), rs2 = *rs(corral, 2);
        c.set(corral, copy);
        complete = corral.checkVirtualServiceComplete(copy);
        faults = copy.faultBits;
        corral.vswitchAdminUp = 1;
        vrouterAdmin(corral, 1);
        sg(corral)->flags = sgFlags;
        *rs(corral, 1) = rs1;
        *rs(corral, 2) = rs2;
      });
      EXPECT_EQ(complete, c.complete) << c.what;
      EXPECT_EQ(faults, c.faults) << c.what;
    }
  });
}

// ---------------------------------------------------------------------------
// The row's checks

TEST_F(CorralL4Services, TheChecksOfAServiceRow) {
  start([&](CorralProcess& process) {
    ready(process);
    uint32_t message = 0;
    // Created disabled with a delay.
    EXPECT_EQ(service({"v1", 1, kAppL4Fulcrum, kVip, 80, kVsProtocolTcp, "sg", "",
                       [](cairn_SignalBuffer& b) {
                         b.putTag(256 + VS::adminState_fx);
                         toSignal(false, b);
                         word(b, VS::disableDelay_fx, 30);
                       }},
                      &message),
              35u);
    EXPECT_EQ(message, 0u);
    // An invalid range.
    EXPECT_EQ(service({"t1", 1, kAppTdlb, std::nullopt, 80, kVsProtocolTcp, "sg", "10.1.0.9-10.1.0.1x"}, &message),
              35u);
    EXPECT_EQ(message, 17u);
    // Type-0 services share no group: each has its own.
    ASSERT_EQ(service({"v1", 1, kAppL4Fulcrum, kVip, 80, kVsProtocolTcp, "g1"}), 0u);
    EXPECT_EQ(service({"v2", 2}, &message), 35u) << "same VIP, port, protocol and vRouter";
    EXPECT_EQ(message, 5u);
    EXPECT_EQ(service({"v2", 2, kAppL4Fulcrum, kVip, 81, kVsProtocolTcp, "g2"}, &message), 0u) << "another port";
    EXPECT_EQ(service({"v3", 3, kAppL4Fulcrum, 0x0A0001FF}, &message), 35u);
    EXPECT_EQ(message, 0u) << "the broadcast address, without message";
    EXPECT_EQ(service({"v3", 3, 1, 0x0A000170, 80, kVsProtocolUdp}, &message), 35u);
    EXPECT_EQ(message, 31u) << "UDP with a terminated type";
    // The group's real services serve TCP.
    EXPECT_EQ(service({"v3", 3, kAppL4Fulcrum, 0x0A000171, 80, kVsProtocolUdp}, &message), 36u);
    EXPECT_EQ(message, 27u);
    // TDLB checks its whole range against another's.
    const auto tdlb = [&](const char* name, uint32_t index, const char* range) {
      return service({name, index, kAppTdlb, std::nullopt, 80, kVsProtocolTcp, "sg", range}, &message);
    };
    ASSERT_EQ(tdlb("t1", 10, "10.1.0.0-10.1.0.255"), 0u);
    EXPECT_EQ(tdlb("t2", 11, "10.1.0.200-10.1.1.5"), 35u);
    EXPECT_EQ(message, 5u);
    EXPECT_EQ(tdlb("t2", 11, "10.1.2.0-10.1.2.9"), 0u);
    EXPECT_EQ(vs(process, 11)->rangeLow, 0x0A010200u);
    EXPECT_EQ(vs(process, 11)->rangeHigh, 0x0A010209u);
    // The client range as the broker fills in its default, in braces.
    EXPECT_EQ(service({"v4", 4, kAppL4Fulcrum, 0x0A000172, 80, kVsProtocolTcp, "g4", "",
                       [](cairn_SignalBuffer& b) {
                         b.putTag(256 + VS::clientSrcIPRange_fx);
                         toSignal(std::string("{10.2.0.0-10.2.0.255}"), b);
                       }}),
              0u);
    EXPECT_EQ(vs(process, 4)->clientLow, 0x0A020000u);
    EXPECT_EQ(vs(process, 4)->clientHigh, 0x0A0200FFu);
  });
}

// A type-0 service needs weightedHash: its roundRobin group is switched,
// in the broker's store too, and the answer says so.
TEST_F(CorralL4Services, AServiceSwitchesItsGroupToWeightedHashInTheStore) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 1, "sg");
                    word(b, SG::loadBalanceType_fx, kLbRoundRobin);
                  }),
              0u);
    uint32_t message = 0;
    EXPECT_EQ(service({"v1", 1}, &message), 0u);
    EXPECT_EQ(message, 1u);
    EXPECT_EQ(events(corral_evt_sg_lbtype_changed.id), 1);
    EXPECT_EQ(last(corral_evt_sg_lbtype_changed.id)->text(0x50), "WeightedHash");
    EXPECT_EQ(group(process, "sg")->lbType, kLbWeightedHash);
    // A new process reads the group from the store.
    send_new(TestCorral::kQuit, process.pid);
    ASSERT_TRUE(await([&] { return process.corral == nullptr; }));
    CorralProcess again(kTestVSwitch);
    ASSERT_TRUE(await([&] { return again.corral->cairnInitComplete != 0; }));
    ASSERT_NE(group(again, "sg"), nullptr);
    EXPECT_EQ(group(again, "sg")->lbType, kLbWeightedHash);
  });
}

// The real-service and group checks that ask the services using them.
TEST_F(CorralL4Services, RealServicesAndGroupsMustSuitTheServicesThatUseThem) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 1, "sg");
                    key(b, SG::healthName_fx, 1, "hc");
                  }),
              0u);
    ASSERT_EQ(service({"v1", 1, kAppL4Fulcrum, kVip, 80, kVsProtocolTcp, "sg", "",
                       [](cairn_SignalBuffer& b) { word(b, VS::persistType_fx, 3); }}),
              0u);
    const auto modifyRs = [&](unsigned fx, uint32_t value, uint32_t* message) {
      return ask(
          cairn::CAIRN_MODIFY, "Real_Svc_Table", kTestVSwitch,
          [&](cairn_SignalBuffer& b) {
            key(b, RS::name_fx, 1, "rs1");
            word(b, fx, value);
          },
          message);
    };
    uint32_t message = 0;
    EXPECT_EQ(modifyRs(RS::protocol_fx, kRsProtocolUdp, &message), 35u);
    EXPECT_EQ(message, 15u);
    EXPECT_EQ(modifyRs(RS::encryption_fx, 1, &message), 35u);
    EXPECT_EQ(message, 16u);
    EXPECT_EQ(modifyRs(RS::weight_fx, 0, &message), 35u);
    EXPECT_EQ(message, 4u) << "dynamic weight under source-address persistence";
    EXPECT_EQ(modifyRs(RS::weight_fx, 7, &message), 0u);
    EXPECT_EQ(ask(
                  cairn::CAIRN_MODIFY, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 1, "sg");
                    word(b, SG::loadBalanceType_fx, kLbRoundRobin);
                  },
                  &message),
              35u);
    EXPECT_EQ(message, 1u);
    EXPECT_EQ(group(process, "sg")->lbType, kLbWeightedHash);
  });
}

// ---------------------------------------------------------------------------
// Enable

TEST_F(CorralL4Services, AnL4ServiceGoesToTheAgentThenItsRouteThenItsGroup) {
  startPeers = [this] {
    agent.start();
    ip = std::make_unique<TestIpLayer>(kDefault);
  };
  start([&](CorralProcess& process) {
    ready(process, 26);
    ASSERT_EQ(service({"web", 5}), 0u) << "answered once the agent acknowledged";
    EXPECT_EQ(order(), (std::vector<ose::SIGSELECT>{VsAdd::kNumber, SgAdd::kNumber, RsAdd::kNumber}));
    EXPECT_EQ(batches(), (std::vector<Batch>{{SgAdd::kNumber, 25, 0}, {RsAdd::kNumber, 1, 1}}));
    const hal::test::FakeRequest& add = *agent.last(VsAdd::kNumber);
    ASSERT_EQ(add.size(), 232u);
    const auto at = [](size_t off) { return VsAdd::kRecord + off; };
    EXPECT_EQ(add.u32(at(hal_virtual_service_s::kVsId)), 5u);
    EXPECT_EQ(add.u8(at(hal_virtual_service_s::kServiceType)), 0);
    EXPECT_EQ(add.u32(at(hal_virtual_service_s::kVrouter)), kDefault);
    EXPECT_EQ(add.u32(at(hal_virtual_service_s::kLowerAddress)), kVip);
    EXPECT_EQ(add.u32(at(hal_virtual_service_s::kUpperAddress)), kVip);
    EXPECT_EQ(add.u8(at(hal_virtual_service_s::kProtocol)), 6);
    EXPECT_EQ(add.u16(at(hal_virtual_service_s::kLowerPort)), 80);
    EXPECT_EQ(add.u16(at(hal_virtual_service_s::kRsCount)), 26);
    EXPECT_EQ(add.u32(at(hal_virtual_service_s::kTargetTable)), 5u);
    // The route: 64 bytes, the VIP as a host route, standby 0 while active.
    const auto routes = ip->of(VIPR_LCM_setPolRts);
    ASSERT_EQ(routes.size(), 1u);
    ASSERT_EQ(routes[0].size(), 64u);
    const auto u32 = [](const std::vector<uint8_t>& v, size_t off) { return ose::get32(v.data(), off); };
    const auto u16 = [](const std::vector<uint8_t>& v, size_t off) { return ose::get16(v.data(), off); };
    EXPECT_EQ(u16(routes[0], VIPR_LCM_polRts::kCount), 1);
    EXPECT_EQ(u32(routes[0], VIPR_LCM_polRts::kEntries + ViprPolicyEntry::kAddress), kVip);
    EXPECT_EQ(u32(routes[0], VIPR_LCM_polRts::kEntries + ViprPolicyEntry::kMask), 0xFFFFFFFFu);
    EXPECT_EQ(u16(routes[0], VIPR_LCM_polRts::kEntries + ViprPolicyEntry::kStandby), 0);
    // The agent's answer: active with its handle.
    const VirtServiceTableStruct* web = vs(process, 5);
    EXPECT_EQ(web->flags & (kEntityActive | kEntityWaitHal | kEntityInHal | kEntityRouteInstalled),
              kEntityActive | kEntityInHal | kEntityRouteInstalled);
    EXPECT_NE(web->handle, 0u);
    EXPECT_EQ(group(process, "sg")->flags & kEntityActive, kEntityActive);
  });
}

// A real service that changes has the services that use it pushed again:
// disabled, it leaves the group; the last one gone, the service is taken
// out of the data path.
TEST_F(CorralL4Services, ARealServiceChangePushesItsServicesAgain) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"v1", 1}), 0u);
    ASSERT_EQ(agent.count(SgAdd::kNumber), 1);
    const auto disableRs = [&](const char* name, uint32_t index) {
      return ask(cairn::CAIRN_MODIFY, "Real_Svc_Table", kTestVSwitch, [&](cairn_SignalBuffer& b) {
        key(b, RS::name_fx, index, name);
        b.putTag(256 + RS::adminState_fx);
        toSignal(false, b);
      });
    };
    ASSERT_EQ(disableRs("rs1", 1), 0u);
    ASSERT_TRUE(await([&] { return agent.count(SgAdd::kNumber) == 2; }));
    EXPECT_EQ(agent.last(SgAdd::kNumber)->u32(SgAdd::kCount), 1u);
    EXPECT_EQ(agent.last(SgAdd::kNumber)->u32(SgAdd::kRecords + hal_real_service_s::kRsId), 2u);
    ASSERT_EQ(disableRs("rs2", 2), 0u);
    ASSERT_TRUE(await([&] { return agent.count(hal::HalCorralVirtualServiceDisableSig::kNumber) == 1; }));
    EXPECT_EQ(agent.count(hal::HalCorralServiceGroupDeleteSig::kNumber), 1);
    EXPECT_EQ(vs(process, 1)->flags & kEntityActive, 0);
  });
}

// A vRouter that goes takes its services out; one that comes (as at a
// start, when the services' rows came first) configures the services that
// name it, and those of real services on its hosts, again; a row that came
// without its vRouter's index takes the index of the name.
TEST_F(CorralL4Services, TheServicesOfAVrouterFollowItsComingAndGoing) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"v1", 1}), 0u);
    ASSERT_EQ(agent.count(VsAdd::kNumber), 1);
    ASSERT_EQ(vrouter(cairn::CAIRN_DELETE, kTestVSwitch, kDefault, "default", std::nullopt), 0u);
    ASSERT_TRUE(await([&] { return agent.count(hal::HalCorralVirtualServiceDisableSig::kNumber) == 1; }));
    EXPECT_TRUE(hasLine("Found vs v1 using vrouter"));
    EXPECT_EQ(vs(process, 1)->flags & kEntityActive, 0);
    EXPECT_EQ(vs(process, 1)->faultBits, kFaultVrouterDisabled);
    ASSERT_EQ(vrouter(cairn::CAIRN_CREATE, kTestVSwitch, kDefault, "default", 1), 0u);
    ASSERT_TRUE(await([&] { return agent.count(VsAdd::kNumber) == 2; }));
    EXPECT_TRUE(hasLine("Found rs rs1 in vs v1 using vrouter"));
    ASSERT_TRUE(await([&] { return (vs(process, 1)->flags & kEntityActive) != 0; }));
    EXPECT_EQ(vs(process, 1)->faultBits, 0);
    // A row that names its vRouter without the index finds it by the name.
    ServiceRow restored{"v2", 2, kAppL4Fulcrum, kVip, 82};
    restored.vrouterIndex = cairn::cairn_NamedIndex_t::kNoIndex;
    restored.group = "sg2";
    groupOfItsOwn("sg2", 2, "rs9", 9);
    ASSERT_EQ(service(restored), 0u);
    EXPECT_EQ(vs(process, 2)->vrouter, kDefault);
    EXPECT_EQ(vs(process, 2)->vrouterVSwitch, kTestVSwitch);
    ASSERT_TRUE(await([&] { return (vs(process, 2)->flags & kEntityActive) != 0; }));
  });
}

TEST_F(CorralL4Services, TdlbSendsItsRangeAndNoRouteAndTheEveryAddressTypeAll) {
  startPeers = [this] {
    agent.start();
    ip = std::make_unique<TestIpLayer>(kDefault);
  };
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"t1", 1, kAppTdlb, std::nullopt, 80, kVsProtocolTcp, "sg", "10.1.0.0-10.1.0.9"}), 0u);
    const hal::test::FakeRequest* add = agent.last(VsAdd::kNumber);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->u8(VsAdd::kRecord + hal_virtual_service_s::kServiceType), 5);
    EXPECT_EQ(add->u32(VsAdd::kRecord + hal_virtual_service_s::kLowerAddress), 0x0A010000u);
    EXPECT_EQ(add->u32(VsAdd::kRecord + hal_virtual_service_s::kUpperAddress), 0x0A010009u);
    ASSERT_EQ(service({"all", 2, 8, std::nullopt, 80, kVsProtocolTcp, "sg2"}), 0u);
    // Type 8 shares no real service with the TDLB service.
    groupOfItsOwn("sg2", 2, "rs9", 9);
    ASSERT_TRUE(await([&] { return agent.count(VsAdd::kNumber) == 2; }));
    add = agent.last(VsAdd::kNumber);
    EXPECT_EQ(add->u8(VsAdd::kRecord + hal_virtual_service_s::kServiceType), 2);
    EXPECT_EQ(add->u32(VsAdd::kRecord + hal_virtual_service_s::kLowerAddress), 0u);
    EXPECT_EQ(add->u32(VsAdd::kRecord + hal_virtual_service_s::kUpperAddress), 0xFFFFFFFFu);
    settle();
    EXPECT_TRUE(ip->of(VIPR_LCM_setPolRts).empty());
  });
}

// The create waits for the agent's acknowledgement, a dot a second.
TEST_F(CorralL4Services, TheCreateAnswersWhenTheAcknowledgementsAreIn) {
  start([&](CorralProcess& process) {
    ready(process);
    agent.plan(VsAdd::kNumber, hal::test::Answer::late, 2500);
    FrontEnd front(broker.pid(), {cairn::CAIRN_CREATE, tableId("CORRAL"), kTestVSwitch << 8, cairn::CAIRN_FLAG_PUSH,
                                  cairn::CAIRN_SIG_VERSION, 1, [&](cairn_SignalBuffer& b) {
                                    fill(b, {"v1", 1});
                                  }});
    ASSERT_TRUE(await([&] { return front.answered(); }, 5000));
    EXPECT_EQ(front.results, (std::vector<uint32_t>{0}));
    // Dots while it waits, then the closing message.
    ASSERT_GE(front.messages.size(), 3u);
    EXPECT_EQ(front.messages.back(), "");
    for (size_t i = 0; i + 1 < front.messages.size(); ++i) EXPECT_EQ(front.messages[i], ".") << i;
    EXPECT_LE(front.messages.size(), 5u) << "one a second";
    EXPECT_EQ(vs(process, 1)->flags & kEntityActive, kEntityActive);
  });
}

// An answer to the add that names no service, or that failed, changes
// nothing: the service keeps waiting.
TEST_F(CorralL4Services, AnAddAnswerOfNoServiceOrAFailureChangesNothing) {
  start([&](CorralProcess& process) {
    ready(process);
    auto& serve = agent.handlers[VsAdd::kNumber].handle;
    const auto normal = serve;
    serve = [&](ose::SIGNAL** sig, ose::PROCESS from) {
      hal::test::Outcome outcome = normal(sig, from);
      ose::put32(*sig, VsAdd::kRecord + hal_virtual_service_s::kVsId, 99);
      return outcome;
    };
    FrontEnd front(broker.pid(), {cairn::CAIRN_CREATE, tableId("CORRAL"), kTestVSwitch << 8, 0,
                                  cairn::CAIRN_SIG_VERSION, 1, [&](cairn_SignalBuffer& b) {
                                    fill(b, {"v1", 1});
                                  }});
    ASSERT_TRUE(await([&] { return events(corral_evt_hal_ack_invalid_id.id) == 1; }));
    EXPECT_EQ(last(corral_evt_hal_ack_invalid_id.id)->text(0x50), "VS");
    EXPECT_EQ(vs(process, 1)->flags & (kEntityActive | kEntityWaitHal), kEntityWaitHal);
    EXPECT_FALSE(front.answered());
    serve = [&](ose::SIGNAL**, ose::PROCESS) { return hal::test::Outcome::failed(); };
    process.act([&] { process.corral->virtualServices->configureEntity(vs(process, 1)); });
    settle();
    EXPECT_TRUE(hasLine("Hal VS Add resp failed"));
    EXPECT_EQ(vs(process, 1)->flags & (kEntityActive | kEntityWaitHal), kEntityWaitHal);
  });
}

// ---------------------------------------------------------------------------
// Disable and delete

TEST_F(CorralL4Services, TwoServicesOnOneVipKeepTheRouteAndTheGroupUntilTheLastGoes) {
  startPeers = [this] {
    agent.start();
    ip = std::make_unique<TestIpLayer>(kDefault);
  };
  start([&](CorralProcess& process) {
    ready(process);
    // Type-0 services share no group: v2 has one of its own.
    groupOfItsOwn("sg2", 2, "rs9", 9);
    ASSERT_EQ(service({"v1", 1}), 0u);
    ASSERT_EQ(service({"v2", 2, kAppL4Fulcrum, kVip, 81, kVsProtocolTcp, "sg2"}), 0u);
    ASSERT_EQ(setAdmin("v1", 1, false), 0u);
    settle();
    EXPECT_TRUE(ip->of(VIPR_LCM_rmPolRts).empty()) << "v2 keeps the route";
    EXPECT_TRUE(hasLine("Not removing VIP 0xa000164 from VIPR, in use by VS v2"));
    EXPECT_EQ(agent.count(hal::HalCorralServiceGroupDeleteSig::kNumber), 1) << "v1's group goes";
    EXPECT_EQ(vs(process, 1)->flags & kEntityActive, 0);
    ASSERT_EQ(setAdmin("v2", 2, false), 0u);
    settle();
    const auto removed = ip->of(VIPR_LCM_rmPolRts);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].size(), 32u);
    EXPECT_EQ(ose::get32(removed[0].data(), VIPR_LCM_polRts::kEntries + 4), kVip);
    EXPECT_EQ(agent.count(hal::HalCorralServiceGroupDeleteSig::kNumber), 2);
    EXPECT_EQ(group(process, "sg2")->flags & kEntityActive, 0);
  });
}

TEST_F(CorralL4Services, ANewGroupMarksTheOldForDisable) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 2, "sg2");
                    word(b, SG::loadBalanceType_fx, kLbWeightedHash);
                    names(b, SG::cfgRealServices_fx, {"rs1"});
                  }),
              0u);
    ASSERT_EQ(service({"v1", 1}), 0u);
    ASSERT_EQ(group(process, "sg")->flags & kEntityActive, kEntityActive);
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, VS::name_fx, 1, "v1");
                    key(b, VS::serviceGroupName_fx, 2, "sg2");
                  }),
              0u);
    ASSERT_TRUE(await([&] { return agent.count(hal::HalCorralServiceGroupDeleteSig::kNumber) == 1; }));
    EXPECT_EQ(agent.last(hal::HalCorralServiceGroupDeleteSig::kNumber)->u32(hal::HalCorralServiceGroupDeleteSig::kSgId),
              1u);
    EXPECT_EQ(group(process, "sg")->flags & (kEntityActive | kEntityDisableRequested), 0);
    EXPECT_EQ(group(process, "sg2")->flags & kEntityActive, kEntityActive);
  });
}

TEST_F(CorralL4Services, AServiceNeverInstalledIsFreedAtOnceAndAnInstalledOneAfterTheAgent) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"lonely", 3, kAppL4Fulcrum, 0x0A000170, 80, kVsProtocolTcp, "nogroup"}), 0u);
    EXPECT_TRUE(hasLine("lonely config NOT complete"));
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, "CORRAL", kTestVSwitch,
                  [](cairn_SignalBuffer& b) { key(b, VS::name_fx, 3, "lonely"); }),
              0u);
    EXPECT_EQ(vs(process, 3), nullptr);
    EXPECT_EQ(agent.count(hal::HalCorralVirtualServiceDeleteSig::kNumber), 0);
    ASSERT_EQ(service({"v1", 1}), 0u);
    EXPECT_EQ(
        ask(cairn::CAIRN_DELETE, "CORRAL", kTestVSwitch, [](cairn_SignalBuffer& b) { key(b, VS::name_fx, 1, "v1"); }),
        0u);
    EXPECT_EQ(agent.count(hal::HalCorralVirtualServiceDeleteSig::kNumber), 1);
    EXPECT_EQ(vs(process, 1), nullptr);
    // The group the agent holds leaves it before its record goes.
    EXPECT_EQ(
        ask(cairn::CAIRN_DELETE, "SG_Table", kTestVSwitch, [](cairn_SignalBuffer& b) { key(b, SG::name_fx, 1, "sg"); }),
        0u);
    settle();
    EXPECT_EQ(group(process, "sg"), nullptr);
  });
}

// ---------------------------------------------------------------------------
// The agent lost and back

// The agent back: the replay sends the services a millisecond apart, each
// with its group.
TEST_F(CorralL4Services, TheReplaySendsTheServicesAMillisecondApart) {
  start([&](CorralProcess& process) {
    ready(process);
    // TDLB services may share one group.
    for (uint32_t index : {1u, 2u, 3u}) {
      const std::string range = "10.1." + std::to_string(index) + ".0-10.1." + std::to_string(index) + ".9";
      ASSERT_EQ(service({"v" + std::to_string(index), index, kAppTdlb, std::nullopt, 80, kVsProtocolTcp, "sg", range}),
                0u);
    }
    agent.kill();
    ASSERT_TRUE(await([&] { return !process.corral->registeredWithHal(); }));
    std::vector<uint64_t> sentAt;
    auto& serve = agent.handlers[VsAdd::kNumber].handle;
    const auto normal = serve;
    serve = [&](ose::SIGNAL** sig, ose::PROCESS from) {
      sentAt.push_back(uint64_t(ose::get_ticks()) * ose::system_tick() / 1000);
      return normal(sig, from);
    };
    agent.start();
    ASSERT_TRUE(await([&] { return sentAt.size() == 3; }, 1000)) << sentAt.size();
    EXPECT_EQ(sentAt[1] - sentAt[0], 1u);
    EXPECT_EQ(sentAt[2] - sentAt[1], 1u);
    ASSERT_TRUE(await([&] { return vs(process, 3)->flags & kEntityActive; }));
  });
}

// Names about the length of a named index's text, in the service's key and
// its group's name: kept whole; a group not there leaves the service
// incomplete and out of the data path.
TEST_F(CorralL4Services, NamesOfSixtyFourCharactersAndTheirNeighbours) {
  start([&](CorralProcess& process) {
    ready(process);
    for (uint32_t length : {63u, 64u, 65u}) {
      const std::string name(length, 'v'), group(length, 'g');
      EXPECT_EQ(service({name, length, kAppL4Fulcrum, kVip, 1000 + length, kVsProtocolTcp, group}), 0u) << length;
      const VirtServiceTableStruct* record = vs(process, uint16_t(length));
      ASSERT_NE(record, nullptr) << length;
      EXPECT_EQ(record->serviceGroup, group);
      EXPECT_EQ(record->flags & (kEntityActive | kEntityInHal), 0) << length;
      EXPECT_TRUE(hasLine(name + " config NOT complete")) << length;
    }
    EXPECT_EQ(agent.last(VsAdd::kNumber), nullptr) << "nothing reached the agent";
  });
}

TEST_F(CorralL4Services, WithoutTheAgentTheServiceWaitsAndTheReplaySendsIt) {
  start([&](CorralProcess& process) {
    ready(process);
    agent.kill();
    ASSERT_TRUE(await([&] { return !process.corral->registeredWithHal(); }));
    FrontEnd front(broker.pid(), {cairn::CAIRN_CREATE, tableId("CORRAL"), kTestVSwitch << 8, cairn::CAIRN_FLAG_PUSH,
                                  cairn::CAIRN_SIG_VERSION, 1, [&](cairn_SignalBuffer& b) {
                                    fill(b, {"v1", 1});
                                  }});
    ASSERT_TRUE(await([&] { return vs(process, 1) != nullptr; }));
    EXPECT_TRUE(hasLine("Hal unavailable, could not send VS entry v1"));
    EXPECT_EQ(vs(process, 1)->faultBits, kFaultHalUnavailable);
    EXPECT_EQ(vs(process, 1)->flags & kEntityWaitHal, kEntityWaitHal);
    EXPECT_FALSE(front.answered());
    const size_t before = agent.requests.size();
    agent.start();
    ASSERT_TRUE(await([&] { return front.answered(); }, 5000));
    EXPECT_EQ(front.results.back(), 0u);
    std::vector<ose::SIGSELECT> again;
    for (size_t i = before; i < agent.requests.size(); ++i)
      if (agent.requests[i].number != 0x11a0) again.push_back(agent.requests[i].number);
    EXPECT_EQ(again, (std::vector<ose::SIGSELECT>{VsAdd::kNumber, SgAdd::kNumber}));
    EXPECT_EQ(vs(process, 1)->faultBits, 0);
    EXPECT_EQ(vs(process, 1)->flags & kEntityActive, kEntityActive);
  });
}

}  // namespace
}  // namespace strata::test
