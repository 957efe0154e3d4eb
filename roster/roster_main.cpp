// The provisioning process: start-up, the receive loop and its handlers.

#include <cstring>
#include <iterator>
#include <string>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "roster/config_tables.h"
#include "roster/load_records.h"
#include "roster/rae.h"
#include "roster/resource_tables.h"
#include "roster/roster.h"
#include "roster/roster_events.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"
#include "utils/platinfo.h"

namespace roster {
namespace {

using namespace cairn;

RosterData gData;
// Holds a reference to gData, so clearing the store in place keeps this valid. The pointers are
// filled in by roster_main.
Roster gRoster{nullptr, nullptr, {}, gData, 0, 0, nullptr, nullptr};
// The three installed hooks live outside gRoster because roster_main fills gRoster anew from them
// on each run. Null means that the built-in choice is used.
LoadRecordCalculator* gInstalledLoadRecords = nullptr;
bool (*gInstalledScrubSender)(ose::PROCESS) = nullptr;
bool (*gInstalledCardPresence)(uint32_t) = nullptr;

// The supervised services: whether a hunt is out (its reply is taken only
// then) and the event manager found.
struct Hunts {
  // Each flag is set when a hunt signal is handed over and cleared by the first reply. A reply
  // that finds it false is refused.
  bool appMgr = false;
  bool evtMgr = false;
  bool slotMgr = false;
  // 0 while no event manager is known, which makes the handlers refuse its signals.
  ose::PROCESS evtMgrPid = 0;
} gHunts;

// The events of a started process's agent that move its element on.
constexpr uint32_t kRegisteringTables = 0x29000e;
constexpr uint32_t kReplayingTables = 0x29000f;
constexpr uint32_t kReplayDone = 0x290010;
// The window passed when registering for kReplayDone; the other two events register with 0.
constexpr uint32_t kReplayDoneWindow = 0x10;

// Ends this process. Should kill_proc return, the loop still keeps the caller from running on, as
// the noreturn promise demands.
[[noreturn]] void killSelf() {
  ose::kill_proc(ose::current_process());
  for (;;) ose::delay(kRetryDelay);
}

// The built-in test for scrub senders: the module in the sender's slot must be the one that does
// the scrubs.
bool fromHelm(ose::PROCESS sender) { return ose::module_name(ose::slot_of(sender)) == kScrubModule; }
bool platformHasCard(uint32_t slot) { return utils::platGetInfoForSlot(slot, 0) != nullptr; }

// A signal that the protocol does not allow is freed with the trace of an
// unknown one.
int refuse(ose::SIGNAL* sig) {
  // The 0 returned tells the receive loop that the buffer is still its to free. Handlers return 1
  // when they have kept the signal or sent it on.
  loadmod::genevent(&raevt_unhandled_signal, ose::get32(sig, 0));
  return 0;
}

bool scrubFromControlPoint(ose::SIGNAL* sig, uint32_t bytes) {
  // The size comes first, so callers may read fields within `bytes` once this holds. Without an
  // installed test every sender is refused.
  return ose::sigsize(&sig) >= bytes && gRoster.scrubSender && gRoster.scrubSender(ose::sender(&sig));
}

// Starts a hunt whose reply arrives as signal `number`. Without memory nothing is sent and `out`
// stays as it was, so no reply is expected.
void hunt(const char* name, ose::SIGSELECT number, bool& out) {
  ose::SIGNAL* found = utils::kalloc(4, number);
  if (!found) return;
  out = true;
  ose::hunt(name, 0, nullptr, &found);
}

// A hunt reply is taken once, for the hunt that is out.
bool huntAnswered(bool& out) {
  // Reads and clears in one step, so of two replies to one hunt the second is refused.
  const bool was = out;
  out = false;
  return was;
}

// Asks for signal `number` when `pid` ends. The handlers rely on that signal to hunt again, so
// lack of memory ends the process instead of leaving it unaware.
void attach(ose::PROCESS pid, ose::SIGSELECT number) {
  ose::SIGNAL* death = utils::kalloc(4, number);
  if (!death) {
    loadmod::genevent(&rosterevt_evtmgr_no_resource);
    killSelf();
  }
  ose::attach(&death, pid);
}

void armTick() {
  ose::SIGNAL* tick = utils::kalloc(4, ROSTER_TICK);
  // The timeout fires once, so the tick handler must call this again each time.
  if (tick) gRoster.tick = ose::request_tmo(kTickPeriod, &tick);
}

// Blocks until the application manager exists. The hunt signal goes out as well, and its later
// reply runs handle_rae_appmgr_hunt, which attaches to the manager and resumes waiting elements.
void huntForAppMgr() {
  ose::SIGNAL* found = utils::kalloc(kAppMgrHuntBytes, ROSTER_APPMGR_HUNT);
  // Clears what follows the 4-byte signal number.
  if (found) std::memset(reinterpret_cast<uint8_t*>(found) + 4, 0, kAppMgrHuntBytes - 4);
  ose::PROCESS pid = 0;
  gHunts.appMgr = found != nullptr;
  bool now = ose::hunt(kAppMgrName, 0, &pid, found ? &found : nullptr);
  // No signal is served in this loop; arrivals wait in the queue.
  while (!now) {
    loadmod::genevent(&raevt_cannot_find_app_mgr);
    ose::delay(kRetryDelay);
    // Retries pass no signal, so a single reply arrives however often this runs.
    now = ose::hunt(kAppMgrName, 0, &pid, nullptr);
  }
  // Set before the reply is handled, so that answers from the manager are already accepted.
  gData.appMgrPid = pid;
}

// ---------------------------------------------------------------------------
// Handlers

int handle_rae_appmgr_hunt(ose::SIGNAL* sig, uint32_t) {
  if (!huntAnswered(gHunts.appMgr)) return refuse(sig);
  gData.appMgrPid = ose::sender(&sig);
  ose::attach(nullptr, gData.appMgrPid);
  // A start or stop may change the map: each step looks its next entry up.
  for (auto it = gData.raes().begin(); it != gData.raes().end();) {
    // The key is copied because stopProcess may take the element out of the map, after which
    // neither `it` nor `rae` can be used.
    const uint32_t key = it->first;
    RAE& rae = *it->second;
    // Elements caught by the manager's end while starting are started again, and stopping ones
    // repeat their stop with the new manager.
    if (rae.state() == RAE_APPMGR_HUNT)
      rae.startProcess();
    else if (rae.state() == RAE_STOPPING)
      rae.stopProcess();
    it = gData.raes().upper_bound(key);
  }
  return 0;
}

int handle_rae_appmgr_terminated(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != gData.appMgrPid) return refuse(sig);
  // With 0 here, answers the old manager had still sent are refused while the next one is hunted
  // for.
  gData.appMgrPid = 0;
  // Just the elements in the middle of a start are parked. Stopping ones keep their state, by
  // which the hunt reply picks them up.
  for (const auto& [key, rae] : gData.raes())
    if (rae->state() == RAE_STARTING) rae->setState(RAE_APPMGR_HUNT);
  // Comes last because it blocks: the elements must be parked before a new manager is found.
  huntForAppMgr();
  return 0;
}

int handle_rae_timer_tick(ose::SIGNAL* sig, uint32_t) {
  // The tick is this process's own timeout, so it must name this process as sender.
  if (ose::sender(&sig) != ose::current_process()) return refuse(sig);
  // Renewed before the work below, so the period does not grow by the time that work takes.
  armTick();
  // An element's tick and a push (which serves other signals while it
  // waits) may change the maps: each step looks its next entry up anew.
  for (auto it = gData.raes().begin(); it != gData.raes().end();) {
    const uint32_t key = it->first;
    it->second->tick();
    it = gData.raes().upper_bound(key);
  }
  writeOwedRecords();
  for (auto it = gData.pendingRequests().begin(); it != gData.pendingRequests().end();) {
    const uint32_t id = it->first;
    PendingRequestData& pending = *it->second;
    if (pending.pushTo) {
      // Written before the push: the push serves other signals, one of which may remove this
      // request and leave `pending` dangling.
      pending.dotsPrinted = 1;
      em_appPushMessage(gRoster.tables.agent, pending.pushTo, ".", CAIRN_APP_MESSAGES, 0);
    }
    it = gData.pendingRequests().upper_bound(id);
  }
  return 0;
}

// Asks the event manager to report event `id`. Without the reports started elements would not move
// on, so lack of memory ends the process.
void registerEvent(ose::PROCESS evtMgr, uint32_t id, uint32_t window) {
  ose::SIGNAL* reg = utils::kalloc(evtMgr::REG_BYTES, evtMgr::EVT_MGR_REG_OBS);
  if (!reg) {
    loadmod::genevent(&rosterevt_evtmgr_no_resource);
    killSelf();
  }
  // Everything behind the signal number is zeroed, so fields not set below go out as 0.
  std::memset(reinterpret_cast<uint8_t*>(reg) + 4, 0, evtMgr::REG_BYTES - 4);
  ose::put32(reg, evtMgr::REG_OFF_KEY, id);
  ose::put32(reg, evtMgr::REG_OFF_WINDOW, window);
  // Sending gives the buffer away; it must not be used or freed here afterwards.
  ose::send(&reg, evtMgr);
}

int handle_evtmgr_hunt(ose::SIGNAL* sig, uint32_t) {
  if (!huntAnswered(gHunts.evtMgr)) return refuse(sig);
  const ose::PROCESS evtMgr = ose::sender(&sig);
  // Stored before registering, since the acknowledgements and events are checked against it.
  gHunts.evtMgrPid = evtMgr;
  // Attached before the registrations, so the manager's end is noticed even if it comes between
  // them.
  attach(evtMgr, ROSTER_EVTMGR_ATTACH);
  // These three ids must agree with isStartUpEvent and with the switch in startUpEvent; an event
  // added to one place needs the others too.
  registerEvent(evtMgr, kRegisteringTables, 0);
  registerEvent(evtMgr, kReplayingTables, 0);
  registerEvent(evtMgr, kReplayDone, kReplayDoneWindow);
  return 0;
}

// Also called with no signal, to start the first hunt.
int handle_evtmgr_attach(ose::SIGNAL* sig, uint32_t) {
  // The null test covers the first call from roster_main. Otherwise the signal must name the
  // manager whose end was being watched.
  if (sig && ose::sender(&sig) != gHunts.evtMgrPid) return refuse(sig);
  // Cleared before the new hunt, so late signals of the old manager are refused.
  gHunts.evtMgrPid = 0;
  hunt(evtMgr::kEvtMgrProcess, ROSTER_EVTMGR_HUNT, gHunts.evtMgr);
  return 0;
}

int handle_slotmgr_hunt(ose::SIGNAL* sig, uint32_t) {
  if (!huntAnswered(gHunts.slotMgr)) return refuse(sig);
  gData.slotMgrPid = ose::sender(&sig);
  // The end of the slot manager comes back as ROSTER_SLOTMGR_ATTACH, which starts the next hunt.
  attach(gData.slotMgrPid, ROSTER_SLOTMGR_ATTACH);
  return 0;
}

// Also called with no signal, to start the first hunt. The process id is
// kept until the next hunt reply.
int handle_slotmgr_attach(ose::SIGNAL* sig, uint32_t) {
  if (sig && ose::sender(&sig) != gData.slotMgrPid) return refuse(sig);
  hunt(kSlotMgrName, ROSTER_SLOTMGR_HUNT, gHunts.slotMgr);
  return 0;
}

// The event manager's signals come from the one roster registered with.
bool fromEvtMgr(ose::SIGNAL* sig) { return gHunts.evtMgrPid && ose::sender(&sig) == gHunts.evtMgrPid; }

// Decides which events are worth keeping for a process that no element claims yet.
bool isStartUpEvent(uint32_t id) { return id == kRegisteringTables || id == kReplayingTables || id == kReplayDone; }

// A start-up event of the element's process moves the element on.
void startUpEvent(RAE& rae, uint32_t id) {
  switch (id) {
    case kRegisteringTables:
      // Accepted just from these two states, so a late or repeated event does not pull an element
      // that is configuring or running back to RAE_REGISTERED.
      if (rae.state() == RAE_STARTED || rae.state() == RAE_REGISTERED) rae.setState(RAE_REGISTERED);
      break;
    case kReplayingTables: rae.setState(RAE_CONFIGURING); break;
    case kReplayDone: rae.setState(RAE_RUNNING); break;
  }
}

int handle_event(ose::SIGNAL* sig, uint32_t) {
  // The size test makes sure that the process id can be read from the buffer.
  if (!fromEvtMgr(sig) || ose::sigsize(&sig) < loadmod::EVT_OFF_PID + 4) return refuse(sig);
  const ose::PROCESS pid = ose::get32(sig, loadmod::EVT_OFF_PID);
  const uint32_t id = ose::get32(sig, loadmod::EVT_OFF_ID);
  // The event names a process, not an element, so the element is looked up by its process id.
  RAE* rae = gData.findRaeByPid(pid);
  if (!rae) {
    // The create answer that names the process may still be on its way.
    if (isStartUpEvent(id)) gData.keepEarlyEvent(pid, id);
  } else if (isStartUpEvent(id)) {
    startUpEvent(*rae, id);
  } else {
    // Only known elements get this trace; other events of an unknown process are dropped silently.
    loadmod::genevent(&rosterevt_evtmgr_unexpected_event, id);
  }
  return 0;
}

// The answers of the application manager and the terminations name their
// element by its key in the store; an unknown one is dropped. A process
// that was created may have raised its start-up events already.
int handle_app_mgr_create_process_rsp(ose::SIGNAL* sig, uint32_t) {
  // The size is tested before the key is read, and only the current manager may answer.
  if (ose::sigsize(&sig) < kCreateRspBytes || ose::sender(&sig) != gData.appMgrPid) return refuse(sig);
  RAE* rae = gData.findRae(ose::get32(sig, kCreateRspOffRae));
  if (!rae) return 0;
  // The element may hold on to the answer, and then the loop must not free it; the final return
  // passes this on.
  const bool kept = rae->appMgrCreateComplete(sig);
  // The process id is known only from here on, so events that overtook the answer are applied now,
  // in order of arrival. Registering, replaying and done on a started element end in RAE_RUNNING.
  // With no process id nothing is taken from the queue.
  if (const ose::PROCESS pid = rae->processId())
    for (const uint32_t id : gData.takeEarlyEvents(pid)) startUpEvent(*rae, id);
  return kept ? 1 : 0;
}

// The module of an entry the manager refused while it was starting again
// has joined: the elements waiting to start it ask again at once.
int handle_app_mgr_entry_ready(ose::SIGNAL* sig, uint32_t) {
  // The signal must hold a whole create record, since the entry name and the processor are both
  // read from it.
  if (ose::sigsize(&sig) < appmgr::APPMGR_CREATE_BYTES || ose::sender(&sig) != gData.appMgrPid) return refuse(sig);
  // The name need not be terminated: its length is measured within the field, and the copy no
  // longer depends on the signal.
  const std::string entry(reinterpret_cast<const char*>(sig) + appmgr::APPMGR_OFF_ENTRY,
                          ose::text_length(sig, appmgr::APPMGR_OFF_ENTRY, appmgr::APPMGR_ENTRY_BYTES));
  const uint32_t processor = ose::get32(sig, appmgr::APPMGR_OFF_PROCESSOR);
  // A start may serve other signals: each step looks its next entry up anew.
  for (auto it = gData.raes().begin(); it != gData.raes().end();) {
    const uint32_t key = it->first;
    // Every element is told, and each checks the entry and processor for itself.
    it->second->entryReady(entry, processor);
    it = gData.raes().upper_bound(key);
  }
  return 0;
}

// The end of an element's process: from roster itself, or the attach of the
// process the element runs.
int handle_rae_proc_terminated(ose::SIGNAL* sig, uint32_t) {
  if (ose::sigsize(&sig) < kProcTerminatedBytes) return refuse(sig);
  const uint32_t key = ose::get32(sig, kProcTerminatedOffRae);
  RAE* rae = gData.findRae(key);
  if (!rae) return 0;
  const ose::PROCESS from = ose::sender(&sig);
  // Besides this process itself, only the process the element runs now is believed. The end of an
  // earlier process, or any while the element has none, is refused.
  if (from != ose::current_process() && (!rae->processId() || from != rae->processId())) return refuse(sig);
  // An end that nobody asked for leads to a restart; the element and its key stay in place.
  if (rae->state() != RAE_STOPPING) {
    rae->startProcess();
    return 0;
  }
  // The key goes first, so no lookup can find the element while it is taken apart. The store does
  // not own it, hence the delete here.
  gData.rmRae(key);
  rae->forgetRecord();
  delete rae;
  return 0;
}

void attemptNameRegistration() {
  const uint32_t status = utils::ezns_RegisterName(gRoster.ezns, kRosterName);
  if (status == utils::EZNS_DONE) return;
  loadmod::genevent(&rosterevt_ezns_reg_err, status);
  killSelf();
}

// Runs when the replay started by roster_main is done. The tables are completed before the name is
// registered, so whoever finds the name finds them ready.
int handle_cairn_init_complete(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process()) return refuse(sig);
  gRoster.tables.subscriberConfig->initComplete();
  gRoster.tables.realmConfig->initComplete();
  gRoster.tables.systemVlan->initComplete();
  gRoster.tables.ethLagId->initComplete();
  attemptNameRegistration();
  loadmod::genevent(&rosterevt_state_transition, "Initialization Complete");
  return 0;
}

