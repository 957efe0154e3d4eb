// The provisioning process "roster": its start-up, its receive loop and
// the handlers of its signals, and the state the table code shares.
#pragma once

#include <cstdint>
#include <memory>

#include "appmgr/signals/process_signals.h"
#include "ose/ose.h"
#include "roster/roster_data.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace cairn {
class em_Table;
}  // namespace cairn

namespace roster {

class subscriberConfigTable;
class realmConfigTable;
class systemVlanTable;
class loadRecordsTable;
class portBandwidthResourceTable;
class serviceEngineBandwidthResourceTable;
class ethLagIdTable;

// The signals of the provisioning process.
inline constexpr ose::SIGSELECT ROSTER_SCRUB_ENTITY_INITIALIZED = 0x4401;  // 16 bytes
inline constexpr ose::SIGSELECT ROSTER_SCRUB_SUBSCRIBER_START = 0x4402;    // 20 bytes
inline constexpr ose::SIGSELECT ROSTER_SCRUB_SUBSCRIBER_DONE = 0x4403;     // 20 bytes
using appmgr::ROSTER_PRE_SHUTDOWN_ACK;
using appmgr::ROSTER_PRE_SHUTDOWN_NOTIFICATION;
inline constexpr uint32_t kScrubEntityBytes = 16;
inline constexpr uint32_t kScrubSubscriberBytes = 20;
inline constexpr uint32_t kScrubOffSubscriber = 8;  // 0x4401: the slot
inline constexpr uint32_t kScrubOffSlot = 12;
inline constexpr uint32_t kScrubOffSlice = 16;

// Its own supervision signals.
inline constexpr ose::SIGSELECT ROSTER_APPMGR_HUNT = 0x1f0;  // 80 bytes
inline constexpr uint32_t kAppMgrHuntBytes = 80;
inline constexpr ose::SIGSELECT ROSTER_APPMGR_DIED = 252;
inline constexpr ose::SIGSELECT ROSTER_TICK = 0x1f2;
inline constexpr ose::SIGSELECT ROSTER_PROC_TERMINATED = 0x1f3;  // 16 bytes: +12 the RAE's key
inline constexpr uint32_t kProcTerminatedBytes = 16;
inline constexpr uint32_t kProcTerminatedOffRae = 12;
inline constexpr ose::SIGSELECT ROSTER_EVTMGR_HUNT = 0x1f4;
inline constexpr ose::SIGSELECT ROSTER_EVTMGR_ATTACH = 0x1f5;
inline constexpr ose::SIGSELECT ROSTER_SLOTMGR_HUNT = 0x1f6;
inline constexpr ose::SIGSELECT ROSTER_SLOTMGR_ATTACH = 0x1f7;

// The application manager's answers (appmgr/signals/process_signals.h):
// the handle is the RAE's key.
using appmgr::APPMGR_CREATE_PROCESS_RSP;
using appmgr::APPMGR_ENTRY_READY;
using appmgr::APPMGR_KILL_PROCESS_RSP;
inline constexpr uint32_t kCreateRspOffRae = appmgr::APPMGR_OFF_HANDLE;
inline constexpr uint32_t kCreateRspBytes = appmgr::APPMGR_OFF_PID + 4;

inline constexpr const char* kAppMgrName = appmgr::kProcessControlName;
inline constexpr const char* kSlotMgrName = appmgr::kSlotManagerName;
inline constexpr char kRosterName[] = "ROSTER";
// The module whose control points send the scrub signals.
inline constexpr char kScrubModule[] = "helm";

inline constexpr ose::OSTIME kTickPeriod = 1000;
inline constexpr ose::OSTIME kRetryDelay = 3000;
// Below this much system memory at most five user vSwitches run.
inline constexpr uint32_t kMemoryForManyVSwitches = 0x40000000;
inline constexpr uint32_t kVSwitchesWithoutMemory = 5;

// What the configuration asks of the load records: derive them, warn their
// processes of a shutdown, stop them. The load-record table implements it;
// without one installed a vSwitch or vRouter has no processes, so its
// requests settle at once.
class LoadRecordCalculator {
 public:
  virtual ~LoadRecordCalculator() = default;
  // Writes the records of the vSwitch's own processes, or of the vRouter's,
  // each waiting for `requestId`. CAIRN_SUCCESS, else the broker's answer
  // to the write that failed (CAIRN_APP_BUSY: to be written again), or
  // CAIRN_RESOURCE_LIMIT when no record id is left; the records before it
  // stay written.
  virtual cairn::cairn_err calculateSubscriberLoadRecords(subscriberConfigStruct& subscriber, uint32_t requestId) = 0;
  virtual cairn::cairn_err calculateRealmLoadRecords(realmConfigStruct& realm, uint32_t requestId) = 0;
  virtual void preShutdownNotificationSubscriber(uint8_t subscriber) = 0;
  // Stops every record of the vSwitch, or of the vRouter `realm` when that
  // is not kAllRealms (called only while such records exist), each waiting
  // for `requestId`. As the last one goes, the records clean the vRouter
  // and advance the vSwitch's removal to phase 2.
  static constexpr int kAllRealms = -1;
  virtual void clean(uint8_t subscriber, int realm, uint32_t requestId) = 0;
};

// The table objects that table code reaches each other through.
struct SharedMgmtTables {
  loadRecordsTable* loadRecords = nullptr;
  subscriberConfigTable* subscriberConfig = nullptr;
  realmConfigTable* realmConfig = nullptr;
  cairn::em_Table* flashResource = nullptr;  // always empty: no flash-resource table is made
  portBandwidthResourceTable* portBandwidthResource = nullptr;
  ethLagIdTable* ethLagId = nullptr;
  cairn::em_Table* vlanId = nullptr;
  systemVlanTable* systemVlan = nullptr;
  uint32_t agent = 0;
  serviceEngineBandwidthResourceTable* serviceEngineBandwidthResource = nullptr;
};

// The process-wide state.
struct Roster {
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* ezns = nullptr;
  SharedMgmtTables tables;
  RosterData& data;
  ose::OSTMOREF tick = 0;
  uint32_t platformType = 0;
  LoadRecordCalculator* loadRecords = nullptr;
  // Takes the scrub signals: by default the processes of the module helm.
  bool (*scrubSender)(ose::PROCESS sender) = nullptr;
  // Whether a card sits in the slot: by default the platform's word.
  bool (*cardPresent)(uint32_t slot) = nullptr;
};

// The one store of the process, and the process's state (valid while
// roster_main runs).
RosterData& rosterData();
Roster& roster();

// Installs the load-record calculations (before roster_main runs; null:
// none).
void rosterInstallLoadRecords(LoadRecordCalculator* calculator);
// Tests: the processes whose scrub signals are taken (null: helm's).
void rosterInstallScrubSender(bool (*accepts)(ose::PROCESS sender));
// Tests: which slots hold a card (null: the platform's records).
void rosterInstallCardPresence(bool (*present)(uint32_t slot));

// Brings the vSwitch's state up to date with its load records and answers
// the held request `requestId` once no record waits for it any more: the
// load records call it as their processes settle.
void checkForAndSendPendingResponses(uint32_t requestId, uint8_t subscriber, uint8_t realm);
// At the tick: writes the records owed (OwedRecords) again; those written,
// refused otherwise or still busy after kOwedRecordTries ticks settle their
// request (a refusal answers it "could not start").
inline constexpr uint32_t kOwedRecordTries = 60;
void writeOwedRecords();

// Ends the roster process (an inconsistency it cannot live with).
[[noreturn]] void rosterAbort();
// Looks for the slot manager again.
void rosterHuntSlotMgr();

// The process entry; never returns.
void roster_main(int argc, char** argv);

}  // namespace roster
