// The counter-set queries.

#include "hal/agent/utils/np4gsx/aso_cms_objects.h"

#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"
#include "hal/agent/utils/np4gsx/aso_corral_objects.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hw/np4gs3/npdd.h"
#include "ose/bytes.h"

// Reads counter sets from the NPs and adds their answers into one reply signal, whose number
// decides which counters go where. asoQuery sends the read, queryResults adds up an answer, and
// queryDone either lets the base class finish or passes the request on to a new query for the next
// block. Service statistics walk through three blocks this way, and proxy-IP statistics through
// the endpoints of a pool. The request and reply signals belong to one query of such a chain at a
// time.
#define CMS_TRACE(level, ...) HALTRACE(HAL_COMP_UTIL, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;
using Q = SvcMod_ASO_CounterSetQuery_Object;

// The NP's answer: the block (8 bits), the highest counter number (8 at
// 8), the whole-set flag (8 at 9), the counters from 12: 8 bytes each, low
// word first.
constexpr uint32_t kAnswerBlock = 0, kAnswerHighest = 8, kAnswerWholeSet = 9, kAnswerCounters = 12, kCounterBytes = 8;
constexpr uint32_t kParmsBytes = 12;

uint32_t low_of(const uint8_t* data, uint32_t i) { return ose::get32(data, kAnswerCounters + kCounterBytes * i); }
uint32_t high_of(const uint8_t* data, uint32_t i) { return ose::get32(data, kAnswerCounters + kCounterBytes * i + 4); }

// The service statistics: where the first two counters of blocks 28 and
// 29 go (64-bit adds), and the low words of counters 0-3 of the third
// block (32-bit adds; 0: nowhere).
struct ServiceLayout {
  ose::SIGSELECT number;
  uint32_t replyBytes;
  uint32_t block1[2], block2[2], block3[4];
};
constexpr ServiceLayout kServiceLayouts[] = {
    {Q::kVirtualServiceReply, 288, {256, 264}, {240, 248}, {272, 276, 280, 284}},
    {Q::kRealServiceReply, 224, {192, 200}, {176, 184}, {208, 212, 216, 220}},
    {Q::kDnatReply, 112, {80, 88}, {64, 72}, {96, 100, 104, 108}},
    {Q::kSnatReply, 120, {112, 104}, {96, 88}, {0, 0, 0, 0}},
};

const ServiceLayout* service_layout(ose::SIGSELECT number) {
  for (const ServiceLayout& l : kServiceLayouts)
    if (l.number == number) return &l;
  return nullptr;
}

// The counters an answer holds (0 for one too short for its head).
uint32_t counters_in(uint32_t length) {
  // Counts whole counters: 28 bytes give (28 - 12) / 8 = 2, and 27 give 1. Lengths below 12 are
  // caught first because the unsigned subtraction would wrap.
  return length < kAnswerCounters ? 0 : (length - kAnswerCounters) / kCounterBytes;
}

// Picocode counters: 40 + 8 i. Policers: three 24/40 pairs. Proxy-IP
// pools: the low words of counters 0, 1 and 3, and two differences.
constexpr uint32_t kPicoFirst = 40, kPicoReplyBytes = kPicoFirst + 8 * Q::kMaxCounters;
constexpr uint32_t kPolicerBytes[3] = {56, 64, 72}, kPolicerFrames[3] = {44, 48, 52}, kPolicerReplyBytes = 80;
constexpr uint32_t kPipAll = 44, kPipCounter0 = 48, kPipCounter1 = 52, kPipDifference = 56, kPipRest = 60,
                   kPipCounter3 = 64, kPipReplyBytes = 68;

}  // namespace

// The signal number is the first word of a signal. The reply is preferred over the request, and 0
// stands for having neither.
ose::SIGSELECT Q::replyNumber() const {
  const ose::SIGNAL* reply = replySig ? replySig : requestSig;
  return reply ? ose::get32(reply, 0) : 0;
}

bool Q::asoQuery(np_mask_t npMask) {
  uint8_t parms[kParmsBytes] = {};
  ose::put8(parms, 0, uint8_t(key.first));
  ose::put32(parms, 4, key.second);
  // The highest counter number is sent, not the count: 2 counters go out as 1. A count of 0 would
  // go out as 255, so counterCount has to be set before the query starts.
  ose::put8(parms, 8, uint8_t(counterCount - 1));
  ose::put8(parms, 9, readWholeSet);
  const npdd::np_req_header_s header = asoRequestHeader(*this, npMask);
  const uint32_t rc =
      readAndClear ? npdd::np_cms_read_clear_counter(header, parms) : npdd::np_cms_read_counter(header, parms);
  return asoSucceeded(rc, HAL_COMP_UTIL, "np_cms_read_counter, rc: 0x%0X (%s)");
}