// Checks the sender and nothing more: an element is taken away on the termination signal, not on
// this answer.
int handle_app_mgr_kill_process_rsp(ose::SIGNAL* sig, uint32_t) {
  return ose::sender(&sig) == gData.appMgrPid ? 0 : refuse(sig);
}

int handle_evtmgr_reg_ack(ose::SIGNAL* sig, uint32_t) { return fromEvtMgr(sig) ? 0 : refuse(sig); }

// Advances the removal of a stopping vSwitch whose resource on the slot
// was scrubbed.
void scrubbed(subscriberConfigStruct& subscriber, uint8_t slot, RemoveState phase) {
  gData.rmBandwidthResource(BW_SERVICE_ENGINE, {subscriber.id, slot, 0});
  gRoster.tables.subscriberConfig->subscriberRemove(phase, subscriber);
}

int handle_roster_scrub_entity_initialized_sig(ose::SIGNAL* sig, uint32_t) {
  if (!scrubFromControlPoint(sig, kScrubEntityBytes)) return refuse(sig);
  // The last byte of a four-byte field with the high byte first: 00 00 00 05 gives slot 5.
  const uint32_t slot = ose::get8(sig, kScrubOffSubscriber + 3);
  loadmod::genevent(&rosterevt_vswitch_scrub_entity_init, slot);
  // The removal may take the vSwitch away: the walk goes on after its id.
  for (uint32_t next = 0; next <= 0xFF;) {
    subscriberConfigStruct* s = gData.findSubscriber(uint8_t(next));
    if (!s && next > 0) s = gData.findSubscriberNext(uint8_t(next));
    if (!s && next == 0) s = gData.findSubscriberNext(0);
    if (!s) break;
    // Computed as unsigned int before the record can disappear. Id 255 gives 256, which ends the
    // loop instead of wrapping round to 0.
    next = s->id + 1u;
    // Passes over vSwitches that are not stopping and those without a service engine resource
    // left.
    if (s->operState != OPER_STOPPING || !gData.findBandwidthResourceSubscriber(BW_SERVICE_ENGINE, s->id)) continue;
    loadmod::genevent(&rosterevt_vswitch_scrub_entity_init, slot);
    // The phase asked for is the one after the vSwitch's present phase.
    scrubbed(*s, uint8_t(slot), RemoveState(s->removePhase + 1));
  }
  return 0;
}

