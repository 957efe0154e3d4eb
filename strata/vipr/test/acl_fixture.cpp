/*
 * Drives the active-list tables through a fake broker and turns the requests that a fake agent
 * receives into short words such as "rm 20 A" that tests can compare. Rows are either sent and
 * awaited, or only sent so that a test can watch the download in between. Reading the agent's side
 * rests on two pieces of shared state: the position set by mark and the map from rule handles to
 * words. A test starts a router or management setup first, and calls mark before the change it
 * wants to observe.
 */
#include "acl_fixture.h"

#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/api/hal_policy_api.h"

namespace strata::test {
namespace {

using R = ip_acl_rule_cfgBaseTable;

// Row fields are tagged from 256 upward in column order, so column 1 has tag 257. Tests use such
// numbers directly.
uint32_t tagOf(unsigned fx) { return 256 + fx; }

// The name goes in without an index, so the receiver has to find the list by its name.
void putName(cairn::cairn_SignalBuffer& b, uint32_t tag, const std::string& name) {
  b.putTag(tag);
  cairn::toSignal(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, name.c_str()), b);
}

}  // namespace

// The list name and rule index are always written, as they are the key. Other columns are written
// only if set, so a modification can carry just what it changes.
void RuleRow::fill(cairn::cairn_SignalBuffer& b) const {
  putName(b, tagOf(R::IpAclName_fx), list);
  cairn::test::put_u32(b, tagOf(R::IpAclRuleIndex_fx), index);
  const auto word = [&](unsigned fx, const std::optional<uint32_t>& v) {
    if (v) cairn::test::put_u32(b, tagOf(fx), *v);
  };
  const auto text = [&](unsigned fx, const std::optional<std::string>& v) {
    if (v) cairn::test::put_text(b, tagOf(fx), *v);
  };
  word(R::IpAclRuleAction_fx, action);
  word(R::IpAclRuleProto_fx, proto);
  text(R::IpAclRuleSrcAddrs_fx, src);
  text(R::IpAclRuleDstAddrs_fx, dst);
  word(R::IpAclRulePayloadByte1Value_fx, b1v);
  word(R::IpAclRulePayloadByte1Mask_fx, b1m);
  word(R::IpAclRulePayloadByte2Value_fx, b2v);
  word(R::IpAclRulePayloadByte2Mask_fx, b2m);
  word(R::IpAclRuleIcmpType_fx, icmp);
  word(R::IpAclRuleUdpSrcPort_fx, udpSrc);
  word(R::IpAclRuleUdpDstPort_fx, udpDst);
  word(R::IpAclRuleTcpSrcPort_fx, tcpSrc);
  word(R::IpAclRuleTcpDstPort_fx, tcpDst);
  text(R::IpAclRuleDescr_fx, descr);
  if (established) {
    b.putTag(tagOf(R::IpAclRuleTcpEstablished_fx));
    cairn::toSignal(*established, b);
  }
  word(R::IpAclRuleActionNextHop_fx, nextHop);
}

// A field that is absent or shorter than 8 bytes reads as 0, so a result of 0 alone does not prove
// that the field was in the answer.
uint64_t u64(const RowAnswer& a, uint32_t tag) {
  auto f = a.fields.find(tag);
  return f == a.fields.end() || f->second.size() < 8 ? 0 : ose::get64(f->second.data(), 0);
}

std::function<void(cairn::cairn_SignalBuffer&)> ifKey(uint32_t lower, bool inbound, uint32_t rule) {
  // The values are captured by copy because the function returned is called after ifKey has ended.
  // Rule 0 leaves the third key out, which suits tables keyed by interface and direction only.
  return [=](cairn::cairn_SignalBuffer& b) {
    cairn::test::put_u32(b, 256, lower);
    cairn::test::put_u32(b, 257, inbound ? 1 : 2);
    if (rule) cairn::test::put_u32(b, 258, rule);
  };
}

RuleRow hostRule(const std::string& list, uint32_t index, uint32_t action) {
  RuleRow r;
  r.list = list;
  r.index = index;
  r.action = action;
  r.dst = "10.0." + std::to_string(index / 256) + "." + std::to_string(index % 256);
  return r;
}

// ---------------------------------------------------------------------------
// Starting

namespace {
void declareAclTables(cairn::test::FakeBroker& broker) {
  cairn::test::FakeTable& lists = broker.declare("ip_acl_cfg", 1, true, 3);
  lists.named = lists.byName = true;
  lists.low = 1;
  lists.high = 100;
  broker.declare("ip_acl_rule_cfg", 2, true, 3).byName = true;
  broker.declare("ip_if_acl_cfg", 2, true, 3);
}
}  // namespace

