// Bindings of access lists to interfaces: the binding row's refusals,
// activation and deactivation with their downloads, bindings that take
// turns, moving an interface to another list, unbinding, an interface
// removed with its lists, the management interface's software filter and
// the hits of its bindings.
#include <gtest/gtest.h>

#include "acl_fixture.h"

namespace strata::test {
namespace {

using hal::test::Answer;
using Words = std::vector<std::string>;

// For a packet that a bound list filters, the filter test expects exactly one of these events: the
// first when a configured rule decided, the second when the packet fell through to the implicit
// rule.
constexpr uint32_t kEvtAclRule = 0x2e0086, kEvtAclDefault = 0x2e0087;
constexpr ose::SIGSELECT kAddReq = hal::HalPolicyAddRuleReq::kNumber;
constexpr LayerIfIndex kLoopbackLayer = makeIfIndex(makeLayerId(kLoopback, 5));

class AclBinding : public AclTest {
 protected:
  // The management vRouter with the list "mgmt" bound inbound on its
  // interface, whose events of level 7 are raised.
  void bound() {
    // The null check on the interface must stay ahead of the lambda, which dereferences it. The
    // ASSERT macros leave only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE;
    // otherwise a test would run on without its binding.
    startManagement();
    connectSocket();
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, kMgmtPort, true, "mgmt").result, 0u);
    ViprDnlink* lif = dnlink(kMgmtPort);
    ASSERT_NE(lif, nullptr);
    act([&] {
      lif->lif_setIfCfg(Layer::kKeep, Layer::kKeep, Layer::kKeep, nullptr, 7, Layer::kKeep, false, Layer::kKeep);
    });
  }
  // A packet to the layer from 10.0.0.2 of `protocol` with `payload`.
  static IpFields to(uint8_t protocol, std::vector<uint8_t> payload, uint32_t src = 0x0A000002) {
    return with([&](IpFields& p) {
      p.src = src;
      p.dst = 0xFFFFFFFF;
      p.protocol = protocol;
      p.payload = std::move(payload);
    });
  }
};

TEST_F(AclBinding, TheBindingRowRefusesWhatCannotBeBound) {
  run({}, [&] {
    startRouter();
    // The interface over the loopback layer has to exist first. Without it the bind would be
    // refused as ethPort(9) is below, with 37 and message 4, and the refusal of this kind of
    // interface would go untested.
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAdd", ifAddRow(kLoopbackLayer.word)).result, 0u);
    const RowAnswer loopback = bind(cairn::CAIRN_CREATE, kLoopbackLayer.word, true, "web");
    EXPECT_EQ(loopback.result, 35u);
    EXPECT_EQ(loopback.message, 3u) << "ERR_BAD_INTF";
    EXPECT_EQ(loopback.errors, std::vector<uint32_t>{0});
    // No row created the list "web": a binding that names a list is enough to make it. It also
    // fills the inbound slot of port 1, which the next create needs in order to be refused with
    // 38.
    EXPECT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "web").result, 0u);
    const RowAnswer twice = bind(cairn::CAIRN_CREATE, ethPort(1), true, "other");
    EXPECT_EQ(twice.result, 38u);
    EXPECT_EQ(twice.message, 1u) << "ERR_ACL_SET";
    // The outbound slot of port 1 is still free, so the empty name is the only reason left to
    // refuse. The errors are field positions counted from 0: the interface is 0, the direction 1
    // and the name 2.
    const RowAnswer unnamed = bind(cairn::CAIRN_CREATE, ethPort(1), false, "");
    EXPECT_EQ(unnamed.result, 35u);
    EXPECT_EQ(unnamed.errors, std::vector<uint32_t>{2});
    const RowAnswer nowhere = bind(cairn::CAIRN_CREATE, ethPort(9), true, "web");
    EXPECT_EQ(nowhere.result, 37u);
    EXPECT_EQ(nowhere.message, 4u) << "ERR_ACL_NO_IF";
    // A delete has to name the list that is bound. A wrong name is an error in field 2 and leaves
    // the binding alone, while an empty slot answers 37.
    const RowAnswer wrongName = bind(cairn::CAIRN_DELETE, ethPort(1), true, "other");
    EXPECT_EQ(wrongName.result, 35u);
    EXPECT_EQ(wrongName.errors, std::vector<uint32_t>{2});
    EXPECT_EQ(bind(cairn::CAIRN_DELETE, ethPort(2), true, "").result, 37u) << "nothing bound there";
  });
}

