// Access-list rules: the conversion of a rule row into the policy-rule
// descriptor (its 64 bytes and the fields written back), the refusals, the
// summaries, and the overlap of rules.
#include <gtest/gtest.h>

#include "acl_fixture.h"

namespace strata::test {
namespace {

using R = ip_acl_rule_cfgBaseTable;

// The field numbers of a table's class start at 0 and the tags in a signal at 256, so field 3 of a
// row is read under tag 259.
uint32_t tagOf(unsigned fx) { return 256 + fx; }

// The descriptor's 16 words.
using Words = std::array<uint32_t, 16>;
// Reading the bytes through get32 lets the cases below state each descriptor word as a plain
// number; word i starts at byte 4 * i, so word 13 is bytes 52 to 55.
Words wordsOf(const std::array<uint8_t, AclRuleDescr::kSize>& wire) {
  Words w{};
  for (size_t i = 0; i < w.size(); ++i) w[i] = ose::get32(wire.data(), 4 * i);
  return w;
}

// The words of an IP rule that permits every packet, with the changes of
// `change` (by word number).
Words anyRule(std::initializer_list<std::pair<size_t, uint32_t>> change = {}) {
  // Words 0 and 1 hold the first and last source address, words 2 and 3 the same for the
  // destination. Word 13 starts with the first and last protocol, here 0 to 255, followed by a
  // payload mask and value of 0, which match whatever byte comes.
  Words w{0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00FF0000, 0, 0};
  for (auto [i, v] : change) w[i] = v;
  return w;
}

// An alias of the fixture, so that the tests here are reported under a suite name of their own.
class AclRule : public AclTest {};

// One row sent and what must come back. The result, message and flagged fields are compared in
// every case, so their defaults mean "accepted, no message, nothing flagged". The words, texts and
// values are looked at only when the row is accepted, and an empty map checks no field.
struct Conversion {
  const char* what;
  RuleRow row;
  uint32_t result = 0;
  Words words{};                            // the descriptor, when accepted
  std::map<unsigned, std::string> texts{};  // fields written back
  std::map<unsigned, uint32_t> values{};
  std::vector<uint32_t> flagged{};  // when refused
  uint32_t message = 0;
};

// The change runs after the action is set, so a case may override the permit; the deny and route
// cases depend on that. List and index stay "web" and 10 unless changed.
RuleRow permit(const std::function<void(RuleRow&)>& change) {
  RuleRow r;
  r.action = kPermit;
  change(r);
  return r;
}

// Each case creates one rule, then compares both sides of the conversion: the answer to the row
// and the descriptor that the layer keeps for the rule.
TEST_F(AclRule, RowsBecomeDescriptorsWithTheirDefaultsWrittenBack) {
  const std::vector<Conversion> cases = {
      {"protocol 0 without payload",
       permit([](RuleRow&) {}),
       0,
       anyRule(),
       {{R::IpAclRuleSrcAddrs_fx, "any"}, {R::IpAclRuleDstAddrs_fx, "any"}},
       {{R::IpAclRuleProto_fx, 0},
        {R::IpAclRulePayloadByte1Value_fx, 0},
        {R::IpAclRulePayloadByte1Mask_fx, 0},
        {R::IpAclRulePayloadByte2Value_fx, 0},
        {R::IpAclRulePayloadByte2Mask_fx, 0}}},
      {"deny", permit([](RuleRow& r) { r.action = kDeny; }), 0, anyRule({{9, 0x01000000}})},
      {"a payload value without mask gets 0xff",
       permit([](RuleRow& r) {
         // Word 13 packs four bytes: protocol 47 twice as a range of one (0x2F, 0x2F), the mask
         // 0xFF that was filled in, and the value 0x12. Word 12 becomes 1 because a payload byte
         // now has to match.
         r.proto = 47;
         r.b1v = 0x12;
       }),
       0,
       anyRule({{12, 1}, {13, 0x2F2FFF12}}),
       {},
       {{R::IpAclRulePayloadByte1Mask_fx, 0xFF}, {R::IpAclRulePayloadByte2Mask_fx, 0}}},
      {"a mask without value",
       permit([](RuleRow& r) {
         // The default works in one direction only: a value brings its mask, but a mask says
         // nothing about what to compare with, so the row is refused and the mask's field flagged.
         r.proto = 47;
         r.b2m = 0x0F;
       }),
       35,
       {},
       {},
       {},
       {R::IpAclRulePayloadByte2Mask_fx}},
      {"a masked byte of 0 stays kind 0", permit([](RuleRow& r) {
         // 0x10 & 0x0F is 0, so word 12 keeps its 0 although a mask is set. Value and mask still
         // go into word 13 as they were given, 0x0F and 0x10.
         r.proto = 47;
         r.b1v = 0x10;
         r.b1m = 0x0F;
       }),
       0, anyRule({{13, 0x2F2F0F10}})},
      {"TCP without ports",
       permit([](RuleRow& r) { r.proto = 6; }),
       0,
       anyRule({{6, 0x20000000}, {12, 3}, {13, 0x0000FFFF}, {14, 0x0000FFFF}}),
       {{R::IpAclRuleSrcPorts_fx, "0-65535"}, {R::IpAclRuleDstPorts_fx, "0-65535"}},
       {{R::IpAclRuleTcpSrcPort_fx, 0}, {R::IpAclRuleTcpDstPort_fx, 0}}},
      {"TCP established to port 22",
       permit([](RuleRow& r) {
         // For TCP and UDP, words 13 and 14 are port ranges instead, source then destination, with
         // the first port in the upper half. Port 22 is 0x0016 in both halves, and a port not
         // given spans 0 to 0xFFFF. The established flag sits apart in word 15.
         r.proto = 6;
         r.tcpDst = 22;
         r.established = true;
       }),
       0,
       anyRule({{6, 0x20000000}, {12, 3}, {13, 0x0000FFFF}, {14, 0x00160016}, {15, 0x01000000}}),
       {{R::IpAclRuleSrcPorts_fx, "0-65535"}, {R::IpAclRuleDstPorts_fx, "22"}}},
      {"UDP from port 53 to any",
       permit([](RuleRow& r) {
         // Port 53 is 0x35 in both halves of word 13. Word 12 tells the protocols apart: 2 here
         // and 3 for TCP.
         r.proto = 17;
         r.udpSrc = 53;
       }),
       0,
       anyRule({{6, 0x20000000}, {12, 2}, {13, 0x00350035}, {14, 0x0000FFFF}}),
       {{R::IpAclRuleSrcPorts_fx, "53"}, {R::IpAclRuleDstPorts_fx, "0-65535"}}},
      {"ICMP echo by name", permit([](RuleRow& r) {
         // The row's 6 is the number of a message name, not the type on the wire: the descriptor
         // gets ICMP type 8, echo request, with the full mask 0xFF. The protocol bytes before it
         // are 1 and 1.
         r.proto = 1;
         r.icmp = 6;
       }),
       0, anyRule({{12, 1}, {13, 0x0101FF08}})},
      {"ICMP 19 is no message",
       permit([](RuleRow& r) {
         // The numbering of message names has gaps: 19 is refused while 25 is accepted in the
         // summaries below, so a range check alone would not do.
         r.proto = 1;
         r.icmp = 19;
       }),
       35,
       {},
       {},
       {},
       {R::IpAclRuleIcmpType_fx}},
      {"route to 10.0.0.254", permit([](RuleRow& r) {
         // A route puts 2 into word 8 and the next hop into word 9, the word in which a deny
         // carries its 0x01000000.
         r.action = kRoute;
         r.nextHop = 0x0A0000FE;
       }),
       0, anyRule({{8, 2}, {9, 0x0A0000FE}})},
      {"route to 224.0.0.1",
       permit([](RuleRow& r) {
         // A multicast address cannot be a next hop. Message 7 stands for a next hop of the wrong
         // kind, as opposed to message 8 for a next hop that the action does not take.
         r.action = kRoute;
         r.nextHop = 0xE0000001;
       }),
       35,
       {},
       {},
       {},
       {R::IpAclRuleActionNextHop_fx},
       7},
      {"route to 240.0.0.1",
       permit([](RuleRow& r) {
         r.action = kRoute;
         r.nextHop = 0xF0000001;
       }),
       35,
       {},
       {},
       {},
       {R::IpAclRuleActionNextHop_fx},
       7},
      {"route to 0.0.0.0",
       permit([](RuleRow& r) {
         // A next hop of 0 is still a field that was sent, because the optional holds a value; it
         // is refused as an address, not treated as absent.
         r.action = kRoute;
         r.nextHop = 0;
       }),
       35,
       {},
       {},
       {},
       {R::IpAclRuleActionNextHop_fx},
       7},
      {"permit with a next hop",
       permit([](RuleRow& r) { r.nextHop = 0x0A0000FE; }),
       35,
       {},
       {},
       {},
       {R::IpAclRuleActionNextHop_fx},
       8},
      {"a source of ranges", permit([](RuleRow& r) {
         r.src = "10.0.0.0/8";
         r.dst = "192.0.2.1-192.0.2.9";
       }),
       0, anyRule({{0, 0x0A000000}, {1, 0x0AFFFFFF}, {2, 0xC0000201}, {3, 0xC0000209}})},
      {"an address text of 31 characters", permit([](RuleRow& r) { r.src = "200.200.200.200-200.200.200.201"; }), 0,
       anyRule({{0, 0xC8C8C8C8}, {1, 0xC8C8C8C9}})},
      // A valid range but for its length: the last part may carry a
      // leading zero.
      {"an address text of 32 characters",
       permit([](RuleRow& r) { r.src = "200.200.200.200-200.200.200.0201"; }),
       35,
       {},
       {},
       {},
       {R::IpAclRuleSrcAddrs_fx}},
      {"an empty address text", permit([](RuleRow& r) { r.dst = ""; }), 35, {}, {}, {}, {R::IpAclRuleDstAddrs_fx}},
      {"a payload value above 0xff",
       permit([](RuleRow& r) {
         // The field is 32 bits wide in the row but one byte in the descriptor, so 0x100 has to be
         // refused rather than cut down to 0.
         r.proto = 47;
         r.b1v = 0x100;
       }),
       35,
       {},
       {},
       {},
       {R::IpAclRulePayloadByte1Value_fx}},
      {"a description of 65 characters",
       permit([](RuleRow& r) { r.descr = std::string(65, 'd'); }),
       35,
       {},
       {},
       {},
       {R::IpAclRuleDescr_fx}},
  };
  run({}, [&] {
    startRouter();
    int n = 0;
    for (const Conversion& c : cases) {
      SCOPED_TRACE(c.what);
      // A list of its own: no earlier rule overlaps it.
      RuleRow r = c.row;
      // Lists that come into being through a rule are not held to the limit for explicit ones, so
      // every case can have its own: "c1", "c2" and so on.
      r.list = "c" + std::to_string(++n);
      const RowAnswer a = rule(cairn::CAIRN_CREATE, r);
      // An assertion that fails returns from the lambda and so ends the remaining cases too; the
      // expectations below let the loop go on.
      ASSERT_TRUE(a.answered);
      EXPECT_EQ(a.result, c.result);
      EXPECT_EQ(a.message, c.message);
      EXPECT_EQ(a.errors, c.flagged);
      const std::optional<RuleSeen> seen = ruleOf(r.list, r.index);
      EXPECT_EQ(seen.has_value(), c.result == 0) << "a refused row leaves no rule";
      // The checks that follow read the rule through `seen`, which must not be done when it is
      // empty.
      if (c.result != 0 || !seen) continue;
      EXPECT_EQ(wordsOf(seen->wire), c.words);
      for (const auto& [fx, text] : c.texts) EXPECT_EQ(a.text(tagOf(fx)), text) << "field " << fx;
      for (const auto& [fx, value] : c.values) EXPECT_EQ(a.u32(tagOf(fx)), value) << "field " << fx;
    }
  });
}

// The protocol is settled when the rule is created. The test tries to change it by a protocol name
// in the address text and by a protocol field, then shows that ports and addresses still change.
TEST_F(AclRule, AModificationCannotChangeTheProtocol) {
  run({}, [&] {
    startRouter();
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, permit([](RuleRow& r) { r.proto = 6; })).result, 0u);
    // Only the key and the source text are sent, so whatever the answer says comes from that text
    // alone.
    const auto modify = [&](const char* source) {
      RuleRow r;
      r.src = source;
      return rule(cairn::CAIRN_MODIFY, r);
    };
    // A protocol name in the source address is recognised and reported as an attempt to change the
    // protocol, which gives message 2 instead of a plain bad address.
    const RowAnswer udp = modify("udp");
    EXPECT_EQ(udp.result, 35u);
    EXPECT_EQ(udp.message, 2u) << "PROTO_NO_MODIFY";
    const RowAnswer tcp = modify("tcp");
    EXPECT_EQ(tcp.result, 35u);
    EXPECT_EQ(tcp.message, 0u) << "the rule's own protocol is only a bad address";
    EXPECT_EQ(tcp.errors, std::vector<uint32_t>{R::IpAclRuleSrcAddrs_fx});
    EXPECT_EQ(modify("10.0.0.x").message, 0u);
    RuleRow other;
    other.proto = 17;
    EXPECT_EQ(rule(cairn::CAIRN_MODIFY, other).message, 2u) << "another protocol field";
    // What may change changes, the ports written back.
    RuleRow ports;
    // The row names neither action nor protocol. The summary still says "permit tcp", so fields
    // left out of a modification keep their values, and the refused attempts before it changed
    // nothing.
    ports.tcpDst = 443;
    ports.src = "10.0.0.0/8";
    const RowAnswer changed = rule(cairn::CAIRN_MODIFY, ports);
    EXPECT_EQ(changed.result, 0u);
    EXPECT_EQ(changed.text(tagOf(R::IpAclRuleDstPorts_fx)), "443");
    EXPECT_EQ(changed.text(tagOf(R::IpAclRuleSummary_fx)), "web.10 permit tcp 10.0.0.0-10.255.255.255 any any https ");
  });
}

