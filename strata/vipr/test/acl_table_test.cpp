// The table of access lists (their limit, order, changes and deletion
// while downloads run) and the seven management tables: the rows stored
// through the broker, the walks of the status tables, the replay of the
// stored lists, rules and bindings, and the rules' hit counts.
#include <gtest/gtest.h>

#include "acl_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"

namespace strata::test {
namespace {

using Words = std::vector<std::string>;

// Writes the key of a list, by name with no index, and the rule's number under tag 257 unless it
// is 0. The arguments are captured by value because the writer runs after this call has returned.
std::function<void(cairn::cairn_SignalBuffer&)> named(const std::string& name, uint32_t rule = 0) {
  return [=](cairn::cairn_SignalBuffer& b) {
    b.putTag(256);
    cairn::toSignal(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, name.c_str()), b);
    if (rule) cairn::test::put_u32(b, 257, rule);
  };
}

// The name of a named-index field of an answer.
std::string nameIn(const RowAnswer& a, uint32_t tag) {
  // The text starts after the four bytes of the index and runs to its terminating zero. A field
  // that is missing or has no more than those four bytes gives an empty name.
  auto f = a.fields.find(tag);
  if (f == a.fields.end() || f->second.size() <= 4) return "";
  return std::string(reinterpret_cast<const char*>(f->second.data()) + 4);
}

// The limits, order, changes and deletion of the lists themselves; the suite AclTables further
// down covers the rows stored and replayed.
class AclTable : public AclTest {};

// Lists a, b and c are made by rows of their own, d by a rule and e by a binding. These implicit
// ones use up room for explicit lists but are never refused themselves, as g shows after f has
// failed.
TEST_F(AclTable, AFifthExplicitListIsRefusedWhileImplicitOnesAreOnlyCounted) {
  run({}, [&] {
    startRouter();
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(list(cairn::CAIRN_CREATE, name).result, 0u);
    // Lists made by rules or bindings are counted, not limited.
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("d", 1)).result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "e").result, 0u);
    const RowAnswer fifth = list(cairn::CAIRN_CREATE, "f");
    EXPECT_EQ(fifth.result, 41u);
    EXPECT_EQ(fifth.message, 1u) << "TOO_MANY_ACLS";
    EXPECT_EQ(rule(cairn::CAIRN_CREATE, hostRule("g", 1)).result, 0u);
    // The six are a to e and g; the refused f is not among them. The count is read inside the
    // layer's process, which owns the lists.
    act([&] { EXPECT_EQ(lists().listCount(), 6u); });
    EXPECT_EQ(list(cairn::CAIRN_CREATE, "a").result, 41u) << "the limit before the duplicate";
  });
}

// The errors hold bare field numbers: 0 is the name and 2 the description. An empty description
// that was sent is refused, while one left out is fine.
TEST_F(AclTable, ListRowsRefuseEmptyNamesAndDescriptions) {
  run({}, [&] {
    startRouter();
    const RowAnswer unnamed = list(cairn::CAIRN_CREATE, "");
    EXPECT_EQ(unnamed.result, 35u);
    EXPECT_EQ(unnamed.errors, std::vector<uint32_t>{0});
    EXPECT_EQ(list(cairn::CAIRN_CREATE, "web", std::nullopt, std::string()).errors, std::vector<uint32_t>{2});
    EXPECT_EQ(list(cairn::CAIRN_CREATE, "web", std::nullopt, std::string(65, 'x')).errors, std::vector<uint32_t>{2});
    // 64 characters is the longest description accepted. That this create succeeds also shows that
    // the refused ones before it left no list "web" behind; otherwise it would be answered 38 like
    // the next one.
    EXPECT_EQ(list(cairn::CAIRN_CREATE, "web", std::nullopt, std::string(64, 'x')).result, 0u);
    EXPECT_EQ(list(cairn::CAIRN_CREATE, "web").result, 38u);
    EXPECT_EQ(list(cairn::CAIRN_MODIFY, "none", true).result, 37u);
    EXPECT_EQ(list(cairn::CAIRN_DELETE, "none").result, 37u);
  });
}

