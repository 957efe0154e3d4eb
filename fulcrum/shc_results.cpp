// The results database's process: start, the signal loop, the agent link,
// the profiles and the service groups' databases (see shc_results.h).
#include "fulcrum/shc_results.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "shc_config_messages.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "fulcrum/shc_events.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_realm_master.h"
#include "fulcrum/shc_shell.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_stats_tables.h"
#include "fulcrum/shc_utility.h"
#include "hal/api/halapi.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace fulcrum {

// Keeps one database per service group of a vSwitch, with the state, weight and probe history of
// its servers. Profiles and groups come as messages from the realm master and become records in
// which results and rsInfo run in parallel, index for index. Probe results, timers, queries and
// agent replies pass through the same signal loop, one at a time. The forwarding agent is found
// through the name service, attached to, and hunted again when it dies; the realm master's death
// ends the process. This pointer serves the name service's callback, which gets no object of its
// own.
ShcHealthCheckResults* shcHealthCheckResults = nullptr;

namespace {

constexpr ose::OSADDRESS kErrorHandlerStack = 1000;
constexpr char kFakeOutKey[] = "FAKE_OUT_SHC";
// The statistics rows are per vSwitch: the subscriber byte of the management
// word tells them apart.
constexpr uint32_t kStatsSubRealm = 0xFF00;

// The service-group form as the results process reads it (offsets in the
// message).
constexpr size_t kUpdCount = kShcMsgBody + kShcGroupNumEntries;
constexpr size_t kUpdServiceType = kShcMsgBody + kShcGroupServiceType;
constexpr size_t kUpdGroup = kShcMsgBody + kShcGroupId;
constexpr size_t kUpdTable = kShcMsgBody + kShcGroupTargetTable;
constexpr size_t kUpdName = kShcMsgBody + kShcGroupName;
constexpr size_t kUpdProfile = kShcMsgBody + kShcGroupProfileName;
// Start of the server array and so also the smallest size of a group message. handleConfigUpdate
// checks for it, and handleGroupUpdate relies on that check when it subtracts this from the size.
constexpr size_t kUpdServers = kShcMsgBody + kShcGroupEntries;

// Fields of fixed width need not end in a zero byte, so the length is bounded by the width. Names
// are compared through this text and not as raw fields, which leaves out whatever bytes follow the
// end of the name.
std::string textOf(const void* p, size_t off, size_t width) {
  return std::string(static_cast<const char*>(p) + off, ose::text_length(p, off, width));
}

void debugEvent(const char* text) { loadmod::genevent(&fulcrumEvtRec_DatabaseDebug, text); }

// The configured servers of an update in record order: primaries, then
// standbys, each as listed, then any other role.
std::vector<const uint8_t*> serversInRoleOrder(const uint8_t* update, uint32_t n) {
  std::vector<const uint8_t*> order;
  // The 0 stands for the pass over other roles, which requires both role constants to be nonzero;
  // each server is then taken by exactly one pass. Servers listed as standby, primary, primary
  // come out in the order 1, 2, 0. The pointers lead into the update and last only as long as its
  // signal.
  for (uint32_t pass : {kShcRolePrimary, kShcRoleBackup, 0u}) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* rs = update + kUpdServers + kShcRealServiceSize * i;
      const uint32_t role = ose::get32(rs, kShcRealServiceRole);
      const bool known = role == kShcRolePrimary || role == kShcRoleBackup;
      if ((pass != 0 && role == pass) || (pass == 0 && !known)) order.push_back(rs);
    }
  }
  return order;
}

// A record for a server never seen: up until its probes say otherwise.
ShcHealthCheckResultsTable newTarget(const ShcDatabaseMasterEntry& db, const uint8_t* rs) {
  ShcHealthCheckResultsTable r;
  r.address = ose::get32(rs, kShcRealServiceAddress);
  r.port = ose::get16(rs, kShcRealServicePort);
  r.state = kShcRsUp;
  r.ilState = kShcRsUp;
  r.exitCode = -1;
  r.rsId = ose::get32(rs, kShcRealServiceId);
  ose::put_text(r.name, 0, sizeof r.name, textOf(rs, kShcRealServiceName, kShcRealServiceNameWidth).c_str());
  // The long name is built from the group's name, so db.name must be set before a record is made.
  // InitializeDatabase builds it again if the group's name has changed.
  shc_CalculateRSLongName(db.name, r.name, r.longName, int(sizeof r.longName));
  return r;
}

// Role and weights from the configuration; a configured weight puts the
// server up.
void configure(ShcHealthCheckResultsTable& r, const uint8_t* rs) {
  r.role = ose::get32(rs, kShcRealServiceRole);
  // A weight of 5 selects the configured mode and forces both states up, even for a server that
  // its probes had put down. A weight of 0 selects the dynamic mode and leaves both states as they
  // were.
  r.configuredWeight = r.weight = ose::get32(rs, kShcRealServiceWeight);
  if (r.configuredWeight != 0) {
    r.weightMode = kShcWeightConfigured;
    r.state = kShcRsUp;
    r.ilState = kShcRsUp;
  } else {
    r.weightMode = kShcWeightDynamic;
  }
}

hal::hal_RSInfo_s entryOf(uint32_t rsId) {
  hal::hal_RSInfo_s e;
  ose::put32(e.bytes, hal::hal_RSInfo_s::kRsId, rsId);
  return e;
}

}  // namespace