int handle_roster_scrub_subscriber_start_sig(ose::SIGNAL* sig, uint32_t) {
  if (!scrubFromControlPoint(sig, kScrubSubscriberBytes)) return refuse(sig);
  // The start of a scrub is traced and changes nothing; the removal advances when the scrub is
  // done.
  loadmod::genevent(&rosterevt_vswitch_scrub_start, uint32_t(ose::get8(sig, kScrubOffSubscriber + 3)),
                    ose::get32(sig, kScrubOffSlot));
  return 0;
}

int handle_roster_scrub_subscriber_done_sig(ose::SIGNAL* sig, uint32_t) {
  if (!scrubFromControlPoint(sig, kScrubSubscriberBytes)) return refuse(sig);
  const uint8_t id = ose::get8(sig, kScrubOffSubscriber + 3);
  const uint8_t slot = ose::get8(sig, kScrubOffSlot + 3);
  loadmod::genevent(&rosterevt_vswitch_scrub_done, uint32_t(id), ose::get32(sig, kScrubOffSlot));
  // A vSwitch that is already gone leaves nothing to advance.
  subscriberConfigStruct* s = gData.findSubscriber(id);
  if (!s) return 0;
  if (s->operState == OPER_STOPPING) {
    // Without a service engine resource there is none to drop, so the removal goes straight to its
    // second phase.
    if (!gData.findBandwidthResourceSubscriber(BW_SERVICE_ENGINE, id))
      gRoster.tables.subscriberConfig->subscriberRemove(REMOVE_PHASE2, *s);
    else
      scrubbed(*s, slot, REMOVE_PHASE2);
  }
  // A resource removed on its own, while its vSwitch stays.
  bandwidthResourceStruct* resource = gData.findBandwidthResource(BW_SERVICE_ENGINE, {id, slot, 0});
  // Looked up by id and slot because `s` may be gone by now. If the branch above dropped this
  // resource, the lookup gives null and nothing is done twice.
  if (resource && resource->removePhase == REMOVE_PHASE1 && resource->state != 0)
    gRoster.tables.serviceEngineBandwidthResource->serviceBandwidthRemove(REMOVE_PHASE2, *resource);
  return 0;
}

