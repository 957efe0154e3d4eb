// The traffic-management module's flow control: the master's settings at
// start (free queues, target-NP queues, discard-probability tables), the
// requests that change them, and the NPs' answers.

#include <algorithm>
#include <iterator>

#include "hal/agent/anvil_np.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_tm_np.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

#define TM_TRACE(level, ...) HALTRACE(HAL_COMP_SM_TM, level, __VA_ARGS__)

using Fc = SvcMod_ASO_FcConfig_Object;

constexpr uint32_t kFcRecordBytes = 28, kDestinations = 64, kAllDestinations = 0xFFFF, kNpQueueThreshold = 32;
constexpr uint32_t kDptTables = 127, kDptEntryBytes = 64;
constexpr uint8_t kDptEntry = 127;

// A free queue's record: six thresholds, then K and T (16 bits each).
struct FreeQueue {
  uint32_t thresholds[6];
  uint16_t k, t;
};
constexpr FreeQueue kEgressFreeQueue{{256, 256, 0x38000, 0x3C000, 0x38000, 0x3C000}, 2, 40};
constexpr FreeQueue kIngressFreeQueue{{8, 64, 128, 80, 112, 448}, 1, 40};

void put_free_queue(uint8_t* r, const FreeQueue& q) {
  for (uint32_t i = 0; i < 6; ++i) ose::put32(r, 4 * i, q.thresholds[i]);
  ose::put16(r, 24, q.k);
  ose::put16(r, 26, q.t);
}

FreeQueue free_queue_of(const ose::SIGNAL* sig, size_t thresholds, size_t k, size_t t) {
  FreeQueue q{};
  for (uint32_t i = 0; i < 6; ++i) q.thresholds[i] = ose::get32(sig, thresholds + 4 * i);
  q.k = uint16_t(ose::get32(sig, k));
  q.t = uint16_t(ose::get32(sig, t));
  return q;
}

// A target-NP queue's record and key: priority, destination, threshold.
uint32_t npq_subkey(uint32_t destination, uint32_t priority) { return (destination & 0xFFFF) << 8 | (priority & 0xFF); }

void put_npq(uint8_t* r, uint32_t destination, uint32_t priority, uint32_t threshold) {
  ose::put8(r, 0, uint8_t(priority));
  ose::put16(r, 2, uint16_t(destination));
  ose::put32(r, 4, threshold);
}

aso_object_key_t key_of(uint32_t first, uint32_t second) {
  aso_object_key_t k;
  setKey(k, first, second);
  return k;
}

}  // namespace

bool SvcMod_TM_NP::setFc(uint32_t kind, uint32_t subKey, const uint8_t* record) {
  Fc* o = fcTable.add(key_of(kind, subKey), 1);
  if (!o) {
    TM_TRACE(HAL_LVL_ERR, "addObject failed");
    return false;
  }
  o->record.assign(record, kFcRecordBytes);
  o->add(kAllNps);
  return true;
}

uint32_t SvcMod_TM_NP::configureFc() {
  uint8_t r[kFcRecordBytes] = {};
  put_free_queue(r, kEgressFreeQueue);
  if (!setFc(Fc::EGRESS_FREEQ, 0, r)) return 0;
  put_free_queue(r, kIngressFreeQueue);
  if (!setFc(Fc::INGRESS_FREEQ, 0, r)) return 0;
  for (uint32_t d = 0; d <= kDestinations; ++d) {
    const uint32_t destination = d < kDestinations ? d : kAllDestinations;
    for (uint32_t priority = 0; priority < 2; ++priority) {
      uint8_t q[kFcRecordBytes] = {};
      put_npq(q, destination, priority, kNpQueueThreshold);
      if (!setFc(Fc::TNPQ, npq_subkey(destination, priority), q)) return 0;
    }
  }
  return 1;
}

uint32_t SvcMod_TM_NP::configureDpt() {
  TM_TRACE(HAL_LVL_DEBUG, "configureDpt - entry");
  for (uint32_t table = 0; table < kDptTables; ++table)
    for (uint32_t direction = 0; direction < 2; ++direction) {
      SvcMod_ASO_DptConfig_Object* o = dptTable.add(key_of(table, direction), 1);
      if (!o) {
        TM_TRACE(HAL_LVL_ERR, "addObject failed");
        return 0;
      }
      uint8_t r[4 + kDptEntryBytes];
      std::fill(std::begin(r), std::end(r), kDptEntry);
      ose::put32(r, 0, table << 16);
      o->record.assign(r, sizeof r);
      o->add(kAllNps);
    }
  return 1;
}

bool SvcMod_TM_NP::handleFcGlobalConfigReqSig(ose::SIGNAL** sig) {
  using G = HalTmFcGlobalConfigReq;
  if (!acceptRequest(sig, G::kSize, HAL_COMP_SM_TM)) return true;
  TM_TRACE(HAL_LVL_DEBUG, "handleFcGlobalConfigReqSig - entry, pSig=0x%x", ose::toWord32(*sig));
  uint8_t r[kFcRecordBytes] = {};
  ose::put8(r, 0, uint8_t(ose::get32(*sig, G::kAlgorithm)));
  ose::put32(r, 4, ose::get32(*sig, G::kEgressTimer));
  ose::put32(r, 8, ose::get32(*sig, G::kIngressTimer));
  return answer(sig, setFc(Fc::GLOBAL, 0, r));
}

