// The corral menu's NAT, proxy-IP, redundancy-group and flow-table leaves:
// destination NAT and static NAT built in staging records and driven
// through their states by their staged ids, proxy-IP pools, redundancy
// groups and flows taken from the command line.
#include <algorithm>
#include <iterator>

#include "corral_staging.h"
#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"

namespace hal {
namespace {

using corral::kStyle;
using corral::Param;
using l2l3::Field;
using l2l3::Read;
using D = hal_dynamic_nat_s;
using S = hal_static_nat_s;

constexpr Field kSub = {HalCorralHeader::kSubscriber, 1, Read::Dec, 0};
constexpr l2l3::Request request_of(const char* what, ose::SIGSELECT number, ose::OSBUFSIZE size, int words,
                                   std::span<const Field> fields) {
  return {what, number, size, words, fields, l2l3::kQueryTag};
}

// ---------------------------------------------------------------------------
// The NAT records

constexpr Param kDnatParams[] = {{"dnatID", D::kId, 4},
                                 {"dnatRealm", D::kRealm, 4},
                                 {"dnatIP", D::kAddress, 4, Read::Ip},
                                 {"dnatDownlink", D::kDownlink, 4, Read::Hex},
                                 {"dnatRgID", D::kRgId, 4}};
// The id is kept apart from the record (at kSnatId of a copy walked with
// it): the record is what goes on the signal.
constexpr size_t kSnatIdAt = S::kSize;
constexpr Param kSnatParams[] = {{"snatID", kSnatIdAt, 4},
                                 {"outRealm", S::kNatVrouter, 4},
                                 {"outRangeLow", S::kNatLow, 4, Read::Ip},
                                 {"outRangeUp", S::kNatHigh, 4, Read::Ip},
                                 {"outDownlink", S::kNatDownlink, 4, Read::Hex},
                                 {"inRealm", S::kHostVrouter, 4},
                                 {"inRangeLow", S::kHostLow, 4, Read::Ip},
                                 {"inRangeUp", S::kHostHigh, 4, Read::Ip},
                                 {"inDownlink", S::kHostDownlink, 4, Read::Hex},
                                 // Hexadecimal numbers, not dotted quads: "10.0.0.0" is 0x10.
                                 {"lowerClientIPAddr", S::kClientLow, 4, Read::Hex},
                                 {"upperClientIPAddr", S::kClientHigh, 4, Read::Hex}};

void printDnatService(const uint8_t* record) {
  utils::fdprintf(1,
                  " DNAT Service ID : %u\n ------------------------------------\n           dnatRealm: %u\n"
                  "              dnatIP: %s\n        dnatDownlink: 0x%0X\n            dnatRgID: %u\n",
                  ose::get32(record, D::kId), ose::get32(record, D::kRealm),
                  corral::dotted(ose::get32(record, D::kAddress)).c_str(), ose::get32(record, D::kDownlink),
                  ose::get32(record, D::kRgId));
}

std::string range(const uint8_t* record, size_t low, size_t high) {
  return corral::dotted(ose::get32(record, low)) + "-" + corral::dotted(ose::get32(record, high));
}

void printSnatService(uint32_t id, const uint8_t* record) {
  utils::fdprintf(1,
                  " Static NAT Service ID : %u\n ------------------------------------\n         outRealm: %u\n"
                  "         outRange: %s\n      outDownlink: 0x%0X\n          inRealm: %u\n          inRange: %s\n"
                  "       inDownlink: 0x%0X\n      clientRange: %s\n",
                  id, ose::get32(record, S::kNatVrouter), range(record, S::kNatLow, S::kNatHigh).c_str(),
                  ose::get32(record, S::kNatDownlink), ose::get32(record, S::kHostVrouter),
                  range(record, S::kHostLow, S::kHostHigh).c_str(), ose::get32(record, S::kHostDownlink),
                  range(record, S::kClientLow, S::kClientHigh).c_str());
}

// dnat set and snat set: no words, one word, then the walk.
bool nat_values(int count) { return corral::enough_values(count, 2, true); }

int cmd_hal_corral_dnat_set(const menu_entry_s*, int count, char** words) {
  if (!nat_values(count)) return 0;
  corral::init_once();
  if (!corral::set_pairs(kDnatParams, corral::dnat.data(), {words, size_t(count)}, "cmd_hal_corral_dnat_set")) return 0;
  printDnatService(corral::dnat.data());
  return 1;
}

int cmd_hal_corral_snat_set(const menu_entry_s*, int count, char** words) {
  if (!nat_values(count)) return 0;
  corral::init_once();
  std::array<uint8_t, S::kSize + 4> walked{};
  std::copy(corral::snat.begin(), corral::snat.end(), walked.begin());
  ose::put32(walked.data(), kSnatIdAt, corral::snatID);
  const bool done = corral::set_pairs(kSnatParams, walked.data(), {words, size_t(count)}, "cmd_hal_corral_snat_set");
  // The pairs before an unknown name stay applied.
  std::copy_n(walked.begin(), S::kSize, corral::snat.begin());
  corral::snatID = ose::get32(walked.data(), kSnatIdAt);
  if (!done) return 0;
  printSnatService(corral::snatID, corral::snat.data());
  return 1;
}

int cmd_hal_corral_dnat_show(const menu_entry_s*, int, char**) {
  corral::init_once();
  printDnatService(corral::dnat.data());
  return 1;
}
int cmd_hal_corral_snat_show(const menu_entry_s*, int, char**) {
  corral::init_once();
  printSnatService(corral::snatID, corral::snat.data());
  return 1;
}

// ---------------------------------------------------------------------------
// The NAT requests

int cmd_hal_corral_dnat_add(const menu_entry_s*, int count, char** words) {
  using A = HalCorralDnatAddSig;
  ose::SIGNAL* sig = l2l3::build(
      kStyle, request_of("DNAT add", A::kNumber, A::size(corral::kDnatSubnets), 1, {&kSub, 1}), count, words);
  if (!sig) return 0;
  corral::init_once();
  auto* to = reinterpret_cast<uint8_t*>(sig);
  std::copy(corral::dnat.begin(), corral::dnat.end(), to + A::kRecord);
  ose::put32(sig, A::kCount, corral::kDnatSubnets);
  for (uint32_t i = 0; i < corral::kDnatSubnets; ++i)
    std::copy(corral::subnets[i].begin(), corral::subnets[i].end(), to + A::kSubnets + hal_dnat_subnet_s::kSize * i);
  l2l3::exchange_only(kStyle, "DNAT add", sig);
  return 1;
}

// A DNAT or static-NAT leaf on the staged id, read as it stands.
int send_on_id(const char* what, ose::SIGSELECT number, uint32_t id, int count, char** words) {
  const Field fields[] = {kSub, {HalCorralDnatReq::kId, 4, Read::Fixed, -1, id}};
  return corral::send(request_of(what, number, HalCorralDnatReq::kSize, 1, fields), count, words);
}
uint32_t dnat_id() { return ose::get32(corral::dnat.data(), D::kId); }

int cmd_hal_corral_dnat_enable(const menu_entry_s*, int count, char** words) {
  return send_on_id("DNAT enable", HalCorralDnatReq::kEnable, dnat_id(), count, words);
}
int cmd_hal_corral_dnat_disable(const menu_entry_s*, int count, char** words) {
  return send_on_id("DNAT disable", HalCorralDnatReq::kDisable, dnat_id(), count, words);
}
int cmd_hal_corral_dnat_delete(const menu_entry_s*, int count, char** words) {
  return send_on_id("DNAT delete", HalCorralDnatReq::kDelete, dnat_id(), count, words);
}
int cmd_hal_corral_snat_enable(const menu_entry_s*, int count, char** words) {
  return send_on_id("SNAT enable", HalCorralSnatReq::kEnable, corral::snatID, count, words);
}
int cmd_hal_corral_snat_disable(const menu_entry_s*, int count, char** words) {
  return send_on_id("SNAT disable", HalCorralSnatReq::kDisable, corral::snatID, count, words);
}
int cmd_hal_corral_snat_delete(const menu_entry_s*, int count, char** words) {
  return send_on_id("SNAT delete", HalCorralSnatReq::kDelete, corral::snatID, count, words);
}

int cmd_hal_corral_snat_add(const menu_entry_s*, int count, char** words) {
  using A = HalCorralSnatAddSig;
  if (!l2l3::enough(kStyle, count, 1)) return 0;
  corral::init_once();
  const Field fields[] = {kSub, {A::kId, 4, Read::Fixed, -1, corral::snatID}};
  ose::SIGNAL* sig = l2l3::build(kStyle, request_of("SNAT add", A::kNumber, A::kSize, 1, fields), count, words);
  if (!sig) return 0;
  std::copy(corral::snat.begin(), corral::snat.end(), reinterpret_cast<uint8_t*>(sig) + A::kRecord);
  l2l3::exchange_only(kStyle, "SNAT add", sig);
  return 1;
}

int cmd_hal_corral_dnat_query(const menu_entry_s*, int count, char** words) {
  using Q = HalCorralDnatQuerySig;
  const Field fields[] = {kSub, {Q::kId, 4, Read::Fixed, -1, dnat_id()}};
  // The query's own lines read "vs query".
  return corral::query(
      request_of("vs query", Q::kNumber, Q::kSize, 1, fields), count, words, Q::kRules + 4 * Q::kRuleCount,
      [](const ose::SIGNAL* reply) {
        printDnatService(reinterpret_cast<const uint8_t*>(reply) + Q::kFoundId);
        corral::print_counters(reply, 17, {Q::kPacketsOut, Q::kBytesOut, Q::kPacketsIn, Q::kBytesIn, Q::kSessions});
        corral::print_rule_hits(reply, Q::kRules);
      });
}

void print_snat_reply(const ose::SIGNAL* reply) {
  using Q = HalCorralSnatQuerySig;
  printSnatService(ose::get32(reply, Q::kId), reinterpret_cast<const uint8_t*>(reply) + Q::kRecord);
  // Host packets and bytes received (in) and sent (out): the low halves.
  utils::fdprintf(1, "        inPackets: %u\n          inBytes: %u\n       outPackets: %u\n         outBytes: %u\n",
                  ose::get32(reply, Q::kPacketsIn + 4), ose::get32(reply, Q::kBytesIn + 4),
                  ose::get32(reply, Q::kPacketsOut + 4), ose::get32(reply, Q::kBytesOut + 4));
  utils::fdprintf(1, "  In policy stats\n");
  corral::getServicePolicyHits(ose::get32(reply, Q::kInwardRule));
  utils::fdprintf(1, " Out policy stats\n");
  corral::getServicePolicyHits(ose::get32(reply, Q::kOutwardRule));
}

int cmd_hal_corral_snat_query(const menu_entry_s*, int count, char** words) {
  using Q = HalCorralSnatQuerySig;
  static constexpr Field kFields[] = {kSub, {Q::kId, 4, Read::Dec, 1}};
  return corral::query(request_of("SNAT query", Q::kNumber, Q::kSize, 2, kFields), count, words, Q::kSize,
                       print_snat_reply);
}

// ---------------------------------------------------------------------------
// Proxy-IP pools

// add puts the range count first, delete and quiesce the pool.
int send_pool(const char* what, ose::SIGSELECT number, size_t poolAt, size_t countAt, int count, char** words) {
  using P = HalCorralPipAddSig;
  using Range = hal_pip_range_s;
  const Field fields[] = {kSub,
                          {countAt, 4, Read::Fixed, -1, 1},
                          {poolAt, 4, Read::Dec, 1},
                          {P::kRanges + Range::kRealm, 4, Read::Dec, 2},
                          {P::kRanges + Range::kLower, 4, Read::Ip, 3},
                          {P::kRanges + Range::kUpper, 4, Read::Ip, 4}};
  return corral::send(request_of(what, number, P::size(1), 5, fields), count, words);
}

int cmd_hal_corral_pip_add(const menu_entry_s*, int count, char** words) {
  using P = HalCorralPipAddSig;
  return send_pool("PIP add", P::kNumber, P::kPoolId, P::kCount, count, words);
}
int cmd_hal_corral_pip_delete(const menu_entry_s*, int count, char** words) {
  using P = HalCorralPipDeleteSig;
  return send_pool("PIP delete", P::kNumber, P::kPoolId, P::kCount, count, words);
}
int cmd_hal_corral_pip_quiesce(const menu_entry_s*, int count, char** words) {
  using P = HalCorralPipDeleteSig;
  return send_pool("PIP quiesce", P::kQuiesce, P::kPoolId, P::kCount, count, words);
}

void print_pool(const ose::SIGNAL* reply) {
  using Q = HalCorralPipQuerySig;
  static constexpr const char* kCounters[] = {
      "        addressesInPool", "            portsInPool", "         portsAllocated", "          portsReleased",
      "             portsInUse", "         portsAvailable", " portAllocationFailures"};
  utils::fdprintf(1, "PIP Stats for sub: %u, pipID: %u:\n", ose::get8(reply, HalCorralHeader::kSubscriber),
                  ose::get32(reply, Q::kPoolId));
  for (size_t i = 0; i < std::size(kCounters); ++i)
    utils::fdprintf(1, "%s : %u\n", kCounters[i], ose::get32(reply, Q::kCounters + 4 * i));
}

int cmd_hal_corral_pip_query(const menu_entry_s*, int count, char** words) {
  using Q = HalCorralPipQuerySig;
  static constexpr Field kFields[] = {kSub, {Q::kPoolId, 4, Read::Dec, 1}};
  return corral::query(request_of("PIP query", Q::kNumber, Q::kSize, 2, kFields), count, words, Q::kSize, print_pool);
}

// ---------------------------------------------------------------------------
// Redundancy groups

int cmd_hal_corral_rg_add(const menu_entry_s*, int count, char** words) {
  using A = HalCorralRgAddSig;
  // One redirect entry when its realm and address are both given.
  const uint32_t entries = count >= 5 ? 1 : 0;
  const Field fields[] = {kSub,
                          {A::kRgId, 4, Read::Dec, 1},
                          {A::kMode, 1, Read::Dec, 2},
                          {A::kCount, 4, Read::Fixed, -1, entries},
                          {A::kEntries, 4, entries ? Read::Dec : Read::Fixed, 3},
                          {A::kEntries + 4, 4, entries ? Read::Ip : Read::Fixed, 4}};
  return corral::send(request_of("RG add", A::kNumber, A::size(1), 3, fields), count, words);
}

int cmd_hal_corral_rg_delete(const menu_entry_s*, int count, char** words) {
  using D = HalCorralRgDeleteSig;
  static constexpr Field kFields[] = {kSub, {D::kRgId, 4, Read::Dec, 1}};
  return corral::send(request_of("RG delete", D::kNumber, D::kSize, 2, kFields), count, words);
}

void print_group(ose::SIGNAL* reply) {
  using Q = HalCorralRgQuerySig;
  const uint32_t said = ose::get32(reply, Q::kCount);
  utils::fdprintf(1,
                  "Redundancy Group Details\n------------------------\n   Subscriber: %u\n        RG ID: %u\n"
                  "redundantMode: %u\n   numEntries: %u\n  realm - redirect IP address\n",
                  ose::get8(reply, HalCorralHeader::kSubscriber), ose::get32(reply, Q::kRgId),
                  ose::get8(reply, Q::kMode), said);
  // The entries that fit the 255 of the layout and the reply.
  const uint32_t n = std::min({said, Q::kMaxPairs, uint32_t(ose::sigsize(&reply) - Q::kPairs) / 8});
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t address = ose::get32(reply, Q::kPairs + 8 * i + 4);
    utils::fdprintf(1, "    %03u - %s\n", ose::get32(reply, Q::kPairs + 8 * i), corral::dotted(address).c_str());
  }
}

int cmd_hal_corral_rg_query(const menu_entry_s*, int count, char** words) {
  using Q = HalCorralRgQuerySig;
  static constexpr Field kFields[] = {kSub, {Q::kRgId, 4, Read::Dec, 1}};
  return corral::query(request_of("RG query", Q::kNumber, Q::kSize, 2, kFields), count, words, Q::kPairs, print_group);
}

// ---------------------------------------------------------------------------
// Flows

int cmd_hal_corral_flow_flush(const menu_entry_s*, int count, char** words) {
  using F = HalCorralFlowFlushSig;
  static constexpr Field kFields[] = {{F::kType, 2, Read::Dec, 0}, {F::kPcbIndex, 2, Read::Dec, 1}};
  return corral::send(request_of("flow flush", F::kNumber, F::kSize, 2, kFields), count, words);
}

void print_l5_flow(const ose::SIGNAL* r) {
  using F = HalCorralFlowQuerySig;
  utils::fdprintf(1,
                  "   serviceType: L5\n         flags: %u\n           age: %u\n      pcbIndex: %u\n"
                  "           pla: 0x%08X\n      sequence: 0x%08X\n sessionHandle: 0x%08X\n",
                  ose::get8(r, F::kFlags), ose::get8(r, F::kAge), ose::get16(r, F::kL5PcbIndex), ose::get32(r, F::kPla),
                  ose::get32(r, F::kSequence), ose::get32(r, F::kL5SessionHandle));
}

void print_l4_flow(const ose::SIGNAL* r) {
  using F = HalCorralFlowQuerySig;
  const uint8_t unused = ose::get8(r, F::kL4Unused);
  utils::fdprintf(1,
                  "   serviceType: L4\n         flags: %u\n           age: %u\n      pcbIndex: %u\n"
                  "    serviceCBI: %u\n      unused_0: %u\n         realm: %u\n      unused_2: %u\n",
                  ose::get8(r, F::kFlags), ose::get8(r, F::kAge), ose::get8(r, F::kL4PcbIndex),
                  ose::get16(r, F::kL4ServiceCbi), unused, ose::get8(r, F::kL4Realm), unused);
  utils::fdprintf(1,
                  "           pla: 0x%08X\n      sequence: 0x%08X\n            ip: %s\n    sourcePort: %u\n"
                  "      eptIndex: %u\n      pipIndex: %u\n",
                  ose::get32(r, F::kPla), ose::get32(r, F::kSequence),
                  corral::dotted(ose::get32(r, F::kL4Address)).c_str(), ose::get16(r, F::kL4SourcePort),
                  ose::get16(r, F::kL4EptIndex), ose::get16(r, F::kL4PipIndex));
}

void print_flow(const ose::SIGNAL* reply) {
  using F = HalCorralFlowQuerySig;
  utils::fdprintf(1,
                  " Flow Query results:\n -------------------\n         realm: %u\n            sa: %s\n"
                  "            da: %s\n         sport: %u\n         dport: %u\n",
                  ose::get32(reply, F::kRealm), corral::dotted(ose::get32(reply, F::kSource)).c_str(),
                  corral::dotted(ose::get32(reply, F::kDestination)).c_str(), ose::get16(reply, F::kSourcePort),
                  ose::get16(reply, F::kDestinationPort));
  if (ose::get8(reply, F::kKind) == F::kLayer5)
    print_l5_flow(reply);
  else
    print_l4_flow(reply);
}

int cmd_hal_corral_flow_query(const menu_entry_s*, int count, char** words) {
  using F = HalCorralFlowQuerySig;
  static constexpr Field kFields[] = {{F::kRealm, 4, Read::Dec, 0},
                                      {F::kSource, 4, Read::Ip, 1},
                                      {F::kDestination, 4, Read::Ip, 2},
                                      {F::kSourcePort, 2, Read::Dec, 3},
                                      {F::kDestinationPort, 2, Read::Dec, 4}};
  return corral::query(request_of("flow query", F::kNumber, F::kSize, 5, kFields), count, words, F::kL4PipIndex + 2,
                       print_flow);
}

#define PARAM(word) \
  { word, nullptr, word, nullptr }
constexpr menu_entry_s kEnd = {nullptr, nullptr, nullptr, nullptr};
const menu_entry_s dnatSetMenu[] = {PARAM("dnatID"),       PARAM("dnatRealm"), PARAM("dnatIP"),
                                    PARAM("dnatDownlink"), PARAM("dnatRgID"),  kEnd};
const menu_entry_s snatSetMenu[] = {
    PARAM("snatID"),      PARAM("outRealm"),          PARAM("outRangeLow"),       PARAM("outRangeUp"),
    PARAM("outDownlink"), PARAM("inRealm"),           PARAM("inRangeLow"),        PARAM("inRangeUp"),
    PARAM("inDownlink"),  PARAM("lowerClientIPAddr"), PARAM("upperClientIPAddr"), kEnd};
#undef PARAM

}  // namespace