int handle_evtmgr_fc(ose::SIGNAL* sig, uint32_t) {
  if (!fromEvtMgr(sig)) return refuse(sig);
  // The signal goes back to its sender as the answer. The buffer has changed hands, so 1 is
  // returned to stop the loop from freeing it.
  ose::send(&sig, ose::sender(&sig));
  return 1;
}

// Ties each signal number to its handler. A signal that is not listed gets the unhandled trace in
// the receive loop and is freed there.
const utils::dispatch_map_s kDispatchMap[] = {
    {ROSTER_APPMGR_HUNT, handle_rae_appmgr_hunt},
    {ROSTER_APPMGR_DIED, handle_rae_appmgr_terminated},
    {ROSTER_TICK, handle_rae_timer_tick},
    {ROSTER_EVTMGR_HUNT, handle_evtmgr_hunt},
    {ROSTER_EVTMGR_ATTACH, handle_evtmgr_attach},
    {ROSTER_SLOTMGR_HUNT, handle_slotmgr_hunt},
    {ROSTER_SLOTMGR_ATTACH, handle_slotmgr_attach},
    {evtMgr::EVT_MGR_EVENT, handle_event},
    {APPMGR_CREATE_PROCESS_RSP, handle_app_mgr_create_process_rsp},
    {APPMGR_ENTRY_READY, handle_app_mgr_entry_ready},
    {ROSTER_PROC_TERMINATED, handle_rae_proc_terminated},
    {CAIRN_INIT_COMPLETE, handle_cairn_init_complete},
    {APPMGR_KILL_PROCESS_RSP, handle_app_mgr_kill_process_rsp},
    {evtMgr::EVT_MGR_REG_REPLY, handle_evtmgr_reg_ack},
    {ROSTER_SCRUB_ENTITY_INITIALIZED, handle_roster_scrub_entity_initialized_sig},
    {ROSTER_SCRUB_SUBSCRIBER_START, handle_roster_scrub_subscriber_start_sig},
    {ROSTER_SCRUB_SUBSCRIBER_DONE, handle_roster_scrub_subscriber_done_sig},
    {evtMgr::EVT_MGR_FC, handle_evtmgr_fc},
};
// A handler added or removed has to be counted here too, or the build stops.
static_assert(std::size(kDispatchMap) == 18);