void AclTest::startRouter() {
  // The broker must know the tables before the router starts, so they are declared ahead of the
  // base class's start.
  declareAclTables(broker);
  PathTest::startRouter();
  pass(50);
  ViprDnlink* a = dnlink(ethPort(1));
  ViprDnlink* b = dnlink(ethPort(2));
  // Both interfaces must exist before their ids are read, since the function below dereferences
  // the pointers without a check.
  ASSERT_TRUE(a && b);
  act([&] {
    // ruleWord needs these ids to tell A from B. Until they are set, no rule can be attributed to
    // its interface.
    idA = uint16_t(idOf(a->lif_id()));
    idB = uint16_t(idOf(b->lif_id()));
  });
}

void AclTest::startManagement() {
  declareAclTables(broker);
  PathTest::startManagement();
  pass(50);
}

// ---------------------------------------------------------------------------
// Rows

namespace {
void writeBinding(cairn::cairn_SignalBuffer& b, uint32_t lower, bool inbound, const std::string& name) {
  cairn::test::put_u32(b, 256, lower);
  cairn::test::put_u32(b, 257, inbound ? 1 : 2);
  // An empty name leaves the field out altogether, so a binding can be addressed by interface and
  // direction alone.
  if (!name.empty()) putName(b, 258, name);
}
}  // namespace

RowAnswer AclTest::rule(ose::SIGSELECT op, const RuleRow& r, uint16_t flags) {
  return row(
      op, "ip_acl_rule_cfg", [&](cairn::cairn_SignalBuffer& b) { r.fill(b); }, flags);
}

RowAnswer AclTest::list(ose::SIGSELECT op, const std::string& name, std::optional<bool> mode,
                        std::optional<std::string> descr) {
  return row(op, "ip_acl_cfg", [&](cairn::cairn_SignalBuffer& b) {
    putName(b, 256, name);
    if (mode) {
      b.putTag(257);
      cairn::toSignal(*mode, b);
    }
    if (descr) cairn::test::put_text(b, 258, *descr);
  });
}

RowAnswer AclTest::bind(ose::SIGSELECT op, uint32_t lower, bool inbound, const std::string& name) {
  return row(op, "ip_if_acl_cfg", [&](cairn::cairn_SignalBuffer& b) { writeBinding(b, lower, inbound, name); });
}

// Returns without waiting for an answer, so the caller can step time and look at a download that
// is still running.
void AclTest::sendRow(ose::SIGSELECT op, const std::string& table,
                      const std::function<void(cairn::cairn_SignalBuffer&)>& fill, uint16_t flags) {
  ose::SIGNAL* sig =
      cairn::test::make_request({op, tableId(table), subRealm(), flags, cairn::CAIRN_SIG_VERSION, 7, fill});
  ose::send(&sig, ipPid);
}

void AclTest::sendRule(ose::SIGSELECT op, const RuleRow& r) {
  sendRow(op, "ip_acl_rule_cfg", [&](cairn::cairn_SignalBuffer& b) { r.fill(b); });
}

void AclTest::sendBind(ose::SIGSELECT op, uint32_t lower, bool inbound, const std::string& name) {
  sendRow(op, "ip_if_acl_cfg", [&](cairn::cairn_SignalBuffer& b) { writeBinding(b, lower, inbound, name); });
}

RowAnswer AclTest::status(const std::string& table, const std::function<void(cairn::cairn_SignalBuffer&)>& fill) {
  return row(cairn::CAIRN_GET, table, fill);
}

std::vector<RowAnswer> AclTest::walk(const std::string& table) {
  std::vector<RowAnswer> rows;
  // The keys lead the row: the fields the walk's table has before its
  // first value field; the walk starts from empty ones.
  const uint32_t keyCount = table == "ip_if_acl_rule_status" ? 3 : table == "ip_acl_status" ? 1 : 2;
  std::map<uint32_t, std::vector<uint8_t>> keys;
  for (uint32_t k = 0; k < keyCount; ++k) keys[256 + k] = std::vector<uint8_t>(4, 0);
  // The bound ends the walk even if the table keeps returning the same row.
  for (int i = 0; i < 1000; ++i) {
    RowAnswer a = row(cairn::CAIRN_NEXT, table, [&](cairn::cairn_SignalBuffer& b) {
      for (const auto& [tag, bytes] : keys) {
        b.putTag(tag);
        b.put(uint32_t(bytes.size()), bytes.data());
      }
    });
    if (!a.answered || a.result != 0) break;
    // The key fields are copied as raw bytes, so names and numbers are handed back without being
    // decoded. A key missing from the answer is missing from the next request as well.
    keys.clear();
    for (uint32_t k = 0; k < keyCount; ++k)
      if (auto f = a.fields.find(256 + k); f != a.fields.end()) keys[f->first] = f->second;
    rows.push_back(std::move(a));
  }
  return rows;
}

// ---------------------------------------------------------------------------
// The lists inside the layer

AclTblImpl& AclTest::lists() { return static_cast<AclTblImpl&>(ip->aclTbl()); }