// The order is list and index, action, protocol, source, destination, source port, destination
// port. Trailing parts that are "any" are dropped, as in "web.7 permit any ", but an "any" before
// a given part stays to hold its place.
TEST_F(AclRule, SummariesReadAsTheirFormatSays) {
  const std::vector<std::pair<RuleRow, std::string>> cases = {
      {permit([](RuleRow& r) {
         // The source port was not given but is printed as "any", because the destination port
         // after it is; port 80 appears by its name, http.
         r.proto = 6;
         r.dst = "10.0.0.1";
         r.tcpDst = 80;
       }),
       "web.1 permit tcp any 10.0.0.1 any http "},
      {permit([](RuleRow& r) {
         r.proto = 1;
         r.icmp = 6;
       }),
       "web.2 permit icmp any any echo "},
      {permit([](RuleRow& r) {
         r.proto = 1;
         r.icmp = 25;
       }),
       "web.3 permit icmp any any general-parameter-problem "},
      {permit([](RuleRow& r) {
         // Port 22 has no name here and is printed as a number, unlike 80 or 53.
         r.proto = 6;
         r.tcpDst = 22;
         r.established = true;
       }),
       "web.4 permit tcp any any any 22 established "},
      {permit([](RuleRow& r) {
         r.proto = 17;
         r.udpSrc = 53;
       }),
       "web.5 permit udp any any domain "},
      {permit([](RuleRow& r) {
         r.action = kDeny;
         r.dst = "10.0.0.0/8";
       }),
       "web.6 deny any any 10.0.0.0-10.255.255.255 "},
      {permit([](RuleRow&) {}), "web.7 permit any "},
      {permit([](RuleRow& r) { r.src = "10.1.0.0/16"; }), "web.8 permit any 10.1.0.0-10.1.255.255 "},
      {permit([](RuleRow& r) { r.src = "10.0.0.5"; }), "web.9 permit any 10.0.0.5 "},
      {permit([](RuleRow& r) {
         // The next hop ends the text without the trailing blank that the other summaries have,
         // and the comparison is exact.
         r.action = kRoute;
         r.nextHop = 0x0A0000FE;
       }),
       "web.10 route any nextHop 10.0.0.254"},
      {permit([](RuleRow& r) {
         r.proto = 47;
         r.b1v = 0x12;
       }),
       "web.11 permit gre any any payload 0x12/0xff 0x0/0x0 "},
      {permit([](RuleRow& r) { r.proto = 4; }), "web.12 permit 4 "},
      {permit([](RuleRow& r) {
         r.proto = 17;
         r.udpDst = 1000;
         r.udpSrc = 7;
       }),
       "web.13 permit udp any any echo 1000 "},
  };
  run({}, [&] {
    startRouter();
    uint32_t index = 0;
    // The pair is copied so that its index can be set. Indexes follow the order of the cases, and
    // the expected texts contain them, so a new case belongs at the end.
    for (auto [r, summary] : cases) {
      r.index = ++index;
      const RowAnswer a = rule(cairn::CAIRN_CREATE, r);
      EXPECT_EQ(a.result, 0u) << summary;
      EXPECT_EQ(a.text(tagOf(R::IpAclRuleSummary_fx)), summary);
    }
  });
}

