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

constexpr auto kTsMap = stand_in_map(kSvcModTsRequests);

// Tells whether the sender of a request expects an answer, by its absence from
// kHalUnansweredRequests.
bool answered(ose::SIGSELECT number) {
  return std::find(std::begin(kHalUnansweredRequests), std::end(kHalUnansweredRequests), number) ==
         std::end(kHalUnansweredRequests);
}

}  // namespace

// The map is kept as a pointer, not copied, so it must outlive the module; kTsMap has static
// storage for that reason.
SvcMod_StandIn::SvcMod_StandIn(svcmod_id_t id, AnvilNP* agent, uint32_t traceComponent,
                               const utils::dispatch_map_s* map, uint32_t mapSize)
    : SvcMod_NP(id, agent), traceComponent_(traceComponent), map_(map), mapSize_(mapSize) {}

bool SvcMod_StandIn::serve(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  // No answer is due, so the signal is freed here and the sender hears nothing.
  if (!answered(number)) {
    HALTRACE(traceComponent_, HAL_LVL_DEBUG, "signal %u not served", number);
    ose::free_buf(sig);
    return true;
  }
  // The request buffer itself becomes the answer, whose number is the request's plus one: 1000
  // would be answered as 1001. The original number stays in `number` for the trace.
  ose::put32(*sig, 0, number + 1);
  // When the version check fails, the signal is not touched again here, and true still reports it
  // as handled.
  if (!assertSigVersion(sig, 0)) return true;
  HALTRACE(traceComponent_, HAL_LVL_DEBUG, "request %u from 0x%X: %s", number, ose::sender(sig),
           str_anvil_rc(NOT_IMPLEMENTED));
  returnToSender(sig, HalHeader::kStatusFailed, NOT_IMPLEMENTED, 0);
  return true;
}

#define HAL_STAND_IN(Class, id, component, map) \
  Class::Class(AnvilNP* agent)                  \
      : SvcMod_StandIn(svcmod_id_t::id, agent, component, (map).data(), uint32_t((map).size())) {}

// Data and size come from the same array, so the two can't disagree.
HAL_STAND_IN(SvcMod_TS_NP, TS, HAL_COMP_SM_TS, kTsMap)

#undef HAL_STAND_IN

}  // namespace hal
