// The request- and response-policy tables through the broker: the checks
// of a request policy on its own and against the layer-7 services that list
// it (the group's selection method, sharing across virtual-service groups,
// first-object switching for RTSPLB), and the response policies' records.

#include <gtest/gtest.h>

#include <ostream>

#include "agent_fixture.h"
#include "l7_fixture.h"
#include "strata/babel/fake_babel.h"
#include "strata/corral/corral_objrules.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_vsg.h"

namespace strata::test {
namespace {

using PP = ResponsePolicyTableBaseTable;
constexpr uint32_t kAppRtsplb = 11;

class CorralPolicies : public CorralLayer7 {};

// A policy's own fields, checked with no service listing it.
struct OwnFieldCase {
  const char* what;
  std::function<void(cairn_SignalBuffer&)> fields;
  uint32_t result;
  uint32_t message;
};
void PrintTo(const OwnFieldCase& c, std::ostream* out) { *out << c.what; }

class CorralPolicyFields : public CorralPolicies, public testing::WithParamInterface<OwnFieldCase> {};

TEST_P(CorralPolicyFields, APolicysOwnFields) {
  const OwnFieldCase& c = GetParam();
  start([&](CorralProcess& process) {
    provision();
    uint32_t message = 0;
    EXPECT_EQ(policy(cairn::CAIRN_CREATE, "qp", 1, c.fields, &message), c.result);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(qp(process, 1) != nullptr, c.result == 0) << "only an accepted policy is kept";
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorralPolicyFields,
    testing::Values(OwnFieldCase{"a field prefix of 64 characters",
                                 [](cairn_SignalBuffer& b) {
                                   put_word(b, QP::persistType_fx, kPersistFieldHash);
                                   put_text(b, QP::fieldPrefix_fx, std::string(64, 'p'));
                                 },
                                 0, 0},
                    OwnFieldCase{"a field prefix of 65 characters",
                                 [](cairn_SignalBuffer& b) { put_text(b, QP::fieldPrefix_fx, std::string(65, 'p')); },
                                 35, 0},
                    OwnFieldCase{"fieldMatchName with an empty prefix",
                                 [](cairn_SignalBuffer& b) {
                                   put_word(b, QP::persistType_fx, kPersistFieldMatchName);
                                   put_text(b, QP::fieldPrefix_fx, "");
                                 },
                                 36, 9},
                    OwnFieldCase{"switchCookie without a profile",
                                 [](cairn_SignalBuffer& b) { put_word(b, QP::persistType_fx, kPersistSwitchCookie); },
                                 36, 10},
                    OwnFieldCase{"no persistence",
                                 [](cairn_SignalBuffer& b) { put_word(b, QP::persistType_fx, kPersistNone); }, 0, 0}),
    [](const testing::TestParamInfo<OwnFieldCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(CorralPolicies, AWeightedHashGroupUnderAnHttpServiceIsRefused) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(policy(cairn::CAIRN_CREATE, "qp", 1, nullptr), 0u);
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp"}), 0u);
    uint32_t message = 0;
    EXPECT_EQ(policy(
                  cairn::CAIRN_MODIFY, "qp", 1, [](cairn_SignalBuffer& b) { key(b, QP::serviceGroupName_fx, 1, "sg"); },
                  &message),
              36u);
    EXPECT_EQ(message, 2u);
    EXPECT_EQ(failuresOf(corral_evt_reqp_config_failed), (std::vector<std::string>{"lbType cannot be weighted Hash"}));
    EXPECT_EQ(qp(process, 1)->serviceGroup, "") << "the record keeps its old group";
    // A group name that names no group is not checked against the services.
    EXPECT_EQ(policy(cairn::CAIRN_MODIFY, "qp", 1,
                     [](cairn_SignalBuffer& b) { key(b, QP::serviceGroupName_fx, 9, "nosuch"); }),
              0u);
    EXPECT_TRUE(process.corral->vsUsesServiceGroup(*vs(process, 1), "nosuch")) << "layer 7 uses its policies' groups";
  });
}

// A layer-7 service's groups are those its forwarding policies name, by
// index (the health checker is asked about them, its SSL need and its
// sharing looked up through them); a layer-4 service's its own one.
TEST_F(CorralPolicies, ALayer7ServiceUsesTheGroupsItsForwardingPoliciesName) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 1, "sg");
                    word(b, SG::loadBalanceType_fx, kLbRoundRobin);
                  }),
              0u);
    groupOfItsOwn("sg2", 2, "rs9", 9, kLbRoundRobin);
    groupOfItsOwn("sg3", 3, "rs8", 8, kLbRoundRobin);
    groupOfItsOwn("sg4", 4, "rs7", 7);
    const auto toGroup = [&](const char* name, uint32_t index, const char* group, uint32_t groupIndex) {
      return policy(cairn::CAIRN_CREATE, name, index,
                    [&](cairn_SignalBuffer& b) { key(b, QP::serviceGroupName_fx, groupIndex, group); });
    };
    ASSERT_EQ(toGroup("qp1", 1, "sg2", 2), 0u);
    ASSERT_EQ(toGroup("qp2", 2, "sg", 1), 0u);
    ASSERT_EQ(toGroup("qp3", 3, "sg3", 3), 0u);
    ASSERT_EQ(toGroup("qp4", 4, "nosuch", 9), 0u);
    ASSERT_EQ(policy(cairn::CAIRN_MODIFY, "qp3", 3, [](cairn_SignalBuffer& b) { word(b, QP::action_fx, kQpSorry); }),
              0u);
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp1", "qp4", "qp2", "qp3"}), 0u);
    ServiceRow l4{"v4", 2, kAppL4Fulcrum, kVip, 81};
    l4.group = "sg4";
    ASSERT_EQ(service(l4), 0u);
    process.act([&] {
      Corral& corral = *process.corral;
      const auto walk = [&](uint16_t index) {
        std::vector<std::string> groups;
        const VirtServiceTableStruct& service = *vs(process, index);
        for (const ServiceGroupTableStruct* g = corral.findNextSGInVS(service, nullptr); g;
             g = corral.findNextSGInVS(service, g))
          groups.push_back(g->name);
        return groups;
      };
      EXPECT_EQ(walk(1), (std::vector<std::string>{"sg", "sg2"})) << "by index; not the sorry policy's";
      EXPECT_EQ(walk(2), (std::vector<std::string>{"sg4"}));
      ServiceGroupTableStruct* through = nullptr;
      EXPECT_TRUE(corral.vsUsesRealService(*vs(process, 1), "rs9", &through));
      ASSERT_NE(through, nullptr);
      EXPECT_EQ(through->name, "sg2");
      EXPECT_TRUE(corral.vsUsesRealService(*vs(process, 1), "rs1", &through));
      EXPECT_EQ(through->name, "sg");
      EXPECT_FALSE(corral.vsUsesRealService(*vs(process, 2), "rs9"));
      EXPECT_TRUE(corral.vsUsesRealService(*vs(process, 2), "rs7"));
      EXPECT_FALSE(corral.vsEntitiesShared(*vs(process, 1)));
    });
  });
}

