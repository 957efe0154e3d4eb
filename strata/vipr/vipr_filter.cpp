// The management port's access filter: the rules of the access list bound
// in the packet's direction, in order, the first that matches deciding; a
// packet that none matches is denied.

#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_path_evt.h"
#include "vipr_pdu.h"

namespace strata {

using namespace ipdu;

namespace {

bool inRange(uint32_t address, uint32_t low, uint32_t high) { return low == 0 || (address >= low && address <= high); }
bool equalOrAny(uint32_t value, uint32_t rule) { return rule == 0 || value == rule; }

bool portsMatch(const AclRule& rule, ose::SIGNAL* pdu) {
  return equalOrAny(after16(pdu, 0), rule.srcPort) && equalOrAny(after16(pdu, 2), rule.dstPort);
}

// The two byte pairs of a rule for another IP protocol: each pair whose
// first byte is set must, ANDed together, equal the sixth byte after the IP
// header.
bool bytePairsMatch(const AclRule& rule, ose::SIGNAL* pdu) {
  constexpr size_t kByte = 5;
  const size_t at = headerLength(pdu) + kByte;
  for (const auto& pair : rule.bytePairs) {
    if (pair[0] == 0) continue;
    if (!holds(pdu, at + 1) || uint8_t(pair[0] & pair[1]) != ip(pdu)[at]) return false;
  }
  return true;
}

bool ruleMatches(const AclRule& rule, ose::SIGNAL* pdu, uint32_t src, uint32_t dst) {
  if (!inRange(src, rule.srcLow, rule.srcHigh) || !inRange(dst, rule.dstLow, rule.dstHigh)) return false;
  const uint8_t proto = protocol(pdu);
  switch (rule.protoClass) {
    case AclRule::kTcpClass:
      return proto == kTcp && portsMatch(rule, pdu) && (!rule.established || (after8(pdu, kTcpFlags) & kTcpAck));
    case AclRule::kUdpClass: return proto == kUdp && portsMatch(rule, pdu);
    case AclRule::kIpClass:
      if (rule.protocol == kIcmp)
        return proto == kIcmp && equalOrAny(after8(pdu, 0), rule.icmpType) && equalOrAny(after8(pdu, 1), rule.icmpCode);
      return equalOrAny(proto, rule.protocol) && bytePairsMatch(rule, pdu);
    default: return equalOrAny(proto, rule.protocol);
  }
}

}  // namespace

bool ViprDnlink::vdl_filterPdu(ose::SIGNAL* pdu, uint32_t src, uint32_t dst, bool inbound) {
  if (!vdl_isMgmtPort()) return false;
  Acl* acl = vdl_aclSlot(inbound);
  // A frame without a whole header has nothing to match: the receive
  // checks drop it.
  if (!acl || !acl->enabled() || !holds(pdu, kHeader)) return false;
  const char* direction = inbound ? "inbound" : "outbound";
  for (AclRule* rule = acl->nextRule(0); rule; rule = acl->nextRule(rule->index)) {
    if (rule->disabled || !ruleMatches(*rule, pdu, src, dst)) continue;
    ++(inbound ? rule->inHits : rule->outHits);
    if (lif_printLevel >= 7)
      loadmod::genevent(&vipr_evt_acl_rule_applied, acl->name(), direction, rule->index, lif_nameStr());
    return rule->action == AclRule::kDeny;
  }
  if (lif_printLevel >= 7) loadmod::genevent(&vipr_evt_acl_default_rule_applied, acl->name(), direction, lif_nameStr());
  return true;
}

}  // namespace strata