// If there is no such list, the function is not called and nothing is reported. Callers have to
// notice this from what they initialised beforehand, as ruleOf does with its empty result.
void AclTest::onList(const std::string& name, const std::function<void(Acl&)>& what) {
  act([&] {
    if (Acl* acl = lists().getAcl(name.c_str())) what(*acl);
  });
}

// Empty if either the list or the rule is missing. Otherwise the result is a snapshot, which does
// not follow later changes of the rule.
std::optional<AclTest::RuleSeen> AclTest::ruleOf(const std::string& name, uint32_t index) {
  std::optional<RuleSeen> seen;
  onList(name, [&](Acl& acl) {
    if (AclRule* r = acl.getRule(index))
      seen = RuleSeen{r->descr.wire(), r->summary, r->overlappedBy, r->pendingActivation, r->mgmtHitsIn};
  });
  return seen;
}

uint32_t AclTest::bindingState(uint32_t lower, bool inbound) {
  // 0 stands for both an unknown interface and one with no list bound in that direction.
  uint32_t state = 0;
  act([&] {
    auto* lif = static_cast<ViprDnlink*>(ip->l_findIfConn({lower}));
    Acl* acl = lif ? lif->vdl_aclSlot(inbound) : nullptr;
    state = acl ? acl->getState(*lif, inbound) : 0;
  });
  return state;
}

// ---------------------------------------------------------------------------
// The agent's requests

std::string AclTest::ruleWord(const uint8_t* d) const {
  const uint32_t dal = ose::get32(d, 8), dau = ose::get32(d, 12);
  const uint32_t in = ose::get32(d, 16), out = ose::get32(d, 20);
  const std::string rule = dal == 0 && dau == 0xFFFFFFFF ? "deny" : std::to_string(dal & 0xFFFF);
  // A nonzero inbound interface decides the place; otherwise the outbound one is used and " out"
  // is added. An id that is neither A nor B shows as "?".
  const uint32_t intf = in ? in : out;
  const std::string where = intf == idA ? "A" : intf == idB ? "B" : "?";
  return rule + " " + where + (in ? "" : " out");
}

// A removal request carries only a handle, so the word must be learnt while the agent still has
// the rule. A handle keeps the word first learnt for it.
void AclTest::learnHandles() {
  // Redirect rules (action 3) are the addresses', not the lists'.
  for (const auto& [handle, r] : agent->rules)
    if (!handles_.count(handle) && ose::get32(r.rule.bytes, 32) != 3) handles_[handle] = ruleWord(r.rule.bytes);
}

std::map<std::string, uint32_t> AclTest::countersNow() {
  settle();
  std::map<std::string, uint32_t> counters;
  for (const auto& [handle, r] : agent->rules)
    if (ose::get32(r.rule.bytes, 32) != 3) counters[ruleWord(r.rule.bytes)] = r.value;
  return counters;
}

void AclTest::mark() {
  // Settling comes first so that requests still under way fall before the mark. The handles are
  // learnt next, while the rules that the coming change may remove are still installed.
  settle();
  learnHandles();
  mark_ = agent->requests.size();
}

std::vector<std::string> AclTest::policyWords() {
  learnHandles();
  std::vector<std::string> words;
  // The mark is not moved, so a repeated call returns everything since the mark again, and words
  // seen earlier keep their places at the front.
  for (size_t i = mark_; i < agent->requests.size(); ++i) {
    const FakeRequest& r = agent->requests[i];
    switch (r.number) {
      case hal::HalPolicyManageDownloadReq::kNumber:
        words.push_back(r.u8(hal::HalPolicyManageDownloadReq::kSuspend) ? "suspend" : "resume");
        break;
      case hal::HalPolicyRmRuleReq::kNumber:
        // Not the removal of an address's redirect rule.
        if (auto h = handles_.find(r.u32(hal::HalPolicyRmRuleReq::kHandle)); h != handles_.end())
          words.push_back("rm " + h->second);
        break;
      case hal::HalPolicyAddRuleReq::kNumber:
        words.push_back("add " + ruleWord(r.bytes.data() + hal::HalPolicyAddRuleReq::kRule));
        break;
      case hal::HalPolicyQueryStatsReq::kNumber: words.push_back("stats"); break;
      default: break;
    }
  }
  return words;
}

std::vector<std::string> AclTest::changeWords() {
  std::vector<std::string> words = policyWords();
  // The number of polls depends on how long a download takes, so they are dropped to leave a
  // sequence that can be compared exactly.
  std::erase(words, "stats");
  return words;
}

// Selects by request number alone. Unlike policyWords it does not skip removals with an unknown
// handle, so the counts of the two can differ.
std::vector<FakeRequest> AclTest::since(ose::SIGSELECT number) const {
  std::vector<FakeRequest> out;
  for (size_t i = mark_; i < agent->requests.size(); ++i)
    if (agent->requests[i].number == number) out.push_back(agent->requests[i]);
  return out;
}

}  // namespace strata::test