void Q::queryResults(uint32_t length, const uint8_t* data) {
  if (!replySig && !requestSig) return;
  const uint32_t held = counters_in(length);
  CMS_TRACE(HAL_LVL_DEBUG, "Ctrquery: readWholeSet: %u, cnt_num: %u, hi[0]: %u, lo[0]: %u",
            length > kAnswerWholeSet ? data[kAnswerWholeSet] : 0u, length > kAnswerHighest ? data[kAnswerHighest] : 0u,
            held ? high_of(data, 0) : 0u, held ? low_of(data, 0) : 0u);
  const ose::SIGSELECT number = replyNumber();
  // Gives the reply only if there is one and the answer is long enough, which is 12 + 8 * 4 = 44
  // bytes for four counters. On null the callers return without adding anything.
  auto reply_with = [&](uint32_t replyBytes, uint32_t counters) -> ose::SIGNAL* {
    ose::SIGNAL* reply = asoReplyOf(*this, replyBytes, "Ctrquery: no reply", HAL_COMP_UTIL);
    if (!reply || !asoAnswerHolds(*this, length, kAnswerCounters + kCounterBytes * counters, HAL_COMP_UTIL))
      return nullptr;
    return reply;
  };

  if (const ServiceLayout* l = service_layout(number)) {
    const uint32_t block = length > kAnswerBlock ? data[kAnswerBlock] : 0;
    if (block == kServiceBlock1 || block == kServiceBlock2) {
      const uint32_t* to = block == kServiceBlock1 ? l->block1 : l->block2;
      ose::SIGNAL* reply = reply_with(l->replyBytes, 2);
      if (!reply) return;
      for (uint32_t i = 0; i < 2; ++i) asoAdd64(reply, to[i], low_of(data, i), high_of(data, i));
      return;
    }
    // A layout whose first offset is 0, as for SNAT, has no place for the third block's counters.
    if (!l->block3[0]) return;
    ose::SIGNAL* reply = reply_with(l->replyBytes, 4);
    if (!reply) return;
    for (uint32_t i = 0; i < 4; ++i) asoAdd32(reply, l->block3[i], low_of(data, i));
    return;
  }
  switch (number) {
    case kPicoReply: {
      // The counters up to the highest one answered, at most a block's.
      uint32_t n = length > kAnswerHighest ? data[kAnswerHighest] + 1u : 0u;
      // The count is cut to the reply's room and then to what really arrived: a highest number of
      // 9 asks for 10 counters, but an answer of 60 bytes holds (60 - 12) / 8 = 6. The 1u makes
      // the sum 32 bits wide, so 255 gives 256 and not 0.
      if (n > kMaxCounters) n = kMaxCounters;
      if (n > held) n = held;
      ose::SIGNAL* reply = reply_with(kPicoReplyBytes, n);
      if (!reply) return;
      for (uint32_t i = 0; i < n; ++i) asoAdd64(reply, kPicoFirst + 8 * i, low_of(data, i), high_of(data, i));
      return;
    }
    case kPolicerReply: {
      ose::SIGNAL* reply = reply_with(kPolicerReplyBytes, 3);
      if (!reply) return;
      for (uint32_t i = 0; i < 3; ++i)
        asoAdd24_40(reply, kPolicerBytes[i], kPolicerFrames[i], low_of(data, i), high_of(data, i));
      return;
    }
    case kPipReply: {
      ose::SIGNAL* reply = reply_with(kPipReplyBytes, 4);
      if (!reply) return;
      asoAdd32(reply, kPipCounter0, low_of(data, 0));
      asoAdd32(reply, kPipCounter1, low_of(data, 1));
      asoAdd32(reply, kPipCounter3, low_of(data, 3));
      // These two fields are stored, not added, because they are worked out from the running sums
      // and must be renewed after each answer. With sums of 100 and 60 the difference is 40; if
      // kPipAll holds 1000, the rest becomes 960.
      ose::put32(reply, kPipDifference, ose::get32(reply, kPipCounter0) - ose::get32(reply, kPipCounter1));
      ose::put32(reply, kPipRest, ose::get32(reply, kPipAll) - ose::get32(reply, kPipDifference));
      return;
    }
    default: CMS_TRACE(HAL_LVL_ERR, "Ctrquery: unknown resp type: %u????", number);
  }
}

// Starts the follow-on query and gives it both signals, so the sums gathered so far travel along.
// If the table gives no object, nothing has been moved yet and the caller can still finish this
// query normally.
bool Q::handOn(uint32_t block, uint32_t index, uint32_t count) {
  aso_object_key_t next;
  setKey(next, block, index);
  Q* follow = static_cast<SvcMod_ASO_CounterSetQuery_Object_Table*>(table)->add(next);
  if (!follow) {
    CMS_TRACE(HAL_LVL_ERR, "addObject failed??");
    return false;
  }
  follow->counterCount = count;
  follow->readWholeSet = 1;
  follow->module = module;
  follow->realm = realm;
  follow->pipId = pipId;
  follow->endpointPosition = endpointPosition + 1;
  follow->requestSig = requestSig;
  follow->replySig = replySig;
  // Cleared before the new query starts, so that two objects never hold the same signals.
  requestSig = replySig = nullptr;
  follow->query(kAllNps);
  return true;
}

void Q::queryDone(uint8_t completionCode) {
  const ose::SIGSELECT number = replyNumber();
  bool handedOn = false;
  if (service_layout(number) && key.first == kServiceBlock1) {
    handedOn = handOn(kServiceBlock2, key.second, 2);
  } else if (service_layout(number) && key.first == kServiceBlock2) {
    handedOn = handOn(kServiceBlock3, key.second, 4);
  } else if (number == kPipReply && module) {
    // The pool is looked up again at each step, so one that has gone ends the chain.
    // endpointPosition grows by one per query, and the first slot without an EPT index ends it
    // too.
    const SvcMod_ASO_PIP_Object* pool = module->findPipObject(realm, pipId, 0);
    const uint32_t ept = pool ? pool->getEptIndex(endpointPosition) : SvcMod_Index_Pool::kNoIndex;
    if (ept != SvcMod_Index_Pool::kNoIndex) handedOn = handOn(kEndpointBlock, ept, 2);
  }
  if (!handedOn) return SvcMod_ASO_Query_Object::queryDone(completionCode);
  // The next block's read answers the request.
  table->rmObject(key);
}

}  // namespace hal
