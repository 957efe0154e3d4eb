// The broker's journal client: its state machine, and its work in the
// broker's process.

#include "cairn/cdbjournal/client/cdbj_client.h"

#include <cstring>
#include <set>
#include <string>

#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/cdbjournal/protocol/cdbj_events.h"
#include "cairn/cdbjournal/protocol/cdbj_signals.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/refp.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace cairn::cdbjournal {

namespace {

constexpr int32_t I = cdbjClientState_Invalid;
constexpr int32_t Ini = cdbjClientState_Initial;
constexpr int32_t NC = cdbjClientState_NotConnected;
constexpr int32_t C = cdbjClientState_Connected;
constexpr int32_t R = cdbjClientState_Recovering;
constexpr int32_t L = cdbjClientState_Logging;
constexpr int32_t E = cdbjClientState_Errored;
constexpr int32_t ENC = cdbjClientState_ErroredNotConnected;

// The next state, by state × event (hunt, attach, logsuccess, logfailed,
// save). A change logged before the service was first found (initial,
// logfailed) fails as it does when the service is not connected: the
// service can die during the start-up recovery, which leaves the client in
// initial while the broker already serves requests.
constexpr int32_t stt[kClientStates * kClientEvents] = {
    R, I,   I,   ENC, I,   // initial
    C, I,   ENC, ENC, NC,  // notconnected
    I, NC,  L,   E,   C,   // connected
    I, Ini, I,   I,   I,   // recovering
    I, ENC, L,   E,   C,   // logging
    I, ENC, E,   E,   C,   // errored
    E, I,   ENC, ENC, NC,  // errorednotconnected
};

}  // namespace

cdbjClientStateInfo_t cdbjClientState_;

int32_t cdbjClientNextState(int32_t state, int32_t event) {
  if (state < 0 || state >= kClientStates || event < 0 || event >= kClientEvents) return I;
  return stt[state * kClientEvents + event];
}

void changeClientState(cdbjClientStateInfo_t* info, int32_t event) {
  if (!info) {
    loadmod::genevent(&cdbj_unexpected_error, "changeClientState called with NULL", "cdbjClientStateInfo_t object");
    return;
  }
  int32_t nexts = cdbjClientNextState(info->state, event);
  if (nexts == cdbjClientState_Invalid) {
    loadmod::genevent(&cdbj_invalid_state, info->state, info->lastEvent, event);
    ose::assertion_failed("nexts != cdbjClientState_Invalid", "cdbj_clnt", 236);
  }
  info->state = nexts;
  info->lastEvent = event;
}

}  // namespace cairn::cdbjournal

// ---------------------------------------------------------------------------
// The client's work

