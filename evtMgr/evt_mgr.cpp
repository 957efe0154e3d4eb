// The event manager's registry of observers and the relay of events.

#include <algorithm>
#include <cstring>
#include <string>

#include "evtMgr/evt_mgr.h"
#include "evtMgr/event_dispatch.h"
#include "loadmod/event.h"
#include "loadmod/filter.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace evtMgr {

EvtMgr* emctx = nullptr;

namespace {

using loadmod::EVT_OFF_ACK;
using loadmod::EVT_OFF_ID;
using loadmod::EVT_OFF_LOGGABLE;
using loadmod::EVT_OFF_MASK_HI;
using loadmod::EVT_OFF_NAME;

constexpr uint32_t kNameBytes = 20;
constexpr ose::SIGSELECT kCreditRequest = loadmod::EVT_CREDIT_REQUEST;
constexpr ose::SIGSELECT kCreditAck = loadmod::EVT_CREDIT_ACK;

// A request too short for its answer: a buffer of `size` bytes holding its
// bytes (the rest zero), the old one freed; null when the pool has none.
ose::SIGNAL* grown(ose::SIGNAL** sig, ose::OSBUFSIZE size) {
  ose::OSBUFSIZE old = ose::sigsize(sig);
  ose::SIGNAL* big = ose::alloc_or_null(size, ose::get32(*sig, 0));
  if (big) {
    std::memset(big, 0, size);
    std::memcpy(big, *sig, old);
  }
  ose::free_buf(sig);
  return big;
}

// Renumbers a request and sends it back to `to`.
void answer(ose::SIGNAL** sig, ose::SIGSELECT number, ose::PROCESS to) {
  ose::put32(*sig, 0, number);
  ose::send(sig, to);
}

// The raiser's process name after its last '/', at most 19 characters.
void put_raiser_name(ose::SIGNAL* event) {
  ose::put_text(event, EVT_OFF_NAME, kNameBytes, emctx->RaiserName(ose::sender(&event)).c_str());
}

// ---------------------------------------------------------------------------
// Handlers

int handle_evt_mgr_event(ose::SIGNAL* sig, uint32_t) {
  if (ose::sigsize(&sig) < loadmod::EVT_HEADER_BYTES) {
    utils::dbgprintf("EvtMgr: event of %u bytes from 0x%x refused\n", ose::sigsize(&sig), ose::sender(&sig));
    return 0;
  }
  bool ack = ose::get32(sig, EVT_OFF_ACK) != 0;
  bool loggable = ose::get8(sig, EVT_OFF_LOGGABLE) != 0;
  uint32_t class_key = loggable ? EVT_MGR_LOGGABLE_KEY : EVT_MGR_NOT_LOGGABLE_KEY;
  put_raiser_name(sig);
  // The buffer goes to the last id observer only when no class observer and
  // no acknowledgement still need it.
  bool id_takes = !(ack || loggable) && !emctx->Observed(class_key);
  emctx->RelayEvent(&sig, id_takes, ose::get32(sig, EVT_OFF_ID));
  if (sig) emctx->RelayEvent(&sig, !ack, class_key);
  if (sig && ack) emctx->DeliverAck(&sig, EVT_MGR_SUCCESS);
  return sig ? 0 : 1;
}

int handle_evt_mgr_reg_obs(ose::SIGNAL* sig, uint32_t) {
  emctx->RegObserver(&sig);
  return 1;
}

int handle_evt_mgr_dereg_obs(ose::SIGNAL* sig, uint32_t) {
  ose::PROCESS from = ose::sender(&sig);
  if (ose::sigsize(&sig) < DEREG_BYTES && !(sig = grown(&sig, DEREG_BYTES))) return 1;
  ose::put32(sig, DEREG_OFF_RESULT, emctx->DeregObserver(from, ose::get32(sig, DEREG_OFF_KEY)));
  answer(&sig, EVT_MGR_DEREG_REPLY, from);
  return 1;
}

int handle_evt_mgr_observer_attach(ose::SIGNAL* sig, uint32_t) {
  emctx->DestroyObserver(ose::sender(&sig));
  return 0;
}

int handle_evt_mgr_raiser_attach(ose::SIGNAL* sig, uint32_t) {
  emctx->ForgetRaiser(ose::sender(&sig));
  return 0;
}

int handle_vazi_fc_req(ose::SIGNAL* sig, uint32_t) {
  answer(&sig, kCreditAck, ose::sender(&sig));
  return 1;
}

// A probe comes back from its observer; from a process without an observer,
// or one whose probe is not out, it is freed.
int handle_fc(ose::SIGNAL* sig, uint32_t) {
  auto it = emctx->observers.find(ose::sender(&sig));
  return it != emctx->observers.end() && it->second->handle_fc_response(&sig) ? 1 : 0;
}

int handle_evt_mgr_kos_event(ose::SIGNAL* sig, uint32_t user) {
  if (ose::sigsize(&sig) < loadmod::EVT_HEADER_BYTES) return 0;
  ose::put32(sig, 0, EVT_MGR_EVENT);
  if (loadmod::vazi_evt_save_early_event(sig)) return 0;
  uint64_t mask = 0;
  if (!loadmod::filter_event_sig(sig, &mask)) return 0;
  ose::put64(sig, EVT_OFF_MASK_HI, mask);
  return handle_evt_mgr_event(sig, user);
}

template <ose::SIGSELECT kNumber, utils::dispatch_handler kHandler>
constexpr utils::dispatch_handler guarded = only<kNumber, kHandler, handle_evt_mgr_event>;

const utils::dispatch_map_s kDispatchMap[] = {
    {EVT_MGR_REG_OBS, guarded<EVT_MGR_REG_OBS, handle_evt_mgr_reg_obs>},
    {EVT_MGR_DEREG_OBS, guarded<EVT_MGR_DEREG_OBS, handle_evt_mgr_dereg_obs>},
    {EVT_MGR_EVENT, handle_evt_mgr_event},
    {EVT_MGR_OBSERVER_DIED, guarded<EVT_MGR_OBSERVER_DIED, handle_evt_mgr_observer_attach>},
    {EVT_MGR_RAISER_DIED, guarded<EVT_MGR_RAISER_DIED, handle_evt_mgr_raiser_attach>},
    {kCreditRequest, guarded<kCreditRequest, handle_vazi_fc_req>},
    {EVT_MGR_FC, guarded<EVT_MGR_FC, handle_fc>},
    {EVT_MGR_KOS_EVENT, guarded<EVT_MGR_KOS_EVENT, handle_evt_mgr_kos_event>},
};

}  // namespace