// Sets only the global pointer. The dispatcher, the name service and the agents are acquired in
// Initialize, which is why the destructor tests each of them before cleaning up.
ShcHealthCheckResults::ShcHealthCheckResults() { shcHealthCheckResults = this; }

// The tables go before the management agent they are registered with, and the dispatcher goes last
// because the agent and the name service were both set up on it.
ShcHealthCheckResults::~ShcHealthCheckResults() {
  if (shcHealthCheckResults == this) shcHealthCheckResults = nullptr;
  rsStats_.reset();
  sgStats_.reset();
  if (em_ != 0) cairn::em_Cleanup(em_);
  if (ezns_ != nullptr) utils::ezns_Cleanup(ezns_);
  if (dispatcher_ != nullptr) utils::dispatch_Cleanup(dispatcher_);
}

// Hunts twice. The first hunt passes no signal and yields the process id at once; the second makes
// SHC_HAL_HUNT_SIG arrive in the queue with that process as its sender. The id is recorded in
// between, so that ServeSignal can tell the expected answer from any other. If the process is not
// found at once, nothing is recorded.
void shcAgentServicePublished(const char*, const char* path, uint32_t) {
  ShcHealthCheckResults* self = shcHealthCheckResults;
  if (self == nullptr) return;
  ose::PROCESS pid = 0;
  if (!ose::hunt(path, 0, &pid, nullptr)) return;
  self->huntedAgent_ = pid;
  ose::SIGNAL* answer = ose::alloc(4, SHC_HAL_HUNT_SIG);
  ose::hunt(path, 0, nullptr, &answer);
}

namespace {
// Nothing to do here: the agent's loss is noticed through the attach made in HuntRespFromHal,
// which reports the death of the process itself.
void agentServiceWithdrawn(const char*, const char*, uint32_t) {}
}  // namespace

// The order matters: the name service and the management agent need dispatcher_, and HuntForHal
// needs ezns_. The answer is 1 on every path, because neither a missing agent nor missing
// statistics tables keep the database from working.
int ShcHealthCheckResults::Initialize() {
  fakeOut_ = 0;
  char* text = ose::get_env(ose::current_process(), "VAZI_SUBSCRIBER");
  if (text != nullptr) {
    subscriber_ = uint32_t(std::strtoul(text, nullptr, 10));
    ose::free_buf(&text);
  }
  shc_initHCRPInfoShellCmd(this);
  realmMaster_ = ose::PROCESS(ose::get_envp(ose::current_process(), "RealmMasterProcId"));
  // This process must end with its realm master, since the successor starts a results process of
  // its own under the same name.
  if (realmMaster_ != 0) {
    ose::SIGNAL* attach = ose::alloc(kShcSupervisionAttachSize, SHC_RM_ATTACH_SIG);
    ose::attach(&attach, realmMaster_);
  }
  utils::dispatch_Init(&dispatcher_);
  utils::ezns_Init(&ezns_, dispatcher_);
  // With the fake agent, halapi_init fills in agent_ directly. Otherwise the agent becomes known
  // only later, when the hunt is answered in the signal loop.
  if (hal::halapi_test_fake() != 0) {
    hal::halapi_init(&agent_);
  } else {
    HuntForHal();
  }
  utils::ezns_RegisterName(ezns_, ("shcDatabase." + std::to_string(subscriber_)).c_str());
  registerStatsTables();
  char fake[16] = {};
  uint32_t length = sizeof fake;
  // The length goes in as the size of the buffer. Base 0 takes decimal, octal and hexadecimal
  // text, so 1 and 0x1 both switch the mode on, while 0, other text or a missing field leaves it
  // off.
  if (utils::cfgUtilGetField(nullptr, kFakeOutKey, fake, &length) == utils::CFG_UTIL_SUCCESS &&
      std::strtoul(fake, nullptr, 0) != 0) {
    fakeOut_ = 1;
  }
  return 1;
}

void ShcHealthCheckResults::registerStatsTables() {
  // The same management word as in the realm master: subscriber 3 gives 0x0300, and that byte is
  // the one kStatsSubRealm covers.
  em_ = cairn::em_Init(dispatcher_, (subscriber_ << 8) & 0xffff, nullptr);
  if (em_ == 0) {
    loadmod::genevent(&fulcrumEvtRec_FulcrumWarning,
                      "ShcHealthCheckResults: no memory for the management agent of its tables, process ",
                      unsigned(ose::current_process()));
    // Both table pointers stay null from here on, and the process serves probes and agent without
    // statistics rows.
    return;
  }
  cairn::em_Lib* agent = cairn::em_Lib::fromHandle(em_);
  rsStats_ = std::make_unique<ServerHealthCheckStatsForRSTable>(agent, cairn::OWNER, kStatsSubRealm);
  sgStats_ = std::make_unique<ServerHealthCheckStatsForSGTable>(agent, cairn::OWNER, kStatsSubRealm);
  // Each table is given its database before its rows are registered, since a row may be asked for
  // from then on.
  rsStats_->Initialize(this);
  sgStats_->Initialize(this);
  // Without the tables the database still serves the probes and the pushes.
  if (cairn::cairn_err result = rsStats_->registerRows(); result != cairn::CAIRN_SUCCESS) {
    utils::dbgprintf("ShcRealmMaster failed registering serverHealthCheckStatsForRSTable, error = %d\n", int(result));
  }
  if (cairn::cairn_err result = sgStats_->registerRows(); result != cairn::CAIRN_SUCCESS) {
    utils::dbgprintf("ShcRealmMaster failed registering serverHealthCheckStatsForSGTable, error = %d\n", int(result));
  }
}

