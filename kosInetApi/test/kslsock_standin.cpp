// The socket-service stand-in on Linux sockets.

#include "kslsock_standin.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dispatch_loop.h"
#include "kit/bsdnet/options.h"
#include "kit/bsdnet/sockaddr.h"
#include "kosInetApi/ksl.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/unixSignal/unixSignal.h"

namespace kosInetApi::test {
namespace {

uint32_t g_requests = 0;
std::set<int> g_open;                   // Linux sockets of the stand-ins
std::set<int> g_nonblocking;            // those the system set non-blocking
std::map<int, uint32_t> g_send_source;  // what option 70 kept for a socket (network order)

struct PortMap {
  uint16_t local, remote;
};
std::map<uint16_t, PortMap> g_ports;  // by the system's port

// Signal-driven input of a socket: its owner, and the process that watches
// the socket for it while FIOASYNC is on.
struct AsyncInput {
  bool on = false;
  ose::PROCESS owner = 0;
  ose::PROCESS watcher = 0;
  bool signalled = false;  // the owner was told; a drained read re-arms the watcher
};
std::map<int, AsyncInput> g_async;
// Asynchronous delivery (SO_ASYNC_DELIVERY): the process that reads each
// such socket and sends its input to the application that asked for it.
std::map<int, ose::PROCESS> g_delivery;
std::set<int> g_delivering_listeners;  // whose accepted sockets come delivered
ose::PROCESS g_requester = 0;          // of the request being performed
uint32_t g_handovers_refused = 0;      // hand-overs still to refuse
// The next hop of the latest connect toward each port, as the system named
// them: Linux has no route-to, so the stand-in only keeps what was asked.
std::map<uint16_t, uint32_t> g_routes_to;
constexpr ose::SIGSELECT kDrained = 0x7E60;
constexpr int kInputReady = 23;

// The outcome of one call: the result and the BSD error number.
struct Outcome {
  int32_t result;
  int32_t error;
};
Outcome linux_failure() { return {-1, ose::bsd_errno(errno)}; }
Outcome done(long result) { return result < 0 ? linux_failure() : Outcome{int32_t(result), 0}; }
constexpr Outcome kInvalid{-1, ose::BSD_EINVAL};

// ---------------------------------------------------------------------------
// Numbers and layouts

int linux_domain(uint32_t bsd) {
  switch (bsd) {
    case BSD_AF_UNIX: return AF_UNIX;
    case BSD_AF_INET: return AF_INET;
    case 28: return AF_INET6;
    default: return -1;
  }
}

// The Linux port of a system port: its local or its remote side.
uint16_t mapped(uint16_t port, bool local) {
  auto it = g_ports.find(port);
  if (it == g_ports.end()) return port;
  return local ? it->second.local : it->second.remote;
}

// A BSD socket address (length byte, family byte, data) as Linux takes it,
// for a bind (`local`) or a destination.
bool to_linux(const uint8_t* bsd, uint32_t length, sockaddr_storage* out, socklen_t* out_length, bool local) {
  *out = {};
  if (length < 2) return false;
  const int family = linux_domain(bsd[1]);
  if (family == AF_INET && length >= 8) {
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(mapped(ose::get16(bsd, 2), local));
    std::memcpy(&in->sin_addr, bsd + 4, 4);
    *out_length = sizeof(sockaddr_in);
    return true;
  }
  if (family == AF_UNIX) {
    auto* un = reinterpret_cast<sockaddr_un*>(out);
    un->sun_family = AF_UNIX;
    std::memcpy(un->sun_path, bsd + 2, std::min<size_t>(length - 2, sizeof un->sun_path - 1));
    *out_length = sizeof(sockaddr_un);
    return true;
  }
  return false;
}

// A Linux address in the BSD layout; the length it has there.
uint32_t to_bsd(const sockaddr_storage& in, socklen_t length, uint8_t out[16]) {
  const uint32_t n = bsdnet::bsd_sockaddr(reinterpret_cast<const sockaddr*>(&in), length, out);
  if (!n) return 0;
  uint16_t port = ose::get16(out, 2);
  for (const auto& [system, map] : g_ports)
    if (map.remote && map.remote == port) port = system;
  ose::put16(out, 2, port);
  return n;
}

// ---------------------------------------------------------------------------
// The request's areas

class Request {
 public:
  explicit Request(ose::SIGNAL* sig) : sig_(sig), size_(ose::sigsize(&sig)) {}
  uint32_t arg(unsigned n) const { return ose::get32(sig_, ksl_arg(n)); }
  int fd() const { return int(arg(0)); }
  // The area of pointer argument n; null also when it lies outside.
  uint8_t* area(unsigned n, uint32_t length) const {
    uint8_t* a = nullptr;
    return ksl_area(sig_, size_, n, length, &a) ? a : nullptr;
  }
  uint8_t* area_at(size_t word, uint32_t length) const {
    uint8_t* a = nullptr;
    return ksl_area_at(sig_, size_, word, length, &a) ? a : nullptr;
  }
  size_t offset_of(const uint8_t* p) const { return size_t(p - reinterpret_cast<uint8_t*>(sig_)); }

