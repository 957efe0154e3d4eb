// Access-list rules: the descriptor, the name tables, the conversion of a
// rule row, the summary, the overlap of two rules and a rule's requests to
// the agent.

#include "strata/vipr/vipr_acl_rule.h"

#include <cstdio>
#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/api/hal_policy_api.h"
#include "ose/bytes.h"
#include "strata/layer/layer_util.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_acl.h"
#include "strata/vipr/vipr_acl_tables.h"
#include "strata/vipr/vipr_evt.h"

namespace strata {
namespace {

using cairn::cairn_err;
using Row = ip_acl_rule_cfgBaseTable;

// The row's actions and the protocols the conversion tells apart.
constexpr uint32_t kPermit = 2, kRoute = 3;
constexpr uint8_t kProtoIcmp = 1, kProtoTcp = 6, kProtoUdp = 17;
// The upper end of the port range; a range from 0 to this value means that the port does not
// matter.
constexpr uint16_t kAllPorts = 0xFFFF;

// Used to print protocols, and by updateAddresses() to recognise a protocol name typed in place of
// an address.
const std::pair<uint8_t, const char*> kProtocols[] = {
    {1, "icmp"}, {2, "igmp"}, {6, "tcp"}, {8, "egp"},   {9, "igrp"},   {17, "udp"},   {45, "idrp"},  {46, "rsvp"},
    {47, "gre"}, {50, "esp"}, {51, "ah"}, {89, "ospf"}, {108, "comp"}, {112, "vrrp"}, {124, "isis"},
};
// UDP and TCP need separate tables because the same number can have two names: 513 is "who" here
// and "login" for TCP. The search is linear, so the order of the entries is free.
const std::pair<uint16_t, const char*> kUdpPorts[] = {
    {512, "biff"},        {68, "bootpc"},      {67, "bootps"},      {9, "discard"},     {195, "dnsix"},
    {53, "domain"},       {7, "echo"},         {500, "isakmp"},     {434, "mobile-ip"}, {42, "nameserver"},
    {138, "netbios-dgm"}, {137, "netbios-ns"}, {139, "netbios-ss"}, {123, "ntp"},       {496, "pim-auto-rp"},
    {520, "rip"},         {161, "snmp"},       {162, "snmptrap"},   {111, "sunrpc"},    {514, "syslog"},
    {49, "tacacs"},       {517, "talk"},       {69, "tftp"},        {37, "time"},       {513, "who"},
    {177, "xdmcp"},
};
const std::pair<uint16_t, const char*> kTcpPorts[] = {
    {179, "bgp"},    {19, "chargen"},      {13, "daytime"}, {9, "discard"},   {53, "domain"}, {7, "echo"},
    {512, "exec"},   {79, "finger"},       {21, "ftp"},     {20, "ftp_data"}, {70, "gopher"}, {101, "hostname"},
    {113, "ident"},  {194, "irc"},         {543, "klogin"}, {544, "kshell"},  {513, "login"}, {515, "lpd"},
    {119, "nntp"},   {496, "pim_auto_rp"}, {109, "pop2"},   {110, "pop3"},    {25, "smtp"},   {111, "sunrpc"},
    {514, "syslog"}, {49, "tacacs"},       {517, "talk"},   {23, "telnet"},   {37, "time"},   {540, "uucp"},
    {43, "whois"},   {80, "http"},         {443, "https"},
};
// Each entry holds the key used in the rule row, the name, then type, type mask, code and code
// mask. A mask of 0xff compares the byte and 0x00 ignores it: "echo" is type 8 with whatever code,
// while "net-redirect" is type 5 with code 0 exactly. Ignored bytes are 0 in the table, which
// findIcmp() needs for its comparison.
const AclIcmpMsg kIcmpMessages[] = {
    {0, "any", 0, 0x00, 0, 0x00},
    {1, "administratively-prohibited", 3, 0xff, 13, 0xff},
    {4, "dod-host-prohibited", 3, 0xff, 10, 0xff},
    {5, "dod-net-prohibited", 3, 0xff, 9, 0xff},
    {6, "echo", 8, 0xff, 0, 0x00},
    {7, "echo-reply", 0, 0xff, 0, 0x00},
    {8, "general-parameter-problem", 12, 0xff, 0, 0x00},
    {9, "host-isolated", 3, 0xff, 8, 0xff},
    {10, "host-precedence-unreachable", 3, 0xff, 14, 0xff},
    {11, "host-redirect", 5, 0xff, 1, 0xff},
    {12, "host-tos-unreachable", 3, 0xff, 12, 0xff},
    {13, "host-unknown", 3, 0xff, 7, 0xff},
    {14, "host-unreachable", 3, 0xff, 1, 0xff},
    {15, "information-reply", 16, 0xff, 0, 0x00},
    {16, "information-request", 15, 0xff, 0, 0x00},
    {17, "mask-reply", 18, 0xff, 0, 0x00},
    {18, "mask-request", 17, 0xff, 0, 0x00},
    {20, "net-redirect", 5, 0xff, 0, 0xff},
    {21, "net-tos-redirect", 5, 0xff, 2, 0xff},
    {22, "net-tos-unreachable", 3, 0xff, 11, 0xff},
    {23, "net-unreachable", 3, 0xff, 0, 0xff},
    {24, "net-unknown", 3, 0xff, 6, 0xff},
    {25, "parameter-problem", 12, 0xff, 0, 0x00},
    {26, "port-unreachable", 3, 0xff, 3, 0xff},
    {27, "precedence-unreachable", 3, 0xff, 15, 0xff},
    {28, "reassembly-timeout", 11, 0xff, 1, 0xff},
    {29, "redirect", 5, 0xff, 0, 0x00},
    {30, "router-advertisement", 9, 0xff, 0, 0x00},
    {31, "router-solicitation", 10, 0xff, 0, 0x00},
    {32, "source-quench", 4, 0xff, 0, 0x00},
    {33, "source-route-failed", 3, 0xff, 5, 0xff},
    {34, "time-exceeded", 11, 0xff, 0, 0x00},
    {35, "timestamp-reply", 14, 0xff, 0, 0x00},
    {36, "timestamp-request", 13, 0xff, 0, 0x00},
    {37, "traceroute", 3, 0xff, 4, 0xff},
    {38, "ttl-exceeded", 11, 0xff, 0, 0xff},
    {39, "unreachable", 3, 0xff, 0, 0x00},
};

// The first entry with the key wins; a key that is not in the table gives null, and callers then
// print the number.
template <class Key, size_t N>
const char* nameIn(const std::pair<Key, const char*> (&table)[N], Key key) {
  for (const auto& [k, name] : table)
    if (k == key) return name;
  return nullptr;
}

std::string dotted(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

// The text is cut after 255 characters, which is the buffer less its terminator.
std::string format(const char* fmt, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// "any", a host, or a range.
std::string addressWord(uint32_t low, uint32_t high) {
  if (low == high) return dotted(low);
  if (low != 0 || high < 0xFFFFFFFF) return dotted(low) + "-" + dotted(high);
  return "any";
}

// --- Conversion

cairn_err refuse(Row& row, unsigned field, uint8_t message = 0) {
  // Message 0 stands for no message. The error is returned so that callers can refuse a field in a
  // single return statement.
  if (message) row.message(message);
  row.flagField(field);
  return cairn::CAIRN_INVALID_FIELD;
}

// 224/4 and above, and 0.0.0.0, are no next hop.
bool validNextHop(uint32_t address) { return address != 0 && (address >> 28) < 0xE; }

// An address field: absent (on create) gives "any", written back.
cairn_err addresses(Row& row, unsigned field, std::string& text, uint32_t& low, uint32_t& high) {
  // The word goes into the row's own text as well as the parser, so the stored row shows "any"
  // where the field was left out.
  if (!row.isPresent(field)) {
    text = "any";
    row.setPresent(field);
  }
  return parseIpAddrRange(text.c_str(), low, high, true) ? cairn::CAIRN_SUCCESS : refuse(row, field);
}

// The ports of a TCP or UDP rule from the row's two port fields.
void ports(Row& row, unsigned srcField, uint32_t& src, unsigned dstField, uint32_t& dst, AclRuleDescr& rule) {
  // An absent port and port 0 both mean any port, and the row then gets an explicit 0. With no
  // source port and destination port 80, the rule holds 0-65535 and 80-80, and the texts are
  // "0-65535" and "80". The caller must have run portFieldsValid() before, since the cast to 16
  // bits would turn 65616 into 80.
  const auto one = [&](unsigned field, uint32_t& value, uint16_t& low, uint16_t& high) {
    low = 0;
    high = kAllPorts;
    if (row.isPresent(field) && value != 0) {
      low = high = uint16_t(value);
    } else {
      value = 0;
      row.setPresent(field);
    }
  };
  one(srcField, src, rule.sport_low, rule.sport_hi);
  one(dstField, dst, rule.dport_low, rule.dport_hi);
  row.set_IpAclRuleSrcPorts(portRangeStr(rule.sport_low, rule.sport_hi));
  row.set_IpAclRuleDstPorts(portRangeStr(rule.dport_low, rule.dport_hi));
}

// The value is a key into the message table and not an ICMP type: 6 selects "echo", which sets
// type 8 with mask 0xff and leaves the code open. Keys with no entry, such as 2 or 19, are
// refused.
cairn_err icmpBytes(Row& row, uint32_t value, AclRuleDescr& rule) {
  const AclIcmpMsg* m = findIcmp(value);
  if (!m) return refuse(row, Row::IpAclRuleIcmpType_fx);
  rule.b1_v = m->type;
  rule.b1_m = m->typeMask;
  rule.b2_v = m->code;
  rule.b2_m = m->codeMask;
  return cairn::CAIRN_SUCCESS;
}

// The first present field of `fields` whose value is above `limit` (a
// payload byte, a port) is flagged: false then.
bool withinLimit(Row& row, std::initializer_list<std::pair<unsigned, uint32_t>> fields, uint32_t limit) {
  // The check stops at the first offender, so one field is flagged at a time. Values in fields
  // that are not present are ignored.
  for (auto [field, value] : fields)
    if (row.isPresent(field) && value > limit) {
      refuse(row, field);
      return false;
    }
  return true;
}
// Must pass before the payload values are cast to bytes, which would silently drop the higher
// bits.
bool payloadFieldsValid(Row& row) {
  return withinLimit(row,
                     {{Row::IpAclRulePayloadByte1Value_fx, row.IpAclRulePayloadByte1Value},
                      {Row::IpAclRulePayloadByte1Mask_fx, row.IpAclRulePayloadByte1Mask},
                      {Row::IpAclRulePayloadByte2Value_fx, row.IpAclRulePayloadByte2Value},
                      {Row::IpAclRulePayloadByte2Mask_fx, row.IpAclRulePayloadByte2Mask}},
                     0xFF);
}
// The ports of both protocols are checked whatever the rule's own protocol is, so a UDP port above
// 65535 is refused on a TCP rule too.
bool portFieldsValid(Row& row) {
  return withinLimit(row,
                     {{Row::IpAclRuleTcpSrcPort_fx, row.IpAclRuleTcpSrcPort},
                      {Row::IpAclRuleTcpDstPort_fx, row.IpAclRuleTcpDstPort},
                      {Row::IpAclRuleUdpSrcPort_fx, row.IpAclRuleUdpSrcPort},
                      {Row::IpAclRuleUdpDstPort_fx, row.IpAclRuleUdpDstPort}},
                     kAllPorts);
}

// True when a value bit under its mask is set. A mask over a value of 0 does not count here.
bool maskedPayload(const AclRuleDescr& rule) { return (rule.b1_v & rule.b1_m) || (rule.b2_v & rule.b2_m); }

}  // namespace

// ---------------------------------------------------------------------------
// The descriptor

AclRuleDescr AclRuleDescr::denyAll() {
  // Filter action deny over the full address and protocol ranges: only the upper ends are set, the
  // lower ones keep their defaults.
  AclRuleDescr d;
  d.setDeny(true);
  d.sau = d.dau = 0xFFFFFFFF;
  d.prot_hi = 255;
  return d;
}

// For TCP and UDP the descriptor type decides. For the others it is the lower end of the protocol
// range, so a rule for any protocol gives 0.
uint8_t AclRuleDescr::protocol() const {
  if (ruleDescType == kTcp) return kProtoTcp;
  if (ruleDescType == kUdp) return kProtoUdp;
  return prot_low;
}

// Lays the descriptor out at fixed offsets for the agent. The array starts zeroed, so the gaps,
// such as bytes 25 to 27 and 40 to 47, go out as 0.
std::array<uint8_t, AclRuleDescr::kSize> AclRuleDescr::wire() const {
  std::array<uint8_t, kSize> b{};
  ose::put32(b.data(), 0, sal);
  ose::put32(b.data(), 4, sau);
  ose::put32(b.data(), 8, dal);
  ose::put32(b.data(), 12, dau);
  ose::put32(b.data(), 16, i_ctx);
  ose::put32(b.data(), 20, e_ctx);
  b[24] = frag;
  ose::put32(b.data(), 28, priority);
  ose::put32(b.data(), 32, ruleActionType);
  ose::put32(b.data(), 36, actionData);
  ose::put32(b.data(), 48, ruleDescType);
  // The bytes from 52 on have two layouts, and the type written at 48 tells which one applies:
  // port ranges and the established test, or the protocol range and two payload bytes.
  if (ruleDescType == kUdp || ruleDescType == kTcp) {
    ose::put16(b.data(), 52, sport_low);
    ose::put16(b.data(), 54, sport_hi);
    ose::put16(b.data(), 56, dport_low);
    ose::put16(b.data(), 58, dport_hi);
    b[60] = estb_m;
    b[61] = estb_v;
  } else {
    // On the wire a mask comes before its value, as with estb_m and estb_v above.
    const uint8_t bytes[] = {prot_low, prot_hi, b1_m, b1_v, b2_m, b2_v};
    std::memcpy(b.data() + 52, bytes, sizeof bytes);
  }
  return b;
}

// Tests one IPv4 packet against the rule in software. The addresses are passed in as numbers that
// compare with the rule's ranges, and `ip` must point to at least the first ten header bytes,
// which are read without a look at `length`.
bool AclRuleDescr::matches(const uint8_t* ip, size_t length, uint32_t src, uint32_t dst) const {
  if (src < sal || src > sau || dst < dal || dst > dau) return false;
  const uint8_t proto = ip[9];
  // The low four bits of the first byte count 32-bit words: 0x45 gives 5 words, a header of 20
  // bytes.
  const size_t header = size_t(ip[0] & 0x0F) * 4;
  const uint8_t* payload = ip + header;
  // A packet shorter than its header counts as having no payload; a plain subtraction would wrap
  // to a huge size.
  const size_t held = length > header ? length - header : 0;
  if (ruleDescType == kUdp || ruleDescType == kTcp) {
    // Both ports take the first four payload bytes; without them the rule cannot match.
    if (proto != protocol() || held < 4) return false;
    const uint16_t sport = ose::get16(payload, 0), dport = ose::get16(payload, 2);
    if (sport < sport_low || sport > sport_hi || dport < dport_low || dport > dport_hi) return false;
    if (!estb_m) return true;
    // The established test: a segment without ACK opens a connection.
    constexpr size_t kFlags = 13;
    constexpr uint8_t kAck = 0x10;
    // `opening` is 0 for a segment with ACK and 1 for one without, or when the flags byte is not
    // held. With estb_m 1 and estb_v 0, a segment with ACK gives 0 and matches, while a lone SYN
    // gives 1 and does not.
    const uint8_t opening = held > kFlags && (payload[kFlags] & kAck) ? 0 : 1;
    return (opening & estb_m) == estb_v;
  }
  if (proto < prot_low || proto > prot_hi) return false;
  // A mask of 0 matches even when the payload is missing; otherwise the byte must be there and
  // agree in the masked bits.
  const auto byte = [&](size_t at, uint8_t mask, uint8_t value) {
    return mask == 0 || (held > at && (payload[at] & mask) == (value & mask));
  };
  return byte(0, b1_m, b1_v) && byte(1, b2_m, b2_v);
}

// ---------------------------------------------------------------------------
// The name tables

const char* ipProtoStr(uint8_t protocol) { return nameIn(kProtocols, protocol); }
const char* udpPortStr(uint16_t port) { return nameIn(kUdpPorts, port); }
const char* tcpPortStr(uint16_t port) { return nameIn(kTcpPorts, port); }

// Looks a message up by the key used in the row; null means that the key is unknown.
const AclIcmpMsg* findIcmp(uint32_t value) {
  for (const AclIcmpMsg& m : kIcmpMessages)
    if (m.value == value) return &m;
  return nullptr;
}

// The reverse lookup, used to print a rule. The masks must be equal too, so a rule on type 8 that
// also tests the code is not "echo". Where two entries describe the same bytes the first one wins:
// keys 8 and 25 both print as "general-parameter-problem".
const AclIcmpMsg* findIcmp(const AclRuleDescr& rule) {
  for (const AclIcmpMsg& m : kIcmpMessages)
    if (m.typeMask == rule.b1_m && m.type == (rule.b1_v & rule.b1_m) && m.codeMask == rule.b2_m &&
        m.code == (rule.b2_v & rule.b2_m))
      return &m;
  return nullptr;
}

// Numbers only, for the port texts of the row: 80 and 80 give "80", 0 and 65535 give "0-65535".
std::string portRangeStr(uint16_t low, uint16_t high) {
  return low == high ? format("%u", low) : format("%u-%u", low, high);
}

// The form used in summaries: the full range gives an empty text, so that joinSummary() can drop
// it, and a single port is printed by name where the protocol has one. UDP 53 gives "domain", UDP
// 5000 gives "5000".
std::string portRangeStr(uint8_t protocol, uint16_t low, uint16_t high) {
  if (low == 0 && high == kAllPorts) return "";
  if (low == high) {
    const char* name = protocol == kProtoUdp ? udpPortStr(low) : protocol == kProtoTcp ? tcpPortStr(low) : nullptr;
    return name ? name : format("%u", low);
  }
  return format("%u-%u", low, high);
}

// ---------------------------------------------------------------------------
// The rule

AclRule::AclRule(Acl& list, uint32_t i) : descr(AclRuleDescr::denyAll()), acl(list), index(i) { updateSummary(); }

// A null text leaves the description as constructed. The summary comes last because it is built
// from the descriptor, the list's name and the index.
AclRule::AclRule(Acl& list, uint32_t i, const AclRuleDescr& d, const char* text) : descr(d), acl(list), index(i) {
  if (text) description = text;
  updateSummary();
}

namespace {

// A new rule's action and next hop.
cairn_err actionOf(Row& row, AclRuleDescr& rule) {
  const bool nextHop = row.isPresent(Row::IpAclRuleActionNextHop_fx);
  // A row without an action permits. Of the given values, kRoute redirects, kPermit permits, and
  // the others deny.
  const uint32_t action = row.isPresent(Row::IpAclRuleAction_fx) ? row.IpAclRuleAction : kPermit;
  if (action != kRoute) {
    if (nextHop) return refuse(row, Row::IpAclRuleActionNextHop_fx, AclRuleMsg::INVALID_NEXT_HOP_DOES_NOT_APPLY);
    rule.setDeny(action != kPermit);
    return cairn::CAIRN_SUCCESS;
  }
  rule.ruleActionType = AclRuleDescr::kRedirect;
  // A route rule may come without a next hop; actionData then stays 0 and the summary shows
  // "route" alone.
  if (!nextHop) return cairn::CAIRN_SUCCESS;
  if (!validNextHop(row.IpAclRuleActionNextHop))
    return refuse(row, Row::IpAclRuleActionNextHop_fx, AclRuleMsg::INVALID_NEXT_HOP_INVALID_ADDRESS);
  rule.actionData = row.IpAclRuleActionNextHop;
  return cairn::CAIRN_SUCCESS;
}

// A new rule's payload byte: the value without a mask gets 0xFF; a mask
// without a value is refused (false). `defaulted` is set when the row left
// a field out.
bool payloadByteOf(const Row& row, unsigned valueField, uint32_t value, unsigned maskField, uint32_t mask, uint8_t& v,
                   uint8_t& m, bool& defaulted) {
  // The value is cut to a byte, so payloadFieldsValid() must have passed. When neither field is
  // present, `v` and `m` keep what the new descriptor holds.
  if (row.isPresent(valueField)) {
    v = uint8_t(value);
    m = row.isPresent(maskField) ? uint8_t(mask) : 0xFF;
    // Joined with the earlier result, so that a complete second byte does not hide a field left
    // out of the first.
    defaulted = defaulted || !row.isPresent(maskField);
    return true;
  }
  if (row.isPresent(maskField)) return false;
  defaulted = true;
  return true;
}

// A new rule's payload bytes (other protocols than TCP, UDP and ICMP),
// written back when defaulted.
cairn_err payloadOf(Row& row, AclRuleDescr& rule) {
  // Checked before the bytes are stored, so nothing has been cut when an oversized value is
  // refused.
  if (!payloadFieldsValid(row)) return cairn::CAIRN_INVALID_FIELD;
  bool defaulted = false;
  if (!payloadByteOf(row, Row::IpAclRulePayloadByte1Value_fx, row.IpAclRulePayloadByte1Value,
                     Row::IpAclRulePayloadByte1Mask_fx, row.IpAclRulePayloadByte1Mask, rule.b1_v, rule.b1_m, defaulted))
    return refuse(row, Row::IpAclRulePayloadByte1Mask_fx);
  if (!payloadByteOf(row, Row::IpAclRulePayloadByte2Value_fx, row.IpAclRulePayloadByte2Value,
                     Row::IpAclRulePayloadByte2Mask_fx, row.IpAclRulePayloadByte2Mask, rule.b2_v, rule.b2_m, defaulted))
    return refuse(row, Row::IpAclRulePayloadByte2Mask_fx);
  if (maskedPayload(rule)) rule.ruleDescType = AclRuleDescr::kIpExt;
  // With only a first value of 0x11, the rule gets 0x11 with mask 0xFF, and the row then shows 17
  // and 255 for that byte instead of a missing mask.
  if (defaulted) {
    row.set_IpAclRulePayloadByte1Value(rule.b1_v);
    row.set_IpAclRulePayloadByte1Mask(rule.b1_m);
    row.set_IpAclRulePayloadByte2Value(rule.b2_v);
    row.set_IpAclRulePayloadByte2Mask(rule.b2_m);
  }
  return cairn::CAIRN_SUCCESS;
}

}  // namespace

// Converts the row of a new rule. Fields the row leaves out get defaults that are also written
// into the row, so what is stored is complete. On an error return `rule` may be filled in part and
// must not be used.
cairn_err AclRule::cairnToAclRuleCfg(Row& row, AclRuleDescr& rule) {
  // The steps below set only what they find in the row, so nothing of an earlier content may
  // remain.
  rule = AclRuleDescr{};
  if (row.isPresent(Row::IpAclRuleDescr_fx) && row.IpAclRuleDescr.size() > kAclDescrLimit)
    return refuse(row, Row::IpAclRuleDescr_fx);
  if (cairn_err e = actionOf(row, rule)) return e;
  if (cairn_err e = addresses(row, Row::IpAclRuleSrcAddrs_fx, row.IpAclRuleSrcAddrs, rule.sal, rule.sau)) return e;
  if (cairn_err e = addresses(row, Row::IpAclRuleDstAddrs_fx, row.IpAclRuleDstAddrs, rule.dal, rule.dau)) return e;
  if (!row.isPresent(Row::IpAclRuleProto_fx)) row.set_IpAclRuleProto(0);
  const uint32_t p = row.IpAclRuleProto;
  if (p > 255) return refuse(row, Row::IpAclRuleProto_fx);
  // Has to come before ports(), which casts the values to 16 bits.
  if (!portFieldsValid(row)) return cairn::CAIRN_INVALID_FIELD;
  rule.prot_low = uint8_t(p);
  // Protocol 0 means any and becomes the range 0 to 255; 89 becomes 89 to 89.
  rule.prot_hi = p == 0 ? 255 : uint8_t(p);
  switch (p) {
    case kProtoTcp:
      rule.ruleDescType = AclRuleDescr::kTcp;
      rule.frag = AclRuleDescr::kPortsFrag;
      ports(row, Row::IpAclRuleTcpSrcPort_fx, row.IpAclRuleTcpSrcPort, Row::IpAclRuleTcpDstPort_fx,
            row.IpAclRuleTcpDstPort, rule);
      // Only the mask is set here: it switches the test on, and matches() compares its result with
      // estb_v.
      rule.estb_m = row.isPresent(Row::IpAclRuleTcpEstablished_fx) && row.IpAclRuleTcpEstablished ? 1 : 0;
      return cairn::CAIRN_SUCCESS;
    case kProtoUdp:
      rule.ruleDescType = AclRuleDescr::kUdp;
      rule.frag = AclRuleDescr::kPortsFrag;
      ports(row, Row::IpAclRuleUdpSrcPort_fx, row.IpAclRuleUdpSrcPort, Row::IpAclRuleUdpDstPort_fx,
            row.IpAclRuleUdpDstPort, rule);
      return cairn::CAIRN_SUCCESS;
    case kProtoIcmp:
      rule.ruleDescType = AclRuleDescr::kIpExt;
      // Without a message the key is 0, the table's "any" entry, whose two masks of 0 let each
      // ICMP message through.
      return icmpBytes(row, row.isPresent(Row::IpAclRuleIcmpType_fx) ? row.IpAclRuleIcmpType : 0, rule);
    default: return payloadOf(row, rule);
  }
}

namespace {

// A modification's action and next hop (a next hop alone changes a route
// rule's).
cairn_err updateAction(Row& row, AclRuleDescr& rule) {
  // Works on the rule's present action: without an action in the row that action stays, and a next
  // hop is judged against it.
  const bool nextHop = row.isPresent(Row::IpAclRuleActionNextHop_fx);
  if (row.isPresent(Row::IpAclRuleAction_fx)) {
    if (row.IpAclRuleAction == kRoute) {
      rule.ruleActionType = AclRuleDescr::kRedirect;
      // A rule set to route starts without a next hop, so the old actionData cannot pass for one;
      // a hop given in the same row is stored below.
      rule.actionData = 0;
    } else {
      if (nextHop) return refuse(row, Row::IpAclRuleActionNextHop_fx, AclRuleMsg::INVALID_NEXT_HOP_DOES_NOT_APPLY);
      rule.ruleActionType = AclRuleDescr::kFilter;
      rule.setDeny(row.IpAclRuleAction != kPermit);
    }
  }
  if (!nextHop) return cairn::CAIRN_SUCCESS;
  // Tested after the action was applied, so one row can turn a permit rule into a route with its
  // hop, while a hop alone on a permit rule is refused.
  if (rule.ruleActionType != AclRuleDescr::kRedirect)
    return refuse(row, Row::IpAclRuleActionNextHop_fx, AclRuleMsg::INVALID_NEXT_HOP_DOES_NOT_APPLY);
  if (!validNextHop(row.IpAclRuleActionNextHop))
    return refuse(row, Row::IpAclRuleActionNextHop_fx, AclRuleMsg::INVALID_NEXT_HOP_INVALID_ADDRESS);
  rule.actionData = row.IpAclRuleActionNextHop;
  return cairn::CAIRN_SUCCESS;
}

// A modification's addresses; another protocol's name in the source field
// asks to change the rule's `protocol`.
cairn_err updateAddresses(Row& row, AclRuleDescr& rule, uint8_t protocol) {
  if (row.isPresent(Row::IpAclRuleSrcAddrs_fx) &&
      !parseIpAddrRange(row.IpAclRuleSrcAddrs.c_str(), rule.sal, rule.sau, true)) {
    // The text was no address. "udp" typed on a TCP rule gets the message that the protocol cannot
    // change; "tcp" on the same rule, or an unknown word, is refused without it.
    const std::string& text = row.IpAclRuleSrcAddrs;
    bool named = false;
    for (const auto& [number, name] : kProtocols) named = named || text == name;
    const char* present = ipProtoStr(protocol);
    // A rule for any protocol has no name to compare with, so each known protocol name counts as a
    // change.
    if (named && (!present || text != present))
      return refuse(row, Row::IpAclRuleSrcAddrs_fx, AclRuleMsg::PROTO_NO_MODIFY);
    return refuse(row, Row::IpAclRuleSrcAddrs_fx);
  }
  if (row.isPresent(Row::IpAclRuleDstAddrs_fx) &&
      !parseIpAddrRange(row.IpAclRuleDstAddrs.c_str(), rule.dal, rule.dau, true))
    return refuse(row, Row::IpAclRuleDstAddrs_fx);
  return cairn::CAIRN_SUCCESS;
}

// A modification's port: 0 is any; false when the row has none.
bool updatePort(const Row& row, unsigned field, uint32_t value, uint16_t& low, uint16_t& high) {
  // The value must have passed portFieldsValid() before it is cast.
  if (!row.isPresent(field)) return false;
  low = value == 0 ? 0 : uint16_t(value);
  high = value == 0 ? kAllPorts : uint16_t(value);
  return true;
}

// A modification's ports, their texts written back.
void updatePorts(Row& row, AclRuleDescr& rule, unsigned srcField, uint32_t src, unsigned dstField, uint32_t dst) {
  // In contrast to ports(), a port missing from the row keeps its old range, and its text is not
  // touched.
  if (updatePort(row, srcField, src, rule.sport_low, rule.sport_hi))
    row.set_IpAclRuleSrcPorts(portRangeStr(rule.sport_low, rule.sport_hi));
  if (updatePort(row, dstField, dst, rule.dport_low, rule.dport_hi))
    row.set_IpAclRuleDstPorts(portRangeStr(rule.dport_low, rule.dport_hi));
}

// A modification's payload byte: a value given to a byte that had no mask
// gets 0xFF.
void updatePayloadByte(const Row& row, unsigned valueField, uint32_t value, unsigned maskField, uint32_t mask,
                       uint8_t& v, uint8_t& m) {
  if (row.isPresent(valueField)) {
    // Tested before `v` is overwritten, since it asks for the old content. On an unused byte the
    // value 8 gives 8 with mask 0xFF; a byte with 0x11 and mask 0xF0 that gets the value 0x20
    // keeps 0xF0.
    if (v == 0 && m == 0) m = 0xFF;
    v = uint8_t(value);
  }
  // Comes last so that a mask given in the row replaces the default of 0xFF.
  if (row.isPresent(maskField)) m = uint8_t(mask);
}

cairn_err updatePayload(Row& row, AclRuleDescr& rule) {
  if (!payloadFieldsValid(row)) return cairn::CAIRN_INVALID_FIELD;
  updatePayloadByte(row, Row::IpAclRulePayloadByte1Value_fx, row.IpAclRulePayloadByte1Value,
                    Row::IpAclRulePayloadByte1Mask_fx, row.IpAclRulePayloadByte1Mask, rule.b1_v, rule.b1_m);
  updatePayloadByte(row, Row::IpAclRulePayloadByte2Value_fx, row.IpAclRulePayloadByte2Value,
                    Row::IpAclRulePayloadByte2Mask_fx, row.IpAclRulePayloadByte2Mask, rule.b2_v, rule.b2_m);
  // The type is worked out again in both directions: clearing the masked bits of both bytes makes
  // the rule a plain IP rule once more.
  rule.ruleDescType = maskedPayload(rule) ? AclRuleDescr::kIpExt : AclRuleDescr::kIp;
  return cairn::CAIRN_SUCCESS;
}

}  // namespace

// Applies a modification to the descriptor of an existing rule: fields that are absent keep their
// values, where cairnToAclRuleCfg() would give defaults. The steps change `rule` as they go, so
// after an error it may be changed in part; the caller needs a copy if the old rule is to survive.
cairn_err AclRule::updateCairnToAclRuleCfg(Row& row, AclRuleDescr& rule) {
  if (row.isPresent(Row::IpAclRuleDescr_fx) && row.IpAclRuleDescr.size() > kAclDescrLimit)
    return refuse(row, Row::IpAclRuleDescr_fx);
  if (cairn_err e = updateAction(row, rule)) return e;
  // The protocol is the rule's for good.
  const uint8_t protocol = rule.protocol();
  // A row may repeat the protocol it already has; for a rule that covers any protocol the repeated
  // value is 0.
  if (row.isPresent(Row::IpAclRuleProto_fx) && row.IpAclRuleProto != protocol)
    return refuse(row, Row::IpAclRuleProto_fx, AclRuleMsg::PROTO_NO_MODIFY);
  if (!portFieldsValid(row)) return cairn::CAIRN_INVALID_FIELD;
  if (cairn_err e = updateAddresses(row, rule, protocol)) return e;
  switch (protocol) {
    case kProtoTcp:
      rule.ruleDescType = AclRuleDescr::kTcp;
      updatePorts(row, rule, Row::IpAclRuleTcpSrcPort_fx, row.IpAclRuleTcpSrcPort, Row::IpAclRuleTcpDstPort_fx,
                  row.IpAclRuleTcpDstPort);
      // An absent field keeps the test as it is; it must be sent as false to switch the test off.
      if (row.isPresent(Row::IpAclRuleTcpEstablished_fx)) rule.estb_m = row.IpAclRuleTcpEstablished ? 1 : 0;
      return cairn::CAIRN_SUCCESS;
    case kProtoUdp:
      rule.ruleDescType = AclRuleDescr::kUdp;
      updatePorts(row, rule, Row::IpAclRuleUdpSrcPort_fx, row.IpAclRuleUdpSrcPort, Row::IpAclRuleUdpDstPort_fx,
                  row.IpAclRuleUdpDstPort);
      return cairn::CAIRN_SUCCESS;
    case kProtoIcmp:
      rule.ruleDescType = AclRuleDescr::kIpExt;
      // Without a message in the row, the type and code bytes stay those of the rule.
      return row.isPresent(Row::IpAclRuleIcmpType_fx) ? icmpBytes(row, row.IpAclRuleIcmpType, rule)
                                                      : cairn::CAIRN_SUCCESS;
    default: return updatePayload(row, rule);
  }
}

namespace {

// The summary's action, and what follows the rest (a route's next hop).
std::string actionWord(const AclRuleDescr& d, std::string& tail) {
  // `tail` is written only for a route with a next hop; in the other cases it stays empty.
  if (d.ruleActionType == AclRuleDescr::kFilter) return d.denies() ? "deny" : "permit";
  if (d.ruleActionType == AclRuleDescr::kRedirect && d.actionData != 0) tail = "nextHop " + dotted(d.actionData);
  return "route";
}

// The protocol of a rule other than TCP or UDP: "any", its name or number,
// or a range.
std::string protocolWord(const AclRuleDescr& d) {
  // The full range is tested first, as it would otherwise print as "0-255".
  if (d.prot_low == 0 && d.prot_hi == 255) return "any";
  if (d.prot_low != d.prot_hi) return format("%u-%u", d.prot_low, d.prot_hi);
  const char* name = ipProtoStr(d.prot_low);
  return name ? name : format("%u", d.prot_low);
}

// What a rule with payload bytes matches: the ICMP message, or the bytes.
std::string payloadWord(const AclRuleDescr& d) {
  // Only a rule for ICMP alone can be named by message; a range that merely includes ICMP prints
  // its bytes.
  if (d.prot_low != kProtoIcmp || d.prot_hi != kProtoIcmp)
    return format("payload 0x%x/0x%x 0x%x/0x%x", d.b1_v, d.b1_m, d.b2_v, d.b2_m);
  const AclIcmpMsg* m = findIcmp(d);
  // Type and code bytes that fit no table entry are printed as value and mask in hexadecimal.
  return m ? m->name : format("type 0x%x/0x%x code 0x%x/0x%x", d.b1_v, d.b1_m, d.b2_v, d.b2_m);
}

// The summary's words after the head, the trailing "any" ones left out.
struct SummaryWords {
  // `third` is the word after the addresses: the source ports of a TCP or UDP rule, or the payload
  // of another one.
  std::string src, dst, third, dstPorts, tail;
  bool established = false;
};
// The words are read by position, so one that says nothing can be dropped only if no later word
// follows; otherwise "any" holds its place. A TCP rule with index 10 in list web that permits
// destination port 80 gives "web.10 permit tcp any any any http ". The text ends in a space when
// there is no next hop.
std::string joinSummary(const std::string& head, const SummaryWords& w) {
  const auto anyIfEmpty = [](const std::string& word) { return word.empty() ? std::string("any") : word; };
  const std::string addresses = head + " " + w.src + " " + w.dst + " ";
  // "established" stands behind both port words, so both are written out even when they are "any".
  if (w.established) return addresses + anyIfEmpty(w.third) + " " + anyIfEmpty(w.dstPorts) + " established " + w.tail;
  if (!w.dstPorts.empty() && w.dstPorts != "any")
    return addresses + anyIfEmpty(w.third) + " " + w.dstPorts + " " + w.tail;
  if (!w.third.empty() && w.third != "any") return addresses + w.third + " " + w.tail;
  // A given destination needs the source in front of it, whatever the source is.
  if (w.dst != "any") return addresses + w.tail;
  if (w.src == "any") return head + " " + w.tail;
  return head + " " + w.src + " " + w.tail;
}

}  // namespace

// Rebuilds the text shown in the status row. It is not kept in step by itself, so it has to run
// again after a change to the descriptor.
void AclRule::updateSummary() {
  const AclRuleDescr& d = descr;
  SummaryWords w;
  const std::string action = actionWord(d, w.tail);
  w.src = addressWord(d.sal, d.sau);
  w.dst = addressWord(d.dal, d.dau);
  std::string protocol;
  if (d.ruleDescType == AclRuleDescr::kUdp || d.ruleDescType == AclRuleDescr::kTcp) {
    const uint8_t p = d.protocol();
    protocol = p == kProtoUdp ? "udp" : "tcp";
    w.third = portRangeStr(p, d.sport_low, d.sport_hi);
    w.dstPorts = portRangeStr(p, d.dport_low, d.dport_hi);
  } else {
    protocol = protocolWord(d);
    // A plain IP rule tests no payload, so its third word stays empty and is left out.
    if (d.ruleDescType == AclRuleDescr::kIpExt) w.third = payloadWord(d);
  }
  // Only TCP can show the word, even if estb_m were set in another type of descriptor.
  w.established = d.ruleDescType == AclRuleDescr::kTcp && d.estb_m == 1;
  summary = joinSummary(std::string(acl.name()) + "." + std::to_string(index) + " " + action + " " + protocol, w);
}

bool AclRule::checkAddressOverlap(const AclRuleDescr& h, const AclRuleDescr& l) {
  const auto covers = [](uint32_t hl, uint32_t hu, uint32_t ll, uint32_t lu) { return hl <= ll && lu <= hu; };
  if (h.sal == 0 && h.dal == 0) return true;
  if (h.sal != 0 && h.dal == 0) return l.sal != 0 && l.dal == 0 && covers(h.sal, h.sau, l.sal, l.sau);
  if (h.sal == 0) return l.sal == 0 && l.dal != 0 && covers(h.dal, h.dau, l.dal, l.dau);
  return l.sal != 0 && l.dal != 0 && covers(h.sal, h.sau, l.sal, l.sau) && covers(h.dal, h.dau, l.dal, l.dau);
}

// Finds whether the rule with the smaller index hides the other, and records that in the other's
// overlappedBy, which keeps bindingBatch() from installing it. The returned index is set only when
// the earlier rule matches all IP traffic; for the narrower cases the result is 0 and only
// overlappedBy tells.
uint32_t AclRule::rulesOverlap(AclRule& other, Row* row) {
  if (index == other.index) return 0;
  // The order of the two indexes decides the roles, not which rule the method was called on.
  AclRule& h = index < other.index ? *this : other;
  AclRule& l = index < other.index ? other : *this;
  const AclRuleDescr& hd = h.descr;
  const AclRuleDescr& ld = l.descr;
  // L becomes overlapped by H unless a rule of a smaller index already
  // overlaps it.
  const auto mark = [&] {
    // The smallest covering index is kept: a rule overlapped by 10 is left alone by 20, but goes
    // over to 5.
    if (l.overlappedBy != 0 && l.overlappedBy <= h.index) return;
    l.overlappedBy = h.index;
    // The message is seen from the rule being configured: it either masks the other one or is
    // masked by it.
    if (row) row->message(&h == this ? AclRuleMsg::RULE_MASKS : AclRuleMsg::RULE_MASKED);
  };
  // Plain IP, any source, any destination and any protocol: nothing after this rule can be
  // reached, so no further comparison is needed.
  if (hd.ruleDescType == AclRuleDescr::kIp && hd.sal == 0 && hd.dal == 0 && hd.prot_low == 0) {
    mark();
    return h.index;
  }
  const bool sameProtocol = hd.protocol() == 0 || hd.protocol() == ld.protocol();
  // A rule converted from a row has either one port or the full range, so the lower end alone
  // tells them apart, with 0 for any port.
  const bool portsCovered =
      (hd.sport_low == 0 || hd.sport_low == ld.sport_low) && (hd.dport_low == 0 || hd.dport_low == ld.dport_low);
  bool covered = false;
  switch (hd.ruleDescType) {
    case AclRuleDescr::kIp: covered = sameProtocol; break;
    case AclRuleDescr::kIpExt:
      // The payload bytes of a TCP or UDP rule are not described, so only the other two types can
      // be compared. What counts is the value under each rule's own mask.
      covered = sameProtocol && (ld.ruleDescType == AclRuleDescr::kIp || ld.ruleDescType == AclRuleDescr::kIpExt) &&
                (hd.b1_v & hd.b1_m) == (ld.b1_v & ld.b1_m) && (hd.b2_v & hd.b2_m) == (ld.b2_v & ld.b2_m);
      break;
    case AclRuleDescr::kUdp: covered = ld.ruleDescType == AclRuleDescr::kUdp && portsCovered; break;
    case AclRuleDescr::kTcp:
      // A rule with the established test hides only rules that have it too, and one without it
      // only those without.
      covered = ld.ruleDescType == AclRuleDescr::kTcp && portsCovered && hd.estb_m == ld.estb_m;
      break;
    default: break;
  }
  if (covered && checkAddressOverlap(hd, ld)) mark();
  return 0;
}

// ---------------------------------------------------------------------------
// The agent

uint32_t AclRule::apply(ViprDnlink& intf, AclCallback callback, bool inbound) {
  // The interface contexts go into a copy, because the same rule may be sent for many interfaces
  // and its own descriptor must stay neutral.
  AclRuleDescr copy = descr;
  const uint16_t id = uint16_t(idOf(intf.lif_id()));
  // The interface id goes into the ingress or the egress context according to the direction; the
  // other one is 0.
  copy.i_ctx = inbound ? id : 0;
  copy.e_ctx = inbound ? 0 : id;
  copy.priority = 0;
  const ByInterface& keptCounters = kept(inbound);
  // An entry left by unapply() makes the request carry the kept counter, so that the count goes on
  // instead of starting again.
  const auto counter = keptCounters.find(id);
  AclTblImpl& table = acl.table();
  // The answer is tied to its rule by serial, index and interface id and not by pointers, since
  // the list or the rule may be gone when it arrives.
  const AclIntfCBData data{acl.serial(), index, id, inbound, callback};
  // A return of 0 from this method means only that the request went out; a failed one is reported
  // as kNotSent and is not counted in the batch.
  if (table.sendRuleAdd(data, copy, counter != keptCounters.end(),
                        counter != keptCounters.end() ? counter->second : 0) != 0)
    return kNotSent;
  if (intf.lif_getPrintLevel() >= 7)
    loadmod::genevent(&vipr_evt_acl_rule_add, intf.lif_nameStr(), inbound ? "inbound" : "outbound", acl.name(), index);
  return 0;
}

// Asks the agent to remove the rule from one interface. kNotInstalled means that there was nothing
// to remove, which bindingBatch() passes over without an event, while kNotSent is reported.
uint32_t AclRule::unapply(ViprDnlink& intf, AclCallback callback, bool inbound) {
  const uint16_t id = uint16_t(idOf(intf.lif_id()));
  const auto handle = handles(inbound).find(id);
  if (handle == handles(inbound).end()) return kNotInstalled;
  const ViprPolicyDownload& d = acl.table().download();
  // The rule at the start index of a download with a new rule is being replaced, so its old count
  // would not belong to the new content.
  const bool replaced = d.aclNewRule && index == d.aclStartIndex;
  // The counter is kept when a request other than a delete is behind the removal; without a stored
  // request it is not kept.
  const bool keep = d.aclRequest && ose::get32(d.aclRequest, cairn::kSigNo) != cairn::CAIRN_DELETE && !replaced;
  const AclIntfCBData data{acl.serial(), index, id, inbound, callback};
  if (acl.table().sendRuleRemove(data, handle->second, keep) != 0) {
    if (acl.layer().l_getPrintLevel() >= 4)
      loadmod::genevent(&vipr_evt_acl_rule_hal_rm_fail, intf.lif_nameStr(), inbound ? "inbound" : "outbound",
                        acl.name(), index);
    return kNotSent;
  }
  // The entry is what the next apply() looks for; it is made only after the request went out.
  if (keep) kept(inbound)[id] = 0;
  if (intf.lif_getPrintLevel() >= 7)
    loadmod::genevent(&vipr_evt_acl_rule_rm, intf.lif_nameStr(), inbound ? "inbound" : "outbound", acl.name(), index);
  return 0;
}

// ---------------------------------------------------------------------------
// Status and the stored row

cairn_err AclRule::getStatus(ip_acl_rule_statusBaseTable& row) {
  cairn::cairn_NamedIndex_t name;
  // A list name that does not fit ends the call before the row is changed.
  if (!name.setName(acl.name())) return cairn::CAIRN_RESOURCE_LIMIT;
  name.index = row.IpAclName.index;
  row.set_IpAclName(name);
  row.set_IpAclRuleIndex(index);
  row.set_IpAclRuleSummary(summary);
  row.set_IpAclRuleOverlappedBy(overlappedBy);
  uint64_t hits = uint64_t(uint32_t(mgmtHitsIn + mgmtHitsOut));
  bool read = false;
  // Adds up the counters of both directions over the interfaces where the rule has a handle, on
  // top of the software counts.
  for (bool inbound : {true, false})
    for (const auto& [intf, handle] : handles(inbound)) {
      uint64_t counted = 0;
      if (acl.layer().vipr_queryRuleHits(handle, counted)) {
        hits += counted;
        read = true;
      }
    }
  // As in the binding's status, the field stays unset when nothing was counted or read; an active
  // management binding makes 0 a real answer.
  if (read || hits != 0 || acl.activeMgmtIf()) row.set_IpAclRuleHits(hits);
  return cairn::CAIRN_SUCCESS;
}

// Deletes the stored row of the rule by its key, which is the list's name and the rule's index;
// the rule object itself is not touched.
cairn_err AclRule::unsave() {
  ip_acl_rule_cfgBaseTable* rows = acl.table().ruleCfgTable();
  if (!rows) return cairn::CAIRN_NO_ENTRY;
  cairn::cairn_NamedIndex_t name;
  if (!name.setName(acl.name())) return cairn::CAIRN_RESOURCE_LIMIT;
  // The table object serves as the row buffer, so keys and values of its last use must go before
  // the new key is set.
  rows->clearKeys();
  rows->clearValues();
  rows->set_IpAclName(name);
  rows->set_IpAclRuleIndex(index);
  return rows->remove(cairn::kDefaultSubRealm);
}

}  // namespace strata
