// The stand-ins of the NP4GS3 agent's service modules.

#include "hal/agent/svcmod/np4gsx/svcmod_standins.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <iterator>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

namespace hal {
namespace {

// The static map of a module: every number of `requests` to its stand-in.
template <size_t N>
constexpr std::array<utils::dispatch_map_s, N> stand_in_map(const ose::SIGSELECT (&requests)[N]) {
  std::array<utils::dispatch_map_s, N> map{};
  for (size_t k = 0; k < N; ++k) map[k] = {requests[k], svcmod_dispatch<SvcMod_StandIn, &SvcMod_StandIn::serve>};
  return map;
}

constexpr auto kDiagMap = stand_in_map(kSvcModDiagRequests);
constexpr auto kTsMap = stand_in_map(kSvcModTsRequests);

bool answered(ose::SIGSELECT number) {
  return std::find(std::begin(kHalUnansweredRequests), std::end(kHalUnansweredRequests), number) ==
         std::end(kHalUnansweredRequests);
}

}  // namespace

SvcMod_StandIn::SvcMod_StandIn(svcmod_id_t id, AnvilNP* agent, uint32_t traceComponent,
                               const utils::dispatch_map_s* map, uint32_t mapSize)
    : SvcMod_NP(id, agent), traceComponent_(traceComponent), map_(map), mapSize_(mapSize) {}

bool SvcMod_StandIn::serve(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (!answered(number)) {
    HALTRACE(traceComponent_, HAL_LVL_DEBUG, "signal %u not served", number);
    ose::free_buf(sig);
    return true;
  }
  ose::put32(*sig, 0, number + 1);
  if (!assertSigVersion(sig, 0)) return true;
  HALTRACE(traceComponent_, HAL_LVL_DEBUG, "request %u from 0x%X: %s", number, ose::sender(sig),
           str_anvil_rc(NOT_IMPLEMENTED));
  returnToSender(sig, HalHeader::kStatusFailed, NOT_IMPLEMENTED, 0);
  return true;
}

#define HAL_STAND_IN(Class, id, component, map) \
  Class::Class(AnvilNP* agent)                  \
      : SvcMod_StandIn(svcmod_id_t::id, agent, component, (map).data(), uint32_t((map).size())) {}

HAL_STAND_IN(SvcMod_DIAG_NP, DIAG, HAL_COMP_SM_DIAG, kDiagMap)

SvcMod_DIAG_NP::~SvcMod_DIAG_NP() {
  if (diagHandle_) hw::np4gs3::np_rcvCtrl_deregister(diagHandle_);
}

void SvcMod_DIAG_NP::initDmuConfig(NPDMU* dmu) {
  namespace npdd = hw::np4gs3;
  if (!diagHandle_) {
    const auto traced = [](void*, const npdd::np_upcall_s& u) -> uint32_t {
      HALTRACE(HAL_COMP_SM_DIAG, HAL_LVL_DEBUG, "SvcMod_DIAG_NP: diag upcall type %u from NP %u", u.type, u.sourceNp);
      return 0;
    };
    if (const uint32_t rc = npdd::np_diag_rcvCtrl_register(this, traced, &diagHandle_)) {
      HALTRACE(HAL_COMP_SM_DIAG, HAL_LVL_ERR, "SvcMod_DIAG_NP: np_diag_rcvCtrl_register error: rc = 0x%08X (%s)", rc,
               asoRcToText(rc));
      return;
    }
  }
  const uint32_t id = uint32_t(dmu->getId());
  const auto header = npdd::np_req_header(diagHandle_, id, npdd::NP_DEST_ONE_NP, dmu->getTB());
  uint8_t config[npdd::NP_DIAG_DMU_CFG_BYTES] = {};
  for (uint32_t k = 1; k <= 3; ++k) ose::put32(config, 4 * k, dmu->adminConfig(k));
  if (const uint32_t rc = npdd::np_diag_dmu_cfg(header, uint8_t(id), config))
    HALTRACE(HAL_COMP_SM_DIAG, HAL_LVL_ERR, "SvcMod_DIAG_NP: np_diag_dmu_cfg error: rc = 0x%08X (%s)", rc,
             asoRcToText(rc));
}
HAL_STAND_IN(SvcMod_TS_NP, TS, HAL_COMP_SM_TS, kTsMap)

#undef HAL_STAND_IN

}  // namespace hal