 private:
  ose::SIGNAL* sig_;
  uint32_t size_;
};

// How long a wait of the socket for `events` may last by its time-out
// option (SO_RCVTIMEO, SO_SNDTIMEO), as the socket layer keeps it: in ms,
// or without limit.
ose::OSTIME option_wait(int fd, uint32_t events) {
  timeval tv{};
  socklen_t length = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, events & EPOLLIN ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, &length) != 0 ||
      (tv.tv_sec == 0 && tv.tv_usec == 0))
    return ose::OS_NO_TIMEOUT;
  return ose::OSTIME(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
}

// Repeats a Linux call that would wait, waiting on the socket meanwhile
// (EAGAIN once its time-out option's wait ends), unless the system made the
// socket non-blocking or the call says it may not wait (MSG_DONTWAIT).
template <class F>
Outcome waiting(int fd, uint32_t events, F&& call, bool may_wait = true) {
  for (;;) {
    long r = call();
    if (r >= 0) return done(r);
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !may_wait || g_nonblocking.count(fd)) return linux_failure();
    if (ose::wait_fd(fd, events, option_wait(fd, events)) == 0) return {-1, ose::BSD_EAGAIN};
  }
}

Outcome opened(int fd) {
  if (fd < 0) return linux_failure();
  g_open.insert(fd);
  return {fd, 0};
}

Outcome do_socket(const Request& r) {
  return opened(::socket(linux_domain(r.arg(0)), int(r.arg(1)) | SOCK_NONBLOCK | SOCK_CLOEXEC, int(r.arg(2))));
}

template <class F>
Outcome with_address(const uint8_t* bsd, uint32_t length, bool local, F&& call) {
  sockaddr_storage ss;
  socklen_t sl;
  if (!bsd || !to_linux(bsd, length, &ss, &sl, local)) return {-1, 47};  // EAFNOSUPPORT
  return call(reinterpret_cast<sockaddr*>(&ss), sl);
}

Outcome do_bind(const Request& r) {
  return with_address(r.area(1, r.arg(2)), r.arg(2), true,
                      [&](sockaddr* a, socklen_t l) { return done(::bind(r.fd(), a, l)); });
}

Outcome do_connect(const Request& r) {
  if (const uint8_t* to = r.area(1, r.arg(2)); to != nullptr && r.arg(2) >= 4)
    g_routes_to[ose::get16(to, 2)] = r.arg(3);
  return with_address(r.area(1, r.arg(2)), r.arg(2), false, [&](sockaddr* a, socklen_t l) {
    if (::connect(r.fd(), a, l) == 0) return Outcome{0, 0};
    if (errno != EINPROGRESS || g_nonblocking.count(r.fd())) return linux_failure();
    ose::wait_fd(r.fd(), EPOLLOUT);
    int error = 0;
    socklen_t el = sizeof error;
    getsockopt(r.fd(), SOL_SOCKET, SO_ERROR, &error, &el);
    return error ? Outcome{-1, ose::bsd_errno(error)} : Outcome{0, 0};
  });
}

