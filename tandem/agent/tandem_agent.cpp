// The redundancy process and its agent.

#include "tandem/tandem_agent.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <string>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/heap/heap.h"
#include "loadmod/signals/event_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "tandem/tandem_evt.h"
#include "tandem/tandem_signals.h"
#include "tandem/tandem_trace.h"
#include "tandem_lists.h"
#include "tandem_tables.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace tandem {

TANDEM_Agent* pAgent = nullptr;

struct TANDEM_Agent::Tables {
  std::unique_ptr<cairn::em_Table> rows[std::size(kTandemTables)];
};

namespace {

constexpr int32_t kYieldPeriod = 20;
constexpr uint32_t kTimerRepeatMs = 1000;
constexpr size_t kEventIdAt = loadmod::EVT_OFF_ID;

TANDEM_Agent* agent_of(uint32_t user) { return user ? ose::fromWord32<TANDEM_Agent>(user) : nullptr; }

// The dispatch entries: each forwards to its member handler when the
// argument names the agent.
template <int (TANDEM_Agent::*handler)(ose::SIGNAL*)>
int forward(ose::SIGNAL* sig, uint32_t user) {
  TANDEM_Agent* agent = agent_of(user);
  return agent ? uint8_t((agent->*handler)(sig)) : 0;
}

int handleRegisterServiceSig(ose::SIGNAL* sig, uint32_t user) {
  TANDEM_TRACE(TANDEM_DEBUG, "handleRegisterServiceSig");
  return forward<&TANDEM_Agent::handleRegisterServiceSig>(sig, user);
}
int handleDeregisterServiceSig(ose::SIGNAL* sig, uint32_t user) {
  TANDEM_TRACE(TANDEM_DEBUG, "handleDeregisterServiceSig");
  return forward<&TANDEM_Agent::handleDeregisterServiceSig>(sig, user);
}
// Activate and deactivate are the clients' signals: one that reaches the
// agent is only traced.
int trace_service_state(ose::SIGNAL* sig, const char* what) {
  if (ose::sigsize(&sig) >= TandemServiceSig::kSize)
    TANDEM_TRACE(TANDEM_DEBUG, "%s service, node ID: %u, sub: %u, vsID: %u", what, ose::get32(sig, TandemHeader::kWord),
                 ose::get8(sig, TandemHeader::kVSwitch), ose::get32(sig, TandemServiceSig::kService));
  return 0;
}
int handleActivateServiceSig(ose::SIGNAL* sig, uint32_t) { return trace_service_state(sig, "Activating"); }
int handleDeactivateServiceSig(ose::SIGNAL* sig, uint32_t) { return trace_service_state(sig, "Deactivating"); }
int handleTimerSig(ose::SIGNAL* sig, uint32_t user) { return forward<&TANDEM_Agent::handleTimerSig>(sig, user); }
int handleEvtmgrHuntRsp(ose::SIGNAL* sig, uint32_t user) { return forward<&TANDEM_Agent::register_evtMgr>(sig, user); }
int handleEvtmgrAttach(ose::SIGNAL* sig, uint32_t user) {
  return forward<&TANDEM_Agent::handleEvtmgrAttach>(sig, user);
}
int handleEvtmgrEvent(ose::SIGNAL* sig, uint32_t user) { return forward<&TANDEM_Agent::handleEvtmgrEvent>(sig, user); }
int handleCairnInitComplete(ose::SIGNAL* sig, uint32_t user) {
  return forward<&TANDEM_Agent::handleCairnInitComplete>(sig, user);
}
int handleRedirectAddrRequest(ose::SIGNAL* sig, uint32_t user) {
  TANDEM_TRACE(TANDEM_DEBUG, "handleRedirectAddrRequest");
  return forward<&TANDEM_Agent::handleRedirectAddrRequest>(sig, user);
}
int handleQueryRequest(ose::SIGNAL* sig, uint32_t user) {
  TANDEM_TRACE(TANDEM_DEBUG, "handleQueryRequest");
  return forward<&TANDEM_Agent::handleQueryRequest>(sig, user);
}

const utils::dispatch_map_s kDispatchMap[] = {
    {TANDEM_REGISTER_SERVICE, handleRegisterServiceSig},
    {TANDEM_DEREGISTER_SERVICE, handleDeregisterServiceSig},
    {TANDEM_ACTIVATE_SERVICE, handleActivateServiceSig},
    {TANDEM_DEACTIVATE_SERVICE, handleDeactivateServiceSig},
    {TANDEM_TIMER_SIG, handleTimerSig},
    {TANDEM_EVTMGR_HUNT_SIG, handleEvtmgrHuntRsp},
    {TANDEM_EVTMGR_ATTACH_SIG, handleEvtmgrAttach},
    {evtMgr::EVT_MGR_EVENT, handleEvtmgrEvent},
    {TANDEM_REPLAY_DONE_SIG, handleCairnInitComplete},
    {TandemRedirectAddressesMsg, handleRedirectAddrRequest},
    {TANDEM_QUERY_REQ, handleQueryRequest},
};

// The vSwitch of a process of the box: from its name "<p>:<s>.<r>", else
// from the VAZI_SUBSCRIBER its runtime started it with (a process named by
// a template of its own, as "corral.<s>"); false when it has neither.
bool vswitch_of(ose::PROCESS pid, uint8_t* vSwitch) {
  std::string name;
  uint32_t card = 0;
  if (!ose::get_name_and_card(pid, &name, &card)) return false;
  const size_t colon = name.rfind(':');
  unsigned s = 0, r = 0;
  char tail = 0;
  if (colon != std::string::npos && std::sscanf(name.c_str() + colon + 1, "%u.%u%c", &s, &r, &tail) == 2) {
    if (s > 255) return false;
    *vSwitch = uint8_t(s);
    return true;
  }
  char* subscriber = ose::get_env(pid, "VAZI_SUBSCRIBER");
  if (!subscriber) return false;
  const bool whole = std::sscanf(subscriber, "%u%c", &s, &tail) == 1 && s <= 255;
  ose::free_buf(&subscriber);
  if (whole) *vSwitch = uint8_t(s);
  return whole;
}

// A service request of `sig`, taken only when it is whole and comes from a
// process of the vSwitch it names.
bool service_request_ok(ose::SIGNAL* sig, const char* handler) {
  if (ose::sigsize(&sig) < TandemServiceSig::kSize) {
    TANDEM_TRACE(TANDEM_ERR, "%s: signal of %u bytes from 0x%x: dropped", handler, ose::sigsize(&sig),
                 ose::sender(&sig));
    return false;
  }
  const uint8_t named = ose::get8(sig, TandemHeader::kVSwitch);
  uint8_t own = 0;
  if (!vswitch_of(ose::sender(&sig), &own) || own != named) {
    TANDEM_TRACE(TANDEM_ERR, "%s: sub %u named by 0x%x of another vSwitch: dropped", handler, named, ose::sender(&sig));
    return false;
  }
  return true;
}

}  // namespace