// ---------------------------------------------------------------------------
// Start-up

struct Tables {
  // Owns the tables for the life of roster_main. The pointers in gRoster.tables are borrowed from
  // here.
  std::unique_ptr<subscriberConfigTable> subscriberConfig;
  std::unique_ptr<subscriberStatisticsTable> subscriberStatistics;
  std::unique_ptr<realmConfigTable> realmConfig;
  std::unique_ptr<systemRealmConfigTable> systemRealmConfig;
  std::unique_ptr<realmStatisticsTable> realmStatistics;
  std::unique_ptr<systemVlanTable> systemVlan;
  std::unique_ptr<loadRecordsTable> loadRecords;
  std::unique_ptr<loadRecordsStatsTable> loadRecordsStats;
  std::unique_ptr<portBandwidthResourceTable> portBandwidthResource;
  std::unique_ptr<systemPortBandwidthResourceTable> systemPortBandwidthResource;
  std::unique_ptr<serviceEngineBandwidthResourceTable> serviceEngineBandwidthResource;
  std::unique_ptr<systemServiceEngineBandwidthResourceTable> systemServiceEngineBandwidthResource;
  std::unique_ptr<ethLagIdTable> ethLagId;
  std::unique_ptr<vlanIdTable> vlanId;
};

// Registers every table even after a failure, so each failing one is traced before the process
// gives up.
void registerRows(Tables& t) {
  // The VLAN and link-aggregation tables come with the documents of the
  // modules that follow them: a box without those modules has none to serve.
  const auto optional = [](const std::string& name) { return name == "lagId" || name == "vlanId"; };
  // The names serve the trace and the test for optional tables, so "lagId" and "vlanId" must match
  // the strings compared above.
  const std::pair<const char*, em_Table*> order[] = {
      {"subscriberConfig", t.subscriberConfig.get()},
      {"subscriberStatistics", t.subscriberStatistics.get()},
      {"realmConfig", t.realmConfig.get()},
      {"systemRealmConfig", t.systemRealmConfig.get()},
      {"realmStatistics", t.realmStatistics.get()},
      {"loadRecords", t.loadRecords.get()},
      {"loadRecordsStats", t.loadRecordsStats.get()},
      {"portBandwidthResource", t.portBandwidthResource.get()},
      {"systemPortBandwidthResource", t.systemPortBandwidthResource.get()},
      {"serviceEngineBandwidthResource", t.serviceEngineBandwidthResource.get()},
      {"systemServiceEngineBandwidthResource", t.systemServiceEngineBandwidthResource.get()},
      {"lagId", t.ethLagId.get()},
      {"vlanId", t.vlanId.get()},
      {"systemVlan", t.systemVlan.get()},
  };
  bool failed = false;
  for (const auto& [name, table] : order) {
    const cairn_err result = table->registerRows();
    if (result == CAIRN_SUCCESS) continue;
    loadmod::genevent(&rosterevt_registration_failure, name, result);
    // One failure of a table that is not optional is enough, and later successes do not undo it.
    failed = failed || !optional(name);
  }
  if (!failed) return;
  ose::delay(kRetryDelay);
  killSelf();
}

}  // namespace

