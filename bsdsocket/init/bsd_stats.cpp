// The stack's counters and connections, as the kernel of the realm's
// namespace reports them.

#include "bsdsocket/init/bsd_stats.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <tuple>

#include "bsdsocket/init/bsd_init.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "utils/fmt.h"

namespace bsdsocket {

struct BsdSnapshots {
  std::vector<BsdConn> tcp, udp;
  bool tcpTaken = false, udpTaken = false;
  ose::OSTICK tcpAt = 0, udpAt = 0;
};

namespace {

constexpr ose::OSTICK kSnapshotAge = 1000;  // ms

std::string read_realm_file(const BsdStack* stack, const std::string& path) {
  const bool entered = stack && stack->netns >= 0 && bsd_enter_realm(stack);
  // /proc/thread-self/net is the namespace of the thread that opens it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (entered) bsd_leave_realm(stack);
  std::string text;
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(fd);
  return text;
}

auto key_of(const BsdConn& c) { return std::tie(c.local, c.local_port, c.remote, c.remote_port); }

// A sock_diag request of `type` for `protocol` (a dump, or one socket).
struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

DiagRequest diag_request(uint16_t type, uint16_t flags, uint8_t protocol) {
  DiagRequest r{};
  r.header.nlmsg_len = sizeof r;
  r.header.nlmsg_type = type;
  r.header.nlmsg_flags = uint16_t(NLM_F_REQUEST | flags);
  r.request.sdiag_family = AF_INET;
  r.request.sdiag_protocol = protocol;
  r.request.idiag_states = ~0u;
  r.request.id.idiag_cookie[0] = r.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return r;
}

// Sends `r` on a sock_diag socket of the realm and hands each answer to
// `each`; the acknowledgement's error, or 0.
template <class Each>
int diag(const BsdStack* stack, DiagRequest r, Each&& each) {
  const int fd = stack ? bsd_realm_socket(stack, AF_NETLINK, SOCK_RAW, NETLINK_SOCK_DIAG)
                       : ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
  if (fd < 0) return errno;
  int error = ::send(fd, &r, sizeof r, 0) < 0 ? errno : 0;
  static uint8_t buf[65536];  // filled and read before the next kernel call
  for (bool done = error != 0; !done;) {
    pollfd ready{fd, POLLIN, 0};
    const ssize_t got = ::poll(&ready, 1, 1000) == 1 ? ::recv(fd, buf, sizeof buf, 0) : -1;
    if (got <= 0) {
      error = got < 0 ? ETIMEDOUT : EPROTO;  // the kernel always answers
      break;
    }
    for (size_t at = 0; at + sizeof(nlmsghdr) <= size_t(got);) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buf + at);
      if (h->nlmsg_len < sizeof(nlmsghdr) || at + h->nlmsg_len > size_t(got)) break;
      if (h->nlmsg_type == NLMSG_DONE) {
        done = true;
      } else if (h->nlmsg_type == NLMSG_ERROR) {
        error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        done = true;
      } else {
        each(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)));
      }
      at += NLMSG_ALIGN(h->nlmsg_len);
    }
  }
  ::close(fd);
  return error;
}

std::vector<BsdConn> take_conns(uint8_t protocol) {
  std::vector<BsdConn> out;
  // A closed TCP socket that still holds its port is no connection (ss
  // leaves it out too).
  constexpr int kClosed = 7;
  diag(bsd_stack(), diag_request(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, protocol), [&](const inet_diag_msg& m) {
    if (protocol == IPPROTO_TCP && m.idiag_state == kClosed) return;
    out.push_back({ntohl(m.id.idiag_src[0]), ntohs(m.id.idiag_sport), ntohl(m.id.idiag_dst[0]), ntohs(m.id.idiag_dport),
                   int(m.idiag_state)});
  });
  std::sort(out.begin(), out.end(), [](const BsdConn& a, const BsdConn& b) { return key_of(a) < key_of(b); });
  return out;
}

BsdSnapshots& snapshots() {
  BsdStack* stack = bsd_stack();
  static BsdSnapshots without;  // a block without a stack: the module's namespace
  if (!stack) return without;
  if (!stack->snapshots) stack->snapshots = new BsdSnapshots;
  return *stack->snapshots;
}