TEST_F(AclBinding, ADisabledListsBindingIsDisabledUntilTheListIsEnabled) {
  run({}, [&] {
    startRouter();
    ASSERT_EQ(list(cairn::CAIRN_CREATE, "off", false).result, 0u);
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("off", 10)).result, 0u);
    mark();
    // Binding to a disabled list succeeds and is remembered, but sends nothing to the agent. The
    // rule goes down only when the list is enabled below, followed by the implicit deny, which
    // must come last because the first match decides.
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "off").result, 0u);
    EXPECT_EQ(bindingState(ethPort(1), true), kAclDisabled);
    EXPECT_TRUE(policyWords().empty());
    mark();
    const RowAnswer enabled = list(cairn::CAIRN_MODIFY, "off", true);
    ASSERT_TRUE(enabled.answered);
    EXPECT_EQ(enabled.result, 0u);
    EXPECT_EQ(changeWords(), (Words{"suspend", "add 10 A", "add deny A", "resume"}));
    EXPECT_EQ(bindingState(ethPort(1), true), kAclActive);
  });
}

TEST_F(AclBinding, BindingsActivatedTogetherTakeTurns) {
  run({}, [&] {
    startRouter();
    ASSERT_EQ(list(cairn::CAIRN_CREATE, "off", false).result, 0u);
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("off", 10)).result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "off").result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(2), true, "off").result, 0u);
    // Four late answers cover the four adds of this change: rule 10 and the implicit deny, for
    // port 1 (A) and then for port 2 (B). One fewer and the last add would not be held back.
    for (int i = 0; i < 4; ++i) agent->plan(kAddReq, Answer::late, 100);
    mark();
    // Sent without waiting for the answer, so that the test can look at the bindings while the
    // change is under way; takeRow collects the answer later.
    sendRow(cairn::CAIRN_MODIFY, "ip_acl_cfg", [](cairn::cairn_SignalBuffer& b) {
      b.putTag(256);
      cairn::toSignal(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, "off"), b);
      b.putTag(257);
      cairn::toSignal(true, b);
    });
    // At 50 neither add for A has been answered, so B has sent nothing. By 150 the answers due at
    // 100 have arrived, and B's two adds are out with their own answers still to come.
    pass(50);
    EXPECT_EQ(policyWords(), (Words{"suspend", "add 10 A", "add deny A"})) << "the second waits";
    // Inactive differs from disabled: the list is enabled by now, but this binding's rules are not
    // yet installed.
    EXPECT_EQ(bindingState(ethPort(2), true), kAclInactive);
    pass(100);
    EXPECT_EQ(policyWords(), (Words{"suspend", "add 10 A", "add deny A", "add 10 B", "add deny B"}));
    const RowAnswer done = takeRow(1000);
    ASSERT_TRUE(done.answered);
    EXPECT_EQ(done.result, 0u);
    EXPECT_EQ(bindingState(ethPort(1), true), kAclActive);
    EXPECT_EQ(bindingState(ethPort(2), true), kAclActive);
  });
}