TEST_F(CorralPolicies, PersistenceAgainstTheServicesThatListThePolicy) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(policy(cairn::CAIRN_CREATE, "qp", 1, nullptr), 0u);
    // A non-terminated layer-4 service listing the policy.
    ServiceRow l4{"v4", 1, kAppL4Fulcrum, kVip, 81};
    l4.more = [](cairn_SignalBuffer& b) { names(b, VS::requestPolicyList_fx, {"qp"}); };
    ASSERT_EQ(service(l4), 0u);
    uint32_t message = 0;
    EXPECT_EQ(policy(
                  cairn::CAIRN_MODIFY, "qp", 1,
                  [](cairn_SignalBuffer& b) {
                    word(b, QP::persistType_fx, kPersistFieldHash);
                    put_text(b, QP::fieldPrefix_fx, "X-");
                  },
                  &message),
              36u);
    EXPECT_EQ(message, 13u);
    // srcAddress with a group that exists asks only for fixed weights.
    EXPECT_EQ(policy(
                  cairn::CAIRN_MODIFY, "qp", 1,
                  [](cairn_SignalBuffer& b) {
                    key(b, QP::serviceGroupName_fx, 1, "sg");
                    word(b, QP::persistType_fx, kPersistSrcAddress);
                  },
                  &message),
              0u);
    EXPECT_EQ(qp(process, 1)->persistType, kPersistSrcAddress);
  });
}

