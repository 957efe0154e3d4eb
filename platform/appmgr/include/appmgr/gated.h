// The routing daemon "gatedCore:<vSwitch>.<vRouter>" of a vRouter: a small
// daemon that keeps the connected subnets of the vRouter's IP layer
// "ip.<vRouter>" and the static routes of the box profile, installs those
// routes in the layer and answers the layer's route queries. Its signals
// are in appmgr/signals/gated_signals.h.
//
// Its contract with the layer:
// - It hunts "ip.<vRouter>" on its card and watches it. When the layer
//   appears it reads the layer's lists, then installs its static routes: one
//   VIPR_LCM_setRts (add, reply wanted, protocol 3, type 4) per 32 routes,
//   each waiting for its answer; a route the layer refuses (state 0) makes a
//   line of the log. When the layer ends it forgets the lists and waits for
//   the next layer, to which it installs the routes again.
// - Reading the lists: VIPR_LCM_ifRqst for all interfaces, then
//   VIPR_LCM_addrRqst for all interfaces, each repeated for as long as the
//   answer's last flag is 0, one request per answer. The lists it answers
//   queries from change only when both readings are complete; an answer that
//   does not keep to its layout, one that does not come within 2 s, or the
//   layer's end abandons the reading (the lists stay as they were).
// - While it waits for an answer of the layer it takes only that answer,
//   route queries (answered at once) and the layer's end; wake-ups and
//   purges wait in its queue.
// - A route query (GatedRouteQuery, from any process) is answered with the
//   same buffer by the longest prefix over the connected subnets of the
//   interfaces that are up and the static routes that resolve: a route with
//   a next hop resolves when the next hop lies in such a subnet (the answer
//   carries the next hop and that subnet's ifIndex), a route with an ifIndex
//   when that interface is up; the connected subnet wins a tie. No route:
//   +8 and +12 are 0. The ifIndex is always the lower layer's.
// - A wake-up (GatedWakeUp) from the layer is acknowledged when it asks to
//   be (the same buffer back to the layer), then the lists are read again.
// - A purge (VIPR_LCM_purgeRqst) from the layer: the static routes are
//   removed (no reply wanted), VIPR_LCM_purgeResp goes back, and the lists
//   are read and the routes installed again, so that the layer applies its
//   new forwarding setting to them.
// - Wake-ups and purges of any other process are refused with a line of the
//   log (a process that holds the layer's name but is not yet known, a new
//   layer whose predecessor's end has not arrived yet, is taken as the
//   layer); a pre-shutdown notice of its vSwitch (0x4405) is acknowledged
//   to its sender (0x4406); other signals are ignored with a line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "appmgr/profile.h"
#include "ose/ose.h"

namespace appmgr {

struct GatedConfig {
  uint8_t vSwitch = 0;
  uint8_t vRouter = 0;
  std::vector<StaticRoute> routes;
  // A line for the box's log (default: standard error).
  std::function<void(const std::string& line)> log;
  // Runs first in the daemon's process, before it looks for the layer.
  std::function<void()> started;
};

// Creates and starts "gatedCore:<vSwitch>.<vRouter>" in the caller's block
// (on its card, where the vRouter's IP layer runs). Returns its id.
ose::PROCESS start_gated(GatedConfig config);

}  // namespace appmgr
