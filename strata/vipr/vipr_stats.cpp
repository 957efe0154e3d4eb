// The IP layer's configuration, status and counters: the ipCfg row, the
// ipStatus row, the totals of the ipCtrs row (the software counters plus
// the agent's figures), the ipDosAttackCtrs row, the layer's if_stat row.

#include <utility>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/api/hal_vipr_api.h"
#include "strata/layer/if_tables.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_tables.h"

namespace strata {
namespace {

// The ipCfg message asking whether to enable forwarding.
constexpr uint8_t kConfirmForwarding = 1;

// The agent's figures: 32-bit words and 64-bit values at their offsets in
// the statistics reply.
uint64_t w(const ose::SIGNAL* reply, size_t at) { return reply ? ose::get32(reply, at) : 0; }
// A missing reply reads as 0, which lets vipr_updateIpStats(nullptr) yield the software counters
// alone.
uint64_t d(const ose::SIGNAL* reply, size_t at) { return reply ? ose::get64(reply, at) : 0; }

// Which figures of the reply each total adds (words, then values).
struct Sum {
  size_t counter;
  std::initializer_list<size_t> words, values;
};
// One figure may feed several totals. With 2 in word 40 and 10 in value 104, inReceives grows by
// 12, inHdrErrors by 2 and forwDatagrams by 10. Counters not listed, such as inDelivers, keep
// their software count.
const Sum kTotals[] = {
    {ViprCtr::inReceives, {40, 44, 48, 52, 56, 60, 68, 72, 76, 80, 84}, {104, 112}},
    {ViprCtr::inHdrErrors, {40, 52, 56, 72, 80}, {}},
    {ViprCtr::inAddrErrors, {44, 48, 80}, {}},
    {ViprCtr::forwDatagrams, {}, {104, 112}},
    {ViprCtr::inDiscards, {76}, {}},
    {ViprCtr::optionsSet, {88}, {}},
    {ViprCtr::outNoRoutes, {60}, {}},
    {ViprCtr::reasmTimeout, {}, {216}},
    {ViprCtr::reasmOKs, {}, {192}},
    {ViprCtr::reasmFails, {}, {200, 208}},
    {ViprCtr::fragOKs, {}, {120}},
    {ViprCtr::fragFails, {92}, {128, 136}},
    {ViprCtr::fragCreates, {96}, {}},
};

// The DoS counters, each one value or word of the reply.
const std::pair<size_t, size_t> kDosWords[] = {{ViprDosCtr::badHdrChecksum, 56}, {ViprDosCtr::martianAddrs, 80}};
// The highest offset here and in kTotals is 216, so the last value ends at byte 224, exactly
// kStatsReplySize. A figure further out needs that size raised too, or the read would pass the end
// of the reply.
const std::pair<size_t, size_t> kDosValues[] = {
    {ViprDosCtr::droppedFrags, 128},
    {ViprDosCtr::completedPktsBad, 200},
    {ViprDosCtr::completedPktsDropped, 208},
    {ViprDosCtr::incompletePktsTimeout, 216},
    {ViprDosCtr::fragLenBelowIphl, 144},
    {ViprDosCtr::fragLenExceedsIphl, 152},
    {ViprDosCtr::tinyFrag, 160},
    {ViprDosCtr::pingOfDeath, 168},
    {ViprDosCtr::fragNoMemory, 176},
};

// The reply's size that holds every figure read.
constexpr ose::OSBUFSIZE kStatsReplySize = 224;

}  // namespace

// ---------------------------------------------------------------------------
// Configuration and status

uint32_t Vipr::vipr_setIpCfg(ipCfgTable& row) {
  // Only fields present in the row are applied. A TTL outside 1 to 255 is refused before any
  // setting has changed, and the field is flagged for the answer.
  if (row.isPresent(ipCfgBaseTable::ttl_fx)) {
    if (row.ttl == 0 || row.ttl > 255) {
      row.flagField(ipCfgBaseTable::ttl_fx);
      return cairn::CAIRN_INVALID_FIELD;
    }
    v_defaultTtl = row.ttl;
  }
  if (row.isPresent(ipCfgBaseTable::forwarding_fx)) {
    // Enabling forwarding needs the operator's confirmation only when management and Ethernet
    // interfaces exist side by side. While v_ipMgmtInited is unset the question is skipped, so a
    // replayed row is taken unasked.
    if (v_ipMgmtInited && row.forwarding && v_mgmtIntfs > 0 && vipr_numEthNpIntf() > 0 &&
        !row.confirm(kConfirmForwarding))
      return cairn::CAIRN_CONFIRM_NEEDED;
    v_fwdConfigured = row.forwarding;
    // v_fwdConfigured records the wish and v_fwdEnabled what is in force; when vipr_gatedPurge
    // returns true, the value in force is not changed here.
    if (!vipr_gatedPurge()) v_fwdEnabled = v_fwdConfigured;
  } else {
    // A row that does not set forwarding is filled with the value in force.
    row.set_forwarding(v_fwdEnabled != 0);
  }
  const bool admin = row.isPresent(ipCfgBaseTable::tcpResponderAdminState_fx);
  const bool port = row.isPresent(ipCfgBaseTable::tcpResponderReceivePort_fx);
  if (admin) v_echoAdmin = row.tcpResponderAdminState;
  if (port) v_echoPort = row.tcpResponderReceivePort;
  // Called once, after both fields are stored, so the responder sees the new state and port
  // together.
  if (admin || port) v_echo->configUpdate("Config-Change");
  // A replayed row is saved again with the values in force.
  if (!v_ipMgmtInited) row.modify(cairn::kDefaultSubRealm);
  return cairn::CAIRN_SUCCESS;
}

uint32_t Vipr::vipr_getIpStatus(ipStatusTable& row) {
  row.set_ipIfIndex(l_index.word);
  // Reports the value in force, which can differ from the configured one.
  row.set_forwarding(v_fwdEnabled != 0);
  v_echo->getOper(row);
  return cairn::CAIRN_SUCCESS;
}

uint32_t Vipr::l_getIfStats(if_statTable& row) {
  // The base class fills the row first, so the two values set afterwards stand whatever it wrote.
  const uint32_t result = Layer::l_getIfStats(row);
  row.set_type(126);
  row.set_connPresent(2);
  return result;
}

// ---------------------------------------------------------------------------
// Counters

uint32_t Vipr::vipr_askIpStats(uint8_t kind, ose::SIGNAL* request) {
  // Either answers at once from the layer's own counters or asks the agent and returns
  // CAIRN_PENDING_RESPONSE. In the second case handle_hal_globalIpRsp completes the request when
  // the reply arrives.
  if (!l_halPid) {
    // Without the agent every packet is the layer's own.
    if (kind == ViprHalRequest::kIpCtrs) return vipr_updateIpStats(nullptr);
    vipr_setIpDosAttackCtrs();
    return cairn::CAIRN_SUCCESS;
  }
  // The request's own id travels to the agent as the tag and leads the reply back to the request.
  const uint32_t tag = ose::get32(request, cairn::kRequestId);
  // A second request under the same id would overwrite the waiting entry, and the first would
  // never be answered.
  if (v_halRequests.count(tag)) return cairn::CAIRN_RESOURCE_IN_USE;
  if (hal::halapi_vipr_get_ip_global_stats(l_vr, 0, tag, l_halPid) != 0) return cairn::CAIRN_CMD_FAILED;
  // Entered only once the agent has been asked, so on a failure no entry is left behind and the
  // caller still holds the request.
  v_halRequests[tag] = {kind, request};
  return cairn::CAIRN_PENDING_RESPONSE;
}

// Null stands for having no agent and is valid; a reply with an error status leaves totals and row
// untouched.
uint32_t Vipr::vipr_updateIpStats(const ose::SIGNAL* reply) {
  if (reply && ose::get8(reply, hal::HalHeader::kStatus) != 0) {
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_bad_hal_ipstats, l_nameStr());
    return cairn::CAIRN_NO_ENTRY;
  }
  // The totals start again from the software counters at each read, so the agent's figures are not
  // added twice. With 5 in software, agent figures of 7 and later 9 give 12 and then 14.
  v_ctrs.total = v_ctrs.software;
  for (const Sum& sum : kTotals) {
    for (size_t at : sum.words) v_ctrs.total[sum.counter] += w(reply, at);
    for (size_t at : sum.values) v_ctrs.total[sum.counter] += d(reply, at);
  }
  vipr_setIpCtrs();
  return cairn::CAIRN_SUCCESS;
}