// ---------------------------------------------------------------------------
// EvtMgr

EvtMgr::~EvtMgr() {
  observers.clear();
  for (auto& [pid, raiser] : raisers) ose::detach(&raiser.attach_ref);
  if (ezns) utils::ezns_Cleanup(ezns);
  if (dispatcher) utils::dispatch_Cleanup(dispatcher);
}

em_Status EvtMgr::Initialize() {
  uint32_t registration = 0;
  if (utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE ||
      utils::dispatch_InitReceive(dispatcher, 0, 0) != utils::DISPATCH_DONE ||
      utils::dispatch_Register(dispatcher, kDispatchMap, std::size(kDispatchMap), &registration, 0) !=
          utils::DISPATCH_DONE ||
      utils::ezns_Init(&ezns, dispatcher) != utils::EZNS_DONE ||
      utils::ezns_RegisterName(ezns, kEventMgrService) != utils::EZNS_DONE)
    return EVT_MGR_INIT_FAILURE;
  return EVT_MGR_SUCCESS;
}

Observer* EvtMgr::FindObserver(ose::PROCESS pid) {
  auto it = observers.find(pid);
  return it != observers.end() ? it->second.get() : CreateObserver(pid);
}

Observer* EvtMgr::CreateObserver(ose::PROCESS pid) {
  auto observer = std::make_unique<Observer>(pid);
  if (observer->pid == 0) return nullptr;
  return observers.emplace(pid, std::move(observer)).first->second.get();
}

