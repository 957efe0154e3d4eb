// The results database "shcDatabase.<vSwitch>": one process per vSwitch
// that turns the probes' results into a state per real server (down, dying,
// up), weighs the servers in service, cuts the 16-bit hash space into one
// range per server and pushes the tables: to the hardware-abstraction agent
// (target-table writes) for the layer-4 service types, to the registered
// forwarding processes (weight tables) for the type they balance. It takes
// the forwarding processes' in-line reports and registrations and the
// subscriber manager's TTE groups, activates standby servers, and answers
// the virtual-services core's status queries.
//
// All state lives in one ShcHealthCheckResults; the records never leave the
// process (their fields are host words, their arrays standard containers).
// What travels is laid out in shc_results_signals.h.
//
// Signals are taken only from those who send them: configuration from the
// realm master, probe results and activity requests from processes pointed
// at this one (their HealthCheckResultsProcId), in-line reports from
// registered forwarding processes, the agent's hunt answer, attach and write
// replies from the agent. Others are freed with an Error trace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fulcrum/shc_timer.h"
#include "hal/agent/hal_signals.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace fulcrum {

class ServerHealthCheckStatsForRSTable;
class ServerHealthCheckStatsForSGTable;

// RSStatus, and the held-out state of the standby pass.
inline constexpr uint32_t kShcRsDown = 0;
inline constexpr uint32_t kShcRsDying = 1;
inline constexpr uint32_t kShcRsUp = 2;
inline constexpr uint32_t kShcRsHeldOut = 6;
// RSILStatus beyond the three above.
inline constexpr uint32_t kShcIlDisabled = 3;
inline constexpr uint32_t kShcIlOther = 4;
// Weight modes.
inline constexpr uint32_t kShcWeightConfigured = 1;
inline constexpr uint32_t kShcWeightDynamic = 2;
// Service types (the virtual-services core's numbering).
inline constexpr uint32_t kShcSvcL4 = 0;
inline constexpr uint32_t kShcSvcTcpTerminated = 1;
inline constexpr uint32_t kShcSvcFirewall = 2;
inline constexpr uint32_t kShcSvcTd = 5;
// Standby causes.
inline constexpr uint32_t kShcCauseNone = 0;
inline constexpr uint32_t kShcCauseLowFlashCrowd = 1;
inline constexpr uint32_t kShcCauseHighFlashCrowd = 2;
inline constexpr uint32_t kShcCauseReplacement = 3;
// FlashCrowdActivity.
inline constexpr uint32_t kShcFlashCrowdLow = 2;
inline constexpr uint32_t kShcFlashCrowdHigh = 3;

inline constexpr size_t kShcRsNameBytes = 68;
inline constexpr size_t kShcRsLongNameBytes = 136;
inline constexpr size_t kShcSgNameBytes = 68;

// One real server of a service group.
struct ShcHealthCheckResultsTable {
  uint32_t address = 0, port = 0;
  uint32_t state = kShcRsDown;
  uint32_t consecutiveSuccesses = 0, consecutiveFailures = 0;
  uint32_t probeHistory = 0;  // newest outcome in bit 31, 1 = success
  uint32_t alivePercent = 0;
  uint32_t lastLatency = 0, averageLatency = 0;  // microseconds
  uint32_t weightMode = 0, configuredWeight = 0, weight = 0;
  uint32_t rsId = 0;
  char name[kShcRsNameBytes] = {};
  char longName[kShcRsLongNameBytes] = {};
  uint32_t updates = 0, lastProbeTime = 0;
  uint32_t lastInterval = 0, minInterval = 0, maxInterval = 0, averageInterval[2] = {};
  uint32_t successes = 0, failures = 0, passiveSkips = 0;
  // In-line health checks.
  uint32_t ilTotal = 0, ilAdj = 0, ilDead = 0, ilLastTime = 0, ilLastWeight = 0, ilLastStatus = 0;
  uint32_t ilFailures = 0, ilSuccesses = 0, okTime = 0, ilState = kShcRsDown;
  int32_t exitCode = -1;
  // Standby.
  uint32_t role = 0, activated = 0, savedState = 0, activationTime = 0, activationId = 0;
  uint32_t activationCause = 0, currentCause = 0;  // A LIST's round: the result each child method sent since the last.
  struct ListOutcome {
    uint32_t status = 0, latency = 0;
  };
  std::map<uint32_t, ListOutcome> listRound;
};