// Needs a reply, unlike vipr_updateIpStats. The figures replace the stored ones, since these
// counters have no software share.
uint32_t Vipr::vipr_updateIpDosAttackStats(const ose::SIGNAL* reply) {
  if (ose::get8(reply, hal::HalHeader::kStatus) != 0) {
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_bad_hal_ipstats, l_nameStr());
    return cairn::CAIRN_NO_ENTRY;
  }
  for (auto [counter, at] : kDosWords) v_ctrs.dos[counter] = w(reply, at);
  for (auto [counter, at] : kDosValues) v_ctrs.dos[counter] = d(reply, at);
  vipr_setIpDosAttackCtrs();
  return cairn::CAIRN_SUCCESS;
}

// Copies the totals into the row. The pairs tie each counter to its setter, so their order does
// not matter.
void Vipr::vipr_setIpCtrs() {
  ipCtrsTable& row = *v_ipCtrs;
  row.clearValues();
  const auto& t = v_ctrs.total;
  using R = ipCtrsBaseTable;
  static constexpr std::pair<size_t, void (R::*)(uint64_t)> kFields[] = {
      {ViprCtr::inReceives, &R::set_inReceives},     {ViprCtr::inHdrErrors, &R::set_inHdrErrors},
      {ViprCtr::inAddrErrors, &R::set_inAddrErrors}, {ViprCtr::forwDatagrams, &R::set_forwDatagrams},
      {ViprCtr::unknownProts, &R::set_unknownProts}, {ViprCtr::inDiscards, &R::set_inDiscards},
      {ViprCtr::inDelivers, &R::set_inDelivers},     {ViprCtr::outRequests, &R::set_outRequests},
      {ViprCtr::outDiscards, &R::set_outDiscards},   {ViprCtr::outNoRoutes, &R::set_outNoRoutes},
      {ViprCtr::reasmTimeout, &R::set_reasmTimeout}, {ViprCtr::reasmReqds, &R::set_reasmReqds},
      {ViprCtr::reasmOKs, &R::set_reasmOKs},         {ViprCtr::reasmFails, &R::set_reasmFails},
      {ViprCtr::fragOKs, &R::set_fragOKs},           {ViprCtr::fragFails, &R::set_fragFails},
      {ViprCtr::arpTotalQue, &R::set_arpTotalQue},   {ViprCtr::arpTotalQueOverflow, &R::set_arpTotalQueOverflow},
      {ViprCtr::optionsSet, &R::set_optionsSet},
  };
  for (auto [counter, set] : kFields) (row.*set)(t[counter]);
  // Set apart from the table because it is cut to 32 bits: a total of 4294967301 shows as 5.
  row.set_fragCreates(uint32_t(t[ViprCtr::fragCreates]));
  row.set_routingDiscards(0);
  v_echo->getStats(row);
}