// Writes a Linux address into an address area and its length word.
void put_address(uint8_t* area, uint32_t room, uint8_t* length_word, const sockaddr_storage& ss, socklen_t sl) {
  uint8_t bsd[16];
  uint32_t n = to_bsd(ss, sl, bsd);
  if (area) std::memcpy(area, bsd, std::min(n, room));
  if (length_word) ose::put32(length_word, 0, n);
}

void drained(int fd);
void deliver_input(int fd, bool on);

Outcome do_accept(const Request& r) {
  uint8_t* length_word = r.area(2, 4);
  if (!length_word) return kInvalid;
  const uint32_t room = ose::get32(length_word, 0);
  uint8_t* area = r.area(1, room);
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  Outcome o = waiting(r.fd(), EPOLLIN, [&] {
    return long(::accept4(r.fd(), reinterpret_cast<sockaddr*>(&ss), &sl, SOCK_NONBLOCK | SOCK_CLOEXEC));
  });
  if (o.result < 0) {
    if (o.error == ose::BSD_EAGAIN) drained(r.fd());
    return o;
  }
  put_address(area, room, length_word, ss, sl);
  // As the realm's stack, the socket takes its listener's non-blocking flag.
  if (g_nonblocking.count(r.fd())) g_nonblocking.insert(int(o.result));
  if (g_delivering_listeners.count(r.fd())) deliver_input(int(o.result), true);
  return opened(o.result);
}

Outcome do_name(const Request& r, bool peer) {
  uint8_t* length_word = r.area(2, 4);
  if (!length_word) return kInvalid;
  const uint32_t room = ose::get32(length_word, 0);
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  int rc = peer ? getpeername(r.fd(), reinterpret_cast<sockaddr*>(&ss), &sl)
                : getsockname(r.fd(), reinterpret_cast<sockaddr*>(&ss), &sl);
  if (rc < 0) return linux_failure();
  put_address(r.area(1, room), room, length_word, ss, sl);
  return {0, 0};
}

Outcome do_socketpair(const Request& r) {
  uint8_t* pair = r.area(3, 8);
  int sv[2];
  if (!pair) return kInvalid;
  if (::socketpair(linux_domain(r.arg(0)), int(r.arg(1)) | SOCK_NONBLOCK | SOCK_CLOEXEC, int(r.arg(2)), sv) < 0)
    return linux_failure();
  g_open.insert(sv[0]);
  g_open.insert(sv[1]);
  ose::put32(pair, 0, uint32_t(sv[0]));
  ose::put32(pair, 4, uint32_t(sv[1]));
  return {0, 0};
}

// Starts or ends the watcher of a socket as its signal-driven input asks.
void follow_async(int fd) {
  AsyncInput& a = g_async[fd];
  const bool wanted = a.on && a.owner;
  if (wanted && !a.watcher) {
    const ose::PROCESS owner = a.owner;
    a.watcher = ose::create_process(
        ose::OS_PRI_PROC, "kslSockInput",
        [fd, owner] {
          const ose::SIGSELECT drained[] = {1, kDrained};
          for (;;) {
            ose::wait_fd(fd, EPOLLIN);
            ose::SIGNAL* sig = ose::alloc(8, utils::SIG_POSIX_BASE + kInputReady);
            ose::put32(sig, 4, 0);
            g_async[fd].signalled = true;
            ose::send(&sig, owner);
            ose::SIGNAL* rearm = ose::receive(drained);
            ose::free_buf(&rearm);
          }
        },
        0, ose::get_pri(ose::current_process()), 0, 0, nullptr, 0, 0);
    ose::start(a.watcher);
  } else if (!wanted && a.watcher) {
    ose::kill_proc(a.watcher);
    a.watcher = 0;
  }
}

// A read found the socket drained: its watcher waits for input again.
void drained(int fd) {
  auto it = g_async.find(fd);
  if (it == g_async.end() || !it->second.watcher || !it->second.signalled) return;
  it->second.signalled = false;
  ose::SIGNAL* sig = ose::alloc(4, kDrained);
  ose::send(&sig, it->second.watcher);
}