bool tandem_isChassisGroupA(uint32_t event) {
  switch (event) {
    case 0x250015:
    case 0x25001e:
    case 0x250024:
    case 0x250025:
    case 0x250028:
    case 0x250029: return true;
    default: return false;
  }
}

bool tandem_isChassisGroupB(uint32_t event) { return event == 0x25002a || event == 0x25002c || event == 0x25002d; }

TANDEM_Agent::TANDEM_Agent() {
  pAgent = this;
  hunt_evtMgr();
}

TANDEM_Agent::~TANDEM_Agent() {
  nodes.clear();
  tables_.reset();
  if (pAgent == this) pAgent = nullptr;
}

void TANDEM_Agent::init() {
  if (utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE) TANDEM_TRACE(TANDEM_ERR, "dispatch_Init() failed");
  utils::dispatch_InitReceive(dispatcher, kYieldPeriod, 0);
  if (utils::dispatch_Register(dispatcher, kDispatchMap, std::size(kDispatchMap), &dispatchRegistration,
                               ose::toWord32(this)) != utils::DISPATCH_DONE)
    TANDEM_TRACE(TANDEM_ERR, "dispatch_Register() failed");
  if (utils::ezns_Init(&ezns, dispatcher) != utils::EZNS_DONE) TANDEM_TRACE(TANDEM_ERR, "ezns_Init() failed");
  emHandle = cairn::em_Init(dispatcher, 0, nullptr);
  TANDEM_TRACE(TANDEM_DEBUG, "Registering for CAIRN tables");
  if (!registerTables()) return;
  timerSig = utils::kalloc(kTandemTimerSize, TANDEM_TIMER_SIG);
  if (!timerSig) {
    TANDEM_TRACE(TANDEM_ERR, "unable to kalloc timer signal");
    return;
  }
  cairn::cairn_Signal_t* done = utils::kalloc(kTandemShortSize, TANDEM_REPLAY_DONE_SIG);
  if (!done) {
    TANDEM_TRACE(TANDEM_ERR, "Couldn't get buf to request config replay");
    return;
  }
  cairn::em_replayTables(emHandle, &done);
}