// Names compare by byte value, so "Web" (0x57) comes before "acl" (0x61), which an order that
// ignores case would turn round.
TEST_F(AclTable, TheStatusWalkGoesByByteWiseNameOrder) {
  run({}, [&] {
    startRouter();
    for (const char* name : {"acl", "Web", "b"}) ASSERT_EQ(list(cairn::CAIRN_CREATE, name).result, 0u);
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("acl", 1)).result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "acl").result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(2), false, "acl").result, 0u);
    const std::vector<RowAnswer> rows = walk("ip_acl_status");
    Words names;
    for (const RowAnswer& r : rows) names.push_back(nameIn(r, 256));
    EXPECT_EQ(names, (Words{"Web", "acl", "b"}));
    // The rows are indexed next, so a walk of another length has to stop the test here.
    ASSERT_EQ(rows.size(), 3u);
    // Row 1 is "acl", the only list that is bound. Its text names each interface with its
    // direction and ends in a blank; "Web" has no binding and so is inactive.
    EXPECT_EQ(rows[1].u32(257), kAclActive);
    EXPECT_EQ(rows[1].text(258), "eth.1.1-in eth.1.2-out ");
    EXPECT_EQ(rows[0].u32(257), kAclInactive);
  });
}

// While the agent is still busy with a list, changes that would need another download are answered
// 42, with a message that tells which kind of change it was: 2 for the mode, 3 for a rule, 5 for a
// binding.
TEST_F(AclTable, ARunningDownloadRefusesTheChangesThatNeedTheAgent) {
  run({}, [&] {
    startRouter();
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", 10)).result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "web").result, 0u);
    // From here on the agent never completes a download, so the next rule keeps "web" busy for the
    // rest of the test.
    agent->policy.outcome = hal::test::FakePolicy::Download::never;
    // Sent without waiting, because its answer depends on the download that does not end. The
    // short pass after it lets the layer start that download before the next rows arrive.
    sendRule(cairn::CAIRN_CREATE, hostRule("web", 20));
    pass(20);
    EXPECT_EQ(list(cairn::CAIRN_MODIFY, "web", std::nullopt, std::string("the web servers")).result, 0u)
        << "a description is the layer's own";
    const RowAnswer mode = list(cairn::CAIRN_MODIFY, "web", false);
    EXPECT_EQ(mode.result, 42u);
    EXPECT_EQ(mode.message, 2u) << "DOWNLOAD_IN_PROGRESS";
    const RowAnswer another = rule(cairn::CAIRN_CREATE, hostRule("web", 30));
    EXPECT_EQ(another.result, 42u);
    EXPECT_EQ(another.message, 3u);
    const RowAnswer binding = bind(cairn::CAIRN_CREATE, ethPort(2), true, "web");
    EXPECT_EQ(binding.result, 42u);
    EXPECT_EQ(binding.message, 5u);
    EXPECT_EQ(list(cairn::CAIRN_DELETE, "web").result, 42u);
    // A list with no binding on a data interface changes freely.
    EXPECT_EQ(rule(cairn::CAIRN_CREATE, hostRule("other", 1)).result, 0u);
    // Proves that the description was stored and not merely answered with 0.
    onList("web", [](Acl& acl) { EXPECT_EQ(acl.description(), "the web servers"); });
  });
}