// Used at the start and again after each death of the agent. The old subscription is dropped first
// so that only one exists at a time. Clearing huntedAgent_ makes an answer left over from an
// earlier hunt fail the sender check in ServeSignal.
void ShcHealthCheckResults::HuntForHal() {
  huntedAgent_ = 0;
  utils::ezns_UnsubscribeName(ezns_, hal::kHalCorralService);
  utils::ezns_SubscribeName(ezns_, hal::kHalCorralService, shcAgentServicePublished, agentServiceWithdrawn, 0);
}

// The answer carries no data: its sender is the agent. The attach makes the agent's death come
// back as SHC_HAL_ATTACH_SIG, which starts the hunt over.
void ShcHealthCheckResults::HuntRespFromHal(ose::SIGNAL* sig) {
  agent_ = ose::sender(&sig);
  ose::SIGNAL* attach = ose::alloc(4, SHC_HAL_ATTACH_SIG);
  agentAttach_ = ose::attach(&attach, agent_);
}

void ShcHealthCheckResults::HandleSignal() {
  loadmod::genevent(&fulcrumEvtRec_DatabaseStarted, unsigned(subscriber_));
  // The loop has no exit, so nothing after a call of this method is reached.
  for (;;) ServeSignal(ose::receive(ose::kAnySignal));
}

// Asks the sender's own environment which results process it reports to. A probe still pointed at
// a predecessor has another id there and is turned away, and so is a process without the variable,
// which reads as 0.
bool ShcHealthCheckResults::pointedAtUs(ose::PROCESS sender) const {
  return sender != 0 && ose::PROCESS(ose::get_envp(sender, "HealthCheckResultsProcId")) == ose::current_process();
}

// Takes ownership of the signal. The dispatcher gets it first, and whatever it does not know is
// switched on by number. Cases that break leave the buffer to the free at the end; the three
// queries hand it to their handlers and return, so a free there would be a second one.
void ShcHealthCheckResults::ServeSignal(ose::SIGNAL* sig) {
  uint8_t consumed = 0;
  if (utils::dispatch_DispatchSignal(dispatcher_, sig, &consumed) == utils::DISPATCH_DONE) {
    if (consumed == 0) ose::free_buf(&sig);
    return;
  }
  const uint32_t number = ose::get32(sig, 0);
  const ose::PROCESS from = ose::sender(&sig);
  // The second test matters for a process started without RealmMasterProcId, where realmMaster_ is
  // 0 and must not count as a match.
  const bool fromRealmMaster = from == realmMaster_ && realmMaster_ != 0;
  switch (number) {
    case SHC_PROBE_DATA_SIG:
      if (pointedAtUs(from)) {
        ProcessHealthCheckUpdate(sig);
      } else {
        shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleSignal: probe results from 0x%x, no probe of ours\n",
                 unsigned(from));
      }
      break;
    case SHC_PROBE_TIMER_SIG: handleTimer(sig); break;
    case SHC_RM_ATTACH_SIG:
      // An attach signal from another process is dropped, and the database lives on.
      if (!fromRealmMaster) break;
      debugEvent("ShcHealthCheckResults::HandleSignal: Detected Realm Master death, committing suicide.");
      ose::free_buf(&sig);
      ose::kill_proc(ose::current_process());
      return;
    case RM_PROBE_CFG_UPDATE:
    case RM_DB_CFG_UPDATE:
      if (fromRealmMaster) {
        handleConfigUpdate(sig);
      } else {
        shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleSignal: cfg update from 0x%x, not the realm master's\n",
                 unsigned(from));
      }
      break;
    case SHC_SCPI_REGISTRATION_SIG:
      debugEvent("ShcHealthCheckResults::HandleSignal: SCPI registration received.");
      HandleScpiRegistration(sig);
      break;
    case SHC_OSM_TTE_SG_SIG:
      debugEvent("ShcHealthCheckResults::HandleSignal: OSM TTE service group message received.");
      HandleOsmTteSgUpdate(sig);
      break;
    case SHC_HAL_HUNT_SIG:
      if (from != huntedAgent_ || from == 0) {
        shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleSignal: HAL hunt answer from 0x%x, not asked\n",
                 unsigned(from));
        break;
      }
      // The answer counts once: with the id back at 0, a repeated one fails the test above.
      huntedAgent_ = 0;
      // The hashes belong to writes made to an earlier agent. They are dropped before the new one
      // is taken on, so that no table passes for already written there.
      shcDbClearAllHalUpdateHashes("HAL-HUNT Signal");
      HuntRespFromHal(sig);
      break;
    case SHC_HAL_ATTACH_SIG: handleAgentDeath(sig); break;
    case SHC_INLINE_UPDATE_SIG:
      debugEvent("ShcHealthCheckResults::HandleSignal: IN-LINE HC Update");
      HandleInLineHealthCheckUpdate(sig);
      break;
    case SHC_VS_QUERY_SIG: return HandleVsQueryForRSCounts(sig);
    case SHC_SG_QUERY_SIG: return HandleSgQueryForRSCounts(sig);
    case SHC_RS_QUERY_SIG: return HandleRsQuery(sig);
    case SHC_RS_ACTIVITY_REQUEST_SIG:
      if (pointedAtUs(from)) {
        ProcessActivityRequest(sig);
      } else {
        shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleSignal: activity request from 0x%x, no probe of ours\n",
                 unsigned(from));
      }
      break;
    case hal::HAL_CORRAL_TT_WRITE_RESP_SIG: handleWriteReply(sig); break;
    default:
      loadmod::genevent(&fulcrumEvtRec_FulcrumWarning, "ShcHealthCheckResults::HandleSignal: received unknown signal ",
                        int(number));
  }
  ose::free_buf(&sig);
}

