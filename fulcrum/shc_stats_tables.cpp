// The health-check statistics tables (see shc_stats_tables.h).
#include "fulcrum/shc_stats_tables.h"

#include <string>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_utility.h"

namespace fulcrum {

using cairn::cairn_err;

namespace {

constexpr uint32_t kActive = 1, kNotActive = 2;
constexpr uint32_t kRolePrimary = 1, kRoleStandby = 2;
// ScriptStatus has no value for "no script ran".
constexpr uint32_t kNoScriptStatus = 0xFFFFFFFF;
// "rs (sg)" with its NUL.
constexpr int kLongNameBytes = 134;

std::string longNameOf(const std::string& realService, const std::string& group) {
  char buffer[kLongNameBytes] = {};
  if (shc_CalculateRSLongName(group.c_str(), realService.c_str(), buffer, kLongNameBytes) != 1) return {};
  return buffer;
}

const char* nameOf(const cairn::cairn_NamedIndex_t& key) { return key.name() != nullptr ? key.name() : ""; }

}  // namespace

std::string shcGroupOfLongName(const std::string& longName) {
  const size_t open = longName.find('(');
  const size_t close = longName.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return longName;
  return longName.substr(open + 1, close - open - 1);
}

ServerHealthCheckStatsForRSTable::ServerHealthCheckStatsForRSTable(cairn::em_Lib* agent, cairn::em_RegType_t type,
                                                                   uint32_t subRealm)
    : ServerHealthCheckStatsForRSBaseTable(agent, type, subRealm) {}

int ServerHealthCheckStatsForRSTable::Initialize(ShcHealthCheckResults* results) {
  results_ = results;
  return 0;
}

void ServerHealthCheckStatsForRSTable::report(const ShcHealthCheckResultsTable& record) {
  set_Status(record.state);
  set_LastLatency(record.lastLatency);
  set_AverageLatency(record.averageLatency);
  set_Weight(record.weight);
}

cairn_err ServerHealthCheckStatsForRSTable::get_imp() {
  const std::string longName = longNameOf(RealServiceName, ServiceGroupName);
  const ShcHealthCheckResultsTable* record = results_->LookupServiceByLongName(longName.c_str());
  if (record == nullptr) return cairn::CAIRN_NO_ENTRY;
  report(*record);
  return cairn::CAIRN_SUCCESS;
}

cairn_err ServerHealthCheckStatsForRSTable::next_imp() {
  const std::string after = longNameOf(RealServiceName, ServiceGroupName);
  const ShcHealthCheckResultsTable* record = results_->NextServiceByLongName(after.c_str());
  if (record == nullptr) return cairn::CAIRN_NO_ENTRY;
  report(*record);
  set_RealServiceName(record->name);
  set_ServiceGroupName(shcGroupOfLongName(record->longName));
  return cairn::CAIRN_SUCCESS;
}

ServerHealthCheckStatsForSGTable::ServerHealthCheckStatsForSGTable(cairn::em_Lib* agent, cairn::em_RegType_t type,
                                                                   uint32_t subRealm)
    : ServerHealthCheckStatsForSGBaseTable(agent, type, subRealm) {}

int ServerHealthCheckStatsForSGTable::Initialize(ShcHealthCheckResults* results) {
  results_ = results;
  return 0;
}

bool ServerHealthCheckStatsForSGTable::ReportSgLevelRsStats(const ShcDatabaseMasterEntry* master) {
  if (master == nullptr) return false;
  set_ActivityUpdateTime(master->activity[0]);
  set_CurrentPassiveCounter(master->activity[1]);
  set_InterProcCommErrors(master->activity[2]);
  set_probeMinActivityTime(shcMinimumActivityTime(*master));
  return true;
}

bool ServerHealthCheckStatsForSGTable::ReportRsStandByStats(const ShcHealthCheckResultsTable* record) {
  if (record == nullptr) return false;
  set_activeState(shcServerIsConsideredActive(record) ? kActive : kNotActive);
  if (record->role == kShcRolePrimary) {
    set_rsRole(kRolePrimary);
    set_activeDuration("-");
    return true;
  }
  set_rsRole(kRoleStandby);
  const uint32_t now = shcGetOperTime();
  const uint32_t seconds =
      record->activationTime != 0 && record->activationTime < now ? now - record->activationTime : 0;
  set_activeDuration(std::to_string(seconds));
  set_initialStandbyCause(record->activationCause + 1);
  set_currentStandbyCause(record->currentCause + 1);
  return true;
}

void ServerHealthCheckStatsForSGTable::report(const ShcDatabaseMasterEntry& master,
                                              const ShcHealthCheckResultsTable& r) {
  set_Status(r.state);
  set_LastLatency(r.lastLatency);
  set_AverageLatency(r.averageLatency);
  set_Weight(r.weight);
  set_ProbeCount(r.updates);
  set_InLineCountTotal(r.ilTotal);
  set_InLineCountWeightAdjust(r.ilAdj);
  set_InLineCountStatusDead(r.ilDead);
  set_InLineTimestamp(r.ilLastTime);
  set_InLineWeight(r.ilLastWeight);
  set_InLineStatus(r.ilLastStatus);
  set_InLineFailures(r.ilFailures);
  set_InLineSuccesses(r.ilSuccesses);
  set_IntervalTimeLast(r.lastInterval);
  set_IntervalTimeAverage(r.averageInterval[0]);
  set_IntervalTimeMinimum(r.minInterval);
  set_IntervalTimeMaximum(r.maxInterval);
  set_InLineRsStatus(r.ilState);
  set_ProbeCountGood(r.successes);
  set_ProbeCountBad(r.failures);
  set_ProbeCountGoodSkipped(r.passiveSkips);
  char history[40] = {};
  int percent = 0;
  if (shc_FormatHistoryString(r.probeHistory, int(r.updates), history, int(sizeof history), &percent) >= 0) {
    set_ProbeHistory(history);
    set_ProbeHistoryPercent(percent);
  }
  // The in-line successes are the activity that sets the ok-time.
  set_ActivitySuccessTime(r.okTime);
  set_InLineCountRsActivity(r.ilSuccesses);
  if (uint32_t(r.exitCode) != kNoScriptStatus) set_scriptProbeStatus(r.exitCode);
  ReportRsStandByStats(&r);
  ReportSgLevelRsStats(&master);
}

cairn_err ServerHealthCheckStatsForSGTable::get_imp() {
  ShcDatabaseMasterEntry* master = nullptr;
  const ShcHealthCheckResultsTable* record =
      results_->LookupServiceByNames(nameOf(RealServiceName), nameOf(ServiceGroupName), &master);
  if (record == nullptr) return cairn::CAIRN_NO_ENTRY;
  report(*master, *record);
  return cairn::CAIRN_SUCCESS;
}

cairn_err ServerHealthCheckStatsForSGTable::next_imp() {
  const std::string group = nameOf(ServiceGroupName);
  ShcDatabaseMasterEntry* db = nullptr;
  ShcHealthCheckResultsTable* record = nullptr;
  if (group.empty()) {
    db = results_->NextDatabaseByName("");
    if (db == nullptr) return cairn::CAIRN_NO_ENTRY;
    record = ShcHealthCheckResults::NextServiceByName(*db, "");
  } else {
    db = results_->LookupDatabaseMasterListEntryByName(group.c_str());
    if (db != nullptr) record = ShcHealthCheckResults::NextServiceByName(*db, nameOf(RealServiceName));
  }
  if (record == nullptr) {
    // The walk ends at a group without real services, even when further
    // groups follow.
    db = results_->NextDatabaseByName(db != nullptr ? db->name : group.c_str());
    if (db == nullptr) return cairn::CAIRN_NO_ENTRY;
    record = ShcHealthCheckResults::NextServiceByName(*db, "");
    if (record == nullptr) return cairn::CAIRN_NO_ENTRY;
  }
  set_ServiceGroupName(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, db->name));
  set_RealServiceName(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, record->name));
  report(*db, *record);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace fulcrum
