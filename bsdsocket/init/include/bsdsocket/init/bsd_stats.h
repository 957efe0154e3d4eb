// What the stack of a realm counts and holds, read from the Linux kernel in
// the realm's namespace: the counters of /proc/net/snmp and
// /proc/net/netstat, the TCP connections and UDP endpoints (sock_diag).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bsdsocket {

// The counters of `group` ("Ip", "Tcp", "Udp" of "snmp"; "TcpExt", "IpExt"
// of "netstat") of the realm's /proc/net/`file`, by Linux's names; empty
// when it cannot be read.
std::map<std::string, int64_t> bsd_counters(const char* file, const char* group);

// One TCP connection or UDP endpoint, host order; `state` Linux's TCP
// state (1 established ... 11 closing; 7 for UDP).
struct BsdConn {
  uint32_t local, local_port, remote, remote_port;
  int state;
};

// The TCP connections in ascending order of local address, local port,
// remote address, remote port (unsigned), and the UDP endpoints in
// ascending order of local address (unsigned), local port, remote address,
// remote port: snapshots at most a second old, so that a walk row by row
// does not read the kernel's whole table each time.
const std::vector<BsdConn>& bsd_tcp_conns();
const std::vector<BsdConn>& bsd_udp_conns();
// Forgets the snapshots (the next read takes new ones).
void bsd_conns_changed();

// Ends the TCP connection `c` (sock_diag's destroy): 0 or the kernel's
// errno.
int bsd_tcp_destroy(const BsdConn& c);

}  // namespace bsdsocket