// First a list whose rules are not installed, then an active one. In both, the bindings go before
// the list, and the second is answered only when the agent has removed the rules.
TEST_F(AclTable, DeletingAListTakesItsBindingsAwayFirst) {
  run({}, [&] {
    startRouter();
    // Bound only where nothing is installed: gone at once, with the rows.
    ASSERT_EQ(list(cairn::CAIRN_CREATE, "off", false).result, 0u);
    // The rule and the binding go through the broker, not straight to the layer, so that rows are
    // stored which the deletion then has to remove.
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ip_acl_rule_cfg", [](auto& b) { hostRule("off", 1).fill(b); }).result,
              0u);
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ip_if_acl_cfg",
                        [](auto& b) {
                          // The writer adds the interface and direction keys, then the list's name
                          // under tag 258.
                          ifKey(ethPort(1), true)(b);
                          b.putTag(258);
                          cairn::toSignal(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, "off"), b);
                        })
                  .result,
              0u);
    // Without this check, the table being empty after the deletion could also mean that the row
    // was never stored.
    ASSERT_EQ(broker.table("ip_if_acl_cfg")->rows.size(), 1u);
    mark();
    const RowAnswer off = list(cairn::CAIRN_DELETE, "off");
    EXPECT_EQ(off.result, 0u);
    // The list was created with its mode off, so nothing was installed and the agent gets no
    // request to change anything.
    EXPECT_TRUE(changeWords().empty());
    EXPECT_TRUE(broker.table("ip_if_acl_cfg")->rows.empty()) << "the binding's row";
    EXPECT_TRUE(broker.table("ip_acl_rule_cfg")->rows.empty()) << "the rule's row";
    act([&] { EXPECT_EQ(lists().getAcl("off"), nullptr); });
    // Active on two data interfaces: answered once both are out.
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", 10)).result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "web").result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(2), true, "web").result, 0u);
    mark();
    const RowAnswer web = list(cairn::CAIRN_DELETE, "web");
    ASSERT_TRUE(web.answered);
    EXPECT_EQ(web.result, 0u);
    // Both interfaces are emptied between a single suspend and resume. On each, the list's own
    // rule leaves before the implicit deny.
    EXPECT_EQ(changeWords(), (Words{"suspend", "rm 10 A", "rm deny A", "rm 10 B", "rm deny B", "resume"}));
    act([&] { EXPECT_EQ(lists().getAcl("web"), nullptr); });
    EXPECT_EQ(bindingState(ethPort(2), true), 0u);
  });
}

// The list is bound to A inbound, B inbound and A outbound, and B has nothing installed. The
// removal must step over B and still reach the last binding, the resume and the answer.
TEST_F(AclTable, AChainThatMeetsABindingWithNothingInstalledCloses) {
  run({}, [&] {
    startRouter();
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", 10)).result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "web").result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(2), true, "web").result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), false, "web").result, 0u);
    // Port 2 goes down: its rules leave, its binding is inactive.
    ViprDnlink* b = dnlink(ethPort(2));
    act([&] { b->lif_updateState(kDown); });
    pass(50);
    // The binding has to be inactive but still present; otherwise the deletion below would not
    // meet the case under test.
    ASSERT_EQ(bindingState(ethPort(2), true), kAclInactive);
    mark();
    const RowAnswer web = list(cairn::CAIRN_DELETE, "web");
    ASSERT_TRUE(web.answered);
    EXPECT_EQ(web.result, 0u);
    // Nothing is said for B, and the outbound rules of A follow directly. The closing resume
    // matters: policy changes would stay suspended without it.
    EXPECT_EQ(changeWords(), (Words{"suspend", "rm 10 A", "rm deny A", "rm 10 A out", "rm deny A out", "resume"}));
    act([&] {
      EXPECT_EQ(lists().getAcl("web"), nullptr);
      EXPECT_FALSE(ip->policyDownload().aclSuspended);
    });
  });
}

// The rows of the management tables: what the broker stores, what the status tables show and what
// a replay brings back.
class AclTables : public AclTest {};