void Vipr::vipr_setIpDosAttackCtrs() {
  ipDosAttackCtrsTable& row = *v_ipDos;
  row.clearValues();
  using R = ipDosAttackCtrsBaseTable;
  // The position in this list is the counter's index, so the order must follow ViprDosCtr. The
  // assertion below catches a missing entry but not two swapped ones.
  static constexpr void (R::*kFields[])(uint64_t) = {
      &R::set_badHdrChecksum,   &R::set_martianAddrs,         &R::set_droppedFrags,
      &R::set_completedPktsBad, &R::set_completedPktsDropped, &R::set_incompletePktsTimeout,
      &R::set_fragLenBelowIphl, &R::set_fragLenExceedsIphl,   &R::set_tinyFrag,
      &R::set_pingOfDeath,      &R::set_fragNoMemory,
  };
  static_assert(std::size(kFields) == ViprDosCtr::kCount);
  for (size_t i = 0; i < ViprDosCtr::kCount; ++i) (row.*kFields[i])(v_ctrs.dos[i]);
}

// ---------------------------------------------------------------------------
// The agent's statistics reply

void Vipr::handle_hal_globalIpRsp(ose::SIGNAL* reply) {
  // This one test covers all the offsets read later; the readers do no bounds checks of their own.
  if (ose::sigsize(&reply) < kStatsReplySize) return;
  auto it = v_halRequests.find(ose::get32(reply, hal::HalHeader::kTag));
  // A reply whose tag matches no waiting request is ignored.
  if (it == v_halRequests.end()) return;
  // Copied out before the erase, which invalidates the iterator.
  auto [kind, request] = it->second;
  v_halRequests.erase(it);
  // The update runs as the argument, so the row is already filled when the response is sent, and
  // its result becomes the response's status.
  if (kind == ViprHalRequest::kIpCtrs)
    v_ipCtrs->sendResponse(&request, cairn::cairn_err(vipr_updateIpStats(reply)));
  else
    v_ipDos->sendResponse(&request, cairn::cairn_err(vipr_updateIpDosAttackStats(reply)));
}

// ---------------------------------------------------------------------------
// The tables

cairn::cairn_err ipCfgTable::create_imp() { return cairn::cairn_err(layer_.vipr_setIpCfg(*this)); }
// Creating and modifying share one routine, which works because it applies only the fields
// present.
cairn::cairn_err ipCfgTable::modify_imp() { return cairn::cairn_err(layer_.vipr_setIpCfg(*this)); }
cairn::cairn_err ipStatusTable::get_imp() { return cairn::cairn_err(layer_.vipr_getIpStatus(*this)); }

namespace {
// A counter read: the request stays with the layer while the agent is
// asked.
template <class Table>
cairn::cairn_err askStats(Vipr& layer, Table& table, uint8_t kind) {
  const uint32_t result = layer.vipr_askIpStats(kind, table.request());
  // The request is taken from the table only when an answer is still to come. With any other
  // result it stays there, and the returned code is the answer.
  if (result == cairn::CAIRN_PENDING_RESPONSE) table.takeRequest();
  return cairn::cairn_err(result);
}
}  // namespace

cairn::cairn_err ipCtrsTable::get_imp() { return askStats(layer_, *this, ViprHalRequest::kIpCtrs); }
cairn::cairn_err ipDosAttackCtrsTable::get_imp() { return askStats(layer_, *this, ViprHalRequest::kIpDosAttackCtrs); }

}  // namespace strata
