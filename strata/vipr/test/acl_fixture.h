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
  };
  std::optional<RuleSeen> ruleOf(const std::string& list, uint32_t index);
  uint32_t bindingState(uint32_t lower, bool inbound);

  // --- The agent's policy requests since mark(), each as a word: "suspend",
  // "resume", "add <mark> <interface>", "rm <mark> <interface>" (the mark:
  // the rule's host byte as hostRule gives it, "deny" for the implicit
  // rule; the interface A or B), "stats".
  void mark();
  std::vector<std::string> policyWords();
  // The agent's requests numbered `number` since mark().
  std::vector<FakeRequest> since(ose::SIGSELECT number) const;

  uint16_t idA = 0, idB = 0;

 private:
  void learnHandles();
  size_t mark_ = 0;
  std::map<uint32_t, std::string> handles_;  // agent handle -> "<mark> <interface>"
};

}  // namespace strata::test