RosterData& rosterData() { return gData; }
Roster& roster() { return gRoster; }
// The three install functions take effect at the next start of roster_main, which copies the hooks
// once; a later call does not reach a running process.
void rosterInstallLoadRecords(LoadRecordCalculator* calculator) { gInstalledLoadRecords = calculator; }
void rosterInstallScrubSender(bool (*accepts)(ose::PROCESS)) { gInstalledScrubSender = accepts; }
void rosterInstallCardPresence(bool (*present)(uint32_t)) { gInstalledCardPresence = present; }
void rosterAbort() { killSelf(); }
// For callers elsewhere; the reply then passes the same check as that of the first hunt.
void rosterHuntSlotMgr() { hunt(kSlotMgrName, ROSTER_SLOTMGR_HUNT, gHunts.slotMgr); }

void roster_main(int, char**) {
  // The elements are deleted before the store is cleared, because clearing drops just their
  // pointers.
  destroyElements(gData);
  gData.clear();
  gHunts = {};
  // Pointers from an earlier run would refer to tables that no longer exist.
  gRoster.tables = {};
  gRoster.loadRecords = gInstalledLoadRecords;
  gRoster.scrubSender = gInstalledScrubSender ? gInstalledScrubSender : fromHelm;
  gRoster.cardPresent = gInstalledCardPresence ? gInstalledCardPresence : platformHasCard;

  gRoster.platformType = utils::platGetPlatType(utils::platGetInfo());
  // Waits until the application manager is there, so nothing below runs without it. The reply to
  // its hunt signal stays queued until the receive loop starts.
  huntForAppMgr();
  uint32_t registration = 0;
  // The handlers are registered only if the dispatcher exists; the test below then covers a
  // failure of either step.
  uint32_t status = utils::dispatch_Init(&gRoster.dispatcher);
  if (status == utils::DISPATCH_DONE)
    status = utils::dispatch_Register(gRoster.dispatcher, kDispatchMap, std::size(kDispatchMap), &registration, 0);
  if (status != utils::DISPATCH_DONE) {
    loadmod::genevent(&raevt_dispatch_reg_err, status);
    killSelf();
  }
  // These two calls start the first hunts; with no signal the sender check is skipped.
  handle_evtmgr_attach(nullptr, 0);
  handle_slotmgr_attach(nullptr, 0);
  status = utils::ezns_Init(&gRoster.ezns, gRoster.dispatcher);
  if (status != utils::EZNS_DONE) {
    loadmod::genevent(&rosterevt_ezns_init_err, status);
    killSelf();
  }
  const uint32_t agent = em_InitWithEzns(gRoster.dispatcher, gRoster.ezns, 0, nullptr);
  if (!agent) killSelf();
  loadmod::genevent(&rosterevt_started);
  const uint8_t* platform = utils::platGetInfo();
  if (!platform) {
    loadmod::genevent(&rosterevt_platform_error);
    ose::delay(kRetryDelay);
    killSelf();
  }
  // The memory size and the process table are set up before the tables exist.
  gData.sysMemSize = utils::platGetSysMemSize(platform);
  wrw_init(gRoster.platformType);

  em_Lib* lib = em_Lib::fromHandle(agent);
  Tables t;
  t.subscriberConfig = std::make_unique<subscriberConfigTable>(lib, gRoster);
  t.subscriberStatistics = std::make_unique<subscriberStatisticsTable>(lib, gRoster);
  t.realmConfig = std::make_unique<realmConfigTable>(lib, gRoster);
  t.systemRealmConfig = std::make_unique<systemRealmConfigTable>(lib, gRoster);
  t.realmStatistics = std::make_unique<realmStatisticsTable>(lib, gRoster);
  t.systemVlan = std::make_unique<systemVlanTable>(lib, gRoster);
  t.loadRecords = std::make_unique<loadRecordsTable>(lib, gRoster);
  t.loadRecordsStats = std::make_unique<loadRecordsStatsTable>(lib, gRoster);
  t.portBandwidthResource = std::make_unique<portBandwidthResourceTable>(lib, gRoster);
  t.systemPortBandwidthResource = std::make_unique<systemPortBandwidthResourceTable>(lib, gRoster);
  t.serviceEngineBandwidthResource = std::make_unique<serviceEngineBandwidthResourceTable>(lib, gRoster);
  t.systemServiceEngineBandwidthResource = std::make_unique<systemServiceEngineBandwidthResourceTable>(lib, gRoster);
  t.ethLagId = std::make_unique<ethLagIdTable>(lib, gRoster);
  t.vlanId = std::make_unique<vlanIdTable>(lib, gRoster);
  // The shared pointers are set before the rows are registered and replayed, so code that reaches
  // a table through gRoster in those steps finds it.
  gRoster.tables.loadRecords = t.loadRecords.get();
  gRoster.tables.ethLagId = t.ethLagId.get();
  gRoster.tables.vlanId = t.vlanId.get();
  gRoster.tables.portBandwidthResource = t.portBandwidthResource.get();
  gRoster.tables.serviceEngineBandwidthResource = t.serviceEngineBandwidthResource.get();
  // The load record table does the calculation itself unless another calculator was installed.
  if (!gRoster.loadRecords) gRoster.loadRecords = t.loadRecords.get();
  gRoster.tables.subscriberConfig = t.subscriberConfig.get();
  gRoster.tables.realmConfig = t.realmConfig.get();
  gRoster.tables.systemVlan = t.systemVlan.get();
  gRoster.tables.agent = agent;
  registerRows(t);

  // Comes back once the stored tables have been replayed, and its handler then completes the
  // start-up and registers the name.
  cairn_Signal_t* done = utils::kalloc(4, CAIRN_INIT_COMPLETE);
  em_replayTables(agent, &done);
  // The first tick; its handler arms each later one.
  armTick();

  for (;;) {
    // A selection that starts with 0 lets OSE receive any signal.
    static const ose::SIGSELECT kAny[] = {0};
    ose::SIGNAL* sig = ose::receive(kAny);
    uint8_t consumed = 0;
    if (utils::dispatch_DispatchSignal(gRoster.dispatcher, sig, &consumed) == utils::DISPATCH_NO_HANDLER)
      loadmod::genevent(&raevt_unhandled_signal, ose::get32(sig, 0));
    // Frees whatever no handler has kept, including signals without a handler, for which
    // `consumed` stays 0.
    if (!consumed) ose::free_buf(&sig);
  }
}

}  // namespace roster
