// The "hal corral" menu: the agent's virtual-service module by hand. A
// subscriber registered, a virtual service, a real service, a service group
// and L4 or L5 target tables built in the staging records and sent, services
// enabled, disabled and deleted, single objects queried with their counters
// and everything the module holds for a subscriber listed.
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <utility>

#include "corral_staging.h"
#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"

namespace hal {
namespace {

using corral::Param;
using l2l3::Field;
using l2l3::Read;
using V = hal_virtual_service_s;
using R = hal_real_service_s;
using G = HalCorralServiceGroupAddSig;
using W = HalCorralTargetTableWriteSig;
using corral::kStyle;

const char* serviceTypeToStr(uint8_t type) {
  static constexpr const char* kTypes[] = {"L4FULCRUM", "L5FULCRUM", "FWLB", "DNAT", "SNAT", "TD-LB"};
  return type < std::size(kTypes) ? kTypes[type] : "?????";
}

// ---------------------------------------------------------------------------
// The records' fields: the set words and the show lines

// A field of a show, in the order printed; `name` its set word, if any.
struct Shown {
  const char* label;
  const char* name;
  size_t at;
  uint8_t width;
  Read read = Read::Dec;
};

constexpr Shown kVsShown[] = {
    {"vsHostName", "vsHostName", V::kHostName, corral::kText},
    {"vsID", "vsID", V::kVsId, 4},
    {"vsRealm", "vsRealm", V::kVrouter, 4},
    {"vsLowerIPAddr", "vsLowerIPAddr", V::kLowerAddress, 4, Read::Ip},
    {"vsUpperIPAddr", "vsUpperIPAddr", V::kUpperAddress, 4, Read::Ip},
    {"vsProtocol", "vsProtocol", V::kProtocol, 1},
    {"vsLowerPort", "vsLowerPort", V::kLowerPort, 2},
    {"vsUpperPort", "vsUpperPort", V::kUpperPort, 2},
    {"vsLowerEphemeralPort", "vsLowerEphemeralPort", V::kFtpLowerPort, 2},
    {"vsUpperEphemeralPort", "vsUpperEphemeralPort", V::kFtpUpperPort, 2},
    {"vsServiceType", "vsServiceType", V::kServiceType, 1},
    {"vsServiceCategory", nullptr, V::kServiceCategory, 1},
    {"vsClientConnectionLimit", "vsClientConnectionLimit", V::kConnectionLimit, 4},
    {"vsDownlink", "vsDownlink", V::kDownlink, 4, Read::Hex},
    {"vsTtSize", "vsTtSize", V::kRsCount, 2},
    {"vsSynRate", "vsSynRate", V::kSynRateLimit, 4},
    {"vsLowerClientIPAddr", "vsLowerClientIPAddr", V::kClientLow, 4, Read::Ip},
    {"vsUpperClientIPAddr", "vsUpperClientIPAddr", V::kClientHigh, 4, Read::Ip},
    {"vsRgID", "vsRgID", V::kRgId, 4},
    {"vsClientHashParms", "vsClientHashParms", V::kClientHash, 1, Read::Hex},
    {"vsTtID", "vsTtID", V::kTargetTable, 4},
};
constexpr int kVsLabelWidth = 23;

constexpr Shown kRsShown[] = {
    {"rsRealm", "rsRealm", R::kHostVrouter, 4},
    {"rsIP", "rsIP", R::kHostAddress, 4, Read::Ip},
    {"rsProtocol", "rsProtocol", R::kProtocol, 1},
    {"rsLowerPort", "rsLowerPort", R::kLowerPort, 2},
    {"rsUpperPort", "rsUpperPort", R::kUpperPort, 2},
    {"rsLowerEphemeralPort", "rsLowerEphemeralPort", R::kLowerEphemeralPort, 2},
    {"rsUpperEphemeralPort", "rsUpperEphemeralPort", R::kUpperEphemeralPort, 2},
    {"rsCatBitsToIgnore", "rsCatBitsToIgnore", R::kTranslationBits, 1},
    {"rsPipId", "rsPipID", R::kPoolIndex, 4},
    {"rsServiceType", "rsServiceType", R::kServiceType, 1},
    {"rsRgID", "rsRgID", R::kRgId, 4},
    {"rsTtId", "rsTtID", R::kTargetTable, 4},
    {"rsBridgeMode", "rsBridgeMode", R::kBridgeMode, 1},
    {"rsVsIDList[0]", "rsVsIDList[0]", R::kVsIndex, 2},
};
constexpr int kRsLabelWidth = 21;

// The set words of a shown record and those it does not show.
template <size_t N>
constexpr auto params_of(const Shown (&shown)[N], std::initializer_list<Param> others) {
  std::array<Param, N + 2> params{};
  size_t n = 0;
  for (const Param& p : others) params[n++] = p;
  for (const Shown& s : shown)
    if (s.name) params[n++] = {s.name, s.at, s.width, s.read};
  return std::pair{params, n};
}
constexpr auto kVsParams = params_of(kVsShown, {{"vsName", V::kName, corral::kText}});
// rsDownlink is offered in the list but is no parameter.
constexpr auto kRsParams = params_of(kRsShown, {{"rsID", R::kRsId, 4}, {"rsServiceCategory", R::kServiceCategory, 1}});

constexpr Param kSgParams[] = {{"sgID", G::kSgId, 4},
                               {"numEntries", G::kCount, 4},
                               {"natType", G::kByteA, 1},
                               {"serviceType", G::kServiceType, 1}};
constexpr Param kTtParams[] = {
    {"loadBalanceType", W::kType, 1}, {"numberEntries", W::kCount, 4}, {"firstEntryNumber", W::kFirst, 4}};
constexpr Param kL4tteParams[] = {{"rsID", hal_RSInfo_s::kRsId, 4},
                                  {"sgID", hal_RSInfo_s::kSgId, 4},
                                  {"lowerRange", hal_RSInfo_s::kLowerRange, 2},
                                  {"upperRange", hal_RSInfo_s::kUpperRange, 2}};
constexpr Param kL5tteParams[] = {{"targetBlade", hal_TTEInfo_s::kTargetBlade, 2},
                                  {"newSessionHandle", hal_TTEInfo_s::kNewSessionHandle, 4},
                                  {"lowerRange", hal_TTEInfo_s::kLowerRange, 2},
                                  {"upperRange", hal_TTEInfo_s::kUpperRange, 2}};

template <class P>
std::span<const Param> span_of(const P& params) {
  return {params.first.data(), params.second};
}

void print_fields(const uint8_t* record, std::span<const Shown> shown, int width) {
  for (const Shown& s : shown) {
    if (s.width == corral::kText) {
      utils::fdprintf(1, "%*s: %.*s\n", width, s.label, int(ose::text_length(record, s.at, corral::kText)),
                      reinterpret_cast<const char*>(record) + s.at);
      continue;
    }
    const uint32_t value = l2l3::get(record, s.at, s.width);
    if (s.read == Read::Ip)
      utils::fdprintf(1, "%*s: %s\n", width, s.label, corral::dotted(value).c_str());
    else
      utils::fdprintf(1, s.read == Read::Hex ? "%*s: 0x%0X\n" : "%*s: %u\n", width, s.label, value);
  }
}

void printVirtualService(const uint8_t* record) {
  utils::fdprintf(1, "  Virtual Service name : %.*s\n", int(ose::text_length(record, V::kName, V::kNameSize)),
                  reinterpret_cast<const char*>(record) + V::kName);
  utils::fdprintf(1, " ------------------------------------\n");
  print_fields(record, kVsShown, kVsLabelWidth);
}

void printRealService(const uint8_t* record) {
  utils::fdprintf(1, " Real Service ID : %u\n ----------------------------------------\n",
                  ose::get32(record, R::kRsId));
  print_fields(record, kRsShown, kRsLabelWidth);
}

// The staged real services a count of `n` takes (no more than are staged).
uint32_t staged_services(uint32_t n) { return std::min(n, corral::kStagedRealServices); }

void printServiceGroup() {
  const uint8_t* g = corral::sg.data();
  utils::fdprintf(1,
                  " Service Group: %u\n ------------------------------------\n   serviceType: %u\n       natType: %u\n"
                  "  numRsEntries: %u\n",
                  ose::get32(g, G::kSgId), ose::get8(g, G::kServiceType), ose::get8(g, G::kByteA),
                  ose::get32(g, G::kCount));
  for (uint32_t i = 0; i < staged_services(ose::get32(g, G::kCount)); ++i) printRealService(corral::rsList.data());
}

// A target table's header lines; the entries it counts that are staged.
uint32_t print_table_header(const uint8_t* header, uint32_t staged) {
  utils::fdprintf(1,
                  " Target Table ID: %u\n ------------------------------------\n loadBalanceType: %u\n"
                  "   numberEntries: %u\nfirstEntryNumber: %u\n",
                  ose::get32(header, W::kTableId), ose::get8(header, W::kType), ose::get32(header, W::kCount),
                  ose::get32(header, W::kFirst));
  return std::min(ose::get32(header, W::kCount), staged);
}

void printRealServiceInfo(const uint8_t* entry) {
  using I = hal_RSInfo_s;
  utils::fdprintf(1, "Service Group ID: %u\n Real Service ID: %u\n      lowerRange: %u\n      upperRange: %u\n",
                  ose::get32(entry, I::kSgId), ose::get32(entry, I::kRsId), ose::get16(entry, I::kLowerRange),
                  ose::get16(entry, I::kUpperRange));
}

void printTteServiceInfo(const uint8_t* entry) {
  using T = hal_TTEInfo_s;
  utils::fdprintf(1, "    Target Blade: %u\nnewSessionHandle: 0x%0X\n      lowerRange: %u\n      upperRange: %u\n",
                  ose::get16(entry, T::kTargetBlade), ose::get32(entry, T::kNewSessionHandle),
                  ose::get16(entry, T::kLowerRange), ose::get16(entry, T::kUpperRange));
}

void printL4TargetTable() {
  const uint32_t n = print_table_header(corral::tt.data(), 1);
  for (uint32_t i = 0; i < n; ++i) {
    utils::fdprintf(1, " ----RS Entry %u-----\n", i);
    printRealServiceInfo(corral::rsInfo.data());
  }
}

void printL5TargetTable() {
  const uint32_t n = print_table_header(corral::tt2.data(), corral::kStagedTtes);
  for (uint32_t i = 0; i < n; ++i) {
    utils::fdprintf(1, " ----TTE Entry %u-----\n", i);
    printTteServiceInfo(corral::tteInfo[i].data());
  }
}

// ---------------------------------------------------------------------------
// Set and show leaves

// A set leaf of a record without index: its words walked after the checks.
int set_record(std::span<const Param> params, uint8_t* record, int count, char** words, bool noValuesLine,
               const char* leaf) {
  if (!corral::enough_values(count, 2, noValuesLine)) return 0;
  corral::init_once();
  return corral::set_pairs(params, record, {words, size_t(count)}, leaf) ? 1 : 0;
}

int cmd_hal_corral_vs_set(const menu_entry_s*, int count, char** words) {
  return set_record(span_of(kVsParams), corral::vs.data(), count, words, true, "cmd_hal_corral_vs_set");
}
int cmd_hal_corral_sg_set(const menu_entry_s*, int count, char** words) {
  return set_record(kSgParams, corral::sg.data(), count, words, true, "cmd_hal_corral_sg_set");
}
int cmd_hal_corral_l4tt_set(const menu_entry_s*, int count, char** words) {
  return set_record(kTtParams, corral::tt.data(), count, words, false, "cmd_hal_corral_l4tt_set");
}
int cmd_hal_corral_l5tt_set(const menu_entry_s*, int count, char** words) {
  return set_record(kTtParams, corral::tt2.data(), count, words, false, "cmd_hal_corral_l5tt_set");
}

// The index word of rs show and rs set: the one real service, 0.
bool real_service_index(const char* word) {
  if (const uint32_t index = l2l3::dec(word); index != 0) {
    utils::fdprintf(1, "hal: Invalid rs index %u.\n", index);
    return false;
  }
  return true;
}

int cmd_hal_corral_rs_set(const menu_entry_s*, int count, char** words) {
  if (!corral::enough_values(count, 3, true)) return 0;
  corral::init_once();
  if (!real_service_index(words[0])) return 0;
  const bool done = corral::set_pairs(span_of(kRsParams), corral::rsList.data(), {words + 1, size_t(count - 1)},
                                      "cmd_hal_corral_rs_set");
  return done ? 1 : 0;
}

int cmd_hal_corral_l4tte_set(const menu_entry_s*, int count, char** words) {
  if (!corral::enough_values(count, 3, false)) return 0;
  corral::init_once();
  if (const uint16_t bin = uint16_t(l2l3::dec(words[0])); bin != 0) {
    utils::fdprintf(1, "hal: Invalid RS Bin %u.\n", bin);
    return 0;
  }
  const bool done =
      corral::set_pairs(kL4tteParams, corral::rsInfo.data(), {words + 1, size_t(count - 1)}, "cmd_hal_corral_l4tt_set");
  return done ? 1 : 0;
}

int cmd_hal_corral_l5tte_set(const menu_entry_s*, int count, char** words) {
  if (!corral::enough_values(count, 3, false)) return 0;
  corral::init_once();
  const uint32_t bin = l2l3::dec(words[0]);
  if (bin >= corral::kStagedTtes) {
    utils::fdprintf(1, "hal: Invalid TTEBin %u.\n", bin);
    return 0;
  }
  const bool done = corral::set_pairs(kL5tteParams, corral::tteInfo[bin].data(), {words + 1, size_t(count - 1)},
                                      "cmd_hal_corral_l5tt_set");
  return done ? 1 : 0;
}

int cmd_hal_corral_vs_show(const menu_entry_s*, int, char**) {
  corral::init_once();
  printVirtualService(corral::vs.data());
  return 1;
}
int cmd_hal_corral_rs_show(const menu_entry_s*, int count, char** words) {
  if (!l2l3::enough(kStyle, count, 1)) return 0;
  corral::init_once();
  if (!real_service_index(words[0])) return 0;
  printRealService(corral::rsList.data());
  return 1;
}
int cmd_hal_corral_sg_show(const menu_entry_s*, int, char**) {
  corral::init_once();
  printServiceGroup();
  return 1;
}
int cmd_hal_corral_l4tt_show(const menu_entry_s*, int, char**) {
  corral::init_once();
  printL4TargetTable();
  return 1;
}
int cmd_hal_corral_l5tt_show(const menu_entry_s*, int, char**) {
  corral::init_once();
  printL5TargetTable();
  return 1;
}
int cmd_hal_corral_sg_query(const menu_entry_s*, int, char**) {
  utils::fdprintf(1, "not yet implemented\n");
  return 1;
}

// ---------------------------------------------------------------------------
// Request leaves

constexpr Field kSub = {HalCorralHeader::kSubscriber, 1, Read::Dec, 0};
constexpr Field kSubAndId[] = {kSub, {32, 4, Read::Dec, 1}};
constexpr Field kSubIdAndForce[] = {kSub, {32, 4, Read::Dec, 1}, {36, 1, Read::Dec, 2}};
constexpr l2l3::Request request_of(const char* what, ose::SIGSELECT number, ose::OSBUFSIZE size, int words,
                                   std::span<const Field> fields) {
  return {what, number, size, words, fields, l2l3::kQueryTag};
}

int cmd_hal_corral_register(const menu_entry_s*, int count, char** words) {
  using Reg = HalCorralRegisterSig;
  static constexpr Field kFields[] = {kSub, {Reg::kAttach, 1, Read::Fixed, -1, 0}};
  return corral::send(request_of("register", Reg::kNumber, Reg::kSize, 1, kFields), count, words);
}
int cmd_hal_corral_deregister(const menu_entry_s*, int count, char** words) {
  using Dereg = HalCorralDeregisterSig;
  return corral::send(request_of("deregister", Dereg::kNumber, Dereg::kSize, 1, {&kSub, 1}), count, words);
}
int cmd_hal_corral_vs_enable(const menu_entry_s*, int count, char** words) {
  using E = HalCorralVirtualServiceEnableSig;
  return corral::send(request_of("vs enable", E::kNumber, E::kSize, 2, kSubAndId), count, words);
}
int cmd_hal_corral_vs_disable(const menu_entry_s*, int count, char** words) {
  using D = HalCorralVirtualServiceDisableSig;
  return corral::send(request_of("vs disable", D::kNumber, D::kSize, 3, kSubIdAndForce), count, words);
}
int cmd_hal_corral_vs_delete(const menu_entry_s*, int count, char** words) {
  using D = HalCorralVirtualServiceDeleteSig;
  return corral::send(request_of("vs delete", D::kNumber, D::kSize, 2, kSubAndId), count, words);
}
int cmd_hal_corral_rs_enable(const menu_entry_s*, int count, char** words) {
  using E = HalCorralRealServiceEnableSig;
  return corral::send(request_of("rs enable", E::kNumber, E::kSize, 2, kSubAndId), count, words);
}
int cmd_hal_corral_rs_disable(const menu_entry_s*, int count, char** words) {
  using D = HalCorralRealServiceDisableSig;
  return corral::send(request_of("rs disable", D::kNumber, D::kSize, 3, kSubIdAndForce), count, words);
}

// A request leaf whose request takes a staged record: `fill` copies it in
// once the words were enough.
template <class Fill>
int send_staged(const l2l3::Style& style, const l2l3::Request& request, int count, char** words, Fill fill) {
  ose::SIGNAL* sig = l2l3::build(style, request, count, words);
  if (!sig) return 0;
  fill(reinterpret_cast<uint8_t*>(sig));
  l2l3::exchange_only(style, request.what, sig);
  return 1;
}

int cmd_hal_corral_vs_add(const menu_entry_s*, int count, char** words) {
  using A = HalCorralVirtualServiceAddSig;
  static constexpr l2l3::Style kVsAdd{"vs add: Invalid number of params %u.\n", kStyle.rc, kStyle.noBuffer};
  if (!l2l3::enough(kVsAdd, count, 2)) return 0;
  corral::init_once();
  return send_staged(kVsAdd, request_of("vs add", A::kNumber, A::kSize, 2, {&kSub, 1}), count, words,
                     [&](uint8_t* sig) {
                       std::copy(corral::vs.begin(), corral::vs.end(), sig + A::kRecord);
                       ose::put32(sig, A::kRecord + V::kVsId, l2l3::dec(words[1]));
                     });
}

int cmd_hal_corral_sg_add(const menu_entry_s*, int count, char** words) {
  if (!l2l3::enough(kStyle, count, 1)) return 0;
  corral::init_once();
  const uint32_t n = ose::get32(corral::sg.data(), G::kCount);
  if (n > corral::kStagedRealServices) {
    utils::fdprintf(1, "sg add: numEntries %u is more than the %u staged real service.\n", n,
                    corral::kStagedRealServices);
    return 0;
  }
  const auto size = ose::OSBUFSIZE(corral::kSgImageBytes + R::kSize * n);
  return send_staged(kStyle, request_of("sg add", G::kNumber, size, 1, {&kSub, 1}), count, words, [&](uint8_t* sig) {
    ose::put32(sig, G::kVsId, ose::get32(corral::vs.data(), V::kVsId));
    for (const size_t at : {G::kSgId, G::kCount}) ose::put32(sig, at, ose::get32(corral::sg.data(), at));
    for (const size_t at : {G::kServiceType, G::kByteA}) ose::put8(sig, at, ose::get8(corral::sg.data(), at));
    for (uint32_t i = 0; i < n; ++i)
      std::copy(corral::rsList.begin(), corral::rsList.end(), sig + G::kRecords + R::kSize * i);
  });
}

int cmd_hal_corral_sg_delete(const menu_entry_s*, int count, char** words) {
  using D = HalCorralServiceGroupDeleteSig;
  if (!l2l3::enough(kStyle, count, 1)) return 0;
  corral::init_once();
  const Field fields[] = {kSub, {D::kSgId, 4, Read::Fixed, -1, ose::get32(corral::sg.data(), G::kSgId)}};
  return corral::send(request_of("sg delete", D::kNumber, D::kSize, 1, fields), count, words);
}

// l4tt write and l5tt write: the header and its staged entries.
template <size_t N>
int write_table(const uint8_t* header, const uint8_t* const (&entries)[N], int count, char** words) {
  if (!l2l3::enough(kStyle, count, 2)) return 0;
  corral::init_once();
  const uint32_t n = ose::get32(header, W::kCount);
  if (n > N) {
    utils::fdprintf(1, "tt write: numberEntries %u is more than the %u staged.\n", n, unsigned(N));
    return 0;
  }
  const Field fields[] = {kSub,
                          {W::kTableId, 4, Read::Dec, 1},
                          {W::kType, 1, Read::Fixed, -1, ose::get8(header, W::kType)},
                          {W::kTableSize, 4, Read::Fixed, -1, n},
                          {W::kCount, 4, Read::Fixed, -1, n},
                          {W::kFirst, 4, Read::Fixed, -1, ose::get32(header, W::kFirst)}};
  return send_staged(kStyle, request_of("tt write", W::kNumber, W::size(n), 2, fields), count, words,
                     [&](uint8_t* sig) {
                       for (uint32_t i = 0; i < n; ++i)
                         std::copy_n(entries[i], hal_RSInfo_s::kSize, sig + W::kEntries + hal_RSInfo_s::kSize * i);
                     });
}

int cmd_hal_corral_l4tt_write(const menu_entry_s*, int count, char** words) {
  const uint8_t* const entries[] = {corral::rsInfo.data()};
  return write_table(corral::tt.data(), entries, count, words);
}
int cmd_hal_corral_l5tt_write(const menu_entry_s*, int count, char** words) {
  const uint8_t* const entries[] = {corral::tteInfo[0].data(), corral::tteInfo[1].data()};
  return write_table(corral::tt2.data(), entries, count, words);
}

// ---------------------------------------------------------------------------
// Queries

// The SYN-rate policer's counters of `token` on NP 0.
void queryPolicerStats(uint32_t token) {
  using P = HalTmPolicerStatsReq;
  static constexpr l2l3::Style kSyn{"", ": rc = %u\n", kStyle.noBuffer, ": receive timeout\n"};
  const Field fields[] = {{P::kSelector, 1, Read::Fixed, -1, 1}, {P::kToken, 4, Read::Fixed, -1, token}};
  ose::SIGNAL* reply =
      l2l3::ask(kSyn, {"TM SYN Policer stats", P::kNumber, P::kSize, 0, fields, l2l3::kTag}, 0, nullptr, P::kSize);
  if (!reply) return;
  utils::fdprintf(1, "SYN Policer stats for Token %u on NP: %u\n", ose::get32(reply, P::kToken),
                  ose::get32(reply, P::kTargetBlade));
  const char* const frames[] = {"  greenFrames", " yellowFrames", "    redFrames"};
  for (size_t i = 0; i < std::size(frames); ++i)
    utils::fdprintf(1, "%s: %u\n", frames[i], ose::get32(reply, P::kGreenFrames + 4 * i));
  const char* const bytes[] = {"   greenBytes", "  yellowBytes", "     redBytes",
                               " hwGreenBytes", "hwYellowBytes", "   hwRedBytes"};
  for (size_t i = 0; i < std::size(bytes); ++i)
    utils::fdprintf(1, "%s: %u\n", bytes[i], ose::get32(reply, P::kGreenBytes + 8 * i + 4));
  ose::free_buf(&reply);
}

int cmd_hal_corral_vs_query(const menu_entry_s*, int count, char** words) {
  using Q = HalCorralVirtualServiceQuerySig;
  return corral::query(request_of("vs query", Q::kNumber, Q::kSize, 2, kSubAndId), count, words, Q::kWord + 4,
                       [](const ose::SIGNAL* reply) {
                         printVirtualService(reinterpret_cast<const uint8_t*>(reply) + Q::kRecord);
                         corral::print_counters(reply, kVsLabelWidth,
                                                {Q::kPacketsOut, Q::kBytesOut, Q::kPacketsIn, Q::kBytesIn, Q::kOpened});
                         corral::print_rule_hits(reply, Q::kPolicyHandles);
                         if (const uint32_t token = ose::get32(reply, Q::kWord); token == Q::kNoPolicer)
                           utils::fdprintf(1, "  SYN rate policing disabled\n");
                         else
                           queryPolicerStats(token);
                       });
}

int cmd_hal_corral_rs_query(const menu_entry_s*, int count, char** words) {
  using Q = HalCorralRealServiceQuerySig;
  return corral::query(
      request_of("rs query", Q::kNumber, Q::kSize, 2, kSubAndId), count, words, Q::kWords + 16,
      [](const ose::SIGNAL* reply) {
        printRealService(reinterpret_cast<const uint8_t*>(reply) + Q::kRecord);
        corral::print_counters(reply, 17, {Q::kPacketsOut, Q::kBytesOut, Q::kPacketsIn, Q::kBytesIn, Q::kOpened});
        corral::print_rule_hits(reply, Q::kWords);
      });
}

void print_tt_entries(ose::SIGNAL* reply) {
  using Q = HalCorralTargetTableQuerySig;
  const uint8_t type = ose::get8(reply, Q::kServiceType);
  const uint32_t said = ose::get32(reply, Q::kCount);
  utils::fdprintf(1, "TT ID %u, type: %s, numberOfBins: %u, numberEntries: %u\n", ose::get32(reply, Q::kTtId),
                  serviceTypeToStr(type), ose::get32(reply, Q::kBins), said);
  const bool l5 = type == Q::kL5Table;
  const uint32_t bytes = l5 ? Q::kL5RecordBytes : Q::kL4RecordBytes;
  // Only the entries the reply holds.
  const uint32_t n = std::min({said, Q::kMaxRecords, uint32_t(ose::sigsize(&reply) - Q::kRecords) / bytes});
  if (n == 0)
    utils::fdprintf(1, "  target table has no entries.\n");
  else if (l5)
    utils::fdprintf(1, "   lower-upper targetBlade newSessionHandle\n");
  else
    utils::fdprintf(1, "   lower-upper  pcb  rsRealm      rsIP       rsPort rsPipIndex rsCatBitsToIgnore rsDownlink\n");
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = reinterpret_cast<const uint8_t*>(reply) + Q::kRecords + bytes * i;
    if (l5) {
      utils::fdprintf(1, "   %04X - %04X     %02u          0x%04X\n", ose::get16(e, 0), ose::get16(e, 2),
                      ose::get16(e, 8), ose::get32(e, 4));
      continue;
    }
    const uint32_t ip = ose::get32(e, 4);
    utils::fdprintf(1, "   %04X - %04X %05u   %03u   %03u.%03u.%03u.%03u %05u    %04u     %01u    0x%04X\n",
                    ose::get16(e, 0), ose::get16(e, 2), ose::get16(e, 12), ose::get8(e, 18), ip >> 24, ip >> 16 & 0xFF,
                    ip >> 8 & 0xFF, ip & 0xFF, ose::get16(e, 16), ose::get16(e, 10), ose::get8(e, 8),
                    ose::get16(e, 14));
  }
}

int cmd_hal_corral_tt_query(const menu_entry_s*, int count, char** words) {
  using Q = HalCorralTargetTableQuerySig;
  // The query's own time-out and failure lines read "vs query".
  return corral::query(request_of("vs query", Q::kNumber, Q::kSize, 2, kSubAndId), count, words, Q::kRecords,
                       print_tt_entries);
}

// ---------------------------------------------------------------------------
// The subscriber's lists

struct List {
  ose::SIGSELECT number;
  ose::OSBUFSIZE size;
  const char* heading;
  const char* empty;
  void (*line)(const ose::SIGNAL* reply);
};

std::string quad_at(const ose::SIGNAL* reply, size_t at) { return corral::dotted(ose::get32(reply, at)); }

void vs_line(const ose::SIGNAL* r) {
  utils::fdprintf(1,
                  " VS ID %u, type: %s, vsRealm: %u, vsIP: %s - %s, vsProtocol: %u, vsPorts: %u-%u, vsEphPorts: "
                  "%u-%u\n",
                  ose::get32(r, 32), serviceTypeToStr(ose::get8(r, 172)), ose::get32(r, 176), quad_at(r, 180).c_str(),
                  quad_at(r, 184).c_str(), ose::get8(r, 188), ose::get16(r, 190), ose::get16(r, 192),
                  ose::get16(r, 194), ose::get16(r, 196));
}
void rs_line(const ose::SIGNAL* r) {
  utils::fdprintf(1,
                  " RS ID %u, type: %s, rsRealm: %u, rsIP: %s, rsProtocol: %u, rsPorts: %u - %u, rsEphPorts: %u - %u\n",
                  ose::get32(r, 32), serviceTypeToStr(ose::get8(r, 44)), ose::get32(r, 68), quad_at(r, 48).c_str(),
                  ose::get8(r, 60), ose::get16(r, 62), ose::get16(r, 64), ose::get16(r, 162), ose::get16(r, 164));
}
void pip_line(const ose::SIGNAL* r) {
  utils::fdprintf(1, " PIP ID %u, addressesInPool: %u, portsInPool: %u\n", ose::get32(r, 32), ose::get32(r, 40),
                  ose::get32(r, 44));
}
void dnat_line(const ose::SIGNAL* r) {
  utils::fdprintf(1, " DNAT ID %u, realm: %u, ip: %s\n", ose::get32(r, 32), ose::get32(r, 44), quad_at(r, 48).c_str());
}
void snat_line(const ose::SIGNAL* r) {
  utils::fdprintf(1, " SNAT ID %u inwardRealm: %u, ip: %s-%s, outwardRealm: %u, ip: %s-%s\n", ose::get32(r, 32),
                  ose::get32(r, 56), quad_at(r, 60).c_str(), quad_at(r, 64).c_str(), ose::get32(r, 40),
                  quad_at(r, 44).c_str(), quad_at(r, 48).c_str());
}
void tt_line(const ose::SIGNAL* r) {
  utils::fdprintf(1, " TT ID %u, type: %s, numberOfBins: %u, numberEntries: %u\n", ose::get32(r, 32),
                  serviceTypeToStr(ose::get8(r, 44)), ose::get32(r, 48), ose::get32(r, 52));
}
void rg_line(const ose::SIGNAL* r) {
  const uint8_t mode = ose::get8(r, 40);
  utils::fdprintf(1, " RG ID %u, redundant mode: %u (%s)\n", ose::get32(r, 32), mode,
                  mode == 0   ? "standby"
                  : mode == 1 ? "active"
                              : "failed");
}

constexpr List kLists[] = {
    {HalCorralVirtualServiceQuerySig::kNumber, HalCorralVirtualServiceQuerySig::kSize, "Configured VSs:\n",
     " no VSs are configured\n", vs_line},
    {HalCorralRealServiceQuerySig::kNumber, HalCorralRealServiceQuerySig::kSize, "Configured RSs:\n",
     " no RSs are configured\n", rs_line},
    {HalCorralPipQuerySig::kNumber, HalCorralPipQuerySig::kSize, "Configured PIPs:\n", " no PIPs are configured\n",
     pip_line},
    {HalCorralDnatQuerySig::kNumber, HalCorralDnatQuerySig::kSize, "Configured DNATs:\n", " no DNATs are configured\n",
     dnat_line},
    {HalCorralSnatQuerySig::kNumber, HalCorralSnatQuerySig::kSize, "Configured SNATs:\n", " no SNATs are configured\n",
     snat_line},
    {HalCorralTargetTableQuerySig::kNumber, HalCorralTargetTableQuerySig::kSize, "Configured TTs:\n",
     " no TTs are configured\n", tt_line},
    {HalCorralRgQuerySig::kNumber, HalCorralRgQuerySig::kSize, "Configured RGs:\n", " no RGs are configured\n",
     rg_line},
};
// Where each query carries its type (the same in all seven).
constexpr size_t kQueryType = 36;

// One list: the first object, then each next after the one found, in one
// buffer, until the module has no more.
void list(const List& l, uint8_t sub) {
  ose::SIGNAL* sig = l2l3::request(kStyle, l.number, l.size, l2l3::kQueryTag);
  if (!sig) return;
  ose::put8(sig, HalCorralHeader::kSubscriber, sub);
  ose::put32(sig, kQueryType, kHalCorralQueryFirst);
  utils::fdprintf(1, "%s", l.heading);
  for (;;) {
    ose::SIGNAL* reply = hal_exchange(&sig);
    if (!reply) {
      utils::fdprintf(1, "query failed: receive timeout\n");
      return;
    }
    if (ose::get8(reply, HalHeader::kStatus) != HalHeader::kStatusOk || ose::sigsize(&reply) < l.size) {
      if (ose::get8(reply, HalHeader::kStatus) == HalHeader::kStatusOk)
        utils::fdprintf(1, "query failed: reply of %u bytes\n", unsigned(ose::sigsize(&reply)));
      else if (ose::sigsize(&reply) >= kQueryType + 4 && ose::get32(reply, kQueryType) == kHalCorralQueryFirst)
        utils::fdprintf(1, "%s", l.empty);
      ose::free_buf(&reply);
      return;
    }
    l.line(reply);
    l2l3::renumber(reply, l.number);
    ose::put32(reply, kQueryType, kHalCorralQueryNext);
    sig = reply;
  }
}

int cmd_hal_corral_dump(const menu_entry_s*, int count, char** words) {
  if (!l2l3::enough(kStyle, count, 1)) return 0;
  const auto sub = uint8_t(l2l3::dec(words[0]));
  for (const List& l : kLists) list(l, sub);
  return 1;
}

// ---------------------------------------------------------------------------
// The menus

#define PARAM(word, help) \
  { word, nullptr, help, nullptr }
constexpr menu_entry_s kEnd = {nullptr, nullptr, nullptr, nullptr};

const menu_entry_s sgSetMenu[] = {PARAM("sgID", "sgID"), PARAM("numEntries", "numEntries"), PARAM("natType", "natType"),
                                  PARAM("serviceType", "serviceType"), kEnd};
const menu_entry_s vsSetMenu[] = {PARAM("vsName", "<name>"),
                                  PARAM("vsHostName", "<hostName>"),
                                  PARAM("vsID", "<ID>"),
                                  PARAM("vsRealm", "<realm>"),
                                  PARAM("vsLowerIPAddr", "<Low IP address>"),
                                  PARAM("vsUpperIPAddr", "<High IP address>"),
                                  PARAM("vsProtocol", "<protocol>"),
                                  PARAM("vsLowerPort", "<TCP/UDP port>"),
                                  PARAM("vsUpperPort", "<TCP/UDP port>"),
                                  PARAM("vsLowerEphemeralPort", "<TCP/UDP port>"),
                                  PARAM("vsUpperEphemeralPort", "<TCP/UDP port>"),
                                  PARAM("vsServiceType", "<service type>"),
                                  PARAM("vsClientConnectionLimit", "<client connection limit>"),
                                  PARAM("vsDownlink", "<downlink>"),
                                  PARAM("vsSynRate", "<SYN rate>"),
                                  PARAM("vsTtSize", "32-4096 (power of 2)"),
                                  PARAM("vsLowerClientIPAddr", "<low client IP address>"),
                                  PARAM("vsUpperClientIPAddr", "<high client IP address>"),
                                  PARAM("vsRgID", "<redundancy group>"),
                                  PARAM("vsTtID", "<target table ID>"),
                                  PARAM("vsClientHashParms", "<client hash parms>"),
                                  kEnd};
const menu_entry_s rsSetMenu[] = {PARAM("rsID", "rsID"),
                                  PARAM("rsRealm", "rsRealm"),
                                  PARAM("rsIP", "rsIP"),
                                  PARAM("rsProtocol", "rsProtocol"),
                                  PARAM("rsLowerPort", "rsLowerPort"),
                                  PARAM("rsUpperPort", "rsUpperPort"),
                                  PARAM("rsLowerEphemeralPort", "rsLowerEphemeralPort"),
                                  PARAM("rsUpperEphemeralPort", "rsUpperEphemeralPort"),
                                  PARAM("rsServiceCategory", "rsServiceCategory"),
                                  PARAM("rsDownlink", "rsDownlink"),
                                  PARAM("rsCatBitsToIgnore", "rsCatBitsToIgnore [0-32]"),
                                  PARAM("rsPipID", "rsPipID"),
                                  PARAM("rsServiceType", "rsServiceType"),
                                  PARAM("rsRgID", "rsRgID"),
                                  PARAM("rsTtID", "rsTtID"),
                                  PARAM("rsVsIDList[0]", "rsVsIDList[0]"),
                                  PARAM("rsBridgeMode", "0|1"),
                                  kEnd};
const menu_entry_s rsInfoSetMenu[] = {PARAM("rsID", "rsID"), kEnd};
const menu_entry_s ttSetMenu[] = {PARAM("loadBalanceType", "loadBalanceType <value>"),
                                  PARAM("numberEntries", "numberEntries <value>"),
                                  PARAM("firstEntryNumber", "firstEntryNumber <value>"), kEnd};
const menu_entry_s l4tteSetMenu[] = {PARAM("rsID", "rsID <value>"), PARAM("lowerRange", "lowerRange"),
                                     PARAM("upperRange", "upperRange <value>"), kEnd};
const menu_entry_s l5tteSetMenu[] = {
    PARAM("targetBlade", "targetBlade <value>"), PARAM("newSessionHandle", "newSessionHandle <value(hex)>"),
    PARAM("lowerRange", "lowerRange"), PARAM("upperRange", "upperRange <value>"), kEnd};
#undef PARAM

const menu_entry_s sgMenu[] = {
    {"add", nullptr, "<sub>; Add a service group", cmd_hal_corral_sg_add},
    {"delete", nullptr, "<sub>; Delete a service group", cmd_hal_corral_sg_delete},
    {"query", nullptr, "<sub>; Query current service group", cmd_hal_corral_sg_query},
    {"set", sgSetMenu, "Set service group parameters", cmd_hal_corral_sg_set},
    {"show", nullptr, "Show local service group", cmd_hal_corral_sg_show},
    kEnd,
};
const menu_entry_s vsMenu[] = {
    {"add", nullptr, "<subscriber> <vsid>; Add a virtual service", cmd_hal_corral_vs_add},
    {"delete", nullptr, "<subscriber> <vsid>; Delete a virtual service", cmd_hal_corral_vs_delete},
    {"enable", nullptr, "<subscriber> <vsid>; Enable a virtual service", cmd_hal_corral_vs_enable},
    {"disable", nullptr, "<subscriber> <vsid> <force>; Disable a virtual service", cmd_hal_corral_vs_disable},
    {"query", nullptr, "<subscriber> <vsid>; queries HAL for a virtual service", cmd_hal_corral_vs_query},
    {"set", vsSetMenu, "Set local virtual service parameters", cmd_hal_corral_vs_set},
    {"show", nullptr, "Shows local virtual service", cmd_hal_corral_vs_show},
    kEnd,
};
const menu_entry_s rsMenu[] = {
    {"enable", nullptr, "<subscriber> <rsid>; enable a real service", cmd_hal_corral_rs_enable},
    {"disable", nullptr, "<subscriber> <rsid> <force>; disable a real service", cmd_hal_corral_rs_disable},
    {"query", nullptr, "<subscriber> <rsid>; queries HAL for a real service", cmd_hal_corral_rs_query},
    {"set", rsSetMenu, "Set real service parameters", cmd_hal_corral_rs_set},
    {"show", nullptr, "Show current real service", cmd_hal_corral_rs_show},
    kEnd,
};
const menu_entry_s rsInfoMenu[] = {
    {"show", nullptr, "Show current real service info", cmd_hal_corral_rs_show},
    {"set", rsInfoSetMenu, "Set real service info parameters", cmd_hal_corral_rs_set},
    kEnd,
};
const menu_entry_s l4ttMenu[] = {
    {"show", nullptr, "Show current target table", cmd_hal_corral_l4tt_show},
    {"set", ttSetMenu, "Set target table parameters", cmd_hal_corral_l4tt_set},
    {"setEntry", l4tteSetMenu, "<entryIndex> Set L4 target table entries", cmd_hal_corral_l4tte_set},
    {"write", nullptr, "<sub> <ttid>; Add a target table", cmd_hal_corral_l4tt_write},
    kEnd,
};
const menu_entry_s l5ttMenu[] = {
    {"show", nullptr, "Show current target table", cmd_hal_corral_l5tt_show},
    {"set", ttSetMenu, "Set target table parameters", cmd_hal_corral_l5tt_set},
    {"setEntry", l5tteSetMenu, "<entryIndex> Set L5 target table entries", cmd_hal_corral_l5tte_set},
    {"write", nullptr, "<sub> <ttid>; Add a target table", cmd_hal_corral_l5tt_write},
    kEnd,
};
const menu_entry_s ttMenu[] = {
    {"query", nullptr, "<sub> <id>; Query target table", cmd_hal_corral_tt_query},
    kEnd,
};

}  // namespace

const menu_entry_s corralMenu[] = {
    {"register", nullptr, "Register a VS application", cmd_hal_corral_register},
    {"deregister", nullptr, "Deregister a VS application", cmd_hal_corral_deregister},
    {"dump", nullptr, "<sub> Dump config", cmd_hal_corral_dump},
    {"sg", sgMenu, "Server Group commands", nullptr},
    {"flow", flowMenu, "Flow table commands", nullptr},
    {"vs", vsMenu, "Virtual Service commands", nullptr},
    {"rs", rsMenu, "Real Service commands", nullptr},
    {"rsInfo", rsInfoMenu, "Real Service info tt commands", nullptr},
    {"l4tt", l4ttMenu, "L4 Target Table commands", nullptr},
    {"l5tt", l5ttMenu, "L5 Target Table commands", nullptr},
    {"dnat", dnatMenu, "DNAT commands", nullptr},
    {"snat", snatMenu, "Static NAT commands", nullptr},
    {"pip", pipMenu, "PIP commands ", nullptr},
    {"rg", rgMenu, "Redundant Group commands ", nullptr},
    {"tt", ttMenu, "Target Table commands ", nullptr},
    {"pico", picoMenu, "Pico counters query", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
