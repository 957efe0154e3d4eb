// The "hal vipr" menu: the selected agent's IP forwarding by hand: realms,
// routes, ARP entries, IP interfaces and their VRRP state, and the IP
// counters of a realm and of an interface.

#include "hal/agent/hal_signals.h"
#include "l2l3_leaves.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"

namespace hal {
namespace {

using l2l3::Field;
using l2l3::kOthers;
using l2l3::Read;
using l2l3::Request;

// ---------------------------------------------------------------------------
// Statistics

constexpr Field kStatsFields[] = {{28, 4, Read::Dec, 0}, {32, 1, Read::Dec, 1}};
constexpr Field kIntfStatsFields[] = {{28, 4, Read::Hex, 0}, {32, 1, Read::Dec, 1}};
constexpr Request kGlobalStats{"statistics query", HalViprGlobalStatsReq::kNumber, HalViprGlobalStatsReq::kSize, 2,
                               kStatsFields};
constexpr Request kIntfStats{"statistics query", HalViprIntfStatsReq::kNumber, HalViprIntfStatsReq::kSize, 2,
                             kIntfStatsFields};

struct Counter {
  size_t at;
  const char* label;
};

// One line a counter: the label and its colon padded to `width`, the low
// 32 bits of the value.
void print_counters(ose::SIGNAL* reply, const Counter* counters, size_t n, size_t wide, int width) {
  for (size_t i = 0; i < n; ++i) {
    const Counter& c = counters[i];
    char label[64];
    utils::snprintf(label, sizeof label, "%s:", c.label);
    const uint32_t value = c.at >= wide ? ose::get32(reply, c.at + 4) : ose::get32(reply, c.at);
    utils::fdprintf(1, "%-*s%u\n", width, label, value);
  }
}

int NP_svcmod_vipr_menu_get_ip_global_stats(const menu_entry_s*, int count, char** words) {
  static constexpr Counter kCounters[] = {
      {40, "ip_ing_version_mismatch"},
      {44, "ing_unknown_prot"},
      {48, "ip_ing_intf_prot_disabled"},
      {52, "ip_ing_ttl_expiry"},
      {56, "ip_ing_bad_hdr_checksum"},
      {60, "ip_ing_uc_forw_table_miss"},
      {64, "ip_egr_uc_arp_table_miss"},
      {68, "ip_ing_mc_forw_table_miss"},
      {72, "ip_ing_mc_ttl_too_low"},
      {76, "ip_ing_mc_rpf_test_failed"},
      {80, "ip_ing_addr_errors"},
      {84, "ip_ing_out_requests"},
      {88, "ip_ing_options"},
      {92, "ip_egr_frag_fails"},
      {96, "ip_egr_frag_oks"},
      {100, "ip_egr_frag_creats"},
      {104, "ip_ing_uc_forw_dgrams"},
      {112, "ip_ing_mc_forw_dgrams"},
      {120, "ip_frags_ReceivedGoodFrags"},
      {128, "ip_frags_DroppedFrags"},
      {136, "ip_frags_DiscardedFrags"},
      {144, "  ip_frags_len_below_iphl"},
      {152, "  ip_frags_len_exceeds_iphl"},
      {160, "  ip_frags_tiny_fragment"},
      {168, "  ip_frags_ping_of_death"},
      {176, "  ip_frags_no_memory"},
      {184, "  ip_frags_error_purged"},
      {192, "ip_frags_CompletedPktsSent"},
      {200, "ip_frags_CompletedPktsBad"},
      {208, "ip_frags_CompletedPktsDropped"},
      {216, "ip_frags_IncompletePktsTimeout"},
      {224, "ip_hal_vipr_pdus"},
      {232, "ip_vipr_hal_pdus"},
      {240, "ip_hal_vipr_current_credits"},
      {248, "ip_hal_vipr_no_credits"},
      {256, "ip_hal_vipr_no_credits_burst"},
  };
  constexpr size_t kFirstWide = 104;
  ose::SIGNAL* reply = l2l3::ask(kOthers, kGlobalStats, count, words, HalViprGlobalStatsReq::kSize);
  if (!reply) return 0;
  utils::fdprintf(1, "IP Global Statistics:\n------------------------------\n");
  print_counters(reply, kCounters, std::size(kCounters), kFirstWide, 32);
  ose::free_buf(&reply);
  return 0;
}

int NP_svcmod_vipr_menu_get_ip_intf_stats(const menu_entry_s*, int count, char** words) {
  static constexpr Counter kCounters[] = {
      {40, "ip_ing_intf_discard_dgrams"}, {48, "ip_egr_intf_discard_dgrams"}, {56, "ip_ing_uc_intf_frames"},
      {64, "ip_ing_uc_intf_octets"},      {72, "ip_egr_uc_intf_frames"},      {80, "ip_egr_uc_intf_octets"},
      {88, "ip_ing_mc_intf_frames"},      {96, "ip_ing_mc_intf_octets"},      {104, "ip_egr_mc_intf_frames"},
      {112, "ip_egr_mc_intf_octets"},
  };
  ose::SIGNAL* reply = l2l3::ask(kOthers, kIntfStats, count, words, HalViprIntfStatsReq::kSize);
  if (!reply) return 0;
  utils::fdprintf(1, "Interface statistics for interface  0x%0X\n--------------------------------------\n",
                  ose::get32(reply, HalViprIntfStatsReq::kIfIndex));
  print_counters(reply, kCounters, std::size(kCounters), 0, 28);
  ose::free_buf(&reply);
  return 0;
}

// ---------------------------------------------------------------------------
// Realms

constexpr uint32_t kInitialPduCredit = 22;
constexpr Field kRealmAddFields[] = {
    {HalViprRealmAddReq::kRealm, 4, Read::Dec, 0},
    {HalViprRealmAddReq::kSubscriber, 1, Read::Dec, 1},
    {HalViprRealmAddReq::kAttach, 1, Read::Fixed, -1, 0},
    {HalViprRealmAddReq::kCredit, 4, Read::Fixed, -1, kInitialPduCredit},
};
constexpr Field kRealmRmFields[] = {{HalViprRealmRmReq::kRealm, 4, Read::Dec, 0}};

int NP_svcmod_vipr_menu_add_realm(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"realm add", HalViprRealmAddReq::kNumber, HalViprRealmAddReq::kSize, 2, kRealmAddFields}, count,
            words);
  return 0;
}
int NP_svcmod_vipr_menu_rm_realm(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"realm rm", HalViprRealmRmReq::kNumber, HalViprRealmRmReq::kSize, 1, kRealmRmFields}, count,
            words);
  return 0;
}