// One service group's database. results[i] and rsInfo[i] belong to the same
// server at all times.
struct ShcDatabaseMasterEntry {
  uint32_t numServers = 0;
  uint32_t serviceType = 0;
  uint32_t serviceGroup = 0;
  char name[kShcSgNameBytes] = {};
  uint32_t ttId = 0;
  uint32_t dynamicWeightSpace = 0, configuredWeightSpace = 0;
  std::vector<ShcHealthCheckResultsTable> results;
  std::vector<hal::hal_RSInfo_s> rsInfo;
  // From the health-check profile.
  uint32_t retryCountBeforeDead = 0, percentBadBeforeDead = 0, countBeforeAlive = 0, interval = 0;
  uint32_t failureThreshold = 0;
  char profileName[64] = {};
  // Activity of the probes' group.
  uint32_t lastActivity = 0, accumulatedActivity = 0, activity[3] = {};
  // The last table written to the agent.
  uint8_t digest[16] = {};
  uint32_t skipCount = 0;
  // The results as they stood before the last modification.
  std::vector<ShcHealthCheckResultsTable> history;
  // Standby.
  uint32_t totRs = 0, primaryRs = 0, standBy = 0, good = 0, trimmed = 0, activationCounter = 0, standbyCause = 0;
  int32_t firstStandby = -1;  // -1: none
  uint32_t FlashCrowdActivity = 0;
};

// One forwarding process's registration for a group.
struct ShcScpiGroupRecord {
  uint32_t serviceGroup = 0, updateSequence = 0, lastAck = 0, updates = 0, entrySum = 0;
};
struct ShcScpiListEntry {
  ose::PROCESS pid = 0;
  uint32_t updates = 0, entrySum = 0;
  std::vector<ShcScpiGroupRecord> groups;
};
// A target table of TCP-termination sessions.
struct ShcTteGroupEntry {
  ose::PROCESS sender = 0;
  uint32_t group = 0;
  std::vector<hal::hal_TTEInfo_s> entries;
};

// The smallest ok-time of the group's records, 0 while any is not up.
uint32_t shcMinimumActivityTime(const ShcDatabaseMasterEntry& db);

// --- The weights and ranges of a database (shc_weights.cpp), pure.

// Up or dying, and in-line up or dying while il-failure-wgt-adj is set.
int shcServerIsConsideredAlive(const ShcHealthCheckResultsTable* record);
// Alive, and a standby only while activated.
int shcServerIsConsideredActive(const ShcHealthCheckResultsTable* record);
// Latency weights of the active servers (configured ones keep theirs).
void UpdateHealthCheckWeights(ShcDatabaseMasterEntry& db);
// Scales the active servers' weights so that they add up to 65535 exactly,
// each at least 1.
void CoerceHealthCheckWeightsForTheNP(ShcDatabaseMasterEntry& db);
// One contiguous range per active server in record order, 0 to 65535.
void UpdateRSInfoEntries(ShcDatabaseMasterEntry& db);
// The 3092 entries' order: by the 16-bit real-service id.
int duzaEntryCompare(const void* a, const void* b);

class ShcHealthCheckResults : public ShcTimer {
 public:
  ShcHealthCheckResults();
  virtual ~ShcHealthCheckResults();
  ShcHealthCheckResults(const ShcHealthCheckResults&) = delete;
  ShcHealthCheckResults& operator=(const ShcHealthCheckResults&) = delete;