TEST_F(CorralPolicies, RtspServicesKeepFirstObjectSwitching) {
  start([&](CorralProcess& process) {
    provision();
    ASSERT_EQ(layer7("r1", 1, kAppRtsplb, 554, {"qp"}), 0u);
    uint32_t message = 0;
    ASSERT_EQ(policy(cairn::CAIRN_CREATE, "qp", 1, nullptr, &message), 0u);
    EXPECT_EQ(message, 14u);
    EXPECT_EQ(qp(process, 1)->firstObjectSwitching, 1) << "switched on for the RTSPLB service";
    EXPECT_EQ(texts(corral_evt_firstObj_changed.id), (std::vector<std::string>{"r1"}));
    EXPECT_EQ(policy(
                  cairn::CAIRN_MODIFY, "qp", 1,
                  [](cairn_SignalBuffer& b) {
                    b.putTag(256 + QP::firstObjectSwitching_fx);
                    toSignal(false, b);
                  },
                  &message),
              36u);
    EXPECT_EQ(message, 12u);
    EXPECT_EQ(qp(process, 1)->firstObjectSwitching, 1);
    // The broker's store holds the setting: a new process reads it back.
    EXPECT_FALSE(hasLine("RequestPolicy qp firstObjectSwitching not stored"));
    send_new(TestCorral::kQuit, process.pid);
    ASSERT_TRUE(await([&] { return process.corral == nullptr; }));
    CorralProcess again(kTestVSwitch);
    ASSERT_TRUE(await([&] { return again.corral->cairnInitComplete != 0; }));
    ASSERT_NE(qp(again, 1), nullptr);
    EXPECT_EQ(qp(again, 1)->firstObjectSwitching, 1);
  });
}

TEST_F(CorralPolicies, TwoUngroupedServicesListingOnePolicyJoinTheDefaultGroup) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp"}), 0u);
    ASSERT_EQ(layer7("h2", 2, kAppHttp, 8080, {"qp"}), 0u);
    ASSERT_EQ(policy(cairn::CAIRN_CREATE, "qp", 1, nullptr), 0u);
    EXPECT_TRUE(hasLine("Found duplicate QP with SG in VS h1 and h2"));
    EXPECT_EQ(vs(process, 1)->groupId, 1);
    EXPECT_EQ(vs(process, 2)->groupId, 1);
    const VsGroupTableStruct* group = process.corral->vsGroups->entities.findEntity(uint16_t(1));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->name, "default");
  });
}

TEST_F(CorralPolicies, ALayer4AndALayer7ServiceNeverShareAGroup) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"v4", 1, kAppL4Fulcrum, kVip, 81}), 0u);
    ASSERT_EQ(layer7("h1", 2, kAppHttp, 80, {"qp"}), 0u);
    uint32_t message = 0;
    EXPECT_EQ(policy(
                  cairn::CAIRN_CREATE, "qp", 1, [](cairn_SignalBuffer& b) { key(b, QP::serviceGroupName_fx, 1, "sg"); },
                  &message),
              35u);
    EXPECT_EQ(message, 3u);
    EXPECT_TRUE(hasLine("Cannot set vs h1 and v4 to default group, SG sg in L4 and L7 VSs"));
    EXPECT_EQ(qp(process, 1), nullptr);
  });
}

