// The queues of the virtual-services layer and their tick: status gets
// waiting for their reply, management answers waiting for the data path,
// objects waiting out their disable delay.

#include <utility>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "ose/bytes.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_evt.h"

namespace strata {

using cairn::cairn_err;

namespace {

// The health-check database keys: object kind * 65536 + index.
constexpr uint32_t kShcVs = corral_queue_key(kKindVirtualService, 0);
constexpr uint32_t kShcSg = corral_queue_key(kKindServiceGroup, 0);
constexpr uint32_t kShcQp = corral_queue_key(kKindRequestPolicy, 0);
constexpr uint32_t kShcRs = corral_queue_key(kKindRealService, 0);

// The replies that complete status gets.
enum : ose::SIGSELECT {
  kShcVsAnswer = 0xc1d,
  kShcSgAnswer = 0xc1f,
  kShcRsAnswer = 0xc21,
  kHalVsQueryReply = 0x11a7,
  kHalRsQueryReply = 0x11b3,
  kHalDnatQueryReply = 0x11c9,
  kHalSnatQueryReply = 0x11d3,
  kHalPipQueryReply = 0x11e3,
  kOsmPipStats = 0x212f,
};

// A word of `sig` at `offset`, 0 past its end.
uint32_t word(ose::SIGNAL* sig, ose::OSBUFSIZE offset) {
  return offset + 4 <= ose::sigsize(&sig) ? ose::get32(sig, offset) : 0;
}

// Walks `map` in key order while `visit` may add and remove records (the
// pushes to a user wait, and other signals are handled meanwhile): `visit`
// gets the key and says whether the record is done and leaves.
template <class Map, class Visit>
void walkByKey(Map& map, Visit visit) {
  for (auto it = map.begin(); it != map.end();) {
    const uint32_t key = it->first;
    if (visit(key, *it->second)) map.erase(key);
    it = map.upper_bound(key);
  }
}

// `entry` moved into a block of the process's heap; none, with the memory
// event naming `caller` and `line`, when the heap has no room.
template <class T>
CorralHeapPtr<T> heap_entry(T entry, const char* caller, unsigned line) {
  void* block = loadmod::malloc(sizeof(T));
  if (!block) {
    loadmod::genevent(&corral_evt_mem_alloc_error, caller, line);
    return nullptr;
  }
  return CorralHeapPtr<T>(new (block) T(std::move(entry)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Wait-to-do queues

cairn_err Corral::addToWtdQueue(ose::SIGNAL* request, uint32_t kind, uint16_t index) {
  WtdQueue* queue = nullptr;
  uint32_t key = index;
  switch (kind) {
    case kWtdRsCounters: queue = &rsWtdQueue; break;
    case kWtdVsCounters: queue = &vsWtdQueue; break;
    case kWtdSnatStats: queue = &snatWtdQueue; break;
    case kWtdVsShcState: queue = &shcDbWtdQueue, key += kShcVs; break;
    case kWtdSgShcState: queue = &shcDbWtdQueue, key += kShcSg; break;
    case kWtdQpShcState: queue = &shcDbWtdQueue, key += kShcQp; break;
    case kWtdRsShcState: queue = &shcDbWtdQueue, key += kShcRs; break;
    case kWtdDnatStats: queue = &dnatWtdQueue; break;
    case kWtdHalPipStats: queue = &halPipWtdQueue; break;
    case kWtdOsmPipStats: queue = &osmPipWtdQueue; break;
    default: return cairn::CAIRN_RESOURCE_LIMIT;
  }
  if (queue->count(key)) return cairn::CAIRN_RESOURCE_IN_USE;
  CorralHeapPtr<wtdQueueStruct> entry = heap_entry(wtdQueueStruct{index, request, 0, {}}, "addToWtdQueue", __LINE__);
  if (!entry) return cairn::CAIRN_RESOURCE_LIMIT;
  queue->emplace(key, std::move(entry));
  checkStartCorralTimer();
  return cairn::CAIRN_SUCCESS;
}

wtdQueueStruct* Corral::findMatchedReq(ose::SIGNAL* reply) {
  WtdQueue* queue = nullptr;
  uint32_t key = 0;
  const ose::SIGSELECT number = ose::get32(reply, 0);
  switch (number) {
    case kShcVsAnswer: queue = &shcDbWtdQueue, key = kShcVs + word(reply, 8); break;
    case kShcSgAnswer:
      // Non-zero at 16: a service group's answer; 0: a request policy's.
      queue = &shcDbWtdQueue;
      key = word(reply, 16) ? kShcSg + word(reply, 8) : kShcQp + word(reply, 12);
      break;
    case kShcRsAnswer: queue = &shcDbWtdQueue, key = kShcRs + word(reply, 8); break;
    case kHalVsQueryReply: queue = &vsWtdQueue, key = word(reply, 32); break;
    case kHalRsQueryReply: queue = &rsWtdQueue, key = word(reply, 32); break;
    case kHalDnatQueryReply: queue = &dnatWtdQueue, key = word(reply, 40); break;
    case kHalSnatQueryReply: queue = &snatWtdQueue, key = word(reply, 32); break;
    case kHalPipQueryReply: queue = &halPipWtdQueue, key = word(reply, 32); break;
    case kOsmPipStats: queue = &osmPipWtdQueue, key = word(reply, 8); break;
    default: LOGEVT(7, "Invalid signal ID %d in findMatchedReq", int(number)); return nullptr;
  }
  auto it = queue->find(key);
  return it == queue->end() ? nullptr : it->second.get();
}

void Corral::answerHeld(ose::SIGNAL** request, cairn_err result) {
  if (*request) cairn::em_sendResponse(l_emHandle(), request, result);
  *request = nullptr;
}

void Corral::purgeWtdQueue() {
  for (WtdQueue* queue : {&rsWtdQueue, &vsWtdQueue, &snatWtdQueue, &dnatWtdQueue, &halPipWtdQueue, &osmPipWtdQueue}) {
    WtdQueue purged = std::exchange(*queue, {});
    for (auto& [key, entry] : purged) answerHeld(&entry->request, cairn::CAIRN_NO_ENTRY);
  }
}

void Corral::purgeShcDbWtdQueue() {
  WtdQueue purged = std::exchange(shcDbWtdQueue, {});
  for (auto& [key, entry] : purged) answerHeld(&entry->request, cairn::CAIRN_NO_ENTRY);
}

bool Corral::wtdWaiting() const {
  for (const WtdQueue* queue :
       {&rsWtdQueue, &vsWtdQueue, &snatWtdQueue, &dnatWtdQueue, &shcDbWtdQueue, &halPipWtdQueue, &osmPipWtdQueue})
    if (!queue->empty()) return true;
  return false;
}

void Corral::handleWtdQueueTimer() {
  for (WtdQueue* queue :
       {&rsWtdQueue, &vsWtdQueue, &snatWtdQueue, &dnatWtdQueue, &shcDbWtdQueue, &halPipWtdQueue, &osmPipWtdQueue})
    walkByKey(*queue, [&](uint32_t, wtdQueueStruct& entry) {
      if (++entry.ticks < kWtdTimeoutTicks) return false;
      answerHeld(&entry.request, cairn::CAIRN_NOT_RESPONDING);
      return true;
    });
}

// ---------------------------------------------------------------------------
// Entity pending queue

bool Corral::addToEntityPendingQueue(ose::SIGNAL* request, uint16_t kind, uint16_t index, const char* name,
                                     ose::PROCESS application, uint32_t pendingMsg) {
  CorralHeapPtr<corralEntityQueueStruct> record =
      heap_entry(corralEntityQueueStruct{index, kind, request, application,
                                         name ? std::optional<std::string>(name) : std::nullopt, 0, pendingMsg},
                 "addToEntityPendingQueue", __LINE__);
  if (!record) return false;
  auto [it, fresh] = entityPendingQueue.try_emplace(corral_queue_key(kind, index), std::move(record));
  if (!fresh) {
    // One record per object: a second park keeps the record, and no request
    // is dropped unanswered: an older one goes out now, with success (its
    // change is applied as far as the newer one).
    corralEntityQueueStruct& held = *it->second;
    if (request) {
      answerHeld(&held.request, cairn::CAIRN_SUCCESS);
      held.request = request;
      held.application = application;
      held.pendingMsg = pendingMsg;
    }
  }
  checkStartCorralTimer();
  return true;
}

bool Corral::answerIfDone(corralEntityQueueStruct& parked, bool& vsHeldBack) {
  const uint16_t kind = parked.kind;
  CorralEntityKind* table = entityKind(kind);
  if (kind == kKindVirtualService) {
    // Virtual services answer strictly in index order.
    if (vsHeldBack) return false;
    bool answered = table && table->reenableAfterChange(parked.index) != CorralEntityKind::Reenable::kPending &&
                    table->sendCairnResponseIfNoAcksPending(parked, false);
    vsHeldBack = !answered;
    return answered;
  }
  if (kind == 0 || kind >= kKindCount || kind == kKindStaticNat || kind == kKindDynamicNat || kind == kKindProxyIp ||
      !table) {
    LOGEVT(7, "Unexpected type %d in entity pending queue, %d", int(kind), int(parked.index));
    return false;
  }
  return table->sendCairnResponseIfNoAcksPending(parked, corral_kind_info(kind).freeOnAnswer);
}

void Corral::checkEntityPendingQueue() {
  if (walking_) {
    recheck_ = true;
    return;
  }
  walking_ = true;
  do {
    recheck_ = false;
    bool vsHeldBack = false;
    walkByKey(entityPendingQueue, [&](uint32_t, corralEntityQueueStruct& parked) {
      if (!parked.name) {
        LOGEVT(7, "Entity %d, %d pending missing name", int(parked.kind), int(parked.index));
        return false;
      }
      return answerIfDone(parked, vsHeldBack);
    });
  } while (recheck_);
  walking_ = false;
}

// ---------------------------------------------------------------------------
// Quiesce queue

bool Corral::addToQuiesceQueue(uint16_t kind, uint16_t index) {
  CorralHeapPtr<corralQuiesceQueueStruct> record =
      heap_entry(corralQuiesceQueueStruct{index, kind, 0}, "addToQuiesceQueue", __LINE__);
  if (!record) return false;
  quiesceQueue[corral_queue_key(kind, index)] = std::move(record);
  checkStartCorralTimer();
  return true;
}

bool Corral::removeFromQuiesceQueue(uint16_t kind, uint16_t index) {
  quiesceQueue.erase(corral_queue_key(kind, index));
  return true;
}

// ---------------------------------------------------------------------------
// The tick

void Corral::checkStartCorralTimer() {
  if (tickRunning || (entityPendingQueue.empty() && quiesceQueue.empty() && !wtdWaiting())) return;
  ose::SIGNAL* tick = ose::alloc(4, kCorralTimerTick);
  if (!tick) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "checkStartCorralTimer", unsigned(__LINE__));
    return;
  }
  tickRunning = 1;
  tickRef_ = ose::request_tmo(kCorralTickMs, &tick);
}

void Corral::handlePendingQueueTimer() {
  walkByKey(entityPendingQueue, [&](uint32_t, corralEntityQueueStruct& parked) {
    CorralEntityKind* table = entityKind(parked.kind);
    const bool parks = parked.kind != kKindStaticNat && parked.kind != kKindDynamicNat && parked.kind != kKindProxyIp;
    if (!table || !parks) {
      LOGEVT(7, "Unexpected type %d in entity pending queue, %d", int(parked.kind), int(parked.index));
      return false;
    }
    return table->pendingQueueTimeout(parked);
  });
}

void Corral::handleQuiesceQueueTimer() {
  walkByKey(quiesceQueue, [&](uint32_t, corralQuiesceQueueStruct& queued) {
    ++queued.seconds;
    if (queued.kind != kKindRealService && queued.kind != kKindVirtualService) {
      LOGEVT(7, "Invalid type %d in quiesce queue", int(queued.kind));
      return false;
    }
    if (CorralEntityKind* table = entityKind(queued.kind)) return table->quiesceTick(queued);
    LOGEVT(7, "%s %d not found in quiesce queue", corral_kind_info(queued.kind).shortName, int(queued.index));
    return true;
  });
}

void Corral::handleTimerTick() {
  tickRunning = 0;
  tickRef_ = 0;
  if (!walking_) {
    walking_ = true;
    handlePendingQueueTimer();
    handleQuiesceQueueTimer();
    handleWtdQueueTimer();
    walking_ = false;
    if (recheck_) checkEntityPendingQueue();
  }
  checkStartCorralTimer();
}

}  // namespace strata