const std::vector<BsdConn>& fresh(std::vector<BsdConn>& held, bool& taken, ose::OSTICK& at, uint8_t protocol) {
  const ose::OSTICK now = ose::get_ticks();
  if (!taken || ose::OSTICK(now - at) > kSnapshotAge) {
    held = take_conns(protocol);
    taken = true;
    at = now;
  }
  return held;
}

}  // namespace

std::map<std::string, int64_t> bsd_counters(const char* file, const char* group) {
  return bsd_counters(bsd_stack(), file, group);
}

std::map<std::string, int64_t> bsd_counters(const BsdStack* stack, const char* file, const char* group) {
  const std::string text = read_realm_file(stack, std::string("/proc/thread-self/net/") + file);
  std::map<std::string, int64_t> out;
  const std::string prefix = std::string(group) + ":";
  std::istringstream lines(text);
  // Each group is a line of names and the line of their values.
  for (std::string names, values; std::getline(lines, names);) {
    if (names.rfind(prefix, 0) != 0 || !std::getline(lines, values) || values.rfind(prefix, 0) != 0) continue;
    std::istringstream n(names.substr(prefix.size())), v(values.substr(prefix.size()));
    std::string name;
    int64_t value = 0;
    while (n >> name && v >> value) out[name] = value;
  }
  return out;
}

const std::vector<BsdConn>& bsd_tcp_conns() {
  BsdSnapshots& s = snapshots();
  return fresh(s.tcp, s.tcpTaken, s.tcpAt, IPPROTO_TCP);
}

const std::vector<BsdConn>& bsd_udp_conns() {
  BsdSnapshots& s = snapshots();
  return fresh(s.udp, s.udpTaken, s.udpAt, IPPROTO_UDP);
}

void bsd_conns_changed() {
  BsdSnapshots& s = snapshots();
  s.tcpTaken = s.udpTaken = false;
}

int bsd_tcp_destroy(const BsdConn& c) {
  DiagRequest r = diag_request(SOCK_DESTROY, NLM_F_ACK, IPPROTO_TCP);
  r.request.id.idiag_src[0] = htonl(c.local);
  r.request.id.idiag_sport = htons(uint16_t(c.local_port));
  r.request.id.idiag_dst[0] = htonl(c.remote);
  r.request.id.idiag_dport = htons(uint16_t(c.remote_port));
  const int error = diag(bsd_stack(), r, [](const inet_diag_msg&) {});
  bsd_conns_changed();
  return error;
}

// --- The printers