TEST_F(CorralPolicies, ServicesListingAnExistingPolicyShareAGroupAndRtspSwitchesItOn) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(policy(cairn::CAIRN_CREATE, "qp", 1, nullptr), 0u);
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp"}), 0u);
    ASSERT_EQ(layer7("h2", 2, kAppHttp, 8080, {"qp"}), 0u);
    EXPECT_TRUE(hasLine("Found duplicate QP with SG in VS h2 and h1"));
    EXPECT_EQ(vs(process, 1)->groupId, 1);
    EXPECT_EQ(vs(process, 2)->groupId, 1);

    ASSERT_EQ(policy(cairn::CAIRN_CREATE, "qr", 2, nullptr), 0u);
    ServiceRow rtsp{"r1", 3, kAppRtsplb, kVip, 554};
    rtsp.group.clear();
    rtsp.more = [](cairn_SignalBuffer& b) { names(b, VS::requestPolicyList_fx, {"qr"}); };
    uint32_t message = 0;
    ASSERT_EQ(service(rtsp, &message), 0u);
    EXPECT_EQ(message, 32u);
    EXPECT_EQ(qp(process, 2)->firstObjectSwitching, 1);
    EXPECT_FALSE(hasLine("RequestPolicy qr firstObjectSwitching not stored")) << "the stored row follows";
  });
}

TEST_F(CorralPolicies, AGroupServesLayer4OrLayer7ServicesFromEitherSide) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"v4", 1, kAppL4Fulcrum, kVip, 81}), 0u);
    ASSERT_EQ(policy(cairn::CAIRN_CREATE, "qp", 1, nullptr), 0u);
    ASSERT_EQ(layer7("h1", 2, kAppHttp, 80, {"qp"}), 0u);
    // The policy can name the group only while no layer-4 service uses it:
    // with v4 gone it can, and then v4 cannot come back on it.
    ASSERT_EQ(
        ask(cairn::CAIRN_DELETE, "CORRAL", kTestVSwitch, [](cairn_SignalBuffer& b) { key(b, VS::name_fx, 1, "v4"); }),
        0u);
    ASSERT_EQ(
        policy(cairn::CAIRN_MODIFY, "qp", 1, [](cairn_SignalBuffer& b) { key(b, QP::serviceGroupName_fx, 1, "sg"); }),
        36u)
        << "weightedHash under HTTP";
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 1, "sg");
                    word(b, SG::loadBalanceType_fx, kLbRoundRobin);
                  }),
              0u);
    ASSERT_EQ(
        policy(cairn::CAIRN_MODIFY, "qp", 1, [](cairn_SignalBuffer& b) { key(b, QP::serviceGroupName_fx, 1, "sg"); }),
        0u);
    uint32_t message = 0;
    EXPECT_EQ(service({"v4", 1, kAppL4Fulcrum, kVip, 81}, &message), 35u);
    EXPECT_EQ(message, 12u);
    EXPECT_TRUE(hasLine("Cannot set vs v4 and h1 to same group, SG sg in L4 and L7 VSs"));
    // Another layer-7 service reaching the group through another policy
    // shares it inside one virtual-service group.
    ASSERT_EQ(
        policy(cairn::CAIRN_CREATE, "qp2", 2, [](cairn_SignalBuffer& b) { key(b, QP::serviceGroupName_fx, 1, "sg"); }),
        0u);
    ASSERT_EQ(layer7("h2", 3, kAppHttp, 8080, {"qp2"}), 0u);
    EXPECT_TRUE(hasLine("Found duplicate SG in VS h2 and h1"));
    EXPECT_EQ(vs(process, 3)->groupId, vs(process, 2)->groupId);
  });
}

TEST_F(CorralPolicies, APolicyAServiceStopsListingIsAskedToDropOut) {
  start([&](CorralProcess& process) {
    provision();
    ASSERT_EQ(policy(cairn::CAIRN_CREATE, "qp1", 1, nullptr), 0u);
    ASSERT_EQ(policy(cairn::CAIRN_CREATE, "qp2", 2, nullptr), 0u);
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp1"}), 0u);
    EXPECT_EQ(qp(process, 1)->flags & kEntityDisableRequested, 0);
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, VS::name_fx, 1, "h1");
                    names(b, VS::requestPolicyList_fx, {"qp2"});
                  }),
              0u);
    // Asked on behalf of h1, and dropped out at once: the service, which is
    // not complete (no engine), is configured again after its change.
    EXPECT_EQ(qp(process, 1)->disablingVs, 1);
    EXPECT_EQ(qp(process, 1)->flags & kEntityDisableRequested, 0);
    EXPECT_TRUE(hasLine("Disabling orphaned QP, PP, and SG"));
    EXPECT_EQ(qp(process, 2)->disablingVs, 0);
    EXPECT_EQ(vs(process, 1)->reqPolicies, (std::vector<std::string>{"qp2"}));
  });
}