// The seven tables, registered in order; the first that fails stops the
// chain. Then the stored redirect-traffic rows are replayed into the last.
bool TANDEM_Agent::registerTables() {
  cairn::em_Lib* lib = cairn::em_Lib::fromHandle(emHandle);
  if (!lib) return false;
  tables_ = std::make_unique<Tables>();
  for (size_t i = 0; i < std::size(kTandemTables); ++i) {
    const TandemTable which = kTandemTables[i];
    tables_->rows[i] = makeTandemTable(which, lib);
    if (which == TandemTable::Peer) peerTable = tables_->rows[i].get();
    if (which == TandemTable::Session) sessionTable = tables_->rows[i].get();
    if (tables_->rows[i]->registerRows() != cairn::CAIRN_SUCCESS) {
      TANDEM_TRACE(TANDEM_ERR, "%s.registerRows() failed", tandemTableName(which));
      return false;
    }
  }
  cairn::cairn_Signal_t* none = nullptr;
  tables_->rows[std::size(kTandemTables) - 1]->replay(&none);
  return true;
}

void TANDEM_Agent::cleanup() {
  if (utils::ezns_Cleanup(ezns) != utils::EZNS_DONE) TANDEM_TRACE(TANDEM_ERR, "ezns_Cleanup() failed");
  ezns = nullptr;
  if (utils::dispatch_Cleanup(dispatcher) != utils::DISPATCH_DONE)
    TANDEM_TRACE(TANDEM_ERR, "dispatch_Cleanup() failed");
  dispatcher = nullptr;
}

void TANDEM_Agent::receiveLoop() {
  for (;;) {
    ose::SIGNAL* sig = nullptr;
    utils::dispatch_receive(dispatcher, &sig, nullptr, nullptr);
    uint8_t kept = 0;
    if (utils::dispatch_DispatchSignal(dispatcher, sig, &kept) != utils::DISPATCH_DONE || !kept) ose::free_buf(&sig);
  }
}

void TANDEM_Agent::startTimer() {
  TANDEM_TRACE(TANDEM_DEBUG, "startTimer");
  if (!timerSig) return;
  ose::TimePair now{};
  ose::rtc_get_time(&now);
  alarm = ose::request_rtc_alarm(&now, kTimerRepeatMs, &timerSig);
}

void TANDEM_Agent::stopTimer() {
  TANDEM_TRACE(TANDEM_DEBUG, "stopTimer");
  if (ose::SIGNAL* sig = ose::cancel_rtc_alarm(&alarm)) ose::free_buf(&sig);
}

// ---------------------------------------------------------------------------
// Nodes

