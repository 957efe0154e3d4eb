// One rule of an access list (AclRule): the policy-rule descriptor the
// network processor takes, and around it what the IP layer keeps to have
// the rule installed on its interfaces: the agent's rule handles per
// interface and direction, the counters kept while the rule is out of the
// network processor for a while, the hits the management interface's
// software filter counts, the summary shown to operators and the
// higher-priority rule that makes it unreachable. Also the conversion of an
// ip_acl_rule_cfg row into a descriptor and the name tables of protocols,
// ports and ICMP messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "cairn/embmgt/signals/cairn_err.h"

namespace strata {

class Acl;
class ViprDnlink;
class ip_acl_rule_cfgBaseTable;
class ip_acl_rule_statusBaseTable;

// The policy-rule descriptor of an access-list rule (hal_policy_rule_s: 64
// bytes, big-endian, copied unchanged into the agent's rule add), field by
// field as the access lists fill it.
struct AclRuleDescr {
  static constexpr size_t kSize = 64;
  // ruleActionType: filter (permit or deny) or redirect to a next hop.
  static constexpr uint32_t kFilter = 0, kRedirect = 2;
  // ruleDescType: IP, IP with payload bytes, UDP, TCP.
  static constexpr uint32_t kIp = 0, kIpExt = 1, kUdp = 2, kTcp = 3;
  // frag of TCP and UDP rules.
  static constexpr uint8_t kPortsFrag = 0x20;

  uint32_t sal = 0, sau = 0;  // source range (a low bound of 0: any address)
  uint32_t dal = 0, dau = 0;  // destination range
  uint32_t i_ctx = 0;         // ingress interface id (only in the copy apply sends)
  uint32_t e_ctx = 0;         // egress interface id
  uint8_t frag = 0;
  uint32_t priority = 0;
  uint32_t ruleActionType = kFilter;
  uint32_t actionData = 0;  // filter: the first byte 1 denies; redirect: the next hop
  uint32_t ruleDescType = kIp;
  // Kinds kIp and kIpExt: the protocol range and the payload bytes 1 and 2
  // (for ICMP the type and the code), matched as (byte AND m) = (v AND m).
  uint8_t prot_low = 0, prot_hi = 0, b1_m = 0, b1_v = 0, b2_m = 0, b2_v = 0;
  // Kinds kUdp and kTcp: the port ranges and the established test.
  uint16_t sport_low = 0, sport_hi = 0, dport_low = 0, dport_hi = 0;
  uint8_t estb_m = 0, estb_v = 0;

  // Every packet denied: the implicit last rule of a list.
  static AclRuleDescr denyAll();
  bool denies() const { return ruleActionType == kFilter && (actionData >> 24) == 1; }
  void setDeny(bool deny) { actionData = deny ? 0x01000000 : 0; }
  // The rule's protocol: 6 for a TCP rule, 17 for a UDP rule, else
  // prot_low.
  uint8_t protocol() const;
  // The 64 bytes of the descriptor.
  std::array<uint8_t, kSize> wire() const;
  // Whether the IPv4 packet at `ip` (`length` bytes, its header whole)
  // from `src` to `dst` matches the rule as the network processor matches
  // it.
  bool matches(const uint8_t* ip, size_t length, uint32_t src, uint32_t dst) const;
};

// An entry of the ICMP table: its ipAclIcmpMsg value, name and payload
// bytes (type and code with their masks).
struct AclIcmpMsg {
  uint32_t value;
  const char* name;
  uint8_t type, typeMask, code, codeMask;
};

// The name tables: a protocol's name, a UDP or TCP port's name (none when
// the table has none), the ICMP entry of an ipAclIcmpMsg value or the
// first whose bytes a descriptor's payload bytes are.
const char* ipProtoStr(uint8_t protocol);
const char* udpPortStr(uint16_t port);
const char* tcpPortStr(uint16_t port);
const AclIcmpMsg* findIcmp(uint32_t value);
const AclIcmpMsg* findIcmp(const AclRuleDescr& rule);
// "%u" for a single port, else "%u-%u"; with the protocol (17 or 6): empty
// for every port, the port's name or "%u" for one, else "%u-%u".
std::string portRangeStr(uint16_t low, uint16_t high);
std::string portRangeStr(uint8_t protocol, uint16_t low, uint16_t high);

// Which reply handler an agent request of a rule belongs to (the callbacks
// of the rule downloads and of the binding downloads).
enum class AclCallback : uint8_t {
  aclAddRuleCB,
  aclDelMultipleRuleCB,
  aclDelSingleRuleCB,
  activateRulesAddCB,
  activateRulesDeleteCB,
  aclAddIntfCB,
  aclDelIntfCB,
};

class AclRule {
 public:
  // The index of the implicit deny-all rule, the last of every list.
  static constexpr uint32_t kImplicitIndex = 4096;
  // What apply and unapply answer besides 0: no handle on that interface
  // and direction; the request could not be built or sent.
  static constexpr uint32_t kNotInstalled = 0x20000, kNotSent = 0x50000;
  // Interface id to agent value (a rule handle, or a counter index).
  using ByInterface = std::map<uint16_t, uint32_t>;

