// The TCP and UDP tables of a realm's stack ("tcpUdp.ktc": tcp, tcpConn,
// udp, udpConn), owned by the realm's socket layer and read from the
// kernel of the realm's namespace (bsdsocket/init/bsd_stats.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bsdsocket/init/bsd_stats.h"
#include "cairn/embmgt/em_table.h"

namespace strata {

class Sock;

// Linux's TCP state as tcpConn's State (closeWait 8, ...); 0 for none.
uint32_t sock_tcpState(int linuxState);

// The connection of exactly `key` in `all` (in the order of
// bsdsocket::bsd_tcp_conns), or with `above` the first one after it: a
// row of the connection tables and its walk's next; null for none.
const bsdsocket::BsdConn* sock_findConn(const std::vector<bsdsocket::BsdConn>& all, const bsdsocket::BsdConn& key,
                                        bool above);

// The four table objects of `sock`, registered.
std::vector<std::unique_ptr<cairn::em_Table>> sock_makeTables(Sock& sock);

}  // namespace strata