// Only the present agent's death counts; a late signal from an earlier one would otherwise cut a
// working link. The link is cleared before the new hunt, so until that is answered no process
// passes for the agent.
void ShcHealthCheckResults::handleAgentDeath(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  if (agent_ == 0 || from != agent_) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleSignal: HAL attach from 0x%x, not the agent's\n",
             unsigned(from));
    return;
  }
  agent_ = 0;
  agentAttach_ = 0;
  shcDbClearAllHalUpdateHashes("HAL-ATTACH Signal");
  HuntForHal();
}

void ShcHealthCheckResults::handleWriteReply(ose::SIGNAL* sig) {
  using T = hal::HalCorralTargetTableWriteSig;
  const ose::PROCESS from = ose::sender(&sig);
  // Replies are taken from the agent or from this process itself. The test for 0 keeps a missing
  // agent from matching.
  const bool ours = (agent_ != 0 && from == agent_) || from == ose::current_process();
  // The size is checked before the table id, type and count are read, so a reply that is too short
  // is dropped whole.
  if (!ours || ose::sigsize(&sig) < T::kBase) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleSignal: HAL_CORRAL_TT_WRITE_RESP_SIG from 0x%x dropped\n",
             unsigned(from));
    return;
  }
  const uint32_t ttId = ose::get32(sig, T::kTableId);
  const uint8_t status = ose::get8(sig, hal::HalHeader::kStatus);
  const char* format = status == 0
                           ? "ShcHealthCheckResults::HandleSignal: HAL_CORRAL_TT_WRITE_RESP_SIG - OK status: %d, "
                             "sub: %lu, ttID: %lu, type: %lu, entries: %lu\n"
                           : "ShcHealthCheckResults::HandleSignal: HAL_CORRAL_TT_WRITE_RESP_SIG - ERROR status: "
                             "%d, sub: %lu, ttID: %lu, type: %lu, entries: %lu\n";
  shcTrace(status == 0 ? kShcDbgTrace : kShcDbgError, format, int(status),
           static_cast<unsigned long>(ose::get8(sig, 28)), static_cast<unsigned long>(ttId),
           static_cast<unsigned long>(ose::get8(sig, T::kType)),
           static_cast<unsigned long>(ose::get32(sig, T::kCount)));
  if (status == 0) return;
  // A refused write did not take effect, so the hash recorded for this table is dropped; left in
  // place, it would vouch for contents the agent does not hold. An answer of 0 means that no
  // database has this table, for example because its group was deleted while the write was under
  // way.
  if (shcDbClearHalUpdateHash("TT-WRITE-RESP Signal Error", ttId) == 0) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleSignal: write reply for unknown table %lu\n",
             static_cast<unsigned long>(ttId));
  }
}

void ShcHealthCheckResults::handleTimer(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kShcProbeTimerSize) return;
  const uint32_t group = ose::get32(sig, kShcProbeTimerGroup);
  // A timer signal can already be waiting in the queue when its alarm is removed. Without an entry
  // for the group it is stale and causes no push.
  if (LookupProbeTimer(group) == nullptr) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleSignal: timer for sg %u without an alarm\n", unsigned(group));
    return;
  }
  if (!fakeOut_) {
    shcTrace(kShcDbgTrace, "\nShcHealthCheckResults::HandleSignal: Timer Fire, sending Fwd Path FULCRUM update.");
  }
  CheckForFulcrumTableConsumers(group);
}

// ---------------------------------------------------------------------------
// Configuration

void ShcHealthCheckResults::handleConfigUpdate(ose::SIGNAL* sig) {
  const uint32_t size = ose::sigsize(&sig);
  // A message too short to hold a form gets ~0, which is taken for neither kind and shows as -1 in
  // the trace. Each form must also bring its own minimum size before a handler reads its fields.
  const uint32_t form = size >= kShcMsgBody ? ose::get32(sig, kShcMsgForm) : ~0u;
  if (form == kShcProfileForm && size >= kShcMsgBody + kShcProfileSize) return handleProfileUpdate(sig);
  if (form == kShcGroupForm && size >= kUpdServers) return handleGroupUpdate(sig);
  shcTrace(kShcDbgError, "\nShcHealthCheckResults::HandleSignal: received bad cfg update %d", int(form));
}

// Updates the stored profiles first and the databases after them. Since no single database is
// named in the call to LoadProfile, a change reaches every group that uses the profile, and a
// delete removes the databases of those groups as well.
void ShcHealthCheckResults::handleProfileUpdate(ose::SIGNAL* sig) {
  // Points into the signal, which the caller frees after the return; whatever has to outlive that
  // is copied.
  const uint8_t* record = reinterpret_cast<const uint8_t*>(sig) + kShcMsgBody;
  const uint32_t action = ose::get32(sig, kShcMsgAction);
  const std::string name = textOf(record, kShcProfileName, kShcProfileNameWidth);
  if (action == kShcOperDelete) {
    RemoveHealthCheckListEntry(name.c_str());
  } else {
    AddHealthCheckListEntry(record);
  }
  LoadProfile(record, nullptr, action);
}

