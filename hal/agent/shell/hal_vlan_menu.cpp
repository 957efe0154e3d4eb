// The "hal vlan" and "hal lag" menus: the selected agent's VLANs (added,
// removed, their members added, changed and removed, their port bitmaps
// shown, interface and member counters read) and its link-aggregation
// groups (added, removed, enabled, disabled, members added and removed,
// shown with their members) by hand.

#include <iterator>

#include "hal/agent/hal_signals.h"
#include "l2l3_leaves.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"

namespace hal {
namespace {

using l2l3::Field;
using l2l3::kLag;
using l2l3::kOthers;
using l2l3::Read;

// ---------------------------------------------------------------------------
// VLANs

using VAdd = HalVlanAddReq;
using VIf = HalVlanAddIfReq;
using VSet = HalVlanSetIfReq;
using VRmIf = HalVlanRmIfReq;
using VRm = HalVlanRmReq;
using VQuery = HalVlanQueryReq;
using VStats = HalVlanQueryIfSig;

constexpr Field kVlanAddFields[] = {
    {VAdd::kVlanIfIndex, 4, Read::Hex, 0}, {VAdd::kVlanId, 4, Read::Dec, 1},   {VAdd::kSubscriber, 1, Read::Dec, 2},
    {VAdd::kRealm, 4, Read::Dec, 3},       {VAdd::kLearning, 1, Read::Dec, 4}, {VAdd::kBridgeMode, 1, Read::Dec, 5},
};
constexpr Field kVlanAddIfFields[] = {
    {VIf::kVlanIfIndex, 4, Read::Hex, 0},
    {VIf::kPortIfIndex, 4, Read::Hex, 1},
    {VIf::kUntagged, 1, Read::Dec, 2},
    {VIf::kGroupFilter, 1, Read::Dec, 3},
};
constexpr Field kVlanSetIfFields[] = {
    {VSet::kVlanIfIndex, 4, Read::Hex, 0},
    {VSet::kPortIfIndex, 4, Read::Hex, 1},
    {VSet::kLearn, 1, Read::Dec, 2},
    {VSet::kForward, 1, Read::Dec, 3},
};
constexpr Field kVlanMemberFields[] = {{VRmIf::kVlanIfIndex, 4, Read::Hex, 0}, {VRmIf::kPortIfIndex, 4, Read::Hex, 1}};
constexpr Field kVlanFields[] = {{VRm::kVlanIfIndex, 4, Read::Hex, 0}};

int NP_svcmod_vlan_menu_add(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"VLAN Add", VAdd::kNumber, VAdd::kSize, 6, kVlanAddFields}, count, words);
  return 0;
}
int NP_svcmod_vlan_menu_addif(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"VLAN IF Add", VIf::kNumber, VIf::kSize, 4, kVlanAddIfFields}, count, words);
  return 0;
}
int NP_svcmod_vlan_menu_setif(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"VLAN IF Set", VSet::kNumber, VSet::kSize, 4, kVlanSetIfFields}, count, words);
  return 0;
}
int NP_svcmod_vlan_menu_rmif(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"VLAN IF Rm", VRmIf::kNumber, VRmIf::kSize, 2, kVlanMemberFields}, count, words);
  return 0;
}
int NP_svcmod_vlan_menu_rm(const menu_entry_s*, int count, char** words) {
  ose::SIGNAL* sig = l2l3::build(kOthers, {"VLAN Rm", VRm::kNumber, VRm::kSize, 1, kVlanFields}, count, words);
  if (!sig) return 0;
  utils::fdprintf(1, "VLAN Rm: sending request to HAL VLAN Agent\n");
  l2l3::exchange_only(kOthers, "VLAN Rm", sig);
  return 0;
}

int NP_svcmod_vlan_menu_query(const menu_entry_s*, int count, char** words) {
  // The four bitmap lists of the VLAN's record, 16 NPs of 6 bytes each.
  constexpr size_t kBitmapBytes = 6;
  constexpr uint32_t kNpsShown = 5;
  static constexpr struct {
    size_t at;
    const char* label;
  } kLists[] = {{38, "    members"}, {230, " forwarding"}, {134, "   learning"}, {326, "   untagged"}};
  ose::SIGNAL* reply =
      l2l3::ask(kOthers, {"VLAN query", VQuery::kNumber, VQuery::kSize, 1, kVlanFields}, count, words, VQuery::kSize);
  if (!reply) return 0;
  utils::fdprintf(1, "VLAN Data for VLAN 0x%0X\n-----------------------------\n",
                  ose::get32(reply, VQuery::kVlanIfIndex));
  for (uint32_t np = 0; np < kNpsShown; ++np) {
    for (const auto& list : kLists) {
      const auto* b = reinterpret_cast<const uint8_t*>(reply) + list.at + kBitmapBytes * np;
      utils::fdprintf(1, "NP: %u:%s: %02X %02X %02X %02X %02X %02X\n", np, list.label, b[0], b[1], b[2], b[3], b[4],
                      b[5]);
    }
  }
  ose::free_buf(&reply);
  return 0;
}

