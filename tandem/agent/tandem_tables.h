// The redundancy process's management tables (document
// "Virtual-Service-Redundancy-Protocol", schema/tandem.ktc): the node, peer
// and session configuration and their status, system-wide.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cairn/embmgt/em_table.h"

namespace cairn {
class em_Lib;
}  // namespace cairn

namespace tandem {

// The tables, in the order they register; the last is the IP layer's
// ipRedirectTraffic, whose second owner the agent is.
enum class TandemTable { Node, NodeDynamic, Peer, PeerDynamic, Session, SessionDynamic, IpRedirectTraffic };
inline constexpr TandemTable kTandemTables[] = {TandemTable::Node,
                                                TandemTable::NodeDynamic,
                                                TandemTable::Peer,
                                                TandemTable::PeerDynamic,
                                                TandemTable::Session,
                                                TandemTable::SessionDynamic,
                                                TandemTable::IpRedirectTraffic};

// The object of table `which` on `agent`, for subscriber 255, realm 0 (the
// redirect-traffic table for every vSwitch and vRouter).
std::unique_ptr<cairn::em_Table> makeTandemTable(TandemTable which, cairn::em_Lib* agent);
// Its class name, for the traces.
const char* tandemTableName(TandemTable which);

// Deletes a peer's or session's row through the broker, with the table
// object of its table.
void tandem_deletePeerRow(cairn::em_Table& peerTable, uint32_t nodeId, uint32_t peerId);
void tandem_deleteSessionRow(cairn::em_Table& sessionTable, uint32_t nodeId, uint32_t peerId, uint8_t vRouter,
                             const std::string& vRouterName, uint32_t ipAddress);

}  // namespace tandem
