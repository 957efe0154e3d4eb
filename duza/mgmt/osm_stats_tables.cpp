// The rows of the statistics tables, filled from the entries' totals.
#include "duza/mgmt/osm_stats_tables.h"

#include <algorithm>

#include "duza/mgmt/osmcairntable_pp.h"
#include "duza/mgmt/osmcairntable_qp.h"
#include "duza/mgmt/osmcairntable_rs.h"
#include "duza/mgmt/osmcairntable_sg.h"
#include "duza/mgmt/osmcairntable_vs.h"

namespace duza {
namespace {

using cairn::CAIRN_NO_ENTRY;
using cairn::CAIRN_SUCCESS;
constexpr uint32_t kNone = cairn::cairn_NamedIndex_t::kNoIndex;

constexpr uint32_t kFtpCompanion = 512;

constexpr uint32_t QPA_FORWARD = 0, PPA_RETURN = 0;

template <class E, class M>
E* findEntry(const M& map, uint32_t index) {
  return static_cast<E*>(map.find(index));
}

// The entry after `index` (none counts as 0) in ascending order.
template <class M>
auto entryAfter(const M& map, uint32_t index) {
  const uint32_t from = index == kNone ? 0 : index;
  return std::find_if(map.begin(), map.end(), [&](const auto& slot) { return slot.id > from; });
}

// A real service's nine basic totals, in the fields of RS_L5_Stats and
// SG_L5_Summary_Stats alike.
template <class Row>
void fillRealService(Row& row, const osmcairntable_RealServiceEntry& rs) {
  const uint32_t* t = rs.basicStats;
  row.set_serverPeakSessions(t[1]);
  row.set_serverObjectsSent(t[2]);
  row.set_serverObjectsReceived(t[3]);
  row.set_serverConnectFailures(t[4]);
  row.set_serverWriteFailures(t[5]);
  row.set_serverReadFailures(t[6]);
  row.set_serverInvalidHTTPResponses(t[7]);
  row.set_currentPooled(t[8]);
  row.set_numPooled(t[9]);
}

// Current and peak connections, successful and failed handshakes.
template <class Row>
void fillSsl(Row& row, const uint32_t (&ssl)[4]) {
  row.set_sslCurrentConnections(ssl[0]);
  row.set_sslPeakConnections(ssl[1]);
  row.set_sslHandshakesSuccess(ssl[2]);
  row.set_sslHandshakesFailure(ssl[3]);
}

}  // namespace

cairn::cairn_err VS_L5_StatsTable::get_imp() {
  clearValuePresence(1);
  const auto* vs = tables_->virtualServices.find(name.index);
  if (vs == nullptr) return CAIRN_NO_ENTRY;
  uint32_t totals[8];
  std::copy(vs->basicStats, vs->basicStats + 8, totals);
  if (osm_isFtpAppSvcType(vs->appServiceType)) {
    const auto* companion = tables_->virtualServices.find((name.index + kFtpCompanion) % 65536);
    if (companion == nullptr) return CAIRN_NO_ENTRY;
    totals[1] = std::max(totals[1], companion->basicStats[1]);
    for (size_t i = 2; i < 8; ++i) totals[i] += companion->basicStats[i];
  }
  set_clientPeakSessions(totals[1]);
  set_clientObjectsSent(totals[2]);
  set_clientObjectsReceived(totals[3]);
  set_clientWriteFailures(totals[4]);
  set_clientReadFailures(totals[5]);
  set_tunnelingDecisions(totals[6]);
  set_noPredicateMatchCounts(totals[7]);
  return CAIRN_SUCCESS;
}

cairn::cairn_err QP_L5_StatsTable::get_imp() {
  clearValuePresence(1);
  const auto* qp = findEntry<osmcairntable_RequestPolicyEntry>(tables_->requestPolicies, name.index);
  if (qp == nullptr) return CAIRN_NO_ENTRY;
  set_policyHits(qp->policyHits);
  set_sorryServiceHits(qp->sorryServiceHits);
  if (qp->requestPolicyActionType == QPA_FORWARD) {
    set_pooled(qp->pooled);
    set_cookieForwards(qp->cookieForwards);
  }
  return CAIRN_SUCCESS;
}

cairn::cairn_err PP_L5_StatsTable::get_imp() {
  clearValuePresence(1);
  const auto* pp = findEntry<osmcairntable_ResponsePolicyEntry>(tables_->responsePolicies, name.index);
  if (pp == nullptr) return CAIRN_NO_ENTRY;
  set_policyHits(pp->policyHits);
  if (pp->ppActionType == PPA_RETURN)
    set_cookieInserts(pp->cookieInserts);
  else
    set_sorryServiceHits(pp->sorryServiceHits);
  return CAIRN_SUCCESS;
}

cairn::cairn_err SG_L5_StatsTable::get_imp() {
  clearValuePresence(1);
  const auto* sg = findEntry<osmcairntable_ServiceGroupEntry>(tables_->serviceGroups, name.index);
  if (sg == nullptr) return CAIRN_NO_ENTRY;
  set_fulcrumTableEmptyCounts(sg->summaryStats[kOsmSgTableEmptyCounts]);
  return CAIRN_SUCCESS;
}

cairn::cairn_err RS_L5_StatsTable::get_imp() {
  clearValuePresence(1);
  const auto* rs = findEntry<osmcairntable_RealServiceEntry>(tables_->realServices, name.index);
  if (rs == nullptr) return CAIRN_NO_ENTRY;
  fillRealService(*this, *rs);
  return CAIRN_SUCCESS;
}

cairn::cairn_err VS_SSL_StatsTable::get_imp() {
  clearValuePresence(1);
  const auto* vs = tables_->virtualServices.find(name.index);
  if (vs == nullptr) return CAIRN_NO_ENTRY;
  fillSsl(*this, vs->sslStats);
  return CAIRN_SUCCESS;
}

cairn::cairn_err VS_SSL_StatsTable::next_imp() {
  clearValuePresence(1);
  const auto at = entryAfter(tables_->virtualServices, name.index);
  if (at == tables_->virtualServices.end()) return CAIRN_NO_ENTRY;
  set_name(cairn::cairn_NamedIndex_t(at->id, at->entry->namedIndex.name));
  fillSsl(*this, at->entry->sslStats);
  return CAIRN_SUCCESS;
}

cairn::cairn_err RS_SSL_StatsTable::get_imp() {
  clearValuePresence(1);
  const auto* rs = findEntry<osmcairntable_RealServiceEntry>(tables_->realServices, name.index);
  if (rs == nullptr) return CAIRN_NO_ENTRY;
  fillSsl(*this, rs->sslStats);
  return CAIRN_SUCCESS;
}

cairn::cairn_err RS_SSL_StatsTable::next_imp() {
  clearValuePresence(1);
  const auto at = entryAfter(tables_->realServices, name.index);
  if (at == tables_->realServices.end()) return CAIRN_NO_ENTRY;
  const auto& rs = static_cast<const osmcairntable_RealServiceEntry&>(*at->entry);
  set_name(cairn::cairn_NamedIndex_t(at->id, rs.namedIndex.name));
  fillSsl(*this, rs.sslStats);
  return CAIRN_SUCCESS;
}

SG_OSM_Table::~SG_OSM_Table() {
  name.cleanup();
  healthName.cleanup();
  cfgRealServices.clear();
  standbyRealServices.clear();
  responsePolicyList.clear();
  responseTransformList.clear();
}

namespace {

const osmcairntable_ServiceGroupEntry* groupOf(const osmcairntable_t& tables, uint32_t index) {
  return findEntry<osmcairntable_ServiceGroupEntry>(tables.serviceGroups, index);
}

// A real service's place in the group's member list; the list's length
// when it is no member.
uint32_t memberPosition(const osmcairntable_ServiceGroupEntry& sg, uint32_t rs) {
  const uint16_t* end = sg.realServices + sg.numRealServices;
  return uint32_t(std::find(sg.realServices, end, rs) - sg.realServices);
}

}  // namespace

cairn::cairn_err SG_L5_Summary_StatsTable::get_imp() {
  clearValuePresence(2);
  const auto* sg = groupOf(*tables_, name.index);
  const auto* rs = findEntry<osmcairntable_RealServiceEntry>(tables_->realServices, rsName.index);
  if (sg == nullptr || rs == nullptr || memberPosition(*sg, rsName.index) == sg->numRealServices) return CAIRN_NO_ENTRY;
  fillRealService(*this, *rs);
  return CAIRN_SUCCESS;
}

uint32_t SG_L5_Summary_StatsTable::nextGroup(const cairn::cairn_NamedIndex_t& after) {
  groups_->clearKeys();
  groups_->clearValues();
  groups_->set_name(after);
  for (;;) {
    if (groups_->next() != CAIRN_SUCCESS || !groups_->isPresent(SG_OSM_Table::name_fx)) return kNone;
    const uint32_t group = groups_->name.index;
    // Groups corral has but this process does not, and groups without
    // real services, are stepped over; the row's key is the next ask's.
    const auto* sg = groupOf(*tables_, group);
    if (sg != nullptr && sg->numRealServices != 0) return group;
    groups_->clearValues();
  }
}

cairn::cairn_err SG_L5_Summary_StatsTable::answerMember(uint32_t group, uint32_t position) {
  const auto* sg = groupOf(*tables_, group);
  if (sg == nullptr || position >= sg->numRealServices) return CAIRN_NO_ENTRY;
  const uint32_t member = sg->realServices[position];
  const auto* rs = findEntry<osmcairntable_RealServiceEntry>(tables_->realServices, member);
  if (rs == nullptr) return CAIRN_NO_ENTRY;
  set_name(cairn::cairn_NamedIndex_t(group, sg->namedIndex.name));
  set_rsName(cairn::cairn_NamedIndex_t(member, rs->namedIndex.name));
  fillRealService(*this, *rs);
  return CAIRN_SUCCESS;
}

cairn::cairn_err SG_L5_Summary_StatsTable::next_imp() {
  clearValuePresence(2);
  const uint32_t rsKey = rsName.index;
  if (name.index == kNone) {
    const uint32_t group = nextGroup(cairn::cairn_NamedIndex_t());
    if (group == kNone) return CAIRN_NO_ENTRY;
    return answerMember(group, rsKey == kNone ? 0 : memberPosition(*groupOf(*tables_, group), rsKey));
  }
  const uint32_t group = name.index;
  const auto* sg = groupOf(*tables_, group);
  if (sg == nullptr) return CAIRN_NO_ENTRY;
  if (rsKey == kNone) return answerMember(group, 0);
  const uint32_t position = memberPosition(*sg, rsKey) + 1;
  if (position < sg->numRealServices) return answerMember(group, position);
  const uint32_t next = nextGroup(name);
  return next == kNone ? CAIRN_NO_ENTRY : answerMember(next, 0);
}

}  // namespace duza