TANDEM_Node* TANDEM_Agent::createNode(uint32_t id, uint8_t adminState) {
  auto* node = new (std::nothrow) TANDEM_Node(*this, id, adminState);
  if (!node) return nullptr;
  nodes.emplace_back(node);
  return node;
}

TANDEM_Node* TANDEM_Agent::findNode(uint32_t id) const { return find_by_id(nodes, id); }
TANDEM_Node* TANDEM_Agent::nextNode(uint32_t id) const { return next_by_id(nodes, id); }
TANDEM_Node* TANDEM_Agent::firstNode() const { return first_by_id(nodes); }
// Its peers then find no node as they delete their rows.
void TANDEM_Agent::deleteNode(uint32_t id) { erase_by_id(nodes, id); }

void TANDEM_Agent::sendAllHellos() {
  TANDEM_Node* node = firstNode();
  if (TANDEM_Peer* peer = node ? node->firstPeer() : nullptr) peer->sendAllHellos();
}

// ---------------------------------------------------------------------------
// Handlers

int TANDEM_Agent::handleRegisterServiceSig(ose::SIGNAL* sig) {
  if (!service_request_ok(sig, "handleRegisterServiceSig")) return 0;
  const uint8_t sub = ose::get8(sig, TandemHeader::kVSwitch);
  const uint32_t service = ose::get32(sig, TandemServiceSig::kService);
  TANDEM_TRACE(TANDEM_DEBUG, "handleRegisterServiceSig, sub: %u, vsID: %u", sub, service);
  if (TANDEM_Node* node = firstNode()) node->registerService(sub, service, ose::sender(&sig));
  return 0;
}

int TANDEM_Agent::handleDeregisterServiceSig(ose::SIGNAL* sig) {
  if (!service_request_ok(sig, "handleDeregisterServiceSig")) return 0;
  const uint8_t sub = ose::get8(sig, TandemHeader::kVSwitch);
  const uint32_t service = ose::get32(sig, TandemServiceSig::kService);
  TANDEM_TRACE(TANDEM_DEBUG, "handleDeregisterServiceSig, sub: %u, vsID: %u", sub, service);
  if (TANDEM_Node* node = firstNode()) node->deregisterService(sub, service);
  return 0;
}

int TANDEM_Agent::handleTimerSig(ose::SIGNAL*) {
  for (const auto& node : nodes) node->periodicAction();
  return 0;
}

void TANDEM_Agent::hunt_evtMgr() {
  ose::SIGNAL* sig = utils::kalloc(kTandemShortSize, TANDEM_EVTMGR_HUNT_SIG);
  if (!sig) return;
  ose::hunt(evtMgr::kEvtMgrProcess, 0, nullptr, &sig);
}

// The hunt reply: its sender is the event manager, as the OS found it; a
// reply from any other process is no answer to the hunt.
int TANDEM_Agent::register_evtMgr(ose::SIGNAL* sig) {
  ose::PROCESS found = 0;
  const ose::PROCESS from = ose::sender(&sig);
  if (!ose::hunt(evtMgr::kEvtMgrProcess, 0, &found, nullptr) || found != from) {
    TANDEM_TRACE(TANDEM_ERR, "hunt reply from 0x%x, not the event manager: dropped", from);
    return 0;
  }
  evtMgr = from;
  ose::SIGNAL* attach = utils::kalloc(kTandemShortSize, TANDEM_EVTMGR_ATTACH_SIG);
  if (!attach) {
    loadmod::genevent(&tandemEvtRec_ResourceError);
    return 0;
  }
  ose::attach(&attach, evtMgr);
  for (uint32_t event : kTandemChassisEvents) {
    ose::SIGNAL* reg = utils::kalloc(evtMgr::REG_BYTES, evtMgr::EVT_MGR_REG_OBS);
    if (!reg) {
      loadmod::genevent(&tandemEvtRec_ResourceError);
      return 0;
    }
    ose::put32(reg, 4, 0);
    ose::put32(reg, evtMgr::REG_OFF_KEY, event);
    ose::put32(reg, evtMgr::REG_OFF_WINDOW, 0);
    ose::put32(reg, evtMgr::REG_OFF_STATUS, 0);
    ose::send(&reg, evtMgr);
  }
  return 0;
}