void EvtMgr::RegObserver(ose::SIGNAL** request) {
  ose::PROCESS from = ose::sender(request);
  if (ose::sigsize(request) < REG_BYTES) {
    if (!(*request = grown(request, REG_BYTES))) return;
    ose::put32(*request, REG_OFF_STATUS, EVT_MGR_REG_FAILURE);
  } else if (Observer* observer = FindObserver(from)) {
    keys[ose::get32(*request, REG_OFF_KEY)].push_back(observer);
    observer->set_fc(ose::get32(*request, REG_OFF_WINDOW));
    ose::put32(*request, REG_OFF_WINDOW, 0);
  } else {
    ose::put32(*request, REG_OFF_STATUS, EVT_MGR_REG_FAILURE);
  }
  answer(request, EVT_MGR_REG_REPLY, from);
}

uint32_t EvtMgr::DeregObserver(Observer* observer, uint32_t key) {
  auto it = keys.find(key);
  if (!observer || it == keys.end()) return EVT_MGR_DEREG_FAILURE;
  std::list<Observer*>& list = it->second;
  auto at = std::find(list.begin(), list.end(), observer);
  bool found = at != list.end();
  if (found) list.erase(at);
  if (list.empty()) keys.erase(it);
  return found ? EVT_MGR_SUCCESS : EVT_MGR_DEREG_FAILURE;
}

uint32_t EvtMgr::DeregObserver(ose::PROCESS pid, uint32_t key) { return DeregObserver(FindObserver(pid), key); }

void EvtMgr::DestroyObserver(ose::PROCESS pid) {
  auto it = observers.find(pid);
  if (it == observers.end()) return;
  it->second->attach_ref = 0;  // it has fired
  DestroyObserver(it->second.get());
}

void EvtMgr::DestroyObserver(Observer* observer) {
  for (auto it = keys.begin(); it != keys.end();) {
    std::list<Observer*>& list = it->second;
    auto at = std::find(list.begin(), list.end(), observer);
    if (at != list.end()) list.erase(at);
    it = list.empty() ? keys.erase(it) : std::next(it);
  }
  observers.erase(observer->pid);
}

void EvtMgr::RelayEvent(ose::SIGNAL** event, bool consumable, uint32_t key) {
  auto it = keys.find(key);
  if (it == keys.end()) return;
  const std::list<Observer*>& list = it->second;
  for (auto at = list.begin(); at != list.end(); ++at) {
    ose::SIGNAL* sig = nullptr;
    if (consumable && std::next(at) == list.end())
      std::swap(sig, *event);
    else
      sig = dupsig(*event);
    if (sig) (*at)->enqueue_event(&sig);
  }
}

void EvtMgr::DeliverAck(ose::SIGNAL** event, uint32_t status) {
  ose::put32(*event, EVT_OFF_ID, status);
  answer(event, EVT_MGR_EVENT_ACK, ose::sender(event));
}

bool EvtMgr::Observed(uint32_t key) const { return keys.count(key) != 0; }

std::string EvtMgr::RaiserName(ose::PROCESS raiser) {
  if (auto kept = raisers.find(raiser); kept != raisers.end()) return kept->second.name;
  Raiser r;
  uint32_t card = 0;
  if (!ose::get_name_and_card(raiser, &r.name, &card)) return {};  // asked again next time
  if (size_t slash = r.name.rfind('/'); slash != std::string::npos) r.name.erase(0, slash + 1);
  // Without a buffer for the death notice the name is not kept: it could
  // outlive the raiser and name the next process given its id.
  ose::SIGNAL* death = ose::alloc_or_null(4, EVT_MGR_RAISER_DIED);
  if (!death) return r.name;
  r.attach_ref = ose::attach(&death, raiser);
  return raisers.insert_or_assign(raiser, std::move(r)).first->second.name;
}

void EvtMgr::ForgetRaiser(ose::PROCESS raiser) { raisers.erase(raiser); }

}  // namespace evtMgr
