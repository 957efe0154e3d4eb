// The signal dispatch of the virtual-services process: its dispatchers in
// their order, the replies it handles itself, then the framework's.

#include <optional>

#include "corral_dispatch.h"
#include "corral_peer_link.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/osmapi/osmapi.h"
#include "hal/api/hal_corral_api.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_status_tables.h"
#include "strata/corral/corral_pip_table.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_snat.h"
#include "strata/corral/corral_vs.h"
#include "utils/dispatch.h"

namespace strata {

namespace {

// The notices of the management agent, which runs in this process: taken
// from nobody else. Left to the others (0): the framework frees them.
int handle_corral_cairn_init_complete(ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  if (ose::sender(&sig) == ose::current_process()) {
    corral.handleCairnInitComplete();
  } else {
    corral.LOGEVT(7, "Init complete notice from 0x%x ignored", unsigned(ose::sender(&sig)));
  }
  return 0;
}

// Consumed whatever it did: the buffer went back, or was freed.
int handle_ShutdownRequest(ose::SIGNAL* sig, uint32_t user) {
  corral_of(user).handleShutdownRequest(&sig);
  return 1;
}

// A kind of HTTP object definitions has its stored rows: its replay
// completion, which the agent in this process sends.
int handle_l7_replay_done(ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  if (ose::sender(&sig) == ose::current_process())
    corral.handleL7ReplayDone(ose::get32(sig, 0));
  else
    corral.LOGEVT(7, "Replay notice 0x%x from 0x%x ignored", unsigned(ose::get32(sig, 0)), unsigned(ose::sender(&sig)));
  return 0;
}

const utils::dispatch_map_s kCairnEntries[] = {{kCorralInitComplete, handle_corral_cairn_init_complete},
                                               {0x270d, handle_l7_replay_done},
                                               {0x270e, handle_l7_replay_done},
                                               {0x270f, handle_l7_replay_done},
                                               {0x2710, handle_l7_replay_done},
                                               {0x2711, handle_l7_replay_done},
                                               {0x2712, handle_l7_replay_done}};
const utils::dispatch_map_s kAppMgrEntries[] = {{kCorralShutdownRequest, handle_ShutdownRequest}};

// A dispatcher with `entries`, called with the Corral (which lives in the
// arena, on its process's stack).
template <size_t N>
utils::Dispatcher* make_dispatcher(const utils::dispatch_map_s (&entries)[N], Corral* corral) {
  utils::Dispatcher* d = nullptr;
  uint32_t id = 0;
  if (utils::dispatch_Init(&d) != utils::DISPATCH_DONE) return nullptr;
  utils::dispatch_Register(d, entries, N, &id, ose::toWord32(corral));
  return d;
}

// A HAL reply about one object that the layer handles itself: the object's
// kind, where its identifier lies (the index in its low half), the lines of
// success ("%s" its name) and failure, and what success does to the record.
enum class OnSuccess { kClearWaitingForHal, kFree, kInstalled, kFreeIfDeleting };
struct HalObjectReply {
  ose::SIGSELECT number;
  uint16_t kind;
  ose::OSBUFSIZE idAt;
  const char* done;
  const char* failed;  // none: a failure is not traced, an absent object not reported
  OnSuccess action;
};
const HalObjectReply kHalObjectReplies[] = {
    {0x11ab, kKindVirtualService, 32, "Hal VS Disable resp - %s", "Hal VS Disable resp failed",
     OnSuccess::kClearWaitingForHal},
    {0x11ad, kKindVirtualService, 32, "Hal VS Delete resp - %s", "Hal VS Delete resp failed", OnSuccess::kFree},
    {0x11d9, kKindRealService, 32, "Hal RS Disable resp - %s", "Hal RS Disable resp failed",
     OnSuccess::kClearWaitingForHal},
    {0x11db, kKindRealService, 40, "Hal RS Delete resp - %s", "Hal RS Delete resp failed", OnSuccess::kFree},
    {0x11b1, kKindServiceGroup, 32, "Hal SG Delete resp - %s", "Hal SG Delete resp failed", OnSuccess::kFreeIfDeleting},
    {0x11c1, kKindDynamicNat, 32, "Hal Dnat %s Add resp", nullptr, OnSuccess::kInstalled},
    {0x11cb, kKindStaticNat, 32, "Hal Snat %s Add resp", nullptr, OnSuccess::kInstalled},
};

// The subscriber manager's completions: the kind of their object, and
// whether they complete a delete. The pool ranges' (0x212d, 0x212e) ask
// nothing of the layer and go to the framework.
struct OsmCompletion {
  ose::SIGSELECT number;
  uint16_t kind;
  bool deleted;
};
const OsmCompletion kOsmCompletions[] = {
    {0x2121, kKindVirtualService, false}, {0x2122, kKindVirtualService, true}, {0x2123, kKindVirtualService, false},
    {0x2124, kKindRequestPolicy, false},  {0x2125, kKindRequestPolicy, true},  {0x2126, kKindRequestPolicy, false},
    {0x2127, kKindServiceGroup, false},   {0x2128, kKindServiceGroup, true},   {0x2129, kKindServiceGroup, false},
    {0x212a, kKindRealService, false},    {0x212b, kKindRealService, true},    {0x212c, kKindRealService, false},
    {0x2130, kKindResponsePolicy, false}, {0x2131, kKindResponsePolicy, true}, {0x2132, kKindResponsePolicy, false},
};

template <class Row, size_t N>
const Row* row_of(const Row (&rows)[N], ose::SIGSELECT number) {
  for (const Row& row : rows)
    if (row.number == number) return &row;
  return nullptr;
}

// The application manager's process, 0 when it is not there.
ose::PROCESS app_manager() {
  ose::PROCESS pid = 0;
  return ose::hunt("appMgr", 0, &pid, nullptr) ? pid : 0;
}

}  // namespace

// The tick comes from the time-out server with this process as its sender.
int handle_corral_timer_tick(ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  if (ose::sender(&sig) != ose::current_process() || !corral.tickRunning) {
    corral.LOGEVT(7, "Tick from 0x%x ignored", unsigned(ose::sender(&sig)));
    return 0;
  }
  corral.handleTimerTick();
  return 0;
}

void Corral::corralCairnCommInit() { cairnDispatch = make_dispatcher(kCairnEntries, this); }

void Corral::corralAppMgrInit() { appMgrDispatch = make_dispatcher(kAppMgrEntries, this); }

void Corral::corralOsmInit() {
  if (utils::dispatch_Init(&osmDispatch) != utils::DISPATCH_DONE) {
    osmDispatch = nullptr;
    return;
  }
  duza::osmapi_Initialize(osmDispatch, l_ezns, l_vSwitch(), &osmData, osmActiveFunc, this);
}

void Corral::handleCairnInitComplete() {
  cairnInitComplete = 1;
  LOGEVT(7, "CAIRN Init Complete");
}

void Corral::handleShutdownRequest(ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  if (from == 0 || from != app_manager()) {
    LOGEVT(7, "Shutdown request from 0x%x ignored", unsigned(from));
    ose::free_buf(sig);
    return;
  }
  LOGEVT(7, "Shutdown request");
  LOGEVT(7, "Shutdown complete sending response to appMgr");
  ose::put32(*sig, 0, kCorralShutdownAnswer);
  ose::send(sig, from);
}

void Corral::l_initHal() { hal::halapi_corral_register(l_vSwitch(), l_halPid); }

void Corral::l_handleHalDied() {
  purgeWtdQueue();
  LOGEVT(7, "CORRAL Hal attached");
  l_halRegistered = false;
  l_updateState(kDown);
}

void Corral::handleHalRegisterReply(ose::SIGNAL* sig) {
  if (ose::get8(sig, 12) != 0) {
    loadmod::genevent(&corral_evt_bad_hal_reg, l_nameStr(), unsigned(l_vSwitch()));
    return;
  }
  LOGEVT(7, "HAL registration complete, replaying config to Hal");
  l_halRegistered = true;
  l_updateState(kUp);
  replayToHal();
}

bool Corral::fromHal(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  if ((l_halPid != 0 && from == l_halPid) || (l_halPid == 0 && from == ose::current_process())) return true;
  LOGEVT(7, "HAL reply 0x%x from 0x%x ignored", unsigned(ose::get32(sig, 0)), unsigned(from));
  return false;
}

bool Corral::handleHalObjectReply(ose::SIGNAL* sig) {
  const HalObjectReply* reply = row_of(kHalObjectReplies, ose::get32(sig, 0));
  if (!reply) return false;
  if (!fromHal(sig)) return true;
  if (ose::sigsize(&sig) < reply->idAt + 4) {
    LOGEVT(7, "HAL reply 0x%x too short", unsigned(reply->number));
    return true;
  }
  if (ose::get8(sig, 12) != 0) {
    if (reply->failed) LOGEVT(7, "%s", reply->failed);
    return true;
  }
  const uint32_t id = ose::get32(sig, reply->idAt);
  CorralEntityKind* table = entityKind(reply->kind);
  const std::optional<CorralEntityKind::Entity> found = table ? table->entity(uint16_t(id)) : std::nullopt;
  if (!found) {
    if (reply->failed)
      loadmod::genevent(&corral_evt_hal_ack_invalid_id, corral_kind_info(reply->kind).shortName, id,
                        unsigned(reply->number));
    return true;
  }
  LOGEVT(7, reply->done, found->name);
  switch (reply->action) {
    case OnSuccess::kClearWaitingForHal: *found->flags &= ~kEntityWaitHal; break;
    case OnSuccess::kInstalled: *found->flags |= kEntityInHal; break;
    case OnSuccess::kFree: table->unmapAndFree(uint16_t(id)); break;
    case OnSuccess::kFreeIfDeleting:
      *found->flags &= ~kEntityWaitHal;
      if (!(*found->flags & kEntityDeleting)) break;
      if (*found->flags & kEntityInOsm)
        table->deleteInOsm(uint16_t(id));
      else
        table->unmapAndFree(uint16_t(id));
      break;
  }
  return true;
}

bool Corral::handleOsmCompletion(ose::SIGNAL* sig) {
  const OsmCompletion* done = row_of(kOsmCompletions, ose::get32(sig, 0));
  if (!done) return false;
  const ose::PROCESS from = ose::sender(&sig);
  if (!osmData || osmData->osmPid == 0 || from != osmData->osmPid || ose::sigsize(&sig) < 12) {
    LOGEVT(7, "Subscriber manager completion 0x%x from 0x%x ignored", unsigned(done->number), unsigned(from));
    return true;
  }
  // A real service's index is the 16 bits at 8, every other the low half of
  // the word at 8.
  const bool rs = done->kind == kKindRealService;
  const uint32_t id = rs ? ose::get16(sig, 8) : ose::get32(sig, 8);
  CorralEntityKind* table = entityKind(done->kind);
  if (!table || !table->entity(uint16_t(id))) {
    loadmod::genevent(&corral_evt_osm_ack_invalid_id, corral_kind_info(done->kind).shortName, id,
                      unsigned(done->number));
    return true;
  }
  if (done->deleted) {
    table->osmDeleteComplete(uint16_t(id));
    return true;
  }
  completeOsmRequest(done->number, uint16_t(id));
  return true;
}

void Corral::completeOsmRequest(ose::SIGSELECT number, uint16_t index) {
  switch (number) {
    case 0x2121: handleOsmAddVSComplete(*virtualServices->entities.findEntity(index)); break;
    case 0x2123: handleOsmDeactivateVSComplete(*virtualServices->entities.findEntity(index)); break;
    case 0x2127: handleOsmAddSGComplete(*serviceGroups->entities.findEntity(index)); break;
    case 0x2129: handleOsmDeactivateSGComplete(*serviceGroups->entities.findEntity(index)); break;
    case 0x212a: handleOsmAddRSComplete(*realServices->entities.findEntity(index)); break;
    case 0x212c: handleOsmDeactivateRSComplete(*realServices->entities.findEntity(index)); break;
    case 0x2124: handleOsmAddQPComplete(*requestPolicies->entities.findEntity(index)); break;
    case 0x2126: handleOsmDeactivateQPComplete(*requestPolicies->entities.findEntity(index)); break;
    case 0x2130: handleOsmAddPPComplete(*responsePolicies->entities.findEntity(index)); break;
    case 0x2132: handleOsmDeactivatePPComplete(*responsePolicies->entities.findEntity(index)); break;
    default: break;
  }
}

bool Corral::handleReply(ose::SIGNAL* sig) {
  if (handleHalObjectReply(sig) || handleOsmCompletion(sig) || handleIpLayerReply(sig) ||
      handleStatusCounters(*this, sig, [&] { return fromHal(sig); }))
    return true;
  switch (ose::get32(sig, 0)) {
    case 0x11c7:
    case 0x11d1:
      if (fromHal(sig)) LOGEVT(7, ose::get32(sig, 0) == 0x11c7 ? "Hal Dnat Del resp" : "Hal Snat Del resp");
      return true;
    case hal::HalCorralDnatQuerySig::kNumber + 1: return handleDnatStatsAnswer(sig);
    case kHalCorralRegisterReply:
      if (ose::sender(&sig) != l_halPid || l_halPid == 0 || ose::sigsize(&sig) < 32) {
        LOGEVT(7, "HAL registration reply from 0x%x ignored", unsigned(ose::sender(&sig)));
        return true;
      }
      handleHalRegisterReply(sig);
      return true;
    case hal::HalCorralVirtualServiceAddSig::kNumber + 1:
      if (fromHal(sig)) handleVsAddReply(sig);
      return true;
    case 0x11af:
    case 0x11d5:
      if (fromHal(sig)) handleSgAddReply(sig);
      return true;
    case hal::HalCorralPipQuerySig::kNumber + 1:
      if (fromHal(sig) && proxyIpPoolStats) proxyIpPoolStats->halStatsComplete(sig);
      return true;
    case duza::OA_PIPQ:
      if (osmData && ose::sender(&sig) == osmData->osmPid && proxyIpPoolStats)
        proxyIpPoolStats->osmStatsComplete(sig);
      else
        LOGEVT(7, "Pool statistics from 0x%x ignored", unsigned(ose::sender(&sig)));
      return true;
    case hal::HalCorralSnatQuerySig::kNumber + 1:
      if (fromHal(sig) && staticNatStats) staticNatStats->statsComplete(sig);
      return true;
    case kTandemRedirectAddressesResp: tandemHandleRedirectAddrResp(sig); return true;
    case kCorralObserversGone: handleObserversGone(sig); return true;
    default: return false;
  }
}

int Corral::l_rxCtl(ose::SIGNAL** sig) {
  for (utils::Dispatcher* d :
       {cairnDispatch, osmDispatch, shcDispatch, tesseraDispatch, babelDispatch, appMgrDispatch, tandemDispatch}) {
    uint8_t consumed = 0;
    if (!d || utils::dispatch_DispatchSignal(d, *sig, &consumed) != utils::DISPATCH_DONE || !consumed) continue;
    // The entry that took the buffer freed it, sent it on or keeps it.
    *sig = nullptr;
    return kHandled;
  }
  if (!handleReply(*sig)) return Layer::l_rxCtl(sig);
  checkEntityPendingQueue();
  ose::free_buf(sig);
  return kHandled;
}

}  // namespace strata