// The counters of an interface (istats) or of a VLAN's member (vstats).
void vlan_counters(const char* what, const Field* fields, size_t n, int words, int count, char** given) {
  ose::SIGNAL* sig = l2l3::build(kOthers, {what, VStats::kNumber - 1, VStats::kSize, words, {fields, n}}, count, given);
  if (!sig) return;
  utils::fdprintf(1, "%s: sending request to HAL VLAN Agent\n", what);
  ose::SIGNAL* reply = l2l3::exchange(kOthers, what, sig, VStats::kSize);
  if (!reply) return;
  const bool member = ose::get8(reply, VStats::kPerMember);
  if (member)
    utils::fdprintf(1, "VLAN Statistics for VLAN 0x%0X Intf 0x%0X\n", ose::get32(reply, VStats::kVlanIfIndex),
                    ose::get32(reply, VStats::kPortIfIndex));
  else
    utils::fdprintf(1, "Intf Statistics for intf 0x%0X\n", ose::get32(reply, VStats::kPortIfIndex));
  // The low words of the 64-bit counters.
  utils::fdprintf(1, "-----------------------------\n   inFrames: %u\n  outFrames: %u\n inDiscards: %u\n",
                  ose::get32(reply, VStats::kRxFrames + 4), ose::get32(reply, VStats::kTxFrames + 4),
                  ose::get32(reply, VStats::kRxDiscards + 4));
  if (!member) utils::fdprintf(1, "mtuExceeded: %u\n", ose::get32(reply, VStats::kMtuExceeded + 4));
  ose::free_buf(&reply);
}

int NP_svcmod_vlan_menu_istats(const menu_entry_s*, int count, char** words) {
  static constexpr Field kFields[] = {{VStats::kPerMember, 1, Read::Fixed, -1, 0},
                                      {VStats::kPortIfIndex, 4, Read::Hex, 0}};
  vlan_counters("Intf query", kFields, std::size(kFields), 1, count, words);
  return 0;
}
int NP_svcmod_vlan_menu_vstats(const menu_entry_s*, int count, char** words) {
  static constexpr Field kFields[] = {{VStats::kPerMember, 1, Read::Fixed, -1, 1},
                                      {VStats::kVlanIfIndex, 4, Read::Hex, 0},
                                      {VStats::kPortIfIndex, 4, Read::Hex, 1}};
  vlan_counters("VLAN query", kFields, std::size(kFields), 2, count, words);
  return 0;
}

// ---------------------------------------------------------------------------
// Link aggregation

using Lag = HalLagReq;
using LagIf = HalLagIfReq;
using LagQuery = HalLagQueryReq;
using Member = hal_lag_if_member_s;

constexpr uint32_t kDefaultWeight = 100;
constexpr Field kLagFields[] = {{Lag::kLagIfIndex, 4, Read::Hex, 0}};
constexpr Field kLagAddIfFields[] = {
    {LagIf::kLagIfIndex, 4, Read::Hex, 0},
    {LagIf::kCount, 2, Read::Fixed, -1, 1},
    {LagIf::kMember + Member::kPortIfIndex, 4, Read::Hex, 1},
    {LagIf::kMember + Member::kWeight, 2, Read::Dec, 2, kDefaultWeight},
    {LagIf::kMember + Member::kFloodPort, 1, Read::Dec, 3, 0},
};
constexpr Field kLagRmIfFields[] = {
    {LagIf::kLagIfIndex, 4, Read::Hex, 0},
    {LagIf::kCount, 2, Read::Fixed, -1, 1},
    {LagIf::kMember + Member::kPortIfIndex, 4, Read::Hex, 1},
};

int NP_svcmod_lag_menu_add(const menu_entry_s*, int count, char** words) {
  l2l3::run(kLag, {"add LAG", Lag::kAdd, Lag::kSize, 1, kLagFields, l2l3::kRegisterTag}, count, words);
  return 0;
}
int NP_svcmod_lag_menu_rm(const menu_entry_s*, int count, char** words) {
  l2l3::run(kLag, {"rm LAG", Lag::kRm, Lag::kSize, 1, kLagFields}, count, words);
  return 0;
}
int NP_svcmod_lag_menu_enable(const menu_entry_s*, int count, char** words) {
  l2l3::run(kLag, {"enable LAG", Lag::kEnable, Lag::kSize, 1, kLagFields}, count, words);
  return 0;
}
int NP_svcmod_lag_menu_disable(const menu_entry_s*, int count, char** words) {
  l2l3::run(kLag, {"disable LAG", Lag::kDisable, Lag::kSize, 1, kLagFields}, count, words);
  return 0;
}
int NP_svcmod_lag_menu_add_if(const menu_entry_s*, int count, char** words) {
  l2l3::run(kLag, {"addif LAG", LagIf::kAdd, LagIf::kSize, 2, kLagAddIfFields}, count, words);
  return 0;
}
int NP_svcmod_lag_menu_rm_if(const menu_entry_s*, int count, char** words) {
  l2l3::run(kLag, {"rmif LAG", LagIf::kRm, LagIf::kSize, 2, kLagRmIfFields}, count, words);
  return 0;
}