TEST_F(CorralPolicies, TheCompilersListHoldsTheUsablePoliciesByPrecedence) {
  start([&](CorralProcess& process) {
    ready(process);
    babel::test::FakeBabel babel(kTestVSwitch);
    babel.start();
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "ObjectRules", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, ObjectRulesBaseTable::name_fx, 1, "r");
                    put_text(b, ObjectRulesBaseTable::predicate_fx, "http.url == \"/\"");
                  }),
              0u);
    // qd has no object rule: it is not usable.
    const struct {
      const char* name;
      uint32_t precedence;
      bool rule;
    } rows[] = {{"qa", 10, true}, {"qb", 5, true}, {"qc", 10, true}, {"qd", 1, false}};
    // qs answers with sorry data that does not exist: not usable either.
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "RequestPolicyTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, QP::name_fx, 9, "qs");
                    word(b, QP::action_fx, kQpSorry);
                    key(b, QP::objectRule_fx, 1, "r");
                    key(b, QP::sorryData_fx, 1, "nosuch");
                  }),
              0u);
    uint32_t index = 0;
    for (const auto& row : rows)
      ASSERT_EQ(policy(cairn::CAIRN_CREATE, row.name, ++index,
                       [&](cairn_SignalBuffer& b) {
                         if (row.rule) key(b, QP::objectRule_fx, 1, "r");
                         key(b, QP::serviceGroupName_fx, 1, "sg");
                         word(b, QP::precedence_fx, row.precedence);
                       }),
                0u)
          << row.name;
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qs", "qa", "qb", "qc", "qd"}), 0u);
    std::vector<std::string> order;
    process.act([&] {
      process.corral->sortQPListByPrecedence(*vs(process, 1));
      for (const ReqPolicyTableStruct* listed : vs(process, 1)->sortedQp) order.push_back(listed->name);
    });
    EXPECT_EQ(order, (std::vector<std::string>{"qb", "qa", "qc"})) << "precedence 10 twice in the configured order";
    EXPECT_TRUE(hasLine("Including QP qc in compiler policy"));
    EXPECT_FALSE(hasLine("Including QP qd in compiler policy"));
    EXPECT_FALSE(hasLine("Including QP qs in compiler policy"));
    babel.kill();
  });
}

TEST_F(CorralPolicies, AChangedGroupStaysWhileAnotherPolicyOfTheServiceKeepsIt) {
  start([&](CorralProcess& process) {
    ready(process);
    engine(1);
    babel::test::FakeBabel babel(kTestVSwitch);
    babel.start();
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "ObjectRules", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, ObjectRulesBaseTable::name_fx, 1, "r");
                    put_text(b, ObjectRulesBaseTable::predicate_fx, "true");
                  }),
              0u);
    const auto toGroup = [&](ose::SIGSELECT op, const char* name, uint32_t index, const char* group) {
      return policy(op, name, index, [&](cairn_SignalBuffer& b) {
        if (op == cairn::CAIRN_CREATE) key(b, QP::objectRule_fx, 1, "r");
        key(b, QP::serviceGroupName_fx, 1, group);
      });
    };
    ASSERT_EQ(toGroup(cairn::CAIRN_CREATE, "qp1", 1, "sg"), 0u);
    ASSERT_EQ(toGroup(cairn::CAIRN_CREATE, "qp2", 2, "sg"), 0u);
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp1", "qp2"}), 0u);
    // The service and its group active before each change, whether or not
    // the data path has answered for them yet.
    ServiceGroupTableStruct* sg = process.corral->serviceGroups->entities.findEntity("sg");
    const auto inDataPath = [&] {
      process.act([&] {
        vs(process, 1)->flags |= kEntityActive;
        sg->flags |= kEntityActive;
      });
    };
    inDataPath();
    ASSERT_EQ(toGroup(cairn::CAIRN_MODIFY, "qp1", 1, "sg9"), 0u);
    EXPECT_FALSE(hasLine("Disabling Service Group sg")) << "qp2 keeps it";
    EXPECT_EQ(sg->flags & kEntityDisableRequested, 0);
    inDataPath();
    ASSERT_EQ(toGroup(cairn::CAIRN_MODIFY, "qp2", 2, "sg9"), 0u);
    // Marked for the service, which takes it out when it is configured
    // again after the change.
    EXPECT_TRUE(hasLine("Disabling Service Group sg")) << "nobody keeps it";
    babel.kill();
  });
}