TEST_F(AclBinding, AnInterfaceMovesToAnotherList) {
  run({}, [&] {
    startRouter();
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("one", 10)).result, 0u);
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("two", 20)).result, 0u);
    ASSERT_EQ(list(cairn::CAIRN_CREATE, "off", false).result, 0u);
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("off", 30)).result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "one").result, 0u);
    // To an enabled list: the old rules out, the new ones in.
    mark();
    // The key, interface and direction, stays the same and only the name changes. The implicit
    // deny is removed and added again along with the rules, and one suspend and resume pair
    // encloses the whole exchange.
    const RowAnswer toTwo = bind(cairn::CAIRN_MODIFY, ethPort(1), true, "two");
    ASSERT_TRUE(toTwo.answered);
    EXPECT_EQ(toTwo.result, 0u);
    EXPECT_EQ(toTwo.u32(256), ethPort(1)) << "the answer names the interface";
    EXPECT_EQ(toTwo.u32(257), 1u) << "and the direction";
    EXPECT_EQ(changeWords(), (Words{"suspend", "rm 10 A", "rm deny A", "add 20 A", "add deny A", "resume"}));
    // To a disabled list: the old rules out, nothing in, the binding
    // disabled.
    mark();
    const RowAnswer toOff = bind(cairn::CAIRN_MODIFY, ethPort(1), true, "off");
    ASSERT_TRUE(toOff.answered);
    EXPECT_EQ(toOff.result, 0u);
    EXPECT_EQ(changeWords(), (Words{"suspend", "rm 20 A", "rm deny A", "resume"}));
    EXPECT_EQ(bindingState(ethPort(1), true), kAclDisabled);
    onList("two", [](Acl& acl) { EXPECT_TRUE(acl.bindings().empty()); });
    ViprDnlink* a = dnlink(ethPort(1));
    // The slot points to the new list although that list is disabled and nothing was downloaded.
    // The binding is thus kept, not dropped.
    act([&] { EXPECT_STREQ(a->vdl_aclSlot(true)->name(), "off"); });
  });
}

TEST_F(AclBinding, UnbindingADataInterfaceWaitsForTheAgent) {
  run({}, [&] {
    startRouter();
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", 10)).result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "web").result, 0u);
    // Delays the agent's report of the finished change, so that the delete is still unanswered
    // when bind stops waiting. The answer is then collected by takeRow.
    agent->policy.reportAfter = 2;
    mark();
    const RowAnswer early = bind(cairn::CAIRN_DELETE, ethPort(1), true, "web");
    EXPECT_FALSE(early.answered);
    const RowAnswer done = takeRow(3000);
    ASSERT_TRUE(done.answered);
    EXPECT_EQ(done.result, 0u);
    EXPECT_EQ(changeWords(), (Words{"suspend", "rm 10 A", "rm deny A", "resume"}));
    EXPECT_EQ(bindingState(ethPort(1), true), 0u) << "nothing bound";
    onList("web", [](Acl& acl) { EXPECT_TRUE(acl.bindings().empty()); });
  });
}

TEST_F(AclBinding, RemovingAnInterfaceTakesItsInboundThenOutboundListThenItself) {
  run({}, [&] {
    startRouter();
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("in", 10)).result, 0u);
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("out", 20)).result, 0u);
    // The refused create must leave the slot empty: the next bind uses the same interface and
    // direction and expects 0, not the 38 of a slot already taken.
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ip_if_acl_cfg", ifKey(ethPort(1), true)).result, 35u) << "no name";
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "in").result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), false, "out").result, 0u);
    mark();
    // Deleting the interface row unbinds both directions within a single suspend and resume, and
    // the row is answered after that. The lists themselves survive, with no bindings left.
    const RowAnswer removed = row(cairn::CAIRN_DELETE, "ipIfAdd", ifAddRow(ethPort(1)));
    ASSERT_TRUE(removed.answered);
    EXPECT_EQ(removed.result, 0u);
    EXPECT_EQ(removed.u32(256), ethPort(1));
    EXPECT_EQ(changeWords(), (Words{"suspend", "rm 10 A", "rm deny A", "rm 20 A out", "rm deny A out", "resume"}));
    // The interface went after its lists.
    size_t lastRemoval = 0, interfaceRemoval = 0;
    // Keeps the position of the last rule removal and of the interface removal among the agent's
    // requests. If the interface removal were never sent its index would stay 0, and the strict
    // comparison below would fail.
    for (size_t i = 0; i < agent->requests.size(); ++i) {
      if (agent->requests[i].number == hal::HalPolicyRmRuleReq::kNumber) lastRemoval = i;
      if (agent->requests[i].number == hal::HalViprIfRmReq::kNumber) interfaceRemoval = i;
    }
    EXPECT_GT(interfaceRemoval, lastRemoval);
    EXPECT_EQ(dnlink(ethPort(1)), nullptr);
    onList("in", [](Acl& acl) { EXPECT_TRUE(acl.bindings().empty()); });
    onList("out", [](Acl& acl) { EXPECT_TRUE(acl.bindings().empty()); });
  });
}