// Starts or ends the delivery of a socket's input: KSL_ASYNC_DATA of up to
// 200 bytes per read, then KSL_ASYNC_EOF once, each as from the stand-in
// `from`, as the service's proxy sends them; after the end the socket leaves
// the delivery.
void deliver_input(int fd, bool on) {
  const auto it = g_delivery.find(fd);
  if (!on || it != g_delivery.end()) {
    if (!on && it != g_delivery.end()) {
      ose::kill_proc(it->second);
      g_delivery.erase(it);
    }
    return;
  }
  const ose::PROCESS app = g_requester, from = ose::current_process();
  const ose::PROCESS reader = ose::create_process(
      ose::OS_PRI_PROC, "kslSockDelivery",
      [fd, app, from] {
        for (;;) {
          ose::wait_fd(fd, EPOLLIN);
          ose::SIGNAL* sig = ose::alloc(KSL_ASYNC_BYTES, KSL_ASYNC_DATA);
          ose::put32(sig, KSL_ASYNC_FD, uint32_t(fd));
          const ssize_t n =
              ::recv(fd, reinterpret_cast<uint8_t*>(sig) + KSL_ASYNC_DATA_AREA, KSL_ASYNC_MAX_DATA, MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ose::free_buf(&sig);
            continue;
          }
          if (n > 0) {
            ose::put32(sig, KSL_ASYNC_COUNT, uint32_t(n));
            ose::send_w_s(&sig, from, app);
            continue;
          }
          ose::put32(sig, 0, KSL_ASYNC_EOF);
          ose::send_w_s(&sig, from, app);
          g_delivery.erase(fd);
          ose::kill_proc(ose::current_process());
        }
      },
      0, ose::get_pri(ose::current_process()), 0, 0, nullptr, 0, 0);
  g_delivery[fd] = reader;
  ose::start(reader);
}

void set_owner(int fd, ose::PROCESS owner) {
  g_async[fd].owner = owner;
  follow_async(fd);
}

Outcome do_fcntl(const Request& r) {
  const int fd = r.fd();
  switch (r.arg(1)) {
    case BSD_F_GETFL: return {(g_nonblocking.count(fd) ? BSD_O_NONBLOCK : 0) | 2, 0};  // O_RDWR
    case BSD_F_SETFL:
      if (r.arg(2) & BSD_O_NONBLOCK)
        g_nonblocking.insert(fd);
      else
        g_nonblocking.erase(fd);
      return {0, 0};
    case BSD_F_GETFD: return done(::fcntl(fd, F_GETFD));
    case BSD_F_SETFD: return done(::fcntl(fd, F_SETFD, int(r.arg(2))));
    case BSD_F_DUPFD: return opened(::fcntl(fd, F_DUPFD_CLOEXEC, int(r.arg(2))));
    case BSD_F_SETOWN: set_owner(fd, r.arg(2)); return {0, 0};
    case BSD_F_GETOWN: return {g_async[fd].owner ? int32_t(ose::current_process()) : 0, 0};
    default: return {0, 0};
  }
}

Outcome do_ioctl(const Request& r) {
  uint8_t* area = r.area(2, 4);
  if (!area) return kInvalid;
  switch (r.arg(1)) {
    case BSD_FIONBIO:
      if (ose::get32(area, 0))
        g_nonblocking.insert(r.fd());
      else
        g_nonblocking.erase(r.fd());
      return {0, 0};
    case BSD_FIONREAD: {
      int n = 0;
      if (::ioctl(r.fd(), FIONREAD, &n) < 0) return linux_failure();
      ose::put32(area, 0, uint32_t(n));
      return {0, 0};
    }
    case BSD_FIOASYNC:
      g_async[r.fd()].on = ose::get32(area, 0) != 0;
      follow_async(r.fd());
      return {0, 0};
    case BSD_FIOSETOWN: set_owner(r.fd(), ose::get32(area, 0)); return {0, 0};
    default: return {-1, ose::BSD_ENOTTY};
  }
}

