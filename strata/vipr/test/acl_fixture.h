// The access lists of the IP layer in a test: the router of vRouter 5 over
// the Ethernet ports 1 and 2 of "eth.1" (interfaces A and B) with the fake
// agent's policy service, or the management vRouter over "ethMgmt.1"; the
// access-list tables stored by the broker; rows of the tables written
// field by field, and the agent's policy requests read back as words.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "strata/vipr/vipr_acl.h"

namespace strata::test {

using hal::test::FakeRequest;

// An ip_acl_rule_cfg row: the fields given are sent.
struct RuleRow {
  std::string list = "web";
  uint32_t index = 10;
  std::optional<uint32_t> action, proto, b1v, b1m, b2v, b2m, icmp, udpSrc, udpDst, tcpSrc, tcpDst, nextHop;
  std::optional<std::string> src, dst, descr;
  std::optional<bool> established;
  void fill(cairn::cairn_SignalBuffer& b) const;
};
// The row of a rule of `list` at `index` that denies (1) or permits (2)
// everything to the host 10.0.<index / 256>.<index % 256>, the rule's mark
// in the agent's requests.
RuleRow hostRule(const std::string& list, uint32_t index, uint32_t action = 2);

// A 64-bit field of an answer (0 when absent), and whether it is there.
uint64_t u64(const RowAnswer& a, uint32_t tag);
inline bool has(const RowAnswer& a, uint32_t tag) { return a.fields.count(tag) != 0; }
// The writer of a status row's interface and direction keys (and rule).
std::function<void(cairn::cairn_SignalBuffer&)> ifKey(uint32_t lower, bool inbound, uint32_t rule = 0);

// The actions of the row.
inline constexpr uint32_t kDeny = 1, kPermit = 2, kRoute = 3;

class AclTest : public EngineTest {
 protected:
  void startRouter();
  void startManagement();

  // --- Rows, sent to the layer as the broker routes them (answered within
  // a second, else not answered); `flags` of the request.
  RowAnswer rule(ose::SIGSELECT op, const RuleRow& row, uint16_t flags = 0);
  RowAnswer list(ose::SIGSELECT op, const std::string& name, std::optional<bool> mode = std::nullopt,
                 std::optional<std::string> descr = std::nullopt);
  RowAnswer bind(ose::SIGSELECT op, uint32_t lower, bool inbound, const std::string& name);
  // The same rows sent without waiting for the answer (takeRow takes it).
  void sendRule(ose::SIGSELECT op, const RuleRow& row);
  void sendBind(ose::SIGSELECT op, uint32_t lower, bool inbound, const std::string& name);
  void sendRow(ose::SIGSELECT op, const std::string& table, const std::function<void(cairn::cairn_SignalBuffer&)>& fill,
               uint16_t flags = 0);
  // A status row: get with the keys `fill` writes, or the walk of the whole
  // table (the rows' answers in order).
  RowAnswer status(const std::string& table, const std::function<void(cairn::cairn_SignalBuffer&)>& fill);
  std::vector<RowAnswer> walk(const std::string& table);

  // The layer's lists, looked at in its process.
  AclTblImpl& lists();
  // Runs `what` on the list `name` in the layer's process (nothing when
  // there is none).
  void onList(const std::string& name, const std::function<void(Acl&)>& what);
  // The rule's descriptor bytes, summary and overlapped-by (none when
  // absent).
  struct RuleSeen {
    std::array<uint8_t, AclRuleDescr::kSize> wire{};
    std::string summary;
    uint32_t overlappedBy = 0;
    bool pending = false;
    uint32_t mgmtHitsIn = 0;
  };
  std::optional<RuleSeen> ruleOf(const std::string& name, uint32_t index);
  uint32_t bindingState(uint32_t lower, bool inbound);

  // --- The agent's policy requests since mark(), each as a word: "suspend",
  // "resume", "add <mark> <interface>", "rm <mark> <interface>" (the mark:
  // the rule's host byte as hostRule gives it, "deny" for the implicit
  // rule; the interface A or B), "stats".
  void mark();
  std::vector<std::string> policyWords();
  // The same without the statistics requests, whose number follows the
  // poll's timing.
  std::vector<std::string> changeWords();
  // The agent's requests numbered `number` since mark().
  std::vector<FakeRequest> since(ose::SIGSELECT number) const;
  // The mark and interface of a descriptor of an add ("15 A", "deny B out").
  std::string ruleWord(const uint8_t* descriptor) const;
  // The counter of each installed rule, by its mark and interface.
  std::map<std::string, uint32_t> countersNow();

  uint16_t idA = 0, idB = 0;

 private:
  void learnHandles();
  size_t mark_ = 0;
  std::map<uint32_t, std::string> handles_;  // agent handle -> "<mark> <interface>"
};

}  // namespace strata::test