  // Watches the realm master, binds the HAL client (locally in fake mode,
  // else by subscribing to the agent's service), publishes the name,
  // registers the statistics tables with the broker and reads FAKE_OUT_SHC;
  // 1.
  int Initialize();
  // Raises the start event and serves signals; never returns.
  [[noreturn]] void HandleSignal();
  // One signal (taken).
  void ServeSignal(ose::SIGNAL* sig);

  // --- Databases (shc_results.cpp)
  ShcDatabaseMasterEntry* LookupDatabaseMasterListEntry(uint32_t group);
  ShcDatabaseMasterEntry* LookupDatabaseMasterListEntryByName(const char* name);
  ShcDatabaseMasterEntry* LookupDatabaseMasterListEntryByTable(uint32_t ttId);
  static ShcHealthCheckResultsTable* LookupServiceInDatabase(ShcDatabaseMasterEntry& db, uint32_t address,
                                                             uint32_t port);
  static const ShcHealthCheckResultsTable* LookupServiceInDatabaseHistory(const ShcDatabaseMasterEntry& db,
                                                                          uint32_t address, uint32_t port);
  // The statistics tables' orders: records by long name across all groups,
  // groups by name, a group's records by name; each "next" takes the first
  // after the given text (the first of all after an empty one), never an
  // empty name; null when there is none.
  ShcHealthCheckResultsTable* LookupServiceByLongName(const char* longName);
  ShcHealthCheckResultsTable* NextServiceByLongName(const char* longName);
  ShcHealthCheckResultsTable* LookupServiceByNames(const char* realService, const char* group,
                                                   ShcDatabaseMasterEntry** master);
  ShcDatabaseMasterEntry* NextDatabaseByName(const char* group);
  static ShcHealthCheckResultsTable* NextServiceByName(ShcDatabaseMasterEntry& db, const char* realService);
  ShcDatabaseMasterEntry& CreateDatabase(uint32_t group, uint32_t n);
  void DeleteDatabase(uint32_t group);
  // Profiles.
  void AddHealthCheckListEntry(const uint8_t* record);
  void RemoveHealthCheckListEntry(const char* name);
  const uint8_t* LookupHealthCheckListEntry(const char* name) const;
  // -1 for no name, 0 for none / a missing profile / an empty LIST, else 1.
  int HealthCheckProfileIsActive(const char* name) const;
  // The methods of the children of the group's LIST profile (those whose
  // profiles are known); empty when the group's profile is no LIST.
  std::set<uint32_t> ListMethods(const ShcDatabaseMasterEntry& db) const;

  // --- Probe results (shc_results_update.cpp)
  void ProcessHealthCheckUpdate(ose::SIGNAL* sig);
  void UpdateDatabase(ShcDatabaseMasterEntry& db, const uint8_t* entry);
  void ProcessActivityRequest(ose::SIGNAL* sig);
  // Queries (the signal goes back as the reply).
  void HandleVsQueryForRSCounts(ose::SIGNAL* sig);
  void HandleSgQueryForRSCounts(ose::SIGNAL* sig);
  void HandleRsQuery(ose::SIGNAL* sig);

  // --- Pushes (shc_weights.cpp)
  int CheckForFulcrumTableConsumers(uint32_t group);
  int SendL4FwdPathFulcrumUpdate(uint32_t group);
  int SendDuzaFwdPathFulcrumUpdate(uint32_t group);
  int shcDbClearHalUpdateHash(const char* reason, uint32_t ttId);
  int shcDbClearAllHalUpdateHashes(const char* reason);

  // --- Slices, in-line reports, TTE groups (shc_inline.cpp)
  int HandleScpiRegistration(ose::SIGNAL* sig);
  void HandleInLineHealthCheckUpdate(ose::SIGNAL* sig);
  int ProcessInLineDatabaseUpdate(ShcDatabaseMasterEntry* db, const uint8_t* entry);
  int SendDuzaInLineHealtchCheckUpdateAck(ose::PROCESS pid, uint32_t group);
  void HandleOsmTteSgUpdate(ose::SIGNAL* sig);
  ShcScpiListEntry* SearchForScpiListEntry(ose::PROCESS pid);
  static ShcScpiGroupRecord* GetScpiServiceGroupPtr(ShcScpiListEntry* entry, uint32_t group);
  ShcTteGroupEntry* SearchForTteGroup(uint32_t group);