// select's three sets and what each waits for, or reports when it is seen.
constexpr short kSelectWanted[3] = {POLLIN, POLLOUT, POLLPRI};
constexpr short kSelectSeen[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLERR, POLLPRI};

// The descriptors below `nfds` in any of the sets (null: absent), with the
// events they wait for.
std::vector<pollfd> selected(int nfds, uint8_t* const (&sets)[3]) {
  std::vector<pollfd> fds;
  for (int fd = 0; fd < nfds; ++fd) {
    short events = 0;
    for (unsigned i = 0; i < 3; ++i)
      if (sets[i] && KSL_FD_ISSET(fd, reinterpret_cast<ksl_fd_set*>(sets[i]))) events |= kSelectWanted[i];
    if (events) fds.push_back({fd, events, 0});
  }
  return fds;
}

// Polls `fds`; while none is ready, waits on an epoll instance of them (whose
// own descriptor the kernel can wait on) until `ms` have passed (`forever`:
// without limit). The result of the last poll. As the socket service, it makes
// the epoll instance only when the first poll found nothing and time is left.
int poll_until_ready(std::vector<pollfd>& fds, bool forever, uint64_t ms) {
  int ready = ::poll(fds.data(), fds.size(), 0);
  if (ready != 0 || (!forever && ms == 0)) return ready;
  const ose::OSTICK start = ose::get_ticks();
  int ep = epoll_create1(EPOLL_CLOEXEC);
  for (const pollfd& p : fds) {
    epoll_event ev{};
    ev.events = (p.events & POLLIN ? uint32_t(EPOLLIN) : 0u) | (p.events & POLLOUT ? uint32_t(EPOLLOUT) : 0u) |
                (p.events & POLLPRI ? uint32_t(EPOLLPRI) : 0u);
    epoll_ctl(ep, EPOLL_CTL_ADD, p.fd, &ev);
  }
  for (;;) {
    const uint64_t passed = ose::get_ticks() - start;
    if (!forever && passed >= ms) break;
    ose::wait_fd(ep, EPOLLIN, forever ? ose::OS_NO_TIMEOUT : ose::OSTIME(ms - passed));
    ready = ::poll(fds.data(), fds.size(), 0);
    if (ready != 0) break;
  }
  ::close(ep);
  return ready;
}

// select: the sets are rewritten to hold the descriptors that are ready.
Outcome do_select(const Request& r) {
  const int nfds = std::min<int>(int(r.arg(0)), 1024);
  uint8_t* sets[3];
  for (unsigned i = 0; i < 3; ++i) sets[i] = r.area(1 + i, KSL_FD_SET_BYTES);
  std::vector<pollfd> fds = selected(nfds, sets);
  const uint8_t* timeout = r.area(4, 8);
  const bool forever = timeout == nullptr;
  const uint64_t ms = forever ? 0 : uint64_t(ose::get32(timeout, 0)) * 1000 + ose::get32(timeout, 4) / 1000;
  if (poll_until_ready(fds, forever, ms) < 0) return linux_failure();
  for (uint8_t* set : sets)
    if (set) std::memset(set, 0, KSL_FD_SET_BYTES);
  int bits = 0;
  for (const pollfd& p : fds)
    for (unsigned i = 0; i < 3; ++i)
      if (sets[i] && (p.events & kSelectWanted[i]) && (p.revents & kSelectSeen[i])) {
        KSL_FD_SET(p.fd, reinterpret_cast<ksl_fd_set*>(sets[i]));
        ++bits;
      }
  return {bits, 0};
}

Outcome do_close(const Request& r) {
  if (auto it = g_async.find(r.fd()); it != g_async.end()) {
    if (it->second.watcher) ose::kill_proc(it->second.watcher);
    g_async.erase(it);
  }
  deliver_input(r.fd(), false);
  g_delivering_listeners.erase(r.fd());
  g_open.erase(r.fd());
  g_nonblocking.erase(r.fd());
  g_send_source.erase(r.fd());
  return done(::close(r.fd()));
}

