// The owners of the six action tables of the ping document ("ping.ktc"):
// ipPing, webIpPing and ipTraceRt of the command line, webIpTraceRt of the
// web pages, answered by the IP layer of the request's vRouter, and the
// system-level systemPing and systemWebPing, answered by the IP layer of the
// vRouter their key names. A create checks the row and starts a session
// (vipr_ping.h); no row is stored.
#pragma once

#include <cstdint>
#include <memory>

#include "cairn/embmgt/em_table.h"
#include "strata/vipr/vipr_share.h"

namespace strata {

// The owner of `which` (one of the four vRouter tables) for `layer`; none
// for another table.
std::unique_ptr<cairn::em_Table> makePingTable(Vipr& layer, ShareTable which, cairn::em_RegType_t type,
                                               uint32_t subRealm);
// The system-level table of `layer`'s vRouter, registered for `vrouter`.
std::unique_ptr<cairn::em_Table> makeSystemPingTable(Vipr& layer, bool web, const cairn::cairn_NamedIndex_t& vrouter);

}  // namespace strata