// A lower index means a higher priority. Overlap is worked out whichever of the two rules comes
// first: the new rule's answer carries message 6 when it covers an older one and 5 when it is
// covered itself.
TEST_F(AclRule, RulesOfHigherPriorityOverlapTheRulesTheyCover) {
  run({}, [&] {
    startRouter();
    // A permit-any overlaps everything after it.
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, permit([](RuleRow& r) { r.index = 20; })).result, 0u);
    const RowAnswer masks = rule(cairn::CAIRN_CREATE, permit([](RuleRow& r) { r.index = 10; }));
    EXPECT_EQ(masks.message, 6u) << "RULE_MASKS";
    EXPECT_EQ(ruleOf("web", 20)->overlappedBy, 10u);
    // Rules 10 and 20 both cover this one; the one recorded is 10, the rule of highest priority.
    const RowAnswer masked = rule(cairn::CAIRN_CREATE, permit([](RuleRow& r) {
                                    r.index = 30;
                                    r.proto = 6;
                                  }));
    EXPECT_EQ(masked.result, 0u);
    EXPECT_EQ(masked.message, 5u) << "RULE_MASKED";
    EXPECT_EQ(ruleOf("web", 30)->overlappedBy, 10u);
    struct Case {
      const char* what;
      RuleRow higher, lower;
      bool overlaps;
    };
    // Destination and protocol are left out of the row when null or 0, so "not given" is tested
    // rather than an explicit any.
    const auto sourced = [](const char* src, const char* dst, uint32_t proto = 0) {
      return permit([=](RuleRow& r) {
        r.src = src;
        if (dst) r.dst = dst;
        if (proto) r.proto = proto;
      });
    };
    const auto udp = [](const char* src, uint32_t port, uint32_t proto = 17) {
      return permit([=](RuleRow& r) {
        r.src = src;
        r.proto = proto;
        (proto == 17 ? r.udpDst : r.tcpDst) = port;
      });
    };
    const std::vector<Case> cases = {
        {"a /8 source covers a /16 one", sourced("10.0.0.0/8", nullptr), sourced("10.1.0.0/16", nullptr), true},
        {"not when the lower has a destination", sourced("10.0.0.0/8", nullptr), sourced("10.1.0.0/16", "10.9.9.9"),
         false},
        {"nor when the higher has one", sourced("10.0.0.0/8", "10.9.9.9"), sourced("10.1.0.0/16", nullptr), false},
        {"both given, both covered", sourced("10.0.0.0/8", "192.0.2.0/24"), sourced("10.1.0.0/16", "192.0.2.7"), true},
        {"UDP 53 covers UDP 53 of narrower addresses", udp("10.0.0.0/8", 53), udp("10.1.0.0/16", 53), true},
        {"UDP 53 covers UDP 53 of the same addresses", udp("10.0.0.0/8", 53), udp("10.0.0.0/8", 53), true},
        {"UDP 53 does not cover 54", udp("10.0.0.0/8", 53), udp("10.0.0.0/8", 54), false},
        {"UDP never covers TCP", udp("10.0.0.0/8", 53), udp("10.0.0.0/8", 53, 6), false},
        {"a wider source does not cover", sourced("10.1.0.0/16", nullptr), sourced("10.0.0.0/8", nullptr), false},
        {"a protocol covers its own", sourced("10.0.0.0/8", nullptr, 47), sourced("10.1.0.0/16", nullptr, 47), true},
        {"not another", sourced("10.0.0.0/8", nullptr, 47), sourced("10.1.0.0/16", nullptr, 50), false},
    };
    int n = 0;
    for (Case c : cases) {
      SCOPED_TRACE(c.what);
      // Each case uses indexes 10 and 20, so a shared list would refuse the second case's rules as
      // duplicates.
      c.higher.list = c.lower.list = "o" + std::to_string(++n);
      c.higher.index = 10;
      c.lower.index = 20;
      ASSERT_EQ(rule(cairn::CAIRN_CREATE, c.higher).result, 0u);
      const RowAnswer lower = rule(cairn::CAIRN_CREATE, c.lower);
      ASSERT_EQ(lower.result, 0u);
      // An overlapped-by of 0 means that no rule covers this one.
      EXPECT_EQ(ruleOf(c.higher.list, 20)->overlappedBy, c.overlaps ? 10u : 0u);
      EXPECT_EQ(lower.message, c.overlaps ? 5u : 0u);
    }
  });
}

