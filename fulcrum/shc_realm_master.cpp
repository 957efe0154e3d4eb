// The realm master's process: construction, its signal loop, the
// supervision of its children and of the slot master (see
// shc_realm_master.h).
#include "fulcrum/shc_realm_master.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_events.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "fulcrum/shc_events.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "hal/agent/hal_signals.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "fulcrum/shc_shell.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"
#include "utils/proc.h"

namespace fulcrum {

// Supervises one vSwitch's health checks on two levels: the slot master's process starts, watches
// and remakes the realm master, and the realm master does the same for its results process and
// probes. A serving realm master offers each signal to the dispatcher and then applies changed
// profiles and tests; what the dispatcher does not take goes through a switch on the signal
// number. Deaths arrive as attach signals, and their sender is compared with the processes
// currently kept, so a late signal from a predecessor restarts nothing. This pointer stays null
// when construction gets no agent, and a refusal clears it again.
ShcRealmMaster* shcRealmMaster = nullptr;

namespace {

constexpr ose::OSADDRESS kResultsStack = 8192;
constexpr ose::OSADDRESS kErrorHandlerStack = 1000;
// The variable the slot master's realm master stands in (shcTellStands).
constexpr char kRealmMasterStands[] = "ShcRealmMasterStands";

// Reads the vSwitch number from the block's environment, not from the process's own. A missing
// variable gives 0, and so does text that does not begin with a number, because strtoul answers 0
// for it. The text is a buffer handed to the caller, so it is freed here.
uint32_t blockSubscriber() {
  char* text = ose::get_env(ose::get_bid(ose::current_process()), "VAZI_SUBSCRIBER");
  if (text == nullptr) return 0;
  const uint32_t subscriber = uint32_t(std::strtoul(text, nullptr, 10));
  ose::free_buf(&text);
  return subscriber;
}

// A supervision attach: the 4-byte signal comes back when `pid` dies.
ose::OSATTREF watch(ose::PROCESS pid, uint32_t number) {
  // With no memory for the signal no attach is made and the answer is 0, the value resultsAttach_
  // also holds when nothing is attached.
  ose::SIGNAL* sig = utils::kalloc(kShcSupervisionAttachSize, number);
  return sig != nullptr ? ose::attach(&sig, pid) : 0;
}

// Re-applies the process's own priority: a yield to the processes of its
// priority (its children among them) between long steps.
void yieldToPeers() { ose::set_pri(ose::get_pri(ose::current_process())); }

// The buffer starts zeroed, so the result is an empty string if no name is written into it.
std::string processName(ose::PROCESS pid) {
  char name[60] = {};
  utils::get_proc_name(pid, name, sizeof name);
  return name;
}

void debugEvent(const char* text) { loadmod::genevent(&fulcrumEvtRec_RealmMasterDebug, text); }

}  // namespace

// Builds the management side in the order of its dependencies: the dispatcher, the agent on that
// dispatcher, then the two tables on that agent. If either of the first two cannot be had, agent_
// stays 0, the tables stay null and the global pointer is not set. A constructor has no result to
// return, so Initialize does the refusing.
ShcRealmMaster::ShcRealmMaster() {
  shcCalculateDebugProcessName(0, debugName_, sizeof debugName_);
  subscriber_ = blockSubscriber();
  ose::set_env(ose::current_process(), "VAZI_SUBSCRIBER", std::to_string(subscriber_).c_str());
  utils::dispatch_Init(&dispatcher_);
  // The vSwitch number goes into the second byte of the management word: subscriber 3 gives
  // 0x0300. The mask keeps 16 bits, so numbers up to 255 stay distinct and 256 would wrap to 0.
  agent_ = dispatcher_ ? cairn::em_Init(dispatcher_, (subscriber_ << 8) & 0xffff, nullptr) : 0;
  if (agent_ == 0) return;
  cairn::em_Lib* agent = cairn::em_Lib::fromHandle(agent_);
  profiles_ = std::make_unique<ServerHealthCheckConfig>(agent);
  tests_ = std::make_unique<ServerHealthCheckTest>(agent);
  // The table gets the address of groups_ itself and not a copy, and gets it before its rows are
  // registered, so it is in place when the first row is served.
  profiles_->shc_cfgSetRmRawGroupListPtr(&groups_);
  profiles_->registerRows();
  // The stored rows are not owner-required: the agent replays them on
  // request, and hands the signal back when the replay has ended.
  cairn::cairn_Signal_t* done = utils::kalloc(4, cairn::CAIRN_INIT_COMPLETE);
  // The signal comes back with this process as its sender, which is what handleUnregistered tests
  // before it passes the signal on to the slot master.
  cairn::em_replayTables(agent_, &done);
  shcRealmMaster = this;
}

// Takes things down against the order of construction: the tables need the agent, and the agent
// and the name service need the dispatcher, which therefore goes last. The list entries are freed
// here, but the probe processes they name are not ended.
ShcRealmMaster::~ShcRealmMaster() {
  if (shcRealmMaster == this) shcRealmMaster = nullptr;
  for (ShcProbeProcessListEntry* e = probeListHead_; e != nullptr;) {
    // Read before the free, since the entry cannot be touched afterwards.
    ShcProbeProcessListEntry* next = e->next;
    utils::bfree(e);
    e = next;
  }
  tests_.reset();
  profiles_.reset();
  if (ezns_ != nullptr) utils::ezns_Cleanup(ezns_);
  if (agent_ != 0) cairn::em_Cleanup(agent_);
  if (dispatcher_ != nullptr) utils::dispatch_Cleanup(dispatcher_);
}

// Answers 1 when the vSwitch can be served and 0 after a refusal. It expects SlotMasterProcId in
// the process's environment, where CreateRealmMaster puts it before the start.
int ShcRealmMaster::Initialize() {
  slotMaster_ = ose::PROCESS(ose::get_envp(ose::current_process(), "SlotMasterProcId"));
  // Watched before anything can be refused: a realm master that serves nothing still waits for
  // this very signal in shcRealmMasterEntry to learn when it may end.
  if (slotMaster_ != 0) watch(slotMaster_, SHC_SM_ATTACH_SIG);
  if (refused()) {
    refuse("no memory for its management agent");
    return 0;
  }
  results_ = 0;
  if (!CreateHealthCheckResult()) {
    refuse("no OS heap for its results process");
    return 0;
  }
  shc_initRMInfoShellCmd(this);
  CreateDefaultProfile();
  return 1;
}

// Takes the management side down while the process lives on. The tables go before the agent they
// are registered with, and agent_ becomes 0 so that the destructor does not clean it up a second
// time. The dispatcher is left to the destructor.
void ShcRealmMaster::refuse(const char* cause) {
  loadmod::genevent(&fulcrumEvtRec_FulcrumWarning,
                    (std::string(debugName_) + " refuses its vSwitch: " + cause + ", process ").c_str(),
                    unsigned(ose::current_process()));
  if (shcRealmMaster == this) shcRealmMaster = nullptr;
  tests_.reset();
  profiles_.reset();
  if (agent_ != 0) cairn::em_Cleanup(agent_);
  agent_ = 0;
}

void ShcRealmMaster::CreateDefaultProfile() {
  auto* none = static_cast<uint8_t*>(shc_bmalloc(kShcProfileSize));
  // Without memory the profile is simply left out, and Initialize still succeeds.
  if (none == nullptr) return;
  ose::put_text(none, kShcProfileName, kShcProfileNameWidth, kShcProfileNone);
  ose::put32(none, kShcProfileType, kShcTypeNone);
  profiles_->AddHealthCheckListEntry(none);
}

// Creates, prepares, starts and watches the results process, both at startup and from
// restartResults. False means only that the process could not be created; with no entry point
// registered the answer is true and nothing is started.
bool ShcRealmMaster::CreateHealthCheckResult() {
  const std::string name = "shcDatabase." + std::to_string(subscriber_);
  const ose::OSENTRYPOINT* entry = shcProcessEntry(kShcTypeResults);
  if (entry == nullptr) {
    shcTrace(kShcDbgError, "ShcRealmMaster::CreateHealthCheckResult: no entry for '%s'\n", name.c_str());
    return true;
  }
  results_ = shcCreateProcess(name.c_str(), *entry, kResultsStack, shcEnv.procPriority & 0xff);
  if (results_ == 0) return false;
  shcProcessEnvInit(results_, "via ShcRealmMaster::CreateHealthCheckResult");
  // Set between creation and start, because the process reads RealmMasterProcId as soon as it
  // runs, to report that it stands and to attach to this one. The second variable is the mark by
  // which endWhatItsSuccessorMakesAnew finds it.
  ose::set_envp(results_, "RealmMasterProcId", ose::current_process());
  ose::set_envp(results_, kShcResultsProcess, 1);
  ose::start(results_);
  resultsAttach_ = watch(results_, SHC_HCRP_ATTACH_SIG);
  return true;
}

// Called from HandleSignal and not from Initialize, so a master that refused its vSwitch does not
// publish its name. For subscriber 3 the name is shcRealmMaster.3.
void ShcRealmMaster::PublishName() {
  utils::ezns_Init(&ezns_, dispatcher_);
  utils::ezns_RegisterName(ezns_, ("shcRealmMaster." + std::to_string(subscriber_)).c_str());
}

void ShcRealmMaster::HandleSignal() {
  PublishName();
  for (;;) {
    yieldToPeers();
    ServeSignal(ose::receive(ose::kAnySignal));
  }
}

// Owns the signal from here on. One the dispatcher does not know goes to handleUnregistered, which
// frees it or passes it on, and no change pass follows. After a dispatched one the buffer is freed
// here only if its handler left consumed at 0.
void ShcRealmMaster::ServeSignal(ose::SIGNAL* sig) {
  if ((shcEnv.debugLevel & kShcDbgSigTrace) != 0) {
    const ose::PROCESS from = ose::sender(&sig);
    shcTrace(kShcDbgSigTrace, "ShcRealmMaster::HandleSignal: sigNo %08x, sender-pid %08x, sender '%s'\n",
             unsigned(ose::get32(sig, 0)), unsigned(from), processName(from).c_str());
  }
  uint8_t consumed = 0;
  if (utils::dispatch_DispatchSignal(dispatcher_, sig, &consumed) != utils::DISPATCH_DONE) {
    handleUnregistered(sig);
    return;
  }
  // Table requests are served inside the dispatch above, so the changes they leave behind are
  // picked up here, before the next signal is received.
  configurationChangePass();
  if (consumed == 0) ose::free_buf(&sig);
}

// Fetches both pending changes first, applies the profile before the test, and empties the lists
// only at the end, so that neither pointer is used after its list was cleared. Null means that
// nothing of that kind is pending.
void ShcRealmMaster::configurationChangePass() {
  const uint8_t* profile = profiles_->ServeChangedEntriesList();
  HealthCheckTest* test = tests_->ServeChangedEntriesList();
  shcTrace(kShcDbgSigTrace, "ShcRealmMaster::HandleSig: ..cfgUpdate --STARTING--\n");
  if (profile != nullptr) HandleProfileConfigUpdate(profile);
  if (test != nullptr) ExecuteProbeTest(test);
  shcTrace(kShcDbgSigTrace, "ShcRealmMaster::HandleSig: ..cfgUpdate --FINISHED--\n");
  profiles_->ClearList();
  tests_->ClearList();
}

namespace {

// True for the numbers that report a probe's death. The ranges have gaps: 3083 is inside, 3084 is
// not. A number added here also needs its word in methodWord, or its events will say TCP-PassThru.
bool isProbeAttach(uint32_t number) {
  return (number >= 3080 && number <= 3083) || number == 3094 || (number >= 3109 && number <= 3113) || number == 3117 ||
         number == 3118 || number == 3122 || (number >= 3124 && number <= 3126);
}

}  // namespace

// Cases that return have freed the signal or given it to another owner; cases that break leave it
// to the free at the end. A new case must do exactly one of the two, or the buffer is freed twice
// or not at all.
void ShcRealmMaster::handleUnregistered(ose::SIGNAL* sig) {
  const uint32_t number = ose::get32(sig, 0);
  const ose::PROCESS from = ose::sender(&sig);
  switch (number) {
    case cairn::CAIRN_INIT_COMPLETE:
      shcTrace(kShcDbgSigTrace,
               "ShcRealmMaster::HandleSignal: CAIRN_INIT_COMPLETE Resending it to FULCRUM/shc_slotManager PID %08x\n",
               unsigned(slotMaster_));
      // Only the end of this process's own replay is forwarded. Sending gives the buffer to the
      // slot master, which reports the replay as done.
      if (from == ose::current_process() && slotMaster_ != 0) return ose::send(&sig, slotMaster_);
      break;
    case SHC_PROBE_DATA_SIG:
    case SHC_SCRIPT_TEST_ERROR_SIG:
      if (shcProcIdStillInUse(from)) {
        ProcessProbeTestResult(sig);
      } else {
        shcTrace(kShcDbgError, "\nShcRealmMaster::HandleSignal: probe result 0x%x from 0x%x, no probe of ours\n",
                 unsigned(number), unsigned(from));
      }
      break;
    case SHC_BAD_SERVER_INFO_SIG: break;
    case SHC_PROBE_RETRY_SIG: return makeUnmadeProbes(sig);
    case SHC_HCRP_ATTACH_SIG:
      // After a restart results_ names the successor, so a signal from an older process is ignored
      // and a living one is not replaced.
      if (from == results_) return restartResults(sig);
      shcTrace(kShcDbgError, "\nShcRealmMaster::HandleSignal: results attach from 0x%x ignored\n", unsigned(from));
      break;
    case SHC_SM_ATTACH_SIG:
      // Without its slot master nobody would remake this process, so it ends too. The results
      // process has attached to it in turn and follows.
      if (from != slotMaster_) break;
      debugEvent("ShcRealmMaster:HandleSignal: detected slot master death, committing suicide.");
      ose::free_buf(&sig);
      ose::kill_proc(ose::current_process());
      return;
    case hal::HAL_CORRAL_SG_ADD_REQ:
    case hal::HAL_CORRAL_SG_DEL_REQ:
    case hal::HAL_CORRAL_RS_ADD_REQ:
    case hal::HAL_CORRAL_RS_DEL_REQ: handleGroupRequest(sig); break;
    default:
      if (isProbeAttach(number)) return restartProbe(sig);
      shcTrace(kShcDbgSigTrace, "ShcRealmMaster::HandleSignal: --default case hit-- %08x\n", unsigned(number));
      shcTrace(kShcDbgError, "\nShcRealmMaster::HandleSignal: received unknown signal 0x%x from 0x%x", unsigned(number),
               unsigned(from));
  }
  ose::free_buf(&sig);
}

// Accepts the process itself or the one named for this vSwitch. The whole name is compared: for
// subscriber 3, corral.3 matches and corral.30 does not.
bool ShcRealmMaster::fromCorral(ose::PROCESS sender) const {
  return sender == ose::current_process() || processName(sender) == "corral." + std::to_string(subscriber_);
}

// The signal stays the caller's on every path; handleUnregistered frees it after the return.
void ShcRealmMaster::handleGroupRequest(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  if (!fromCorral(from)) {
    shcTrace(kShcDbgError, "\nShcRealmMaster::HandleSignal: service-group request 0x%x from 0x%x, not corral's\n",
             unsigned(ose::get32(sig, 0)), unsigned(from));
    return;
  }
  yieldToPeers();
  switch (ose::get32(sig, 0)) {
    case hal::HAL_CORRAL_SG_ADD_REQ: groups_.ServiceGroupCreateReqHandler(sig); break;
    case hal::HAL_CORRAL_SG_DEL_REQ: groups_.ServiceGroupDeleteReqHandler(sig); break;
    case hal::HAL_CORRAL_RS_ADD_REQ: groups_.RealServiceAddReqHandler(sig); break;
    // Only the server delete request can arrive here, because the caller passes just these four
    // numbers.
    default: groups_.RealServiceDeleteReqHandler(sig); break;
  }
  HandleGroupConfigUpdate();
}

namespace {

// The words of a probe death's events.
const char* methodWord(uint32_t attachSig) {
  switch (attachSig) {
    case 3082: return "HTTP";
    case 3083: return "FTP";
    case 3109: return "UDNS";
    case 3110: return "TDNS";
    case 3111: return "URADIUS";
    case 3112: return "URAW";
    case 3113: return "TRAW";
    case 3117: return "RTSP";
    case 3118: return "SCRIPT";
    case 3122: return "POP3";
    case 3124: return "SMTP";
    case 3125: return "IMAP4";
    // Of the numbers isProbeAttach admits, 3126 is the one that ends here; probeDeathEvents deals
    // with 3080, 3081 and 3094 itself.
    default: return "TCP-PassThru";
  }
}

void probeDeathEvents(uint32_t attachSig) {
  switch (attachSig) {
    // ICMP has a receiving process of its own and therefore two numbers. Either death is announced
    // as a restart of the processes together.
    case 3080:
    case 3094:
      debugEvent(attachSig == 3080 ? "ShcRealmMaster:HandleSignal: detected ICMP health check death."
                                   : "ShcRealmMaster:HandleSignal: detected ICMP (Receive) health check death.");
      debugEvent("ShcRealmMaster:HandleSignal: restarting ICMP health check processes.");
      return;
    case 3081:
      debugEvent("ShcRealmMaster:HandleSignal: detected TCP health check death.");
      debugEvent("ShcRealmMaster:HandleSignal: restarting TCP health check process.");
      return;
    default: {
      const std::string word = methodWord(attachSig);
      debugEvent(("ShcRealmMaster:HandleSignal: detected " + word + " health check death").c_str());
      debugEvent(("ShcRealmMaster:HandleSignal: restarting " + word + " health check process...").c_str());
    }
  }
}

}  // namespace

// Replaces a dead probe: what is left of its entry is ended, the entry is dropped, and a new one
// is made from the group's present record. The signal is freed here on every path, as soon as the
// group and realm have been copied out of it.
void ShcRealmMaster::restartProbe(ose::SIGNAL* sig) {
  const uint32_t number = ose::get32(sig, 0);
  const ose::PROCESS dead = ose::sender(&sig);
  // The group and realm lie behind the signal number, so a shorter signal is dropped before they
  // are read.
  if (ose::sigsize(&sig) < kShcProbeAttachSize) {
    shcTrace(kShcDbgError, "\nShcRealmMaster::HandleSignal: probe attach 0x%x of %u bytes\n", unsigned(number),
             unsigned(ose::sigsize(&sig)));
    return ose::free_buf(&sig);
  }
  const uint32_t group = ose::get32(sig, kShcProbeAttachGroup);
  const uint8_t realm = ose::get8(sig, kShcProbeAttachRealm);
  ose::free_buf(&sig);
  shcTrace(kShcDbgSigTrace, "ShcRealmMaster::HandleSignal: probe attach signal %u of group %u\n", unsigned(number),
           unsigned(group));
  probeDeathEvents(number);
  ShcProbeProcessListEntry* entry = LookupProbeListEntry(group, realm);
  bool served = false;
  for (int i = 0; entry != nullptr && i < kShcProbeSlots; ++i) served |= entry->processes[i].pid == dead;
  if (!served) return;  // the group was removed, or its probes made anew, meanwhile
  KillAllProbesInProcessListEntry(entry, dead);
  RemoveProbeListEntry(group, realm);
  const uint8_t* raw = groups_.SearchForServiceGroup(group);
  // A group without a record has been deleted: its old entry is already gone, and no new probe is
  // made for it.
  if (raw == nullptr) return;
  const uint32_t type = shcProbeTypeOfAttach(number);
  ShcProbeProcessListEntry* made = CreateProbe(type, group, realm);
  if (made == nullptr) return;
  const char* profile = reinterpret_cast<const char*>(shcRawGroup(raw) + kShcGroupProfileName);
  AddProfileNameToProbeProcessEntry(made, profile);
  // An ICMP probe has two processes, with attach signals 3080 and 3094, and its profile name is
  // entered twice.
  if (type == kShcTypeIcmp) AddProfileNameToProbeProcessEntry(made, profile);
  ReplayConfigToProbe(type);
}

// Takes over the signal and remakes the database process, or gives it up and lets the vSwitch
// serve without one.
void ShcRealmMaster::restartResults(ose::SIGNAL* sig) {
  yieldToPeers();
  shcTrace(kShcDbgSigTrace, "ShcRealmMaster::HandleSignal: SHC_HCRP_ATTACH_SIG\n");
  debugEvent("ShcRealmMaster:HandleSignal: detected Database process death.");
  ose::free_buf(&sig);
  // The attach was used up when its signal came back, so the reference no longer stands for
  // anything.
  resultsAttach_ = 0;
  // Asks whether the dead process got as far as its shcTellStands call, right after it made its
  // error handler. One that died sooner could die the same way again without end, so it is not
  // remade.
  if (!shcStood(results_, kShcResultsStands)) {
    results_ = 0;
    refuseResults();
    return;
  }
  debugEvent("ShcRealmMaster:HandleSignal: restarting Database process.");
  if (!CreateHealthCheckResult()) return refuseResults();
  // The probes report to the results process they were given: point them
  // all at the new one, or it would never hear of their servers.
  for (const ShcProbeProcessListEntry* e = probeListHead_; e != nullptr; e = e->next)
    for (const auto& slot : e->processes)
      if (slot.pid != 0) pointAtUs(slot.pid, e->serviceGroup >= kShcFirstTestGroup);
  // The new database starts empty and is filled by this replay. The probes are redirected first,
  // because the results process drops results from a probe that is not pointed at it.
  ReplayConfigToProbe(kShcTypeResults);
}

void ShcRealmMaster::refuseResults() const {
  loadmod::genevent(
      &fulcrumEvtRec_FulcrumWarning,
      (std::string(debugName_) + " serves without its results process: no OS heap for it, process ").c_str(),
      unsigned(ose::current_process()));
}

// The stand is reported once the error handler exists and before the larger work begins; shc_main
// uses it to decide whether a dead realm master is worth remaking. The master lives in an inner
// block so that its destructor runs before kill_proc ends the process.
void shcRealmMasterEntry() {
  shcTrace(kShcDbgInfo, "\nshcRealmMasterEntry: task started, entry point reached.");
  ose::create_error_handler(ose::current_process(), shcRealmMaster_ErrHandler, kErrorHandlerStack);
  shcTellStands("SlotMasterProcId", kRealmMasterStands);
  {
    ShcRealmMaster master;
    const int ready = master.Initialize();
    loadmod::genevent(&fulcrumEvtRec_RealmMasterStarted, unsigned(master.subscriber()));
    // HandleSignal has no way out of its loop, so the waiting loop below is reached only when
    // Initialize answered 0.
    if (ready != 0) master.HandleSignal();
    // A master its module has no memory for stays, serving nothing, until
    // its slot master ends: one that ended would be made again at once, and
    // fail again at once.
    for (bool slotMasterLives = true; slotMasterLives;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      slotMasterLives = ose::get32(sig, 0) != SHC_SM_ATTACH_SIG || ose::sender(&sig) != master.slotMaster();
      ose::free_buf(&sig);
    }
  }
  ose::kill_proc(ose::current_process());
}

namespace {

// Shared by both error handlers, which differ in their prefix. The answer is 1 for the one error
// dealt with here and 0 for the others. The userCalled test keeps an error reported by the program
// itself, with a code of the same value, out of the first case.
ose::OSADDRESS errorLines(const char* prefix, bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  // An OS heap without room for a process's stack: the process is not made
  // (its creation answers 0), and its maker refuses what needed it.
  if (!userCalled && code == ose::OSE_ENO_KERN_SPACE) {
    utils::dbgprintf("%sNo OS heap for a process: it is not made.\n", prefix);
    return 1;
  }
  if ((code & ose::OSE_FATAL) != 0) {
    utils::dbgprintf("%sCan't fix this!\n", prefix);
    utils::dbgprintf("%suser_called %d, ecode 0x%x, extra 0x%x.\n", prefix, userCalled ? 1 : 0, unsigned(code),
                     unsigned(extra));
    ose::kill_proc(ose::current_process());
  }
  if (code == ose::OSE_EBAD_PROCESS) utils::dbgprintf("%sA process which we sent a signal to died recently.\n", prefix);
  utils::dbgprintf("%sNon fatal error: user_called 0x%08x, ecode 0x%08x, extra 0x%08x.\n", prefix, userCalled ? 1u : 0u,
                   unsigned(code), unsigned(extra));
  return 0;
}

// What a dead realm master made that its successor makes anew: the probes
// made for one group each, which would probe their groups twice, and the
// results process, which would keep a second "shcDatabase.<vSwitch>".
void endWhatItsSuccessorMakesAnew(ose::PROCESS master) {
  // Both the mark and the maker are tested: unmarked processes are kept, and marked ones of
  // another realm master in the block belong to another vSwitch.
  for (const ose::PROCESS pid : ose::get_pid_list(ose::get_bid(ose::current_process()))) {
    const bool madeAnew = ose::get_envp(pid, kShcIndividualProbe) != 0 || ose::get_envp(pid, kShcResultsProcess) != 0;
    if (madeAnew && ose::PROCESS(ose::get_envp(pid, "RealmMasterProcId")) == master) ose::kill_proc(pid);
  }
}

// The slot master's realm master, started and watched. Each vSwitch's slot
// master, a process of the module beside the others, keeps its own.
ose::PROCESS CreateRealmMaster() {
  const std::string name = "shcRealmMaster." + std::to_string(blockSubscriber());
  const ose::PROCESS master = shcCreateProcess(name.c_str(), shcRealmMasterEntry, 12288, 20);
  if (master == 0) return 0;
  // Set before the start, so that the realm master finds it whenever it runs.
  ose::set_envp(master, "SlotMasterProcId", ose::current_process());
  ose::start(master);
  // The results process uses the same signal number for its own attach to the realm master; the
  // two do not mix, since each comes back to the process that attached.
  watch(master, SHC_RM_ATTACH_SIG);
  return master;
}

// A slot master whose realm master the OS heap could not make (or give its
// error handler) refuses its vSwitch and serves on without one.
void refuseForRealmMaster() {
  loadmod::genevent(&fulcrumEvtRec_FulcrumWarning,
                    (processName(0) + " refuses its vSwitch: no OS heap for its realm master, process ").c_str(),
                    unsigned(ose::current_process()));
}

}  // namespace

// Unlike the slot master's handler, this one shows the error to shcErrorStop before the shared
// lines are printed.
ose::OSADDRESS shcRealmMaster_ErrHandler(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  shcErrorStop(userCalled, code, extra);
  return errorLines("shcRealmMaster: ", userCalled, code, extra);
}

ose::OSADDRESS shc_slotMasterErrHandler(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  return errorLines("shc_ErrHandler: ", userCalled, code, extra);
}

// The slot master's process. Every branch of its loop frees the signal, and only the current realm
// master's signals count. Once realmMaster is 0 no sender matches, and whatever arrives is freed
// as unknown.
void shc_main(int, char**) {
  ose::create_error_handler(ose::current_process(), shc_slotMasterErrHandler, kErrorHandlerStack);
  std::srand(unsigned(std::time(nullptr)));
  // An entry registered earlier is kept. All entries must be in place before the realm master is
  // created, because it looks them up when it starts its children.
  if (shcProcessEntry(kShcTypeResults) == nullptr) shcRegisterProcessEntry(kShcTypeResults, shcHealthCheckResultsEntry);
  shcRegisterProbeEntries();
  ose::PROCESS realmMaster = CreateRealmMaster();
  if (realmMaster == 0) refuseForRealmMaster();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const uint32_t number = ose::get32(sig, 0);
    const ose::PROCESS from = ose::sender(&sig);
    if (number == cairn::CAIRN_INIT_COMPLETE && from == realmMaster) {
      loadmod::genevent(&cairn::embmgtevt_replay_done);
      shcTrace(kShcDbgSigTrace, "ShcSlotMaster:HandleSignal: '%s' Received CAIRN-INIT-COMPLETE\n",
               processName(0).c_str());
      ose::free_buf(&sig);
    } else if (number == SHC_RM_ATTACH_SIG && from == realmMaster) {
      shcTrace(kShcDbgError, "\nShcSlotMaster:HandleSignal: detected Realm Master death...");
      ose::free_buf(&sig);
      // Done before a successor is made, or two results processes with the same name could run
      // side by side.
      endWhatItsSuccessorMakesAnew(realmMaster);
      const bool stood = shcStood(realmMaster, kRealmMasterStands);
      if (stood) shcTrace(kShcDbgError, "\nShcSlotMaster:HandleSignal: restarting the Realm Master...");
      // A realm master that died before it reported its stand is not made again, which would risk
      // failing in a circle; the slot master then goes on with 0.
      realmMaster = stood ? CreateRealmMaster() : 0;
      if (realmMaster == 0) refuseForRealmMaster();
    } else {
      shcTrace(kShcDbgError, "ShcSlotMaster:HandleSignal:: received unknown signal %d.\n", int(number));
      ose::free_buf(&sig);
    }
  }
}

}  // namespace fulcrum
