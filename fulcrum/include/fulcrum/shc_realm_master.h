// The health checker's supervising processes. The slot master "fulcrum"
// (`shc_main`) creates the realm master "shcRealmMaster.<vSwitch>" and makes
// it again whenever it dies. The realm master owns the vSwitch's profiles
// (ServerHealthCheckConfig), on-demand tests (ServerHealthCheckTest) and
// service groups (ServiceGroupConfig, from corral's HAL requests); it
// creates and supervises the results process "shcDatabase.<vSwitch>" and the
// probe processes (their entry functions come from shc_process_entries.h),
// hands every change on to them as configuration messages, and runs the
// on-demand tests through a temporary service group of its own.
//
// Signals are taken only from those who send them: HAL requests from
// corral's process "corral.<vSwitch>" or the realm master itself, attach
// signals from the process watched, probe results from the probe list's
// processes. Others are freed with an Error trace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "fulcrum/shc_cfg.h"
#include "fulcrum/shc_service_group.h"
#include "fulcrum/shc_test_tables.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace fulcrum {

inline constexpr int kShcProbeSlots = 6;
inline constexpr size_t kShcProbeNameBytes = 64;

// The processes serving one service group, in the realm master's probe
// list. Slot i of the attach references belongs to process slot i; an
// aggregate's HTTP process holds one process slot per profile it serves.
struct ShcProbeProcessListEntry {
  ShcProbeProcessListEntry* next;
  ShcProbeProcessListEntry* prev;
  uint8_t realm;
  uint32_t serviceGroup;
  uint32_t checkType;  // 7 for an aggregate check, else 0
  struct {
    ose::PROCESS pid;  // 0: a free slot
    uint32_t type;
  } processes[kShcProbeSlots];
  ose::OSATTREF attachments[kShcProbeSlots];
  char profileNames[kShcProbeSlots][kShcProbeNameBytes];
};

// The variable that marks a probe process made for one service group
// (process sharing off); the slot master ends such probes with the realm
// master that made them.
inline constexpr char kShcIndividualProbe[] = "ShcIndividualProbe";
// The variable that marks the results process; it too ends with the realm
// master that made it, whose successor makes its own.
inline constexpr char kShcResultsProcess[] = "ShcResultsProcess";
// The realm master's variable its results process stands in (shcTellStands).
inline constexpr char kShcResultsStands[] = "ShcResultsStands";

// The realm master's own timer (4 bytes, the number only): the probe
// processes the OS heap had no room for are made again.
inline constexpr uint32_t SHC_PROBE_RETRY_SIG = 3127;
inline constexpr uint32_t kShcProbeRetryMs = 5000;

class ShcRealmMaster {
 public:
  // Reads VAZI_SUBSCRIBER of the process's block, creates the dispatcher,
  // the agent (sub-realm: the vSwitch in the high byte) and the tables, and
  // asks the agent to replay the stored rows. Without memory for the
  // dispatcher or the agent it makes nothing more (refused()).
  ShcRealmMaster();
  ~ShcRealmMaster();
  ShcRealmMaster(const ShcRealmMaster&) = delete;
  ShcRealmMaster& operator=(const ShcRealmMaster&) = delete;

  // Watches the slot master, creates the results process and the built-in
  // profile "none"; 1. A refused master (no memory for its agent, or no OS
  // heap for its results process) raises the warning that it refuses its
  // vSwitch and makes nothing: 0.
  int Initialize();
  // Whether its module had no memory for its agent or its results process:
  // it serves nothing.
  bool refused() const { return agent_ == 0; }
  // The slot master, watched (Initialize): its death ends the realm master.
  ose::PROCESS slotMaster() const { return slotMaster_; }
  // Publishes "shcRealmMaster.<vSwitch>" and serves signals; never returns.
  [[noreturn]] void HandleSignal();
  // The two halves of HandleSignal: the name, and one signal (taken).
  void PublishName();
  void ServeSignal(ose::SIGNAL* sig);

  // Processes. The results process is watched; false when the OS heap had
  // no stack for it.
  bool CreateHealthCheckResult();
  void CreateDefaultProfile();
  int HandleBadServerUpdate(ose::SIGNAL*) { return 1; }

  // The probe list (keyed by the service group alone).
  ShcProbeProcessListEntry* AddProbeListEntry(uint32_t serviceGroup, uint8_t realm);
  ShcProbeProcessListEntry* LookupProbeListEntry(uint32_t serviceGroup, uint8_t realm) const;
  ShcProbeProcessListEntry* LookupProbeListEntry(const char*) const { return nullptr; }
  int RemoveProbeListEntry(uint32_t serviceGroup, uint8_t realm);
  static ose::PROCESS LookupProbeByTypeInProbeListEntry(uint32_t type, const ShcProbeProcessListEntry* entry);
  static void AddProfileNameToProbeProcessEntry(ShcProbeProcessListEntry* entry, const char* name);
  bool shcProcIdStillInUse(ose::PROCESS pid, const ShcProbeProcessListEntry* except = nullptr) const;
  // Tears the entry's processes down, `keep` (a process that just died) left.
  void KillAllProbesInProcessListEntry(ShcProbeProcessListEntry* entry, ose::PROCESS keep);
  // Sends the group's processes its delete; the number sent, -1 without an entry.
  int DelSgAllProbesInProcessListEntry(const uint8_t* rawGroup);
  // The probe processes of a method for a service group (ICMP: both sides);
  // the group's entry, null when no process could be had.
  ShcProbeProcessListEntry* CreateProbe(uint32_t type, uint32_t serviceGroup, uint8_t realm);
  ShcProbeProcessListEntry* CreateL3HealthCheck(uint32_t serviceGroup, uint8_t realm);
  int shcAllProbesSuspend();
  int shcAllProbesResume();
  int shcAllProbesSetPollingMode(uint32_t mode);
  ShcProbeProcessListEntry* probeListHead() const { return probeListHead_; }