namespace {

// A line's label and where its value comes from: a group of "snmp" or
// "netstat" and Linux's name; none where Linux counts nothing of the kind.
struct Line {
  const char* label;
  const char* group;
  const char* counter;
};

constexpr const char* kNone = nullptr;

const Line kIpLines[] = {
    {"total packets received", "Ip", "InReceives"},
    {"checksum bad", "IpExt", "InCsumErrors"},
    {"packet too short", "IpExt", "InTruncatedPkts"},
    {"not enough data", kNone, kNone},
    {"ip header length < data size", kNone, kNone},
    {"ip length < ip header length", "Ip", "InHdrErrors"},
    {"fragments received", "Ip", "ReasmReqds"},
    {"frags dropped (dups, out of space)", "Ip", "ReasmFails"},
    {"fragments timed out", "Ip", "ReasmTimeout"},
    {"packets forwarded", "Ip", "ForwDatagrams"},
    {"packets fast forwarded", kNone, kNone},
    {"packets rcvd for unreachable dest", "Ip", "InAddrErrors"},
    {"packets forwarded on same net", kNone, kNone},
    {"unknown or unsupported protocol", "Ip", "InUnknownProtos"},
    {"datagrams delivered to upper level", "Ip", "InDelivers"},
    {"total ip packets generated here", "Ip", "OutRequests"},
    {"lost packets due to nobufs, etc", "Ip", "OutDiscards"},
    {"total packets reassembled ok", "Ip", "ReasmOKs"},
    {"datagrams successfully fragmented", "Ip", "FragOKs"},
    {"output fragments created", "Ip", "FragCreates"},
    {"don't fragment flag was set, etc", "Ip", "FragFails"},
    {"error in option processing", kNone, kNone},
    {"packets discarded due to no route", "Ip", "OutNoRoutes"},
    {"ip version != 4", kNone, kNone},
    {"total raw ip packets generated", kNone, kNone},
    {"ip length > max ip packet size", kNone, kNone},
    {"multicasts for unregistered grps", kNone, kNone},
    {"no match gif found", kNone, kNone},
};

const Line kTcpLines[] = {
    {"connections initiated", "Tcp", "ActiveOpens"},
    {"connections accepted", "Tcp", "PassiveOpens"},
    {"connections established", kNone, kNone},
    {"connections dropped", "Tcp", "EstabResets"},
    {"embryonic connections dropped", "Tcp", "AttemptFails"},
    {"conn. closed (includes drops)", kNone, kNone},
    {"segs where we tried to get rtt", kNone, kNone},
    {"times we succeeded", kNone, kNone},
    {"delayed acks sent", "TcpExt", "DelayedACKs"},
    {"conn. dropped in rxmt timeout", "TcpExt", "TCPAbortOnTimeout"},
    {"retransmit timeouts", "TcpExt", "TCPTimeouts"},
    {"persist timeouts", kNone, kNone},
    {"keepalive timeouts", kNone, kNone},
    {"keepalive probes sent", "TcpExt", "TCPKeepAlive"},
    {"connections dropped in keepalive", kNone, kNone},
    {"total packets sent", "Tcp", "OutSegs"},
    {"data packets sent", kNone, kNone},
    {"data bytes sent", kNone, kNone},
    {"data packets retransmitted", "Tcp", "RetransSegs"},
    {"data bytes retransmitted", kNone, kNone},
    {"ack-only packets sent", kNone, kNone},
    {"window probes sent", kNone, kNone},
    {"packets sent with URG only", kNone, kNone},
    {"window update-only packets sent", kNone, kNone},
    {"control (SYN|FIN|RST) packets sent", kNone, kNone},
    {"total packets received", "Tcp", "InSegs"},
    {"packets received in sequence", kNone, kNone},
    {"bytes received in sequence", kNone, kNone},
    {"packets received with ccksum errs", "Tcp", "InCsumErrors"},
    {"packets received with bad offset", kNone, kNone},
    {"packets dropped for lack of memory", "TcpExt", "TCPRcvQDrop"},
    {"packets received too short", kNone, kNone},
    {"duplicate-only packets received", kNone, kNone},
    {"duplicate-only bytes received", kNone, kNone},
    {"packets with some duplicate data", kNone, kNone},
    {"dup. bytes in part-dup. packets", kNone, kNone},
    {"out-of-order packets received", "TcpExt", "TCPOFOQueue"},
    {"out-of-order bytes received", kNone, kNone},
    {"packets with data after window", kNone, kNone},
    {"bytes rcvd after window", kNone, kNone},
    {"packets rcvd after close", kNone, kNone},
    {"rcvd window probe packets", kNone, kNone},
    {"rcvd duplicate acks", kNone, kNone},
    {"rcvd acks for unsent data", kNone, kNone},
    {"rcvd ack packets", kNone, kNone},
    {"bytes acked by rcvd acks", kNone, kNone},
    {"rcvd window update packets", kNone, kNone},
    {"segments dropped due to PAWS", "TcpExt", "PAWSEstab"},
    {"times hdr predict ok for acks", "TcpExt", "TCPHPAcks"},
    {"times hdr predict ok for data pkts", "TcpExt", "TCPHPHits"},
    {"pcb cache misses", kNone, kNone},
    {"times cached RTT in route updated", kNone, kNone},
    {"times cached rttvar updated", kNone, kNone},
    {"times cached ssthresh updated", kNone, kNone},
    {"times RTT initialized from route", kNone, kNone},
    {"times RTTVAR initialized from rt", kNone, kNone},
    {"times ssthresh initialized from rt", kNone, kNone},
    {"timeout in persist state", kNone, kNone},
    {"bogus SYN, e.g. premature ACK", kNone, kNone},
    {"resends due to MTU discovery", kNone, kNone},
    {"listen queue overflows", "TcpExt", "ListenOverflows"},
    {"no matching port", kNone, kNone},
};

const Line kUdpLines[] = {
    {"total input packets", "Udp", "InDatagrams"},
    {"packet shorter than header", kNone, kNone},
    {"checksum error", "Udp", "InCsumErrors"},
    {"no checksum", kNone, kNone},
    {"data length larger than packet", kNone, kNone},
    {"no socket on port", "Udp", "NoPorts"},
    {"no socket on port, arrived as broadcast", kNone, kNone},
    {"not delivered, input socket full", "Udp", "RcvbufErrors"},
    {"total output packets", "Udp", "OutDatagrams"},
    {"no port for multicast", kNone, kNone},
};

int gMaxMbufs = 10000, gMaxClusters = 10;

// Linux's extended groups lie in netstat, MIB-II's in snmp.
const char* file_of(const char* group) {
  return std::strcmp(group, "IpExt") == 0 || std::strcmp(group, "TcpExt") == 0 ? "netstat" : "snmp";
}

int put(int fd, const char* text) { return int(ose::write(fd, text, std::strlen(text))); }

// Each line: the label and its periods filling `width` characters, the
// value, a period.
template <size_t N>
int print_lines(const BsdStack* stack, int fd, const Line (&lines)[N], size_t width) {
  std::map<std::string, std::map<std::string, int64_t>> groups;
  for (const Line& l : lines)
    if (l.group && !groups.count(l.group)) groups[l.group] = bsd_counters(stack, file_of(l.group), l.group);
  int last = 0;
  for (const Line& l : lines) {
    int64_t value = 0;
    if (l.group) {
      const auto& g = groups[l.group];
      if (const auto found = g.find(l.counter); found != g.end()) value = found->second;
    }
    std::string label = l.label;
    if (label.size() < width) label.append(width - label.size(), '.');
    char line[128];
    utils::snprintf(line, sizeof line, "%s%d.\n", label.c_str(), int32_t(uint32_t(value)));
    last = put(fd, line);
  }
  return last;
}

}  // namespace

