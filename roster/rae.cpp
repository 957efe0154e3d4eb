// The process control of the load records: the elements, the process table
// and the processor list.

#include "roster/rae.h"

#include <cstring>
#include <iterator>

#include "appmgr/signals/process_signals.h"
#include "cairn/embmgt/em_lib.h"
#include "ose/bytes.h"
#include "roster/load_records.h"
#include "roster/roster.h"
#include "roster/roster_events.h"
#include "utils/kalloc.h"

namespace roster {
namespace {

using namespace appmgr;

constexpr uint32_t kProcessClassManagement = 1, kProcessClassFunction = 2;

const WRWInfo_s wrwInfo[] = {
    {"SCP", 0x184, 3, {2, 0, 0}, 0, 1},   {"OSM", 0x180, 2, {1, 0, 0}, 0, 0},    {"cv", 0x104, 1, {1, 0, 0}, 0, 0},
    {"gated", 0x104, 2, {1, 0, 0}, 0, 0}, {"lag", 0x80, 0, {1, 0, 0}, 0, 0},     {"sock", 0x100, 2, {1, 0, 0}, 0, 0},
    {"ip", 0, 2, {1, 0, 0}, 0, 0},        {"vlanMod", 0x80, 2, {1, 0, 0}, 0, 0}, {"corral", 0x180, 2, {1, 0, 0}, 0, 0},
    {"babel", 0x180, 1, {1, 0, 0}, 0, 0}, {"fulcrum", 0, 0, {1, 0, 0}, 0, 0},    {nullptr, 0, 0, {0, 0, 0}, 0, 0},
};

uint32_t WRWProclist[kWrwProcessors];
bool singleProcessor = false;

constexpr uint32_t kCreateFlagRoster = 0x40, kCreateFlagAgain = 0x20;

struct StateInfo {
  const char* name;
  uint32_t operState;
};
constexpr StateInfo rae_state_map[kRaeStates] = {
    {"INIT", LR_STARTING},         {"APPMGR_HUNT", LR_SYSWAIT},     {"RUNNING", LR_RUNNING},   {"ERROR", LR_ERROR},
    {"RESTART", LR_ERROR},         {"STARTING", LR_STARTING},       {"STOPPING", LR_STOPPING}, {"STARTED", LR_STARTED},
    {"REGISTERED", LR_REGISTERED}, {"CONFIGURING", LR_CONFIGURING},
};

bool isUp(RaeState s) { return s == RAE_RUNNING || s == RAE_STARTED || s == RAE_REGISTERED || s == RAE_CONFIGURING; }

ose::SIGNAL* newSignal(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  ose::SIGNAL* sig = utils::kalloc(size, number);
  if (sig) std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  return sig;
}

}  // namespace

uint32_t raeOperState(RaeState state) { return rae_state_map[state].operState; }
const char* raeStateName(RaeState state) { return rae_state_map[state].name; }

void wrw_init(uint32_t platformType) {
  std::memset(WRWProclist, 0, sizeof WRWProclist);
  singleProcessor = false;
  switch (platformType) {
    case 3: singleProcessor = true; [[fallthrough]];
    case 1:
    case 5:
    case 7:
    case 10:
      WRWProclist[0] = kProcessClassManagement;
      WRWProclist[1] = WRWProclist[2] = kProcessClassFunction;
      break;
    default: break;
  }
}

const WRWInfo_s* wrw_get_info(const char* name) {
  for (const WRWInfo_s* e = wrwInfo; e->name; ++e)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

int wrw_get_proc(const WRWInfo_s* entry, uint32_t hint) {
  if (singleProcessor) return 0;
  if (!entry) return -1;
  if (entry->placeOnHint && hint < uint32_t(kWrwProcessors) && WRWProclist[hint] == entry->classes[0]) return int(hint);
  for (uint32_t wanted : entry->classes)
    for (int p = 0; p < kWrwProcessors; ++p)
      if (WRWProclist[p] == wanted) return p;
  return -1;
}

// ---------------------------------------------------------------------------
// The element

ApplicationRAE::ApplicationRAE(const loadRecordsBaseTable& row)
    : rowId_(row.rowId),
      application_(row.application),
      name_(row.applicationLMPOC),
      subscriber_(uint8_t(row.subscriberID)),
      realm_(uint8_t(row.realmID)),
      memory_(row.isPresent(loadRecordsBaseTable::memory_fx) ? row.memory : 0),
      restart_(row.isPresent(loadRecordsBaseTable::restart_fx) && row.restart) {
  key_ = RosterData::raeKey(recordKey());
  if (row.isPresent(loadRecordsBaseTable::args_fx))
    for (const std::string& a : row.args) args_ += a + '\0';
  entry_ = wrw_get_info(name_.c_str());
}

void destroyElements(RosterData& data) {
  for (auto it = data.raes().begin(); it != data.raes().end();) {
    auto* element = dynamic_cast<ApplicationRAE*>(it->second);
    const uint32_t key = it->first;
    if (element) {
      data.rmRae(key);
      delete element;
    }
    it = data.raes().upper_bound(key);
  }
}

void ApplicationRAE::forgetRecord() {
  loadRecordsRow row(cairn::em_Lib::fromHandle(roster().tables.agent), recordKey());
  if (row.reachesBroker()) row.remove();
  if (roster().tables.loadRecords) roster().tables.loadRecords->recordGone(recordKey());
}

void ApplicationRAE::entryReady(const std::string& entry, uint32_t processor) {
  if (state_ != RAE_RESTART || entry != name_ || !entry_) return;
  uint32_t hint = 255;
  if (!args_.empty()) hint = args_[0] == '1' ? 1 : args_[0] == '2' ? 2 : 0;
  if (wrw_get_proc(entry_, hint) == int(processor)) startProcess();
}

void ApplicationRAE::setState(RaeState state) {
  if (uint32_t(state) >= kRaeStates) {
    loadmod::genevent(&raevt_invalid_state, uint32_t(state));
    rosterAbort();
  }
  if (state == state_) return;
  if (state_ == RAE_STOPPING && (state == RAE_CONFIGURING || state == RAE_REGISTERED || state == RAE_RUNNING)) return;
  loadmod::genevent(&raevt_state_change, raeStateName(state_), raeStateName(state), name_.c_str(),
                    uint32_t(subscriber_), uint32_t(realm_), rowId_);
  state_ = state;
  if (state >= RAE_RESTART) timer_ = kRaeTimerSeconds;
  if (loadRecordsTable* table = roster().tables.loadRecords)
    table->writeRow(loadRecordsTable::ROW_MODIFY, recordKey(),
                    [state](loadRecordsBaseTable& row) { row.set_operationalStatus(raeOperState(state)); });
  if (state_ == RAE_STARTED && entry_ && (entry_->attributes & WRW_NO_TABLES)) setState(RAE_RUNNING);
}

void ApplicationRAE::tick() {
  if (timer_ && --timer_ == 0) timerExpired();
}

void ApplicationRAE::timerExpired() {
  switch (state_) {
    case RAE_RESTART: startProcess(); break;
    case RAE_STARTING:
      // The create answer did not come: this attempt is given up (a late
      // answer's process is killed) and the next one follows the timer.
      loadmod::genevent(&raevt_start_timeout, name_.c_str());
      ++attempt_;
      setState(RAE_RESTART);
      break;
    case RAE_STARTED:
    case RAE_REGISTERED:
    case RAE_CONFIGURING:
      loadmod::genevent(&raevt_could_not_get_configuration, name_.c_str());
      setState(RAE_RUNNING);
      break;
    default: break;
  }
}

void ApplicationRAE::retryLater(const loadmod::EventRecord& why, uint32_t processor) {
  setState(RAE_STARTING);
  setState(RAE_RESTART);
  loadmod::genevent(&why, uint32_t(subscriber_), processor);
}

bool ApplicationRAE::slotActive(uint32_t processor) {
  const ose::PROCESS slotMgr = rosterData().slotMgrPid;
  if (!slotMgr) {
    retryLater(raevt_no_slotmgr, processor);
    rosterHuntSlotMgr();
    return false;
  }
  ose::SIGNAL* query = newSignal(SLOTMGR_QUERY_BYTES, SLOTMGR_QUERY);
  if (!query) {
    retryLater(raevt_no_resource_slotquery, processor);
    return false;
  }
  ose::put32(query, SLOTMGR_OFF_PROCESSOR, processor);
  ose::send(&query, slotMgr);
  const ose::SIGSELECT answers[] = {1, SLOTMGR_QUERY};
  ose::SIGNAL* answer = ose::receive_from(kSlotQueryWait, answers, slotMgr);
  if (!answer) {
    retryLater(raevt_no_slotmgr, processor);
    return false;
  }
  const bool active =
      ose::sigsize(&answer) >= SLOTMGR_QUERY_BYTES && ose::get32(answer, SLOTMGR_OFF_STATE) == SLOTMGR_ACTIVE;
  ose::free_buf(&answer);
  if (!active) retryLater(raevt_waiting_for_slot, processor);
  return active;
}

void ApplicationRAE::startProcess() {
  const ose::PROCESS appMgr = rosterData().appMgrPid;
  if (!appMgr) return setState(RAE_APPMGR_HUNT);
  if (!entry_) {
    loadmod::genevent(&raevt_internal_inconsistency, name_.c_str());
    rosterAbort();
  }
  uint32_t hint = 255;
  if (!args_.empty()) hint = args_[0] == '1' ? 1 : args_[0] == '2' ? 2 : 0;
  const int processor = wrw_get_proc(entry_, hint);
  if (processor < 0) {
    loadmod::genevent(&raevt_no_processor_class, name_.c_str());
    rosterAbort();
  }
  if (processor > 0 && !slotActive(uint32_t(processor))) return;
  const uint32_t arglen = uint32_t(args_.size());
  ose::SIGNAL* create = newSignal(APPMGR_CREATE_BYTES + arglen, APPMGR_CREATE_PROCESS);
  if (!create) {
    setState(RAE_RESTART);
    loadmod::genevent(&raevt_no_memory, name_.c_str());
    return;
  }
  flags_ = entry_->creationFlags | kCreateFlagRoster | (startedOnce_ ? kCreateFlagAgain : 0);
  startedOnce_ = true;
  ose::put_text(create, APPMGR_OFF_ENTRY, APPMGR_ENTRY_BYTES, name_.c_str());
  ose::put32(create, APPMGR_OFF_FLAGS, flags_);
  ose::put32(create, APPMGR_OFF_MEMORY, memory_);
  ose::put8(create, APPMGR_OFF_SUBSCRIBER, subscriber_);
  ose::put8(create, APPMGR_OFF_REALM, realm_);
  ose::put32(create, APPMGR_OFF_PROCESSOR, uint32_t(processor));
  ose::put32(create, kCreateOffAttempt, ++attempt_);
  ose::put32(create, APPMGR_OFF_ARGLEN, arglen);
  ose::put32(create, APPMGR_OFF_HANDLE, key_);
  std::memcpy(reinterpret_cast<char*>(create) + APPMGR_OFF_ARGS, args_.data(), arglen);
  setState(RAE_STARTING);
  ose::send(&create, appMgr);
}

bool ApplicationRAE::appMgrCreateComplete(ose::SIGNAL* answer) {
  const uint32_t status = ose::get32(answer, APPMGR_OFF_STATUS);
  const ose::PROCESS pid = ose::get32(answer, APPMGR_OFF_PID);
  if (ose::get32(answer, kCreateOffAttempt) != attempt_ || (state_ != RAE_STARTING && state_ != RAE_STOPPING)) {
    // The answer to an attempt given up: its process is not wanted.
    if (status == APPMGR_STATUS_OK && pid) sendKill(pid);
    return false;
  }
  if (status != APPMGR_STATUS_OK || pid == 0) {
    if (state_ == RAE_STOPPING) {
      generateAttach();
    } else {
      loadmod::genevent(&raevt_app_mgr_error, status);
      setState(RAE_RESTART);
    }
    return false;
  }
  pid_ = pid;
  memory_ = ose::get32(answer, APPMGR_OFF_MEMORY);
  processor_ = ose::get32(answer, APPMGR_OFF_PROCESSOR);
  const bool wasStopping = state_ == RAE_STOPPING;
  bool kept = false;
  if (restart_) {
    // The answer becomes the notice of the process's end.
    ose::put32(answer, 0, ROSTER_PROC_TERMINATED);
    ose::put32(answer, kProcTerminatedOffRae, key_);
    ose::attach(&answer, pid);
    kept = true;
  }
  setState(RAE_STARTED);
  if (wasStopping) stopProcess();
  return kept;
}

void ApplicationRAE::sendKill(ose::PROCESS pid) {
  const ose::PROCESS appMgr = rosterData().appMgrPid;
  if (!appMgr) return;
  ose::SIGNAL* kill = newSignal(APPMGR_KILL_BYTES, APPMGR_KILL_PROCESS);
  if (!kill) {
    loadmod::genevent(&raevt_no_memory, name_.c_str());
    return;
  }
  ose::put32(kill, APPMGR_KILL_OFF_PID, pid);
  ose::put32(kill, APPMGR_KILL_OFF_FLAGS, flags_);
  ose::put32(kill, APPMGR_KILL_OFF_HANDLE, key_);
  ose::send(&kill, appMgr);
}

void ApplicationRAE::stopProcess() {
  loadmod::genevent(&raevt_stop_process, name_.c_str(), uint32_t(subscriber_), uint32_t(realm_), rowId_);
  const RaeState before = state_;
  setState(RAE_STOPPING);
  switch (before) {
    case RAE_INIT:
    case RAE_APPMGR_HUNT:
    case RAE_ERROR:
    case RAE_RESTART: generateAttach(); break;
    case RAE_STARTING:
    case RAE_STOPPING: break;  // the create answer finishes it
    default: sendKill(pid_);
  }
}

void ApplicationRAE::generateAttach() {
  ose::SIGNAL* gone = newSignal(kProcTerminatedBytes, ROSTER_PROC_TERMINATED);
  if (!gone) return;
  ose::put32(gone, kProcTerminatedOffRae, key_);
  ose::send(&gone, ose::current_process());
}

void ApplicationRAE::notifyProcessOfPreShutdown() {
  if ((entry_ && !(entry_->attributes & WRW_PRESHUTDOWN)) || !isUp(state_) || !pid_) return;
  loadmod::genevent(&raevt_preshutdown_process, name_.c_str(), uint32_t(subscriber_), uint32_t(realm_), rowId_);
  ose::SIGNAL* notice = newSignal(kPreShutdownBytes, ROSTER_PRE_SHUTDOWN_NOTIFICATION);
  if (!notice) {
    loadmod::genevent(&raevt_no_memory, name_.c_str());
    return;
  }
  ose::send(&notice, pid_);
  const ose::SIGSELECT ack[] = {1, ROSTER_PRE_SHUTDOWN_ACK};
  ose::SIGNAL* answer = ose::receive_from(kPreShutdownWait, ack, pid_);
  if (answer)
    ose::free_buf(&answer);
  else
    loadmod::genevent(&raevt_no_preshutdown_ack, name_.c_str());
}

}  // namespace roster