TEST_F(AclBinding, TheManagementInterfacesFilterTakesTheFirstRuleThatMatches) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(bound());
    // With "established" set, the flags count as well as the port: a segment to port 22 with flags
    // 0x10 (ACK) matches, while one with 0x02 (SYN alone) falls through to the implicit rule.
    RuleRow ssh;
    ssh.list = "mgmt";
    ssh.index = 10;
    ssh.action = kPermit;
    ssh.proto = 6;
    ssh.tcpDst = 22;
    ssh.established = true;
    // Same conditions as rule 10 plus a source prefix, so every packet it could match is taken by
    // rule 10 first. The list records this in overlappedBy, and its hit count has to stay
    // unchanged in each case.
    RuleRow covered = ssh;  // overlapped by 10: never matched
    covered.index = 12;
    covered.src = "10.0.0.0/8";
    RuleRow rip;
    rip.list = "mgmt";
    rip.index = 20;
    rip.action = kPermit;
    rip.proto = 17;
    rip.src = "10.0.0.0-10.0.0.255";
    rip.udpDst = 520;
    RuleRow echo;
    echo.list = "mgmt";
    echo.index = 30;
    echo.action = kPermit;
    echo.proto = 1;
    // This value is not the ICMP type itself: a rule with 6 matches the echo request (type 8) and
    // not the echo reply (type 0).
    echo.icmp = 6;
    RuleRow udp;
    udp.list = "mgmt";
    udp.index = 40;
    udp.action = kDeny;
    udp.proto = 17;
    RuleRow gre;
    gre.list = "mgmt";
    gre.index = 50;
    gre.action = kPermit;
    gre.proto = 47;
    // Value and mask for the first payload byte: 0x13 & 0x0F is 0x03 and matches, 0x14 & 0x0F is
    // 0x04 and does not.
    gre.b1v = 0x03;
    gre.b1m = 0x0F;
    for (const RuleRow& r : {ssh, covered, rip, echo, udp, gre}) ASSERT_EQ(rule(cairn::CAIRN_CREATE, r).result, 0u);
    ASSERT_EQ(ruleOf("mgmt", 12)->overlappedBy, 10u);
    struct Case {
      const char* what;
      IpFields ip;
      uint32_t rule;  // 0: the implicit rule
      bool passes;
    };
    std::vector<uint8_t> greMatching(8, 0), greOther(8, 0);
    greMatching[0] = 0x13;
    greOther[0] = 0x14;
    const std::vector<Case> cases = {
        {"ssh established", to(6, ports(4000, 22, 0x10)), 10, true},
        {"ssh without ACK", to(6, ports(4000, 22, 0x02)), 0, false},
        {"RIP from inside the range", to(17, ports(520, 520)), 20, true},
        {"RIP from outside", to(17, ports(520, 520), 0x0B000001), 40, false},
        {"echo request", to(1, icmpMessage(8, 0)), 30, true},
        {"echo reply", to(1, icmpMessage(0, 0)), 0, false},
        {"GRE whose first payload byte matches", to(47, greMatching), 50, true},
        {"GRE whose byte does not", to(47, greOther), 0, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Counters, events and hits add up over the cases, so each case compares against its own
      // snapshot.
      const SoftwareCounters before = counters();
      const int defaults = events(kEvtAclDefault), applied = events(kEvtAclRule);
      std::map<uint32_t, uint32_t> hits;
      for (uint32_t index : {10, 12, 20, 30, 40, 50}) hits[index] = ruleOf("mgmt", index)->mgmtHitsIn;
      fromLower(kMgmtPort, c.ip);
      // A denied packet is dropped before it is counted as received, so inReceives tells whether
      // the filter let it pass.
      EXPECT_EQ(counters()[ViprCtr::inReceives] - before[ViprCtr::inReceives], c.passes ? 1u : 0u);
      for (uint32_t index : {10, 12, 20, 30, 40, 50})
        EXPECT_EQ(ruleOf("mgmt", index)->mgmtHitsIn - hits[index], index == c.rule ? 1u : 0u) << index;
      EXPECT_EQ(events(kEvtAclDefault) - defaults, c.rule == 0 ? 1 : 0);
      EXPECT_EQ(events(kEvtAclRule) - applied, c.rule == 0 ? 0 : 1);
    }
    // A disabled list filters nothing.
    ASSERT_EQ(list(cairn::CAIRN_MODIFY, "mgmt", false).result, 0u);
    const SoftwareCounters before = counters();
    // The same echo reply that the implicit rule dropped above; now it is received.
    fromLower(kMgmtPort, to(1, icmpMessage(0, 0)));
    EXPECT_EQ(counters()[ViprCtr::inReceives] - before[ViprCtr::inReceives], 1u);
  });
}

