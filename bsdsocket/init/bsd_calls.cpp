// The stack's socket calls on Linux sockets.

#include "bsdsocket/init/bsd_calls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bsdsocket/init/bsd_if.h"
#include "kit/bsdnet/bsd.h"
#include "kit/bsdnet/fd_set.h"
#include "kit/bsdnet/options.h"
#include "kit/bsdnet/sockaddr.h"
#include "ose/bytes.h"
#include "ose/files.h"

namespace bsdsocket {
namespace {

using namespace bsdnet;

constexpr int kSigPipe = 13;
constexpr uint32_t kMaxIov = 1024;  // BSD's UIO_MAXIOV

int linux_failure() { return ose::bsd_errno(errno); }

int result(BsdProc* p, long value) {
  p->result = int32_t(value);
  return 0;
}

// A call's own outcome: its count, or a BSD error as a negative number.
int outcome(BsdProc* p, long count) { return count < 0 ? int(-count) : result(p, count); }

bool may_wait(const BsdSocket* so, int flags) { return !(so->fflags & BSD_O_NONBLOCK) && !(flags & BSD_MSG_DONTWAIT); }

// When a wait of the socket's time-out option (SO_RCVTIMEO, SO_SNDTIMEO)
// that starts now ends: in ticks, or none.
struct Deadline {
  bool limited = false;
  ose::OSTICK at = 0;
  ose::OSTIME left() const {
    if (!limited) return ose::OS_NO_TIMEOUT;
    const int32_t ms = int32_t(at - ose::get_ticks());
    return ms > 0 ? ose::OSTIME(ms) : 0;
  }
};
Deadline deadline_of(const BsdSocket* so, int option) {
  timeval tv{};
  socklen_t length = sizeof tv;
  Deadline d;
  if (getsockopt(so->fd, SOL_SOCKET, option, &tv, &length) == 0 && (tv.tv_sec || tv.tv_usec)) {
    d.limited = true;
    d.at = ose::get_ticks() + ose::OSTICK(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
  }
  return d;
}

// Runs `attempt` (a Linux call on the socket: its result, or -1 with errno)
// until it does not meet EAGAIN, waiting for `events` between attempts
// when the call may wait. Its result, or a negative BSD error.
template <class Attempt>
long retry(BsdProc* p, const BsdSocket* so, bool wait, uint32_t events, int timeout_option, Attempt&& attempt) {
  Deadline deadline;
  bool started = false;
  for (;;) {
    const long r = attempt();
    if (r >= 0) return r;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -linux_failure();
    if (!wait) return -ose::BSD_EAGAIN;
    if (!started && timeout_option) deadline = deadline_of(so, timeout_option);
    started = true;
    if (deadline.limited && deadline.left() == 0) return -ose::BSD_EAGAIN;
    if (int error = bsdPendProc(p, so->fd, events, deadline.left())) return -error;
  }
}

// Writes the BSD form of a Linux address into `name`, at most *namelen of
// it, and the length written into *namelen.
void give_address(const sockaddr_storage& ss, socklen_t length, uint8_t* name, uint32_t* namelen) {
  uint8_t bsd[BSD_SOCKADDR_IN_BYTES];
  const uint32_t n = std::min(*namelen, bsd_sockaddr(reinterpret_cast<const sockaddr*>(&ss), length, bsd));
  std::memcpy(name, bsd, n);
  *namelen = n;
}

// A new socket record and descriptor for the Linux socket `fd`.
int install(BsdProc* p, int fd, int type, const BsdSocket* parent) {
  BsdSocket* so = bsd_socket_new(p, fd, type);
  if (!so) return ose::BSD_ENOBUFS;
  int d = 0;
  if (int error = falloc_socket(p, &d, 0, so)) {
    bsd_socket_release(so);
    return error;
  }
  if (parent) {
    so->fflags = parent->fflags;
    so->owner = parent->owner;
    if (so->owner) bsd_watch_signals(p, so);
  }
  return result(p, d);
}

// Moves the vector `v` past `n` bytes.
void advance(msghdr& m, size_t n) {
  while (m.msg_iovlen && n >= m.msg_iov->iov_len) {
    n -= m.msg_iov->iov_len;
    ++m.msg_iov;
    --m.msg_iovlen;
  }
  if (m.msg_iovlen && n) {
    m.msg_iov->iov_base = static_cast<uint8_t*>(m.msg_iov->iov_base) + n;
    m.msg_iov->iov_len -= n;
  }
}

size_t total_length(const msghdr& m) {
  size_t n = 0;
  for (size_t i = 0; i < m.msg_iovlen; ++i) n += m.msg_iov[i].iov_len;
  return n;
}

// Whether the namespace of the realm's sockets holds `address` (network
// order): a datagram socket of the realm can bind to it.
bool namespace_holds(const BsdStack* stack, uint32_t address) {
  const int probe = bsd_realm_socket(stack, AF_INET, SOCK_DGRAM, 0);
  if (probe < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  const bool held = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(probe);
  return held;
}

// The source option 70 gives the socket's datagrams: the address asked
// where the realm's namespace holds it, else none (the kernel's choice).
// Linux refuses every datagram from an address it does not hold
// (ENETUNREACH), and not every address of the realm is there: only the
// active one in a namespace of the realm's own, none where its sockets
// are the host's. The judgement stands until the option or the
// namespace's addresses change.
uint32_t send_source_of(BsdSocket* so) {
  BsdSendSource& source = so->send_source;
  const BsdStack* stack = bsd_stack();
  if (!source.asked || !stack) return source.asked;
  if (source.judged != source.asked || source.epoch != stack->address_epoch) {
    source.judged = source.asked;
    source.epoch = stack->address_epoch;
    source.held = namespace_holds(stack, source.asked);
  }
  return source.held ? source.asked : 0;
}

// A send: on a stream socket that may wait, until every byte went (a wait
// that ends early gives what went, if anything did). EPIPE posts SIGPIPE.
long send_message(BsdProc* p, BsdSocket* so, msghdr m, int flags) {
  const bool wait = may_wait(so, flags);
  const bool whole = wait && so->type == BSD_SOCK_STREAM;
  const size_t wanted = total_length(m);
  const int linux_flags = linux_msg_flags(uint32_t(flags));
  uint8_t control[bsdnet::kSendSourceRoom];
  if (so->type != BSD_SOCK_STREAM) bsdnet::bsd_send_from(m, send_source_of(so), control);
  size_t sent = 0;
  for (;;) {
    const long r = retry(p, so, wait, EPOLLOUT, SO_SNDTIMEO, [&] { return long(::sendmsg(so->fd, &m, linux_flags)); });
    if (r == -ose::BSD_EPIPE) bsdSendSig(p, kSigPipe);
    if (r < 0) return sent && r != -ose::BSD_EPIPE ? long(sent) : r;
    sent += size_t(r);
    if (!whole || sent >= wanted) return long(sent);
    advance(m, size_t(r));
  }
}

constexpr int kIcmp = 1;

// One receive of a raw ICMP socket: an echo reply that carries a
// health-check probe for another socket's owner is taken off and skipped.
long receive_raw_icmp(const BsdSocket* so, msghdr* m, int flags) {
  static uint8_t peeked[65536];  // read and judged before the next kernel call
  for (;;) {
    const ssize_t n = ::recv(so->fd, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) return -1;
    const uint32_t owner = isKestraneProbePacket(peeked, uint32_t(n));
    if (!owner || owner == so->uid) return long(::recvmsg(so->fd, m, flags));
    ::recv(so->fd, peeked, 0, MSG_DONTWAIT);
  }
}

long receive_once(const BsdSocket* so, msghdr* m, int flags) {
  if (so->type == BSD_SOCK_RAW && so->protocol == kIcmp) return receive_raw_icmp(so, m, flags);
  return long(::recvmsg(so->fd, m, flags));
}

// A receive: with MSG_WAITALL on a stream socket that may wait, until the
// areas are full, the stream ends or a wait ends early.
long receive_message(BsdProc* p, BsdSocket* so, msghdr& m, int flags) {
  const bool wait = may_wait(so, flags);
  const bool whole = wait && so->type == BSD_SOCK_STREAM && (flags & BSD_MSG_WAITALL) && !(flags & BSD_MSG_PEEK);
  const size_t wanted = total_length(m);
  const int linux_flags = linux_msg_flags(uint32_t(flags)) & ~MSG_WAITALL;
  msghdr rest = m;
  std::vector<iovec> vector(m.msg_iov, m.msg_iov + m.msg_iovlen);
  rest.msg_iov = vector.data();
  size_t got = 0;
  for (bool first = true;; first = false) {
    const long r = retry(p, so, wait, EPOLLIN, SO_RCVTIMEO, [&] { return receive_once(so, &rest, linux_flags); });
    if (r < 0) return got ? long(got) : r;
    got += size_t(r);
    if (first) {  // its address, control data and flags are the call's
      m.msg_namelen = rest.msg_namelen;
      m.msg_controllen = rest.msg_controllen;
      m.msg_flags = rest.msg_flags;
    }
    if (!whole || r == 0 || got >= wanted) return long(got);
    advance(rest, size_t(r));
    rest.msg_name = nullptr;
    rest.msg_control = nullptr;
    rest.msg_controllen = 0;
  }
}

// A send's destination: none for the empty address (the connection's), or
// the Linux form of the one given.
int destination(const uint8_t* to, uint32_t tolen, sockaddr_in* out, bool* given) {
  *given = to && !is_empty_sockaddr_in(to, tolen);
  return *given ? linux_sockaddr_in(to, tolen, out) : 0;
}

// Binds a socket without a name to the source the IP layer names toward
// `toward` (host order), where the stack chooses its sources: 0, or
// ENETUNREACH when it names none.
int bind_source(const BsdSocket* so, uint32_t toward) {
  if (so->type == BSD_SOCK_RAW || !bsd_looks_up_sources()) return 0;
  sockaddr_in own{};
  socklen_t length = sizeof own;
  if (::getsockname(so->fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 || own.sin_addr.s_addr || own.sin_port)
    return 0;
  const uint32_t source = bsdLookupSrc(toward);
  if (!source) return ose::BSD_ENETUNREACH;
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(source);
  return ::bind(so->fd, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0 ? 0 : linux_failure();
}

// The flow of `so` toward `to` (null: its peer), marked.
void mark_flow(BsdSocket* so, const sockaddr_in* to, bool dontRoute, uint32_t route_to) {
  BsdFlowKey toward{};
  if (to) {
    toward.remote = ntohl(to->sin_addr.s_addr);
    toward.remote_port = ntohs(to->sin_port);
  }
  BsdFlowKey key{};
  if (!bsd_flow_key_of(so->fd, to ? &toward : nullptr, &key)) return;
  bsd_flow_record(key, dontRoute, route_to);
  if (!to || so->type == BSD_SOCK_STREAM) so->flowed = dontRoute || route_to;
}

// A datagram's send: the source bound first, the do-not-route flag taken
// off for the flow (the kernel would refuse every destination behind the
// default route), the datagram's flow marked. 0 or a BSD error.
int prepare_datagram(BsdSocket* so, const sockaddr_in* to, int* flags, uint32_t route_to) {
  const bool dontRoute = (*flags & BSD_MSG_DONTROUTE) || so->dontroute;
  *flags &= ~BSD_MSG_DONTROUTE;
  if (so->type == BSD_SOCK_STREAM) return 0;
  if (to)
    if (int error = bind_source(so, ntohl(to->sin_addr.s_addr))) return error;
  if (to || dontRoute || route_to || so->flowed) mark_flow(so, to, dontRoute, route_to);
  return 0;
}

long send_bytes(BsdProc* p, BsdSocket* so, const uint8_t* data, uint32_t len, int flags, const sockaddr_in* to) {
  iovec v{const_cast<uint8_t*>(data), len};
  msghdr m{};
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  if (to) {
    m.msg_name = const_cast<sockaddr_in*>(to);
    m.msg_namelen = sizeof *to;
  }
  return send_message(p, so, m, flags);
}

int name_call(BsdProc* p, int s, uint8_t* name, uint32_t* namelen, bool peer) {
  BsdSocket* so = bsd_file(p, s);
  if (!so) return ose::BSD_EBADF;
  sockaddr_storage ss{};
  socklen_t length = sizeof ss;
  const int rc = peer ? ::getpeername(so->fd, reinterpret_cast<sockaddr*>(&ss), &length)
                      : ::getsockname(so->fd, reinterpret_cast<sockaddr*>(&ss), &length);
  if (rc < 0) return linux_failure();
  give_address(ss, length, name, namelen);
  return result(p, 0);
}

// The flags fcntl and ioctl change; the signal watch follows them.
void set_flag(BsdProc* p, BsdSocket* so, int flag, bool on) {
  so->fflags = on ? so->fflags | flag : so->fflags & ~flag;
  bsd_watch_signals(p, so);
}

void set_owner(BsdProc* p, BsdSocket* so, ose::PROCESS owner) {
  so->owner = owner;
  bsd_watch_signals(p, so);
}

// select's three sets: what each waits for, and what counts as ready.
constexpr short kWanted[3] = {POLLIN, POLLOUT, POLLPRI};
constexpr short kSeen[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLHUP | POLLERR, POLLPRI};

struct Selected {
  int fd;  // the descriptor
  pollfd linux_poll;
};

// The descriptors below nd in any set; EBADF for one that is not open.
int selected(BsdProc* p, int nd, uint8_t* const (&sets)[3], std::vector<Selected>* out) {
  for (int fd = 0; fd < nd; ++fd) {
    short events = 0;
    for (unsigned i = 0; i < 3; ++i)
      if (sets[i] && bsd_fd_isset(sets[i], fd)) events = short(events | kWanted[i]);
    if (!events) continue;
    const BsdSocket* so = bsd_file(p, fd);
    if (!so) return ose::BSD_EBADF;
    out->push_back({fd, {so->fd, events, 0}});
  }
  return 0;
}

// An epoll of the selected sockets, for one wait on all of them.
int epoll_of(const std::vector<Selected>& fds) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  for (const Selected& s : fds) {
    epoll_event ev{};
    ev.events = uint32_t(s.linux_poll.events);           // POLLIN, POLLOUT, POLLPRI are epoll's values too
    epoll_ctl(ep, EPOLL_CTL_ADD, s.linux_poll.fd, &ev);  // a second descriptor of one socket adds nothing
  }
  return ep;
}

int poll_once(std::vector<Selected>& fds) {
  std::vector<pollfd> linux_fds;
  linux_fds.reserve(fds.size());
  for (const Selected& s : fds) linux_fds.push_back(s.linux_poll);
  const int ready = ::poll(linux_fds.data(), linux_fds.size(), 0);
  for (size_t i = 0; i < fds.size(); ++i) fds[i].linux_poll.revents = linux_fds[i].revents;
  return ready;
}

// select's time-out: two big-endian words (seconds, microseconds); none
// when `timeout` is null. EINVAL for one out of range.
int select_deadline(const uint8_t* timeout, Deadline* deadline) {
  if (!timeout) return 0;
  const auto seconds = int32_t(ose::get32(timeout, 0)), micros = int32_t(ose::get32(timeout, 4));
  if (seconds < 0 || micros < 0 || micros >= 1000000) return ose::BSD_EINVAL;
  deadline->limited = true;
  deadline->at = ose::get_ticks() + ose::OSTICK(seconds * 1000 + (micros + 999) / 1000);
  return 0;
}

// Polls the selected sockets, and waits on all of them while none is ready
// and the time lasts. 0 with the last poll's count in *ready, or EINTR.
int wait_for_any(BsdProc* p, std::vector<Selected>& fds, const Deadline& deadline, int* ready) {
  *ready = poll_once(fds);
  if (*ready != 0 || (deadline.limited && deadline.left() == 0)) return 0;
  const int ep = epoll_of(fds);
  int error = 0;
  while (*ready == 0 && !error && (!deadline.limited || deadline.left() > 0)) {
    error = bsdPendProc(p, ep, EPOLLIN, deadline.left());
    if (error == ose::BSD_EAGAIN) error = 0;  // the time is up
    *ready = poll_once(fds);
  }
  ::close(ep);
  return error;
}

// Rewrites the sets to hold the ready descriptors; their count.
int give_ready(const std::vector<Selected>& fds, uint8_t* const (&sets)[3]) {
  for (uint8_t* set : sets)
    if (set) std::memset(set, 0, BSD_FD_SET_BYTES);
  int bits = 0;
  for (const Selected& s : fds)
    for (unsigned i = 0; i < 3; ++i)
      if (sets[i] && (s.linux_poll.events & kWanted[i]) && (s.linux_poll.revents & kSeen[i])) {
        bsd_fd_set(sets[i], s.fd);
        ++bits;
      }
  return bits;
}

}  // namespace

int bsd_socket(BsdProc* p, int domain, int type, int protocol) {
  if (domain != BSD_AF_INET || type < BSD_SOCK_STREAM || type > BSD_SOCK_RAW) return ose::BSD_EPROTONOSUPPORT;
  const int fd = bsd_realm_socket(p->stack, AF_INET, type, protocol);
  if (fd < 0) return linux_failure();
  if (int error = install(p, fd, type, nullptr)) return error;
  bsd_file(p, p->result)->protocol = protocol;
  return 0;
}

int bsd_bind(BsdProc* p, int s, const uint8_t* name, uint32_t namelen) {
  BsdSocket* so = bsd_file(p, s);
  if (!so) return ose::BSD_EBADF;
  sockaddr_in a;
  if (int error = linux_sockaddr_in(name, namelen, &a)) return error;
  if (::bind(so->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return linux_failure();
  return result(p, 0);
}

int bsd_listen(BsdProc* p, int s, int backlog) {
  BsdSocket* so = bsd_file(p, s);
  if (!so) return ose::BSD_EBADF;
  if (::listen(so->fd, backlog) < 0) return linux_failure();
  return result(p, 0);
}

int bsd_accept(BsdProc* p, int s, uint8_t* name, uint32_t* namelen) {
  BsdSocket* listener = bsd_file(p, s);
  if (!listener) return ose::BSD_EBADF;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const long fd = retry(p, listener, may_wait(listener, 0), EPOLLIN, 0, [&] {
    return long(::accept4(listener->fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
  });
  if (fd < 0) return int(-fd);
  if (int error = install(p, int(fd), listener->type, listener)) return error;
  if (name) give_address(peer, length, name, namelen);
  return 0;
}

int bsd_connect(BsdProc* p, int s, const uint8_t* name, uint32_t namelen, uint32_t route_to) {
  BsdSocket* so = bsd_file(p, s);
  if (!so) return ose::BSD_EBADF;
  sockaddr_in a;
  if (int error = linux_sockaddr_in(name, namelen, &a)) return error;
  const bool viaNextHop = route_to && so->type == BSD_SOCK_STREAM;
  if (int error = bind_source(so, viaNextHop ? route_to : ntohl(a.sin_addr.s_addr))) return error;
  const int rc = ::connect(so->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The first segment waits in eth1 for the reader, which marks it by now.
  if ((rc == 0 || errno == EINPROGRESS) && (route_to || so->dontroute || so->flowed || bsd_flows_released()))
    mark_flow(so, &a, so->dontroute, route_to);
  if (rc == 0) return result(p, 0);
  if (errno != EINPROGRESS) return linux_failure();
  if (!may_wait(so, 0)) return ose::BSD_EINPROGRESS;
  pollfd done{so->fd, POLLOUT, 0};  // a connection of the realm's own addresses is made by now
  if (::poll(&done, 1, 0) == 0)
    if (int error = bsdPendProc(p, so->fd, EPOLLOUT, ose::OS_NO_TIMEOUT)) return error;
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(so->fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error ? ose::bsd_errno(error) : result(p, 0);
}

int bsd_socketpair(BsdProc*, int domain, int type, int, int*) {
  if (domain != BSD_AF_INET || type < BSD_SOCK_STREAM || type > BSD_SOCK_RAW) return ose::BSD_EPROTONOSUPPORT;
  return ose::BSD_EOPNOTSUPP;
}

int bsd_getsockname(BsdProc* p, int s, uint8_t* name, uint32_t* namelen) {
  return name_call(p, s, name, namelen, false);
}

int bsd_getpeername(BsdProc* p, int s, uint8_t* name, uint32_t* namelen) {
  return name_call(p, s, name, namelen, true);
}

int bsd_fcntl(BsdProc* p, int fd, int cmd, int32_t arg) {
  BsdSocket* so = bsd_file(p, fd);
  if (!so) return ose::BSD_EBADF;
  switch (cmd) {
    case BSD_F_DUPFD: {
      int d = 0;
      if (int error = falloc_socket(p, &d, arg, so)) return error;
      return result(p, d);
    }
    case BSD_F_GETFD: return result(p, p->files[fd].cloexec);
    case BSD_F_SETFD: p->files[fd].cloexec = uint8_t(arg & BSD_FD_CLOEXEC); return result(p, 0);
    case BSD_F_GETFL: return result(p, BSD_O_RDWR | so->fflags);
    case BSD_F_SETFL:
      so->fflags = arg & (BSD_O_NONBLOCK | BSD_O_ASYNC);
      bsd_watch_signals(p, so);
      return result(p, 0);
    case BSD_F_GETOWN: return result(p, int32_t(so->owner));
    case BSD_F_SETOWN: set_owner(p, so, ose::PROCESS(arg)); return result(p, 0);
    default: return ose::BSD_EINVAL;
  }
}

int bsd_ioctl(BsdProc* p, int fd, uint32_t cmd, uint8_t* data) {
  BsdSocket* so = bsd_file(p, fd);
  if (!so) return ose::BSD_EBADF;
  const uint32_t in = ose::get32(data, 0);
  switch (cmd) {
    case BSD_FIONBIO: set_flag(p, so, BSD_O_NONBLOCK, in != 0); break;
    case BSD_FIOASYNC: set_flag(p, so, BSD_O_ASYNC, in != 0); break;
    case BSD_FIOSETOWN:
    case BSD_SIOCSPGRP: set_owner(p, so, in); break;
    case BSD_FIOGETOWN:
    case BSD_SIOCGPGRP: ose::put32(data, 0, so->owner); break;
    case BSD_FIOCLEX:
    case BSD_FIONCLEX: p->files[fd].cloexec = cmd == BSD_FIOCLEX; break;
    case BSD_FIONREAD:
    case BSD_SIOCATMARK: {
      int n = 0;
      if (::ioctl(so->fd, cmd == BSD_FIONREAD ? FIONREAD : SIOCATMARK, &n) < 0 && errno != EINVAL)
        return linux_failure();  // a listener has nothing to read: 0
      ose::put32(data, 0, uint32_t(n));
      break;
    }
    default: return ose::BSD_ENOTTY;
  }
  return result(p, 0);
}

int bsd_select(BsdProc* p, int nd, uint8_t* in, uint8_t* out, uint8_t* ex, const uint8_t* timeout) {
  if (nd < 0 || nd > kBsdMaxFiles) return ose::BSD_EINVAL;
  Deadline deadline;
  if (int error = select_deadline(timeout, &deadline)) return error;
  uint8_t* const sets[3] = {in, out, ex};
  std::vector<Selected> fds;
  if (int error = selected(p, nd, sets, &fds)) return error;
  int ready = 0;
  if (int error = wait_for_any(p, fds, deadline, &ready)) return error;
  if (ready < 0) return linux_failure();
  return result(p, give_ready(fds, sets));
}

int bsd_shutdown(BsdProc* p, int s, int how) {
  BsdSocket* so = bsd_file(p, s);
  if (!so) return ose::BSD_EBADF;
  if (::shutdown(so->fd, how) < 0) return linux_failure();
  return result(p, 0);
}

int bsd_close(BsdProc* p, int fd) {
  BsdSocket* so = bsd_file(p, fd);
  if (!so) return ose::BSD_EBADF;
  bsd_close_descriptor(p, fd);
  return result(p, 0);
}

int bsd_sendto(BsdProc* p, int s, const uint8_t* data, uint32_t len, int flags, const uint8_t* to, uint32_t tolen,
               uint32_t route_to) {
  BsdSocket* so = bsd_file(p, s);
  if (!so) return ose::BSD_EBADF;
  sockaddr_in a;
  bool given = false;
  if (int error = destination(to, tolen, &a, &given)) return error;
  if (int error = prepare_datagram(so, given ? &a : nullptr, &flags, route_to)) return error;
  return outcome(p, send_bytes(p, so, data, len, flags, given ? &a : nullptr));
}

int bsd_write(BsdProc* p, int fd, const uint8_t* data, uint32_t len) {
  BsdSocket* so = bsd_file(p, fd);
  if (!so) return ose::BSD_EBADF;
  return outcome(p, send_bytes(p, so, data, len, 0, nullptr));
}

int bsd_recvfrom(BsdProc* p, int s, uint8_t* data, uint32_t len, int flags, uint8_t* from, uint32_t* fromlen) {
  BsdSocket* so = bsd_file(p, s);
  if (!so) return ose::BSD_EBADF;
  sockaddr_storage ss{};
  iovec v{data, len};
  msghdr m{};
  m.msg_name = &ss;
  m.msg_namelen = sizeof ss;
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  const long n = receive_message(p, so, m, flags);
  if (n >= 0 && from) give_address(ss, m.msg_namelen, from, fromlen);
  return outcome(p, n);
}

int bsd_read(BsdProc* p, int fd, uint8_t* data, uint32_t len) {
  return bsd_recvfrom(p, fd, data, len, 0, nullptr, nullptr);
}

namespace {

// SO_DONTROUTE where the stack chooses its routes: the flow table's, since
// the kernel would refuse every destination behind the default route.
bool own_dontroute(uint32_t level, uint32_t name) {
  return level == uint32_t(BSD_SOL_SOCKET) && name == uint32_t(BSD_SO_DONTROUTE) && bsd_looks_up_sources();
}

}  // namespace

int bsd_getsockopt(BsdProc* p, int s, uint32_t level, uint32_t name, uint8_t* value, uint32_t* length) {
  BsdSocket* so = bsd_file(p, s);
  if (!so) return ose::BSD_EBADF;
  if (own_dontroute(level, name)) {
    const int32_t on = so->dontroute ? BSD_SO_DONTROUTE : 0;  // in the caller's byte order, as the kit's flags
    *length = std::min<uint32_t>(*length, sizeof on);
    std::memcpy(value, &on, *length);
    return result(p, 0);
  }
  if (int error = bsdnet::bsd_getsockopt(so->fd, level, name, value, length)) return error;
  return result(p, 0);
}

int bsd_setsockopt(BsdProc* p, int s, uint32_t level, uint32_t name, const uint8_t* value, uint32_t length) {
  BsdSocket* so = bsd_file(p, s);
  if (!so) return ose::BSD_EBADF;
  if (own_dontroute(level, name)) {
    int32_t on = 0;
    if (length < sizeof on) return ose::BSD_EINVAL;
    std::memcpy(&on, value, sizeof on);
    so->dontroute = on != 0;
    return result(p, 0);
  }
  if (int error = bsdnet::bsd_setsockopt(so->fd, level, name, value, length, &so->send_source.asked)) return error;
  return result(p, 0);
}

int bsd_recvmsg(BsdProc* p, int s, BsdMsg* msg, int flags) {
  BsdSocket* so = bsd_file(p, s);
  if (!so) return ose::BSD_EBADF;
  if (msg->iovlen > kMaxIov) return ose::BSD_EMSGSIZE;
  std::unique_ptr<iovec[]> vector(new (std::nothrow) iovec[msg->iovlen + 1]);
  if (!vector) return ose::BSD_ENOBUFS;
  for (uint32_t i = 0; i < msg->iovlen; ++i) vector[i] = {msg->iov[i].base, msg->iov[i].length};
  sockaddr_storage ss{};
  alignas(cmsghdr) uint8_t control[kLinuxControlRoom];
  msghdr m{};
  m.msg_name = &ss;
  m.msg_namelen = sizeof ss;
  m.msg_iov = vector.get();
  m.msg_iovlen = msg->iovlen;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  const long n = receive_message(p, so, m, flags);
  if (n < 0) return int(-n);
  size_t left = size_t(n);
  for (uint32_t i = 0; i < msg->iovlen; ++i) {
    msg->iov[i].length = uint32_t(std::min<size_t>(left, msg->iov[i].length));
    left -= msg->iov[i].length;
  }
  if (msg->name) give_address(ss, m.msg_namelen, msg->name, &msg->namelen);
  bool truncated = false;
  msg->controllen = msg->control ? bsd_control(m, msg->control, msg->controllen, &truncated) : 0;
  if (!msg->control && m.msg_controllen) truncated = true;
  msg->flags = int(bsd_msg_flags(m.msg_flags & ~MSG_CTRUNC)) | (truncated ? BSD_MSG_CTRUNC : 0);
  return result(p, n);
}

int bsd_sendmsg(BsdProc* p, int s, const BsdMsg* msg, int flags) {
  BsdSocket* so = bsd_file(p, s);
  if (!so) return ose::BSD_EBADF;
  if (msg->iovlen > kMaxIov) return ose::BSD_EMSGSIZE;
  // The stack's protocols take no control data on a send but TCP's, which
  // refuses it.
  if (msg->controllen && so->type == BSD_SOCK_STREAM) return ose::BSD_EINVAL;
  sockaddr_in a;
  bool given = false;
  if (int error = destination(msg->name, msg->namelen, &a, &given)) return error;
  if (int error = prepare_datagram(so, given ? &a : nullptr, &flags, 0)) return error;
  std::unique_ptr<iovec[]> vector(new (std::nothrow) iovec[msg->iovlen + 1]);
  if (!vector) return ose::BSD_ENOBUFS;
  for (uint32_t i = 0; i < msg->iovlen; ++i) vector[i] = {msg->iov[i].base, msg->iov[i].length};
  msghdr m{};
  if (given) {
    m.msg_name = &a;
    m.msg_namelen = sizeof a;
  }
  m.msg_iov = vector.get();
  m.msg_iovlen = msg->iovlen;
  return outcome(p, send_message(p, so, m, flags));
}

}  // namespace bsdsocket