// A datagram's send from the source option 70 kept for its socket.
long send_from(int fd, msghdr& m, int flags) {
  uint8_t control[bsdnet::kSendSourceRoom];
  const auto kept = g_send_source.find(fd);
  if (kept != g_send_source.end()) bsdnet::bsd_send_from(m, kept->second, control);
  return long(::sendmsg(fd, &m, flags));
}

Outcome do_sendto(const Request& r) {
  const uint32_t length = r.arg(2), alen = r.arg(5);
  const uint8_t* data = r.area(1, length);
  const uint8_t* to = r.area(4, alen);
  if (!data || !to || alen < 2) return kInvalid;
  const int flags = bsdnet::linux_msg_flags(r.arg(3));
  iovec v{const_cast<uint8_t*>(data), length};
  msghdr m{};
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  if (bsdnet::is_empty_sockaddr_in(to, alen))
    return waiting(r.fd(), EPOLLOUT, [&] { return send_from(r.fd(), m, flags); });
  return with_address(to, alen, false, [&](sockaddr* a, socklen_t l) {
    m.msg_name = a;
    m.msg_namelen = l;
    return waiting(r.fd(), EPOLLOUT, [&] { return send_from(r.fd(), m, flags); });
  });
}

Outcome do_write(const Request& r) {
  const uint8_t* data = r.area(1, r.arg(2));
  if (!data) return kInvalid;
  return waiting(r.fd(), EPOLLOUT, [&] { return long(::send(r.fd(), data, r.arg(2), MSG_NOSIGNAL)); });
}

Outcome do_recvfrom(const Request& r) {
  const uint32_t length = r.arg(2);
  uint8_t* data = r.area(1, length);
  uint8_t* length_word = r.area(5, 4);
  if (!data || !length_word) return kInvalid;
  const uint32_t room = ose::get32(length_word, 0);
  uint8_t* from = r.area(4, room);
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  Outcome o = waiting(
      r.fd(), EPOLLIN,
      [&] {
        return long(
            ::recvfrom(r.fd(), data, length, bsdnet::linux_msg_flags(r.arg(3)), reinterpret_cast<sockaddr*>(&ss), &sl));
      },
      !(r.arg(3) & uint32_t(bsdnet::BSD_MSG_DONTWAIT)));
  if (o.result >= 0)
    put_address(from, room, length_word, ss, sl);
  else if (o.error == ose::BSD_EAGAIN)
    drained(r.fd());
  return o;
}

Outcome do_read(const Request& r) {
  uint8_t* data = r.area(1, r.arg(2));
  if (!data) return kInvalid;
  return waiting(r.fd(), EPOLLIN, [&] { return long(::read(r.fd(), data, r.arg(2))); });
}

// Option values travel in the caller's own representation.
Outcome do_getsockopt(const Request& r) {
  uint8_t* length_word = r.area(4, 4);
  if (!length_word) return kInvalid;
  uint32_t length = ose::get32(length_word, 0);
  uint8_t* value = r.area(3, length);
  if (!value) return {-1, ose::BSD_ENOPROTOOPT};
  if (int error = bsdnet::bsd_getsockopt(r.fd(), r.arg(1), r.arg(2), value, &length)) return {-1, error};
  ose::put32(length_word, 0, length);
  return {0, 0};
}