// ---------------------------------------------------------------------------
// Routes

// The entries of an add and a remove carry the prefix length as the
// 32-bit word the agent reads (the IP layer writes it so); the query's is
// 16 bits.
using FwdEntry = hal_vipr_fwd_entry_add_s;
constexpr size_t kFwdEntry = HalViprFwdAddReq::kEntry;
constexpr Field kFwdAddFields[] = {
    {HalViprFwdAddReq::kRealm, 4, Read::Dec, 0},          {HalViprFwdAddReq::kCount, 2, Read::Fixed, -1, 1},
    {kFwdEntry + FwdEntry::kDestination, 4, Read::Ip, 1}, {kFwdEntry + FwdEntry::kPrefixLength, 4, Read::Dec, 2},
    {kFwdEntry + FwdEntry::kNextHop, 4, Read::Ip, 3},     {kFwdEntry + FwdEntry::kIpIfIndex, 4, Read::Hex, 4},
    {kFwdEntry + FwdEntry::kFlag, 1, Read::Dec, 5, 0},
};
constexpr Field kFwdFindFields[] = {
    {HalViprFwdQueryReq::kRealm, 4, Read::Dec, 0},
    {HalViprFwdQueryReq::kAddress, 4, Read::Ip, 1},
    {HalViprFwdQueryReq::kPrefixLength, 2, Read::Dec, 2},
};
constexpr Field kFwdRmFields[] = {
    {HalViprFwdRmReq::kRealm, 4, Read::Dec, 0},
    {HalViprFwdRmReq::kCount, 2, Read::Fixed, -1, 1},
    {HalViprFwdRmReq::kEntry + hal_vipr_fwd_entry_rm_s::kDestination, 4, Read::Ip, 1},
    {HalViprFwdRmReq::kEntry + hal_vipr_fwd_entry_rm_s::kPrefixLength, 4, Read::Dec, 2},
};

int NP_svcmod_vipr_menu_add_fwd(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"fwd add", HalViprFwdAddReq::kNumber, HalViprFwdAddReq::kSize, 5, kFwdAddFields}, count, words);
  return 0;
}
int NP_svcmod_vipr_menu_rm_fwd(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"fwd rm", HalViprFwdRmReq::kNumber, HalViprFwdRmReq::kSize, 3, kFwdRmFields}, count, words);
  return 0;
}