// Covers the refused index 4096, a duplicate index, the number of rules in a list, and rows that
// name a rule or list that does not exist.
TEST_F(AclRule, IndexesAndCountsHaveTheirLimits) {
  run({}, [&] {
    startRouter();
    const RowAnswer implicit = rule(cairn::CAIRN_CREATE, permit([](RuleRow& r) { r.index = 4096; }));
    EXPECT_EQ(implicit.result, 35u);
    EXPECT_EQ(implicit.errors, std::vector<uint32_t>{R::IpAclRuleIndex_fx});
    EXPECT_FALSE(ruleOf("web", 1).has_value());
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", 5)).result, 0u);
    EXPECT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", 5)).result, 38u) << "an index taken";
    // Indexes 5 to 260 make 256 rules, which are all accepted; index 300 would be the 257th and is
    // refused with 41, although the index itself is free.
    for (uint32_t i = 6; i <= 260; ++i) ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", i)).result, 0u) << i;
    const RowAnswer tooMany = rule(cairn::CAIRN_CREATE, hostRule("web", 300));
    EXPECT_EQ(tooMany.result, 41u);
    EXPECT_EQ(tooMany.message, 1u) << "TOO_MANY_ACL_RULES";
    // Creating at 4096 is a bad field (35), but changing or deleting there is answered like any
    // rule that does not exist (37).
    EXPECT_EQ(rule(cairn::CAIRN_MODIFY, hostRule("web", 4096)).result, 37u);
    EXPECT_EQ(rule(cairn::CAIRN_DELETE, hostRule("web", 4096)).result, 37u);
    EXPECT_EQ(rule(cairn::CAIRN_MODIFY, hostRule("none", 1)).result, 37u) << "no such list";
    RuleRow unnamed = hostRule("", 1);
    const RowAnswer empty = rule(cairn::CAIRN_CREATE, unnamed);
    EXPECT_EQ(empty.result, 35u);
    EXPECT_EQ(empty.errors, std::vector<uint32_t>{R::IpAclName_fx});
  });
}

}  // namespace
}  // namespace strata::test
