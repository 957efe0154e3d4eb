// The proxy-IP pool requests: addresses added, removed and quiesced by
// range, and a pool's port counters summed over its EPTs and the NPs.

#include <algorithm>
#include <cstring>

#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"
#include "ose/bytes.h"

namespace hal {

namespace {

#define CORRAL_TRACE(level, ...) HALTRACE(HAL_COMP_SM_CORRAL, level, __VA_ARGS__)

constexpr uint8_t kFailed = HalHeader::kStatusFailed;
using E = hal_pip_range_s;

// The requests: where the pool id and the count stand, and the entries.
struct PipRequest {
  static constexpr ose::OSBUFSIZE kBase = 40;
  static constexpr size_t kAddCount = 32, kAddPoolId = 36, kPoolId = 32, kCount = 36, kEntries = 40;
};
struct PipQuery {
  static constexpr ose::OSBUFSIZE kSize = 68;
  static constexpr size_t kPoolId = 32, kQueryType = 36, kAddresses = 40, kPortsInPool = 44, kCounters = 48;
};

}  // namespace

// A range that is reversed or wider than a pool holds is refused whole,
// before any address of it changes the pool.
uint8_t SvcMod_CORRAL_NP::applyPipRanges(ose::SIGNAL** sig, size_t poolIdAt, size_t countAt, PipStep step) {
  using P = PipRequest;
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return kNoReply;
  const uint32_t pipId = ose::get32(*sig, poolIdAt), count = ose::get32(*sig, countAt);
  if (count > (ose::sigsize(sig) - P::kEntries) / E::kSize) {
    CORRAL_TRACE(HAL_LVL_ERR, "%u pip entries beyond the %u bytes of the request", count, ose::sigsize(sig));
    return kFailed;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = P::kEntries + size_t(i) * E::kSize;
    const uint32_t realm = ose::get32(*sig, at + E::kRealm), lower = ose::get32(*sig, at + E::kLower),
                   upper = ose::get32(*sig, at + E::kUpper);
    CORRAL_TRACE(HAL_LVL_DEBUG, "sub: %u, pipID: %u, entry[%u]: realm: %u, lower: %u.%u.%u.%u, upper: %u.%u.%u.%u",
                 info->m_sub, pipId, i, realm, IP_ARGS(lower), IP_ARGS(upper));
    if (upper < lower || upper - lower >= SvcMod_ASO_PIP_Object::kSlots - 1) {
      CORRAL_TRACE(HAL_LVL_ERR, "pip range %u.%u.%u.%u - %u.%u.%u.%u refused", IP_ARGS(lower), IP_ARGS(upper));
      return kFailed;
    }
    for (uint64_t address = lower; address <= upper; ++address)
      if ((info->*step)(pipId, uint32_t(address)) != 0) return kFailed;
  }
  return 0;
}

bool SvcMod_CORRAL_NP::handlePipAddReqSig(ose::SIGNAL** sig) {
  using P = PipRequest;
  if (!acceptRequest(sig, P::kBase, HAL_COMP_SM_CORRAL)) return true;
  const uint8_t status = applyPipRanges(sig, P::kAddPoolId, P::kAddCount, &SvcMod_CORRAL_SubInfo::addPip);
  if (status != kNoReply) returnToSender(sig, status, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handlePipDeleteReqSig(ose::SIGNAL** sig) {
  using P = PipRequest;
  if (!acceptRequest(sig, P::kBase, HAL_COMP_SM_CORRAL)) return true;
  const uint8_t status = applyPipRanges(sig, P::kPoolId, P::kCount, &SvcMod_CORRAL_SubInfo::rmPip);
  if (status != kNoReply) returnToSender(sig, status, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handlePipQuiesceReqSig(ose::SIGNAL** sig) {
  using P = PipRequest;
  if (!acceptRequest(sig, P::kBase, HAL_COMP_SM_CORRAL)) return true;
  const uint8_t status = applyPipRanges(sig, P::kPoolId, P::kCount, &SvcMod_CORRAL_SubInfo::quiescePip);
  if (status != kNoReply) returnToSender(sig, status, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handlePipQueryReqSig(ose::SIGNAL** sig) {
  using P = PipQuery;
  using CS = SvcMod_ASO_CounterSetQuery_Object;
  if (!acceptRequest(sig, P::kSize, HAL_COMP_SM_CORRAL)) return true;
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const uint32_t pipId = ose::get32(*sig, P::kPoolId), queryType = ose::get32(*sig, P::kQueryType);
  const SvcMod_ASO_PIP_Object* pool = info->findPipObject(pipId, queryType);
  if (!pool) {
    CORRAL_TRACE(HAL_LVL_ERR, "findPipObject returns NULL (sub: %u, pipID: %u, queryType: %u)", info->m_sub, pipId,
                 queryType);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  ose::put32(*sig, P::kPoolId, pool->poolId);
  ose::put32(*sig, P::kAddresses, pool->activeCount);
  ose::put32(*sig, P::kPortsInPool, pool->getPortsInPool());
  std::memset(reinterpret_cast<uint8_t*>(*sig) + P::kCounters, 0, P::kSize - P::kCounters);
  const uint32_t ept = pool->getEptIndex(0);
  if (ept == SvcMod_Index_Pool::kNoIndex) {
    CORRAL_TRACE(HAL_LVL_DEBUG, "no EPTs for sub: %u, pipID: %u, to query??", info->m_sub, pool->poolId);
    returnToSender(sig, 0, 0, 0);
    return true;
  }
  CS* q = counterQuery(sig, CS::kEndpointBlock, ept, 2);
  if (!q) return true;
  q->module = this;
  q->realm = info->m_sub;
  q->pipId = pool->poolId;
  q->endpointPosition = 1;
  runQuery(q, sig, kAllNps);
  return true;
}

}  // namespace hal