// Applies a profile to all databases that carry its name or, when only is given, to that one
// alone, and even then only if the names agree. The caller must therefore have stored the name in
// the database first.
void ShcHealthCheckResults::LoadProfile(const uint8_t* record, ShcDatabaseMasterEntry* only, uint32_t action) {
  const std::string name = textOf(record, kShcProfileName, kShcProfileNameWidth);
  // Groups are noted here and deleted after the loop, because DeleteDatabase erases from
  // databases_, which must not happen while the loop is walking it.
  std::vector<uint32_t> doomed;
  for (ShcDatabaseMasterEntry& db : databases_) {
    if ((only != nullptr && &db != only) || name != textOf(db.profileName, 0, sizeof db.profileName)) continue;
    if (action == kShcOperDelete && only == nullptr) {
      doomed.push_back(db.serviceGroup);
      continue;
    }
    db.retryCountBeforeDead = ose::get32(record, kShcProfileRetries);
    // One field of the profile feeds both this and failureThreshold below: a threshold of 3 sets
    // both to 3.
    db.percentBadBeforeDead = ose::get32(record, kShcProfileFailureThreshold);
    db.countBeforeAlive = ose::get32(record, kShcProfileCount);
    db.interval = ose::get32(record, kShcProfileInterval);
    db.failureThreshold = ose::get32(record, kShcProfileFailureThreshold);
    ose::put_text(db.profileName, 0, sizeof db.profileName, name.c_str());
    // In fake-out mode the group gets an alarm at the profile's interval, and handleTimer starts a
    // push each time it fires. An interval of 0 sets no alarm.
    if (fakeOut_ && db.interval != 0) ConfigureProbeTimer(db.serviceGroup, db.interval, 1);
  }
  for (uint32_t group : doomed) DeleteDatabase(group);
}

// Delete drops the database, adding servers extends a known group and ignores an unknown one, and
// any other action creates or reshapes it. All of them end in the check for consumers, which goes
// by group number: after a delete, db no longer points at a living entry and must not be used.
void ShcHealthCheckResults::handleGroupUpdate(ose::SIGNAL* sig) {
  const uint8_t* update = reinterpret_cast<const uint8_t*>(sig);
  const uint32_t size = ose::sigsize(&sig);
  const uint32_t action = ose::get32(sig, kShcMsgAction);
  const uint32_t group = ose::get32(sig, kUpdGroup);
  const uint32_t n = ose::get32(sig, kUpdCount);
  // Divides instead of multiplying, so that a huge count cannot overflow. If 250 bytes followed
  // the fixed part and a server took 100, two would fit and a count of 3 would be dropped. The
  // subtraction cannot wrap, because handleConfigUpdate has already required size to be at least
  // kUpdServers.
  if (n > (size - kUpdServers) / kShcRealServiceSize) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::HandleSignal: cfg update of sg %u: %u servers in %u bytes\n",
             unsigned(group), unsigned(n), unsigned(size));
    return;
  }
  ShcDatabaseMasterEntry* db = LookupDatabaseMasterListEntry(group);
  if (action == kShcOperDelete) {
    DeleteDatabase(group);
  } else if (action == kShcOperAddRs) {
    if (db != nullptr) EnlargeDatabase(*db, update, n);
  } else {
    if (db != nullptr) {
      ModifyDatabaseSize(*db, update, n);
    } else {
      db = &CreateDatabase(group, n);
      // Taken when the database is created; a later update of the same group leaves the table id
      // as it is.
      db->ttId = ose::get32(sig, kUpdTable);
    }
    const std::string profile = textOf(update, kUpdProfile, 64);
    // The name goes in before LoadProfile, which compares it with the record's and would otherwise
    // skip this database. If the profile is not known yet, the name waits here, and the settings
    // follow when handleProfileUpdate receives the record.
    ose::put_text(db->profileName, 0, sizeof db->profileName, profile.c_str());
    if (const uint8_t* record = LookupHealthCheckListEntry(profile.c_str())) LoadProfile(record, db, action);
    InitializeDatabase(*db, update, n);
  }
  CheckForFulcrumTableConsumers(group);
}

// Gives both vectors n elements, so that InitializeDatabase can fill them by index. It does not
// look for an existing entry of the same group; the caller has done that.
ShcDatabaseMasterEntry& ShcHealthCheckResults::CreateDatabase(uint32_t group, uint32_t n) {
  ShcDatabaseMasterEntry& db = databases_.emplace_back();
  db.serviceGroup = group;
  db.numServers = n;
  db.results.resize(n);
  db.rsInfo.resize(n);
  return db;
}

void ShcHealthCheckResults::DeleteDatabase(uint32_t group) {
  auto found = std::find_if(databases_.begin(), databases_.end(),
                            [group](const ShcDatabaseMasterEntry& db) { return db.serviceGroup == group; });
  // Deleting an unknown group changes nothing.
  if (found != databases_.end()) databases_.erase(found);
}