bool SvcMod_TM_NP::handleFcEgressFqConfigReqSig(ose::SIGNAL** sig) {
  using E = HalTmFcEgressFqConfigReq;
  if (!acceptRequest(sig, E::kSize, HAL_COMP_SM_TM)) return true;
  TM_TRACE(HAL_LVL_DEBUG, "handleFcEgressFqConfigReqSig - entry, pSig=0x%x", ose::toWord32(*sig));
  uint8_t r[kFcRecordBytes] = {};
  put_free_queue(r, free_queue_of(*sig, E::kThresholds, E::kK, E::kT));
  return answer(sig, setFc(Fc::EGRESS_FREEQ, 0, r));
}

bool SvcMod_TM_NP::handleFcIngressFqConfigReqSig(ose::SIGNAL** sig) {
  using I = HalTmFcIngressFqConfigReq;
  if (!acceptRequest(sig, I::kSize, HAL_COMP_SM_TM)) return true;
  TM_TRACE(HAL_LVL_DEBUG, "handleFcIngressFqConfigReqSig - entry, pSig=0x%x", ose::toWord32(*sig));
  uint8_t r[kFcRecordBytes] = {};
  put_free_queue(r, free_queue_of(*sig, I::kThresholds, I::kK, I::kT));
  return answer(sig, setFc(Fc::INGRESS_FREEQ, 0, r));
}

bool SvcMod_TM_NP::handleFcNpqConfigReqSig(ose::SIGNAL** sig) {
  using N = HalTmFcNpqConfigReq;
  if (!acceptRequest(sig, N::kSize, HAL_COMP_SM_TM)) return true;
  TM_TRACE(HAL_LVL_DEBUG, "handleFcNpqConfigReqSig - entry, pSig=0x%x", ose::toWord32(*sig));
  const uint32_t destination = ose::get32(*sig, N::kDestination) & 0xFFFF,
                 priority = ose::get32(*sig, N::kPriority) & 0xFF;
  uint8_t r[kFcRecordBytes] = {};
  put_npq(r, destination, priority, ose::get32(*sig, N::kThreshold));
  return answer(sig, setFc(Fc::TNPQ, npq_subkey(destination, priority), r));
}

void SvcMod_TM_NP::fcUpcall(const npdd::np_upcall_s& u) {
  constexpr uint16_t kGlobal = 20, kEgress = 21, kIngress = 22, kNpq = 23;
  const uint8_t cc = u.completion;
  const uint32_t level = cc ? HAL_LVL_ERR : HAL_LVL_DEBUG;
  aso_object_key_t k;
  switch (u.type) {
    case kGlobal:
      TM_TRACE(level, "FC Global config upcall cc: 0x%0X (%s)", cc, asoCcToText(cc));
      k = key_of(Fc::GLOBAL, 0);
      break;
    case kEgress:
      TM_TRACE(level, "FC egress config upcall cc: 0x%0X (%s)", cc, asoCcToText(cc));
      k = key_of(Fc::EGRESS_FREEQ, 0);
      break;
    case kIngress:
      TM_TRACE(level, "FC ingress config upcall cc: 0x%0X (%s)", cc, asoCcToText(cc));
      k = key_of(Fc::INGRESS_FREEQ, 0);
      break;
    case kNpq: {
      if (!u.data || u.bytes < 4) {
        TM_TRACE(HAL_LVL_ERR, "FC npq config upcall of %u bytes dropped", u.bytes);
        return;
      }
      const uint32_t priority = u.data[1], destination = ose::get16(u.data, 2);
      TM_TRACE(level, "FC npq config upcall dst:%u, pri: %u, cc: 0x%0X (%s)", destination, priority, cc,
               asoCcToText(cc));
      k = key_of(Fc::TNPQ, npq_subkey(destination, priority));
      break;
    }
    default: {
      if (!u.data || u.bytes < 5) {
        TM_TRACE(HAL_LVL_ERR, "DPT download upcall of %u bytes dropped", u.bytes);
        return;
      }
      const uint32_t table = ose::get16(u.data, 2), direction = u.data[4];
      TM_TRACE(level, "DPT download upcall cc: 0x%0X (%s), table_id: %u, direction: %u", cc, asoCcToText(cc), table,
               direction);
      if (SvcMod_ASO_DptConfig_Object* o = dptTable.find(key_of(table, direction ? 1 : 0), 0))
        o->addUpcall(np_bit(u.sourceNp), u.correlator, cc);
      return;
    }
  }
  if (Fc* o = fcTable.find(k, 0)) o->addUpcall(np_bit(u.sourceNp), u.correlator, cc);
}

}  // namespace hal
