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
#include "ose/ose.h"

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
  const std::string text = read_realm_file(bsd_stack(), std::string("/proc/thread-self/net/") + file);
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

}  // namespace bsdsocket