// Writes names, ids and weights over records that already exist and does not change their number.
// It takes the servers in the same role order as ModifyDatabaseSize, so record i is the same
// server in both, and its probe history stays with it.
void ShcHealthCheckResults::InitializeDatabase(ShcDatabaseMasterEntry& db, const uint8_t* update, uint32_t n) {
  db.serviceType = ose::get32(update, kUpdServiceType);
  ose::put_text(db.name, 0, sizeof db.name, textOf(update, kUpdName, kShcGroupNameWidth).c_str());
  const std::vector<const uint8_t*> servers = serversInRoleOrder(update, n);
  for (size_t i = 0; i < servers.size() && i < db.results.size(); ++i) {
    ShcHealthCheckResultsTable& r = db.results[i];
    const uint8_t* rs = servers[i];
    r.address = ose::get32(rs, kShcRealServiceAddress);
    r.port = ose::get16(rs, kShcRealServicePort);
    r.rsId = ose::get32(rs, kShcRealServiceId);
    ose::put_text(r.name, 0, sizeof r.name, textOf(rs, kShcRealServiceName, kShcRealServiceNameWidth).c_str());
    // Zeroed first, so that nothing of an earlier and longer name is left behind the new one.
    std::memset(r.longName, 0, sizeof r.longName);
    shc_CalculateRSLongName(db.name, r.name, r.longName, int(sizeof r.longName));
    ose::put32(db.rsInfo[i].bytes, hal::hal_RSInfo_s::kRsId, r.rsId);
    configure(r, rs);
    // No updates means that the server has no probe results yet: it starts up with exit code -1,
    // whatever its weight. A server with history keeps the state that configure left it.
    if (r.updates == 0) {
      r.state = kShcRsUp;
      r.ilState = kShcRsUp;
      r.exitCode = -1;
      shcTrace(kShcDbgTrace, "ShcHealthCheckResults::InitializeDatabase: to UP, new target result\n");
    } else {
      shcTrace(kShcDbgTrace, "ShcHealthCheckResults::InitializeDatabase: modified target, using history\n");
    }
  }
  // These two run last, on the finished records, and in this order, as they do after the other two
  // ways of changing the servers.
  Reset_StandBy_Info(&db, "InitializeDatabase");
  Process_RsUpdates(&db, "InitializeDatabase");
}

// Holds one generation: each call replaces the copy before it. EnlargeDatabase looks here for
// servers that come back.
void ShcHealthCheckResults::PreserveDatabaseResultsHistory(ShcDatabaseMasterEntry& db) { db.history = db.results; }

// Builds new vectors beside the old ones, because the old records are still searched and copied
// while the new list grows. Servers are matched by address and port, so one with a new id keeps
// its results. With A, B, C stored and C, A, D configured, C and A carry their records over, D
// starts afresh, and B survives only in db.history.
void ShcHealthCheckResults::ModifyDatabaseSize(ShcDatabaseMasterEntry& db, const uint8_t* update, uint32_t n) {
  PreserveDatabaseResultsHistory(db);
  std::vector<ShcHealthCheckResultsTable> results;
  std::vector<hal::hal_RSInfo_s> rsInfo;
  for (const uint8_t* rs : serversInRoleOrder(update, n)) {
    const ShcHealthCheckResultsTable* old =
        LookupServiceInDatabase(db, ose::get32(rs, kShcRealServiceAddress), ose::get16(rs, kShcRealServicePort));
    ShcHealthCheckResultsTable r = old != nullptr ? *old : newTarget(db, rs);
    // The record found lies inside db.results, so its distance from the first element is its
    // index, and the same index finds its rsInfo: the third record gives 2.
    hal::hal_RSInfo_s e = old != nullptr ? db.rsInfo[size_t(old - db.results.data())] : hal::hal_RSInfo_s{};
    r.rsId = ose::get32(rs, kShcRealServiceId);
    ose::put32(e.bytes, hal::hal_RSInfo_s::kRsId, r.rsId);
    configure(r, rs);
    results.push_back(r);
    rsInfo.push_back(e);
  }
  db.results = std::move(results);
  db.rsInfo = std::move(rsInfo);
  db.numServers = n;
  Reset_StandBy_Info(&db, "ModifyDatabaseSize");
  Process_RsUpdates(&db, "ModifyDatabaseSize");
}

// Here the update lists just the servers to add. They go behind the existing ones, so the role
// order holds within the added batch but not across the whole vector. A server found in the
// history returns with its old results, as when a resize dropped it and this update brings it
// back.
void ShcHealthCheckResults::EnlargeDatabase(ShcDatabaseMasterEntry& db, const uint8_t* update, uint32_t n) {
  for (const uint8_t* rs : serversInRoleOrder(update, n)) {
    const ShcHealthCheckResultsTable* kept =
        LookupServiceInDatabaseHistory(db, ose::get32(rs, kShcRealServiceAddress), ose::get16(rs, kShcRealServicePort));
    ShcHealthCheckResultsTable r = kept != nullptr ? *kept : newTarget(db, rs);
    r.rsId = ose::get32(rs, kShcRealServiceId);
    configure(r, rs);
    db.results.push_back(r);
    db.rsInfo.push_back(entryOf(r.rsId));
  }
  // Added, not assigned: 3 servers and an update with 2 more give 5.
  db.numServers += n;
  Reset_StandBy_Info(&db, "EnlargeDatabase");
  Process_RsUpdates(&db, "EnlargeDatabase");
}

ShcDatabaseMasterEntry* ShcHealthCheckResults::LookupDatabaseMasterListEntry(uint32_t group) {
  for (ShcDatabaseMasterEntry& db : databases_) {
    if (db.serviceGroup == group) return &db;
  }
  return nullptr;
}

ShcDatabaseMasterEntry* ShcHealthCheckResults::LookupDatabaseMasterListEntryByName(const char* name) {
  for (ShcDatabaseMasterEntry& db : databases_) {
    if (std::strcmp(db.name, name) == 0) return &db;
  }
  return nullptr;
}

