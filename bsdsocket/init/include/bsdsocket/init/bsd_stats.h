// What the stack of a realm counts and holds, read from the Linux kernel in
// the realm's namespace: the counters of /proc/net/snmp and
// /proc/net/netstat, the TCP connections and UDP endpoints (sock_diag).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bsdsocket {

struct BsdStack;

// The counters of `group` ("Ip", "Tcp", "Udp" of "snmp"; "TcpExt", "IpExt"
// of "netstat") of the realm's /proc/net/`file` (the caller's block's stack,
// or `stack`), by Linux's names; empty when it cannot be read.
std::map<std::string, int64_t> bsd_counters(const char* file, const char* group);
std::map<std::string, int64_t> bsd_counters(const BsdStack* stack, const char* file, const char* group);

// The stack's statistics as text on `fd` (the shell's output), a line per
// counter: its label, periods up to column 49 (IP, UDP) or 35 (TCP), the
// value as a signed decimal and a period. The values are Linux's counters
// of the realm's namespace where Linux has one, 0 where not
// (bsdsocket/init/README.md lists them). The mbuf statistics show the
// stack's mbuf geometry and the two maxima below, which Linux does not use.
// Each returns the last write's result.
int m_print_ip_stats(const BsdStack* stack, int fd);
int m_print_tcp_stats(const BsdStack* stack, int fd);
int m_print_udp_stats(const BsdStack* stack, int fd);
int m_print_mbuf_stats(int fd);

// The maxima the mbuf statistics show (10000 mbufs, 10 clusters at start).
void m_set_max_mbufs(int n);
void m_set_max_nmbclusters(int n);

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