TEST_F(AclTables, ARuleOrABindingOfANewListMakesAndStoresTheList) {
  run({}, [&] {
    startRouter();
    const RowAnswer made =
        viaBroker(cairn::CAIRN_CREATE, "ip_acl_rule_cfg", [](auto& b) { hostRule("web", 10).fill(b); });
    EXPECT_EQ(made.result, 0u);
    EXPECT_EQ(made.text(256 + ip_acl_rule_cfgBaseTable::IpAclRuleSummary_fx), "web.10 permit any any 10.0.0.10 ");
    // No row for the list was ever sent, so the one stored here comes from the layer, on account
    // of the rule.
    EXPECT_EQ(broker.table("ip_acl_cfg")->rows.size(), 1u) << "the list stored";
    // A refused rule leaves no list.
    RuleRow bad = hostRule("bad", 1);
    // hostRule gives a permit, and a permit with a next hop is refused. The list that the rule
    // would have brought with it must then appear neither in the layer nor in the broker's table.
    bad.nextHop = 0x0A000001;
    EXPECT_EQ(rule(cairn::CAIRN_CREATE, bad).result, 35u);
    act([&] { EXPECT_EQ(lists().getAcl("bad"), nullptr); });
    EXPECT_EQ(broker.table("ip_acl_cfg")->rows.size(), 1u);
    const RowAnswer bound = viaBroker(cairn::CAIRN_CREATE, "ip_if_acl_cfg", [](auto& b) {
      ifKey(ethPort(1), true)(b);
      b.putTag(258);
      cairn::toSignal(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, "new"), b);
    });
    EXPECT_EQ(bound.result, 0u);
    // The two rows are "web", made by the rule, and "new", made by this binding.
    EXPECT_EQ(broker.table("ip_acl_cfg")->rows.size(), 2u);
    EXPECT_EQ(broker.table("ip_if_acl_cfg")->rows.size(), 1u);
  });
}

// Rules and bindings are created out of order on purpose, so that the order of the walks cannot
// simply be that of creation.
TEST_F(AclTables, TheStatusWalksListEveryRuleAndBindingInOrder) {
  run({}, [&] {
    startRouter();
    for (auto [name, index] : {std::pair{"b", 2u}, {"b", 1u}, {"a", 5u}})
      ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule(name, index)).result, 0u);
    Words rules;
    for (const RowAnswer& r : walk("ip_acl_rule_status"))
      rules.push_back(nameIn(r, 256) + "." + std::to_string(r.u32(257)));
    EXPECT_EQ(rules, (Words{"a.5", "b.1", "b.2"})) << "never the implicit rule";
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), false, "a").result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "b").result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(2), true, "a").result, 0u);
    Words bindings;
    for (const RowAnswer& r : walk("ip_if_acl_status"))
      bindings.push_back((r.u32(256) == ethPort(1) ? "A." : "B.") + std::to_string(r.u32(257)));
    // Direction 1 is inbound and 2 outbound; A's outbound binding was made first and still comes
    // second.
    EXPECT_EQ(bindings, (Words{"A.1", "A.2", "B.1"})) << "inbound before outbound";
    Words ruleHits;
    // Each word reads as interface, direction, rule and list: "A.2.5 a" is rule 5 of list a,
    // outbound on interface A.
    for (const RowAnswer& r : walk("ip_if_acl_rule_status"))
      ruleHits.push_back((r.u32(256) == ethPort(1) ? "A." : "B.") + std::to_string(r.u32(257)) + "." +
                         std::to_string(r.u32(258)) + " " + nameIn(r, 259));
    EXPECT_EQ(ruleHits, (Words{"A.1.1 b", "A.1.2 b", "A.2.5 a", "B.1.5 a"}));
  });
}