  // Propagation.
  void HandleProfileConfigUpdate(const uint8_t* record);
  void HandleGroupConfigUpdate();
  void ReplayConfigToProbe(uint32_t type);
  int SendProfileMessage(const uint8_t* record, ose::PROCESS pid, uint32_t action);
  static int RetrieveProfileEntry(int index, const char* profileList, char* out);
  int AreAllChildProfilesPresent(const uint8_t* record) const;
  void ReplayListChildrenToResults(const uint8_t* list);

  // On-demand tests.
  int ExecuteProbeTest(HealthCheckTest* test);
  void ProcessProbeTestResult(ose::SIGNAL* sig);

  // The debug dump (passwords and secrets masked).
  void PrintDebugInfo(FILE* out) const;
  static void DumpRealServiceGroup(FILE* out, const uint8_t* group);

  ose::PROCESS resultsProcess() const { return results_; }
  uint32_t subscriber() const { return subscriber_; }
  ServiceGroupConfig& groups() { return groups_; }
  ServerHealthCheckConfig& profiles() { return *profiles_; }
  ServerHealthCheckTest& tests() { return *tests_; }

 private:
  void handleUnregistered(ose::SIGNAL* sig);
  void configurationChangePass();
  void handleGroupRequest(ose::SIGNAL* sig);
  void restartProbe(ose::SIGNAL* sig);
  void restartResults(ose::SIGNAL* sig);
  // Raises the warning that the master refuses its vSwitch (`cause`), and
  // gives up its tables and its agent: it serves nothing from then on.
  void refuse(const char* cause);
  // Raises the warning that it serves on without its results process: the
  // OS heap had no room to make it again, or for its error handler.
  void refuseResults() const;
  bool fromCorral(ose::PROCESS sender) const;
  ose::PROCESS spawn(uint32_t type, const char* name, bool test, const char* via);
  // A probe process the OS heap had no room for: the operator is told why
  // (once until every group is probed again), and the timer that makes it
  // again is set.
  void probeNotMade(const char* name);
  // The timer's end: every group without its probe processes has them made
  // (configured as when it was added).
  void makeUnmadeProbes(ose::SIGNAL* sig);
  void pointAtUs(ose::PROCESS pid, bool test) const;
  void attachProbe(ShcProbeProcessListEntry* entry, ose::PROCESS pid, uint32_t attachSig, uint32_t group,
                   uint8_t realm);
  static void AddProcessIdToProbeProcessListEntry(ShcProbeProcessListEntry* entry, uint32_t type, ose::PROCESS pid);
  static void AddAttachReference(ShcProbeProcessListEntry* entry, ose::OSATTREF reference);
  void send(ose::SIGNAL* message, ose::PROCESS pid) const;

  void applyGroupChange(const uint8_t* rawGroup);
  void configureGroupProbes(const uint8_t* group, const uint8_t* profile, ose::SIGNAL* message);
  void sendToResultsAs(ose::SIGNAL* message, uint32_t number) const;
  void handleProfileUpdate(const uint8_t* record, int depth);
  void CreateProfileMessage(const uint8_t* record, bool propagate);
  void CreateProfileMessage(const uint8_t* record, ShcProbeProcessListEntry* entry);
  int FindOrCreateProbeToReceiveProfileMessage(ose::SIGNAL* message, uint32_t type);
  int FindOrCreateProbeToReceiveGroupMessage(ose::SIGNAL* message, uint32_t type);
  void SendConfigMessage(uint32_t type, uint32_t form, const uint8_t* record, ShcProbeProcessListEntry* entry,
                         ose::SIGNAL* message);
  int SendMessageToAnAggregateProbe(ose::SIGNAL* message, uint32_t form, ShcProbeProcessListEntry* entry);
  void PropagateServiceGroups(uint32_t type, const char* profileName);
  void CreateCheckForProfile(uint32_t serviceGroup, uint8_t realm, const uint8_t* record);
  void CreateAggregateCheck(uint32_t serviceGroup, uint8_t realm, const uint8_t* record);
  void tearDown(uint32_t serviceGroup);

  char debugName_[60] = {};
  uint32_t subscriber_ = 0;
  utils::Dispatcher* dispatcher_ = nullptr;
  utils::EZNS* ezns_ = nullptr;
  uint32_t agent_ = 0;
  ServiceGroupConfig groups_;
  std::unique_ptr<ServerHealthCheckConfig> profiles_;
  std::unique_ptr<ServerHealthCheckTest> tests_;
  ShcProbeProcessListEntry* probeListHead_ = nullptr;
  ShcProbeProcessListEntry* probeListTail_ = nullptr;
  ose::PROCESS slotMaster_ = 0;
  ose::OSATTREF resultsAttach_ = 0;
  ose::PROCESS results_ = 0;
  bool probeRetrySet_ = false;     // the timer of makeUnmadeProbes runs
  bool probeNotMadeTold_ = false;  // the warning is out, no group probed since
};

// The probe method whose processes an attach signal watches (3 for both
// ICMP sides), 0 for another number.
uint32_t shcProbeTypeOfAttach(uint32_t attachSig);

// The realm master of the running process, for the shell's debug commands.
extern ShcRealmMaster* shcRealmMaster;

// The realm master's process, and the slot master's (the module's
// configured health-check process).
void shcRealmMasterEntry();
void shc_main(int argc, char** argv);

// The error handlers of the two processes.
ose::OSADDRESS shcRealmMaster_ErrHandler(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra);
ose::OSADDRESS shc_slotMasterErrHandler(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra);

}  // namespace fulcrum