  // --- Standby (shc_standby.cpp)
  void Reset_StandBy_Info(ShcDatabaseMasterEntry* db, const char* caller);
  void Process_RsUpdates(ShcDatabaseMasterEntry* db, const char* caller);

  void PrintDatabase(FILE* out) const;

  std::list<ShcDatabaseMasterEntry>& databases() { return databases_; }
  const std::list<ShcScpiListEntry>& slices() const { return slices_; }
  uint32_t subscriber() const { return subscriber_; }
  ose::PROCESS agent() const { return agent_; }
  bool fakeOut() const { return fakeOut_ != 0; }

 private:
  friend void shcAgentServicePublished(const char*, const char* path, uint32_t);
  void HuntForHal();
  void registerStatsTables();
  void HuntRespFromHal(ose::SIGNAL* sig);
  void handleAgentDeath(ose::SIGNAL* sig);
  void handleConfigUpdate(ose::SIGNAL* sig);
  void handleProfileUpdate(ose::SIGNAL* sig);
  void handleGroupUpdate(ose::SIGNAL* sig);
  void LoadProfile(const uint8_t* record, ShcDatabaseMasterEntry* only, uint32_t action);
  void InitializeDatabase(ShcDatabaseMasterEntry& db, const uint8_t* update, uint32_t n);
  void ModifyDatabaseSize(ShcDatabaseMasterEntry& db, const uint8_t* update, uint32_t n);
  void EnlargeDatabase(ShcDatabaseMasterEntry& db, const uint8_t* update, uint32_t n);
  static void PreserveDatabaseResultsHistory(ShcDatabaseMasterEntry& db);
  void handleWriteReply(ose::SIGNAL* sig);
  void handleTimer(ose::SIGNAL* sig);
  bool pointedAtUs(ose::PROCESS sender) const;
  void shc_TrimStandByRsList(ShcDatabaseMasterEntry& db);
  void shc_RemoveStandByRss(ShcDatabaseMasterEntry& db, uint32_t count);
  void shc_RemoveStandByRs(ShcDatabaseMasterEntry& db);
  void shc_ActivateAndTimestampStandByRsList(ShcDatabaseMasterEntry& db);
  void shc_UnTrimStandByRsList(ShcDatabaseMasterEntry& db);
  ose::SIGNAL* weightTable(const ShcDatabaseMasterEntry* db, uint32_t group);

  std::list<ShcDatabaseMasterEntry> databases_;
  std::list<std::vector<uint8_t>> profiles_;  // whole profile records
  ose::PROCESS realmMaster_ = 0;
  std::list<ShcScpiListEntry> slices_;
  std::list<ShcTteGroupEntry> tteGroups_;
  utils::Dispatcher* dispatcher_ = nullptr;
  utils::EZNS* ezns_ = nullptr;
  uint8_t fakeOut_ = 0;
  ose::PROCESS agent_ = 0;
  // The agent the subscription found; its hunt answer alone is taken.
  ose::PROCESS huntedAgent_ = 0;
  ose::OSATTREF agentAttach_ = 0;
  uint32_t subscriber_ = 0;
  // The management agent of the statistics tables.
  uint32_t em_ = 0;
  std::unique_ptr<ServerHealthCheckStatsForRSTable> rsStats_;
  std::unique_ptr<ServerHealthCheckStatsForSGTable> sgStats_;
};

// The object of the running results process, for the shell's commands.
extern ShcHealthCheckResults* shcHealthCheckResults;

// The process's entry (registered for kShcTypeResults) and error handler.
void shcHealthCheckResultsEntry();
ose::OSADDRESS shcHealthCheckResultsErrHandler(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra);

}  // namespace fulcrum
