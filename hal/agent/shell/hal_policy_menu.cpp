// The "hal policy" menu: one classifier rule built in a record the shell
// keeps, added for a subscriber and realm, rules removed by handle, their
// hit counts, classifier searches with a packet's key, the policy table's
// statistics, the subscribers' rule limits and the suspension of a realm's
// rule downloads, on the selected agent's policy module.
#include <array>
#include <iterator>
#include <span>
#include <string_view>

#include "hal/agent/hal_signals.h"
#include "l2l3_leaves.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"
#include "utils/platinfo.h"

namespace hal {
namespace {

using l2l3::Field;
using l2l3::Read;

// The leaves leave the client tag 0. Limits and manage word their
// time-outs without "failed".
constexpr l2l3::Style kPolicy{"hal: Invalid number of params %u.\n", " failed: rc = %u\n", "can't get buffer"};
constexpr l2l3::Style kPolicyBare{"hal: Invalid number of params %u.\n", " failed: rc = %u\n", "can't get buffer",
                                  ": receive timeout\n"};
constexpr uint32_t kNoTag = 0;

// ---------------------------------------------------------------------------
// The rule being built

// Each attribute's place in the 64-byte rule; the action attributes share
// the bytes from 36, the key attributes those from 52.
struct Attribute {
  const char* name;
  size_t at;
  uint8_t width;
  Read read;
  uint32_t value;  // the default (zero for those under another's bytes)
};
constexpr Attribute kAttributes[] = {
    {"sal", 0, 4, Read::Ip, 0x01020304},  {"sau", 4, 4, Read::Ip, 0x01020304}, {"dal", 8, 4, Read::Ip, 0x02030405},
    {"dau", 12, 4, Read::Ip, 0x02030405}, {"iif", 16, 4, Read::Hex, 0},        {"eif", 20, 4, Read::Hex, 0},
    {"frg", 24, 1, Read::Dec, 0},         {"pri", 28, 2, Read::Dec, 1},        {"act", 32, 4, Read::Dec, 4},
    {"flt", 36, 1, Read::Dec, 0},         {"nhp", 36, 4, Read::Ip, 0},         {"ipi", 40, 4, Read::Dec, 0},
    {"nho", 36, 4, Read::Ip, 0},          {"pol", 36, 1, Read::Dec, 0},        {"tok", 40, 4, Read::Dec, 0},
    {"sub", 36, 1, Read::Dec, 1},         {"pcb", 38, 2, Read::Dec, 2},        {"des", 48, 4, Read::Dec, 3},
    {"prl", 52, 1, Read::Dec, 0},         {"pru", 53, 1, Read::Dec, 0},        {"b1m", 54, 1, Read::Hex, 0},
    {"b1v", 55, 1, Read::Hex, 0},         {"b2m", 56, 1, Read::Hex, 0},        {"b2v", 57, 1, Read::Hex, 0},
    {"spl", 52, 2, Read::Dec, 80},        {"spu", 54, 2, Read::Dec, 80},       {"dpl", 56, 2, Read::Dec, 8080},
    {"dpu", 58, 2, Read::Dec, 8080},      {"cem", 60, 1, Read::Dec, 0},        {"cev", 61, 1, Read::Dec, 0},
};

std::array<uint8_t, hal_policy_rule_s::kSize> rule{};
bool ruleInit = false;

void put(const Attribute& a, uint32_t value) { l2l3::put(rule.data(), a.at, a.width, value); }

void initRule() {
  rule.fill(0);
  for (const Attribute& a : kAttributes)
    if (a.value) put(a, a.value);
  ruleInit = true;
}
void init_rule_once() {
  if (!ruleInit) initRule();
}

const Attribute* attribute(std::string_view name) {
  for (const Attribute& a : kAttributes)
    if (name == a.name) return &a;
  return nullptr;
}
void store(const Attribute& a, const char* word) { put(a, l2l3::value_of(a.read, word)); }
bool is_source_bound(std::string_view name) { return name == "sal" || name == "sau"; }

int NP_svcmod_policy_menu_set(const menu_entry_s*, int count, char** words) {
  if (count < 2) {
    utils::fdprintf(1, "hal policy set <attrib> <value> [<attrib> <value> ...]\n");
    return 0;
  }
  init_rule_once();
  // A source bound's value word is looked at again as the name of one of
  // the other attributes.
  for (int i = 0; i < count;) {
    int used = i;
    const char* name = words[i];
    if (is_source_bound(name) && used + 1 < count) {
      store(*attribute(name), words[++used]);
      name = words[used];
    }
    if (const Attribute* a = attribute(name); a && !is_source_bound(name) && used + 1 < count) store(*a, words[++used]);
    i = used + 1;
  }
  return 0;
}

uint32_t field(const char* name) {
  const Attribute* a = attribute(name);
  return l2l3::get(rule.data(), a->at, a->width);
}
// The four bytes of an address attribute, most significant first.
#define QUAD(name) field(name) >> 24, field(name) >> 16 & 0xFF, field(name) >> 8 & 0xFF, field(name) & 0xFF

void show_action() {
  switch (field("act")) {
    case 0: utils::fdprintf(1, "ACL attributes:\n flt: 0x%0x  (filter options)\n", field("flt")); break;
    case 1:
      utils::fdprintf(1, "IpRedirect attributes:\n nhp: %u.%u.%u.%u\n ipi: 0x%0x)\n", QUAD("nhp"), field("ipi"));
      break;
    case 2: utils::fdprintf(1, "IpNhRedirect attributes:\n nho: %u.%u.%u.%u\n)\n", QUAD("nho")); break;
    case 3:
      utils::fdprintf(1, "ViprRedirect attributes:\n pol: %u (Policing enable)\n tok: %u", field("pol"), field("tok"));
      break;
    case 4:
      utils::fdprintf(1, "CORRAL attributes:\n sub: %u\n pcb: 0x%0x (PCB Index)\n", field("sub"), field("pcb"));
      break;
    default: utils::fdprintf(1, "Unknown Rule Action TYPE???:\n"); break;
  }
}

void show_ports() {
  utils::fdprintf(1,
                  " spl: %u  (Source Port Lower)\n spu: %u  (Source Port Upper)\n dpl: %u  (Dest Port Lower)\n"
                  " dpu: %u  (Dest Port Upper)\n",
                  field("spl"), field("spu"), field("dpl"), field("dpu"));
}

void show_key() {
  const uint32_t des = field("des");
  if (des == 0 || des == 1)
    utils::fdprintf(1, "IP attributes:\n prl: %u  (Protocol Lower)\n pru: %u  (Protocol Upper)\n", field("prl"),
                    field("pru"));
  if (des == 1)
    utils::fdprintf(1,
                    " b1m: 0x%02X  (Byte-1 mask)\n b1v: 0x%02X  (Byte-1 value)\n b2m: 0x%02X  (Byte-2 mask)\n"
                    " b2v: 0x%02X  (Byte-2 value)\n",
                    field("b1m"), field("b1v"), field("b2m"), field("b2v"));
  if (des == 2) {
    utils::fdprintf(1, "UDP attributes:\n");
    show_ports();
  }
  if (des == 3) {
    utils::fdprintf(1, "TCP attributes:\n");
    show_ports();
    utils::fdprintf(1, " cem: 0x%0x  (Conn Est. Mask)\n cev: 0x%0x  (Con Est. Value)\n", field("cem"), field("cev"));
  }
}

int NP_svcmod_policy_menu_show(const menu_entry_s*, int, char**) {
  init_rule_once();
  utils::fdprintf(1,
                  "current policy parameters: \n sal: %u.%u.%u.%u  (Source Address Upper)\n"
                  " sau: %u.%u.%u.%u  (Source Address Lower)\n dal: %u.%u.%u.%u  (Dest Address Upper)\n"
                  " dau: %u.%u.%u.%u  (Dest Address Lower)\n iif: 0x%0x  (Ingress IfId)\n"
                  " eif: 0x%0x  (Egress IfId)\n frg: %u  (Frag mask and value)\n pri: %u  (Priority)\n"
                  " act: %u  (Action [0=ACL; 1=IpRedir; 2=IpNhRedir; 3=ViprRedir; 4=CORRAL])\n"
                  " des: %u  (Description [0=IP; 1=IPExt; 2=Udp; 3=Tcp])\n",
                  QUAD("sal"), QUAD("sau"), QUAD("dal"), QUAD("dau"), field("iif"), field("eif"), field("frg"),
                  field("pri"), field("act"), field("des"));
  show_action();
  show_key();
  return 0;
}
#undef QUAD

// ---------------------------------------------------------------------------
// The requests

using Add = HalPolicyAddRuleReq;
using Rm = HalPolicyRmRuleReq;
using Manage = HalPolicyManageDownloadReq;
using Hits = HalPolicyQueryRuleHitsReq;
using Stats = HalPolicyQueryStatsReq;
using Search = HalPolicySearchReq;
using Limit = HalPolicySetSubLimitsReq;
using Limits = HalPolicyQuerySubLimitsReq;

int NP_svcmod_policy_menu_add(const menu_entry_s*, int count, char** words) {
  static constexpr Field kFields[] = {{Add::kSubscriber, 1, Read::Dec, 0}, {Add::kRealm, 4, Read::Dec, 1}};
  ose::SIGNAL* sig = l2l3::build(kPolicy, {"add rule", Add::kNumber, Add::kSize, 2, kFields, kNoTag}, count, words);
  if (!sig) return 0;
  init_rule_once();
  std::copy(rule.begin(), rule.end(), reinterpret_cast<uint8_t*>(sig) + Add::kRule);
  ose::SIGNAL* reply = l2l3::exchange(kPolicy, "add rule", sig, Add::kHandle + 4);
  if (reply) {
    utils::fdprintf(1, "add rule succeeded, handle: 0x%08X\n", ose::get32(reply, Add::kHandle));
    ose::free_buf(&reply);
  }
  return 1;
}

int NP_svcmod_policy_menu_rm(const menu_entry_s*, int count, char** words) {
  static constexpr Field kFields[] = {{Rm::kSubscriber, 1, Read::Dec, 0}, {Rm::kHandle, 4, Read::Hex, 1}};
  l2l3::run(kPolicy, {"rm rule", Rm::kNumber, Rm::kSize, 2, kFields, kNoTag}, count, words);
  return 0;
}

int NP_svcmod_policy_menu_manage(const menu_entry_s*, int count, char** words) {
  static constexpr Field kFields[] = {{Manage::kRealm, 4, Read::Dec, 0}, {Manage::kSuspend, 1, Read::Dec, 1}};
  l2l3::run(kPolicyBare, {"Manage", Manage::kNumber, Manage::kSize, 2, kFields, kNoTag}, count, words);
  return 0;
}

int NP_svcmod_policy_menu_hits(const menu_entry_s*, int count, char** words) {
  static constexpr Field kFields[] = {{Hits::kHandle, 4, Read::Hex, 0}};
  constexpr const char* kWhat = "Hit count query";
  ose::SIGNAL* sig = l2l3::build(kPolicy, {kWhat, Hits::kNumber, Hits::kSize, 1, kFields, kNoTag}, count, words);
  if (!sig) return 0;
  ose::SIGNAL* reply = l2l3::exchange(kPolicy, kWhat, sig, Hits::kSize);
  if (reply) {
    // The low half of the 64-bit count.
    utils::fdprintf(1, "Rule counter %u has had %u hits\n", ose::get32(reply, Hits::kHandle),
                    ose::get32(reply, Hits::kHits + 4));
    ose::free_buf(&reply);
  }
  return 1;
}

int NP_svcmod_policy_menu_limit(const menu_entry_s*, int count, char** words) {
  static constexpr Field kFields[] = {{Limit::kSubscriber, 1, Read::Dec, 0}, {Limit::kPercent, 2, Read::Dec, 1}};
  l2l3::run(kPolicyBare, {"Limit set", Limit::kNumber, Limit::kSize, 2, kFields, kNoTag}, count, words);
  return 0;
}

int NP_svcmod_policy_menu_limits(const menu_entry_s*, int count, char** words) {
  ose::SIGNAL* reply =
      l2l3::ask(kPolicyBare, {"Limit set", Limits::kNumber, Limits::kSize, 0, {}, kNoTag}, count, words, Limits::kSize);
  if (!reply) return 1;
  constexpr uint32_t kSubscribers = (Limits::kSize - Limits::kLimits) / 8;
  for (uint32_t sub = 0; sub < kSubscribers; ++sub) {
    const size_t at = Limits::kLimits + 8 * sub;
    if (const uint32_t current = ose::get32(reply, at + 4))
      utils::fdprintf(1, "sub %u, currentRules: %u, maxRules: %u\n", sub, current, ose::get32(reply, at));
  }
  utils::fdprintf(1, "Limits query succeeded\n");
  ose::free_buf(&reply);
  return 1;
}

int NP_svcmod_policy_menu_stats(const menu_entry_s*, int count, char** words) {
  static constexpr const char* kCounters[] = {"        numberOfRules", "        leafNodeCount", "      storedRuleCount",
                                              "       leafChainCount", "maxLeavesInChainCount", "    internalNodeCount",
                                              "uncompressedRuleCount", "            nodeDepth", "        subchainCount",
                                              "       pscbsInPrimary", "     pscbsInSecondary", "      leavesInPrimary",
                                              "    leavesInSecondary", "         sumNodeDepth"};
  static constexpr const char* kDownloadIds[] = {"   lastGoodDownloadId", "    lastBadDownloadId",
                                                 "       lastDownloadId", "       nextDownloadId"};
  ose::SIGNAL* reply =
      l2l3::ask(kPolicy, {"statistics query", Stats::kNumber, Stats::kSize, 0, {}, kNoTag}, count, words, Stats::kSize);
  if (!reply) return 1;
  utils::fdprintf(1, "Policy Table Statistics:\n-----------------------------\n");
  for (size_t i = 0; i < std::size(kCounters); ++i)
    utils::fdprintf(1, "%s: %u\n", kCounters[i], ose::get32(reply, Stats::kCounters + 4 * i));
  const uint64_t longest =
      uint64_t(ose::get32(reply, Stats::kMaxDownloadTime)) << 32 | ose::get32(reply, Stats::kMaxDownloadTime + 4);
  uint32_t ns = 0;
  const uint32_t usec = utils::platConvertToUsec(longest, &ns);
  utils::fdprintf(1, "      maxDownloadTime: %u.%02u usec\n", usec, ns / 10 % 100);
  for (size_t i = 0; i < std::size(kDownloadIds); ++i)
    utils::fdprintf(1, "%s: %u\n", kDownloadIds[i], ose::get32(reply, Stats::kLastCompleted + 4 * i));
  ose::free_buf(&reply);
  return 1;
}

// A classifier search: the packet's common fields, then its key tail.
int search(int type, std::span<const Field> tail, int words, int count, char** given) {
  std::array<Field, 13> fields = {{{Search::kRealm, 4, Read::Dec, 0},
                                   {Search::kSource, 4, Read::Ip, 1},
                                   {Search::kDestination, 4, Read::Ip, 2},
                                   {Search::kExtension, 1, Read::Dec, 3},
                                   {Search::kCorral, 1, Read::Dec, 4},
                                   {Search::kInContext, 2, Read::Hex, 5},
                                   {Search::kOutContext, 2, Read::Hex, 6},
                                   {Search::kFragment, 1, Read::Dec, 7},
                                   {Search::kType, 4, Read::Fixed, -1, uint32_t(type)}}};
  std::copy(tail.begin(), tail.end(), fields.begin() + 9);
  const std::span<const Field> all(fields.data(), 9 + tail.size());
  constexpr const char* kWhat = "statistics query";
  ose::SIGNAL* sig = l2l3::build(kPolicy, {kWhat, Search::kNumber, Search::kSize, words, all, kNoTag}, count, given);
  if (!sig) return 0;
  ose::SIGNAL* reply = l2l3::exchange(kPolicy, kWhat, sig);
  if (reply) {
    utils::fdprintf(1, "Policy Search results...\n");
    ose::free_buf(&reply);
  }
  return 1;
}

// The bytes after the protocol, or the destination port after the source port.
constexpr size_t kSecond = Search::kFirst + 1, kThird = Search::kFirst + 2, kDport = Search::kFirst + 2;

int NP_svcmod_policy_menu_searchIp(const menu_entry_s*, int count, char** words) {
  static constexpr Field kTail[] = {{Search::kFirst, 1, Read::Dec, 8}};
  return search(0, kTail, 9, count, words);
}
int NP_svcmod_policy_menu_searchIpExt(const menu_entry_s*, int count, char** words) {
  static constexpr Field kTail[] = {
      {Search::kFirst, 1, Read::Dec, 8}, {kSecond, 1, Read::Dec, 9}, {kThird, 1, Read::Dec, 10}};
  return search(1, kTail, 11, count, words);
}
int NP_svcmod_policy_menu_searchUdp(const menu_entry_s*, int count, char** words) {
  static constexpr Field kTail[] = {{Search::kFirst, 2, Read::Dec, 8}, {kDport, 2, Read::Dec, 9}};
  return search(2, kTail, 10, count, words);
}
int NP_svcmod_policy_menu_searchTcp(const menu_entry_s*, int count, char** words) {
  static constexpr Field kTail[] = {
      {Search::kFirst, 2, Read::Dec, 8}, {kDport, 2, Read::Dec, 9}, {Search::kEstablished, 1, Read::Dec, 10}};
  return search(3, kTail, 11, count, words);
}

}  // namespace

const menu_entry_s svcmodPolicyMenu[] = {
    {"add", nullptr, "<sub> <realm> add policy", NP_svcmod_policy_menu_add},
    {"hits", nullptr, "<ruleId(hex)>; get rule hit count", NP_svcmod_policy_menu_hits},
    {"limit", nullptr, "<sub> <percent> set subscriber rule limit", NP_svcmod_policy_menu_limit},
    {"limits", nullptr, "show subscriber rule limits", NP_svcmod_policy_menu_limits},
    {"manage", nullptr, "<realm> [0|1]; suspend/resume download", NP_svcmod_policy_menu_manage},
    {"rm", nullptr, "<sub> <ruleId(hex)> remove policy", NP_svcmod_policy_menu_rm},
    {"searchIp", nullptr, "<realm> <sa> <da> <extn> <corral> <ingressCtx> <egressCtx> <frag> <protocol> search policy",
     NP_svcmod_policy_menu_searchIp},
    {"searchIpExt", nullptr,
     "<realm> <sa> <da> <extn> <corral> <ingressCtx> <egressCtx> <frag> <protocol> <byte1> <byte2> search policy",
     NP_svcmod_policy_menu_searchIpExt},
    {"searchTcp", nullptr,
     "<realm> <sa> <da> <extn> <corral> <ingressCtx> <egressCtx> <frag> <sport> <dport> <estb> search policy",
     NP_svcmod_policy_menu_searchTcp},
    {"searchUdp", nullptr,
     "<realm> <sa> <da> <extn> <corral> <ingressCtx> <egressCtx> <frag> <sport> <dport> search policy",
     NP_svcmod_policy_menu_searchUdp},
    {"set", nullptr, "set policy being built", NP_svcmod_policy_menu_set},
    {"show", nullptr, "show policy being built", NP_svcmod_policy_menu_show},
    {"stats", nullptr, "Policy statistics", NP_svcmod_policy_menu_stats},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