Outcome do_setsockopt(const Request& r) {
  const uint8_t* value = r.area(3, r.arg(4));
  if (!value) return {-1, ose::BSD_ENOPROTOOPT};
  // Every process of the kernel reaches every socket here: a hand-over has
  // nothing to move.
  if (r.arg(2) == SO_HANDOVER && g_handovers_refused > 0) {
    --g_handovers_refused;
    return {-1, ose::BSD_EAGAIN};
  }
  if (r.arg(2) == SO_HANDOVER) return {0, 0};
  if (r.arg(2) == SO_ASYNC_DELIVERY) {
    if (r.arg(4) < 4) return kInvalid;
    const bool on = ose::get32(value, 0) != 0;
    int listening = 0;
    socklen_t length = sizeof listening;
    if (getsockopt(r.fd(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) {
      if (on)
        g_delivering_listeners.insert(r.fd());
      else
        g_delivering_listeners.erase(r.fd());
    } else {
      deliver_input(r.fd(), on);
    }
    return {0, 0};
  }
  uint32_t source = g_send_source.count(r.fd()) ? g_send_source[r.fd()] : 0;
  const int error = bsdnet::bsd_setsockopt(r.fd(), r.arg(1), r.arg(2), value, r.arg(4), &source);
  if (source) {
    g_send_source[r.fd()] = source;
  } else {
    g_send_source.erase(r.fd());
  }
  return {error ? -1 : 0, error};
}

// recvmsg and sendmsg: Linux vectors over the request's data areas.
Outcome do_message(const Request& r, bool receive) {
  uint8_t* header = r.area(1, KSL_MSGHDR_BYTES);
  if (!header) return kInvalid;
  const size_t h = r.offset_of(header);
  const uint32_t namelen = ose::get32(header, 4), count = ose::get32(header, 12);
  uint8_t* name = r.area_at(h, namelen);
  uint8_t* vectors = r.area_at(h + 8, KSL_IOVEC_BYTES * count);
  if (count && !vectors) return kInvalid;
  std::vector<iovec> iov(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = r.offset_of(vectors) + KSL_IOVEC_BYTES * i;
    const uint32_t len = ose::get32(vectors, KSL_IOVEC_BYTES * i + 4);
    iov[i] = {r.area_at(entry, len), len};
    if (!iov[i].iov_base) iov[i].iov_len = 0;
  }
  sockaddr_storage ss{};
  msghdr m{};
  m.msg_iov = iov.data();
  m.msg_iovlen = count;
  const int flags = bsdnet::linux_msg_flags(r.arg(2));
  if (receive) {
    m.msg_name = &ss;
    m.msg_namelen = sizeof ss;
    alignas(cmsghdr) uint8_t linux_control[bsdnet::kLinuxControlRoom];
    m.msg_control = linux_control;
    m.msg_controllen = sizeof linux_control;
    Outcome o = waiting(
        r.fd(), EPOLLIN, [&] { return long(::recvmsg(r.fd(), &m, flags)); },
        !(r.arg(2) & uint32_t(bsdnet::BSD_MSG_DONTWAIT)));
    if (o.result < 0) return o;
    put_address(name, namelen, header + 4, ss, m.msg_namelen);
    size_t left = size_t(o.result);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t got = std::min(left, iov[i].iov_len);
      ose::put32(vectors, KSL_IOVEC_BYTES * i + 4, uint32_t(got));
      left -= got;
    }
    // The control data in its BSD form, as the service gives it.
    const uint32_t room = ose::get32(header, 20);
    uint8_t* control = r.area_at(h + 16, room);
    bool truncated = false;
    const uint32_t given = control ? bsdnet::bsd_control(m, control, room, &truncated) : 0;
    if (!control && m.msg_controllen) truncated = true;
    ose::put32(header, 20, given);
    ose::put32(header, 24, truncated ? uint32_t(bsdnet::BSD_MSG_CTRUNC) : 0);
    return o;
  }
  sockaddr_storage to;
  socklen_t tl = 0;
  if (name && namelen >= 2 && to_linux(name, namelen, &to, &tl, false)) {
    m.msg_name = &to;
    m.msg_namelen = tl;
  }
  return waiting(r.fd(), EPOLLOUT, [&] { return send_from(r.fd(), m, flags); });
}

Outcome perform(ose::SIGSELECT number, const Request& r) {
  switch (number) {
    case KSL_SOCKET: return do_socket(r);
    case KSL_BIND: return do_bind(r);
    case KSL_LISTEN: return done(::listen(r.fd(), int(r.arg(1))));
    case KSL_ACCEPT: return do_accept(r);
    case KSL_CONNECT: return do_connect(r);
    case KSL_SOCKETPAIR: return do_socketpair(r);
    case KSL_GETSOCKNAME: return do_name(r, false);
    case KSL_GETPEERNAME: return do_name(r, true);
    case KSL_FCNTL: return do_fcntl(r);
    case KSL_IOCTL: return do_ioctl(r);
    case KSL_SELECT: return do_select(r);
    case KSL_SHUTDOWN: return done(::shutdown(r.fd(), int(r.arg(1))));
    case KSL_CLOSE: return do_close(r);
    case KSL_SENDTO: return do_sendto(r);
    case KSL_WRITE: return do_write(r);
    case KSL_RECVFROM: return do_recvfrom(r);
    case KSL_READ: return do_read(r);
    case KSL_GETSOCKOPT: return do_getsockopt(r);
    case KSL_SETSOCKOPT: return do_setsockopt(r);
    case KSL_RECVMSG: return do_message(r, true);
    case KSL_SENDMSG: return do_message(r, false);
    default: return {-1, ose::BSD_EINVAL};
  }
}

// "<base>:0.<realm>"
std::string realm_name(const char* base, uint32_t realm) { return std::string(base) + ":0." + std::to_string(realm); }

// A dispatcher with a name-service client that publishes the service name
// of the realm; null when that cannot be made.
utils::Dispatcher* publish_service(uint32_t realm) {
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* client = nullptr;
  if (utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE) return nullptr;
  if (utils::ezns_Init(&client, dispatcher) != utils::EZNS_DONE ||
      utils::ezns_RegisterName(client, realm_name(KSL_SERVICE_NAME, realm).c_str()) != utils::EZNS_DONE)
    return nullptr;
  return dispatcher;
}

// Answers requests until killed; every other signal goes to `dispatcher`
// when there is one. It serves the processes of its own kernel: the reply is
// the very buffer that came, so the address at +20 and every pointer stay as
// they are. A send with the burst flag is answered only when it failed (a
// posted write always), as the service answers it.
[[noreturn]] void serve(utils::Dispatcher* dispatcher) {
  loadmod::test::serve(dispatcher, [](ose::SIGNAL** sig) {
    const ose::SIGSELECT number = ose::get32(*sig, 0);
    if (number < KSL_SOCKET || number > KSL_SENDMSG || ose::sigsize(sig) < KSL_BURST) return false;
    ++g_requests;
    g_requester = ose::sender(sig);
    const Outcome o = perform(number, Request(*sig));
    ose::put32(*sig, KSL_RESULT, uint32_t(o.result));
    ose::put32(*sig, KSL_ERRNO, uint32_t(o.error));
    ose::put32(*sig, KSL_BASE, ose::toWord32(*sig));
    const bool send = number == KSL_WRITE || number == KSL_SENDTO;
    const uint8_t burst = ose::get8(*sig, KSL_BURST);
    if (send && burst && burst != KSL_POSTED && o.result >= 0) {
      ose::free_buf(sig);
      return true;
    }
    const ose::PROCESS requester = ose::sender(sig);
    ose::send(sig, requester);
    return true;
  });
}

}  // namespace

ose::PROCESS start_kslsock(uint32_t realm, bool publish) {
  const std::string name = realm_name(KSL_PROCESS_NAME, realm);
  auto body = [publish, realm] { serve(publish ? publish_service(realm) : nullptr); };
  ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, name.c_str(), body, 0, ose::get_pri(ose::current_process()),
                                         0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

uint32_t kslsock_requests() { return g_requests; }

void kslsock_map_port(uint16_t port, uint16_t local, uint16_t remote) { g_ports[port] = {local, remote}; }

void kslsock_refuse_handovers(uint32_t count) { g_handovers_refused = count; }

uint32_t kslsock_route_to(uint16_t port) {
  const auto found = g_routes_to.find(port);
  return found != g_routes_to.end() ? found->second : 0;
}

void kslsock_close_all() {
  for (int fd : g_open) ::close(fd);
  g_open.clear();
  g_nonblocking.clear();
  g_send_source.clear();
  g_async.clear();
  g_delivery.clear();
  g_delivering_listeners.clear();
  g_ports.clear();
  g_routes_to.clear();
  g_handovers_refused = 0;
}

}  // namespace kosInetApi::test