int m_print_ip_stats(const BsdStack* stack, int fd) { return print_lines(stack, fd, kIpLines, 49); }
int m_print_tcp_stats(const BsdStack* stack, int fd) { return print_lines(stack, fd, kTcpLines, 35); }
int m_print_udp_stats(const BsdStack* stack, int fd) { return print_lines(stack, fd, kUdpLines, 49); }

int m_print_mbuf_stats(int fd) {
  // Linux keeps no mbufs: the counts are 0, the geometry the stack's.
  static const char* const kTypes[] = {
      "mbuf type MT_FREE (free list)......................%d.\n",
      "mbuf type MT_DATA (dynamic (data) allocation)......%d.\n",
      "mbuf type MT_HEADER (packet header)................%d.\n",
      "mbuf type MT_SONAME (socket name)..................%d.\n",
      "mbuf type MT_FTABLE (fragment reassembly header)...%d.\n",
      "mbuf type MT_CONTROL (extra-data protocol message).%d.\n",
      "mbuf type MT_OOBDATA (expedited data)..............%d.\n",
  };
  const std::pair<const char*, int> kWords[] = {
      {"mbufs obtained from page pool %d.\n", 0},
      {"clusters obtained from page pool %d.\n", 0},
      {"spare field %d.\n", 0},
      {"free clusters %d.\n", 0},
      {"times failed to find space %d.\n", 0},
      {"times waited for space %d.\n", 0},
      {"times drained protocols for space %d.\n", 0},
      {"times m_copym failed %d.\n", 0},
      {"times m_pullup failed %d.\n", 0},
      {"length of an mbuf %d.\n", 2048},
      {"length of an mbuf cluster %d.\n", 2048},
      {"min length of data to allocate a cluster %d.\n", 2001},
      {"length of data in an mbuf %d.\n", 2024},
      {"length of data in a header mbuf %d.\n", 2000},
      {"Maximum number of mbuf clusters available %d.\n", gMaxClusters},
      {"Maximum number of mbufs available %d.\n", gMaxMbufs},
      {"times we failed to find heap space %d.\n", int(bsdHeapAllocFail)},
      {"times we failed to find region space %d.\n", 0},
  };
  put(fd, "MBUF statistics\n");
  int last = put(fd, "---------------\n");
  char line[128];
  for (const char* format : kTypes) {
    utils::snprintf(line, sizeof line, format, 0);
    last = put(fd, line);
  }
  for (const auto& [format, value] : kWords) {
    utils::snprintf(line, sizeof line, format, value);
    last = put(fd, line);
  }
  return last;
}

void m_set_max_mbufs(int n) { gMaxMbufs = n; }
void m_set_max_nmbclusters(int n) { gMaxClusters = n; }

}  // namespace bsdsocket
