// A real service that waits out its disable delay is quiesced in the
// services that use it: a service whose group keeps another active real
// service is configured again without it; one that would be left without
// any lets its sessions in progress run out.

#include "strata/corral/corral.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_vs.h"

namespace strata {

bool Corral::sendRSQuiesce(const RealServiceTableStruct& rs) {
  for (VirtServiceTableStruct* vs = findNextVirtService(0); vs; vs = findNextVirtService(vs->index)) {
    ServiceGroupTableStruct* group = nullptr;
    if (!vsUsesRealService(*vs, rs.name.c_str(), &group)) continue;
    if (countRSinList(group, false) == 0) {
      sendVSQuiesce(*vs);
      continue;
    }
    // A service that waits is configured once its acknowledgements are in.
    if (vs->flags & kEntityWaiting) continue;
    LOGEVT(7, "QUIESCE: Reconfiguring VS %s due to RS %s quiesce", vs->name.c_str(), rs.name.c_str());
    virtualServices->configureEntity(vs);
  }
  return true;
}

}  // namespace strata