  // The deny-all rule of `list` at index `i`.
  AclRule(Acl& list, uint32_t i);
  // A configured rule; its description `text` may be absent.
  AclRule(Acl& list, uint32_t i, const AclRuleDescr& d, const char* text);
  // Sends nothing to the agent.
  ~AclRule() = default;
  AclRule(const AclRule&) = delete;
  AclRule& operator=(const AclRule&) = delete;

  // The descriptor of a row being created, with the defaults written back
  // into the row; a refusal answers 35 with the row's flags and message.
  static cairn::cairn_err cairnToAclRuleCfg(ip_acl_rule_cfgBaseTable& row, AclRuleDescr& rule);
  // Applies the fields present in a row being modified to `rule`, a copy
  // of the existing descriptor.
  static cairn::cairn_err updateCairnToAclRuleCfg(ip_acl_rule_cfgBaseTable& row, AclRuleDescr& rule);

  void updateSummary();
  // Whether `higher`'s addresses cover all of `lower`'s.
  static bool checkAddressOverlap(const AclRuleDescr& higher, const AclRuleDescr& lower);
  // Compares this rule with `other` of the same list: the rule of the
  // lower index that covers the other marks it as overlapped (with the
  // row's message when a row is given). The higher-priority rule's index
  // when it matches every packet, else 0.
  uint32_t rulesOverlap(AclRule& other, ip_acl_rule_cfgBaseTable* row);

  // Installs the rule on `intf` in one direction (the handle comes with the
  // reply, to `callback`): 0, or kNotSent.
  uint32_t apply(ViprDnlink& intf, AclCallback callback, bool inbound);
  // Removes it: 0, kNotInstalled, or kNotSent.
  uint32_t unapply(ViprDnlink& intf, AclCallback callback, bool inbound);
  // Whether the rule is installed on `intf` in that direction.
  bool installedOn(uint16_t intf, bool inbound) const { return handles(inbound).count(intf) != 0; }

  // The rule_status row: 0, or 41 when the name cannot be stored.
  cairn::cairn_err getStatus(ip_acl_rule_statusBaseTable& row);
  // Deletes the rule's stored row.
  cairn::cairn_err unsave();

  // The agent's handles and the kept counters of a direction.
  ByInterface& handles(bool inbound) { return inbound ? inHandles : outHandles; }
  const ByInterface& handles(bool inbound) const { return inbound ? inHandles : outHandles; }
  ByInterface& kept(bool inbound) { return inbound ? inKept : outKept; }
  uint32_t& mgmtHits(bool inbound) { return inbound ? mgmtHitsIn : mgmtHitsOut; }

  AclRuleDescr descr;
  Acl& acl;
  uint32_t index;
  std::string description;
  std::string summary;
  ByInterface inHandles, outHandles;
  ByInterface inKept, outKept;
  uint32_t mgmtHitsIn = 0, mgmtHitsOut = 0;
  // 0, or the smallest index of a higher-priority rule that matches all
  // this rule matches: such a rule is never downloaded nor matched.
  uint32_t overlappedBy = 0;
  // Set when a deletion made the rule reachable: it still has to be
  // downloaded.
  bool pendingActivation = false;
};

}  // namespace strata