TEST_F(AclBinding, AnActiveManagementBindingShowsItsHitsEvenNoneAndUnbindingClearsThem) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(bound());
    RuleRow echo;
    echo.list = "mgmt";
    echo.index = 30;
    echo.action = kPermit;
    echo.proto = 1;
    echo.icmp = 6;
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, echo).result, 0u);
    // A field's tag in an answer is 256 plus the field's index in its table.
    constexpr uint32_t kIfHits = 256 + ip_if_acl_statusBaseTable::IpIfAclHits_fx,
                       kRuleHits = 256 + ip_if_acl_rule_statusBaseTable::IpIfAclRuleHits_fx,
                       kStatusHits = 256 + ip_acl_rule_statusBaseTable::IpAclRuleHits_fx;
    const RowAnswer none = status("ip_if_acl_status", ifKey(kMgmtPort, true));
    ASSERT_EQ(none.result, 0u);
    EXPECT_TRUE(has(none, kIfHits)) << "shown although none";
    EXPECT_EQ(u64(none, kIfHits), 0u);
    EXPECT_EQ(none.u32(256 + ip_if_acl_statusBaseTable::IpIfAclState_fx), kAclActive);
    EXPECT_TRUE(has(status("ip_if_acl_rule_status", ifKey(kMgmtPort, true, 30)), kRuleHits));
    // Each echo request passes by rule 30, so the three packets must show as 3 in all three views:
    // the binding, the rule on this interface, and the rule in its list.
    for (int i = 0; i < 3; ++i) fromLower(kMgmtPort, to(1, icmpMessage(8, 0)));
    EXPECT_EQ(u64(status("ip_if_acl_status", ifKey(kMgmtPort, true)), kIfHits), 3u);
    EXPECT_EQ(u64(status("ip_if_acl_rule_status", ifKey(kMgmtPort, true, 30)), kRuleHits), 3u);
    const RowAnswer ruleStatus = status("ip_acl_rule_status", [](cairn::cairn_SignalBuffer& b) {
      b.putTag(256);
      cairn::toSignal(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, "mgmt"), b);
      cairn::test::put_u32(b, 257, 30);
    });
    EXPECT_EQ(u64(ruleStatus, kStatusHits), 3u);
    // Unbinding the management interface answers at once and clears them.
    mark();
    const RowAnswer unbound = bind(cairn::CAIRN_DELETE, kMgmtPort, true, "mgmt");
    ASSERT_TRUE(unbound.answered);
    EXPECT_EQ(unbound.result, 0u);
    // The management interface is filtered in software, so unbinding it sends the agent no request
    // and there is no download to wait for.
    EXPECT_TRUE(policyWords().empty());
    EXPECT_EQ(ruleOf("mgmt", 30)->mgmtHitsIn, 0u);
    EXPECT_EQ(status("ip_if_acl_status", ifKey(kMgmtPort, true)).result, 37u);
    const RowAnswer unboundStatus = status("ip_acl_rule_status", [](cairn::cairn_SignalBuffer& b) {
      b.putTag(256);
      cairn::toSignal(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, "mgmt"), b);
      cairn::test::put_u32(b, 257, 30);
    });
    // The field is absent here, not zero. An active binding shows its hits even at 0, but the rule
    // is now bound nowhere and its count was cleared.
    EXPECT_FALSE(has(unboundStatus, kStatusHits)) << "installed nowhere and never hit";
  });
}

}  // namespace
}  // namespace strata::test