namespace {

// The element of `range` whose key comes first after `after` in strcmp
// order (the first of all for an empty text), or null.
template <class Range, class Key>
auto firstAfter(Range& range, const char* after, Key key) -> decltype(&*std::begin(range)) {
  // Scans everything and keeps the smallest key above the given one. With keys c, a, b and a as
  // the start, c is taken first and then gives way to b. Empty keys are skipped, and elements
  // sharing a key are passed together, since only a strictly greater one qualifies. No iterator is
  // kept between calls, so a walk can go on after the list has changed.
  decltype(&*std::begin(range)) best = nullptr;
  for (auto& item : range) {
    const char* k = key(item);
    if (k[0] == '\0' || std::strcmp(k, after) <= 0) continue;
    if (best == nullptr || std::strcmp(k, key(*best)) < 0) best = &item;
  }
  return best;
}

}  // namespace

// An empty name would match records that have no long name, so it is answered with null.
ShcHealthCheckResultsTable* ShcHealthCheckResults::LookupServiceByLongName(const char* longName) {
  if (longName[0] == '\0') return nullptr;
  for (ShcDatabaseMasterEntry& db : databases_) {
    for (ShcHealthCheckResultsTable& r : db.results) {
      if (std::strcmp(r.longName, longName) == 0) return &r;
    }
  }
  return nullptr;
}

// Takes the first candidate of each database and keeps the smallest of them: after a, a candidate
// d from one group and b from another give b. A walk therefore runs in name order over all groups
// together, not group by group.
ShcHealthCheckResultsTable* ShcHealthCheckResults::NextServiceByLongName(const char* longName) {
  ShcHealthCheckResultsTable* best = nullptr;
  for (ShcDatabaseMasterEntry& db : databases_) {
    ShcHealthCheckResultsTable* r =
        firstAfter(db.results, longName, [](const ShcHealthCheckResultsTable& t) { return t.longName; });
    if (r != nullptr && (best == nullptr || std::strcmp(r->longName, best->longName) < 0)) best = r;
  }
  return best;
}

// The database is handed back through master only when the server is found; on a null answer the
// caller's pointer is left untouched.
ShcHealthCheckResultsTable* ShcHealthCheckResults::LookupServiceByNames(const char* realService, const char* group,
                                                                        ShcDatabaseMasterEntry** master) {
  ShcDatabaseMasterEntry* db = LookupDatabaseMasterListEntryByName(group);
  if (db == nullptr || realService[0] == '\0') return nullptr;
  for (ShcHealthCheckResultsTable& r : db->results) {
    if (std::strcmp(r.name, realService) == 0) {
      *master = db;
      return &r;
    }
  }
  return nullptr;
}

// Starting from an empty text and passing back each name found visits the named groups in strcmp
// order until the answer is null.
ShcDatabaseMasterEntry* ShcHealthCheckResults::NextDatabaseByName(const char* group) {
  return firstAfter(databases_, group, [](const ShcDatabaseMasterEntry& db) { return db.name; });
}

ShcHealthCheckResultsTable* ShcHealthCheckResults::NextServiceByName(ShcDatabaseMasterEntry& db,
                                                                     const char* realService) {
  return firstAfter(db.results, realService, [](const ShcHealthCheckResultsTable& r) { return r.name; });
}

ShcDatabaseMasterEntry* ShcHealthCheckResults::LookupDatabaseMasterListEntryByTable(uint32_t ttId) {
  for (ShcDatabaseMasterEntry& db : databases_) {
    if (db.ttId == ttId) return &db;
  }
  return nullptr;
}

// The pointer leads into db.results and holds until that vector is changed; ModifyDatabaseSize
// computes an index from it.
ShcHealthCheckResultsTable* ShcHealthCheckResults::LookupServiceInDatabase(ShcDatabaseMasterEntry& db, uint32_t address,
                                                                           uint32_t port) {
  for (ShcHealthCheckResultsTable& r : db.results) {
    if (r.address == address && r.port == port) return &r;
  }
  return nullptr;
}

