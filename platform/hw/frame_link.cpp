// Frames over a TAP device or a loopback UDP socket.

#include "hw/frame_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hw {
namespace {

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Whether `netns` can name a namespace: one path component of /run/netns.
bool netns_name(const std::string& netns, std::string* error) {
  if (netns.size() <= 64 && netns != "." && netns != ".." &&
      netns.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") == std::string::npos)
    return true;
  *error = "a namespace name has at most 64 letters, digits, dots, dashes or underscores";
  return false;
}

// The descriptor of the named namespace, or -1 with the reason.
int open_netns(const std::string& netns, std::string* error) {
  const int fd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) *error = failed(("/run/netns/" + netns).c_str());
  return fd;
}

// The interface index of the device named in `req`, into it.
bool index_of(ifreq& req, std::string* error) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool found = s >= 0 && ::ioctl(s, SIOCGIFINDEX, &req) == 0;
  if (!found) *error = failed("SIOCGIFINDEX");
  if (s >= 0) ::close(s);
  return found;
}

// Moves the device `ifindex` into the namespace `nsFd` (RTM_NEWLINK with
// IFLA_NET_NS_FD, as "ip link set ... netns" does).
bool move_to_netns(int ifindex, int nsFd, std::string* error) {
  const int nl = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (nl < 0) {
    *error = failed("netlink");
    return false;
  }
  struct {
    nlmsghdr header;
    ifinfomsg info;
    rtattr attr;
    uint32_t fd;
  } req{};  // zeroed: no address family, no flags but those below
  req.header.nlmsg_len = sizeof req;
  req.header.nlmsg_type = RTM_NEWLINK;
  req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  req.header.nlmsg_seq = 1;
  req.info.ifi_index = ifindex;
  req.attr.rta_type = IFLA_NET_NS_FD;
  req.attr.rta_len = RTA_LENGTH(sizeof req.fd);
  req.fd = uint32_t(nsFd);
  bool moved = false;
  if (::send(nl, &req, sizeof req, 0) == ssize_t(sizeof req)) {
    // The acknowledgement: an error message whose code is 0 on success.
    alignas(nlmsghdr) uint8_t answer[512];
    const ssize_t n = ::recv(nl, answer, sizeof answer, 0);
    const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
    if (n >= ssize_t(NLMSG_LENGTH(sizeof(nlmsgerr))) && head->nlmsg_type == NLMSG_ERROR) {
      const int code = reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(head))->error;
      moved = code == 0;
      errno = -code;
    }
  }
  if (!moved) *error = failed("moving the TAP into its namespace");
  ::close(nl);
  return moved;
}

// A datagram socket made inside the namespace `nsFd`; the calling thread
// returns to its own namespace.
int socket_in_netns(int nsFd, std::string* error) {
  const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (own < 0) {
    *error = failed("/proc/thread-self/ns/net");
    return -1;
  }
  int s = -1;
  if (::setns(nsFd, CLONE_NEWNET) == 0) {
    s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) *error = failed("socket");
    if (::setns(own, CLONE_NEWNET) != 0) {
      // A thread left in the other namespace would open every later socket
      // there: nothing of the box may run on.
      std::perror("setns back to the box's namespace");
      std::abort();
    }
  } else {
    *error = failed("setns");
  }
  ::close(own);
  return s;
}

}  // namespace

std::unique_ptr<FrameLink> FrameLink::open_tap(const std::string& name, std::string* error, const std::string& netns) {
  if (name.empty() || name.size() >= IFNAMSIZ) {
    *error = "a TAP name has 1 to 15 characters";
    return nullptr;
  }
  if (!netns_name(netns, error)) return nullptr;
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = failed("/dev/net/tun");
    return nullptr;
  }
  ifreq req{};
  req.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  if (::ioctl(fd, TUNSETIFF, &req) < 0) {
    *error = failed("TUNSETIFF");
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<FrameLink> link(new FrameLink(fd, true, req.ifr_name));
  if (netns.empty()) return link;
  const int nsFd = open_netns(netns, error);
  if (nsFd < 0) return nullptr;
  if (!index_of(req, error)) {
    ::close(nsFd);
    return nullptr;
  }
  if (move_to_netns(req.ifr_ifindex, nsFd, error)) link->ctl_ = socket_in_netns(nsFd, error);
  ::close(nsFd);
  return link->ctl_ < 0 ? nullptr : std::move(link);
}

std::unique_ptr<FrameLink> FrameLink::open_udp(uint16_t local, uint16_t peer, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = failed("socket");
    return nullptr;
  }
  const sockaddr_in self = loopback(local), other = loopback(peer);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) < 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&other), sizeof other) < 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) < 0) {
    *error = failed("udp");
    ::close(fd);
    return nullptr;
  }
  const uint16_t port = ntohs(bound.sin_port);
  std::unique_ptr<FrameLink> link(new FrameLink(fd, false, "udp:" + std::to_string(port)));
  link->local_ = port;
  link->peer_ = peer;
  return link;
}

uint16_t free_udp_port() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in a = loopback(0);
  socklen_t length = sizeof a;
  const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0;
  ::close(s);
  return bound ? ntohs(a.sin_port) : 0;
}

FrameLink::~FrameLink() {
  ::close(fd_);
  if (ctl_ >= 0) ::close(ctl_);
}

ssize_t FrameLink::receive(uint8_t* buf, size_t size) {
  for (;;) {
    // MSG_TRUNC gives a datagram's full length; a TAP read is cut silently,
    // so it reads into a buffer that holds any frame.
    if (!tap_) {
      const ssize_t n = ::recv(fd_, buf, size, MSG_TRUNC);
      if (n >= 0) return n;
    } else {
      uint8_t frame[65536];
      const ssize_t n = ::read(fd_, frame, sizeof frame);
      if (n >= 0) {
        std::memcpy(buf, frame, std::min(size_t(n), size));
        return n;
      }
    }
    if (errno == EINTR) continue;
    // A refused datagram (no peer yet) is no failure of the link.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) return 0;
    return -1;
  }
}

bool FrameLink::send(const uint8_t* frame, size_t length) {
  for (;;) {
    const ssize_t n = tap_ ? ::write(fd_, frame, length) : ::send(fd_, frame, length, 0);
    if (n == ssize_t(length)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool FrameLink::link_up() const {
  if (!tap_) return true;
  const int s = ctl_ >= 0 ? ctl_ : ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq req{};
  std::memcpy(req.ifr_name, name_.c_str(), name_.size());
  const bool up = ::ioctl(s, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_UP) && (req.ifr_flags & IFF_RUNNING);
  if (s != ctl_) ::close(s);
  return up;
}

}  // namespace hw