void print_address(const char* label, uint32_t a) {
  utils::fdprintf(1, "%s%u.%u.%u.%u\n", label, a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
}

int NP_svcmod_vipr_menu_find_fwd(const menu_entry_s*, int count, char** words) {
  using Q = HalViprFwdQueryReq;
  constexpr size_t kFound = 48, kFoundPrefix = 52;
  ose::SIGNAL* reply =
      l2l3::ask(kOthers, {"fwd query", Q::kNumber, Q::kSize, 3, kFwdFindFields}, count, words, Q::kSize);
  if (!reply) return 0;
  utils::fdprintf(1, "Search parameters: \n");
  print_address("    IP address: ", ose::get32(reply, Q::kAddress));
  utils::fdprintf(1, "    prefix len: %u\n", ose::get16(reply, Q::kPrefixLength));
  utils::fdprintf(1, "Fwd entry parameters: \n");
  print_address("    IP address: ", ose::get32(reply, kFound));
  utils::fdprintf(1, "    prefix len: %u\n", ose::get16(reply, kFoundPrefix));
  print_address("      next hop: ", ose::get32(reply, Q::kNextHop));
  utils::fdprintf(1, "  IP interface: 0x%0X\n", ose::get32(reply, Q::kIfIndex));
  ose::free_buf(&reply);
  return 0;
}

// ---------------------------------------------------------------------------
// ARP entries

constexpr size_t kArpRecord = HalViprArpAddReq::kRecord, kArpIfIndex = kArpRecord + 4, kArpMac = kArpRecord + 8;
constexpr Field kArpAddFields[] = {
    {HalViprArpAddReq::kRealm, 4, Read::Dec, 0},
    {HalViprArpAddReq::kCount, 2, Read::Fixed, -1, 1},
    {kArpRecord, 4, Read::Ip, 1},
    {kArpIfIndex, 4, Read::Hex, 2},
    {kArpMac, 6, Read::Mac, 3},
};
// The test's entries: the MAC address all zero, the fourth word their count.
constexpr Field kArpTestFields[] = {
    {HalViprArpAddReq::kRealm, 4, Read::Dec, 0},
    {HalViprArpAddReq::kCount, 2, Read::Fixed, -1, 1},
    {kArpRecord, 4, Read::Ip, 1},
    {kArpIfIndex, 4, Read::Hex, 2},
};
constexpr Field kArpKeyFields[] = {
    {HalViprArpAddReq::kRealm, 4, Read::Dec, 0},
    {HalViprArpAddReq::kCount, 2, Read::Fixed, -1, 1},
    {kArpRecord, 4, Read::Ip, 1},
    {kArpIfIndex, 4, Read::Hex, 2},
};

int NP_svcmod_vipr_menu_add_arp(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"arp add", HalViprArpAddReq::kNumber, HalViprArpAddReq::kSize, 4, kArpAddFields}, count, words);
  return 0;
}
int NP_svcmod_vipr_menu_find_arp(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"arp query", HalViprArpQueryReq::kNumber, HalViprArpQueryReq::kSize, 3, kArpKeyFields}, count,
            words);
  return 0;
}
int NP_svcmod_vipr_menu_rm_arp(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"arp rm", HalViprArpRmReq::kNumber, HalViprArpRmReq::kSize, 3, kArpKeyFields}, count, words);
  return 0;
}

// Adds `count` entries of consecutive addresses, one request after the
// other in the same buffer, until the first failure.
int NP_svcmod_vipr_menu_test_arp(const menu_entry_s*, int count, char** words) {
  using A = HalViprArpAddReq;
  ose::SIGNAL* sig = l2l3::build(kOthers, {"arp add", A::kNumber, A::kSize, 4, kArpTestFields}, count, words);
  if (!sig) return 0;
  const uint32_t entries = l2l3::dec(words[3]);
  for (uint32_t i = 0; i < entries; ++i) {
    ose::SIGNAL* reply = l2l3::exchange(kOthers, "arp add", sig);
    sig = nullptr;
    if (!reply) return 0;
    utils::fdprintf(1, "arp add succeeded\n");
    ose::put32(reply, kArpRecord, ose::get32(reply, kArpRecord) + 1);
    l2l3::renumber(reply, A::kNumber);
    sig = reply;
  }
  ose::free_buf(&sig);
  return 0;
}

// ---------------------------------------------------------------------------
// IP interfaces

