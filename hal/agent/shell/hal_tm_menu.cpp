// The "hal tm" menu: the selected agent's traffic management by hand: flow
// queues and policers per subscriber and port, the control point's
// policers by token, the flow-control thresholds, and the statistics of
// flow queues, policers and NP queues.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "l2l3_leaves.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"

namespace hal {
namespace {

using l2l3::Field;
using l2l3::Read;

constexpr l2l3::Style kTm{"hal: Invalid number of params %u.\n", ": rc = %u\n", "can't get buffer",
                          ": receive timeout\n"};

// The low half of a 64-bit count.
uint32_t low(ose::SIGNAL* reply, size_t at) { return ose::get32(reply, at + 4); }

// ---------------------------------------------------------------------------
// Flow queues

using FlowQAdd = HalTmFlowQAddReq;
using FlowQRm = HalTmFlowQRmReq;
using FlowQStats = HalTmFlowQStatsReq;

constexpr uint32_t kMaxServiceClasses = 8;

int NP_svcmod_tm_menu_add_flowq(const menu_entry_s*, int count, char** words) {
  using F = FlowQAdd;
  constexpr const char* kWhat = "TM FlowQ add";
  if (!l2l3::enough(kTm, count, 10)) return 0;
  const uint32_t classes = std::min(l2l3::dec(words[2]), kMaxServiceClasses);
  const Field fields[] = {
      {F::kSubscriber, 1, Read::Dec, 0}, {F::kPortIfIndex, 4, Read::Hex, 1}, {F::kCount, 1, Read::Fixed, -1, classes}};
  ose::SIGNAL* sig = l2l3::build(
      kTm, {kWhat, F::kNumber, ose::OSBUFSIZE(F::kSize + F::kEntryBytes * classes), 10, fields}, count, words);
  if (!sig) return 0;
  // Every class the same: pri ssr psr mbs wgt qth dis.
  for (uint32_t c = classes; c-- > 0;) {
    const size_t at = F::kEntries + F::kEntryBytes * c;
    ose::put32(sig, at + F::kPriority, l2l3::dec(words[3]));
    ose::put32(sig, at + F::kSsr, l2l3::dec(words[4]));
    ose::put32(sig, at + F::kPsr, l2l3::dec(words[5]));
    ose::put32(sig, at + F::kMbs, l2l3::dec(words[6]));
    ose::put32(sig, at + F::kWeight, l2l3::dec(words[7]));
    ose::put32(sig, at + F::kThreshold, l2l3::dec(words[8]));
    ose::put8(sig, at + F::kDiscard, uint8_t(l2l3::dec(words[9])));
  }
  l2l3::exchange_only(kTm, kWhat, sig);
  return 0;
}

constexpr Field kSubscriberPort[] = {{FlowQRm::kSubscriber, 1, Read::Dec, 0}, {FlowQRm::kPortIfIndex, 4, Read::Hex, 1}};

int NP_svcmod_tm_menu_rm_flowq(const menu_entry_s*, int count, char** words) {
  l2l3::run(kTm, {"TM FlowQ rm", FlowQRm::kNumber, FlowQRm::kSize, 2, kSubscriberPort}, count, words);
  return 0;
}

void print_flowq_counters(ose::SIGNAL* reply) {
  utils::fdprintf(1,
                  "      forwardedOctets: %u\n      forwardedFrames: %u\n  tailDiscardedOctets: %u\n"
                  "   redDiscardedOctets: %u\n",
                  low(reply, 40), ose::get32(reply, 48), low(reply, 56), low(reply, 64));
}

int NP_svcmod_tm_menu_query_flowq(const menu_entry_s*, int count, char** words) {
  using F = FlowQStats;
  static constexpr Field kFields[] = {{28, 1, Read::Dec, 0},  // the subscriber
                                      {F::kPortIfIndex, 4, Read::Hex, 1},
                                      {F::kCategory, 1, Read::Dec, 2},
                                      {F::kReset, 1, Read::Dec, 3}};
  ose::SIGNAL* reply = l2l3::ask(kTm, {"TM FlowQ stats", F::kNumber, F::kSize, 4, kFields}, count, words, F::kSize);
  if (!reply) return 0;
  utils::fdprintf(1, "TM FlowQ stats for Sub: %u, If: 0x%0X, Serv Cat: %u\n", ose::get8(reply, 28),
                  ose::get32(reply, F::kPortIfIndex), ose::get8(reply, F::kCategory));
  print_flowq_counters(reply);
  ose::free_buf(&reply);
  return 0;
}

// The interface ids of the port list's entries, those inside the reply.
std::vector<uint32_t> port_ids(ose::SIGNAL* list) {
  using L = HalEthIfQuerySig;
  constexpr size_t kIfIdAt = 8;
  std::vector<uint32_t> ids;
  const size_t size = ose::sigsize(&list);
  const uint32_t n = ose::get32(list, L::kCount);
  for (size_t i = 0, at = L::kEntries; i < n && at + L::kEntrySize <= size; ++i, at += L::kEntrySize)
    ids.push_back(ose::get32(list, at + kIfIdAt));
  return ids;
}

int NP_svcmod_tm_menu_query_all_flowq(const menu_entry_s*, int count, char** words) {
  using F = FlowQStats;
  if (!l2l3::enough(kTm, count, 1)) return 0;
  constexpr ose::OSBUFSIZE kListHeader = HalEthIfQuerySig::kEntries;
  ose::SIGNAL* list =
      l2l3::exchange(kTm, "Eth Query",
                     l2l3::request(kTm, HalEthIfQueryReq::kNumber, HalEthIfQueryReq::kSize, l2l3::kTag), kListHeader);
  if (!list) return 0;
  const std::vector<uint32_t> ports = port_ids(list);
  ose::free_buf(&list);
  ose::SIGNAL* sig = l2l3::request(kTm, F::kNumber, F::kSize, l2l3::kTag);
  if (!sig) return 0;
  ose::put8(sig, F::kReset, uint8_t(l2l3::dec(words[0])));
  utils::fdprintf(1,
                  "TM FlowQ stats for all queues\n     \t\t    \tfwd \tfwd \tDrop \tDrop\n"
                  "Port \t\tPri \tOcts \tFrms \tOcts \tOcts\n");
  for (uint32_t port : ports) {
    if (port == 0) continue;
    for (uint8_t serviceClass = 0; serviceClass < 2; ++serviceClass) {
      l2l3::renumber(sig, F::kNumber);
      ose::put32(sig, F::kPortIfIndex, port);
      ose::put8(sig, F::kCategory, serviceClass);
      sig = hal_exchange(&sig);
      if (!sig) {
        utils::fdprintf(1, "TM FlowQ stats: receive timeout\n");
        return 0;
      }
      if (ose::get8(sig, HalHeader::kStatus) == HalHeader::kStatusOk && ose::sigsize(&sig) >= F::kSize)
        utils::fdprintf(1, "0x%0X \t%u \t%u \t%u \t%u \t%u\n", port, serviceClass, low(sig, 40), ose::get32(sig, 48),
                        low(sig, 56), low(sig, 64));
    }
  }
  ose::free_buf(&sig);
  return 0;
}

// ---------------------------------------------------------------------------
// Policers

using PolicerAdd = HalTmPolicerAddReq;
using PolicerRm = HalTmPolicerRmReq;
using CpPolicer = HalTmCpPolicerModReq;
using PolicerStats = HalTmPolicerStatsReq;
using Parms = hal_tm_policer_parms_s;

// The policer's parameters from the word `first` on, at `at`.
constexpr std::array<Field, 5> parms(size_t at, int first) {
  return {{{at + Parms::kType, 4, Read::Dec, first},
           {at + Parms::kCir, 4, Read::Dec, first + 1},
           {at + Parms::kPir, 4, Read::Dec, first + 2},
           {at + Parms::kCbs, 4, Read::Dec, first + 3},
           {at + Parms::kPbs, 4, Read::Dec, first + 4}}};
}

int NP_svcmod_tm_menu_add_policer(const menu_entry_s*, int count, char** words) {
  constexpr auto kParms = parms(PolicerAdd::kParms, 2);
  static constexpr Field kFields[] = {{PolicerAdd::kSubscriber, 1, Read::Dec, 0},
                                      {PolicerAdd::kPortIfIndex, 4, Read::Hex, 1},
                                      kParms[0],
                                      kParms[1],
                                      kParms[2],
                                      kParms[3],
                                      kParms[4]};
  l2l3::run(kTm, {"TM Policer add", PolicerAdd::kNumber, PolicerAdd::kSize, 7, kFields}, count, words);
  return 0;
}

// Reported as a policer add.
int NP_svcmod_tm_menu_mod_cppolicer(const menu_entry_s*, int count, char** words) {
  constexpr auto kParms = parms(CpPolicer::kParms, 1);
  static constexpr Field kFields[] = {
      {CpPolicer::kToken, 4, Read::Dec, 0}, kParms[0], kParms[1], kParms[2], kParms[3], kParms[4]};
  l2l3::run(kTm, {"TM Policer add", CpPolicer::kNumber, CpPolicer::kSize, 6, kFields}, count, words);
  return 0;
}

int NP_svcmod_tm_menu_rm_policer(const menu_entry_s*, int count, char** words) {
  l2l3::run(kTm, {"TM Policer rm", PolicerRm::kNumber, PolicerRm::kSize, 2, kSubscriberPort}, count, words);
  return 0;
}

void policer_stats(const char* what, std::span<const Field> fields, bool byToken, int count, char** words) {
  using P = PolicerStats;
  ose::SIGNAL* reply = l2l3::ask(kTm, {what, P::kNumber, P::kSize, 3, fields}, count, words, P::kSize);
  if (!reply) return;
  if (!byToken)
    utils::fdprintf(1, "TM Policer stats for Sub: %u, If: 0x%0X\n", ose::get8(reply, P::kSubscriber),
                    ose::get32(reply, P::kPortIfIndex));
  else
    utils::fdprintf(1, "TM Policer stats for Token %u on NP: %u\n", ose::get32(reply, P::kToken),
                    ose::get32(reply, P::kTargetBlade));
  utils::fdprintf(1,
                  "  greenFrames: %u\n yellowFrames: %u\n    redFrames: %u\n   greenBytes: %u\n  yellowBytes: %u\n"
                  "     redBytes: %u\n hwGreenBytes: %u\nhwYellowBytes: %u\n   hwRedBytes: %u\n",
                  ose::get32(reply, 44), ose::get32(reply, 48), ose::get32(reply, 52), low(reply, 56), low(reply, 64),
                  low(reply, 72), low(reply, 80), low(reply, 88), low(reply, 96));
  ose::free_buf(&reply);
}

int NP_svcmod_tm_menu_query_policer(const menu_entry_s*, int count, char** words) {
  using P = PolicerStats;
  static constexpr Field kFields[] = {{P::kSelector, 1, Read::Fixed, -1, P::kBySubscriberAndPort},
                                      {P::kSubscriber, 1, Read::Dec, 0},
                                      {P::kPortIfIndex, 4, Read::Hex, 1},
                                      {P::kQueryFlag, 1, Read::Dec, 2}};
  policer_stats("TM Policer stats", kFields, false, count, words);
  return 0;
}

int NP_svcmod_tm_menu_query_policer_bytoken(const menu_entry_s*, int count, char** words) {
  using P = PolicerStats;
  static constexpr Field kFields[] = {{P::kSelector, 1, Read::Fixed, -1, 1},
                                      {P::kToken, 4, Read::Dec, 0},
                                      {P::kTargetBlade, 4, Read::Dec, 1},
                                      {P::kQueryFlag, 1, Read::Dec, 2}};
  policer_stats("TM CP Policer stats", kFields, true, count, words);
  return 0;
}

// ---------------------------------------------------------------------------
// Flow control

// `n` 32-bit words from 28, in the order typed.
template <size_t n>
constexpr std::array<Field, n> words_from_28() {
  std::array<Field, n> fields{};
  for (size_t i = 0; i < n; ++i) fields[i] = {28 + 4 * i, 4, Read::Dec, int(i)};
  return fields;
}
constexpr auto kThreeWords = words_from_28<3>();
constexpr auto kEightWords = words_from_28<8>();

int NP_svcmod_tm_menu_config_fcglobal(const menu_entry_s*, int count, char** words) {
  using F = HalTmFcGlobalConfigReq;
  l2l3::run(kTm, {"TM Global config", F::kNumber, F::kSize, 3, kThreeWords}, count, words);
  return 0;
}
int NP_svcmod_tm_menu_config_fcegress(const menu_entry_s*, int count, char** words) {
  using F = HalTmFcEgressFqConfigReq;
  l2l3::run(kTm, {"TM Egress FQ config", F::kNumber, F::kSize, 8, kEightWords}, count, words);
  return 0;
}
int NP_svcmod_tm_menu_config_fcingress(const menu_entry_s*, int count, char** words) {
  using F = HalTmFcIngressFqConfigReq;
  l2l3::run(kTm, {"TM Ingress FQ config", F::kNumber, F::kSize, 8, kEightWords}, count, words);
  return 0;
}
int NP_svcmod_tm_menu_config_fcnpq(const menu_entry_s*, int count, char** words) {
  using F = HalTmFcNpqConfigReq;
  l2l3::run(kTm, {"TM NpQ config", F::kNumber, F::kSize, 3, kThreeWords}, count, words);
  return 0;
}

int NP_svcmod_tm_menu_query_fcnpq(const menu_entry_s*, int count, char** words) {
  using F = HalTmNpQStatsReq;
  static constexpr Field kFields[] = {
      {F::kDestination, 4, Read::Dec, 0}, {F::kNpMask, 2, Read::Hex, 1, 0xFFFF}, {F::kReset, 1, Read::Dec, 2}};
  ose::SIGNAL* reply = l2l3::ask(kTm, {"TM NpQ stats", F::kNumber, F::kSize, 1, kFields}, count, words, F::kSize);
  if (!reply) return 0;
  utils::fdprintf(1, "TM NpQ stats for q: %u\n", ose::get32(reply, F::kDestination));
  for (uint32_t priority = 0; priority < 2; ++priority) {
    const size_t at = 40 + 32 * priority;
    utils::fdprintf(1,
                    "p%u:     forwardedOctets: %u\np%u:     forwardedFrames: %u\np%u: tailDiscardedOctets: %u\n"
                    "p%u:  redDiscardedOctets: %u\n",
                    priority, low(reply, at), priority, ose::get32(reply, at + 8), priority, low(reply, at + 16),
                    priority, low(reply, at + 24));
  }
  ose::free_buf(&reply);
  return 0;
}

const menu_entry_s svcmodTmFlowQMenu[] = {
    {"add", nullptr, "<sub> <port> <scs> <pri> <ssr> <psr> <mbs> <wgt> <qth> <dis>; Config Flow Qs",
     NP_svcmod_tm_menu_add_flowq},
    {"rm", nullptr, "<sub> <port>; Remove Flow Qs", NP_svcmod_tm_menu_rm_flowq},
    {"stats", nullptr, "<sub> <port> <sc> <reset>; get Flow Q stats", NP_svcmod_tm_menu_query_flowq},
    {"allstats", nullptr, "<reset>; get all Flow Q stats", NP_svcmod_tm_menu_query_all_flowq},
    {nullptr, nullptr, nullptr, nullptr},
};

const menu_entry_s svcmodTmPolicerMenu[] = {
    {"add", nullptr, "<sub> <port> <type> <cir> <pir> <cbs> <pbs>; Configure policer", NP_svcmod_tm_menu_add_policer},
    {"modcp", nullptr, "<tokenId> <type> <cir> <pir> <cbs> <pbs>; Configure CP policer",
     NP_svcmod_tm_menu_mod_cppolicer},
    {"rm", nullptr, "<sub> <port>; Delete policer", NP_svcmod_tm_menu_rm_policer},
    {"stats", nullptr, "<sub> <port> <reset>; Get policer stats", NP_svcmod_tm_menu_query_policer},
    {"statst", nullptr,
     "<tokenId> <tb> <reset>; Get policer stats by token_id (0=CP-HI, 1=CP-MED, 2=CP-LOW, 3=CP-FRAG)",
     NP_svcmod_tm_menu_query_policer_bytoken},
    {nullptr, nullptr, nullptr, nullptr},
};

const menu_entry_s svcmodTmFcMenu[] = {
    {"global", nullptr, "<alg> <timer_eg> <timer_in>; Configure Global FC config", NP_svcmod_tm_menu_config_fcglobal},
    {"egress", nullptr,
     "<th0> <th2> <th_tdrp_p1> <th_tdrp_p0> <th_expwcnt_p1> <th_expwcnt_p0> <K> <T>; Configure Egress FC config",
     NP_svcmod_tm_menu_config_fcegress},
    {"ingress", nullptr, "<fqthgt> <fqth0> <fqth1> <fcth0> <fcth1> <sbfcth> <K> <T>; Configure Ingress FC config",
     NP_svcmod_tm_menu_config_fcingress},
    {"npq", nullptr, "<dst> <pri> <th>; Configure NP Q", NP_svcmod_tm_menu_config_fcnpq},
    {"npqstats", nullptr, "<dst> [<npmask> [<reset>]]; get npq stats for nps in mask to dst",
     NP_svcmod_tm_menu_query_fcnpq},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const menu_entry_s svcmodTmMenu[] = {
    {"flowq", svcmodTmFlowQMenu, "Configure and monitor flow queues", nullptr},
    {"policer", svcmodTmPolicerMenu, "Configure and monitor policers", nullptr},
    {"fc", svcmodTmFcMenu, "Configure and monitor flow-control parms", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