const menu_entry_s dnatMenu[] = {
    {"add", nullptr, "<sub>; Add a DNAT config", cmd_hal_corral_dnat_add},
    {"delete", nullptr, "<sub>; Delete a DNAT config", cmd_hal_corral_dnat_delete},
    {"enable", nullptr, "<sub>; Enable a DNAT config", cmd_hal_corral_dnat_enable},
    {"disable", nullptr, "<sub>; Disable a DNAT config", cmd_hal_corral_dnat_disable},
    {"query", nullptr, "<sub>; Query current DNAT group", cmd_hal_corral_dnat_query},
    {"show", nullptr, "Show local DNAT config", cmd_hal_corral_dnat_show},
    {"set", dnatSetMenu, "Set DNAT parameters", cmd_hal_corral_dnat_set},
    kEnd,
};
const menu_entry_s snatMenu[] = {
    {"add", nullptr, "<sub>; Add a Static NAT config", cmd_hal_corral_snat_add},
    {"enable", nullptr, "<sub>; Enable a Static NAT config", cmd_hal_corral_snat_enable},
    {"disable", nullptr, "<sub>; Disable a Static NAT config", cmd_hal_corral_snat_disable},
    {"delete", nullptr, "<sub>; Delete a Static NAT config", cmd_hal_corral_snat_delete},
    {"query", nullptr, "<sub> <snatId>; Query current Static NAT group", cmd_hal_corral_snat_query},
    {"show", nullptr, "Show local Static NAT config", cmd_hal_corral_snat_show},
    {"set", snatSetMenu, "Set SNAT parameters", cmd_hal_corral_snat_set},
    kEnd,
};
const menu_entry_s pipMenu[] = {
    {"add", nullptr, "<sub> <pipID> <realm> <ipLow> <ipUp>; Add pip", cmd_hal_corral_pip_add},
    {"delete", nullptr, "<sub> <pipID> <realm> <ipLow> <ipUp>; Delete pip", cmd_hal_corral_pip_delete},
    {"quiesce", nullptr, "<sub> <pipID> <realm> <ipLow> <ipUp>; Quiesce pip", cmd_hal_corral_pip_quiesce},
    {"query", nullptr, "<sub> <pipID>; Query pip stats", cmd_hal_corral_pip_query},
    kEnd,
};
const menu_entry_s rgMenu[] = {
    {"add", nullptr, "<sub> <id> <mode> [<realm> <ipAddr> ]; Add/mod rg", cmd_hal_corral_rg_add},
    {"delete", nullptr, "<sub> <id>; Delete rg", cmd_hal_corral_rg_delete},
    {"query", nullptr, "<sub> <id>; Query rg", cmd_hal_corral_rg_query},
    kEnd,
};
const menu_entry_s flowMenu[] = {
    {"flush", nullptr, "<flowType> <pcbIndex> ; flush all flow entries for subscriber", cmd_hal_corral_flow_flush},
    {"query", nullptr, "<realm> <sa> <da> <sport> <dport>; Find a flow entry", cmd_hal_corral_flow_query},
    kEnd,
};

}  // namespace hal