constexpr uint32_t kDefaultMtu = 1500;
constexpr Field kIfAddFields[] = {
    {HalViprIfAddReq::kRealm, 4, Read::Dec, 0},
    {HalViprIfAddReq::kIfIndex, 4, Read::Hex, 1},
    {HalViprIfAddReq::kIpIfId, 4, Read::Hex, 2},
    {HalViprIfAddReq::kMtu, 4, Read::Dec, 3, kDefaultMtu},
    {HalViprIfAddReq::kEncapsulation, 1, Read::Fixed, -1, 0},
};
constexpr Field kIfRmFields[] = {{HalViprIfRmReq::kRealm, 4, Read::Dec, 0},
                                 {HalViprIfRmReq::kIfIndex, 4, Read::Hex, 1}};
constexpr Field kVrrpFields[] = {
    {HalViprVrrpStateReq::kRealm, 4, Read::Dec, 0},
    {HalViprVrrpStateReq::kIfIndex, 4, Read::Hex, 1},
    {HalViprVrrpStateReq::kState, 1, Read::Dec, 2},
    {HalViprVrrpStateReq::kVrid, 1, Read::Dec, 3},
};

int NP_svcmod_vipr_menu_add_if(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"if add", HalViprIfAddReq::kNumber, HalViprIfAddReq::kSize, 3, kIfAddFields}, count, words);
  return 0;
}
int NP_svcmod_vipr_menu_rm_if(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"if rm", HalViprIfRmReq::kNumber, HalViprIfRmReq::kSize, 2, kIfRmFields}, count, words);
  return 0;
}
int NP_svcmod_vipr_menu_vrrp_if(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"set VRRP state", HalViprVrrpStateReq::kNumber, HalViprVrrpStateReq::kSize, 4, kVrrpFields},
            count, words);
  return 0;
}

const menu_entry_s svcmodViprArpMenu[] = {
    {"add", nullptr, "<realm> <ipAddr> <interface:hex> <macAddr>; add an ARP entry", NP_svcmod_vipr_menu_add_arp},
    {"find", nullptr, "<realm> <ipAddr> <interface:hex>; find an ARP entry", NP_svcmod_vipr_menu_find_arp},
    {"rm", nullptr, "<realm> <ipAddr> <interface:hex>; remove an ARP entry", NP_svcmod_vipr_menu_rm_arp},
    {"test", nullptr, "<realm> <ipAddr> <interface:hex> <count>; test ARP entry", NP_svcmod_vipr_menu_test_arp},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s svcmodViprFwdMenu[] = {
    {"add", nullptr, "<realm> <ipAddr> <prefixLen> <nextHop> <interface> [<subnetBcast>]; add a route entry",
     NP_svcmod_vipr_menu_add_fwd},
    {"find", nullptr, "<realm> <ipAddr> <prefixLen>; find a route entry", NP_svcmod_vipr_menu_find_fwd},
    {"rm", nullptr, "<realm> <ipAddr> <prefixLen>; remove a route entry", NP_svcmod_vipr_menu_rm_fwd},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s svcmodViprIfMenu[] = {
    {"add", nullptr, "<realm> <if:hex> <viprIf:hex> [mtu]; add an interface", NP_svcmod_vipr_menu_add_if},
    {"rm", nullptr, "<realm> <if:hex>; remove an interface", NP_svcmod_vipr_menu_rm_if},
    {"vrrp", nullptr, "<realm> <if:hex> <active> <vrid>; set VRRP active/standby state", NP_svcmod_vipr_menu_vrrp_if},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s svcmodViprRealmMenu[] = {
    {"add", nullptr, "<realm> <subscriber>; add a realm", NP_svcmod_vipr_menu_add_realm},
    {"rm", nullptr, "<realm>; remove a realm", NP_svcmod_vipr_menu_rm_realm},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s svcmodViprStatsMenu[] = {
    {"global", nullptr, "<realm> <reset>; Get [and reset] global IP statistics",
     NP_svcmod_vipr_menu_get_ip_global_stats},
    {"intf", nullptr, "<interface:hex> <reset>; Get [and reset] IP interface statistics",
     NP_svcmod_vipr_menu_get_ip_intf_stats},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const menu_entry_s svcmodViprMenu[] = {
    {"arp", svcmodViprArpMenu, "ARP entry commands", nullptr},
    {"fwd", svcmodViprFwdMenu, "IP route entry commands", nullptr},
    {"intf", svcmodViprIfMenu, "Interface commands", nullptr},
    {"pdu", svcmodViprPduMenu, "PDU commands", nullptr},
    {"realm", svcmodViprRealmMenu, "Realm commands", nullptr},
    {"stats", svcmodViprStatsMenu, "IP forwarding statistics", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
