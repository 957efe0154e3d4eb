// The IP layer's route query to the routing daemon "gatedCore:<vSwitch>.<vRouter>"
// (0x2E04), for the routes of locally originated packets and source
// addresses when the agent does not route them.

#include <cstdio>
#include <cstring>

#include "appmgr/signals/gated_signals.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_lcm.h"
#include "vipr_pdu.h"

namespace strata {

namespace {

using appmgr::GatedRouteQuery;
using appmgr::VIPR_LCM_gatedDetach;

// How long a query waits for the daemon's answer, ms.
constexpr ose::OSTIME kQueryWait = 500;

ose::SIGNAL* cleared(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  if (sig) std::memset(ipdu::bytes(sig) + 4, 0, size - 4);
  return sig;
}

}  // namespace

bool Vipr::vipr_gatedQueryRt(uint32_t destination, uint32_t& nextHop, uint32_t& ifIndex) {
  if (!v_gatedQueryPid) {
    char name[32];
    std::snprintf(name, sizeof name, "gatedCore:%d.%d", l_vs, l_vr);
    ose::PROCESS pid = 0;
    if (!ose::hunt(name, 0, &pid, nullptr)) return false;
    ose::SIGNAL* detach = cleared(VIPR_LCM_gatedDetach::kSize, VIPR_LCM_gatedDetach::kQueryNumber);
    if (!detach) return false;
    ose::put32(detach, VIPR_LCM::kDest, uint32_t(l_id) << 16);
    ose::attach(&detach, pid);
    v_gatedQueryPid = pid;
  }
  ose::SIGNAL* query = cleared(GatedRouteQuery::kSize, GatedRouteQuery::kNumber);
  if (!query) return false;
  ose::put32(query, GatedRouteQuery::kDestination, destination);
  ose::send(&query, v_gatedQueryPid);
  static const ose::SIGSELECT kAnswers[] = {2, GatedRouteQuery::kNumber, VIPR_LCM_gatedDetach::kNumber};
  ose::SIGNAL* answer = ose::receive_w_tmo(kQueryWait, kAnswers);
  if (!answer) return false;
  if (ose::get32(answer, 0) == VIPR_LCM_gatedDetach::kNumber) {
    // The daemon's end is the main loop's to handle: it goes back into the
    // queue.
    ose::send(&answer, ose::current_process());
    return false;
  }
  const bool found = ose::sigsize(&answer) >= GatedRouteQuery::kSize && ose::get32(answer, GatedRouteQuery::kIfIndex);
  if (found) {
    nextHop = ose::get32(answer, GatedRouteQuery::kNextHop);
    ifIndex = ose::get32(answer, GatedRouteQuery::kIfIndex);
  }
  ose::free_buf(&answer);
  return found;
}

}  // namespace strata
