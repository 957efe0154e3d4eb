// The health-check statistics of the real services, read through the
// broker: "ServerHealthCheckStatsForRS" (four values per real service of a
// group, keyed by the real-service and group names) and
// "ServerHealthCheckStatsForSG" (every value the results database holds of a
// real service, keyed by the group and real-service names).
//
// The results process owns both tables and serves them inside its own
// dispatch, between the signals that change the records: a row is read in
// one piece and the tables keep nothing of their own, so no lock is taken.
// Write requests answer 36.
#pragma once

#include <cstdint>
#include <string>

#include "serverHealthCheck_schema.h"

namespace fulcrum {

class ShcHealthCheckResults;
struct ShcDatabaseMasterEntry;
struct ShcHealthCheckResultsTable;

class ServerHealthCheckStatsForRSTable : public ServerHealthCheckStatsForRSBaseTable {
 public:
  ServerHealthCheckStatsForRSTable(cairn::em_Lib* agent, cairn::em_RegType_t type, uint32_t subRealm);
  // The database every row is read from; 0.
  int Initialize(ShcHealthCheckResults* results);

 protected:
  // The record of the long name "rs (sg)" of the keys (an absent key counts
  // as empty); 37 when there is none.
  cairn::cairn_err get_imp() override;
  // The record after the keys' long name in long-name order (the first
  // without keys), its names set as the keys; 37 after the last.
  cairn::cairn_err next_imp() override;

 private:
  void report(const ShcHealthCheckResultsTable& record);
  ShcHealthCheckResults* results_ = nullptr;
};

class ServerHealthCheckStatsForSGTable : public ServerHealthCheckStatsForSGBaseTable {
 public:
  ServerHealthCheckStatsForSGTable(cairn::em_Lib* agent, cairn::em_RegType_t type, uint32_t subRealm);
  int Initialize(ShcHealthCheckResults* results);

  // The group-level values from a group's database; false and nothing set
  // without one.
  bool ReportSgLevelRsStats(const ShcDatabaseMasterEntry* master);
  // The standby values of a record; false without one.
  bool ReportRsStandByStats(const ShcHealthCheckResultsTable* record);

 protected:
  // The record of (RealServiceName, ServiceGroupName); 37 when none.
  cairn::cairn_err get_imp() override;
  // Group by group in name order and, within a group, real service by real
  // service in name order; 37 after the last, and at a group without real
  // services.
  cairn::cairn_err next_imp() override;

 private:
  void report(const ShcDatabaseMasterEntry& master, const ShcHealthCheckResultsTable& record);
  ShcHealthCheckResults* results_ = nullptr;
};

// The text between the first "(" and the first ")" of a long name; the
// whole long name when they are missing or out of order.
std::string shcGroupOfLongName(const std::string& longName);

}  // namespace fulcrum