TEST_F(CorralPolicies, AServiceListsAt128PoliciesAndTransforms) {
  start([&](CorralProcess& process) {
    provision();
    const auto many = [](const char* stem, int count) {
      std::vector<std::string> list;
      for (int i = 1; i <= count; ++i) list.push_back(stem + std::to_string(i));
      return list;
    };
    EXPECT_EQ(layer7("h1", 1, kAppHttp, 80, many("q", 129)), 35u);
    EXPECT_EQ(layer7("h1", 1, kAppHttp, 80, {}), 35u) << "no policy at all";
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, many("q", 128)), 0u);
    EXPECT_EQ(vs(process, 1)->reqPolicies.size(), 128u);
    const auto transforms = [&](int count) {
      return ask(cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch, [&](cairn_SignalBuffer& b) {
        key(b, VS::name_fx, 1, "h1");
        names(b, VS::requestTransformList_fx, many("t", count));
      });
    };
    EXPECT_EQ(transforms(129), 35u);
    EXPECT_EQ(transforms(128), 0u);
    EXPECT_EQ(vs(process, 1)->reqTransforms.size(), 128u);
    EXPECT_EQ(failuresOf(corral_evt_vs_config_failed),
              (std::vector<std::string>{"Request Policy List too long", "Request Policy List has no entries",
                                        "Request Transform List too long"}));
  });
}

TEST_F(CorralPolicies, ResponsePoliciesTakeAnyValuesAndStayInactiveUntilComplete) {
  start([&](CorralProcess& process) {
    provision();
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "ResponsePolicyTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, PP::name_fx, 1, "pp");
                    word(b, PP::action_fx, kPpSorry);
                    key(b, PP::objectRule_fx, 1, "rule");
                    word(b, PP::precedence_fx, 7);
                    b.putTag(256 + PP::overrideCookieInsert_fx);
                    toSignal(true, b);
                  }),
              0u);
    const RespPolicyTableStruct* pp = process.corral->responsePolicies->entities.findEntity(uint16_t(1));
    ASSERT_NE(pp, nullptr);
    EXPECT_EQ(pp->action, kPpSorry);
    EXPECT_EQ(pp->objectRule, "rule");
    EXPECT_EQ(pp->precedence, 7u);
    EXPECT_EQ(pp->overrideCookieInsert, 1);
    bool complete = true;
    process.act([&] { complete = process.corral->ppConfigComplete(*pp); });
    EXPECT_FALSE(complete) << "its object rule is unknown";
    EXPECT_TRUE(hasLine("ResponsePolicy pp missing objectRule"));
    EXPECT_EQ(ask(cairn::CAIRN_GET, "PP_oper", kTestVSwitch, [](cairn_SignalBuffer& b) { key(b, 0, 1, "pp"); }), 0u);
    EXPECT_EQ(ask(cairn::CAIRN_GET, "PP_oper", kTestVSwitch, [](cairn_SignalBuffer& b) { key(b, 0, 2, "none"); }), 37u);
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, "ResponsePolicyTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) { key(b, PP::name_fx, 1, "pp"); }),
              0u);
    EXPECT_EQ(process.corral->responsePolicies->entities.findEntity(uint16_t(1)), nullptr);
  });
}

}  // namespace
}  // namespace strata::test