int TANDEM_Agent::handleEvtmgrAttach(ose::SIGNAL* sig) {
  if (!evtMgr || ose::sender(&sig) != evtMgr) {
    TANDEM_TRACE(TANDEM_ERR, "attach signal from 0x%x, not the event manager: dropped", ose::sender(&sig));
    return 0;
  }
  evtMgr = 0;
  hunt_evtMgr();
  return 0;
}

int TANDEM_Agent::handleEvtmgrEvent(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  if (!evtMgr || from != evtMgr || ose::sigsize(&sig) < kEventIdAt + 4) {
    TANDEM_TRACE(TANDEM_ERR, "TANDEM received unexpected event signal of %u bytes from 0x%x: dropped",
                 ose::sigsize(&sig), from);
    return 0;
  }
  const uint32_t event = ose::get32(sig, kEventIdAt);
  if (tandem_isChassisGroupA(event)) {
    for (const auto& node : nodes) {
      node->reduceElectionPreference(0);
      node->runElection();
      sendAllHellos();
    }
  } else if (tandem_isChassisGroupB(event)) {
    for (const auto& node : nodes) {
      node->reduceElectionPreference(node->electedIncrease);
      node->electionDelay = kTandemChassisElectionDelay;
    }
  } else {
    loadmod::genevent(&tandemEvtRec_unexpectedEvent, event);
  }
  return 0;
}

int TANDEM_Agent::handleCairnInitComplete(ose::SIGNAL*) {
  replayDone = true;
  return 0;
}

// Without a node and its peer the request goes back as it came, renumbered.
int TANDEM_Agent::handleRedirectAddrRequest(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < TandemRedirectSig::kSize) {
    TANDEM_TRACE(TANDEM_ERR, "handleRedirectAddrRequest: signal of %u bytes: dropped", ose::sigsize(&sig));
    return 0;
  }
  TANDEM_TRACE(TANDEM_DEBUG, "handleRedirectAddrRequest, sub: %u", ose::get8(sig, TandemHeader::kVSwitch));
  const TANDEM_Node* node = firstNode();
  if (const TANDEM_Peer* peer = node ? node->firstPeer() : nullptr) peer->getRedirectAddresses(sig);
  ose::put32(sig, 0, TANDEM_REDIRECT_ADDRESSES_RESP);
  ose::send(&sig, ose::sender(&sig));
  return 1;
}

int TANDEM_Agent::handleQueryRequest(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kTandemQuerySize) {
    TANDEM_TRACE(TANDEM_ERR, "handleQueryRequest: signal of %u bytes: dropped", ose::sigsize(&sig));
    return 0;
  }
  const TANDEM_Node* node = firstNode();
  ose::put16(sig, kTandemQueryAnswer, node && node->id != node->electedNodeId ? 0 : 1);
  ose::put32(sig, 0, TANDEM_QUERY_RSP);
  ose::send(&sig, ose::sender(&sig));
  return 1;
}

// ---------------------------------------------------------------------------
// The process

void tandem_main(int, char**) {
  loadmod::genevent(&tandemEvtRec_Started);
  TANDEM_TRACE(TANDEM_DEBUG, "starting TANDEM...");
  void* memory = loadmod::malloc(sizeof(TANDEM_Agent));
  TANDEM_Agent* agent = memory ? new (memory) TANDEM_Agent : nullptr;
  if (!agent) {
    utils::dbgprintf("tandem_main: AGENT Object not Constructed: bailing.\n");
    ose::kill_proc(ose::current_process());
    return;
  }
  agent->init();
  agent->startTimer();
  agent->receiveLoop();
  agent->stopTimer();
  agent->cleanup();
  agent->~TANDEM_Agent();
  loadmod::free(memory);
  ose::kill_proc(ose::current_process());
}

}  // namespace tandem