int NP_svcmod_lag_menu_query(const menu_entry_s*, int count, char** words) {
  constexpr uint32_t kMostMembers = 16, kMemberBytes = 8;
  ose::SIGNAL* reply =
      l2l3::ask(kLag, {"query LAG", LagQuery::kNumber, LagQuery::kSize, 1, kLagFields}, count, words, LagQuery::kSize);
  if (!reply) return 0;
  const auto w = [reply](size_t at) { return ose::get32(reply, at); };
  utils::fdprintf(1, "Details for LAG 0x%08X:\n", w(LagQuery::kLagIfIndex));
  utils::fdprintf(1, "        trunkId: %u\n      floodPort: 0x%08X\n       ipEnable: %u\n          realm: %u\n",
                  ose::get16(reply, 32), w(36), ose::get8(reply, 40), w(44));
  utils::fdprintf(1, "     subscriber: %u\n            mtu: %u\n ingressContext: 0x%04X\n         encaps: %u\n",
                  ose::get8(reply, 48), w(52), ose::get16(reply, 56), ose::get8(reply, 58));
  const uint32_t members = ose::get16(reply, LagQuery::kCount);
  utils::fdprintf(1, " vrrpActiveMask: 0x%04X\n       numPorts: %u\n", w(60), members);
  if (members) utils::fdprintf(1, " IfIndex \tWeight \tThreshold \n");
  for (uint32_t i = 0; i < members && i < kMostMembers; ++i) {
    const size_t at = LagQuery::kPorts + kMemberBytes * i;
    utils::fdprintf(1, " 0x%08X \t %u \t\t %u \n", w(at + 4), ose::get16(reply, at), ose::get16(reply, at + 2));
  }
  ose::free_buf(&reply);
  return 0;
}

}  // namespace

const menu_entry_s svcmodVlanMenu[] = {
    {"add", nullptr, "<ifIndex> <vlan> <sub> <realm> <learn> <bridgeMode>;Add a VLAN", NP_svcmod_vlan_menu_add},
    {"addif", nullptr, "<ifIndex> <portIfindex> <untagged> <groupfilter>;Add an interface to a VLAN",
     NP_svcmod_vlan_menu_addif},
    {"rm", nullptr, "<ifIndex>;Remove a VLAN", NP_svcmod_vlan_menu_rm},
    {"rmif", nullptr, "<ifIndex> <portIfIndex>;Remove an interface from a VLAN", NP_svcmod_vlan_menu_rmif},
    {"modif", nullptr, "<ifIndex> <portIfIndex> <learnState> <fwdState>;Set interface attributes for a VLAN",
     NP_svcmod_vlan_menu_setif},
    {"query", nullptr, "<ifIndex>;Query VLAN", NP_svcmod_vlan_menu_query},
    {"istats", nullptr, "<intf>;Get intf stats", NP_svcmod_vlan_menu_istats},
    {"vstats", nullptr, "<ifIndex> <portIfIndex>;Get vlan intf stats", NP_svcmod_vlan_menu_vstats},
    {nullptr, nullptr, nullptr, nullptr},
};

const menu_entry_s svcmodLagMenu[] = {
    {"add", nullptr, "<ifIndex:hex>; add LAG", NP_svcmod_lag_menu_add},
    {"rm", nullptr, "<ifIndex:hex>; rm LAG", NP_svcmod_lag_menu_rm},
    {"disable", nullptr, "<ifIndex:hex>; disable LAG", NP_svcmod_lag_menu_disable},
    {"enable", nullptr, "<ifIndex:hex>; enable LAG", NP_svcmod_lag_menu_enable},
    {"query", nullptr, "<ifIndex:hex>; query LAG", NP_svcmod_lag_menu_query},
    {"addif", nullptr, "<ifIndex:hex> <ifIndex:hex> [<weight> [<isFloodPort>]; add IF to LAG",
     NP_svcmod_lag_menu_add_if},
    {"rmif", nullptr, "<ifIndex:hex> <ifIndex:hex>; rm IF from LAG", NP_svcmod_lag_menu_rm_if},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