namespace cairn::cdbjournal {

namespace {

constexpr uint32_t kWaitForService = 60000;  // ms, at start
constexpr uint32_t kWaitForAnswer = 3000;    // ms, for each entry
constexpr char kSignalPool[] = "signal pool";
constexpr char kServiceModule[] = "bedrock";  // the load module of the journal service
const ose::SIGSELECT kAny[] = {0};

// Set during the start-up wait, which recovers after a hunt; a hunt that
// enters recovering at any other time recovers at once.
bool g_startupWait = false;

// The hunt, attach and time-out buffers the client handed to the kernel and
// has not had back: a signal of those numbers counts only as one of them, so
// that no other process can drive the state machine.
std::set<ose::SIGNAL*> g_handedOut;

void hand_out(ose::SIGNAL* sig) { g_handedOut.insert(sig); }

// Whether `sig` is a buffer the client handed out; it is not any more. One
// that is not is reported (the caller frees it).
bool took_back(ose::SIGNAL* sig) {
  if (g_handedOut.erase(sig)) return true;
  loadmod::genevent(&cdbj_unhandled_sig, ose::get32(sig, 0));
  return false;
}

// Frees a signal the client received, one of its own buffers included.
void release(ose::SIGNAL** sig) {
  g_handedOut.erase(*sig);
  ose::free_buf(sig);
}

const char* entry_name(ose::SIGNAL* sig) { return reinterpret_cast<const char*>(sig) + kOffTableName; }

uint32_t operation_of(cdb_op op) {
  switch (op) {
    case cdb_op::create: return CAIRN_CREATE;
    case cdb_op::remove: return CAIRN_DELETE;
    case cdb_op::modify:
    case cdb_op::field_removal: break;
  }
  return CAIRN_MODIFY;
}

// The entry signal of the change in `it`; null (the event raised) when it
// cannot be made.
ose::SIGNAL* entry_of(smdb_cdb_iterator& it, cdb_op op, bool committed) {
  unsigned char* row = nullptr;
  uint32_t length = 0;
  if (!it.toSignal(row, length)) return nullptr;
  const char* name = it.table().getName();
  ose::SIGNAL* sig = nullptr;
  // The service's largest buffer bounds an entry: a larger one would end it.
  if (length > kMaxRowData || std::strlen(name) >= kTableNameBytes ||
      !(sig = utils::kalloc(kEntryHeaderBytes + length, CDBJ_LOG_ENTRY))) {
    loadmod::genevent(&cdbj_resource_limit, kEntryHeaderBytes + length, kSignalPool);
  } else {
    auto* bytes = reinterpret_cast<uint8_t*>(sig);
    std::memset(bytes + 4, 0, kEntryHeaderBytes + length - 4);
    ose::put32(sig, kOffVersion, kJournalVersion);
    ose::put32(sig, kOffSequence, ++cdbjClientState_.sequence);
    ose::put32(sig, kOffSubRealm, it.env() ? it.env()->subRealm & 0xFFFF : 0);
    std::memcpy(bytes + kOffTableName, name, std::strlen(name) + 1);
    ose::put32(sig, kOffTableVersion, it.table().version());
    ose::put32(sig, kOffOperation, operation_of(op));
    bytes[kOffCommitted] = committed ? 1 : 0;
    ose::put32(sig, kOffLength, length);
    std::memcpy(bytes + kOffData, row, length);
  }
  loadmod::free(row);
  return sig;
}

// The service's answer to `request`, sent to it: null after kWaitForAnswer.
ose::SIGNAL* ask_service(ose::SIGNAL* request) {
  ose::PROCESS service = cdbjClientState_.service;
  ose::send(&request, service);
  return ose::receive_from(kWaitForAnswer, kAny, service);
}

// Whether the stored `cdbjournal` row switches journaling off.
bool journal_switched_off() {
  smdb_table* table = smdb_registry::lookup("cdbjournal");
  if (!table) return false;
  refp<cairn_env> env(new cairn_env(false, CAIRN_APP_INTERNAL));
  refp<smdb_iterator> it(table->makeIterator(env.get()));
  return it && it->get() && it->row().haveField(0) && it->row().toString(0) == "off";
}

}  // namespace

int cdbjClientHuntCB(ose::SIGNAL* sig, uint32_t) {
  if (!took_back(sig)) return 0;
  cdbjClientStateInfo_t& info = cdbjClientState_;
  const ose::PROCESS service = ose::sender(&sig);
  loadmod::genevent(&cdbj_server_found, service);
  if (info.state != cdbjClientState_Initial && info.state != cdbjClientState_NotConnected &&
      info.state != cdbjClientState_ErroredNotConnected)
    return 0;
  ose::SIGNAL* attach = utils::kalloc(kReplyBytes, CDBJ_ATTACH);
  if (!attach) {
    loadmod::genevent(&cdbj_resource_limit, kReplyBytes, kSignalPool);
    return 0;
  }
  changeClientState(&info, cdbjClientEvent_Hunt);
  info.service = service;
  info.sequence = service;
  hand_out(attach);
  ose::attach(&attach, service);
  if (!g_startupWait && info.state == cdbjClientState_Recovering) cdbjClientRecover(&info);
  return 0;
}

int cdbjClientAttachCB(ose::SIGNAL* sig, uint32_t) {
  if (!took_back(sig)) return 0;
  changeClientState(&cdbjClientState_, cdbjClientEvent_Attach);
  cdbjClientState_.service = 0;
  loadmod::genevent(&cdbj_server_detached);
  return 0;
}

int cdbjClientTimeoutCB(ose::SIGNAL* sig, uint32_t) {
  if (!took_back(sig)) return 0;
  if (cdbjClientState_.state != cdbjClientState_Initial) return 0;
  cdbjClientState_.state = cdbjClientState_NotConnected;
  loadmod::genevent(&cdbj_timedout, "Hunting for CDB Journal server");
  return 0;
}

namespace {

void subscribed(const char*, const char* path, uint32_t) { cdbjClientHunt(path); }

void removed(const char*, const char*, uint32_t) {}

}  // namespace

void cdbjClientHunt(const char* name) {
  ose::SIGNAL* hunt = utils::kalloc(kReplyBytes, CDBJ_HUNT);
  if (!hunt) return;
  hand_out(hunt);
  ose::hunt(name, 0, nullptr, &hunt);
}

void cdbjClientInit(utils::Dispatcher* dispatcher, utils::EZNS* ezns) {
  static const utils::dispatch_map_s kHandlers[] = {
      {CDBJ_HUNT, cdbjClientHuntCB},
      {CDBJ_ATTACH, cdbjClientAttachCB},
      {CDBJ_TIMEOUT, cdbjClientTimeoutCB},
  };
  cdbjClientStateInfo_t& info = cdbjClientState_;
  uint32_t registration = 0;
  if (utils::dispatch_Register(dispatcher, kHandlers, std::size(kHandlers), &registration, 0) != utils::DISPATCH_DONE)
    ose::assertion_failed("drc == DISPATCH_RC_SUCCESS", "cdbj_clnt", 94);
  utils::ezns_SubscribeName(ezns, kJournalService, subscribed, removed, 0);
  if (journal_switched_off()) {
    info.state = cdbjClientState_NotConnected;
    return;
  }
  info.journaling = true;
  // A box without bedrock has no journal service to wait for: the start
  // goes on as after the wait, and a service that appears later is taken.
  ose::SIGNAL* alarm = ose::box_runs_module(kServiceModule) ? utils::kalloc(kTimeoutBytes, CDBJ_TIMEOUT) : nullptr;
  ose::SIGSELECT* selection = nullptr;
  if (!alarm || utils::dispatch_GenerateSigSelectList(dispatcher, &selection) != utils::DISPATCH_DONE) {
    if (alarm) ose::free_buf(&alarm);
    info.state = cdbjClientState_NotConnected;
    return;
  }
  // A time-out rather than a calendar alarm: setting the clock meanwhile
  // must not move the end of the wait. A hunt during the wait enters
  // recovering and is recovered below.
  g_startupWait = true;
  hand_out(alarm);
  ose::OSTMOREF timeout = ose::request_tmo(kWaitForService, &alarm);
  while (info.state == cdbjClientState_Initial) {
    ose::SIGNAL* sig = ose::receive(selection);
    uint8_t kept = 0;
    if (utils::dispatch_DispatchSignal(dispatcher, sig, &kept) == utils::DISPATCH_NO_HANDLER)
      loadmod::genevent(&cdbj_unhandled_sig, ose::get32(sig, 0));
    if (!kept) ose::free_buf(&sig);
  }
  if (ose::SIGNAL* unused = ose::cancel_tmo(&timeout)) release(&unused);
  loadmod::free(selection);
  g_startupWait = false;
  cdbjClientRecover(&info);
}

void cdbjClientRecover(cdbjClientStateInfo_t* info) {
  if (info->state != cdbjClientState_Recovering) return;
  uint32_t after = 0;
  for (;;) {
    ose::SIGNAL* request = utils::kalloc(kNextBytes, CDBJ_NEXT_LOG_ENTRY);
    if (!request) {
      info->state = cdbjClientState_Connected;
      loadmod::genevent(&cdbj_resource_limit, kNextBytes, kSignalPool);
      return;
    }
    ose::put32(request, kOffVersion, kJournalVersion);
    ose::put32(request, kOffSequence, after);
    ose::SIGNAL* answer = ask_service(request);
    if (!answer) {
      loadmod::genevent(&cdbj_timedout, "Retrieving journal entry");
      info->state = cdbjClientState_Connected;
      return;
    }
    const ose::SIGSELECT number = ose::get32(answer, 0);
    if (number == CDBJ_LOG_ENTRY) {
      cdbjClientApplyChange(answer);
      after = ose::get32(answer, kOffSequence);
      release(&answer);
      continue;
    }
    if (number == CDBJ_NO_MORE_ENTRIES) {
      info->state = cdbjClientState_Connected;
      info->sequence = after + 1;
    } else if (number == CDBJ_ATTACH) {
      cdbjClientAttachCB(answer, 0);
    } else {
      loadmod::genevent(&cdbj_unhandled_sig, number);
    }
    release(&answer);
    return;
  }
}

int cdbjClientApplyChange(ose::SIGNAL* entry) {
  if (!entry_is_sound(entry)) {
    loadmod::genevent(&cdbj_unhandled_sig, CDBJ_LOG_ENTRY);
    return -1;
  }
  const char* name = entry_name(entry);
  if (reinterpret_cast<const uint8_t*>(entry)[kOffCommitted] == 0) {
    loadmod::genevent(&cdbj_pending_entry_dropped, name);
    return -1;
  }
  smdb_table* table = smdb_cdb::storedTable(name);
  if (!table) {
    loadmod::genevent(&cdbj_table_not_found, name);
    return -1;
  }
  const uint32_t version = ose::get32(entry, kOffTableVersion);
  if (table->version() != version) {
    loadmod::genevent(&cdbj_table_version_mismatch, name, version, table->version());
    return -1;
  }
  refp<cairn_env> env(new cairn_env(false, CAIRN_APP_INTERNAL));
  env->subRealm = (env->subRealm & ~0xFFFFu) | (ose::get32(entry, kOffSubRealm) & 0xFFFF);
  refp<smdb_iterator> made(table->makeIterator(env.get()));
  auto* it = dynamic_cast<smdb_cdb_iterator*>(made.get());
  if (!it) {
    loadmod::genevent(&cdbj_unexpected_error, "Failed creating an iterator to apply changes to",
                      table->getDisplayName());
    return -1;
  }
  it->options = smdb_cdb_iterator::kRestoring;
  if (!it->fromSignal(reinterpret_cast<const unsigned char*>(entry) + kOffData, ose::get32(entry, kOffLength))) {
    loadmod::genevent(&cdbj_unexpected_error, "Failed unmarshalling signal while applying changes to",
                      table->getDisplayName());
    return -1;
  }
  switch (ose::get32(entry, kOffOperation)) {
    case CAIRN_CREATE: return it->create();
    case CAIRN_MODIFY: return it->modify();
    case CAIRN_DELETE: return it->remove();
    default: return -1;
  }
}

void cdbjClientLogJournalEntry(smdb_cdb_iterator& it, cdb_op op, bool committed) {
  cdbjClientStateInfo_t& info = cdbjClientState_;
  if (!info.journaling) return;
  if (info.state != cdbjClientState_Connected && info.state != cdbjClientState_Logging) {
    changeClientState(&info, cdbjClientEvent_LogFailed);
    return;
  }
  ose::SIGNAL* entry = entry_of(it, op, committed);
  if (!entry) {
    changeClientState(&info, cdbjClientEvent_LogFailed);
    return;
  }
  int32_t event = cdbjClientEvent_LogFailed;
  if (ose::SIGNAL* answer = ask_service(entry)) {
    const ose::SIGSELECT number = ose::get32(answer, 0);
    if (number == CDBJ_LOG_ENTRY_ACK) event = cdbjClientEvent_LogSuccess;
    if (number == CDBJ_ATTACH) cdbjClientAttachCB(answer, 0);
    release(&answer);
  } else {
    loadmod::genevent(&cdbj_timedout, "Logging journal entry");
  }
  changeClientState(&info, event);
}

int cdbjClientSaveConfig() {
  cdbjClientStateInfo_t& info = cdbjClientState_;
  if (!info.journaling) return 1;
  if (info.service) {
    if (ose::SIGNAL* purge = utils::kalloc(kPurgeBytes, CDBJ_PURGE)) {
      std::memset(reinterpret_cast<uint8_t*>(purge) + 4, 0, kPurgeBytes - 4);
      ose::put32(purge, kOffVersion, kJournalVersion);
      ose::send(&purge, info.service);
    } else {
      loadmod::genevent(&cdbj_resource_limit, kPurgeBytes, kSignalPool);
    }
  }
  changeClientState(&info, cdbjClientEvent_Save);
  return 1;
}

int cdbjClientUpdateState(smdb_iterator& it) {
  const bool off = it.row().toString(0) == "off";
  if (off && cdbjClientState_.journaling &&
      !it.confirm("Turning off CDB journaling will cause you to lose unsaved changes to configuration in the event "
                  "of CAIRN Broker reset/failure."))
    return 1;
  cdbjClientState_.journaling = !off;
  return 0;
}

int cdbjClientGetState(smdb_iterator& it) {
  // The numbers as they are: the last event is -1 before the first, which
  // no item of the enumeration names.
  *static_cast<int32_t*>(it.row().value(0)) = cdbjClientState_.state;
  *static_cast<int32_t*>(it.row().value(1)) = cdbjClientState_.lastEvent;
  it.row().markField(0);
  it.row().markField(1);
  return 0;
}

void cdbjClientRecoverPending() {}

namespace {

// The client's hooks in the store, installed when the client is linked.
const bool kInstalled = [] {
  cairn::cdbjClientInit = [](void* dispatcher, void* ezns) {
    cdbjClientInit(static_cast<utils::Dispatcher*>(dispatcher), static_cast<utils::EZNS*>(ezns));
  };
  cairn::cdbjClientLogJournalEntry = cdbjClientLogJournalEntry;
  return true;
}();

}  // namespace

}  // namespace cairn::cdbjournal