const ShcHealthCheckResultsTable* ShcHealthCheckResults::LookupServiceInDatabaseHistory(
    const ShcDatabaseMasterEntry& db, uint32_t address, uint32_t port) {
  for (const ShcHealthCheckResultsTable& r : db.history) {
    if (r.address == address && r.port == port) return &r;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Profiles

void ShcHealthCheckResults::AddHealthCheckListEntry(const uint8_t* record) {
  // Removing the old record first keeps each name in the list once, so a lookup has a single
  // answer. The new bytes are then copied, because the record passed in may lie in a signal that
  // is about to be freed.
  RemoveHealthCheckListEntry(textOf(record, kShcProfileName, kShcProfileNameWidth).c_str());
  profiles_.emplace_back(record, record + kShcProfileSize);
}

void ShcHealthCheckResults::RemoveHealthCheckListEntry(const char* name) {
  profiles_.remove_if([name](const std::vector<uint8_t>& p) {
    return textOf(p.data(), kShcProfileName, kShcProfileNameWidth) == name;
  });
}

// The answer points into the stored copy and holds until that profile is replaced or removed.
const uint8_t* ShcHealthCheckResults::LookupHealthCheckListEntry(const char* name) const {
  for (const std::vector<uint8_t>& p : profiles_) {
    if (textOf(p.data(), kShcProfileName, kShcProfileNameWidth) == name) return p.data();
  }
  return nullptr;
}

// Has three answers: -1 for a null or empty name, 0 for a profile that is unknown, of type none,
// or a list with an empty request, and 1 for the others. It must be compared with a number and not
// used as a truth value, because -1 would count as true.
int ShcHealthCheckResults::HealthCheckProfileIsActive(const char* name) const {
  if (name == nullptr || *name == '\0') return -1;
  const uint8_t* record = LookupHealthCheckListEntry(name);
  if (record == nullptr) return 0;
  const uint32_t type = ose::get32(record, kShcProfileType);
  if (type == kShcTypeNone) return 0;
  if (type == kShcTypeList && ose::text_length(record, kShcProfileRequest, kShcProfileRequestWidth) == 0) return 0;
  return 1;
}

// ---------------------------------------------------------------------------
// The dump

void ShcHealthCheckResults::PrintDatabase(FILE* out) const {
  for (const ShcDatabaseMasterEntry& db : databases_) {
    std::fprintf(out, "sg %u '%s' ttID %u profile '%s' (retries %u, threshold %u, count %u, interval %u)\n",
                 unsigned(db.serviceGroup), db.name, unsigned(db.ttId), db.profileName,
                 unsigned(db.retryCountBeforeDead), unsigned(db.failureThreshold), unsigned(db.countBeforeAlive),
                 unsigned(db.interval));
    std::fprintf(out, "  servers %u, type %u, dynamic space %u, configured space %u, FlashCrowdActivity %u\n",
                 unsigned(db.numServers), unsigned(db.serviceType), unsigned(db.dynamicWeightSpace),
                 unsigned(db.configuredWeightSpace), unsigned(db.FlashCrowdActivity));
    for (size_t i = 0; i < db.results.size(); ++i) {
      const ShcHealthCheckResultsTable& r = db.results[i];
      char history[40] = {};
      shc_FormatHistoryString(r.probeHistory, int(r.updates), history, sizeof history, nullptr);
      std::fprintf(out, "  %-20s state %u il %u last %u avg %u weight %u [%s]", r.longName, unsigned(r.state),
                   unsigned(r.ilState), unsigned(r.lastLatency), unsigned(r.averageLatency), unsigned(r.weight),
                   history);
      // The ranges are printed only for servers considered active. rsInfo is read with the index
      // of results, which relies on the two vectors having the same length and order.
      if (shcServerIsConsideredActive(&r)) {
        std::fprintf(out, " range %u-%u", unsigned(ose::get16(db.rsInfo[i].bytes, hal::hal_RSInfo_s::kLowerRange)),
                     unsigned(ose::get16(db.rsInfo[i].bytes, hal::hal_RSInfo_s::kUpperRange)));
      }
      std::fprintf(out, "\n");
    }
  }
  for (const ShcScpiListEntry& s : slices_) {
    std::fprintf(out, "slice 0x%x: %u updates, %zu groups\n", unsigned(s.pid), unsigned(s.updates), s.groups.size());
  }
  for (const ShcTteGroupEntry& t : tteGroups_) {
    std::fprintf(out, "tte group %u: %zu entries", unsigned(t.group), t.entries.size());
    for (const hal::hal_TTEInfo_s& e : t.entries) {
      std::fprintf(out, " [session %u np %u port %u range %u-%u]",
                   unsigned(ose::get32(e.bytes, hal::hal_TTEInfo_s::kNewSessionHandle)),
                   unsigned(ose::get16(e.bytes, hal::hal_TTEInfo_s::kTargetBlade)),
                   unsigned(ose::get16(e.bytes, hal::hal_TTEInfo_s::kTargetPort)),
                   unsigned(ose::get16(e.bytes, hal::hal_TTEInfo_s::kLowerRange)),
                   unsigned(ose::get16(e.bytes, hal::hal_TTEInfo_s::kUpperRange)));
    }
    std::fprintf(out, "\n");
  }
  for (const std::vector<uint8_t>& p : profiles_) {
    std::fprintf(out, "profile '%s' type %u\n", textOf(p.data(), kShcProfileName, kShcProfileNameWidth).c_str(),
                 unsigned(ose::get32(p.data(), kShcProfileType)));
  }
}

// ---------------------------------------------------------------------------
// The process

ose::OSADDRESS shcHealthCheckResultsErrHandler(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  if ((code & ose::OSE_FATAL) != 0) {
    utils::dbgprintf("shcHealthCheckResults: Can't fix this!\n");
    utils::dbgprintf("shcHealthCheckResults: user_called %d, ecode 0x%x, extra 0x%x.\n", userCalled ? 1 : 0,
                     unsigned(code), unsigned(extra));
    ose::kill_proc(ose::current_process());
  }
  // Bits 16 to 30 of the code decide whether a line is printed: 0x002d0001 gives 0x2d and passes
  // silently, while 0x00110020 gives 0x11 and is printed. The mask leaves bit 31 out of the
  // comparison.
  if (((code >> 16) & 0x7fff) != 0x2d) {
    utils::dbgprintf("shcHealthCheckResults: Non fatal error: user_called 0x%08x, ecode 0x%08x, extra 0x%08x.\n",
                     userCalled ? 1u : 0u, unsigned(code), unsigned(extra));
  }
  return 0;
}

void shcHealthCheckResultsEntry() {
  ose::create_error_handler(ose::current_process(), shcHealthCheckResultsErrHandler, kErrorHandlerStack);
  // Comes after the error handler and before the database is built. restartResults remakes a dead
  // process only if it got this far.
  shcTellStands("RealmMasterProcId", kShcResultsStands);
  {
    // The inner block lets the destructor run before kill_proc when Initialize does not answer 1.
    // In service the process ends inside ServeSignal instead, when its realm master dies.
    ShcHealthCheckResults results;
    if (results.Initialize() == 1) results.HandleSignal();
  }
  ose::kill_proc(ose::current_process());
}

}  // namespace fulcrum