// The agent counts per installed rule, and a rule bound to two interfaces is installed twice. The
// rule's status adds up both, while the tables by interface show one alone.
TEST_F(AclTables, RuleHitsAddUpTheAgentsCountersOfEveryInterface) {
  run({}, [&] {
    startRouter();
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", 10)).result, 0u);
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("idle", 10)).result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "web").result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(2), true, "web").result, 0u);
    settle();
    uint64_t hits = 5;
    for (auto& [handle, r] : agent->rules)
      if (ose::get32(r.rule.bytes, 8) == 0x0A00000A) r.hits = hits++;
    constexpr uint32_t kHits = 256 + ip_acl_rule_statusBaseTable::IpAclRuleHits_fx;
    const RowAnswer web = status("ip_acl_rule_status", named("web", 10));
    EXPECT_EQ(u64(web, kHits), 11u) << "5 on one interface, 6 on the other";
    EXPECT_EQ(web.text(256 + ip_acl_rule_statusBaseTable::IpAclRuleSummary_fx), "web.10 permit any any 10.0.0.10 ");
    // The field is absent rather than 0, so a reader can tell a rule that is not installed from
    // one that has matched nothing.
    EXPECT_FALSE(has(status("ip_acl_rule_status", named("idle", 10)), kHits)) << "installed nowhere, never hit";
    EXPECT_EQ(status("ip_acl_rule_status", named("web", 11)).result, 37u);
    EXPECT_EQ(u64(status("ip_if_acl_rule_status", ifKey(ethPort(2), true, 10)),
                  256 + ip_if_acl_rule_statusBaseTable::IpIfAclRuleHits_fx),
              6u);
    EXPECT_EQ(u64(status("ip_if_acl_status", ifKey(ethPort(1), true)), 256 + ip_if_acl_statusBaseTable::IpIfAclHits_fx),
              5u);
  });
}

// Stores a list, two rules and two bindings, ends the layer's process and starts it again, then
// checks the order of the replay and what the agent has installed afterwards.
TEST_F(AclTables, AReplayRestoresListsThenRulesThenBindings) {
  run({}, [&] {
    startRouter();
    // Rows go through the broker because only what it has stored can be replayed. The assertion
    // returns from this lambda alone, so the test itself goes on after a failure.
    const auto stored = [&](const std::string& table, std::function<void(cairn::cairn_SignalBuffer&)> fill) {
      ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, table, std::move(fill)).result, 0u);
    };
    stored("ip_acl_cfg", named("web"));
    stored("ip_acl_rule_cfg", [](auto& b) { hostRule("web", 10).fill(b); });
    stored("ip_acl_rule_cfg", [](auto& b) { hostRule("web", 20).fill(b); });
    for (uint32_t port : {1u, 2u})
      stored("ip_if_acl_cfg", [=](auto& b) {
        ifKey(ethPort(port), true)(b);
        b.putTag(258);
        cairn::toSignal(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, "web"), b);
      });
    // The layer starts again and replays what is stored.
    ose::kill_proc(ipPid);
    settle();
    // Drops the record of the first start, so that the order below is that of the restart alone.
    broker.replayed.clear();
    startIp(5);
    pass(200);
    Words order;
    for (const std::string& t : broker.replayed)
      if (t.find("acl") != std::string::npos) order.push_back(t);
    // Then the bindings of each interface configured after them once more.
    ASSERT_GE(order.size(), 3u);
    // Lists come before their rules, and rules before the bindings that install them.
    EXPECT_EQ(Words(order.begin(), order.begin() + 3), (Words{"ip_acl_cfg", "ip_acl_rule_cfg", "ip_if_acl_cfg"}));
    for (size_t i = 3; i < order.size(); ++i) EXPECT_EQ(order[i], "ip_if_acl_cfg");
    EXPECT_EQ(ruleOf("web", 20)->summary, "web.20 permit any any 10.0.0.20 ");
    // The second binding came while the first one's download ran: it was
    // taken and its rules followed.
    EXPECT_EQ(bindingState(ethPort(1), true), kAclActive);
    EXPECT_EQ(bindingState(ethPort(2), true), kAclActive);
    int installed = 0;
    // Byte 32 is word 8 of the descriptor, the one that a route sets to 2; entries with 3 there
    // are not counted. The rest are rules 10 and 20 and the implicit deny on each of two
    // interfaces, 3 * 2 = 6.
    for (const auto& [handle, r] : agent->rules) installed += ose::get32(r.rule.bytes, 32) != 3;
    EXPECT_EQ(installed, 6) << "three rules on each interface";
  });
}

}  // namespace
}  // namespace strata::test
